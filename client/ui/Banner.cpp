// The banner window and the module functions that keep one of it.
#include "client/ui/Banner.h"

#include <QAction>
#include <QCloseEvent>
#include <QDateTime>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>

#include "client/core/ClientPort.h"
#include "client/ui/Looks.h"
#include "ui_TfmBanner.h"

namespace vela::ui {

namespace {

// The single banner instance. The QPointer turns null once the banner is deleted, which close()
// does through WA_DeleteOnClose. closeEvent also clears it earlier, so BannerShow builds a new
// banner whenever this is null.
QPointer<TfmBanner> gBanner;

const qint64 kHourMs = 3600 * 1000;
const int kDurationTickMs = 1000;

void Bind(QToolButton* button, QAction* action) {
    if (button && action) button->setDefaultAction(action);
}

}  // namespace

// Negative values count as zero. Up to and including one hour the result is mm:ss, so 90,500 ms
// gives "01:30" and exactly 3,600,000 ms gives "60:00". Beyond an hour it is h:mm:ss, so 3,723,000
// ms (3723 s) gives "1:02:03".
QString FormatCallDuration(qint64 elapsedMs) {
    if (elapsedMs < 0) elapsedMs = 0;
    const qint64 seconds = elapsedMs / 1000;
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    if (elapsedMs <= kHourMs) return two(seconds / 60) + QLatin1Char(':') + two(seconds % 60);
    return QString::number(seconds / 3600) + QLatin1Char(':') + two(seconds / 60 % 60) + QLatin1Char(':') +
           two(seconds % 60);
}

TfmBanner::TfmBanner(QWidget* ownerWindow, IBannerOwner* owner, core::TClientPort* client)
    : TBaseForm(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint),
      ui(std::make_unique<Ui::TfmBanner>()),
      FOwner(owner),
      FClient(client) {
    Q_UNUSED(ownerWindow);  // the banner is a top-level of its own so that it outlives a hidden owner
    setObjectName(QStringLiteral("TfmBanner"));
    ui->setupUi(this);
    // Closing deletes the banner, so the module pointer and every path that closes it (OpenMain,
    // BannerHide) end its life.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(kBannerWidth, kBannerHeight);
    SetFormParams(ui->Background, kBannerWidth, kBannerHeight, kBannerWidth);
    PaintSvgBackground(ui->Background, QStringLiteral(":/vela/BannerBackground.svg"));
    const QRect work = FullScreenSizeRect();
    // Puts the window's bottom-right corner on the bottom-right corner of the rectangle
    // FullScreenSizeRect returns.
    move(work.x() + work.width() - width(), work.y() + work.height() - height());

    ui->Image_Logo->setPixmap(ResourcePicture(QStringLiteral("Logo"), ui->Image_Logo->minimumSize()));
    ui->Image_Event->setPixmap(ResourcePicture(QStringLiteral("Event"), ui->Image_Event->minimumSize()));
    LoadAnimation(ui->Image_Connecting, QStringLiteral("Connecting"));
    ui->ImagePhoto->setPixmap(ResourcePicture(QStringLiteral("EmptyUser"), ui->ImagePhoto->minimumSize()));

    // Actions are bound only when an owner is given. Ring-drop and hang-up share acCall_Drop. The
    // hang-up text is cleared after binding because setDefaultAction copies the action's text onto
    // the button.
    if (FOwner) {
        Bind(ui->btnAuth, FOwner->Action("acLogin"));
        Bind(ui->btnReg, FOwner->Action("acRegistration"));
        Bind(ui->Label3_UnAuth, FOwner->Action("acUnLogin"));
        Bind(ui->btnClose, FOwner->Action("acHideAll"));
        Bind(ui->btnSettings, FOwner->Action("acSettings"));
        Bind(ui->btnAbout, FOwner->Action("acAbout"));
        Bind(ui->btnAnswer, FOwner->Action("acCall_Answer"));
        Bind(ui->btnRingDrop, FOwner->Action("acCall_Drop"));
        Bind(ui->btnHangUp, FOwner->Action("acCall_Drop"));
        ui->btnHangUp->setText(QString());
    }
    ui->btnClose->setAccessibleName(tr("Скрыть"));
    ui->btnHangUp->setAccessibleName(tr("Завершить"));
    connect(ui->btnOpenMain, &QToolButton::clicked, this, [this] { OpenMain(vmCommon); });
    connect(ui->btnCloseEvent, &QToolButton::clicked, this, [this] { SetBannerViewMode(bvm_CallButton); });
    connect(ui->ButtonCall, &QToolButton::clicked, this, [this] {
        if (FClient) FClient->ITiva_AnswerCall();
    });
    // Lets eventFilter make the event text react to hover, a left click and keys like a link.
    ui->lbEventText->installEventFilter(this);
    // Refreshes the call duration once a second. UpdateStatus starts it while the call state is
    // not idle and stops it when the call is idle.
    FDurationTimer.setInterval(kDurationTickMs);
    connect(&FDurationTimer, &QTimer::timeout, this, &TfmBanner::TickDuration);

    // Created with every part of the call block and the event block hidden, the call button wanted.
    ui->Layout_Call->hide();
    ui->btnHangUp->hide();
    ui->Layout_Ring->hide();
    ui->Layout_Connecting->hide();
    ui->Layout_Connected->hide();
    ui->Layout_Event->hide();
    SetBannerViewMode(bvm_CallButton);
}

TfmBanner::~TfmBanner() = default;

// Without a client the call state counts as idle. While idle, the view mode picks the event block
// or the call button. Connecting or ringing with a nonzero InboundCall shows the ring block and
// hides hang-up. An outgoing connect shows hang-up. Talking shows the connected block and hang-up.
void TfmBanner::ApplyBodyVisibility() {
    const core::TSessionView* state = FClient ? &FClient->State() : nullptr;
    const int callState = state ? state->CallState : core::kCallStateIdle;
    const bool idle = callState == core::kCallStateIdle;
    ui->Layout_Event->setVisible(idle && FBannerViewMode == bvm_Message);
    ui->Layout_CallButton->setVisible(idle && FBannerViewMode == bvm_CallButton);

    const bool connecting = callState == core::kCallStateConnecting || callState == core::kCallStateRinging;
    const bool incoming = connecting && state && state->Call.InboundCall != 0;
    const bool talking = callState == core::kCallStateTalking;
    ui->Layout_Call->setVisible(connecting || talking);
    ui->Layout_Ring->setVisible(incoming);
    ui->Layout_Connecting->setVisible(connecting);
    ui->Layout_Connected->setVisible(talking);
    ui->btnHangUp->setVisible((connecting && !incoming) || talking);
}

// The stored mode only shows while the call is idle. During a call it waits until
// ApplyBodyVisibility next runs with an idle state.
void TfmBanner::SetBannerViewMode(TBannerViewMode mode) {
    FBannerViewMode = mode;
    ApplyBodyVisibility();
}

// A null client is stored but returns before any widget changes, so the banner keeps its last
// look. After that, ApplyBodyVisibility treats the call as idle and TickDuration does nothing.
void TfmBanner::UpdateStatus(core::TClientPort* client) {
    FClient = client;
    if (!client) return;
    const core::TSessionView& s = client->State();
    SetLook(ui->Panel_CallStatus,
            s.CallsAvailable ? QStringLiteral("vela_callstate_ok") : QStringLiteral("vela_callstate_none"));
    SetLook(ui->Panel_ChatStatus,
            s.ChatAvailable ? QStringLiteral("vela_chatstate_ok") : QStringLiteral("vela_chatstate_none"));
    ui->Layout_Reg->setVisible(!s.UserAuthorized);
    ui->Layout_User->setVisible(s.UserAuthorized);
    ui->Label_UserName->setText(s.UserName);
    ApplyBodyVisibility();
    ui->ButtonCall->setEnabled(s.CallsAvailable);
    if (s.CallState != core::kCallStateIdle) {
        // Started only when inactive, so repeated status updates during a call do not restart the
        // one-second phase.
        if (!FDurationTimer.isActive()) FDurationTimer.start();
    } else {
        FDurationTimer.stop();
    }
    ui->lbOperatorD->setText(s.IsOperator() ? tr("Ваш клиент:") : tr("Ваш Вела:"));
    ui->lbOperatorName->setText(s.PersonalUserFIO);
    // Falls back to the EmptyUser picture when there is no personal user object, the photo is
    // empty, or decoding yields a null pixmap. FHasPhoto follows only whether photo data exists,
    // not whether it decoded.
    const bool photo = s.HasPersonalUserObject && !s.PersonalUserPhoto.isEmpty();
    QPixmap picture = photo ? PictureFromBase64(s.PersonalUserPhoto) : QPixmap();
    if (picture.isNull())
        picture = ResourcePicture(QStringLiteral("EmptyUser"), ui->ImagePhoto->minimumSize());
    ui->ImagePhoto->setPixmap(picture);
    FHasPhoto = photo;
}

void TfmBanner::TickDuration() {
    if (!FClient) return;
    const core::TCallView& call = FClient->State().Call;
    // With no call or no valid begin time the label keeps its last text.
    if (call.State == 0 || !call.BeginTime.isValid()) return;
    ui->lbDuration->setText(FormatCallDuration(call.BeginTime.msecsTo(QDateTime::currentDateTime())));
}

void TfmBanner::SetMessage(const QString& text) {
    ui->lbEventText->setText(text);
}

// Switches the owner's view first, then closes the banner, which deletes it.
void TfmBanner::OpenMain(TViewMode mode) {
    if (FOwner) FOwner->SetViewMode(mode);
    close();
}

void TfmBanner::closeEvent(QCloseEvent* event) {
    if (gBanner == this) gBanner = nullptr;  // the module forgets a closing banner at once
    // Stops the timer so no tick runs against a closing banner.
    FDurationTimer.stop();
    TBaseForm::closeEvent(event);
}

void TfmBanner::paintEvent(QPaintEvent* event) {
    TBaseForm::paintEvent(event);
    // FirstFrame is emitted only once, after the first paint has passed through the base class.
    if (FFirstFrameDrawn) return;
    FFirstFrameDrawn = true;
    emit FirstFrame();
}

void TfmBanner::BackgroundDoubleClicked() {
    OpenMain(vmCommon);
}

bool TfmBanner::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->lbEventText) {
        switch (event->type()) {
            case QEvent::Enter:
            case QEvent::Leave:
                // The style is unpolished and polished again so stylesheet rules that select on
                // the "hover" property are re-evaluated.
                ui->lbEventText->setProperty("hover", event->type() == QEvent::Enter);
                ui->lbEventText->style()->unpolish(ui->lbEventText);
                ui->lbEventText->style()->polish(ui->lbEventText);
                break;
            case QEvent::MouseButtonRelease:
                // A left-button release or Return, Enter or Space opens the calls view and
                // consumes the event. Every other event goes on to the base class.
                if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                    OpenMain(vmCalls);
                    return true;
                }
                break;
            case QEvent::KeyPress: {
                const int key = static_cast<QKeyEvent*>(event)->key();
                if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
                    OpenMain(vmCalls);
                    return true;
                }
                break;
            }
            default:
                break;
        }
    }
    return TBaseForm::eventFilter(watched, event);
}

bool BannerIsShow() {
    return !gBanner.isNull();
}

void BannerShow(QWidget* ownerWindow, IBannerOwner* owner, core::TClientPort* client) {
    // Only a new banner gets the status update and is raised and activated, and not on the
    // offscreen platform. An existing banner keeps its owner and client, and every call shows it.
    if (!gBanner) {
        gBanner = new TfmBanner(ownerWindow, owner, client);
        gBanner->UpdateStatus(client);
        if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
            gBanner->raise();
            gBanner->activateWindow();
        }
    }
    gBanner->show();
}

void BannerHide() {
    // Closing deletes the banner and clears the pointer. Without a banner this does nothing.
    if (gBanner) gBanner->close();
}

void BannerUpdateStatus(core::TClientPort* client) {
    // This and the next two setters do nothing while no banner is open.
    if (gBanner) gBanner->UpdateStatus(client);
}

void BannerSetMessage(const QString& text) {
    if (gBanner) gBanner->SetMessage(text);
}

void BannerSetViewMode(TBannerViewMode mode) {
    if (gBanner) gBanner->SetBannerViewMode(mode);
}

TfmBanner* CurrentBanner() {
    // Null while no banner is open.
    return gBanner.data();
}

}  // namespace vela::ui
