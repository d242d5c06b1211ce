// The vela-relay program's options: --help lists every limit and time-out, the start line shows the
// ones in force, and numbers that make no sense are refused.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/relay/RelayFixture.h"
#include "tools/relay/RelayProbe.h"

namespace vela::test {
namespace {

// Every limit option the program has; --help must name each one, and the start-line test sets each
// to a value of its own.
const char* const kLimits[] = {"--max-connections",     "--max-per-source",
                               "--max-held-per-source", "--handshake-seconds",
                               "--sharer-wait-seconds", "--paired-idle-seconds",
                               "--max-wrong-codes",     "--max-wrong-codes-per-session",
                               "--lockout-seconds"};

// Each test asserts this is not empty first, so an unset variable fails the test rather than
// running an empty command.
std::string Relay() {
    const char* bin = std::getenv("VELA_RELAY_BIN");
    return bin == nullptr ? std::string() : bin;
}

// Reads the whole file; a file that cannot be opened gives an empty string, so callers simply see
// no match yet.
std::string Read(const std::filesystem::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(RelayOptions, HelpListsEveryLimitWithItsDefault) {
    ASSERT_FALSE(Relay().empty());
    ScratchDir dir("relay-help");
    ASSERT_EQ(RunToEnd({Relay(), "--help"}, dir.path() / "help.txt"), 0);
    const std::string help = Read(dir.path() / "help.txt");
    for (const char* option : kLimits)
        EXPECT_NE(help.find(option), std::string::npos) << option;
    // Only one default is checked, by its exact wording in the help text.
    EXPECT_NE(help.find("(default 5)"), std::string::npos) << help;
}

TEST(RelayOptions, TheStartLineShowsTheLimitsInForceAndNonsenseIsRefused) {
    ASSERT_FALSE(Relay().empty());
    ScratchDir dir("relay-start");
    MakeRelayCertificates(dir.path());
    const std::string cert = (dir.path() / "server.pem").string(), key = (dir.path() / "server.key").string();
    // Zero, a negative number, trailing junk and an empty value must each end the program with
    // exit status 2 before it serves.
    for (const char* bad : {"0", "-3", "7x", ""}) {
        EXPECT_EQ(RunToEnd({Relay(), "--cert", cert, "--key", key, "--max-per-source", bad},
                           dir.path() / "bad.txt"),
                  2)
            << bad;
    }
    PeerProcess relay;
    const auto log = dir.path() / "relay.txt";
    ASSERT_TRUE(relay.start({Relay(), "--cert",
                             cert,    "--key",
                             key,     "--max-connections",
                             "300",   "--max-per-source",
                             "7",     "--max-held-per-source",
                             "20",    "--handshake-seconds",
                             "4",     "--sharer-wait-seconds",
                             "120",   "--paired-idle-seconds",
                             "600",   "--max-wrong-codes",
                             "3",     "--max-wrong-codes-per-session",
                             "4",     "--lockout-seconds",
                             "90"},
                            log));
    std::string out;
    // Polls every 10 ms for up to 3000 tries, about 30 s, and stops at the first full line or when
    // the relay exits.
    for (int i = 0; i < 3000 && relay.running() && out.find('\n') == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        out = Read(log);
    }
    // Stopped before the check, so a failed expectation leaves no relay running.
    relay.stop();
    EXPECT_NE(out.find("max-connections 300, max-per-source 7, max-held-per-source 20, handshake-seconds 4, "
                       "sharer-wait-seconds 120, paired-idle-seconds 600, max-wrong-codes 3, "
                       "max-wrong-codes-per-session 4, lockout-seconds 90"),
              std::string::npos)
        << out;
}

// Waits until the log holds text; the log so far.
std::string WaitForLog(const std::filesystem::path& log, const std::string& text, PeerProcess& relay) {
    // Returns once the text appears, the relay exits or 60 s pass; callers must check the result
    // for the text themselves.
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((out = Read(log)).find(text) == std::string::npos && relay.running() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return out;
}

// "Max open files" soft and hard from /proc/<pid>/limits.
std::pair<std::string, std::string> OpenFilesLimits(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(in, line)) {
        // rfind from position 0 only matches at the start, so this keeps just the line that begins
        // with the label.
        if (line.rfind("Max open files", 0) != 0) continue;
        // With the label cut off, the first two fields are soft and hard; a line such as "Max open
        // files 1024 4096 files" gives {"1024", "4096"}. No such line gives a pair of empty
        // strings.
        std::istringstream fields(line.substr(std::strlen("Max open files")));
        std::string soft, hard;
        fields >> soft >> hard;
        return {soft, hard};
    }
    return {};
}

// Started with the usual low soft limit of open files, the relay raises it to the hard one; where the
// hard one is too low for the connections it is to hold, it holds fewer and says so.
TEST(RelayOptions, RaisesTheSoftLimitOfOpenFilesAndHoldsNoMoreConnectionsThanItAllows) {
    ASSERT_FALSE(Relay().empty());
    if (!HaveProgram("prlimit")) GTEST_SKIP() << "prlimit is missing";
    rlimit own{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
    // An unlimited or small hard limit leaves neither row meaningful, so the test is skipped.
    if (own.rlim_max == RLIM_INFINITY || own.rlim_max < 2048) GTEST_SKIP() << "the hard limit is too low";
    ScratchDir dir("relay-files");
    MakeRelayCertificates(dir.path());
    const std::string hard = std::to_string(own.rlim_max);
    struct Row {
        std::string limits;  // soft:hard
        std::string expectedSoft;
        std::string expectedLine;
    };
    // With the hard limit available the soft one is raised and max-connections stays 1024; with
    // 256:256 nothing can be raised and the relay holds 192, fewer than its 256 descriptors.
    const Row rows[] = {
        {"1024:" + hard, hard, "max-connections 1024, "},
        {"256:256", "256", "max-connections 192, "},
    };
    for (const Row& row : rows) {
        // One log per row, named by the expected soft limit, so the second run does not read the
        // first run's lines.
        const auto log = dir.path() / ("relay-" + row.expectedSoft + ".txt");
        PeerProcess relay;
        ASSERT_TRUE(
            relay.start({"prlimit", "--nofile=" + row.limits, Relay(), "--cert",
                         (dir.path() / "server.pem").string(), "--key", (dir.path() / "server.key").string()},
                        log));
        const std::string out = WaitForLog(log, "listening", relay);
        ASSERT_NE(out.find("listening"), std::string::npos) << out;
        EXPECT_EQ(OpenFilesLimits(relay.pid()).first, row.expectedSoft) << out;
        EXPECT_NE(out.find(row.expectedLine), std::string::npos) << out;
        // The start line gives the open-files value in force inside parentheses, right after it.
        EXPECT_NE(out.find("open-files " + row.expectedSoft + ")"), std::string::npos) << out;
        relay.stop();
    }
}

// Descriptors run out under the relay (here its limit is lowered while it runs): it says so and pauses
// between tries instead of spinning, and once descriptors are to be had it accepts and pairs again.
// (No connection ends while none are left: the undefined-behaviour checker probes memory through a
// pipe it then cannot open, and would take the ending thread's sound state for a broken one.)
TEST(RelayOptions, WhenDescriptorsRunOutTheRelayPausesAndRecovers) {
    ASSERT_FALSE(Relay().empty());
    if (!HaveProgram("prlimit")) GTEST_SKIP() << "prlimit is missing";
    ScratchDir dir("relay-emfile");
    MakeRelayCertificates(dir.path());
    const auto log = dir.path() / "relay.txt";
    // The relay runs as a separate process here, so the port is chosen beforehand and passed on
    // the command line.
    const int port = FreeTcpPort();
    PeerProcess relay;
    ASSERT_TRUE(relay.start({Relay(), "--cert", (dir.path() / "server.pem").string(), "--key",
                             (dir.path() / "server.key").string(), "--port", std::to_string(port),
                             "--max-per-source", "100", "--handshake-seconds", "3600"},
                            log));
    ASSERT_NE(WaitForLog(log, "listening", relay).find("listening"), std::string::npos) << Read(log);

    // Counts the relay's open descriptors; if the directory cannot be read, the error leaves an
    // end iterator and the count is 0.
    const auto openFiles = [&] {
        std::error_code error;
        const auto fds = std::filesystem::path("/proc") / std::to_string(relay.pid()) / "fd";
        return std::distance(std::filesystem::directory_iterator(fds, error), {});
    };
    std::vector<std::unique_ptr<RelayProbe>> silent;
    for (int i = 0; i < 40; ++i) {
        silent.push_back(std::make_unique<RelayProbe>("127.0.0.2", port));
        ASSERT_TRUE(silent.back()->Connected()) << i;
    }
    // Waits until the relay has accepted the forty connections, so the lower limit set next is
    // below what it already holds.
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         openFiles() < 40 && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(openFiles(), 40);
    const std::string pid = std::to_string(relay.pid());
    rlimit own{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
    // The soft limit drops to 32 while more are open, so every further accept fails; nothing after
    // the colon leaves the hard limit as it was.
    ASSERT_EQ(RunToEnd({"prlimit", "--pid", pid, "--nofile=32:"}, dir.path() / "prlimit.txt"), 0);

    // Timed from before the connection that cannot be accepted, so elapsed covers every failed
    // try.
    const auto start = std::chrono::steady_clock::now();
    RelayProbe waiting("127.0.0.3", port);
    ASSERT_TRUE(waiting.Connected());
    std::string out = WaitForLog(log, "cannot accept connections (Too many open files)", relay);
    ASSERT_NE(out.find("cannot accept connections (Too many open files)"), std::string::npos) << out;
    // Raises the relay's soft limit back to the test process's own soft limit, which makes
    // descriptors available again.
    ASSERT_EQ(RunToEnd({"prlimit", "--pid", pid, "--nofile=" + std::to_string(own.rlim_cur) + ":"},
                       dir.path() / "prlimit.txt"),
              0);
    out = WaitForLog(log, "accepting connections again after ", relay);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    const auto at = out.find("accepting connections again after ");
    ASSERT_NE(at, std::string::npos) << out;
    // atoll reads the number right after the phrase, the count of tries the relay made.
    const long long tries = std::atoll(out.c_str() + at + std::strlen("accepting connections again after "));
    // Pauses of 50 ms and more allow some twenty tries a second; a loop that spins makes thousands.
    EXPECT_GE(tries, 1);
    // Allows 10 tries plus one per 25 ms; for example, 2 s elapsed allows at most 90, far below
    // what a spinning loop would make.
    EXPECT_LE(tries, 10 + elapsed.count() / 25) << out;

    // The silent connections are closed only after recovery has been seen, so none ends while
    // descriptors are exhausted.
    silent.clear();
    // Fresh addresses, so the pairing depends on neither the silent connections' address nor the
    // waiting one's.
    RelayProbe sharer("127.0.0.4", port), viewer("127.0.0.5", port);
    const std::string ca = (dir.path() / "ca.pem").string();
    ASSERT_TRUE(sharer.StartTls(ca));
    sharer.Greet({sharing::RelayRole::Share, 77, "123456"});
    EXPECT_EQ(sharer.Reply(), (sharing::RelayReply{sharing::RelayReplyKind::Wait, {}}));
    ASSERT_TRUE(viewer.StartTls(ca));
    viewer.Greet({sharing::RelayRole::View, 77, "123456"});
    EXPECT_EQ(viewer.Reply(), (sharing::RelayReply{sharing::RelayReplyKind::Ok, {}}));
    relay.stop();
}

}  // namespace
}  // namespace vela::test
