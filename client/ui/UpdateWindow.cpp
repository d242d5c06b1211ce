#include "client/ui/UpdateWindow.h"

#include "client/core/AppException.h"
#include "client/core/ProgramUpdate.h"
#include "client/core/UpdateSignature.h"
#include "client/core/uTiva_Var.h"
#include "client/ui/AccountDialogs.h"
#include "common/BaseLog.h"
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

namespace vela::ui {

namespace {

QPointer<TfmUpdate> fmUpdate;

constexpr char kSetupDownloadUrl[] = "https://vela.kobrevik.ru/download/SetupVela_Client.exe";

quint64 TickCount() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return static_cast<quint64>(clock.elapsed()) + 1;  // never 0, the value of "no refresh yet"
}

// The failure message: five parts, the first followed by an empty line; the link comes apart.
QString FailureText() {
    return TfmUpdate::tr(
        "Не удалось выполнить обновление.\r\n\r\n"
        "Не удалось выполнить автоматическое обновление программного обеспечения Велы.\r\n"
        "Для обновления вручную скачайте файл установки с сайта КоБревик по ссылке ниже и выполните "
        "обновление вручную.\r\n"
        "По окончанию загрузки запустите файл SetupVela_Client.exe и следуйте инструкциям пошагового "
        "помощника.\r\n"
        "Приносим свои извинения за доставленные неудобства.");
}

void SetUpdating(bool value) {
    core::Session().Edit()->_Updating = value;
}

}  // namespace

QString ProgressText(quint64 received) {
    return QLocale().toString(static_cast<double>(received / 1024), 'f', 1) + TfmUpdate::tr("КБ. получено");
}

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
    layout->setContentsMargins(12, 8, 12, 12);
    auto* header = new QHBoxLayout;
    lbHeader = new QLabel(tr("Обновление"), background);
    lbHeader->setObjectName(QStringLiteral("lbHeader"));
    btnClose = new QPushButton(QStringLiteral("✕"), background);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setFixedSize(20, 20);
    header->addWidget(lbHeader);
    header->addStretch();
    header->addWidget(btnClose);
    layout->addLayout(header);
    lbUpdateDescription = new QLabel(
        tr("Доступно обновление. Нажмите \"Обновить\" для автоматического скачивания и обновления."),
        background);
    lbUpdateDescription->setObjectName(QStringLiteral("lbUpdateDescription"));
    lbUpdateDescription->setWordWrap(true);
    lbUpdateDescription->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(lbUpdateDescription, 1);
    Layout_Progress = new QWidget(background);
    Layout_Progress->setObjectName(QStringLiteral("Layout_Progress"));
    auto* progress = new QVBoxLayout(Layout_Progress);
    pb = new QProgressBar(Layout_Progress);
    pb->setObjectName(QStringLiteral("pb"));
    pb->setTextVisible(false);
    lbProgress = new QLabel(Layout_Progress);
    lbProgress->setObjectName(QStringLiteral("lbProgress"));
    progress->addWidget(pb);
    progress->addWidget(lbProgress);
    Layout_Progress->hide();
    layout->addWidget(Layout_Progress);
    lbReason = new QLabel(background);
    lbReason->setObjectName(QStringLiteral("lbReason"));
    lbReason->setWordWrap(true);
    lbReason->hide();
    layout->addWidget(lbReason);
    btnOK = new QPushButton(tr("Обновить"), background);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setFixedHeight(28);
    btnOK->setDefault(true);
    layout->addWidget(btnOK, 0, Qt::AlignHCenter);
    SetFormParams(background, kUpdateWidth, kUpdateHeight, kUpdateWidth);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    connect(btnOK, &QPushButton::clicked, this, &TfmUpdate::btnOKClick);
    connect(btnClose, &QPushButton::clicked, this, &TfmUpdate::btnCloseClick);
    SetUpdating(true);
}

TfmUpdate::~TfmUpdate() {
    FIsBreak = true;
    Finish();
    if (fmUpdate == this) fmUpdate = nullptr;
    SetUpdating(false);
}

void TfmUpdate::Finish() {
    if (FWorker.joinable()) FWorker.join();
}

void TfmUpdate::btnOKClick() {
    btnOK->setEnabled(false);  // for the life of the window
    if (FUpdateVelaData)
        ExecUpdateVelaData();
    else
        ExecUpdate();
}

void TfmUpdate::btnCloseClick() {
    FIsBreak = true;
    _Log(QStringLiteral("Update"), QStringLiteral("closed by the user"));
    if (FEnv.Exit) FEnv.Exit();
    close();
}

void TfmUpdate::UpdateProgress(quint64 received, quint32 announced) {
    const quint64 now = TickCount();
    if (FLastUpdate != 0 && now - FLastUpdate <= 500 && received < announced) return;
    FLastUpdate = now;
    lbUpdateDescription->hide();
    Layout_Progress->show();
    pb->setMaximum(static_cast<int>(std::min<quint64>(announced, INT_MAX)));
    pb->setValue(static_cast<int>(std::min<quint64>(received, INT_MAX)));
    lbProgress->setText(ProgressText(received));
}

void TfmUpdate::Failed(const QString& reason) {
    _Log(QStringLiteral("Update"), QStringLiteral("not installed: ") + reason);
    // The window stays as it was, with its button disabled, and says why below; the message with
    // the manual-download link opens once this hand-over has returned, in its own modal loop.
    lbReason->setText(reason);
    lbReason->show();
    emit UpdateFailed(reason);
    QTimer::singleShot(0, this, [this] {
        ShowMessageForm(this, tr("Не удалось выполнить обновление"), FailureText(),
                        QString::fromLatin1(kSetupDownloadUrl));
    });
}

namespace {

core::TDownloadRequest RequestFor(const TUpdateEnvironment& env, const QString& url) {
    core::TDownloadRequest request;
    request.Url = url;
    request.ExtraCAFile = env.ExtraCAFile;
    return request;
}

}  // namespace

void TfmUpdate::ExecUpdate() {
    // A program that cannot replace itself downloads nothing and says who updates it.
    const core::TUpdateRoute route = core::UpdateRouteFor(FEnv.Executable);
    if (route != core::TUpdateRoute::SelfReplace)
        return Failed(core::UpdateRouteText(route, FEnv.Executable));
    const QPointer<TfmUpdate> self(this);
    const auto request = RequestFor(FEnv, core::ProgramUpdateUrl(FEnv.Server));
    const QByteArray key = core::UpdatePublicKey(FEnv.UpdateKey);
    _Log(QStringLiteral("Update"), QStringLiteral("StrUrl=") + request.Url);
    FWorker = std::thread([this, self, request, key, folder = FEnv.SettingsFolder] {
        PrepareThreadSignalStack();
        const auto progress = [this, self](std::uint64_t received, std::uint32_t announced) {
            QMetaObject::invokeMethod(
                this,
                [self, received, announced] {
                    if (self) self->UpdateProgress(received, announced);
                },
                Qt::QueuedConnection);
        };
        const core::TUpdateAttempt attempt =
            core::DownloadProgramUpdate(request, key, folder, progress, &FIsBreak);
        QMetaObject::invokeMethod(
            this,
            [self, attempt] {
                if (!self) return;
                self->Finish();
                if (self->IsBreak()) return;  // the close button runs the exit path itself
                if (!attempt.ready) return self->Failed(attempt.reason);
                self->pb->setValue(self->pb->maximum());
                QString script;
                try {
                    script = core::StartReplacement(self->FEnv.Executable, self->FEnv.SettingsFolder,
                                                    self->FEnv.Pid);
                } catch (const std::exception& e) {
                    // Not a failed download: the error goes to the application's handler, and the
                    // window keeps only its close button.
                    self->lbReason->setText(QString::fromUtf8(e.what()));
                    self->lbReason->show();
                    core::OnExceptionApplication(e);
                    return;
                }
                _Log(QStringLiteral("Update"), QStringLiteral("installing through ") + script);
                emit self->UpdateInstalled(script);
                if (self->FEnv.Exit) self->FEnv.Exit();
            },
            Qt::QueuedConnection);
    });
}

void TfmUpdate::ExecUpdateVelaData() {
    const QPointer<TfmUpdate> self(this);
    const auto request = RequestFor(
        FEnv, core::PackageUrl(FEnv.Server, static_cast<std::uint32_t>(TickCount() & 0xFFFFFFFFu)));
    const QByteArray key = core::UpdatePublicKey(FEnv.UpdateKey);
    _Log(QStringLiteral("ExecUpdateVelaData"), QStringLiteral("StrUrl=") + request.Url);
    FWorker = std::thread([this, self, request, key] {
        PrepareThreadSignalStack();
        QByteArray package;
        core::TDownloadHooks hooks;
        hooks.sink = [&package](const char* data, std::size_t size) {
            package.append(data, static_cast<qsizetype>(size));
            return true;
        };
        hooks.progress = [this, self](std::uint64_t received, std::uint32_t announced) {
            QMetaObject::invokeMethod(
                this,
                [self, received, announced] {
                    if (self) self->UpdateProgress(received, announced);
                },
                Qt::QueuedConnection);
        };
        hooks.cancel = &FIsBreak;
        const core::TDownloadResult result = core::DownloadLengthPrefixed(request, hooks);
        QString note = QStringLiteral("nRead=%1 received=%2").arg(result.announced).arg(result.received);
        // The package carries a library that is loaded later: only a signed whole package is kept.
        QString refused;
        if (result.outcome != core::TDownloadResult::Complete)
            refused = core::DownloadFailureText(result);
        else if (key.isEmpty())
            refused = TfmUpdate::tr("Ключ проверки обновлений не задан или неверен.");
        else if (!core::VerifyUpdateSignature(package, result.signature, key))
            refused = result.signature.isEmpty() ? TfmUpdate::tr("Пакет не подписан.")
                                                 : TfmUpdate::tr("Подпись пакета не прошла проверку.");
        if (!refused.isEmpty()) {
            note += QStringLiteral(" refused: ") + (result.error.isEmpty() ? refused : result.error);
            package.clear();
        }
        QMetaObject::invokeMethod(
            this,
            [self, package, note, refused] {
                if (!self) return;
                self->Finish();
                _Log(QStringLiteral("ExecUpdateVelaData"), note);
                if (self->IsBreak()) return;  // the close button runs the exit path itself
                if (self->FStream && !package.isEmpty()) self->FStream->write(package);
                if (!refused.isEmpty()) emit self->PackageRefused(refused);
                emit self->PackageLoaded(package.size());
                self->close();
            },
            Qt::QueuedConnection);
    });
}

TfmUpdate* UpdateForm() {
    return fmUpdate;
}

void ShowUpdateForm(QWidget* owner, const TUpdateEnvironment& env) {
    if (!fmUpdate) fmUpdate = new TfmUpdate(env, false, nullptr, owner);
    fmUpdate->show();
    fmUpdate->raise();
}

QString ShowUpdateVelaData(QWidget* owner, QIODevice* stream, const TUpdateEnvironment& env) {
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
    loop.exec();
    return refused;
}

}  // namespace vela::ui
