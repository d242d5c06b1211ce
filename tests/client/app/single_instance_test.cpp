// Vela_Client as a process: one copy per session, the second refused with "Вела уже запущен."
// and exit code 0 while the first goes on untouched; a clean end on SIGTERM; a killed copy does
// not block the next start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QString>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/ProdMutex.h"
#include "support/PeerProcess.h"
#include "support/PrivateFolders.h"

namespace {

using namespace std::chrono_literals;

// The two names a running client holds; the tests check them from outside the client's process
// with CheckProductMutex, so they see what a second copy would see.
const QString kSession = QString::fromLatin1(vela::kClientSessionMutex);
const QString kGlobal = QString::fromLatin1(vela::kClientGlobalMutex);

// A child process whose exit status we can read.
class Child {
public:
    // Forks and execs the program with no arguments. In the child both stdout and stderr are
    // appended to the one output file. If exec fails the child leaves with 127 through _exit,
    // which skips the test process's exit handlers and stdio buffers.
    Child(const std::string& program, const std::filesystem::path& output) {
        pid_ = ::fork();
        if (pid_ == 0) {
            // If the file cannot be opened, the child keeps the test's own stdout and stderr.
            const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (out >= 0) {
                ::dup2(out, 1);
                ::dup2(out, 2);
            }
            ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    // Kills and reaps a child that is still known, so a test that stops at a failed ASSERT leaves
    // no client behind. After Wait has reaped the process, pid_ is -1 and nothing is signalled.
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // The exit status once the process ended within the time-out, else -1.
    int Wait(std::chrono::milliseconds timeout) {
        // Polls with WNOHANG every 20 ms until the deadline, so a 60 s time-out costs only as long
        // as the process really takes.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // The process is reaped here; clearing pid_ keeps the destructor from signalling
                // or waiting for a pid that may be reused.
                pid_ = -1;
                // A normal exit gives its code; death by a signal gives 128 plus the signal
                // number, as shells report it. For example SIGKILL (9) gives 137, which
                // AKilledCopyDoesNotBlockTheNextStart expects.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }
    bool Running() {
        int status = 0;
        // waitpid returns 0 only while the child lives. A child that has ended is reaped by this
        // call, and later calls fail, which also reads as not running.
        return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
    }
    void Signal(int signo) { ::kill(pid_, signo); }

private:
    pid_t pid_ = -1;
};

std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The client's path comes from VELA_CLIENT; without it every test fails at once.
        client_ = std::getenv("VELA_CLIENT") ? std::getenv("VELA_CLIENT") : "";
        ASSERT_FALSE(client_.empty());
        // Puts the client's folders under the scratch folder, where Log() later looks for the
        // logs.
        vela::test::UsePrivateClientFolders(scratch_.path());
    }
    // Waits until a started client holds both its names (it takes the session name first).
    static bool WaitUntilRunning(Child& c) {
        // Up to 1000 tries 10 ms apart, about 10 s. It gives up early, returning false, once the
        // child has exited, for example when it was refused or crashed.
        for (int i = 0; i < 1000 && c.Running(); ++i) {
            if (vela::CheckProductMutex(kSession) && vela::CheckProductMutex(kGlobal)) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // Joins every file one level inside each subfolder of logs; files lying directly in logs are
    // not read.
    std::string Log() {
        std::string all;
        for (const auto& dir : std::filesystem::directory_iterator(scratch_.path() / "logs"))
            if (dir.is_directory())
                for (const auto& f : std::filesystem::directory_iterator(dir.path()))
                    all += ReadAll(f.path());
        return all;
    }
    static int Count(const std::string& text, const std::string& what) {
        int n = 0;
        // The search restarts one character after each match, so overlapping matches are counted
        // too.
        for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
            ++n;
        return n;
    }
    vela::test::ScratchDir scratch_{"singleinstance"};
    std::string client_;
};

TEST_F(SingleInstanceTest, ASecondCopyIsRefusedAndTheFirstGoesOnUntilSigterm) {
    Child first(client_, scratch_.path() / "first.txt");
    ASSERT_TRUE(WaitUntilRunning(first)) << ReadAll(scratch_.path() / "first.txt");
    EXPECT_TRUE(vela::CheckProductMutex(kGlobal));

    Child second(client_, scratch_.path() / "second.txt");
    // A refused copy ends with exit code 0 well within the time-out.
    EXPECT_EQ(second.Wait(60s), 0);
    EXPECT_NE(ReadAll(scratch_.path() / "second.txt").find("Вела уже запущен."), std::string::npos);

    // The first copy and its names are untouched.
    EXPECT_TRUE(first.Running());
    EXPECT_TRUE(vela::CheckProductMutex(kSession));
    EXPECT_TRUE(vela::CheckProductMutex(kGlobal));

    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(60s), 0);
    EXPECT_FALSE(vela::CheckProductMutex(kSession));
    EXPECT_FALSE(vela::CheckProductMutex(kGlobal));

    const std::string log = Log();
    // Both copies start and stop their logs, so each banner appears twice; only the second copy
    // writes the refusal line.
    EXPECT_EQ(Count(log, ">>LOG_STARTED------["), 2);
    EXPECT_EQ(Count(log, ">>LOG_STOPPED------["), 2);
    EXPECT_EQ(Count(log, "\tStart\tВела уже запущен."), 1);
    EXPECT_EQ(Count(log, "\tEDS\tАктивация завершена"), 2);
    EXPECT_EQ(Count(log, "\tLogThread\tTerminate"), 2);
    // The last lines of the log are the first copy's "Terminate" and its stop banner.
    const size_t lastTerminate = log.rfind("\tLogThread\tTerminate");
    const size_t lastStop = log.rfind(">>LOG_STOPPED------[");
    EXPECT_LT(lastTerminate, lastStop);
    // The first line break after the last stop banner is the final two bytes, so nothing is
    // written after that banner.
    EXPECT_EQ(log.find("\r\n", lastStop), log.size() - 2);
}

TEST_F(SingleInstanceTest, AKilledCopyDoesNotBlockTheNextStart) {
    {
        Child crashed(client_, scratch_.path() / "crashed.txt");
        ASSERT_TRUE(WaitUntilRunning(crashed));
        crashed.Signal(SIGKILL);
        EXPECT_EQ(crashed.Wait(60s), 128 + SIGKILL);
    }
    Child next(client_, scratch_.path() / "next.txt");
    // The next copy must take both names even though the killed copy never released them.
    ASSERT_TRUE(WaitUntilRunning(next)) << ReadAll(scratch_.path() / "next.txt");
    EXPECT_TRUE(vela::CheckProductMutex(kGlobal));
    next.Signal(SIGTERM);
    EXPECT_EQ(next.Wait(60s), 0);
}

}  // namespace
