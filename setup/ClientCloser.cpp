#include "setup/ClientCloser.h"

#include "client/remote/CommandChannelClient.h"
#include "client/remote/CommandChannelSocketPath.h"
#include "client/remote/Variant.h"
#include "common/ProdMutex.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

namespace vela::setup {
namespace {

constexpr int kCommandDataType = 220;

bool ExitThroughChannel() {
    try {
        remote::TnpClientUnit channel;
        channel.SetOnData([](const remote::TVariant&, int, int64_t) {});
        if (!channel.Connect(remote::PipeSocketPath(remote::kClientPipePrefix))) return false;
        remote::TVariant answer;
        const int sent = channel.SendDatagramm(
            remote::TVariant::Array({remote::TVariant(QStringLiteral("exit")), remote::TVariant(QString())}),
            kCommandDataType, 2000, 0, &answer);
        return sent == 0;
    } catch (...) {
        return false;
    }
}

}  // namespace

bool ClientRunning() {
    return CheckProductMutex(QString::fromLatin1(kClientGlobalMutex));
}

QList<pid_t> OwnClientProcesses(const QString& program) {
    const QString wanted = QFileInfo(program).absoluteFilePath();
    QList<pid_t> pids;
    const uid_t me = ::getuid();
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const pid_t pid = entry.toInt(&ok);
        if (!ok || pid == ::getpid()) continue;
        struct stat st {};
        const QByteArray dir = "/proc/" + entry.toLatin1();
        if (::stat(dir.constData(), &st) != 0 || st.st_uid != me) continue;
        QString exe = QFile::symLinkTarget(QString::fromLatin1(dir) + QStringLiteral("/exe"));
        if (exe.endsWith(QLatin1String(" (deleted)"))) exe.chop(10);  // replaced while it ran
        if (exe == wanted) pids << pid;
    }
    return pids;
}

bool AskClientToQuit(const QString& program) {
    if (ExitThroughChannel()) return true;
    bool signalled = false;
    for (const pid_t pid : OwnClientProcesses(program))
        signalled |= ::kill(pid, SIGTERM) == 0;
    return signalled;
}

bool WaitForClientToQuit(const QString& program, int timeoutMs, const std::function<void(int)>& step) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!OwnClientProcesses(program).isEmpty()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        step(100);
    }
    return true;
}

}  // namespace vela::setup
