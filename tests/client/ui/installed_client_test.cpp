// The installed program end to end, in a clean Debian 12 root (scripts/debroot: debootstrap minbase from
// this machine's Debian mirror, unpacked fresh for each case) where the consultant is an ordinary user:
//  - the Debian package this build makes is installed with apt, which fetches every library it needs
//    from the archive; on its first start the client downloads the data package from the service;
//  - or the consultant installs the build's client with Vela_Setup's wizard, by mouse, with the data
//    package's tree beside the installer (the libraries the package's Depends name come from the
//    archive first, as a desktop has them), and the wizard starts the installed client.
// Either way the installed client runs in the root on a desktop of its own against the local service on
// this machine's loopback (the root shares the network), signs in through its sign-in dialog by mouse
// and keyboard, and shows the customer's screen (the build's client outside the root) with the viewer
// library of the installed data package; then the consultant closes the viewer and the session ends on
// both sides. Screenshots go to <build>/screenshots/installed/<case>/.
#include <unistd.h>

#include "RemoteControlPair.h"

namespace vela::ui::test {
namespace {

using vela::test::RunToEnd;

const std::string kUser = "petrova";
const std::string kUserHome = "/home/" + kUser;  // as the root sees it
const std::string kPackageTitle = "Обновление";
const int kPackageWidth = 332, kPackageHeight = 240;
const Spot kPackageAccept{kPackageWidth / 2, kPackageHeight - 27};  // "Обновить"
const std::string kSignInTitle = "Авторизация";
const Spot kBannerSignIn{51, 64};  // "Вход" on the banner of a client nobody signed in to
const Spot kSignInLogin{193, 73}, kSignInPassword{193, 104}, kSignInButton{193, 164};  // "Войти"
const Spot kWizardNext{695, 472};  // "Далее", "Установка", "Запустить"

std::string Trimmed(std::string text) {
    text.erase(text.find_last_not_of(" \n") + 1);
    return text;
}

fs::path Debroot() {
    return vela::test::SourceDir() / "scripts/debroot";
}

// The running processes whose program file is `program` (as this machine sees it).
std::vector<pid_t> ProcessesOf(const fs::path& program) {
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code error;
        const fs::path exe = fs::read_symlink(entry.path() / "exe", error);
        if (!error && exe == program) pids.push_back(std::stoi(name));
    }
    return pids;
}

class InstalledClient : public RemoteControlPair {
protected:
    InstalledClient() : RemoteControlPair("installed") {}

    void SetUp() override {
        std::string missing;
        for (const char* program : {"debootstrap", "unshare", "chroot", "cpack", "dpkg-deb"})
            if (!vela::test::HaveProgram(program)) missing += std::string(" ") + program;
        if (::geteuid() != 0) missing += " root (chroot and mounts)";
        if (!missing.empty()) {
            if (vela::test::PeersRequired()) FAIL() << "missing" << missing;
            GTEST_SKIP() << "missing" << missing << " (scripts/install-deps installs the programs)";
        }
        ASSERT_NO_FATAL_FAILURE(RemoteControlPair::SetUp());
        if (IsSkipped()) return;
        log = scratch.path() / "root.log";
        ASSERT_EQ(RunToEnd({"cpack", "-G", "DEB", "-B", (scratch.path() / "deb").string(), "--config",
                            (vela::test::BinaryDir() / "CPackConfig.cmake").string()},
                           log),
                  0)
            << ReadAll(log);
        for (const auto& entry : fs::directory_iterator(scratch.path() / "deb"))
            if (entry.path().extension() == ".deb") deb = entry.path();
        ASSERT_FALSE(deb.empty()) << ReadAll(log);

        root = fs::weakly_canonical(scratch.path()) / "root";
        ASSERT_EQ(RunToEnd({Debroot(), "unpack", root.string()}, log), 0) << ReadAll(log);
        ASSERT_EQ(InRoot({"useradd", "--create-home", "--shell", "/bin/bash", kUser}), 0) << ReadAll(log);
        home = root / kUserHome.substr(1);

        // The consultant's settings name the service on this machine; the keys of the local service are
        // in the environment, as scripts/run gives them.
        const fs::path settings = home / ".local/share/KoBrevik/Vela";
        fs::create_directories(settings);
        fs::copy_file(services.Get("VELA_SOAP_CA_FILE"), home / "service-ca.pem");
        std::ofstream(settings / "Vela_Client.ini")
            << "[ConnectSettings]\nServer=localhost\nTestPort=" << services.Port("SOAP")
            << "\nCAFile=" << kUserHome << "/service-ca.pem\n";
        ASSERT_EQ(InRoot({"chown", "-R", kUser + ":" + kUser, kUserHome}), 0) << ReadAll(log);
        consultant.home = home;
        consultant.env = {
            {"DISPLAY", consultant.desk.Display()},
            {"VELA_SIP_LOCAL_PORT", std::to_string(vela::test::FreeUdpPort())},
            // The root shares this machine's abstract sockets, where the product locks live: a machine
            // folder of its own keeps them apart from any client running here.
            {"VELA_MACHINE_DIR",
             "/var/tmp/vela-machine-" +
                 std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())},
            {"VELA_PACKAGE_PUBLIC_KEY", services.Get("VELA_PACKAGE_PUBLIC_KEY")},
            {"VELA_UPDATE_KEY", Trimmed(ReadAll(services.Folder() / "devservice/update-signing.pub"))},
            // No session bus: the root has no D-Bus to start one with.
            {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}};
    }

    // The command in the root, as root or as the consultant; its output goes to the root's log.
    std::vector<std::string> InRootArgv(const std::vector<std::string>& command, bool asUser) const {
        std::vector<std::string> argv{Debroot(), "run", root.string()};
        if (asUser) {
            argv.insert(argv.end(), {"--user", kUser});
            for (const auto& [key, value] : consultant.env)
                argv.push_back("--env=" + key + "=" + value);
        }
        argv.push_back("--");
        argv.insert(argv.end(), command.begin(), command.end());
        return argv;
    }
    int InRoot(const std::vector<std::string>& command, bool asUser = false) {
        return RunToEnd(InRootArgv(command, asUser), log);
    }
    // apt-get in the root with the package cache every root shares, waiting for any other root's apt.
    int AptInRoot(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{Debroot(), "apt", root.string(), "-y", "-q", "--no-install-recommends"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return RunToEnd(argv, log);
    }

    // The installed client in the root, as the consultant.
    void StartClient(Side& side) override {
        if (&side != &consultant) return RemoteControlPair::StartClient(side);
        side.client = std::make_unique<vela::test::PeerProcess>();
        ASSERT_TRUE(side.client->start(InRootArgv({program}, true), side.home / "client.log"));
    }
    bool ClientRunning(Side& side) override {
        if (&side != &consultant) return RemoteControlPair::ClientRunning(side);
        return !ProcessesOf(root / program.substr(1)).empty();
    }

    // The customer signed in on his calls page and the consultant's installed client started.
    void StartBoth() {
        pattern = customer.x.DrawQuadrants(1280, 800);
        StartClient(customer);
        ASSERT_NO_FATAL_FAILURE(OpenCallsPage(customer));
    }

    // "Вход" on the banner opens the sign-in dialog: login, password, "Войти"; then the calls page.
    void SignInConsultant() {
        const auto banner = consultant.desk.WaitForWindow(kMainTitle, 430, 280, kWait);
        ASSERT_TRUE(banner) << "no banner\n" << ClientLogs(consultant);
        Shot("consultant-not-signed-in");
        consultant.desk.Click(banner->x + kBannerSignIn.x, banner->y + kBannerSignIn.y);
        const auto dialog = consultant.desk.WaitForTitle(kSignInTitle, kWait);
        if (!dialog) Shot("no-sign-in");
        ASSERT_TRUE(dialog) << "no sign-in dialog\n" << ClientLogs(consultant);
        Shot("consultant-signs-in");
        consultant.desk.Click(dialog->x + kSignInLogin.x, dialog->y + kSignInLogin.y);
        consultant.Type(kUser);
        consultant.desk.Click(dialog->x + kSignInPassword.x, dialog->y + kSignInPassword.y);
        consultant.Type("petrova-2026");
        Shot("consultant-sign-in-filled");
        consultant.desk.Click(dialog->x + kSignInButton.x, dialog->y + kSignInButton.y);
        // The banner turns into the signed-in one once the service has let her in.
        EXPECT_TRUE(consultant.desk.WaitForNoWindow(kSignInTitle, dialog->width, dialog->height, kWait));
        EXPECT_TRUE(WaitUntil([&] { return ServiceLines("login=" + kUser) > 0; }));
        ASSERT_NO_FATAL_FAILURE(OpenCallsPage(consultant));
        Shot("signed-in");
    }

    // The session with the installed viewer library, ended by the consultant closing the viewer.
    void ShareAndEnd() {
        ASSERT_NO_FATAL_FAILURE(ServeAndAssign());
        ASSERT_NO_FATAL_FAILURE(StartSharing());
        const auto pids = ProcessesOf(root / program.substr(1));
        ASSERT_EQ(pids.size(), 1u);
        const std::string maps = ReadAll("/proc/" + std::to_string(pids.front()) + "/maps");
        EXPECT_NE(maps.find(home.string() + "/.local/share/KoBrevik/Lib/VNC/libvela_viewer.so"),
                  std::string::npos)
            << "the viewer is not the installed data package's";
        consultant.x.AskToClose(*viewer);
        ExpectEndedOnBothSides();
    }

    fs::path log, deb, root, home;
    std::string program;  // the installed client, as the root sees it
};

TEST_F(InstalledClient, FromTheDebianPackageShowsTheCustomersScreen) {
    fs::copy_file(deb, root / "tmp" / deb.filename());
    ASSERT_EQ(AptInRoot({"install", "/tmp/" + deb.filename().string()}), 0) << ReadAll(log);
    ASSERT_EQ(InRoot({"dpkg-query", "-W", "vela-client", "libqt6widgets6", "qt6-qpa-plugins"}), 0)
        << ReadAll(log);
    program = "/usr/bin/Vela_Client";

    ASSERT_NO_FATAL_FAILURE(StartBoth());
    StartClient(consultant);
    // First start: no data package yet, the client offers it; "Обновить" fetches it from the service.
    const auto offer = consultant.desk.WaitForWindow(kPackageTitle, kPackageWidth, kPackageHeight, kWait);
    if (!offer) Shot("no-package-window");
    ASSERT_TRUE(offer) << "no package window\n" << ClientLogs(consultant);
    Shot("consultant-package-offered");
    consultant.desk.Click(offer->x + kPackageAccept.x, offer->y + kPackageAccept.y);
    EXPECT_TRUE(WaitUntil([&] {
        return fs::exists(home / ".local/share/KoBrevik/Lib/VNC/libvela_viewer.so");
    })) << ClientLogs(consultant);
    EXPECT_TRUE(consultant.desk.WaitForNoWindow(kPackageTitle, kPackageWidth, kPackageHeight, kWait));
    ASSERT_NO_FATAL_FAILURE(SignInConsultant());
    ShareAndEnd();
}

TEST_F(InstalledClient, FromVelaSetupByAnOrdinaryUserShowsTheCustomersScreen) {
    // The libraries the client needs, as the package names them, from the archive.
    const fs::path fields = scratch.path() / "depends.txt";
    ASSERT_EQ(RunToEnd({"dpkg-deb", "-f", deb.string(), "Depends"}, fields), 0);
    const std::string depends = Trimmed(ReadAll(fields));
    ASSERT_EQ(AptInRoot({"satisfy", depends}), 0) << ReadAll(log);

    // The installer as it is handed out: Vela_Setup, the client beside it and the data package's tree.
    const fs::path dist = home / "dist";
    fs::create_directories(dist / "Lib");
    fs::copy_file(std::getenv("VELA_SETUP_BIN"), dist / "Vela_Setup");
    fs::copy_file(std::getenv("VELA_CLIENT"), dist / "Vela_Client");
    ASSERT_EQ(RunToEnd({"python3", "-c",
                        "import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])",
                        std::getenv("VELA_DATA_PACKAGE"), (dist / "Lib").string()},
                       log),
              0)
        << ReadAll(log);
    ASSERT_EQ(InRoot({"chown", "-R", kUser + ":" + kUser, kUserHome}), 0) << ReadAll(log);
    program = kUserHome + "/.local/share/KoBrevik/Vela/Vela_Client";

    ASSERT_NO_FATAL_FAILURE(StartBoth());
    vela::test::PeerProcess setup;
    // The client the wizard starts writes to the installer's output.
    const fs::path output = consultant.home / "client.log";
    ASSERT_TRUE(setup.start(InRootArgv({kUserHome + "/dist/Vela_Setup"}, true), output));
    const auto wizard = consultant.desk.WaitForTitle(kMainTitle, kWait);
    ASSERT_TRUE(wizard) << ReadAll(output);
    Shot("setup-welcome");
    consultant.desk.Click(wizard->x + kWizardNext.x, wizard->y + kWizardNext.y);  // "Далее"
    Shot("setup-before-install");
    consultant.desk.Click(wizard->x + kWizardNext.x, wizard->y + kWizardNext.y);  // "Установка"
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(root / program.substr(1)); })) << ReadAll(output);
    EXPECT_TRUE(WaitUntil([&] {
        return fs::exists(home / ".config/KoBrevik/Uninstall/Ko-Brevik Vela.manifest");
    })) << ReadAll(output);
    Shot("setup-completed");
    consultant.desk.Click(wizard->x + kWizardNext.x, wizard->y + kWizardNext.y);  // "Запустить"
    const auto ended = setup.wait(kWait);
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << ReadAll(output);
    ASSERT_TRUE(WaitUntil([&] { return ClientRunning(consultant); })) << "the wizard started no client";
    ASSERT_NO_FATAL_FAILURE(SignInConsultant());
    ShareAndEnd();
}

}  // namespace
}  // namespace vela::ui::test
