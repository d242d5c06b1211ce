/*
 * Builds the diagnostics window, fills it with session values, runs the server probes on a worker
 * thread and turns their results into a text report. The constructor lays out value labels and two
 * lamp columns from the tables below, and keeps the save and send buttons disabled. ReadValues
 * shows the session values at once, then starts a worker that probes the servers, reads the
 * computer's facts and asks for the external address. The worker posts its results to the
 * application object's thread, where they go into FValues and onto the screen, and Ready enables
 * the buttons. ShowDiagnosticsForm opens no second window while fmDiagnostics points at one, and
 * blocks in a local event loop until the window is destroyed.
 */
#include "client/ui/DiagnosticsWindow.h"

#include "client/core/AppException.h"
#include "client/core/DiagnosticsRecord.h"
#include "client/core/DiagnosticsRun.h"
#include "client/core/SessionState.h"
#include "client/ui/AccountDialogs.h"
#include "client/ui/CalloutHint.h"
#include "client/ui/Looks.h"
#include "common/BaseLog.h"
#include "common/PostQueued.h"
#include "common/SystemInfo.h"
#include "common/ThreadSignalStack.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <atomic>

namespace vela::ui {

namespace {

// A QPointer becomes null by itself when the window, deleted on close, goes away.
QPointer<TfmDiagnostics> fmDiagnostics;
// Counts worker threads still running. It is raised before each worker starts and lowered as that
// worker's last step. It is atomic because the workers change it while the GUI thread reads it.
std::atomic<int> gRunningProbes{0};

// Each row holds a translatable caption and the object name of its value label. These names are
// the FLabels keys that ShowValues looks up, so the two must be kept the same.
const char* const kValueRows[][2] = {
    {QT_TRANSLATE_NOOP("vela::ui::TfmDiagnostics", "Версия:"), "lbVersion"},
    {QT_TRANSLATE_NOOP("vela::ui::TfmDiagnostics", "Версия компонент:"), "lbVersionComponent"},
    {QT_TRANSLATE_NOOP("vela::ui::TfmDiagnostics", "Логин:"), "lbLogin"},
    {QT_TRANSLATE_NOOP("vela::ui::TfmDiagnostics", "Идентификатор:"), "lbId"},
    {QT_TRANSLATE_NOOP("vela::ui::TfmDiagnostics", "Версия ОС:"), "lbVersionOS"},
    {QT_TRANSLATE_NOOP("vela::ui::TfmDiagnostics", "Диск:"), "lbDisc"},
    {QT_TRANSLATE_NOOP("vela::ui::TfmDiagnostics", "ОЗУ:"), "lbMem"},
    {QT_TRANSLATE_NOOP("vela::ui::TfmDiagnostics", "Внешний IP:"), "lbExternalIP"},
    {QT_TRANSLATE_NOOP("vela::ui::TfmDiagnostics", "Внутренний IP:"), "lbInternalIP"},
};

// One row per diagnostics row. The second entry names the "available" lamp, stored in
// FLamps[0][r]; the third names the "signed in" lamp, stored in FLamps[1][r].
const char* const kLampRows[core::drRowCount][3] = {
    {QT_TRANSLATE_NOOP("vela::ui::TfmDiagnostics", "Сервер авторизации:"), "pAuthEnabled", "pAuthAuth"},
    {QT_TRANSLATE_NOOP("vela::ui::TfmDiagnostics", "Сервер VOIP:"), "pVOIPEnabled", "pVOIPAuth"},
    {QT_TRANSLATE_NOOP("vela::ui::TfmDiagnostics", "Сервер XMPP:"), "pXMPPEnabled", "pXMPPAuth"},
    {QT_TRANSLATE_NOOP("vela::ui::TfmDiagnostics", "Сервер передачи файлов:"), "pFilesEnabled", "pFilesAuth"},
    {QT_TRANSLATE_NOOP("vela::ui::TfmDiagnostics", "Сервер VNC:"), "pVNCEnabled", "pVNCAuth"},
};

// The contact-details dialog with the caption of the pressed button; its fields start empty.
bool AskContactDetails(QWidget*, const QString& caption, TContactData& data) {
    return ShowUserInfoSimpleForm(caption, data.fio, data.email, data.phone);
}

// An empty string means the user cancelled, which btnSaveFileClick checks. The default suffix
// turns a typed "report" into "report.txt".
QString AskSaveFilePlain(QWidget* owner) {
    QFileDialog dialog(owner, TfmDiagnostics::tr("Сохранить в файл"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    dialog.setNameFilter(QStringLiteral("*.txt"));
    dialog.selectFile(QStringLiteral("Vela_Dignostics.txt"));
    return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()
               ? dialog.selectedFiles().first()
               : QString();
}

}  // namespace

TfmDiagnostics::TfmDiagnostics(TDiagnosticsEnvironment env, QWidget* owner)
    : TBaseForm(owner), FEnv(std::move(env)) {
    // Any hook the caller left empty gets its default here, so a caller can replace each one
    // separately.
    if (!FEnv.AskContact) FEnv.AskContact = AskContactDetails;
    if (!FEnv.AskSaveFile) FEnv.AskSaveFile = AskSaveFilePlain;
    if (!FEnv.Send)
        FEnv.Send = [](const TContactData& c, const QString& report) {
            core::SendDiagnosticsRecord(c.fio, c.email, c.phone, report);
        };
    setObjectName(QStringLiteral("fmDiagnostics"));
    setWindowTitle(tr("Диагностика"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(kDiagnosticsWidth, kDiagnosticsHeight);
    auto* background = new QWidget(this);
    background->setObjectName(QStringLiteral("pnlBackground"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(background);
    auto* outerLayout = new QVBoxLayout(background);
    outerLayout->setContentsMargins(1, 1, 1, 1);  // the header band meets the frame
    const TDialogHeader header = MakeDialogHeader(tr("Диагностика"), background);
    QPushButton* btnClose = header.close;
    outerLayout->addWidget(header.band);
    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(10, 6, 10, 10);
    outerLayout->addLayout(layout, 1);

    auto* values = new QGridLayout;
    int row = 0;
    // Value labels take their grid row in table order, and are registered in FLabels under their
    // object name.
    for (const auto& item : kValueRows) {
        values->addWidget(new QLabel(tr(item[0]), background), row, 0);
        auto* value = new QLabel(background);
        value->setObjectName(QString::fromLatin1(item[1]));
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        values->addWidget(value, row++, 1);
        FLabels.insert(value->objectName(), value);
    }
    layout->addLayout(values);

    auto* servers = new QLabel(tr("Доступность серверов"), background);
    servers->setObjectName(QStringLiteral("lbServers"));
    layout->addWidget(servers);
    auto* lamps = new QGridLayout;
    lamps->addWidget(new QLabel(tr("Доступен"), background), 0, 1, Qt::AlignHCenter);
    lamps->addWidget(new QLabel(tr("Авторизован"), background), 0, 2, Qt::AlignHCenter);
    // Grid row 0 holds the column headings, so server row r sits at grid row r + 1. Every lamp
    // starts unlit until the probe results come in.
    for (int r = 0; r < core::drRowCount; ++r) {
        lamps->addWidget(new QLabel(tr(kLampRows[r][0]), background), r + 1, 0);
        for (int c = 0; c < 2; ++c) {
            auto* lamp = new QLabel(background);
            lamp->setObjectName(QString::fromLatin1(kLampRows[r][c + 1]));
            lamp->setFixedSize(16, 16);
            SetLook(lamp, QStringLiteral("vela_check_no"));
            lamps->addWidget(lamp, r + 1, c + 1, Qt::AlignHCenter);
            FLamps[c][r] = lamp;
        }
    }
    layout->addLayout(lamps);

    pbProbes = new QProgressBar(background);
    pbProbes->setObjectName(QStringLiteral("pbProbes"));
    pbProbes->setRange(0, 0);  // busy until the probes are in
    pbProbes->setTextVisible(false);
    // Hidden until ReadValues starts the probes, and hidden again when their results are shown.
    pbProbes->hide();
    lbProbes = new QLabel(tr("Проверка серверов..."), background);
    lbProbes->setObjectName(QStringLiteral("lbProbes"));
    lbProbes->hide();
    layout->addWidget(pbProbes);
    layout->addWidget(lbProbes);
    layout->addStretch();

    auto* buttons = new QHBoxLayout;
    auto* btnSaveFile = new QPushButton(tr("Сохранить в файл"), background);
    btnSaveFile->setObjectName(QStringLiteral("btnSaveFile"));
    auto* btnSendEmail = new QPushButton(tr("Отправить на ЛК"), background);
    btnSendEmail->setObjectName(QStringLiteral("btnSendEmail"));
    auto* btnReg = new QPushButton(tr("Закрыть"), background);
    btnReg->setObjectName(QStringLiteral("btnReg"));
    buttons->addWidget(btnSaveFile);
    buttons->addWidget(btnSendEmail);
    buttons->addWidget(btnReg);
    layout->addLayout(buttons);

    SetFormParams(background, kDiagnosticsWidth, kDiagnosticsHeight, kDiagnosticsWidth);
    // Centred on the primary screen; when there is no screen, the window keeps its default
    // position.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    connect(btnSaveFile, &QPushButton::clicked, this, &TfmDiagnostics::btnSaveFileClick);
    connect(btnSendEmail, &QPushButton::clicked, this, &TfmDiagnostics::btnSendEmailClick);
    connect(btnReg, &QPushButton::clicked, this, [this] { Finish(false); });
    connect(btnClose, &QPushButton::clicked, this, [this] { Finish(false); });
    // Saving or sending waits for the probes: the report must hold their results.
    connect(this, &TfmDiagnostics::Ready, this, [btnSaveFile, btnSendEmail] {
        btnSaveFile->setEnabled(true);
        btnSendEmail->setEnabled(true);
    });
    // Disabled until Ready, connected above, enables them.
    btnSaveFile->setEnabled(false);
    btnSendEmail->setEnabled(false);
}

TfmDiagnostics::~TfmDiagnostics() {
    // Closing must not wait for a probe that hangs: the worker holds copies only and reports to
    // the application object, which drops the result once the window is gone.
    if (FWorker.joinable()) FWorker.detach();
    // Cleared only when this window is the one registered, so destroying some other instance
    // leaves the registered one alone.
    if (fmDiagnostics == this) fmDiagnostics = nullptr;
}

void TfmDiagnostics::ReadValues() {
    // A second call while a worker runs returns here. Otherwise it would assign to FWorker while
    // that thread is still joinable, which std::thread answers with std::terminate.
    if (FProbing) return;
    const auto& var = core::Var();
    // For a user who is not signed in, the login shows a default-user text and the id shows "-".
    const bool named = var._UserAuthorized;
    FValues.Executable = ExecutablePath();
    FValues.Version = ProgramFileVersion();
    FValues.VersionComponent = QString::fromLatin1(core::kExpectedPackageVersion);
    FValues.Login = named ? var._UserSettings.UserLogin : tr("пользователь по умолчанию");
    FValues.Id = named ? var._UserSettings.UserID : QStringLiteral("-");
    // Prepared on the GUI thread. Its targets and ping move into the worker, while its session
    // stays in FValues for WorkOutLamps once the results arrive.
    core::TDiagnosticsRun run = core::PrepareDiagnostics(FEnv.DataUrl, FEnv.TimeoutMs);
    FValues.session = run.session;

    // Shown before the probes start. The fields the worker fills still show whatever FValues held
    // before.
    ShowValues();
    FProbing = true;
    pbProbes->show();
    lbProbes->show();
    const QPointer<TfmDiagnostics> self(this);
    ++gRunningProbes;
    // The worker holds its own copies of the targets, the ping and the environment, and never
    // touches the window directly. The self pointer is only checked inside the posted callback, on
    // the application object's thread.
    FWorker = std::thread([self, t = run.targets, ping = std::move(run.ping), env = FEnv]() mutable {
        PrepareThreadSignalStack();
        const int timeout = env.TimeoutMs;
        const core::TProbeResults p = core::RunProbes(
            t, std::move(ping), timeout, TfmDiagnostics::tr("не настроен"), TfmDiagnostics::tr("нет обмена"));
        const core::TComputerFacts facts = core::ReadComputerFacts();
        const QString external = core::ExternalAddress(env.EchoUrl, timeout);
        // The callback runs in the application object's thread. If the window has been destroyed
        // by then, self is null and the results are dropped.
        vela::PostQueued(QCoreApplication::instance(), [self = std::move(self), p, facts, external] {
            if (!self) return;
            // The worker has already posted this callback, so the join waits only for its
            // remaining steps. Joining here leaves FWorker free for the next ReadValues.
            if (self->FWorker.joinable()) self->FWorker.join();
            // Cleared before the results are shown, so ReadValues may start another run from now
            // on.
            self->FProbing = false;
            auto& v = self->FValues;
            v.facts = facts;
            v.ExternalIP = external;
            v.PingTime = static_cast<std::uint32_t>(p.data.elapsedMs);
            v.lamps = core::WorkOutLamps(v.session, p);
            core::NoteDataServiceReached(p.data.reached);
            // FTP shows "-" when it was not tried.
            _Log(QStringLiteral("Diagnostics"), QStringLiteral("data: %1; chat: %2; sip: %3; ftp: %4")
                                                    .arg(p.data.text, p.chat.text, p.sip.text,
                                                         p.ftpTried ? p.ftp.text : QStringLiteral("-")));
            self->pbProbes->hide();
            self->lbProbes->hide();
            self->ShowValues();
            emit self->Ready();
        });
        // The counter is lowered last, so RunningProbes counts this thread until EndProbeThread
        // has returned.
        core::EndProbeThread();
        --gRunningProbes;
    });
}

void TfmDiagnostics::ShowValues() {
    const auto& v = FValues;
    FLabels[QStringLiteral("lbVersion")]->setText(v.Version);
    FLabels[QStringLiteral("lbVersionComponent")]->setText(v.VersionComponent);
    FLabels[QStringLiteral("lbLogin")]->setText(v.Login);
    FLabels[QStringLiteral("lbId")]->setText(v.Id);
    FLabels[QStringLiteral("lbVersionOS")]->setText(v.facts.VersionOS);
    FLabels[QStringLiteral("lbDisc")]->setText(v.facts.Disc);
    FLabels[QStringLiteral("lbMem")]->setText(v.facts.Mem);
    FLabels[QStringLiteral("lbExternalIP")]->setText(v.ExternalIP);
    FLabels[QStringLiteral("lbInternalIP")]->setText(v.facts.InternalIP);
    for (int r = 0; r < core::drRowCount; ++r) {
        SetLamp(FLamps[0][r], v.lamps.available[r]);
        SetLamp(FLamps[1][r], v.lamps.signedIn[r]);
    }
}

// The mark and lampText properties hold the lamp's state. The hint and the accessible description
// carry the reason text only while the lamp is unlit, and are cleared when it lights, so a stale
// reason does not remain.
void TfmDiagnostics::SetLamp(QLabel* lamp, const core::TLamp& value) {
    lamp->setProperty("mark", value.lit ? 1 : 0);
    lamp->setProperty("lampText", value.text);
    SetLook(lamp, value.lit ? QStringLiteral("vela_check_ok") : QStringLiteral("vela_check_no"));
    SetAHint(lamp, value.lit ? QString() : value.text);
    lamp->setAccessibleDescription(value.lit ? QString() : value.text);  // what a screen reader says
}

QString TfmDiagnostics::DiagnosticsText() const {
    return core::DiagnosticsText(FValues);
}

void TfmDiagnostics::btnSaveFileClick() {
    // The dialog is pre-filled with the last entries. They are stored back even if the file dialog
    // is then cancelled, so the next request shows them again.
    TContactData contact{FValues.AFIO, FValues.AEmail, FValues.APhoneNumber};
    if (!FEnv.AskContact(this, tr("Сохранить в файл"), contact)) return;
    FValues.AFIO = contact.fio;
    FValues.AEmail = contact.email;
    FValues.APhoneNumber = contact.phone;
    const QString fileName = FEnv.AskSaveFile(this);
    if (fileName.isEmpty()) return;
    QFile file(fileName);
    // The report holds the customer's contacts and system details: for this user only.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(DiagnosticsText().toUtf8()) < 0) {
        _Log(QStringLiteral("Diagnostics"), QStringLiteral("cannot write ") + fileName);
        return;
    }
    file.close();
    // Closed(true) only after the whole report was written.
    Finish(true);
}

void TfmDiagnostics::btnSendEmailClick() {
    TContactData contact{FValues.AFIO, FValues.AEmail, FValues.APhoneNumber};
    if (!FEnv.AskContact(this, tr("Отправить на ЛК"), contact)) return;
    FValues.AFIO = contact.fio;
    FValues.AEmail = contact.email;
    FValues.APhoneNumber = contact.phone;
    try {
        // Send is expected to throw on failure. Only std::exception is caught here, and Finish is
        // skipped so the user can try again.
        FEnv.Send(contact, DiagnosticsText());
    } catch (const std::exception& e) {
        core::OnExceptionApplication(e);  // reported there; the window stays open
        return;
    }
    Finish(true);
}

void TfmDiagnostics::keyPressEvent(QKeyEvent* event) {
    // Escape cancels, like the Close buttons; every other key goes to the base form.
    if (event->key() == Qt::Key_Escape) return Finish(false);
    TBaseForm::keyPressEvent(event);
}

// The hint is hidden first and Closed is emitted while the window still exists. close() then
// deletes it, since WA_DeleteOnClose is set.
void TfmDiagnostics::Finish(bool ok) {
    HideHint();
    emit Closed(ok);
    close();
}

TfmDiagnostics* DiagnosticsForm() {
    return fmDiagnostics;
}

int RunningProbes() {
    return gRunningProbes.load();
}

// The window is shown before ReadValues, so it is visible while the probes start. With
// WA_DeleteOnClose, every close destroys the window, which quits the local loop and returns
// control to the caller.
void ShowDiagnosticsForm(QWidget* owner, const TDiagnosticsEnvironment& env) {
    if (fmDiagnostics) return;
    fmDiagnostics = new TfmDiagnostics(env, owner);
    QPointer<TfmDiagnostics> window = fmDiagnostics;
    window->setWindowModality(Qt::ApplicationModal);
    window->show();
    window->ReadValues();
    QEventLoop loop;
    QObject::connect(window, &QObject::destroyed, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace vela::ui
