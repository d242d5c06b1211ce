// A second process for the common tests:
//   common_helper write COUNT TAG   starts the log, writes COUNT lines tagged TAG, stops the log
//   common_helper hold NAME         takes the product mutex NAME and waits to be killed
//   common_helper open NAME         joins the product mutex NAME and waits to be killed
//   common_helper check NAME        prints "present" or "absent" for the product mutex NAME
//   common_helper lockall FOLDER    flocks every file and folder under FOLDER it can open (as a
//                                   hostile local user would) and waits to be killed
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/BaseLog.h"
#include "common/ProdMutex.h"

namespace {

int LockEverything(const std::filesystem::path& root) {
    int held = 0;
    std::error_code ec;
    auto lock = [&](const std::filesystem::path& p) {
        const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ++held;  // kept open until killed
    };
    lock(root);
    for (auto it = std::filesystem::recursive_directory_iterator(
             root, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        lock(it->path());
    return held;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const QString arg = QString::fromLocal8Bit(argv[2]);
    if (std::strcmp(argv[1], "write") == 0 && argc >= 4) {
        const int count = std::atoi(argv[2]);
        const QString tag = QString::fromLocal8Bit(argv[3]);
        vela::StartLog();
        for (int i = 0; i < count; ++i)
            vela::WriteLog(tag,
                           QStringLiteral("line %1 of %2 ").arg(i).arg(tag) + QString(40, QLatin1Char('x')));
        vela::StopLog();
        return 0;
    }
    if (std::strcmp(argv[1], "hold") == 0 || std::strcmp(argv[1], "open") == 0) {
        const bool ok = std::strcmp(argv[1], "hold") == 0 ? vela::CreateProductMutex(arg, true)
                                                          : vela::OpenProductMutex(arg);
        std::printf("%s\n", ok ? "held" : "failed");
        std::fflush(stdout);
        if (!ok) return 1;
        for (;;)
            ::pause();
    }
    if (std::strcmp(argv[1], "check") == 0) {
        std::printf("%s\n", vela::CheckProductMutex(arg) ? "present" : "absent");
        return 0;
    }
    if (std::strcmp(argv[1], "lockall") == 0) {
        std::printf("held %d\n", LockEverything(argv[2]));
        std::fflush(stdout);
        for (;;)
            ::pause();
    }
    return 2;
}
