// Reading and writing "Vela_Client.ini": values as written, names in any letter case.
#include "client/core/ConnectSettings.h"

#include <QFileInfo>

#include "client/core/PasswordStore.h"
#include "common/IniFile.h"
#include "common/LocalFolders.h"

namespace vela::core {

TConnectSettings ConnectSettings;

namespace {

const QString kSection = QStringLiteral("ConnectSettings/");
const QString kApplication = QStringLiteral("Application/");

QString ReadString(const IniFile& ini, const QString& key, const QString& def = {}) {
    return ini.value(key, def).toString();
}

int ReadInt(const IniFile& ini, const QString& key, int def) {
    bool ok = false;
    const int value = ReadString(ini, key).trimmed().toInt(&ok);
    return ok ? value : def;
}

// Booleans are stored as 1 and 0; any non-zero number reads as true.
bool ReadBool(const IniFile& ini, const QString& key, bool def) {
    return ReadInt(ini, key, def ? 1 : 0) != 0;
}

// Only automatic sign-in needs the password after this run.
bool KeepsPassword(const TConnectSettings& s) {
    return s.AutoLogin && !s.FLogin.isEmpty() && !s.FPassword.isEmpty();
}

// Keeps the password where it belongs and returns what the file's Password key is to hold (empty:
// no key at all).
QString SavePassword(TConnectSettings& s, TPasswordStore* store) {
    if (!KeepsPassword(s)) {
        if (store && store->Available()) store->Clear();
        s.PasswordPlace = TPasswordPlace::None;
        return {};
    }
    if (store && store->Available() && store->Store(s.FLogin, s.FPassword)) {
        s.PasswordPlace = TPasswordPlace::SecretStore;
        return {};
    }
    s.PasswordPlace = TPasswordPlace::SettingsFile;
    return s.FPassword;
}

}  // namespace

QString TConnectSettings::_Login() const {
    return FLogin.isEmpty() ? AnonymousLogin : FLogin;
}

QString TConnectSettings::_Password() const {
    return FLogin.isEmpty() ? AnonymousPassword : FPassword;
}

void TConnectSettings::ClearUserInfo() {
    if (!FLogin.isEmpty()) LastLogin = FLogin;
    FLogin.clear();
    FPassword.clear();
    TestPort.clear();
    AutoLogin = false;
}

QString ProductFolder() {
    // Both the company's folder and the product's hold the customer's settings and files: closed to
    // other users, also when an earlier version left them open.
    const QString company = GetLocalAppDataFolder() + QStringLiteral("KoBrevik/");
    const QString folder = company + QStringLiteral("Vela/");
    MakePrivateFolder(company);
    MakePrivateFolder(folder);
    return folder;
}

QString DefaultSettingsFileName() {
    return ProductFolder() + QStringLiteral("Vela_Client.ini");
}

QString DefaultFilesDir() {
    return ProductFolder() + QStringLiteral("Files/");
}

QString ServerHost(const QString& server) {
    const qsizetype colon = server.indexOf(QLatin1Char(':'));
    return colon < 0 ? server : server.left(colon);
}

bool ReadConnectSettings(const QString& fileName, const QString& exePath, TConnectSettings& s) {
    EnsurePrivateFolder(QFileInfo(fileName).absolutePath());
    const bool existed = QFileInfo::exists(fileName);
    IniFile ini;
    ini.Load(fileName);  // an unreadable file reads as empty: every key takes its default

    s.Server = ReadString(ini, kSection + QStringLiteral("Server"), QString::fromLatin1(kDefaultServerHost));
    s.AutoRun = ReadBool(ini, kSection + QStringLiteral("AutoRun"), false);
    s.FLogin = ReadString(ini, kSection + QStringLiteral("Login"));
    s.FPassword = ReadString(ini, kSection + QStringLiteral("Password"));
    s.AutoLogin = ReadBool(ini, kSection + QStringLiteral("AutoLogin"), false);
    s.TestPort = ReadString(ini, kSection + QStringLiteral("TestPort")).trimmed();
    s.AudioIn = ReadString(ini, kSection + QStringLiteral("AudioIn"));
    s.AudioOut = ReadString(ini, kSection + QStringLiteral("AudioOut"));
    s.ToneVolume = ReadInt(ini, kSection + QStringLiteral("ToneVolume"), kDefaultToneVolume);
    s.Language = ReadString(ini, kSection + QStringLiteral("Language")).trimmed();
    s.CAFile = ReadString(ini, kSection + QStringLiteral("CAFile"));
    s.UpdateKey = ReadString(ini, kSection + QStringLiteral("UpdateKey")).trimmed();
    s.PackageKey = ReadString(ini, kSection + QStringLiteral("PackageKey")).trimmed();
    s.AnonymousLogin =
        ReadString(ini, kSection + QStringLiteral("AnonymousLogin"), QString::fromLatin1(kAnonymousLogin));
    s.AnonymousPassword = ReadString(ini, kSection + QStringLiteral("AnonymousPassword"),
                                     QString::fromLatin1(kAnonymousPassword));

    QString host = ServerHost(s.Server);
    if (host.compare(QLatin1String(kRetiredServerAddress), Qt::CaseInsensitive) == 0)
        host = QString::fromLatin1(kDefaultServerHost);
    s.Server = host + QLatin1Char(':') +
               (s.TestPort.isEmpty() ? QString::fromLatin1(kDefaultServerPort) : s.TestPort);

    s.PasswordPlace = s.FPassword.isEmpty() ? TPasswordPlace::None : TPasswordPlace::SettingsFile;

    if (!existed || !s.FPassword.isEmpty()) return true;
    const QString stored = ReadString(ini, kApplication + QStringLiteral("FileName"));
    return stored.compare(exePath, Qt::CaseInsensitive) != 0;
}

bool WriteConnectSettings(const QString& fileName, const QString& exePath, TConnectSettings& s,
                          TPasswordStore* store) {
    if (!EnsurePrivateFolder(QFileInfo(fileName).absolutePath())) return false;
    // Lines edited by hand (comments, other keys, the spelling of names) stay as they are.
    IniFile ini;
    if (!ini.Load(fileName)) return false;
    ini.setValue(kSection + QStringLiteral("Server"), ServerHost(s.Server));
    ini.setValue(kSection + QStringLiteral("AutoRun"), s.AutoRun ? 1 : 0);
    ini.setValue(kSection + QStringLiteral("Login"), s.FLogin);
    if (const QString password = SavePassword(s, store); password.isEmpty())
        ini.remove(kSection + QStringLiteral("Password"));
    else
        ini.setValue(kSection + QStringLiteral("Password"), password);
    ini.setValue(kSection + QStringLiteral("AutoLogin"), s.AutoLogin ? 1 : 0);
    ini.setValue(kSection + QStringLiteral("AudioIn"), s.AudioIn);
    ini.setValue(kSection + QStringLiteral("AudioOut"), s.AudioOut);
    ini.setValue(kSection + QStringLiteral("ToneVolume"), s.ToneVolume);
    ini.setValue(kSection + QStringLiteral("Language"), s.Language);
    ini.setValue(kSection + QStringLiteral("CAFile"), s.CAFile);
    ini.setValue(kApplication + QStringLiteral("FileName"), exePath);
    return ini.Save(fileName);  // private (0600), never through a symlink
}

void LoadConnectSettings(const QString& fileName, const QString& exePath, TConnectSettings& settings,
                         TPasswordStore* store) {
    const bool save = ReadConnectSettings(fileName, exePath, settings);
    // A password in the file is the newest (kept there while the store was away): it wins.
    if (settings.FPassword.isEmpty() && settings.AutoLogin && !settings.FLogin.isEmpty() && store &&
        store->Available()) {
        if (std::optional<QString> password = store->Lookup(settings.FLogin)) {
            settings.FPassword = *password;
            settings.PasswordPlace = TPasswordPlace::SecretStore;
        }
    }
    if (save) WriteConnectSettings(fileName, exePath, settings, store);
}

}  // namespace vela::core
