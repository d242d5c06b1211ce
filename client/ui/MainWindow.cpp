// The main window: controls, actions, view modes and the status rules.
#include "client/ui/MainWindow.h"
#include "client/core/AppException.h"

#include <QAction>
#include <QBuffer>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>

#include "client/core/ClientPort.h"
#include "client/ui/AboutDialog.h"
#include "client/ui/CalloutHint.h"
#include "client/ui/CoreMessageTexts.h"
#include "client/ui/FramePage.h"
#include "client/ui/Looks.h"
#include "client/ui/SettingsDialog.h"
#include "client/ui/TrayIcon.h"
#include "common/BaseLog.h"
#include "ui_TfmMainVela_Client.h"

namespace vela::ui {

namespace {

// The window that fmMainVela_Client() returns. The constructor sets it and the destructor clears
// it only while it still points at that window, so destroying an older window cannot unset a newer
// one.
TfmMainVela_Client* gMain = nullptr;

// The hint delay and display time, in milliseconds, handed to SetHintSetting at the end of the
// constructor.
const int kHintDelayMs = 500;
const int kHintDisplayMs = 3000;
// DeferredStart waits at most this long for the banner's first frame and then signs in anyway.
const int kFirstFrameWaitMs = 300;

// The name becomes the action's object name and its key in FActions. The text goes through
// translate when the action is created, and QT_TRANSLATE_NOOP only marks it for extraction.
struct TActionDef {
    const char* name;
    const char* text;
};

// Every action of the window with its caption (empty: shown on a picture button only).
const TActionDef kActions[] = {
    {"acLogin", QT_TRANSLATE_NOOP("TfmMainVela_Client", "Вход")},
    {"acLogin2", QT_TRANSLATE_NOOP("TfmMainVela_Client", "авторизуйтесь")},
    {"acRegistration", QT_TRANSLATE_NOOP("TfmMainVela_Client", "Регистрация")},
    {"acRegistration2", QT_TRANSLATE_NOOP("TfmMainVela_Client", "зарегистрируйтесь")},
    {"acUnLogin", QT_TRANSLATE_NOOP("TfmMainVela_Client", "Выйти")},
    {"acSettings", QT_TRANSLATE_NOOP("TfmMainVela_Client", "Настройки")},
    {"acAbout", QT_TRANSLATE_NOOP("TfmMainVela_Client", "О программе")},
    {"acBannerShow", QT_TRANSLATE_NOOP("TfmMainVela_Client", "Баннер")},
    {"acHideAll", ""},
    {"acExit", ""},
    {"acRemoteControl", QT_TRANSLATE_NOOP("TfmMainVela_Client", "Удаленный доступ")},
    {"acCalls", QT_TRANSLATE_NOOP("TfmMainVela_Client", "Звонки и чат")},
    {"acServices", QT_TRANSLATE_NOOP("TfmMainVela_Client", "Услуги")},
    {"acNews", QT_TRANSLATE_NOOP("TfmMainVela_Client", "Новости и акции")},
    {"acStatistics", QT_TRANSLATE_NOOP("TfmMainVela_Client", "Статистика обращений")},
    {"acCall_Make", ""},
    {"acCall_Answer", QT_TRANSLATE_NOOP("TfmMainVela_Client", "Ответить")},
    {"acCall_Drop", QT_TRANSLATE_NOOP("TfmMainVela_Client", "Завершить")},
    {"acCall_MakeOnSipcommonsale", ""},
};

// setDefaultAction makes the button show the action's text and state and trigger it when clicked.
// Picture buttons therefore have their text cleared again after binding.
void Bind(QToolButton* button, QAction* action) {
    button->setDefaultAction(action);
}

// A checkable navigation button that runs an action and takes its caption, but keeps its own
// pressed state (SetViewMode decides which one is down).
void BindNavigation(QToolButton* button, QAction* action) {
    // The caption is copied once, so later text changes of the action do not reach this button.
    button->setText(action->text());
    QObject::connect(button, &QToolButton::clicked, action, &QAction::trigger);
}

// A button that runs an action and follows its enabled state but keeps a caption of its own.
void BindKeepingText(QToolButton* button, QAction* action, const QString& text) {
    // The enabled state is copied now and then followed through the action's changed signal. The
    // caption stays the one given here, whatever the action's text becomes.
    button->setText(text);
    button->setEnabled(action->isEnabled());
    QObject::connect(button, &QToolButton::clicked, action, &QAction::trigger);
    QObject::connect(action, &QAction::changed, button,
                     [button, action] { button->setEnabled(action->isEnabled()); });
}

// Builds the look name the style sheet selects on. For example, LampLook("call", true) gives
// "vela_callstate_ok" and LampLook("chat", false) gives "vela_chatstate_none".
QString LampLook(const char* kind, bool ok) {
    return QStringLiteral("vela_%1state_%2")
        .arg(QLatin1String(kind), ok ? QLatin1String("ok") : QLatin1String("none"));
}

// The reason is placed as %1 between the failure sentence and the note that the program continues
// without remote access.
QString PackageFailureText(const QString& reason) {
    return QCoreApplication::translate(
               "TfmMainVela_Client",
               "Не удалось установить пакет дополнительных компонентов Велы.\n%1\n\n"
               "Программа продолжит работу без удаленного доступа; пакет будет предложен при "
               "следующем запуске.")
        .arg(reason);
}

}  // namespace

// Null before the first window is constructed and after it is destroyed, so callers must check it.
TfmMainVela_Client* fmMainVela_Client() {
    return gMain;
}

// Order matters here. The actions are created first because the auto-run hook, the tray icon and
// UpdateStatus all look them up through Action(). The client's signals are connected before the
// first UpdateStatus and the banner.
TfmMainVela_Client::TfmMainVela_Client(std::unique_ptr<core::TClientPort> client, TWindowHooks hooks,
                                       QWidget* parent)
    : TBaseForm(parent), FHooks(std::move(hooks)) {
    // Registers the UI resources. InitUiResources keeps a static flag, so calling it again does
    // nothing.
    InitUiResources();
    setObjectName(QStringLiteral("TfmMainVela_Client"));
    gMain = this;
    resize(kMainWidth, kMainHeight);
    // Created before the controls and before the client is taken over. The destructor releases it
    // before the client.
    FPackageHookup = std::make_unique<core::TDataPackageHookup>(this);
    // Centres the window on the screen's work area, but only when a valid rectangle is reported;
    // otherwise the window keeps its default position.
    if (const QRect work = FullScreenSizeRect(); work.isValid()) move(work.center() - rect().center());

    // The controls wait for the first show: the window starts hidden behind the banner, and most
    // sessions never open it.
    CreateActions();
    // Run inside Guarded, so an exception from the hook becomes an error reaction instead of
    // ending the constructor.
    if (FHooks.CheckAutoRun) Guarded(FHooks.CheckAutoRun);

    FClient = std::move(client);
    if (FClient) {
        core::TClientPort* c = FClient.get();
        // Each client signal is handled inside Guarded, so an exception thrown by a handler
        // reaches OnExceptionApplication rather than the event loop. Passing this as the context
        // drops the connections when the window is destroyed.
        connect(c, &core::TClientPort::OnInfo, this,
                [this](const QString& m, const QString& d) { Guarded([&] { OnInfo(m, d); }); });
        connect(c, &core::TClientPort::OnAuthorizationReady, this,
                [this] { Guarded([this] { OnAuthorizationReady(); }); });
        connect(c, &core::TClientPort::OnJabberMsgPrepared, this,
                [this](bool in, int type, const QString& jid, const QString& fio, const QString& id,
                       const QString& text) {
                    Guarded([&] { OnJabberMsgPrepared(in, type, jid, fio, id, text); });
                });
        connect(c, &core::TClientPort::OnJabberRegistered, this,
                [this](bool registered) { Guarded([&] { OnJabberRegistered(registered); }); });
        connect(c, &core::TClientPort::OnUpdateStatus, this,
                [this] { Guarded([this] { OnUpdateStatus(); }); });
        connect(c, &core::TClientPort::OnRemoteControlStateChange, this,
                [this] { Guarded([this] { OnRemoteControlStateChange(); }); });
    }

    UpdateStatus();
    // Start-up shows no main window: the banner goes up at once instead of after the deferred start's
    // 100 ms (the logo page they used to fill is not shown), and the window's controls are built when
    // the user first opens it.
    SetViewMode(vmBanner);
    if (FHooks.TrayIcon) PrepareTrayIconVCL(Action("acBannerShow"), Action("acExit"));
    if (FClient) OnInfo(FClient->StoreStatusText(), QString());
    // Creates the hint panel only once, then sets the callout hint's timing and style name in
    // every case.
    if (!HintPanel()) InitHintSetting();
    SetHintSetting(kHintDelayMs, kHintDisplayMs, true, QStringLiteral("Vela_Hint_CalloutPanel"));

    // A single-shot timer, so the sign-in in DeferredStart begins only after the constructor has
    // returned and the event loop has run for kStartDelayMs.
    Timer_Start.setSingleShot(true);
    Timer_Start.setInterval(kStartDelayMs);
    connect(&Timer_Start, &QTimer::timeout, this, &TfmMainVela_Client::DeferredStart);
    Timer_Start.start();
}

TfmMainVela_Client::~TfmMainVela_Client() {
    // Set first: hideEvent then does not bring the banner back, CheckDataPackage stops, and
    // ExitApplication does nothing if something calls it during teardown.
    FExiting = true;
    BannerHide();
    if (gMain == this) gMain = nullptr;
    FPackageHookup.reset();
    FClient.reset();  // the controller goes before the controls it reported to
}

// Creates one action per kActions entry, parented to the window and keyed by object name. It then
// connects every triggered signal through Guarded, and builds the operator popup menu with its two
// items.
void TfmMainVela_Client::CreateActions() {
    for (const TActionDef& def : kActions) {
        auto* action = new QAction(QCoreApplication::translate("TfmMainVela_Client", def.text), this);
        action->setObjectName(QString::fromLatin1(def.name));
        FActions.insert(action->objectName(), action);
    }
    // Every name passed here is in kActions. An unknown name would make Action() return null and
    // leave the connection without a sender.
    const auto on = [this](const char* name, std::function<void()> handler) {
        connect(Action(name), &QAction::triggered, this, [this, handler] { Guarded(handler); });
    };
    // Shared by two actions each. The header buttons use acLogin and acRegistration, and the
    // denied pages of the frames use acLogin2 and acRegistration2.
    const auto login = [this] {
        if (FHooks.ShowLoginForm) FHooks.ShowLoginForm(false);
    };
    // The login form is closed before the registration form opens, so the two are not shown
    // together.
    const auto registration = [this] {
        if (FHooks.CloseLoginForm) FHooks.CloseLoginForm();
        if (FHooks.ShowRegistrationForm) FHooks.ShowRegistrationForm();
    };
    on("acLogin", login);
    on("acLogin2", login);
    on("acRegistration", registration);
    on("acRegistration2", registration);
    on("acUnLogin", [this] {
        if (FClient) FClient->ITiva_UnLogin();
    });
    // The dialogs get the window as parent only while it is visible. While only the banner shows,
    // they open without a parent.
    on("acSettings", [this] { ShowSettingsForm(FClient.get(), isVisible() ? this : nullptr); });
    on("acAbout", [this] { ShowAboutForm(isVisible() ? this : nullptr); });
    on("acBannerShow", [this] { SetViewMode(vmBanner); });
    on("acHideAll", [this] { SetViewMode(vmNone); });
    // The notice about unsent chat messages is shown only on the first exit request, when the
    // hooks exist and report more than zero. ExitApplication itself ignores repeated calls.
    on("acExit", [this] {
        const int unsent = FHooks.UnsentChatMessages ? FHooks.UnsentChatMessages() : 0;
        if (!FExiting && unsent > 0 && FHooks.ShowExitNotice) {
            FHooks.ShowExitNotice(tr("Не отправлено сообщений: %1 (чат недоступен). Они будут отправлены "
                                     "при следующем входе в программу.")
                                      .arg(unsent));
        }
        ExitApplication();
    });
    // UpdateStatus follows the request so the enabled states and the remote-control row reflect
    // the new state.
    on("acRemoteControl", [this] {
        if (FClient) FClient->RemoteControl();
        UpdateStatus();
    });
    on("acCalls", [this] { SetViewMode(vmCalls); });
    on("acServices", [this] { SetViewMode(vmServices); });
    on("acNews", [this] { SetViewMode(vmNews); });
    on("acStatistics", [this] { SetViewMode(vmStatistics); });
    on("acCall_Make", [this] {
        if (FClient) FClient->ITiva_AnswerCall();
    });
    on("acCall_Answer", [this] {
        if (FClient) FClient->ITiva_AnswerCall();
    });
    on("acCall_Drop", [this] {
        if (FClient) FClient->ITiva_DropCall();
    });
    on("acCall_MakeOnSipcommonsale", [this] {
        if (FClient) FClient->CallMakeOnSipCommonSale();
    });

    // The operator's popup menu. Each item runs inside Guarded, and both items end by refreshing
    // the operator label and the chat.
    pmOperator = new QMenu(this);
    pmOperator->setObjectName(QStringLiteral("pmOperator"));
    QAction* connectTo = pmOperator->addAction(tr("Подключиться к клиенту"));
    connectTo->setObjectName(QStringLiteral("miConnectToClient"));
    QAction* disconnect = pmOperator->addAction(tr("Завершить работу с клиентом"));
    disconnect->setObjectName(QStringLiteral("miDisconnectClient"));
    connect(connectTo, &QAction::triggered, this, [this] { Guarded([this] { ConnectToClient(); }); });
    connect(disconnect, &QAction::triggered, this, [this] { Guarded([this] { DisconnectClient(); }); });
}

// Builds all the controls on first access, even through a const pointer, so calling Form() on a
// window that was never shown creates its whole form.
Ui::TfmMainVela_Client* TfmMainVela_Client::Form() const {
    if (!ui) const_cast<TfmMainVela_Client*>(this)->BuildControls();
    return ui.get();
}

// Runs once. It applies the form, restores the geometry, binds the controls, lets the hook add its
// parts, and then replays the session state that arrived while no controls existed.
void TfmMainVela_Client::BuildControls() {
    if (ui) return;
    ui = std::make_unique<Ui::TfmMainVela_Client>();
    // Saved before setupUi, which resizes the window to the form's designed size.
    const QRect frame = geometry();
    ui->setupUi(this);
    setGeometry(frame);  // the form's own geometry is not where the window was put
    SetFormParams(ui->Background, 0, 0, 0);
    PaintSvgBackground(ui->Background, QStringLiteral(":/vela/Background.svg"));
    ClearControls();
    BindControls();
    if (FHooks.ControlsBuilt) Guarded([this] { FHooks.ControlsBuilt(this); });
    // What the session did while the controls did not exist.
    ApplyRemoteControlLook();
    PrepareOperatorData();
    UpdateStatus();
    ShowPageOf(FViewMode);
}

// Qt's show() and hide() both go through setVisible, so the controls always exist before the
// window first appears.
void TfmMainVela_Client::setVisible(bool visible) {
    if (visible) BuildControls();
    TBaseForm::setVisible(visible);
}

// Returns null for a name that is not in kActions.
QAction* TfmMainVela_Client::Action(const char* name) const {
    return FActions.value(QString::fromLatin1(name), nullptr);
}

void TfmMainVela_Client::BindControls() {
    Ui::TfmMainVela_Client& f = *ui;
    // ResourcePicture caches per name and size, so these pictures are drawn once for their labels'
    // minimum sizes.
    f.Image_Logo->setPixmap(ResourcePicture(QStringLiteral("Logo"), f.Image_Logo->minimumSize()));
    f.Image_LogoLarge->setPixmap(ResourcePicture(QStringLiteral("LogoLarge"), QSize(360, 200)));
    // The connecting animation runs only while its widget is shown, because LoadAnimation stops
    // its frame timer when the widget is hidden.
    LoadAnimation(f.Image_Connecting, QStringLiteral("Connecting"));
    f.ImagePhotoEmpty->setPixmap(
        ResourcePicture(QStringLiteral("EmptyUser"), f.ImagePhotoEmpty->minimumSize()));

    Bind(f.btnOpenMain, Action("acBannerShow"));
    Bind(f.btnClose, Action("acHideAll"));
    Bind(f.btnAuth, Action("acLogin"));
    Bind(f.btnReg, Action("acRegistration"));
    Bind(f.Label3_UnAuth, Action("acUnLogin"));
    Bind(f.btnSettings, Action("acSettings"));
    Bind(f.btnAbout, Action("acAbout"));
    Bind(f.ButtonCallsPage, Action("acCalls"));
    Bind(f.ButtonNewsPage, Action("acNews"));
    Bind(f.ButtonHistoryPage, Action("acServices"));
    Bind(f.ButtonStatisticPage, Action("acStatistics"));
    BindNavigation(f.btnDet0_CallsHistory, Action("acCalls"));
    BindNavigation(f.btnDet1_Services, Action("acServices"));
    BindNavigation(f.btnDet2_News, Action("acNews"));
    BindNavigation(f.btnDet3_Statistic, Action("acStatistics"));
    BindKeepingText(f.btnMakeCall1, Action("acCall_Make"), tr("Позвонить"));
    Bind(f.btnRemote1, Action("acRemoteControl"));
    Bind(f.btnDropCall, Action("acCall_Drop"));
    Bind(f.btnRemote2, Action("acRemoteControl"));
    Bind(f.btnAnswer, Action("acCall_Answer"));
    BindKeepingText(f.Button3, Action("acCall_Drop"), tr("Отказаться"));
    // Picture buttons keep their accessible names; binding an action gives them its (empty) text.
    f.btnOpenMain->setText(QString());
    f.btnClose->setText(QString());

    // The large call button: two pictures on it, one for placing a call and one for ending it.
    auto* pictures = new QGridLayout(f.ButtonCall1);
    pictures->setContentsMargins(0, 0, 0, 0);
    Image_CallLarge = new QLabel(f.ButtonCall1);
    Image_CallLarge->setObjectName(QStringLiteral("Image_CallLarge"));
    Image_CallLarge->setPixmap(ResourcePicture(QStringLiteral("CallLarge"), QSize(96, 96)));
    Image_IdleCallLarge = new QLabel(f.ButtonCall1);
    Image_IdleCallLarge->setObjectName(QStringLiteral("Image_IdleCallLarge"));
    Image_IdleCallLarge->setPixmap(ResourcePicture(QStringLiteral("DropCallLarge"), QSize(96, 96)));
    for (QLabel* picture : {Image_CallLarge, Image_IdleCallLarge}) {
        picture->setAlignment(Qt::AlignCenter);
        picture->setAttribute(Qt::WA_TransparentForMouseEvents);
        pictures->addWidget(picture, 0, 0);
    }
    // Starts in the idle state, with the call picture shown. ShowStatus corrects this on every
    // status update.
    Image_IdleCallLarge->hide();
    Bind(f.ButtonCall1, Action("acCall_Make"));
    f.ButtonCall1->setText(QString());

    // The denied page of each frame gets the second login and registration actions, which keep
    // their own lower-case captions.
    for (TFrame_Page* frame : {f.Frame_Jabber1, f.Frame_Services1, f.Frame_News1, f.Frame_Statistics1})
        frame->BindDeniedActions(Action("acLogin2"), Action("acRegistration2"));
    // The news frame heads its list with a caption of its own, a link.
    f.Frame_Services1->SetCaption(tr("Услуги"));
    f.Frame_Statistics1->SetCaption(tr("Статистика обращений"));
    f.Frame_Jabber1->SetCaption(tr("Чат"));

    // Keyboard order: account row, page content, navigation, footer, header buttons.
    QWidget* order[] = {f.btnAuth,
                        f.btnReg,
                        f.Label3_UnAuth,
                        f.ButtonCall1,
                        f.ButtonCallsPage,
                        f.ButtonNewsPage,
                        f.ButtonHistoryPage,
                        f.ButtonStatisticPage,
                        f.btnMakeCall1,
                        f.btnRemote1,
                        f.btnDropCall,
                        f.btnRemote2,
                        f.btnAnswer,
                        f.Button3,
                        f.btnDet0_CallsHistory,
                        f.btnDet1_Services,
                        f.btnDet2_News,
                        f.btnDet3_Statistic,
                        f.btnSettings,
                        f.btnAbout,
                        f.btnOpenMain,
                        f.btnClose};
    // Links each widget to the next. The 22 widgets give 21 setTabOrder calls, from btnAuth
    // through to btnClose.
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
}

// Does nothing before the controls exist. The operator label and the channel notice stay hidden
// until status updates show them.
void TfmMainVela_Client::ClearControls() {
    if (!ui) return;
    ui->Label_UserName->clear();
    ui->Label_Operator->hide();
    ui->Label_ChannelNotice->hide();
}

// Needs the controls to exist. Returns null for modes without an information frame, including
// vmCalls, because the chat frame is handled separately.
TFrame_Page* TfmMainVela_Client::InfoFrameOf(TViewMode view) const {
    switch (view) {
        case vmServices:
            return ui->Frame_Services1;
        case vmNews:
            return ui->Frame_News1;
        case vmStatistics:
            return ui->Frame_Statistics1;
        default:
            return nullptr;
    }
}

// A signed-in user leaves only the denied page, for the list; a list or detail page already shown
// stays. For example, an open statistics detail survives a status update. Without a client or a
// signed-in user, the denied page is shown.
void TfmMainVela_Client::ApplyFrameRule(TFrame_Page* frame) {
    if (FClient && FClient->State().UserAuthorized) {
        if (frame->Page() == fpDenied) frame->ShowPage(fpList);
    } else {
        frame->ShowPage(fpDenied);
    }
}

// vmUpdate is final: once it is set, every later call returns at once. FViewMode is assigned
// before hide(), so hideEvent already sees the new mode and does not bring up the banner for
// vmNone or vmUpdate.
void TfmMainVela_Client::SetViewMode(TViewMode value) {
    if (FViewMode == vmUpdate) return;
    FViewMode = value;
    if (value == vmBanner || value == vmUpdate) {
        hide();
    } else if (value != vmNone) {
        show();
        // Under the offscreen platform there is no desktop to raise or activate the window on.
        if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
            raise();
            activateWindow();
        }
    }
    switch (value) {
        case vmNone:
            hide();
            BannerHide();
            break;
        case vmBanner:
            BannerShow(this, this, FClient.get());
            break;
        case vmUpdate:
            hide();
            BannerHide();
            if (FClient) FClient->SetUpdating();
            if (FHooks.ShowUpdateForm) FHooks.ShowUpdateForm(this);
            break;
        default:
            break;
    }
    // Without controls the page is applied later: BuildControls calls ShowPageOf with the mode
    // stored here.
    if (ui) ShowPageOf(value);
}

// The page of the view mode and the navigation button that is down.
void TfmMainVela_Client::ShowPageOf(TViewMode value) {
    // Needs the controls to exist. News is reset to its list on every visit before the rule is
    // applied, so an open article closes. Services and statistics keep whichever page they were
    // on.
    Ui::TfmMainVela_Client& f = *ui;
    switch (value) {
        case vmAbout:
            f.PagesMain->setCurrentWidget(f.ti0_Logo);
            break;
        case vmCommon:
            f.PagesMain->setCurrentWidget(f.ti1_Common);
            break;
        case vmCalls:
            f.PagesMain->setCurrentWidget(f.ti2_Pages);
            f.Pages->setCurrentWidget(f.ti0_Calls);
            break;
        case vmServices:
            f.PagesMain->setCurrentWidget(f.ti2_Pages);
            f.Pages->setCurrentWidget(f.ti1_Services);
            ApplyFrameRule(f.Frame_Services1);
            break;
        case vmNews:
            f.PagesMain->setCurrentWidget(f.ti2_Pages);
            f.Pages->setCurrentWidget(f.ti2_News);
            f.Frame_News1->ShowPage(fpList);
            ApplyFrameRule(f.Frame_News1);
            break;
        case vmStatistics:
            f.PagesMain->setCurrentWidget(f.ti2_Pages);
            f.Pages->setCurrentWidget(f.ti3_Statistic);
            ApplyFrameRule(f.Frame_Statistics1);
            break;
        default:
            break;
    }
    // Exactly one navigation button is down for the four page modes. None is down for the banner,
    // none, update, about or common modes.
    f.btnDet0_CallsHistory->setChecked(value == vmCalls);
    f.btnDet1_Services->setChecked(value == vmServices);
    f.btnDet2_News->setChecked(value == vmNews);
    f.btnDet3_Statistic->setChecked(value == vmStatistics);
    // The task-bar entry follows the window itself on this desktop: a hidden window has none.
}

// Does nothing without a client. It enables the actions, updates the controls if they exist, and
// brings up the banner for a call while everything is hidden. The banner and the services frame
// are updated in every case.
void TfmMainVela_Client::UpdateStatus() {
    if (!FClient) return;
    const core::TSessionView& s = FClient->State();
    // Remote control needs both a signed-in user and a personal user id.
    Action("acRemoteControl")->setEnabled(s.UserAuthorized && !s.PersonalUserID.isEmpty());
    Action("acCall_Make")->setEnabled(s.CallsAvailable);
    Action("acCall_MakeOnSipcommonsale")->setEnabled(s.CallsAvailable);
    if (ui) ShowStatus(s);

    // A non-zero call state while everything is hidden raises the banner, so the call can be seen.
    if (FViewMode == vmNone && s.Call.State != 0) SetViewMode(vmBanner);

    BannerUpdateStatus(FClient.get());
    if (ui) ui->Frame_Services1->UpdateStatus();
}

// The controls' part of UpdateStatus.
void TfmMainVela_Client::ShowStatus(const core::TSessionView& s) {
    Ui::TfmMainVela_Client& f = *ui;
    if (s.UserAuthorized) {
        // Only the chat frame and the information frame in view leave the denied page here. The
        // other frames stay denied until ShowPageOf applies the rule when they are selected.
        if (f.Frame_Jabber1->Page() == fpDenied) f.Frame_Jabber1->ShowPage(fpHistory);
        // The page in view leaves its denied page as soon as somebody is signed in again, also when the
        // sign-in's preparations did not complete (a data service that went away half-way).
        if (TFrame_Page* shown = InfoFrameOf(FViewMode)) ApplyFrameRule(shown);
    } else {
        for (TFrame_Page* frame : {f.Frame_Jabber1, f.Frame_Services1, f.Frame_News1, f.Frame_Statistics1})
            frame->ShowPage(fpDenied);
    }

    SetLook(f.Panel_CallStatus, LampLook("call", s.CallsAvailable));
    SetLook(f.Panel_ChatStatus, LampLook("chat", s.ChatAvailable));

    f.Layout_Reg->setVisible(!s.UserAuthorized);
    f.Layout_User->setVisible(s.UserAuthorized);
    f.Label_UserName->setText(s.UserName);

    // Traced cases: an outbound call that is connecting shows the present and connecting rows. An
    // inbound call that is ringing shows the ring and connecting rows. Talking shows only the
    // present row, and idle shows only the no-call row.
    const bool idle = s.CallState == core::kCallStateIdle;
    const bool talking = s.CallState == core::kCallStateTalking;
    const bool connecting =
        s.CallState == core::kCallStateConnecting || s.CallState == core::kCallStateRinging;
    const bool ringing = connecting && s.Call.InboundCall != 0;
    f.Layout_CallNo->setVisible(idle);
    f.Layout_CallRing->setVisible(ringing);
    f.Layout_CallPresent->setVisible(!idle && !ringing);
    f.Layout_CallConnecting->setVisible(!idle && !talking);

    // setDefaultAction also adds the action to the button, so the previous one is removed first.
    // The swap happens only when the idle state changes.
    QAction* callAction = Action(idle ? "acCall_Make" : "acCall_Drop");
    SetLook(f.ButtonCall1,
            idle ? QStringLiteral("vela_Button_Call_blue") : QStringLiteral("vela_Button_Call_red"));
    if (f.ButtonCall1->defaultAction() != callAction) {
        f.ButtonCall1->removeAction(f.ButtonCall1->defaultAction());
        f.ButtonCall1->setDefaultAction(callAction);
    }
    Image_CallLarge->setVisible(idle);
    Image_IdleCallLarge->setVisible(!idle);
    // Cleared again because setDefaultAction copied the action's caption onto this picture button.
    f.ButtonCall1->setText(QString());
    f.ButtonCall1->setAccessibleName(idle ? tr("Позвонить") : tr("Завершить"));

    // isHidden reads the hidden flag set just above rather than on-screen visibility, so this also
    // works while the window is hidden. The remote row appears only when idle or talking.
    f.Layout_RemoteControl->setVisible(s.RemoteControlState != core::kRemoteControlNone &&
                                       f.Layout_CallConnecting->isHidden());
    // While the screen is shared the customer sees that it is and who watches.
    f.lbRemoteCode->setText(s.RemoteControlState == core::kRemoteControlConnected
                                ? tr("Ваш экран показан консультанту: ") + s.PersonalUserFIO
                                : tr("Код удаленного доступа: ") + s.RemoteControlCode);

    f.Label_ChannelNotice->setVisible(s.CommandChannelDown);

    f.lbOperatorD->setText(s.IsOperator() ? tr("Ваш клиент:") : tr("Ваш Вела:"));
    f.lbOperatorName->setText(s.PersonalUserFIO);

    // Redraws the photo only when the row's visibility disagrees with the assignment or the photo
    // mark changes, so the Base64 photo is not decoded on every status update. Photo text that
    // fails to decode still sets the mark to 1 but shows EmptyUser.
    const bool assigned = !s.PersonalUserLogin.isEmpty();
    const bool photo = s.HasPersonalUserObject && !s.PersonalUserPhoto.isEmpty();
    if (f.Layout_OperatorPresent->isHidden() == assigned || FPhotoMark != (photo ? 1 : 0)) {
        f.Layout_OperatorPresent->setVisible(assigned);
        QPixmap picture;
        if (assigned && photo) picture = PictureFromBase64(s.PersonalUserPhoto);
        FPhotoMark = (assigned && photo) ? 1 : 0;
        if (picture.isNull())
            picture = ResourcePicture(QStringLiteral("EmptyUser"), f.ImagePhotoEmpty->minimumSize());
        f.ImagePhotoEmpty->setPixmap(picture);
        f.ImagePhotoEmpty->setProperty("mark", FPhotoMark);
    }
}

// Needs both the client and the controls. Three texts: no service user means free; a service user
// without a name gives a generic connected text; otherwise the consultant's name is shown.
void TfmMainVela_Client::PrepareOperatorData() {
    if (!FClient || !ui) return;
    const core::TSessionView& s = FClient->State();
    ui->Label_Operator->setVisible(s.IsOperator());
    ui->Label_Operator->setText(s.ServiceUserID.isEmpty() ? tr("Рабочее место оператора (свободен)")
                                : s.PersonalUserFIO.isEmpty()
                                    // The customer's row has not come: a word for him, never his id.
                                    ? tr("Рабочее место оператора (подключен к клиенту)")
                                    : tr("Рабочее место оператора (подключен к %1)").arg(s.PersonalUserFIO));
}

void TfmMainVela_Client::PrepareHistory() {
    if (FClient) FClient->SyncHistory();
}

// Without the SelectedMessageAuthor hook the author pair stays two empty strings, and BeginService
// receives those.
void TfmMainVela_Client::ConnectToClient() {
    std::pair<QString, QString> author;
    if (SelectedMessageAuthor) author = SelectedMessageAuthor();
    if (FClient) FClient->BeginService(author.first, author.second);
    PrepareOperatorData();
    if (ReloadChat) ReloadChat();
}

// Ends the service of the service user currently recorded in the session.
void TfmMainVela_Client::DisconnectClient() {
    if (FClient) FClient->EndService(FClient->State().ServiceUserID);
    PrepareOperatorData();
    if (ReloadChat) ReloadChat();
}

void TfmMainVela_Client::OnInfo(const QString&, const QString&) {}

// Handles a signed-in or empty user. If the controls already exist, or no ChatNeeded hook is set,
// they are built completely; otherwise the hook builds only the chat. In every case the status is
// refreshed and the current view mode is applied again.
void TfmMainVela_Client::OnAuthorizationReady() {
    if (FClient && (FClient->State().UserAuthorized || FClient->State().UserIsEmpty)) {
        // Signed in, the chat must exist, hidden or not: what arrives from now on is shown only live
        // (received messages are not in the server's history), so it cannot wait for a first show.
        // The rest of the controls can: the chat goes into its page when they are built.
        if (ui || !FHooks.ChatNeeded) {
            BuildControls();
        } else {
            Guarded([this] { FHooks.ChatNeeded(this); });
        }
        PrepareOperatorData();
        PrepareHistory();
    }
    UpdateStatus();
    SetViewMode(FViewMode);
    if (ui) ui->Frame_News1->NeedUpdate();  // frames built later start out needing it
}

void TfmMainVela_Client::OnJabberMsgPrepared(bool, int, const QString&, const QString&, const QString&,
                                             const QString& text) {
    // Any chat event while everything is hidden raises the banner, even one that turns out to have
    // no text.
    if (FViewMode == vmNone) SetViewMode(vmBanner);
    // A command without display text (the consultant's data, call information) is nothing to
    // announce: the banner keeps what it shows instead of an event block without an event.
    if (text.trimmed().isEmpty()) return;
    BannerSetMessage(text);
    BannerSetViewMode(bvm_Message);
}

void TfmMainVela_Client::OnJabberRegistered(bool) {
    UpdateStatus();
}

void TfmMainVela_Client::OnUpdateStatus() {
    UpdateStatus();
}

// The new caption reaches btnRemote1 and btnRemote2, which show this action through Bind.
void TfmMainVela_Client::OnRemoteControlStateChange() {
    if (!FClient) return;
    const bool none = FClient->State().RemoteControlState == core::kRemoteControlNone;
    ApplyRemoteControlLook();
    Action("acRemoteControl")->setText(none ? tr("Удаленный доступ") : tr("Завершить доступ"));
    UpdateStatus();
}

// Called both on state changes and from BuildControls, to catch up on a state that changed before
// the controls existed.
void TfmMainVela_Client::ApplyRemoteControlLook() {
    if (!FClient || !ui) return;
    const bool none = FClient->State().RemoteControlState == core::kRemoteControlNone;
    const QString look =
        none ? QStringLiteral("vela_Button_Registration") : QStringLiteral("vela_button_remotecontrol");
    SetLook(ui->btnRemote1, look);
    SetLook(ui->btnRemote2, look);
}

// Without the hook nothing happens. A non-empty text from the hook means the user refused, and it
// is thrown to the caller; it is not caught here.
void TfmMainVela_Client::ServerLoad(QIODevice* stream) {
    if (!FHooks.ShowPackageDownload) return;
    const QString refused = FHooks.ShowPackageDownload(stream);
    if (!refused.isEmpty()) core::ThrowPackageRefused(refused);
}

// An update reaction switches to vmUpdate, which no later SetViewMode leaves. A message reaction
// shows a critical box, with the window as parent only while it is visible. Other reactions show
// nothing.
void TfmMainVela_Client::OnExceptionApplication(const std::exception& error) {
    const core::TErrorReaction reaction = core::ReactionTo(error);
    if (reaction.Update) {
        SetViewMode(vmUpdate);
    } else if (reaction.Message) {
        QMessageBox::critical(isVisible() ? this : nullptr, QCoreApplication::applicationName(),
                              ShownCoreMessage(*reaction.Message), QMessageBox::Ok);
    }
}

// Exceptions derived from std::exception go through the reaction rules. Any other thrown value is
// only logged, and the handler's remaining work is lost.
void TfmMainVela_Client::Guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        OnExceptionApplication(error);
    } catch (...) {
        _Log(QStringLiteral("OnExceptionApplication"), QStringLiteral("Message=unknown exception"));
    }
}

void TfmMainVela_Client::DeferredStart() {
    Timer_Start.stop();
    // The banner went up with the window; the user may have opened the window or closed the banner
    // since, and that view stays.
    if (!FClient) return;
    // The sign-in holds the GUI thread for the server's round trips: let the banner draw its first
    // frame before it (or give up waiting for the frame after a moment).
    TfmBanner* banner = CurrentBanner();
    // With no banner, or one that has already drawn, the sign-in starts now. Otherwise it starts
    // on the banner's first frame or after kFirstFrameWaitMs, whichever comes first; the shared
    // flag turns the second trigger into a no-op.
    if (!banner || banner->FirstFrameDrawn()) return LoadSettingsAndSignIn();
    auto started = std::make_shared<bool>(false);
    const auto once = [this, started] {
        if (*started) return;
        *started = true;
        LoadSettingsAndSignIn();
    };
    // Queued, so the sign-in runs only after the paint that emitted the signal has finished.
    connect(banner, &TfmBanner::FirstFrame, this, once, Qt::QueuedConnection);
    QTimer::singleShot(kFirstFrameWaitMs, this, once);
}

void TfmMainVela_Client::LoadSettingsAndSignIn() {
    // Each step is guarded on its own, so a failed LoadSettings still lets Init run. The package
    // is checked after both.
    Guarded([this] { FClient->LoadSettings(); });
    Guarded([this] { FClient->Init(); });
    CheckDataPackage();
}

void TfmMainVela_Client::CheckDataPackage() {
    // Checked again before the notice, because the package check itself may take time during which
    // the user leaves.
    if (FExiting) return;  // the user left during the sign-in
    const core::TPackageCheck check = core::CheckDataPackage();
    if (check.Failure == core::TPackageFailure::None) return;
    // The program runs on without the package; the user is told, not only the log.
    const QString reason = check.Failure == core::TPackageFailure::Refused ? check.Reason
                           : check.Failure == core::TPackageFailure::Rejected
                               ? tr("Подпись или содержимое пакета не прошли проверку.")
                               : tr("Пакет не удалось распаковать.");
    if (!FExiting && FHooks.ShowPackageFailure) FHooks.ShowPackageFailure(PackageFailureText(reason));
}

void TfmMainVela_Client::ExitApplication() {
    // Runs once. It releases the client's interfaces, marks the exit, and signs out while ignoring
    // every exception. It then hides the banner and closes the window, whose closeEvent now
    // accepts, before quitting through the hook or QCoreApplication.
    if (FExiting) return;
    FExiting = true;
    _Log(QStringLiteral("{ Exit"), QString());
    if (FClient) {
        FClient->ReleaseVisualInterfaces();
        FClient->SetExit();
        try {
            FClient->ITiva_UnLogin();
        } catch (...) {
            // signing out on the way out must not keep the program from ending
        }
    }
    BannerHide();
    // With FExiting set, closeEvent accepts the close and calls the client's Done.
    close();
    _Log(QStringLiteral("} Exit"), QString());
    if (FHooks.QuitApplication) {
        FHooks.QuitApplication();
    } else {
        QCoreApplication::quit();
    }
}

void TfmMainVela_Client::showEvent(QShowEvent* event) {
    // The main window and the banner are never shown at the same time: showing the window takes
    // the banner down.
    BannerHide();
    TBaseForm::showEvent(event);
}

void TfmMainVela_Client::hideEvent(QHideEvent* event) {
    TBaseForm::hideEvent(event);
    // Hiding the window brings up the banner, except where the view hides both at once.
    if (!FExiting && FViewMode != vmNone && FViewMode != vmUpdate) BannerShow(this, this, FClient.get());
}

void TfmMainVela_Client::closeEvent(QCloseEvent* event) {
    // Before an exit, a close request only switches to vmNone. Only the close made by
    // ExitApplication, or one during destruction, is accepted.
    if (!FExiting) {
        // A close request from the desktop hides everything, as the window's own close button does.
        event->ignore();
        SetViewMode(vmNone);
        return;
    }
    if (FClient) Guarded([this] { FClient->Done(); });
    event->accept();
}

}  // namespace vela::ui
