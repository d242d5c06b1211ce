// scripts/run as two people use it on one machine: the customer's client in one terminal, the
// consultant's (scripts/run --as petrova) in another, on the programs of this build. Each client
// reaches the data service the command started, whatever port it took (the usual one is held by the
// test); the services outlive the client that started them and stop after the last one ends.
#include "support/LocalServices.h"
#include "support/PeerProcess.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using vela::test::ReadText;

bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return done();
}

bool Alive(pid_t pid) {
    return pid > 0 && ::kill(pid, 0) == 0 &&
           ReadText("/proc/" + std::to_string(pid) + "/stat").find(") Z ") == std::string::npos;
}

// The first child of a process (scripts/run's client), 0 when it has none.
pid_t ChildOf(pid_t pid) {
    std::istringstream children(
        ReadText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
    long child = 0;
    return children >> child ? static_cast<pid_t>(child) : 0;
}

// A TCP port held by the test, so no client reaches anybody else's server there.
class HeldTcpPort {
public:
    explicit HeldTcpPort(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        held_ =
            ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 8) == 0;
    }
    ~HeldTcpPort() { ::close(fd_); }
    bool Held() const { return held_; }

private:
    int fd_;
    bool held_ = false;
};

// The folders of one person's desktop session.
void UseSessionFolders(const fs::path& home) {
    for (const char* sub : {"config", "data", "cache", "machine", "logs"})
        fs::create_directories(home / sub);
    fs::create_directories(home / "runtime");
    ::chmod((home / "runtime").c_str(), 0700);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
    ::setenv("VELA_MACHINE_DIR", (home / "machine").c_str(), 1);
    ::setenv("VELA_LOG_DIR", (home / "logs").c_str(), 1);
}

class RunScript : public ::testing::Test {
protected:
    void SetUp() override {
        if (vela::test::RunToEnd({vela::test::LocalServices::Launcher().string(), "--check", "--devservice",
                                  vela::test::LocalServices::DevServiceProgram()},
                                 scratch_.path() / "check.log") == 2 &&
            !vela::test::PeersRequired())
            GTEST_SKIP() << ReadText(scratch_.path() / "check.log");
        services_ = scratch_.path() / "services";
        ::setenv("VELA_RUN_BUILD", vela::test::BinaryDir().c_str(), 1);
        ::setenv("VELA_SERVICES_DATA", services_.c_str(), 1);
        ::setenv("VELA_SERVICES_ARGS", "--free-ports", 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
    }
    void TearDown() override {
        // Whatever is left: both commands with their clients (each in a session of its own), then
        // the services by the launcher's PID.
        for (vela::test::PeerProcess* run : {&first_, &second_}) {
            if (const pid_t group = run->pid() > 0 ? ::getpgid(run->pid()) : -1; group > 1)
                ::kill(-group, SIGKILL);
            run->stop(0ms);
        }
        const std::string launcher = Env("VELA_SERVICES_PID");
        if (!launcher.empty()) ::kill(static_cast<pid_t>(std::atol(launcher.c_str())), SIGTERM);
    }

    std::string Env(const std::string& key) const {
        const auto values = vela::test::ParseEnvText(ReadText(services_ / "services.env"));
        const auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    }
    bool SignedIn(const fs::path& log) {
        return WaitUntil([&] { return ReadText(log).find("Vela_Client: signed in as") != std::string::npos; },
                         600s);
    }

    vela::test::ScratchDir scratch_{"run-script"};
    fs::path services_;
    vela::test::PeerProcess first_, second_;
};

TEST_F(RunScript, BothClientsReachTheServiceItStartedWhichOutlivesEachOfThem) {
    // A client that looked for the data service on its usual port would find nobody there.
    HeldTcpPort usual(8085);
    const std::string run = (vela::test::SourceDir() / "scripts" / "run").string();

    UseSessionFolders(scratch_.path() / "customer");
    ::setenv("VELA_SIP_LOCAL_PORT", std::to_string(vela::test::FreeUdpPort()).c_str(), 1);
    const fs::path firstLog = scratch_.path() / "customer.log";
    ASSERT_TRUE(first_.start({"bash", run}, firstLog));
    ASSERT_TRUE(SignedIn(firstLog)) << ReadText(firstLog);
    const std::string port = Env("VELA_SOAP_PORT");
    ASSERT_FALSE(port.empty());
    EXPECT_NE(
        ReadText(scratch_.path() / "customer/data/KoBrevik/Vela/Vela_Client.ini").find("TestPort=" + port),
        std::string::npos);

    // The consultant beside him: folders and a SIP port of its own, the same services.
    ::unsetenv("VELA_SIP_LOCAL_PORT");
    const fs::path secondLog = scratch_.path() / "consultant.log";
    ASSERT_TRUE(second_.start({"bash", run, "--as", "petrova"}, secondLog));
    ASSERT_TRUE(SignedIn(secondLog)) << ReadText(secondLog);
    EXPECT_NE(ReadText(secondLog).find("using the services already running"), std::string::npos);
    const fs::path profile = scratch_.path() / "profiles" / "petrova";
    EXPECT_NE(ReadText(profile / "data/KoBrevik/Vela/Vela_Client.ini").find("TestPort=" + port),
              std::string::npos);
    struct stat runtime {};
    ASSERT_EQ(::stat((profile / "runtime").c_str(), &runtime), 0);
    EXPECT_EQ(runtime.st_mode & 0777, 0700u);
    EXPECT_FALSE(ReadText(profile / "sip-port").empty());
    // Both sign-ins reached this data service.
    const std::string requests = ReadText(services_ / "logs" / "devservice.log");
    EXPECT_GE(std::count(requests.begin(), requests.end(), '\n'), 2) << requests;

    // Ctrl+C in the customer's terminal ends his client; the consultant's services stay.
    const pid_t launcher = static_cast<pid_t>(std::atol(Env("VELA_SERVICES_PID").c_str()));
    const std::string servers = Env("VELA_SERVICES_PIDS");
    ASSERT_TRUE(Alive(launcher));
    const pid_t terminal = ::getpgid(first_.pid());  // Ctrl+C reaches the terminal's whole process group
    ASSERT_GT(terminal, 1);
    ::kill(-terminal, SIGINT);
    ASSERT_TRUE(WaitUntil([&] { return !first_.running(); }, 120s)) << ReadText(firstLog);
    EXPECT_TRUE(Alive(launcher)) << ReadText(services_ / "logs" / "launcher.log");
    EXPECT_TRUE(fs::exists(services_ / "services.env"));
    EXPECT_TRUE(vela::test::WaitForTcpPort(std::atoi(port.c_str()), 60s));
    const pid_t consultant = ChildOf(second_.pid());
    ASSERT_TRUE(Alive(consultant));

    // The consultant's client crashes: the last client is gone, and so are the services.
    ::kill(consultant, SIGKILL);
    ASSERT_TRUE(WaitUntil([&] { return !second_.running(); }, 120s)) << ReadText(secondLog);
    EXPECT_TRUE(WaitUntil([&] { return !Alive(launcher); }, 120s));
    EXPECT_FALSE(fs::exists(services_ / "services.env"));
    std::istringstream pids(servers);
    for (long pid; pids >> pid;)
        EXPECT_FALSE(Alive(static_cast<pid_t>(pid))) << "server " << pid << " still runs";
}

}  // namespace
