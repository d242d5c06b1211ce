// The saved password in the desktop's secret store: the store against a real gnome-keyring-daemon on
// a private session bus; then what the settings file and the store hold after saving, signing out
// and upgrading from a file with the password in the clear.
#include <gtest/gtest.h>

#include <QString>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "KeyringPeer.h"
#include "client/core/ConnectSettings.h"
#include "client/core/PasswordStore.h"
#include "common/IniFile.h"
#include "support/LocalServices.h"

namespace {

using vela::core::TConnectSettings;
using vela::core::TPasswordPlace;
using vela::core::TPasswordStore;

const QString kExe = QStringLiteral("/opt/KoBrevik/Vela/Vela_Client");

// A keyring that is there but refuses to keep anything (a locked one whose prompt went unanswered).
class RefusingStore : public TPasswordStore {
public:
    bool Available() override { return true; }
    std::optional<QString> Lookup(const QString&) override { return std::nullopt; }
    bool Store(const QString&, const QString&) override { return false; }
    bool Clear() override { return false; }
};

// One keyring for the whole program: starting it is the slow part.
struct Peers {
    vela::test::KeyringPeer keyring;
    std::unique_ptr<TPasswordStore> store;  // on the keyring; gone before the keyring stops
    std::string skip;                       // why the tests cannot run (outside CI)
    std::string failure;
};

Peers* gPeers = nullptr;

class PasswordStoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (gPeers) return;
        gPeers = new Peers;
        std::string why;
        if (!gPeers->keyring.StartKeyring(&why)) {
            (gPeers->keyring.Missing() && !vela::test::PeersRequired() ? gPeers->skip : gPeers->failure) =
                why;
            return;
        }
        gPeers->store = std::make_unique<TPasswordStore>();
    }
    static void TearDownTestSuite() {
        delete gPeers;
        gPeers = nullptr;
    }
    void SetUp() override {
        if (!gPeers->skip.empty()) GTEST_SKIP() << gPeers->skip;
        ASSERT_TRUE(gPeers->failure.empty()) << gPeers->failure;
        ASSERT_TRUE(Keyring().Clear());
    }
    // The keyring through one connection for the whole program.
    static TPasswordStore& Keyring() { return *gPeers->store; }
    // A store of its own on the keyring, as the next run of the program would make.
    static std::unique_ptr<TPasswordStore> FreshKeyring() { return std::make_unique<TPasswordStore>(); }

    QString File() {
        const auto folder = scratch_.path() / ("s" + std::to_string(++n_));
        std::filesystem::create_directories(folder);
        return QString::fromStdString((folder / "Vela_Client.ini").string());
    }
    static void WriteText(const QString& file, const std::string& text) {
        std::ofstream(file.toStdString()) << text;
    }
    static std::string Text(const QString& file) {
        std::ifstream in(file.toStdString());
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static std::optional<QString> InFile(const QString& file) {
        vela::IniFile ini;
        ini.Load(file);
        const QString key = QStringLiteral("ConnectSettings/Password");
        return ini.contains(key) ? std::optional<QString>(ini.value(key).toString()) : std::nullopt;
    }

    vela::test::ScratchDir scratch_{"password-store"};
    int n_ = 0;
};

TEST_F(PasswordStoreTest, KeepsOnePasswordInTheKeyringAndForgetsItOnRequest) {
    const QString password = QStringLiteral("пароль; с = и #");
    ASSERT_TRUE(Keyring().Available());
    ASSERT_TRUE(Keyring().Store(QStringLiteral("ivanov"), password));
    // Another connection (the next run of the program) finds it.
    EXPECT_EQ(FreshKeyring()->Lookup(QStringLiteral("ivanov")), password);
    EXPECT_EQ(FreshKeyring()->Lookup(QStringLiteral("petrov")), std::nullopt);

    // Saving again replaces it; another login's password takes the place of the first one's.
    ASSERT_TRUE(Keyring().Store(QStringLiteral("ivanov"), QStringLiteral("second")));
    EXPECT_EQ(FreshKeyring()->Lookup(QStringLiteral("ivanov")), QStringLiteral("second"));
    ASSERT_TRUE(Keyring().Store(QStringLiteral("petrov"), QStringLiteral("his")));
    EXPECT_EQ(FreshKeyring()->Lookup(QStringLiteral("petrov")), QStringLiteral("his"));
    EXPECT_EQ(FreshKeyring()->Lookup(QStringLiteral("ivanov")), std::nullopt);

    ASSERT_TRUE(Keyring().Clear());
    EXPECT_EQ(FreshKeyring()->Lookup(QStringLiteral("petrov")), std::nullopt);
    EXPECT_TRUE(Keyring().Clear()) << "nothing left to forget is no failure";
    EXPECT_EQ(TPasswordStore::Label(QStringLiteral("ivanov")), QStringLiteral("Вела: пароль ivanov"));
}

// What is kept where after a save, starting from a file of an earlier version with the password in
// the clear and a password left in the keyring: automatic sign-in on or off; a keyring, one that
// refuses, or none; and signing out (which forgets the user, then saves).
TEST_F(PasswordStoreTest, SavedPasswordIsKeptOnlyForAutomaticSignInAndInTheKeyringFirst) {
    enum Store { Keyring_, Refusing, NoStore };
    struct Case {
        const char* name;
        bool autoLogin;
        Store store;
        bool signOut;
        std::optional<QString> inFile;     // the file's Password key after the save
        std::optional<QString> inKeyring;  // ivanov's password in the keyring after the save
        TPasswordPlace place;
    };
    const QString pw = QStringLiteral("new pw");
    const Case cases[] = {
        {"auto-keyring", true, Keyring_, false, std::nullopt, pw, TPasswordPlace::SecretStore},
        {"auto-refusing", true, Refusing, false, pw, std::nullopt, TPasswordPlace::SettingsFile},
        {"auto-no-store", true, NoStore, false, pw, std::nullopt, TPasswordPlace::SettingsFile},
        {"manual-keyring", false, Keyring_, false, std::nullopt, std::nullopt, TPasswordPlace::None},
        {"manual-refusing", false, Refusing, false, std::nullopt, std::nullopt, TPasswordPlace::None},
        {"manual-no-store", false, NoStore, false, std::nullopt, std::nullopt, TPasswordPlace::None},
        {"sign-out-keyring", true, Keyring_, true, std::nullopt, std::nullopt, TPasswordPlace::None},
        {"sign-out-refusing", true, Refusing, true, std::nullopt, std::nullopt, TPasswordPlace::None},
        {"sign-out-no-store", true, NoStore, true, std::nullopt, std::nullopt, TPasswordPlace::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Keyring().Store(QStringLiteral("ivanov"), QStringLiteral("old in keyring")));
        std::unique_ptr<TPasswordStore> store = c.store == Keyring_   ? FreshKeyring()
                                                : c.store == Refusing ? std::make_unique<RefusingStore>()
                                                                      : nullptr;
        const QString file = File();
        WriteText(file, std::string("[ConnectSettings]\nLogin=ivanov\nPassword=old in file\nAutoLogin=") +
                            (c.autoLogin ? "1" : "0") + "\n");
        TConnectSettings s;
        vela::core::LoadConnectSettings(file, kExe, s, store.get());
        s.FPassword = pw;  // signed in with it
        if (c.signOut) s.ClearUserInfo();
        ASSERT_TRUE(vela::core::WriteConnectSettings(file, kExe, s, store.get()));

        EXPECT_EQ(InFile(file), c.inFile) << Text(file);
        if (c.store == Keyring_) {
            EXPECT_EQ(FreshKeyring()->Lookup(QStringLiteral("ivanov")), c.inKeyring);
        }
        EXPECT_EQ(s.PasswordPlace, c.place);
        // A password still kept signs the next run in; one kept nowhere is not read back.
        TConnectSettings next;
        vela::core::LoadConnectSettings(file, kExe, next, store.get());
        EXPECT_EQ(next.FPassword, c.place == TPasswordPlace::None ? QString() : pw);
        EXPECT_EQ(next.PasswordPlace, c.place);
    }
}

// Existing users keep their automatic sign-in: the first start moves the clear password into the
// keyring and takes it out of the file, and the runs after it sign in from the keyring.
TEST_F(PasswordStoreTest, UpgradeMovesTheClearPasswordIntoTheKeyring) {
    const QString file = File();
    WriteText(file,
              "[ConnectSettings]\r\nServer=vela.example.ru\r\nLogin=ivanov\r\nPASSWORD=clear;pw\r\n"
              "AutoLogin=1\r\n[Application]\r\nFileName=" +
                  kExe.toStdString() + "\r\n");
    TConnectSettings first;
    vela::core::LoadConnectSettings(file, kExe, first, FreshKeyring().get());
    EXPECT_EQ(first.FPassword, QStringLiteral("clear;pw"));
    EXPECT_TRUE(first.AutoLogin);
    EXPECT_EQ(first.PasswordPlace, TPasswordPlace::SecretStore);
    EXPECT_EQ(InFile(file), std::nullopt) << Text(file);
    EXPECT_EQ(Text(file).find("clear;pw"), std::string::npos) << Text(file);
    EXPECT_EQ(FreshKeyring()->Lookup(QStringLiteral("ivanov")), QStringLiteral("clear;pw"));

    TConnectSettings next;
    vela::core::LoadConnectSettings(file, kExe, next, FreshKeyring().get());
    EXPECT_EQ(next.FLogin, QStringLiteral("ivanov"));
    EXPECT_EQ(next.FPassword, QStringLiteral("clear;pw"));
    EXPECT_TRUE(next.AutoLogin);
    EXPECT_EQ(next.PasswordPlace, TPasswordPlace::SecretStore);
}

}  // namespace
