// Closing the client before its program is replaced: the "exit" command goes over the client's
// command channel when the client listens there; without a channel the running processes of that
// program file (and only those) get SIGTERM.
#include "client/remote/CommandChannelServer.h"
#include "client/remote/Variant.h"
#include "setup/ClientCloser.h"
#include "setup/SetupFiles.h"
#include "setup_test_support.h"

#include <QCoreApplication>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace vela::setup;
using namespace vela::setup::test;
using vela::remote::TVariant;

namespace {

class ClientCloserTest : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path runtime = scratch_.path() / "runtime";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        oldRuntime_ = old ? old : "";
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    void TearDown() override {
        if (oldRuntime_.empty())
            ::unsetenv("XDG_RUNTIME_DIR");
        else
            ::setenv("XDG_RUNTIME_DIR", oldRuntime_.c_str(), 1);
    }

    int argc_ = 1;
    char name_[16] = "closer_test";
    char* argv_[2] = {name_, nullptr};
    QCoreApplication app_{argc_, argv_};
    vela::test::ScratchDir scratch_{"client-closer"};
    std::string oldRuntime_;
};

TEST_F(ClientCloserTest, TheExitCommandGoesOverTheCommandChannel) {
    vela::remote::TServerNP_Client channel;
    std::vector<std::pair<TVariant, int>> received;
    channel.SetOnData([&](const TVariant& data, int type, int64_t number) {
        received.emplace_back(data, type);
        if (type == 220)
            channel.SendDatagramm(TVariant::Array({TVariant(0), TVariant(QString())}), 221, 0, number);
    });
    ASSERT_TRUE(channel.Start());
    EXPECT_TRUE(AskClientToQuit(QString::fromStdString((scratch_.path() / "no-such-program").string())));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].second, 220);
    EXPECT_EQ(received[0].first, TVariant::Array({TVariant(QStringLiteral("exit")), TVariant(QString())}));
}

TEST_F(ClientCloserTest, WithoutAChannelOnlyTheProcessesOfThatProgramAreSignalled) {
    // Two copies of one program under different names: only the one being replaced is asked to quit.
    const fs::path installed = scratch_.path() / "installed/Vela_Client";
    const fs::path other = scratch_.path() / "elsewhere/Vela_Client";
    for (const fs::path& copy : {installed, other}) {
        fs::create_directories(copy.parent_path());
        fs::copy_file("/bin/sleep", copy);
    }
    vela::test::PeerProcess a, b;
    ASSERT_TRUE(a.start({installed.string(), "600"}));
    ASSERT_TRUE(b.start({other.string(), "600"}));
    const QString program = QString::fromStdString(installed.string());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (OwnClientProcesses(program).isEmpty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(OwnClientProcesses(program), QList<pid_t>{a.pid()});

    EXPECT_TRUE(AskClientToQuit(program));
    EXPECT_TRUE(WaitForClientToQuit(program, 30000, [](int ms) { SleepStep(ms); }));
    // The program leaves the process list as it tears down its memory; its end is reported a moment
    // later.
    const auto ended = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (a.running() && std::chrono::steady_clock::now() < ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(a.running());
    EXPECT_TRUE(b.running());
    b.stop();
    EXPECT_FALSE(AskClientToQuit(program)) << "nothing left to ask";
}

}  // namespace
