// The installer's guard against a second copy: another local user can neither take it nor stop the
// installer with any name he binds; the same user's (or root's) second installer is still kept out.
#include <gtest/gtest.h>
#include <signal.h>

#include <QString>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "common/ProdMutex.h"
#include "common/other_user.h"
#include "setup/SetupGuard.h"
#include "support/PeerProcess.h"
#include "support/PrivateFolders.h"

namespace vela::setup {
namespace {

class SetupGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        vela::test::UsePrivateRuntime(scratch_.path());
        helper_ = std::getenv("VELA_SETUP_GUARD_HELPER");
        common_ = std::getenv("VELA_COMMON_HELPER");
        ASSERT_TRUE(helper_ != nullptr && common_ != nullptr);
    }
    void TearDown() override { DestroyAllProductMutex(); }

    // Starts argv and returns its first line ("held" or "failed") once it printed it.
    std::string Start(test::PeerProcess& p, const std::vector<std::string>& argv) {
        const auto out = scratch_.path() / ("out-" + std::to_string(++runs_) + ".txt");
        if (!p.start(argv, out)) return "not started";
        std::string text;
        for (int i = 0; i < 6000 && text.find('\n') == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::ifstream in(out);
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            if (!p.running() && text.find('\n') == std::string::npos) break;
        }
        return text.substr(0, text.find('\n'));
    }
    static void Kill(test::PeerProcess& p) {
        ::kill(p.pid(), SIGKILL);
        p.stop();
    }

    test::ScratchDir scratch_{"setup-guard"};
    const char* helper_ = nullptr;
    const char* common_ = nullptr;
    int runs_ = 0;
};

TEST_F(SetupGuardTest, ASecondInstallerOfTheSameScopeIsKeptOut) {
    for (const bool machineWide : {false, true}) {
        SCOPED_TRACE(machineWide ? "machine-wide" : "per user");
        if (machineWide && ::geteuid() != 0) GTEST_SKIP() << "a machine-wide installation is root's";
        test::PeerProcess first;
        ASSERT_EQ(Start(first, {helper_, machineWide ? "machine" : "user"}), "held");
        EXPECT_FALSE(TakeSetupGuard(machineWide));
        Kill(first);  // a crashed installer leaves nothing behind
        EXPECT_TRUE(TakeSetupGuard(machineWide));
        DestroyAllProductMutex();
    }
}

TEST_F(SetupGuardTest, AnotherLocalUserCannotStopEitherInstallation) {
    if (const std::string why = test::OtherUserUnavailable(); !why.empty()) GTEST_SKIP() << why;
    const uid_t stranger = test::UnusedUid();
    const auto home = scratch_.path() / "stranger";
    test::GiveHome(home, stranger);
    // Whatever he binds or locks: the machine-wide name every installer used to take, and both guards.
    test::PeerProcess oldName, userGuard, machineGuard;
    EXPECT_EQ(
        Start(oldName, test::AsUser(stranger, home,
                                    {common_, "hold", "Global\\{F35156CE-A66C-47C0-8515-9E6CE963D4A6}"})),
        "held");
    EXPECT_EQ(Start(userGuard, test::AsUser(stranger, home, {helper_, "user"})), "held");
    EXPECT_EQ(Start(machineGuard, test::AsUser(stranger, home, {helper_, "machine"})), "failed");
    EXPECT_TRUE(TakeSetupGuard(false));
    EXPECT_TRUE(TakeSetupGuard(true));
    const auto lock = std::filesystem::path(std::getenv("VELA_MACHINE_DIR")).string() + "-root";
    EXPECT_EQ(std::filesystem::status(lock).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    Kill(oldName);
    Kill(userGuard);
}

}  // namespace
}  // namespace vela::setup
