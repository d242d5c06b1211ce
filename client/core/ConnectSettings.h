// TConnectSettings: the per-user connection and audio settings kept in "Vela_Client.ini" in the
// product folder (~/.local/share/KoBrevik/Vela/), and the process-wide record ConnectSettings.
#pragma once

#include <QString>

namespace vela::core {

inline constexpr char kDefaultServerHost[] = "localhost";      // the local data service
inline constexpr char kRetiredServerAddress[] = "192.0.2.85";  // old numeric address, mapped to it
inline constexpr char kDefaultServerPort[] = "8085";
inline constexpr char kAnonymousLogin[] = "99195992C6F627730DFD34B17236779B";
inline constexpr char kAnonymousPassword[] = "7F3A92B6E04D58C1A9F26E3B7D40C5E8";
inline constexpr int kDefaultToneVolume = 50;

class TPasswordStore;

// Where the password for automatic sign-in is kept since the last read or save.
enum class TPasswordPlace {
    None,          // not kept: automatic sign-in is off, or there is no password
    SecretStore,   // in the desktop's secret store
    SettingsFile,  // in the settings file (owner-only), as no secret store could keep it
};

struct TConnectSettings {
    QString Server;  // after loading: host ":" port; stored as host only
    bool AutoRun = false;
    QString FLogin;     // empty: the anonymous account
    QString LastLogin;  // the login signed out of in this run, offered again by the sign-in dialog
    QString FPassword;
    bool AutoLogin = false;
    QString TestPort;                     // port override, read only
    QString AudioIn;                      // capture device name as chosen in the settings dialog
    QString AudioOut;                     // playback device name
    int ToneVolume = kDefaultToneVolume;  // percent
    QString Language;                     // the interface's: "ru", "en"; empty: the system's
    QString CAFile;                       // extra CA (PEM) trusted for the data service; empty: none
    QString UpdateKey;   // key program updates are signed with (Base64), read only; empty: built in
    QString PackageKey;  // key the data package is signed with (hex), read only; empty: built in
    TPasswordPlace PasswordPlace = TPasswordPlace::None;  // set by reading and saving, never stored
    // The anonymous account; read from the file when present (never written back).
    QString AnonymousLogin = QString::fromLatin1(kAnonymousLogin);
    QString AnonymousPassword = QString::fromLatin1(kAnonymousPassword);

    QString _Login() const;
    QString _Password() const;
    // Forgets the signed-in user in memory; the file keeps the old values until the next save.
    void ClearUserInfo();
};

extern TConnectSettings ConnectSettings;

// "KoBrevik/Vela/" in the user's local data folder, with a trailing "/" (created on demand).
QString ProductFolder();
QString DefaultSettingsFileName();  // ProductFolder() + "Vela_Client.ini"
QString DefaultFilesDir();          // ProductFolder() + "Files/"

// The host part of a Server value: everything before the first ":".
QString ServerHost(const QString& server);

// Reads every key of the file into `settings` with its default and derives Server (host:port);
// the password is the file's own (files of earlier versions keep it there), the secret store is
// not asked. Values are taken as written; section and key names match in any letter case. Returns
// true when the file must be saved: it did not exist, it names another executable than exePath,
// or it holds a password.
bool ReadConnectSettings(const QString& fileName, const QString& exePath, TConnectSettings& settings);

// Writes the stored keys (Server as host only, never TestPort) and Application/FileName, keeping
// the file's other lines. The file is private to the user (mode 0600) and replaced atomically.
// The password is kept only for automatic sign-in: in `store` when it takes it, else in the file
// (key Password); otherwise it is removed from both. A null store is a desktop without one. Sets
// settings.PasswordPlace. Returns false when the file could not be written, and when its name is a
// symlink.
bool WriteConnectSettings(const QString& fileName, const QString& exePath, TConnectSettings& settings,
                          TPasswordStore* store = nullptr);

// Read, take the password from the store when the file has none, then save when needed (which
// moves a password of an earlier version's file into the store); what the session controller's
// LoadSettings does.
void LoadConnectSettings(const QString& fileName, const QString& exePath, TConnectSettings& settings,
                         TPasswordStore* store = nullptr);

}  // namespace vela::core
