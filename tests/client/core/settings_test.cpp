// Connection settings: defaults on first start, the derived server address, what is saved and
// when, hand-edited files, the anonymous account and forgetting the user.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QString>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "client/core/ConnectSettings.h"
#include "common/IniFile.h"
#include "support/PeerProcess.h"

namespace {

using vela::core::TConnectSettings;

// The path these cases pass as the running executable. Files whose Application/FileName matches it
// in any letter case load without a rewrite; any other stored value makes the next load write this
// path instead.
const QString kExe = QStringLiteral("/opt/KoBrevik/Vela/Vela_Client");

// Each case gets fresh files under one scratch folder. The helpers write raw text, read one key
// back through the same IniFile parser the product uses, and read the whole file as raw bytes.
class SettingsTest : public ::testing::Test {
protected:
    // A settings file of its own per case (QSettings caches files by name within a process).
    QString File() {
        // Each call bumps n_ and names a new subfolder "sN", so no two calls share a file name and
        // QSettings' per-name cache cannot mix cases. The folder is not created here; WriteText or
        // the code under test creates it.
        return QString::fromStdString(
            (scratch_.path() / ("s" + std::to_string(++n_)) / "Vela_Client.ini").string());
    }
    // The parent folder must be created first because File() only names a path. The stream is a
    // temporary, so the text is flushed and closed before the statement ends and the code under
    // test reads it.
    static void WriteText(const QString& file, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(file.toStdString()).parent_path());
        std::ofstream(file.toStdString()) << text;
    }
    // Load's result is not checked here. Cases that need the file to exist assert that on their
    // own before calling this.
    static QString Stored(const QString& file, const QString& key) {
        vela::IniFile ini;
        ini.Load(file);
        return ini.value(key).toString();
    }
    // Gives the exact bytes on disk, so cases can check line ends, key order, and that a secret
    // appears nowhere in the file under any key spelling.
    static std::string Text(const QString& file) {
        std::ifstream in(file.toStdString());
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Every File() path, and every XDG_DATA_HOME value set below, lives under this folder.
    vela::test::ScratchDir scratch_{"settings"};
    int n_ = 0;
};

// With no file present, LoadConnectSettings fills in defaults and also writes them out. The
// written file stores the host without a port, has no TestPort key, and is readable by its owner
// only.
TEST_F(SettingsTest, FirstStartWritesDefaultsPrivately) {
    const QString file = File();
    TConnectSettings s;
    vela::core::LoadConnectSettings(file, kExe, s);
    EXPECT_EQ(s.Server, QStringLiteral("localhost:8085"));
    EXPECT_EQ(s.ToneVolume, 50);
    EXPECT_FALSE(s.AutoRun);
    EXPECT_FALSE(s.AutoLogin);
    ASSERT_TRUE(QFile::exists(file));
    // In memory the server is "localhost:8085", but the file keeps only "localhost": the port is
    // added on load and never stored.
    EXPECT_EQ(Stored(file, QStringLiteral("ConnectSettings/Server")), QStringLiteral("localhost"));
    EXPECT_EQ(Stored(file, QStringLiteral("ConnectSettings/ToneVolume")), QStringLiteral("50"));
    EXPECT_EQ(Stored(file, QStringLiteral("ConnectSettings/AutoRun")), QStringLiteral("0"));
    EXPECT_EQ(Stored(file, QStringLiteral("Application/FileName")), kExe);
    vela::IniFile written;
    ASSERT_TRUE(written.Load(file));
    // The TestPort key is absent, not written as an empty value. The table case below relies on
    // this: a TestPort added by hand survives saves.
    EXPECT_FALSE(written.contains(QStringLiteral("ConnectSettings/TestPort")));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    // Only the owner read and write bits are set, because this file can hold the password.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The loaded Server is the stored host with any stored port dropped, plus ":" and TestPort, or
// 8085 when there is none. For example, "vela.example.ru:9000" with TestPort=443 loads as
// "vela.example.ru:443" and saves as "vela.example.ru". The address the table calls retired
// becomes localhost, keeping the TestPort.
TEST_F(SettingsTest, ServerAddressIsDerivedFromTheStoredHost) {
    struct Case {
        const char* name;
        const char* server;  // stored Server line, or null for none
        const char* testPort;
        const char* memory;  // Server after loading
        const char* saved;   // Server in the file after a save
    };
    const Case cases[] = {
        {"stored-host", "vela.example.ru", nullptr, "vela.example.ru:8085", "vela.example.ru"},
        {"stored-port-dropped", "vela.example.ru:9000", nullptr, "vela.example.ru:8085", "vela.example.ru"},
        {"test-port", "vela.example.ru", "443", "vela.example.ru:443", "vela.example.ru"},
        {"test-port-over-stored-port", "vela.example.ru:9000", "443", "vela.example.ru:443",
         "vela.example.ru"},
        {"retired-address", "192.0.2.85", nullptr, "localhost:8085", "localhost"},
        {"retired-address-with-port", "192.0.2.85:8080", "8443", "localhost:8443", "localhost"},
        {"missing", nullptr, nullptr, "localhost:8085", "localhost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = File();
        std::string text = "[ConnectSettings]\n";
        if (c.server) text += std::string("Server=") + c.server + "\n";
        if (c.testPort) text += std::string("TestPort=") + c.testPort + "\n";
        // FileName is kExe, so the read finds nothing to rewrite. A false return then separates
        // deriving the address from saving it.
        text += "[Application]\nFileName=" + kExe.toStdString() + "\n";
        WriteText(file, text);
        TConnectSettings s;
        // Read's return value tells the caller whether a save is due. It is false here because the
        // stored executable matches.
        EXPECT_FALSE(vela::core::ReadConnectSettings(file, kExe, s));  // same executable: no save
        EXPECT_EQ(s.Server.toStdString(), c.memory);
        // Only the host part is written, so a loaded "host:8085" never turns into a stored port on
        // the next read.
        EXPECT_TRUE(vela::core::WriteConnectSettings(file, kExe, s));
        EXPECT_EQ(Stored(file, QStringLiteral("ConnectSettings/Server")).toStdString(), c.saved);
        // The port override is never written, so one kept in the file by hand survives saves.
        EXPECT_EQ(Stored(file, QStringLiteral("ConnectSettings/TestPort")).toStdString(),
                  c.testPort ? c.testPort : "");
    }
}

// Letter case alone does not count as a different executable. A moved or renamed path, or an empty
// value, makes Read return true, and the Load that follows stores kExe.
TEST_F(SettingsTest, AnotherExecutableRewritesTheFile) {
    struct Case {
        const char* stored;
        bool save;
    };
    const Case cases[] = {
        {"/opt/KoBrevik/Vela/Vela_Client", false},
        {"/OPT/kobrevik/vela/VELA_CLIENT", false},  // compared ignoring case
        {"/home/u/Downloads/Vela_Client", true},    // moved
        {"/opt/KoBrevik/Vela/Vela_Client2", true},  // renamed
        {"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        const QString file = File();
        WriteText(file, std::string("[ConnectSettings]\nServer=vela.example.ru\n[Application]\nFileName=") +
                            c.stored + "\n");
        TConnectSettings s;
        EXPECT_EQ(vela::core::ReadConnectSettings(file, kExe, s), c.save);
        // Load performs the save that Read asked for. When nothing was asked, the stored spelling,
        // including its letter case, stays as written.
        vela::core::LoadConnectSettings(file, kExe, s);
        EXPECT_EQ(Stored(file, QStringLiteral("Application/FileName")),
                  c.save ? kExe : QString::fromUtf8(c.stored));
    }
}

// AutoRun=7 reads as true and the unreadable ToneVolume falls back to 50. The values then changed
// in memory, including Cyrillic text and a password with a comma, must survive a Write and a Read.
TEST_F(SettingsTest, ValuesRoundTripAndBadValuesFallBackToDefaults) {
    const QString file = File();
    WriteText(file,
              "[ConnectSettings]\nServer=srv\nAutoRun=7\nLogin=ivanov\nPassword=p,a ss\nAutoLogin=1\n"
              "AudioIn=USB Mic\nAudioOut=\\xe4\\xf8\nToneVolume=loud\n");
    TConnectSettings s;
    vela::core::ReadConnectSettings(file, kExe, s);
    EXPECT_TRUE(s.AutoRun);  // any non-zero number
    EXPECT_TRUE(s.AutoLogin);
    EXPECT_EQ(s.FLogin, QStringLiteral("ivanov"));
    EXPECT_EQ(s.AudioIn, QStringLiteral("USB Mic"));
    EXPECT_EQ(s.ToneVolume, 50);  // unreadable: default

    // A comma and non-ASCII text must come back unchanged. A format that split values on commas or
    // escaped them would alter these strings.
    s.FPassword = QStringLiteral("пароль, с запятой");
    s.AudioOut = QStringLiteral("по умолчанию");
    s.ToneVolume = 80;
    s.AutoRun = false;
    ASSERT_TRUE(vela::core::WriteConnectSettings(file, kExe, s));
    TConnectSettings back;
    vela::core::ReadConnectSettings(file, kExe, back);
    EXPECT_EQ(back.FPassword, s.FPassword);
    EXPECT_EQ(back.AudioOut, s.AudioOut);
    EXPECT_EQ(back.ToneVolume, 80);
    EXPECT_FALSE(back.AutoRun);
    // AutoLogin was left unchanged in memory, so the save keeps its "1".
    EXPECT_EQ(Stored(file, QStringLiteral("ConnectSettings/AutoLogin")), QStringLiteral("1"));
}

// Files edited by hand, as a Windows user would: values with the characters other INI dialects
// treat specially, names in another letter case, CR LF line ends and a byte-order mark.
TEST_F(SettingsTest, HandEditedValuesReadAsWrittenAndNamesMatchInAnyCase) {
    using Field = std::function<QString(const TConnectSettings&)>;
    // Each table row names the field it checks through one of these accessors, so one loop covers
    // text fields and the numeric volume alike.
    const Field password = [](const TConnectSettings& s) { return s.FPassword; };
    const Field login = [](const TConnectSettings& s) { return s.FLogin; };
    const Field audioIn = [](const TConnectSettings& s) { return s.AudioIn; };
    const Field server = [](const TConnectSettings& s) { return s.Server; };
    const Field volume = [](const TConnectSettings& s) { return QString::number(s.ToneVolume); };
    const Field updateKey = [](const TConnectSettings& s) { return s.UpdateKey; };
    const Field packageKey = [](const TConnectSettings& s) { return s.PackageKey; };
    struct Case {
        const char* name;
        std::string text;
        Field field;
        QString expected;
    };
    // Everything after the first '=' is the value, with the spaces around it trimmed. Inside a
    // value, ';', '#', quotes, commas and backslashes are plain text. Section and key names match
    // in any letter case. Only whole lines starting with ';' or '#' are comments, and the first of
    // two keys that differ only in case wins. CR LF line ends and a leading signature are
    // accepted. A key in another section is not seen.
    const Case cases[] = {
        {"semicolon", "[ConnectSettings]\nPassword=abc;def\n", password, "abc;def"},
        {"semicolon-after-space", "[ConnectSettings]\nPassword=abc ;def\n", password, "abc ;def"},
        {"hash", "[ConnectSettings]\nPassword=a#b\n", password, "a#b"},
        {"backslash", "[ConnectSettings]\nAudioIn=Line\\In\n", audioIn, "Line\\In"},
        {"backslash-x", "[ConnectSettings]\nAudioIn=\\x41\n", audioIn, "\\x41"},
        {"quotes", "[ConnectSettings]\nPassword=\"q\"\n", password, "\"q\""},
        {"comma", "[ConnectSettings]\nAudioIn=Speakers, HDMI\n", audioIn, "Speakers, HDMI"},
        {"equals-in-value", "[ConnectSettings]\nPassword=a=b\n", password, "a=b"},
        {"spaces-around", "[ConnectSettings]\n  Login =  ivanov  \n", login, "ivanov"},
        {"cyrillic", "[ConnectSettings]\nAudioIn=Микрофон (USB)\n", audioIn, "Микрофон (USB)"},
        {"lower-case-names", "[connectsettings]\nserver=vela.example.ru\ntestport=443\n", server,
         "vela.example.ru:443"},
        {"upper-case-names", "[CONNECTSETTINGS]\nTONEVOLUME=70\n", volume, "70"},
        {"crlf-and-bom", "\xEF\xBB\xBF[ConnectSettings]\r\nLogin=ivanov\r\nPassword=pw\r\n", password, "pw"},
        {"comment-lines", "[ConnectSettings]\n; Login=old\n# Login=older\nLogin=new\n", login, "new"},
        {"first-occurrence", "[ConnectSettings]\nLogin=first\nlogin=second\n", login, "first"},
        {"other-section", "[Other]\nLogin=no\n[ConnectSettings]\nPassword=x\n", login, ""},
        {"update-key", "[ConnectSettings]\nUpdateKey= q83vEjRWeJA= \n", updateKey, "q83vEjRWeJA="},
        {"package-key", "[ConnectSettings]\npackagekey=  c50326a98bb7  \n", packageKey, "c50326a98bb7"},
        {"package-key-elsewhere", "[Other]\nPackageKey=ab\n", packageKey, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = File();
        WriteText(file, c.text);
        TConnectSettings s;
        vela::core::ReadConnectSettings(file, kExe, s);
        EXPECT_EQ(c.field(s), c.expected);
    }
    // The stored executable compares in any letter case of its section and key, too.
    const QString file = File();
    // Both the section and the key are in a different case, yet Read returns false, so the stored
    // path matched.
    WriteText(file, "[APPLICATION]\nfilename=" + kExe.toStdString() + "\n");
    TConnectSettings s;
    EXPECT_FALSE(vela::core::ReadConnectSettings(file, kExe, s));
}

// Saving keeps the hand-written comment, the key spellings, the unknown Custom key and the other
// section. It replaces values under the existing key lines, appends missing keys at the end of
// their own section, and adds a new section at the end of the file. CR LF line ends come out as
// LF.
TEST_F(SettingsTest, SavingKeepsHandEditedLinesAndChangesValuesInPlace) {
    const QString file = File();
    WriteText(file,
              "; written by hand\r\n[connectsettings]\r\nserver=vela.example.ru\r\nlogin=ivanov\r\n"
              "PASSWORD=old;pw\r\nautologin=1\r\nCustom=kept\r\n\r\n[Extra]\r\nNote=also kept\r\n");
    TConnectSettings s;
    vela::core::ReadConnectSettings(file, kExe, s);
    EXPECT_EQ(s.FPassword, QStringLiteral("old;pw"));
    s.FPassword = QStringLiteral("new;pw\\x");
    s.AudioIn = QStringLiteral("Line\\In");
    ASSERT_TRUE(vela::core::WriteConnectSettings(file, kExe, s));
    // Values are written without quoting or escaping, and "PASSWORD" keeps its upper case. The
    // keys missing from the file follow Custom in this fixed order, ahead of the blank line that
    // separates sections.
    EXPECT_EQ(
        Text(file),
        "; written by hand\n[connectsettings]\nserver=vela.example.ru\nlogin=ivanov\nPASSWORD=new;pw\\x\n"
        "autologin=1\nCustom=kept\nAutoRun=0\nAudioIn=Line\\In\nAudioOut=\nToneVolume=50\nLanguage=\nCAFile="
        "\n\n"
        "[Extra]\nNote=also kept\n\n[Application]\nFileName=/opt/KoBrevik/Vela/Vela_Client\n");
    TConnectSettings back;
    vela::core::ReadConnectSettings(file, kExe, back);
    EXPECT_EQ(back.FPassword, s.FPassword);
    EXPECT_EQ(back.AudioIn, s.AudioIn);
}

// Without a secret store the file keeps the password for automatic sign-in only; a password an
// earlier version left there otherwise goes at the first start, in every spelling of its key.
TEST_F(SettingsTest, FileKeepsThePasswordOnlyForAutomaticSignIn) {
    // The first Load keeps Password in the file only when there is a Login and AutoLogin=1. In
    // every other case, all spellings of the key are removed.
    struct Case {
        const char* name;
        std::string lines;
        const char* kept;  // the Password value after loading, or null for no such key
    };
    const Case cases[] = {
        {"automatic", "Login=ivanov\nPassword=s3cret\nAutoLogin=1\n", "s3cret"},
        {"manual", "Login=ivanov\nPassword=s3cret\nAutoLogin=0\n", nullptr},
        {"no-automatic-key", "Login=ivanov\nPassword=s3cret\n", nullptr},
        {"no-login", "Password=s3cret\nAutoLogin=1\n", nullptr},
        {"every-spelling", "Login=ivanov\nPASSWORD=s3cret\npassword=s3cret2\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = File();
        WriteText(file,
                  "[ConnectSettings]\n" + c.lines + "[Application]\nFileName=" + kExe.toStdString() + "\n");
        TConnectSettings s;
        vela::core::LoadConnectSettings(file, kExe, s);
        // The removal affects only the file. This run still holds the password it read.
        EXPECT_EQ(s.FPassword, QStringLiteral("s3cret"));  // this run still has it
        vela::IniFile ini;
        ASSERT_TRUE(ini.Load(file));
        const QString key = QStringLiteral("ConnectSettings/Password");
        // The file text goes into the failure message, so a failing case shows what was actually
        // written.
        EXPECT_EQ(ini.contains(key), c.kept != nullptr) << Text(file);
        if (c.kept) {
            EXPECT_EQ(ini.value(key).toString(), QString::fromUtf8(c.kept));
        } else {
            // Searching the raw bytes catches any remaining copy. "s3cret" is also a prefix of
            // "s3cret2", so one search covers both keys in the every-spelling case.
            EXPECT_EQ(Text(file).find("s3cret"), std::string::npos) << Text(file);
        }
        // PasswordPlace records where the password persists: SettingsFile when it was kept, None
        // when it was dropped.
        EXPECT_EQ(s.PasswordPlace,
                  c.kept ? vela::core::TPasswordPlace::SettingsFile : vela::core::TPasswordPlace::None);
    }
}

// Lines whose first character is U+FEFF keep their meaning through saves and reads: only the one
// signature at the start of the file is taken off.
TEST_F(SettingsTest, LeadingByteOrderMarksKeepTheirMeaningThroughSaves) {
    // A key made of this single character reads as empty to the eye, which is why the cases
    // compare keys as strings.
    const QString bom = QString(QChar(0xFEFF));
    struct Case {
        const char* name;
        QByteArray text;
        QString key;  // read back as "v" after every save
    };
    const Case cases[] = {
        {"cr-then-bom-key", QByteArray("\r\xEF\xBB\xBF=v\n"), bom},
        {"signature-then-bom-key", QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFk=v\n"), bom + "k"},
        {"signature-then-key", QByteArray("\xEF\xBB\xBFk=v\n"), QStringLiteral("k")},
    };
    for (const Case& c : cases) {
        vela::IniFile ini;
        ini.LoadText(c.text);
        EXPECT_EQ(ini.value(c.key).toString(), QStringLiteral("v")) << c.name;
        const QString file = File();
        // Empty text still creates the subfolder and the file, so Save has a place to write.
        WriteText(file, {});
        ASSERT_TRUE(ini.Save(file)) << c.name;
        // Two rounds of load and save must not add or drop a signature. Otherwise the key would
        // change on the second read, and ToText would differ from the original.
        for (int round = 0; round < 2; ++round) {
            vela::IniFile back;
            ASSERT_TRUE(back.Load(file)) << c.name;
            EXPECT_EQ(back.value(c.key).toString(), QStringLiteral("v")) << c.name << " round " << round;
            EXPECT_EQ(back.ToText(), ini.ToText()) << c.name;
            ASSERT_TRUE(back.Save(file)) << c.name;
        }
    }
}

// Three checks in turn. A line break in a value cannot add a key. A symlink at the settings path
// is refused and its target left alone. A group-readable file comes out private, with no extra
// files left beside it.
TEST_F(SettingsTest, SavingCannotBeTurnedAgainstTheFile) {
    // A line break in a value cannot add a key of its own.
    const QString file = File();
    TConnectSettings s;
    vela::core::LoadConnectSettings(file, kExe, s);
    s.FLogin = QStringLiteral("ivanov");
    // The password carries CR LF and LF, each followed by a key line. The login and AutoLogin make
    // the save keep this password in the file.
    s.FPassword = QStringLiteral("pw\r\nServer=evil.example\nTestPort=1");
    s.AutoLogin = true;  // the password is kept (in the file, with no secret store)
    ASSERT_TRUE(vela::core::WriteConnectSettings(file, kExe, s));
    TConnectSettings back;
    vela::core::ReadConnectSettings(file, kExe, back);
    // The Server line inside the password was not read as a key, so the default server remains.
    EXPECT_EQ(back.Server, QStringLiteral("localhost:8085"));
    // Each CR and each LF becomes one space: "\r\n" gives two spaces and "\n" gives one.
    EXPECT_EQ(back.FPassword, QStringLiteral("pw  Server=evil.example TestPort=1"));
    struct stat st {};
    // lstat reports the mode of the path itself, not of anything it might point to.
    ASSERT_EQ(::lstat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Never written through a symlink, whatever it points to; a file that was group-readable
    // comes out private.
    const QString linked = File();
    const std::filesystem::path victim = scratch_.path() / "victim.txt";
    std::ofstream(victim) << "untouched";
    std::filesystem::create_directories(std::filesystem::path(linked.toStdString()).parent_path());
    // The settings path is a symlink to a file that holds known text.
    std::filesystem::create_symlink(victim, linked.toStdString());
    // Write fails instead of following the link. The next two checks show that the target's text
    // and the link itself are unchanged.
    EXPECT_FALSE(vela::core::WriteConnectSettings(linked, kExe, s));
    EXPECT_EQ(Text(QString::fromStdString(victim.string())), "untouched");
    EXPECT_TRUE(std::filesystem::is_symlink(linked.toStdString()));

    const QString open = File();
    WriteText(open, "[ConnectSettings]\nLogin=x\n");
    // Mode 0644 makes the existing file group- and world-readable before the save.
    std::filesystem::permissions(open.toStdString(), std::filesystem::perms(0644));
    ASSERT_TRUE(vela::core::WriteConnectSettings(open, kExe, s));
    ASSERT_EQ(::lstat(QFile::encodeName(open).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The case's subfolder must hold exactly one entry, the settings file, after the save.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(
                                std::filesystem::path(open.toStdString()).parent_path()),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary file is left behind";
}

// While FLogin is empty, _Login and _Password give the anonymous account, and FPassword is
// ignored. Once a login is set, both accessors return the stored values, even an empty password.
TEST_F(SettingsTest, AnonymousAccountAndForgettingTheUser) {
    TConnectSettings s;
    EXPECT_EQ(s._Login(), QStringLiteral("99195992C6F627730DFD34B17236779B"));
    EXPECT_EQ(s._Password(), QStringLiteral("7F2277749A9B544525154F8B85CD7968"));
    s.FPassword = QStringLiteral("ignored without a login");
    EXPECT_EQ(s._Password(), QStringLiteral("7F2277749A9B544525154F8B85CD7968"));
    s.FLogin = QStringLiteral("ivanov");
    s.FPassword.clear();
    EXPECT_EQ(s._Login(), QStringLiteral("ivanov"));
    // The result is an empty string, not the anonymous password, as soon as a login exists.
    EXPECT_EQ(s._Password(), QString());  // a saved login with an empty password

    s.FPassword = QStringLiteral("secret");
    s.AutoLogin = true;
    s.TestPort = QStringLiteral("443");
    s.ToneVolume = 70;
    // ClearUserInfo empties the login, the password and TestPort and turns AutoLogin off, but
    // keeps other preferences such as ToneVolume. _Login then falls back to the anonymous account.
    s.ClearUserInfo();
    EXPECT_TRUE(s.FLogin.isEmpty());
    EXPECT_TRUE(s.FPassword.isEmpty());
    EXPECT_TRUE(s.TestPort.isEmpty());
    EXPECT_FALSE(s.AutoLogin);
    EXPECT_EQ(s.ToneVolume, 70);
    EXPECT_EQ(s._Login(), QStringLiteral("99195992C6F627730DFD34B17236779B"));

    // The anonymous account comes from the file when it names one.
    const QString file = File();
    // AnonymousLogin and AnonymousPassword in the file replace the built-in pair.
    WriteText(file, "[ConnectSettings]\nAnonymousLogin=GUEST\nAnonymousPassword=GUESTPW\n");
    TConnectSettings fromFile;
    vela::core::ReadConnectSettings(file, kExe, fromFile);
    EXPECT_EQ(fromFile._Login(), QStringLiteral("GUEST"));
    EXPECT_EQ(fromFile._Password(), QStringLiteral("GUESTPW"));
}

// The product folder sits under $XDG_DATA_HOME and its name ends in "/". The settings file and the
// Files folder are derived from it, and asking for these names also creates the folder on disk.
TEST_F(SettingsTest, ProductFolderIsUnderTheUsersDataFolder) {
    ::setenv("XDG_DATA_HOME", (scratch_.path() / "data").c_str(), 1);
    const std::string base = (scratch_.path() / "data" / "KoBrevik" / "Vela").string();
    EXPECT_EQ(vela::core::ProductFolder().toStdString(), base + "/");
    EXPECT_EQ(vela::core::DefaultSettingsFileName().toStdString(), base + "/Vela_Client.ini");
    EXPECT_EQ(vela::core::DefaultFilesDir().toStdString(), base + "/Files/");
    EXPECT_TRUE(std::filesystem::is_directory(base));
}

// The company's and the product's folders are the user's alone, whether made now or left open by an
// earlier version; the data folder above them is the user's business and stays as it is.
TEST_F(SettingsTest, ProductFoldersAreTheUsersAloneAndOpenOnesFromBeforeAreClosed) {
    namespace fs = std::filesystem;
    // With umask 022, newly made folders would come out 0755 unless the code sets their mode
    // itself. The old mask is restored at the end.
    const mode_t umask = ::umask(022);
    const auto mode = [](const fs::path& p) {
        struct stat st {};
        // Returns -1 for a missing path, so a folder that was never made fails the comparison.
        // Masking with 07777 keeps the special bits too.
        return ::stat(p.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "left open by an earlier version" : "made now");
        const fs::path data = scratch_.path() / (earlier ? "earlier" : "fresh");
        fs::create_directories(data);
        fs::permissions(data, fs::perms(0755));
        // The earlier case builds the tree beforehand with every folder at 0755.
        if (earlier) {
            fs::create_directories(data / "KoBrevik/Vela/Files");
            for (const char* folder : {"KoBrevik", "KoBrevik/Vela", "KoBrevik/Vela/Files"})
                fs::permissions(data / folder, fs::perms(0755));
        }
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        // One call both creates missing folders and closes existing open ones to 0700.
        vela::core::ProductFolder();
        EXPECT_EQ(mode(data / "KoBrevik"), 0700);
        EXPECT_EQ(mode(data / "KoBrevik/Vela"), 0700);
        // The data folder above them keeps its 0755.
        EXPECT_EQ(mode(data), 0755);
    }
    ::umask(umask);
}

}  // namespace
