/*
 * Downloads either a new program or a data package on a worker thread and shows the transfer in a
 * single update window. TfmUpdate runs one std::thread at a time in FWorker. The worker posts
 * progress, offers and its final result back to the window's thread through PostQueued, and each
 * post carries the attempt number FAttempt, so posts from a stalled or replaced attempt are
 * dropped. For the program, the window may start a held download as it opens (FHold) so it can
 * show the offer, and "Обновить" either releases that hold or starts over. A single-shot stall
 * timer turns a silent transfer into a retry offer, and fmUpdate keeps the single window that
 * ShowUpdateForm and ShowUpdateVelaData share.
 */
#include "client/ui/UpdateWindow.h"

#include "client/core/AppException.h"
#include "client/core/DiagnosticsReport.h"
#include "client/core/ProgramUpdate.h"
#include "client/core/SessionState.h"
#include "client/core/UpdateSignature.h"
#include "client/ui/AccountDialogs.h"
#include "client/ui/Contacts.h"
#include "client/ui/HistoryTexts.h"
#include "client/ui/Looks.h"
#include "common/BaseLog.h"
#include "common/PostQueued.h"
#include "common/ThreadSignalStack.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIODevice>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace vela::ui {

namespace {

// The single update window; the QPointer turns null once WA_DeleteOnClose has deleted it.
QPointer<TfmUpdate> fmUpdate;

quint64 TickCount() {
    // The clock starts on the first call, so ticks are milliseconds since the first use.
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return static_cast<quint64>(clock.elapsed()) + 1;  // never 0, the value of "no refresh yet"
}

QString ProgramVersion() {
#ifdef VELA_VERSION
    return QStringLiteral(VELA_VERSION);
#else
    return {};
#endif
}

// A program installed from the Debian package lives under /usr; otherwise Vela_Setup put it there.
bool InstalledByPackage(const QString& executable) {
    return executable.startsWith(QLatin1String("/usr/"));
}

QString Description(bool velaData) {
    if (!velaData)
        return TfmUpdate::tr(
            "Доступно обновление. Нажмите \"Обновить\" для автоматического скачивания и обновления.");
    return TfmUpdate::tr(
               "Доступен пакет данных версии %1 для удаленного доступа. Нажмите \"Обновить\", "
               "чтобы скачать и установить его.")
        .arg(QLatin1String(core::kExpectedPackageVersion));
}

// Why the update is needed and, once the service has said it, what it offers.
QString Details(bool velaData, const QString& offer = {}) {
    if (velaData) return TfmUpdate::tr("Без пакета консультант не сможет подключиться к Вашему экрану.");
    const QString version = ProgramVersion();
    const QString why =
        TfmUpdate::tr("Сервер не принимает эту версию программы: без обновления вход невозможен.");
    // With version "1.2" and no offer the result is "Установлена версия 1.2. " followed by the
    // reason; with no version compiled in, only the reason.
    if (offer.isEmpty())
        return version.isEmpty() ? why : TfmUpdate::tr("Установлена версия %1. ").arg(version) + why;
    // Shorter, so that the offer fits beside it.
    return (version.isEmpty() ? why
                              : TfmUpdate::tr("Сервер не принимает установленную версию %1: без обновления "
                                              "вход невозможен.")
                                    .arg(version)) +
           QLatin1Char(' ') + offer;
}

QString CloseNote(bool velaData) {
    return velaData
               ? TfmUpdate::tr("✕ закрывает программу без пакета; он будет предложен при следующем запуске.")
               : TfmUpdate::tr("✕ закрывает программу без обновления.");
}

}  // namespace

// retry picks one of two explanations, a cut transfer or a refused signature; the manual install
// line depends on whether the executable lies under /usr/.
QString UpdateFailureText(bool retry, const QString& executable) {
    const QString why =
        retry ? TfmUpdate::tr(
                    "Загрузка прервалась, файл обновления получен не полностью. Нажмите "
                    "\"Повторить\" в окне обновления, чтобы загрузить его снова.")
              : TfmUpdate::tr(
                    "Загруженный файл не прошел проверку подписи и не установлен: он поврежден или "
                    "подменен, повторная загрузка с того же сервера не поможет.");
    const QString install =
        InstalledByPackage(executable)
            ? TfmUpdate::tr(
                  "По окончанию загрузки установите пакет командой \"sudo apt install "
                  "./vela-client_<версия>_amd64.deb\".")
            : TfmUpdate::tr(
                  "По окончанию загрузки запустите файл Vela_Setup и следуйте инструкциям "
                  "пошагового помощника.");
    // Parts are joined with CR LF, with a blank line after the title line.
    return TfmUpdate::tr("Не удалось выполнить обновление.") + QStringLiteral("\r\n\r\n") +
           TfmUpdate::tr("Не удалось выполнить автоматическое обновление программного обеспечения Велы.") +
           QStringLiteral("\r\n") + why + QStringLiteral("\r\n") +
           TfmUpdate::tr(
               "Для обновления вручную скачайте файл установки с сайта КоБревик по ссылке ниже и "
               "выполните обновление вручную.") +
           QStringLiteral("\r\n") + install + QStringLiteral("\r\n") +
           TfmUpdate::tr("Приносим свои извинения за доставленные неудобства.");
}

namespace {

void SetUpdating(bool value) {
    // The session flag stays true for the window's whole life: the constructor sets it and the
    // destructor clears it.
    core::Session().Edit()->_Updating = value;
}

core::TDownloadRequest RequestFor(const TUpdateEnvironment& env, const QString& url) {
    core::TDownloadRequest request;
    request.Url = url;
    request.ExtraCAFile = env.ExtraCAFile;
    return request;
}

}  // namespace

// Sizes of 1 MiB and up show one decimal: 1572864 gives "1.5 МБ" (in the locale's format). Smaller
// sizes round up to whole KiB: 1500 gives (1500+1023)/1024 = 2 КБ. An unknown size gives an empty
// text, which leaves lbDetails unchanged.
QString UpdateOfferText(bool known, quint32 size, const QString& version) {
    if (!known) return {};
    constexpr quint32 kMegabyte = 1024 * 1024;
    const QString amount =
        size >= kMegabyte
            ? TfmUpdate::tr("%1 МБ").arg(QLocale().toString(static_cast<double>(size) / kMegabyte, 'f', 1))
            : TfmUpdate::tr("%1 КБ").arg(QLocale().toString((size + 1023) / 1024));
    return version.isEmpty() ? TfmUpdate::tr("Предлагается обновление (%1).").arg(amount)
                             : TfmUpdate::tr("Предлагается версия %1 (%2).").arg(version, amount);
}

QString ProgressText(quint64 received) {
    // The division by 1024 is on integers, so the count is truncated to whole KiB first: 2560
    // bytes shows as 2.0.
    return QLocale().toString(static_cast<double>(received / 1024), 'f', 1) + TfmUpdate::tr("КБ. получено");
}

// FStream is kept only for the data package; a program update ignores any stream passed.
TfmUpdate::TfmUpdate(TUpdateEnvironment env, bool velaData, QIODevice* stream, QWidget* owner)
    : TBaseForm(owner, Qt::WindowStaysOnTopHint),
      FEnv(std::move(env)),
      FUpdateVelaData(velaData),
      FStream(velaData ? stream : nullptr) {
    setObjectName(QStringLiteral("fmUpdate"));
    setWindowTitle(tr("Обновление"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(kUpdateWidth, kUpdateHeight);
    auto* background = new QWidget(this);
    background->setObjectName(QStringLiteral("pnlBackground"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(background);
    auto* layout = new QVBoxLayout(background);
    layout->setContentsMargins(1, 1, 1, 12);  // the header band meets the frame
    const TDialogHeader header = MakeDialogHeader(tr("Обновление"), background);
    lbHeader = header.title;
    btnClose = header.close;
    layout->addWidget(header.band);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(11, 4, 11, 0);
    layout->addLayout(body, 1);
    lbUpdateDescription = new QLabel(Description(velaData), background);
    lbUpdateDescription->setObjectName(QStringLiteral("lbUpdateDescription"));
    lbUpdateDescription->setWordWrap(true);
    lbUpdateDescription->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    body->addWidget(lbUpdateDescription);
    lbDetails = new QLabel(Details(velaData), background);
    lbDetails->setObjectName(QStringLiteral("lbDetails"));
    lbDetails->setWordWrap(true);
    body->addWidget(lbDetails);
    Layout_Progress = new QWidget(background);
    Layout_Progress->setObjectName(QStringLiteral("Layout_Progress"));
    auto* progress = new QVBoxLayout(Layout_Progress);
    progress->setContentsMargins(0, 0, 0, 0);
    pb = new QProgressBar(Layout_Progress);
    pb->setObjectName(QStringLiteral("pb"));
    pb->setTextVisible(false);
    lbProgress = new QLabel(Layout_Progress);
    lbProgress->setObjectName(QStringLiteral("lbProgress"));
    progress->addWidget(pb);
    progress->addWidget(lbProgress);
    Layout_Progress->hide();
    body->addWidget(Layout_Progress);
    lbReason = new QLabel(background);
    lbReason->setObjectName(QStringLiteral("lbReason"));
    lbReason->setWordWrap(true);
    lbReason->hide();
    body->addWidget(lbReason);
    body->addStretch();
    lbCloseNote = new QLabel(CloseNote(velaData), background);
    lbCloseNote->setObjectName(QStringLiteral("lbCloseNote"));
    lbCloseNote->setWordWrap(true);
    body->addWidget(lbCloseNote);
    btnOK = new QPushButton(tr("Обновить"), background);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    // As wide as its longer caption: the button keeps its size when "Обновить" turns "Повторить".
    btnOK->ensurePolished();
    btnOK->setText(tr("Повторить"));
    const int retryWidth = btnOK->sizeHint().width();
    btnOK->setText(tr("Обновить"));
    btnOK->setMinimumWidth(std::max(retryWidth, btnOK->sizeHint().width()));
    layout->addWidget(btnOK, 0, Qt::AlignHCenter);
    SetFormParams(background, kUpdateWidth, kUpdateHeight, kUpdateWidth);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    FStallTimer.setSingleShot(true);
    // Single-shot: UpdateProgress and btnOKClick restart it, OfferRetry and Failed stop it, so it
    // fires only after StallMs with no data.
    FStallTimer.setInterval(FEnv.StallMs);
    connect(&FStallTimer, &QTimer::timeout, this, &TfmUpdate::Stalled);
    connect(btnOK, &QPushButton::clicked, this, &TfmUpdate::btnOKClick);
    connect(btnClose, &QPushButton::clicked, this, &TfmUpdate::btnCloseClick);
    SetUpdating(true);
    // A program update with a known server begins a held download at once to learn the offer; the
    // data package waits for the button.
    if (!velaData && !FEnv.Server.isEmpty()) AskOffer();
}

void TfmUpdate::AskOffer() {
    StartProgramDownload(true);
}

TfmUpdate::~TfmUpdate() {
    // The flags go up and the hold is released before the join, so a worker that is held or
    // mid-transfer can finish; joining first could wait forever on a held worker.
    FIsBreak = true;
    FStop = true;
    ReleaseHold();
    Finish();
    if (fmUpdate == this) fmUpdate = nullptr;
    SetUpdating(false);
}

void TfmUpdate::Finish() {
    // Must run before FWorker is given a new thread, because assigning to a joinable std::thread
    // terminates the program. It is also called from the posted result, when the worker has
    // already posted its last message, so the wait there is short.
    if (FWorker.joinable()) FWorker.join();
}

void TfmUpdate::btnOKClick() {
    btnOK->setEnabled(false);  // until a failed transfer may be tried again
    // This reuse path applies only while the download started at opening is still held and the
    // program can replace itself.
    if (FHold && core::UpdateRouteFor(FEnv.Executable) == core::TUpdateRoute::SelfReplace) {
        // The download opened with the window goes on: no second request for the same file.
        ReleaseHold();
        lbReason->hide();
        // Zero lets the next progress report draw at once instead of being throttled.
        FLastUpdate = 0;
        // The held transfer is still running: it only needs the stall timer, and its progress now
        // reaches the window because FHold is false.
        if (!FHeldEnd) {
            FStallTimer.start();
            return;
        }
        const core::TUpdateAttempt ended = *std::exchange(FHeldEnd, std::nullopt);
        // A program refused whole is not fetched again; a transfer cut short is started anew.
        if (ended.download.outcome == core::TDownloadResult::Complete) return ProgramDownloaded(ended);
    }
    FStop = true;  // a stalled transfer, or one held for the offer, ends
    ReleaseHold();
    Finish();
    // Cleared only after the old worker has joined, so the new worker does not start already
    // cancelled; the increment below makes posts still queued from the old worker stale.
    FStop = false;
    ++FAttempt;
    lbReason->hide();
    FLastUpdate = 0;
    FStallTimer.start();
    if (FUpdateVelaData)
        ExecUpdateVelaData();
    else
        ExecUpdate();
}

void TfmUpdate::btnCloseClick() {
    FIsBreak = true;
    // The result handlers return early on IsBreak(); close deletes the window, and its destructor
    // joins the worker.
    FStop = true;
    ReleaseHold();
    _Log(QStringLiteral("Update"), QStringLiteral("closed by the user"));
    if (FEnv.Exit) FEnv.Exit();
    close();
}

void TfmUpdate::UpdateProgress(quint64 received, quint32 announced) {
    FStallTimer.start();
    const quint64 now = TickCount();
    // Redraws at most once per 500 ms while received < announced; the last report is always drawn.
    // With an unknown size (announced 0), received < 0 never holds, so every report is drawn.
    if (FLastUpdate != 0 && now - FLastUpdate <= 500 && received < announced) return;
    FLastUpdate = now;
    // The progress takes the room of what was offered.
    lbUpdateDescription->hide();
    lbDetails->hide();
    Layout_Progress->show();
    // QProgressBar takes int, hence the clamp to INT_MAX; a maximum of 0 makes the bar a busy
    // indicator.
    pb->setMaximum(static_cast<int>(std::min<quint64>(announced, INT_MAX)));
    pb->setValue(static_cast<int>(std::min<quint64>(received, INT_MAX)));
    QString text = ProgressText(received);
    if (announced > 0)
        text += tr(" из %1 КБ").arg(QLocale().toString(static_cast<qulonglong>((announced + 1023) / 1024)));
    lbProgress->setText(text);
}

void TfmUpdate::Stalled() {
    FStop = true;  // the worker ends the transfer; its result is dropped
    // The worker is not joined here; a later btnOKClick or the destructor joins it, and the new
    // attempt number makes its result stale.
    ++FAttempt;
    _Log(QStringLiteral("Update"), QStringLiteral("stalled, offering a retry"));
    // Whole seconds by integer division: a StallMs of 30000 shows 30.
    OfferRetry(tr("Загрузка остановилась: за %1 с не пришло данных.").arg(FEnv.StallMs / 1000));
}

void TfmUpdate::OfferRetry(const QString& reason) {
    FStallTimer.stop();
    lbUpdateDescription->hide();  // the reason says what to do now
    lbReason->setText(ShownSessionText(reason));
    lbReason->show();
    btnOK->setText(tr("Повторить"));
    btnOK->setEnabled(true);
}

void TfmUpdate::Failed(const QString& reason, bool retry) {
    _Log(QStringLiteral("Update"), QStringLiteral("not installed: ") + reason);
    // The window stays and says why below; the message with the manual-download link opens once
    // this hand-over has returned, in its own modal loop.
    FStallTimer.stop();
    lbUpdateDescription->hide();
    lbReason->setText(ShownSessionText(reason));
    lbReason->show();
    // Only a retryable failure enables the button again, as "Повторить"; otherwise it stays
    // disabled from btnOKClick and only the close button remains.
    if (retry) OfferRetry(reason);
    emit UpdateFailed(reason);
    // Deferred, so the message's modal loop does not run inside the posted handler; `this` as
    // context drops the call if the window is deleted first.
    QTimer::singleShot(0, this, [this, retry] {
        ShowMessageForm(this, tr("Не удалось выполнить обновление"),
                        UpdateFailureText(retry, FEnv.Executable),
                        InstalledByPackage(FEnv.Executable) ? Contacts().PackageUrl : Contacts().SetupUrl);
    });
}

void TfmUpdate::ExecUpdate() {
    // A program that cannot replace itself downloads nothing and says who updates it.
    const core::TUpdateRoute route = core::UpdateRouteFor(FEnv.Executable);
    // The route is checked before any network request is made.
    if (route != core::TUpdateRoute::SelfReplace)
        return Failed(core::UpdateRouteText(route, FEnv.Executable), false);
    StartProgramDownload(false);
}

void TfmUpdate::StartProgramDownload(bool held) {
    // Posted lambdas check self before touching members. The worker uses this only as the
    // PostQueued target and for the addresses of FHold and FStop, which stay valid because the
    // destructor joins the worker first.
    const QPointer<TfmUpdate> self(this);
    const auto request = RequestFor(FEnv, core::ProgramUpdateUrl(FEnv.Server));
    const QByteArray key = core::UpdatePublicKey(FEnv.UpdateKey);
    _Log(QStringLiteral("Update"), QStringLiteral("StrUrl=") + request.Url);
    FHold = held;
    // An ending stored by an earlier held attempt is discarded.
    FHeldEnd.reset();
    FWorker = std::thread([this, self, request, key, folder = FEnv.SettingsFolder, id = FAttempt] {
        PrepareThreadSignalStack();
        const auto progress = [this, self, id](std::uint64_t received, std::uint32_t announced) {
            vela::PostQueued(this, [self, id, received, announced] {
                // Progress is dropped while held, so the window switches to the progress view only
                // after the user agrees.
                if (self && self->FAttempt == id && !self->FHold) self->UpdateProgress(received, announced);
            });
        };
        core::TUpdateAsk ask;
        // The download reads FHold through this pointer; ReleaseHold's notify_all wakes anything
        // waiting on it.
        ask.hold = &FHold;
        ask.offered = [this, self](const core::TUpdateOffer& offer) {
            vela::PostQueued(this, [self, offer] {
                // Dropped once "Обновить" has been pressed: the progress says more.
                if (!self || !self->FHold) return;
                _Log(QStringLiteral("Update"), QStringLiteral("offered known=%1 size=%2 version=%3")
                                                   .arg(QLatin1String(offer.known ? "true" : "false"))
                                                   .arg(offer.size)
                                                   .arg(offer.version));
                const QString text = UpdateOfferText(offer.known, offer.size, offer.version);
                if (!text.isEmpty()) self->lbDetails->setText(Details(false, text));
            });
        };
        const core::TUpdateAttempt attempt =
            core::DownloadProgramUpdate(request, key, folder, progress, &FStop, ask);
        vela::PostQueued(this, [self, id, attempt] {
            if (!self || self->FAttempt != id) return;  // closed, or given up as stalled
            // The worker has already posted its last message, so this join returns almost at once.
            self->Finish();
            if (self->FHold) {
                self->FHeldEnd = attempt;  // ended before the user agreed: "Обновить" tries anew
                return;
            }
            self->ProgramDownloaded(attempt);
        });
    });
}

void TfmUpdate::ProgramDownloaded(const core::TUpdateAttempt& attempt) {
    if (IsBreak()) return;  // the close button runs the exit path itself
    // Only a transfer that ended early is worth another try.
    const bool cut = attempt.download.outcome != core::TDownloadResult::Complete;
    // A result that is not ready fails; a retry is offered only when the transfer did not
    // complete.
    if (!attempt.ready) return Failed(attempt.reason, cut);
    pb->setValue(pb->maximum());
    QString script;
    try {
        // Returns the path of the script that does the replacement; on an exception btnOK stays
        // disabled.
        script = core::StartReplacement(FEnv.Executable, FEnv.SettingsFolder, FEnv.Pid);
    } catch (const std::exception& e) {
        // Not a failed download: the error goes to the application's handler, and the window keeps
        // only its close button.
        lbReason->setText(QString::fromUtf8(e.what()));
        lbReason->show();
        core::OnExceptionApplication(e);
        return;
    }
    _Log(QStringLiteral("Update"), QStringLiteral("installing through ") + script);
    emit UpdateInstalled(script);
    // The program leaves through the exit callback so the script can replace it.
    if (FEnv.Exit) FEnv.Exit();
}

void TfmUpdate::ReleaseHold() {
    // Cleared before notify_all, so a woken waiter sees false.
    FHold = false;
    FHold.notify_all();
}

void TfmUpdate::ExecUpdateVelaData() {
    const QPointer<TfmUpdate> self(this);
    const auto request = RequestFor(
        FEnv, core::PackageUrl(FEnv.Server, static_cast<std::uint32_t>(TickCount() & 0xFFFFFFFFu)));
    const QByteArray key = core::UpdatePublicKey(FEnv.UpdateKey);
    _Log(QStringLiteral("ExecUpdateVelaData"), QStringLiteral("StrUrl=") + request.Url);
    FWorker = std::thread([this, self, request, key, id = FAttempt] {
        PrepareThreadSignalStack();
        QByteArray package;
        core::TDownloadHooks hooks;
        // The whole package is collected in memory; returning true lets the transfer go on.
        hooks.sink = [&package](const char* data, std::size_t size) {
            package.append(data, static_cast<qsizetype>(size));
            return true;
        };
        hooks.progress = [this, self, id](std::uint64_t received, std::uint32_t announced) {
            vela::PostQueued(this, [self, id, received, announced] {
                if (self && self->FAttempt == id) self->UpdateProgress(received, announced);
            });
        };
        hooks.cancel = &FStop;
        const core::TDownloadResult result = core::DownloadLengthPrefixed(request, hooks);
        QString note = QStringLiteral("nRead=%1 received=%2").arg(result.announced).arg(result.received);
        // The package carries a library that is loaded later: only a signed whole package is kept.
        QString refused;
        // The checks run in order, and the first that applies gives the reason: an incomplete
        // transfer, no key, then a bad or missing signature.
        if (result.outcome != core::TDownloadResult::Complete)
            refused = core::DownloadFailureText(result);
        else if (key.isEmpty())
            refused = TfmUpdate::tr("Ключ проверки обновлений не задан или неверен.");
        else if (!core::VerifyUpdateSignature(package, result.signature, key))
            refused = result.signature.isEmpty() ? TfmUpdate::tr("Пакет не подписан.")
                                                 : TfmUpdate::tr("Подпись пакета не прошла проверку.");
        if (!refused.isEmpty()) {
            // The log prefers the transport's own error text over the shown reason.
            note += QStringLiteral(" refused: ") + (result.error.isEmpty() ? refused : result.error);
            package.clear();
        }
        vela::PostQueued(this, [self, id, package, note, refused] {
            if (!self || self->FAttempt != id) return;  // closed, or given up as stalled
            self->Finish();
            _Log(QStringLiteral("ExecUpdateVelaData"), note);
            if (self->IsBreak()) return;  // the close button runs the exit path itself
            // Only an accepted package is written. A refused one was cleared, so PackageLoaded
            // then reports size 0.
            if (self->FStream && !package.isEmpty()) self->FStream->write(package);
            if (!refused.isEmpty()) emit self->PackageRefused(refused);
            emit self->PackageLoaded(package.size());
            // With WA_DeleteOnClose this deletes the window, and its destroyed signal ends the
            // loop in ShowUpdateVelaData.
            self->close();
        });
    });
}

TfmUpdate* UpdateForm() {
    return fmUpdate;
}

void ShowUpdateForm(QWidget* owner, const TUpdateEnvironment& env) {
    // An existing window is shown again as it is, and the env passed now is ignored.
    if (!fmUpdate) fmUpdate = new TfmUpdate(env, false, nullptr, owner);
    fmUpdate->show();
    fmUpdate->raise();
}

QString ShowUpdateVelaData(QWidget* owner, QIODevice* stream, const TUpdateEnvironment& env) {
    // When a window of either kind already exists, it is only shown modal, and the call returns
    // empty without waiting.
    const bool mine = !fmUpdate;
    if (mine) fmUpdate = new TfmUpdate(env, true, stream, owner);
    QPointer<TfmUpdate> window = fmUpdate;
    window->setWindowModality(Qt::ApplicationModal);
    window->show();
    if (!mine) return {};
    QString refused;
    QObject receiver;  // the connection ends with this call, whenever the window goes
    QObject::connect(window, &TfmUpdate::PackageRefused, &receiver,
                     [&refused](const QString& reason) { refused = reason; });
    QEventLoop loop;
    QObject::connect(window, &QObject::destroyed, &loop, &QEventLoop::quit);
    // Runs until the window is destroyed; the reference to refused is safe because receiver, and
    // with it the connection, ends at return.
    loop.exec();
    return refused;
}

}  // namespace vela::ui
