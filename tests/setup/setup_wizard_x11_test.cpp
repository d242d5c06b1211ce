// Vela_Setup itself under Xvfb, driven by real mouse and keyboard input (xdotool), in a scratch home:
// the wizard installs and starts the client; a second installer is refused while the first runs; the
// hidden mode installs without a window and closes a running client before replacing its program; the
// uninstaller started from the installed folder removes everything. A screenshot of each page goes to
// the build folder (setup-screens/).
#include "client/ui/DesktopPackage.h"
#include "common/ProdMutex.h"
#include "setup_test_support.h"
#include "support/LocalServices.h"
#include "support/XDesktop.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

using namespace vela::setup::test;
using namespace std::chrono_literals;
using vela::test::XDesktop;

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return condition();
}

// The processes of this user that run the given program file.
std::vector<pid_t> ProcessesOf(const fs::path& program) {
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        std::string exe = fs::read_symlink(entry.path() / "exe", ec).string();
        if (ec) continue;
        if (exe.size() > 10 && exe.compare(exe.size() - 10, 10, " (deleted)") == 0)
            exe.resize(exe.size() - 10);
        if (exe == program.string()) pids.push_back(std::stoi(name));
    }
    return pids;
}

class SetupWizardX11 : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!XDesktop::HaveTools(&why, XDesktop::Tray::Off)) {
            if (vela::test::PeersRequired()) FAIL() << why << " is not installed";
            GTEST_SKIP() << why << " is not installed (scripts/install-deps installs it)";
        }
        ASSERT_TRUE(desktop_.Start(&why, XDesktop::Tray::Off)) << why;
        home_ = MakeHome(scratch_.path());
        vela::ui::test::PreinstallDataPackage(home_ / ".local/share");  // the client starts as usual
        dist_ = scratch_.path() / "dist";
        fs::create_directories(dist_);
        fs::copy_file(Env("VELA_SETUP_BIN"), dist_ / "Vela_Setup");
        fs::copy_file(Env("VELA_CLIENT_BIN"), dist_ / "Vela_Client");
        target_ = home_ / ".local/share/KoBrevik/Vela";
        screens_ = vela::test::BinaryDir() / "setup-screens";
        fs::create_directories(screens_);
        // The programs see only the scratch home, runtime, machine and log folders.
        const fs::path runtime = scratch_.path() / "runtime";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        Set("HOME", home_.string());
        Set("XDG_DATA_HOME", (home_ / ".local/share").string());
        Set("XDG_CONFIG_HOME", (home_ / ".config").string());
        Set("XDG_RUNTIME_DIR", runtime.string());
        Set("VELA_MACHINE_DIR", (scratch_.path() / "machine").string());
        Set("VELA_LOG_DIR", (scratch_.path() / "logs").string());
        Set("DISPLAY", desktop_.Display());
        Set("QT_QPA_PLATFORM", "xcb");
        Set("VELA_SETUP_SCOPE", "user");
        if (Env("LSAN_OPTIONS").empty())  // the X and D-Bus libraries keep a few blocks to the end
            Set("LSAN_OPTIONS", "suppressions=" + (vela::test::SourceDir() / "tests/lsan.supp").string());
        ::unsetenv("XDG_SESSION_ID");
    }
    void TearDown() override {
        for (const pid_t pid : ProcessesOf(target_ / "Vela_Client"))
            ::kill(pid, SIGKILL);
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second.has_value())
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }
    void Set(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    // The id of the visible window whose title is exactly title, waiting for it; 0 when none came.
    unsigned long WaitWindow(const std::string& title) {
        const auto window = desktop_.WaitForTitle(title, 60s);
        return window ? window->id : 0;
    }
    void Click(unsigned long window, int x, int y) { ASSERT_TRUE(desktop_.ClickIn(window, x, y)); }
    void PressReturn(unsigned long window) { ASSERT_TRUE(desktop_.KeyIn(window, "Return")); }
    void Screenshot(const std::string& name) {
        EXPECT_TRUE(desktop_.Screenshot(screens_ / (name + ".png"))) << name;
    }
    int WaitExit(vela::test::PeerProcess& process, std::chrono::seconds timeout = 120s) {
        const std::optional<int> status = process.wait(timeout);
        if (!status) return -2;
        return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    }
    void WriteOptions(const std::string& text) { WriteText(dist_ / "SetupSettings.ini", text); }
    std::string Setup() const { return (dist_ / "Vela_Setup").string(); }

    vela::test::ScratchDir scratch_{"setup-x11"};
    XDesktop desktop_;
    fs::path home_, dist_, target_, screens_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

constexpr int kNextX = 695, kNextY = 472, kCloseX = 758, kCloseY = 28;

// Without any option file: the run box, ticked by default, starts the installed client.
TEST_F(SetupWizardX11, TheWizardInstallsByMouseAndStartsTheClientThenTheUninstallerRemovesIt) {
    const auto before = Snapshot(home_);
    vela::test::PeerProcess setup;
    ASSERT_TRUE(setup.start({Setup()}, scratch_.path() / "setup.log"));
    const unsigned long window = WaitWindow("Ко-Бревик: Вела");
    ASSERT_NE(window, 0u) << ReadText(scratch_.path() / "setup.log");
    Screenshot("1-welcome");
    Click(window, kNextX, kNextY);  // "Далее  >"
    Screenshot("2-before-install");
    EXPECT_FALSE(fs::exists(target_ / "Vela_Client"));
    Click(window, kNextX, kNextY);  // "Установка"
    ASSERT_TRUE(WaitUntil(
        [&] { return fs::exists(home_ / ".config/KoBrevik/Uninstall/Ko-Brevik Vela.manifest"); }, 60s));
    Screenshot("3-completed");
    for (const fs::path& made :
         {target_ / "Vela_Client", target_ / "__uninstall", home_ / "Desktop/Ко-Бревик Вела.desktop",
          home_ / ".local/share/applications/kobrevik-vela.desktop",
          home_ / ".config/autostart/Link for Vela_Client.desktop"})
        EXPECT_TRUE(fs::is_regular_file(made)) << made;
    Click(window, kNextX, kNextY);  // "Запустить"
    EXPECT_EQ(WaitExit(setup), 0);
    ASSERT_TRUE(WaitUntil([&] { return !ProcessesOf(target_ / "Vela_Client").empty(); }, 60s))
        << "the installed client was not started";

    // The uninstaller, started from the installed folder, asks the user before it closes the running
    // client; "Нет" leaves the client running and removes nothing.
    {
        vela::test::PeerProcess declined;
        ASSERT_TRUE(declined.start({(target_ / "__uninstall").string()}, scratch_.path() / "declined.log"));
        const unsigned long ask = WaitWindow("Подтверждение");
        ASSERT_NE(ask, 0u) << ReadText(scratch_.path() / "declined.log");
        Screenshot("4-uninstall-asks");
        ASSERT_TRUE(desktop_.KeyIn(ask, "Escape"));  // "Нет"
        EXPECT_EQ(WaitExit(declined), 1);
        EXPECT_FALSE(ProcessesOf(target_ / "Vela_Client").empty()) << "closed without the user's word";
        EXPECT_TRUE(fs::exists(target_ / "__uninstall"));
    }
    // Asked again, "Да" (the default) closes it and the removal goes on.
    vela::test::PeerProcess uninstall;
    ASSERT_TRUE(uninstall.start({(target_ / "__uninstall").string()}, scratch_.path() / "uninstall.log"));
    const unsigned long ask = WaitWindow("Подтверждение");
    ASSERT_NE(ask, 0u) << ReadText(scratch_.path() / "uninstall.log");
    PressReturn(ask);
    // The client's own windows carry the product's name too: wait for it to be gone first.
    EXPECT_TRUE(WaitUntil([&] { return ProcessesOf(target_ / "Vela_Client").empty(); }, 60s))
        << "the uninstaller did not close the running client";
    const unsigned long removal = WaitWindow("Ко-Бревик: Вела");
    ASSERT_NE(removal, 0u) << ReadText(scratch_.path() / "uninstall.log") << "windows: "
                           << desktop_.Xdo({"search", "--onlyvisible", "--name", ".", "getwindowname", "%@"});
    Screenshot("4-uninstall");
    Click(removal, kNextX, kNextY);  // "Удалить"
    const unsigned long done = WaitWindow("Информация");
    ASSERT_NE(done, 0u);
    Screenshot("5-uninstall-done");
    PressReturn(done);
    EXPECT_EQ(WaitExit(uninstall), 0);
    // The script removes the uninstaller and the program folder once the uninstaller has ended.
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists(target_); }, 60s));
    // The session bus the desktop libraries start for a message box is the desktop's, not the installer's.
    fs::remove_all(home_ / ".dbus");
    // The phone's message log, which the client keeps in the user's downloads, is the user's to keep.
    fs::remove(home_ / "Downloads/SIP.log");
    if (fs::is_directory(home_ / "Downloads") && fs::is_empty(home_ / "Downloads"))
        fs::remove(home_ / "Downloads");
    EXPECT_EQ(Difference(before, Snapshot(home_)), "");
}

TEST_F(SetupWizardX11, ASecondInstallerIsRefusedWhileTheFirstRuns) {
    vela::test::PeerProcess first, second;
    ASSERT_TRUE(first.start({Setup()}, scratch_.path() / "first.log"));
    const unsigned long window = WaitWindow("Ко-Бревик: Вела");
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(second.start({Setup()}, scratch_.path() / "second.log"));
    const unsigned long refusal = WaitWindow("Информация");
    ASSERT_NE(refusal, 0u);
    Screenshot("6-second-installer");
    PressReturn(refusal);
    EXPECT_EQ(WaitExit(second), 1);
    EXPECT_TRUE(first.running());

    // Closing the unfinished wizard asks first; "Да" (the default) closes it, nothing installed.
    Click(window, kCloseX, kCloseY);
    const unsigned long ask = WaitWindow("Подтверждение");
    ASSERT_NE(ask, 0u);
    Screenshot("7-close-asks");
    PressReturn(ask);
    EXPECT_EQ(WaitExit(first), 0);
    EXPECT_FALSE(fs::exists(target_));
}

TEST_F(SetupWizardX11, HiddenModeInstallsWithoutAWindowAndClosesARunningClientFirst) {
    WriteOptions("[SetupOptions]\nHideMode=1\n");
    vela::test::PeerProcess setup;
    ASSERT_TRUE(setup.start({Setup()}, scratch_.path() / "hidden-1.log"));
    EXPECT_EQ(WaitExit(setup), 0) << ReadText(scratch_.path() / "hidden-1.log");
    ASSERT_TRUE(fs::is_regular_file(target_ / "Vela_Client"));
    EXPECT_TRUE(fs::is_regular_file(home_ / ".config/KoBrevik/Uninstall/Ko-Brevik Vela.ini"));

    // The installed client runs and holds its presence flag.
    vela::test::PeerProcess client;
    ASSERT_TRUE(client.start({(target_ / "Vela_Client").string()}, scratch_.path() / "client.log", target_));
    ASSERT_TRUE(
        WaitUntil([] { return vela::CheckProductMutex(QString::fromLatin1(vela::kClientGlobalMutex)); }, 60s))
        << ReadText(scratch_.path() / "client.log");
    struct stat old {};
    ::stat((target_ / "Vela_Client").c_str(), &old);

    vela::test::PeerProcess again;
    ASSERT_TRUE(again.start({Setup()}, scratch_.path() / "hidden-2.log"));
    EXPECT_EQ(WaitExit(again), 0) << ReadText(scratch_.path() / "hidden-2.log");
    EXPECT_FALSE(client.running()) << "the running client was not closed";
    struct stat now {};
    ::stat((target_ / "Vela_Client").c_str(), &now);
    EXPECT_NE(now.st_ino, old.st_ino) << "the program was not replaced";
    EXPECT_TRUE(desktop_.Xdo({"search", "--name", "Ко-Бревик"}).empty()) << "a window is left";
}

TEST_F(SetupWizardX11, TheTwoStepInstallerFinishesAtOnceUnderItsOwnProductName) {
    WriteOptions("[SetupOptions]\nOnlyTwoStepsInstaller=1\nProductName=Вела Плюс\n");
    vela::test::PeerProcess setup;
    ASSERT_TRUE(setup.start({Setup()}, scratch_.path() / "two-steps.log"));
    const unsigned long window = WaitWindow("Вела Плюс");  // the caption carries the configured name
    ASSERT_NE(window, 0u) << ReadText(scratch_.path() / "two-steps.log");
    Click(window, kNextX, kNextY);  // "Далее  >" goes straight to the last page
    Screenshot("8-two-steps-completed");
    Click(window, kNextX, kNextY);  // "Готово"
    EXPECT_EQ(WaitExit(setup), 0);
    EXPECT_FALSE(fs::exists(target_)) << "the two-step installer copied files";
}

}  // namespace
