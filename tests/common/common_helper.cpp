// A second process for the common tests:
//   common_helper write COUNT TAG   starts the log, writes COUNT lines tagged TAG, stops the log
//   common_helper hold NAME         takes the product mutex NAME and waits to be killed
//   common_helper open NAME         joins the product mutex NAME and waits to be killed
#include <unistd.h>

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/BaseLog.h"
#include "common/ProdMutex.h"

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
    return 2;
}
