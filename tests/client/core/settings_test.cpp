// Connection settings: defaults on first start, the derived server address, what is saved and
// when, the anonymous account and forgetting the user.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QSettings>
#include <QString>

#include <filesystem>
#include <fstream>

#include "client/core/ConnectSettings.h"
#include "support/PeerProcess.h"

namespace {

using vela::core::TConnectSettings;

const QString kExe = QStringLiteral("/opt/KoBrevik/Vela/Vela_Client");

class SettingsTest : public ::testing::Test {
protected:
    // A settings file of its own per case (QSettings caches files by name within a process).
    QString File() {
        return QString::fromStdString(
            (scratch_.path() / ("s" + std::to_string(++n_)) / "Vela_Client.ini").string());
    }
    static void WriteText(const QString& file, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(file.toStdString()).parent_path());
        std::ofstream(file.toStdString()) << text;
    }
    static QString Stored(const QString& file, const QString& key) {
        return QSettings(file, QSettings::IniFormat).value(key).toString();
    }
    vela::test::ScratchDir scratch_{"settings"};
    int n_ = 0;
};

TEST_F(SettingsTest, FirstStartWritesDefaultsPrivately) {
    const QString file = File();
    TConnectSettings s;
    vela::core::LoadConnectSettings(file, kExe, s);
    EXPECT_EQ(s.Server, QStringLiteral("localhost:8085"));
    EXPECT_EQ(s.ToneVolume, 50);
    EXPECT_FALSE(s.AutoRun);
    EXPECT_FALSE(s.AutoLogin);
    ASSERT_TRUE(QFile::exists(file));
    EXPECT_EQ(Stored(file, QStringLiteral("ConnectSettings/Server")), QStringLiteral("localhost"));
    EXPECT_EQ(Stored(file, QStringLiteral("ConnectSettings/ToneVolume")), QStringLiteral("50"));
    EXPECT_EQ(Stored(file, QStringLiteral("ConnectSettings/AutoRun")), QStringLiteral("0"));
    EXPECT_EQ(Stored(file, QStringLiteral("Application/FileName")), kExe);
    EXPECT_FALSE(QSettings(file, QSettings::IniFormat).contains(QStringLiteral("ConnectSettings/TestPort")));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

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
        text += "[Application]\nFileName=" + kExe.toStdString() + "\n";
        WriteText(file, text);
        TConnectSettings s;
        EXPECT_FALSE(vela::core::ReadConnectSettings(file, kExe, s));  // same executable: no save
        EXPECT_EQ(s.Server.toStdString(), c.memory);
        EXPECT_TRUE(vela::core::WriteConnectSettings(file, kExe, s));
        EXPECT_EQ(Stored(file, QStringLiteral("ConnectSettings/Server")).toStdString(), c.saved);
        // The port override is never written, so one kept in the file by hand survives saves.
        EXPECT_EQ(Stored(file, QStringLiteral("ConnectSettings/TestPort")).toStdString(),
                  c.testPort ? c.testPort : "");
    }
}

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
        vela::core::LoadConnectSettings(file, kExe, s);
        EXPECT_EQ(Stored(file, QStringLiteral("Application/FileName")),
                  c.save ? kExe : QString::fromUtf8(c.stored));
    }
}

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
    EXPECT_EQ(Stored(file, QStringLiteral("ConnectSettings/AutoLogin")), QStringLiteral("1"));
}

TEST_F(SettingsTest, AnonymousAccountAndForgettingTheUser) {
    TConnectSettings s;
    EXPECT_EQ(s._Login(), QStringLiteral("99195992C6F627730DFD34B17236779B"));
    EXPECT_EQ(s._Password(), QStringLiteral("7F3A92B6E04D58C1A9F26E3B7D40C5E8"));
    s.FPassword = QStringLiteral("ignored without a login");
    EXPECT_EQ(s._Password(), QStringLiteral("7F3A92B6E04D58C1A9F26E3B7D40C5E8"));
    s.FLogin = QStringLiteral("ivanov");
    s.FPassword.clear();
    EXPECT_EQ(s._Login(), QStringLiteral("ivanov"));
    EXPECT_EQ(s._Password(), QString());  // a saved login with an empty password

    s.FPassword = QStringLiteral("secret");
    s.AutoLogin = true;
    s.TestPort = QStringLiteral("443");
    s.ToneVolume = 70;
    s.ClearUserInfo();
    EXPECT_TRUE(s.FLogin.isEmpty());
    EXPECT_TRUE(s.FPassword.isEmpty());
    EXPECT_TRUE(s.TestPort.isEmpty());
    EXPECT_FALSE(s.AutoLogin);
    EXPECT_EQ(s.ToneVolume, 70);
    EXPECT_EQ(s._Login(), QStringLiteral("99195992C6F627730DFD34B17236779B"));

    // The anonymous account comes from the file when it names one.
    const QString file = File();
    WriteText(file, "[ConnectSettings]\nAnonymousLogin=GUEST\nAnonymousPassword=GUESTPW\n");
    TConnectSettings fromFile;
    vela::core::ReadConnectSettings(file, kExe, fromFile);
    EXPECT_EQ(fromFile._Login(), QStringLiteral("GUEST"));
    EXPECT_EQ(fromFile._Password(), QStringLiteral("GUESTPW"));
}

TEST_F(SettingsTest, ProductFolderIsUnderTheUsersDataFolder) {
    ::setenv("XDG_DATA_HOME", (scratch_.path() / "data").c_str(), 1);
    const std::string base = (scratch_.path() / "data" / "KoBrevik" / "Vela").string();
    EXPECT_EQ(vela::core::ProductFolder().toStdString(), base + "/");
    EXPECT_EQ(vela::core::DefaultSettingsFileName().toStdString(), base + "/Vela_Client.ini");
    EXPECT_EQ(vela::core::DefaultFilesDir().toStdString(), base + "/Files/");
    EXPECT_TRUE(std::filesystem::is_directory(base));
}

}  // namespace
