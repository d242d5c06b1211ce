// Nothing of the chat peers outlives the test that started them: not when the test process is killed
// outright, not when the server was frozen when it was stopped (su and the shell that run the Erlang VM
// as the ejabberd user would stay behind, stopped, with a dead child).
#include "ChatPeers.h"
#include "support/LocalServices.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

using namespace vela::chat::test;
using namespace std::chrono_literals;

namespace {

// One process as /proc shows it; the start time tells a reused PID apart.
struct Proc {
    pid_t pid = 0, parent = 0;
    char state = 0;
    unsigned long long started = 0;
    std::string name;
};

std::optional<Proc> ReadProc(pid_t pid) {
    // A process may end while it is read; its file then fails with ESRCH.
    std::string text;
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[1024];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    text.assign(buffer, static_cast<size_t>(n));
    const size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return std::nullopt;
    Proc p;
    p.pid = pid;
    p.name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 1));
    rest >> p.state >> p.parent;
    std::string skip;
    for (int field = 5; field < 22; ++field)  // field 22 is the start time
        rest >> skip;
    rest >> p.started;
    return p;
}

// Every living process below root, found through the parent links.
std::vector<Proc> Below(pid_t root) {
    std::map<pid_t, Proc> all;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (const auto p = ReadProc(std::stoi(name)); p && p->state != 'Z') all[p->pid] = *p;
    }
    std::vector<Proc> below;
    for (const auto& [pid, p] : all) {
        pid_t up = p.parent;
        for (int depth = 0; up > 1 && up != root && depth < 64; ++depth)
            up = all.count(up) ? all[up].parent : 0;
        if (up == root) below.push_back(p);
    }
    return below;
}

bool StillThere(const Proc& p) {
    const auto now = ReadProc(p.pid);
    return now && now->started == p.started && now->state != 'Z';
}

// Waits (bounded) until none of procs is left; returns the names of those that are.
std::string Survivors(const std::vector<Proc>& procs, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string left;
    do {
        left.clear();
        for (const Proc& p : procs)
            if (StillThere(p)) left += p.name + "(" + std::to_string(p.pid) + ") ";
        if (left.empty()) return left;
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return left;
}

class PeerCleanup : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!EjabberdPeer::CanRun(&why)) {
            if (vela::test::PeersRequired()) FAIL() << why;
            GTEST_SKIP() << why;
        }
    }
};

TEST_F(PeerCleanup, ServersEndWithATestProcessThatIsKilled) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t test = ::fork();  // stands in for a test program: it starts the peers and is killed
    ASSERT_GE(test, 0);
    if (test == 0) {
        ::close(ready[0]);
        EjabberdPeer xmpp;
        TinyproxyPeer proxy;
        std::string why;
        const bool up = xmpp.Start(&why) && proxy.Start("", "", &why);
        const std::string answer = up ? "up\n" : why + "\n";
        [[maybe_unused]] const auto n = ::write(ready[1], answer.data(), answer.size());
        if (!up) ::_exit(1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    std::string answer;
    char buffer[256];
    for (ssize_t n; (n = ::read(ready[0], buffer, sizeof buffer)) > 0;) {
        answer.append(buffer, static_cast<size_t>(n));
        if (answer.back() == '\n') break;
    }
    ::close(ready[0]);
    const std::vector<Proc> servers = Below(test);
    ::kill(test, SIGKILL);
    ::waitpid(test, nullptr, 0);
    ASSERT_EQ(answer, "up\n");
    std::string names;
    for (const Proc& p : servers)
        names += p.name + " ";
    EXPECT_NE(names.find("beam.smp"), std::string::npos) << names;
    EXPECT_NE(names.find("tinyproxy"), std::string::npos) << names;
    EXPECT_EQ(Survivors(servers, 60s), "");
}

TEST_F(PeerCleanup, AServerFrozenWithItsChildrenLeavesNothingWhenStopped) {
    // As the diagnostics tests freeze a server: every process of it stopped (su and the shell under it
    // too), so that signals other than SIGKILL wait.
    EjabberdPeer xmpp;
    std::string why;
    ASSERT_TRUE(xmpp.Start(&why)) << why;
    const std::vector<Proc> servers = Below(::getpid());
    ASSERT_FALSE(servers.empty());
    for (const Proc& p : servers)
        if (p.name != "vela-peer-guard") ::kill(p.pid, SIGSTOP);
    xmpp.Stop();
    EXPECT_EQ(Survivors(servers, 60s), "");
}

}  // namespace
