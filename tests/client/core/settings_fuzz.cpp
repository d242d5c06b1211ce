// Fuzz target: any bytes as "Vela_Client.ini" must load into settings without a crash, the
// loaded Server must always be host ":" port, and the INI text must come back unchanged from a
// second read of what the first one would save, also once the password is taken out of it.
#include <unistd.h>

#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "client/core/ConnectSettings.h"
#include "common/IniFile.h"

namespace {

// The scratch folder of this process, removed when it ends (libFuzzer and the replay both exit
// normally): a run leaves nothing in the temporary folder.
struct ScratchFolder {
    std::string dir = std::filesystem::temp_directory_path() / "vela-settings-fuzz-XXXXXX";
    bool made = ::mkdtemp(dir.data()) != nullptr;
    ~ScratchFolder() {
        std::error_code ec;
        if (made) std::filesystem::remove_all(dir, ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One file per process, rewritten for every input (QSettings notices the new contents).
    static const ScratchFolder folder;
    if (!folder.made) return 0;
    static const QString file = QString::fromStdString(folder.dir) + QStringLiteral("/Vela_Client.ini");
    static int round = 0;
    // A distinct name per round keeps QSettings' per-file cache out of the way.
    const QString path = file + QString::number(++round % 64);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    out.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    out.close();
    vela::core::TConnectSettings s;
    vela::core::ReadConnectSettings(path, QStringLiteral("/opt/KoBrevik/Vela/Vela_Client"), s);
    if (!s.Server.contains(QLatin1Char(':'))) std::abort();
    vela::IniFile once;
    once.LoadText(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    once.setValue(QStringLiteral("ConnectSettings/Password"), QStringLiteral("a;b\\c\nd"));
    vela::IniFile twice;
    twice.LoadText(once.ToText());
    if (twice.ToText() != once.ToText()) std::abort();
    if (twice.value(QStringLiteral("connectsettings/password")).toString() != QStringLiteral("a;b\\c d"))
        std::abort();
    // Taking the password out leaves every other key where it was, and the text reads back the same.
    const QString login = once.value(QStringLiteral("ConnectSettings/Login")).toString();
    const QString server = once.value(QStringLiteral("ConnectSettings/Server")).toString();
    once.remove(QStringLiteral("ConnectSettings/Password"));
    vela::IniFile removed;
    removed.LoadText(once.ToText());
    if (removed.ToText() != once.ToText()) std::abort();
    if (removed.contains(QStringLiteral("ConnectSettings/Password"))) std::abort();
    if (removed.value(QStringLiteral("ConnectSettings/Login")).toString() != login) std::abort();
    if (removed.value(QStringLiteral("ConnectSettings/Server")).toString() != server) std::abort();
    QFile::remove(path);
    return 0;
}
