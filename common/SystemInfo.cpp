// Process and machine facts read from /proc and the C library.
#include "common/SystemInfo.h"

#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

#include <climits>
#include <vector>

#ifndef VELA_VERSION
#define VELA_VERSION ""
#endif

namespace vela {

QString ExecutablePath() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return {};
    return QString::fromLocal8Bit(buf, n);
}

QString ExecutableFileName() {
    return QFileInfo(ExecutablePath()).fileName();
}

QString ModuleName() {
    return QFileInfo(ExecutablePath()).completeBaseName();
}

QString ComputerName() {
    char buf[256] = {};
    if (::gethostname(buf, sizeof(buf) - 1) != 0) return QStringLiteral("localhost");
    return QString::fromLocal8Bit(buf);
}

QString UserName() {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    const QByteArray env = qgetenv("USER");
    return env.isEmpty() ? QString::number(::geteuid()) : QString::fromLocal8Bit(env);
}

int LoginSessionId() {
    // The kernel's login (audit) session id; "4294967295" means the process has none.
    QFile f(QStringLiteral("/proc/self/sessionid"));
    if (f.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const qulonglong id = f.readAll().trimmed().toULongLong(&ok);
        if (ok && id < 4294967295ULL && id <= INT_MAX) return static_cast<int>(id);
    }
    bool ok = false;
    const int id = qEnvironmentVariable("XDG_SESSION_ID").toInt(&ok);
    if (ok && id >= 0) return id;
    return 9999;
}

QString ProgramFileVersion() {
    return QStringLiteral(VELA_VERSION);
}

std::uint64_t CurrentThreadId() {
    return static_cast<std::uint64_t>(::syscall(SYS_gettid));
}

std::uint64_t MainThreadId() {
    return static_cast<std::uint64_t>(::getpid());
}

bool IsMainThread() {
    return CurrentThreadId() == MainThreadId();
}

}  // namespace vela
