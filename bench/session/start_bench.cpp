// Vela_Client from its start to the anonymous sign-in against the local data service, and its
// resident memory once idle after it; the floor is the same program started with the session
// controller disabled (to the end of its deferred start). Each iteration is a fresh process.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/LoopbackService.h"
#include "bench/support/SummaryReporter.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

using vela::bench::FreePort;
using vela::bench::StartDataService;

// Scratch folder made by main under /tmp; every path the client and the service get lies under it,
// and main removes it after the runs.
fs::path Root;
// Filled in by StartDataService and then written into the client's settings file, so it must be
// set before PrepareClientEnvironment runs.
int ServicePort = 0;
// Stopped by main after the runs, and also when the service failed to start.
pid_t ServicePid = -1;
// Highest idle memory of each kind over its iterations, read by main for the summary; main prints
// a ratio of 0 when the floor stayed 0.
double IdleRssMB[2] = {0, 0};  // [floor, with controller]

// Starts argv with stdout and stderr into a pipe; returns the pid and the pipe's read end.
pid_t Spawn(const std::vector<std::string>& argv, int* readFd, const char* extraEnv = nullptr) {
    int fds[2] = {-1, -1};
    // The pipe is made only when the caller wants the output; O_CLOEXEC closes the pipe's original
    // descriptors at exec, while the dup2 copies on 1 and 2 stay open in the child.
    if (readFd && ::pipe2(fds, O_CLOEXEC) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        // Without a pipe the child's output goes to /dev/null.
        const int out = readFd ? fds[1] : ::open("/dev/null", O_WRONLY);
        ::dup2(out, 1);
        ::dup2(out, 2);
        // putenv keeps the pointer rather than a copy, so the string must outlive the call;
        // RunStarts passes a static buffer.
        if (extraEnv) ::putenv(const_cast<char*>(extraEnv));
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    // The parent closes its write end so that reads see end of output once the child closes its
    // copies, which WaitMarker reports as false.
    if (readFd) {
        ::close(fds[1]);
        *readFd = fds[0];
    }
    return pid;
}

void StopProcess(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    // Up to 300 polls 20 ms apart, about 6 s, before SIGKILL.
    for (int i = 0; i < 300; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(20ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Reads the child's output until the marker shows up; false on end of output or time-out.
bool WaitMarker(int fd, const std::string& marker, std::chrono::seconds timeout) {
    std::string seen;
    const auto deadline = Clock::now() + timeout;
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    char buf[512];
    while (Clock::now() < deadline) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            seen.append(buf, size_t(n));
            // All output read so far is kept, so a marker split across two reads is still found.
            if (seen.find(marker) != std::string::npos) return true;
        } else if (n == 0) {
            return false;
        } else {
            std::this_thread::sleep_for(1ms);
        }
    }
    return false;
}

double RssMB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

bool StartService() {
    ServicePid = StartDataService(VELA_DEVSERVICE_BIN, (Root / "service").string(), &ServicePort);
    return ServicePid > 0;
}

void PrepareClientEnvironment() {
    fs::create_directories(Root / "run");
    // Owner-only access, as the XDG base directory rules require of XDG_RUNTIME_DIR.
    fs::permissions(Root / "run", fs::perms::owner_all);
    ::setenv("HOME", (Root / "home").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (Root / "run").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (Root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (Root / "data").c_str(), 1);
    ::setenv("VELA_LOG_DIR", (Root / "logs").c_str(), 1);
    ::setenv("VELA_MACHINE_DIR", (Root / "machine").c_str(), 1);
    ::setenv("VELA_SIP_LOCAL_PORT", std::to_string(FreePort(SOCK_DGRAM)).c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    const fs::path ini = Root / "data" / "KoBrevik" / "Vela" / "Vela_Client.ini";
    fs::create_directories(ini.parent_path());
    // Points the client at the local service and its CA; this runs after StartService, since
    // before it ServicePort is 0.
    std::ofstream(ini) << "[ConnectSettings]\nServer=localhost\nTestPort=" << ServicePort
                       << "\nCAFile=" << (Root / "service" / "ca.pem").string() << "\n";
}

// One start per iteration: the time to the marker, then the idle memory a second later.
void RunStarts(benchmark::State& state, bool controller) {
    static char noController[] = "VELA_CLIENT_NO_CONTROLLER=1";
    const std::string marker =
        controller ? "signed in as the anonymous account" : "started without a controller";
    double rss = 0;
    // Each iteration starts a fresh client process; the clock starts before the fork.
    for (auto _ : state) {
        int fd = -1;
        const auto begin = Clock::now();
        const pid_t pid = Spawn({VELA_CLIENT_BIN}, &fd, controller ? nullptr : noController);
        const bool ok = pid > 0 && WaitMarker(fd, marker, 60s);
        const auto end = Clock::now();
        if (ok) {
            // Memory is read a second after the marker, and the highest value over the iterations
            // is kept.
            std::this_thread::sleep_for(1s);
            rss = std::max(rss, RssMB(pid));
        }
        StopProcess(pid);
        ::close(fd);
        // The first failure ends the benchmark; a skipped run is left out of the reporter's times,
        // which main then reports as a failed run.
        if (!ok) {
            state.SkipWithError("the client did not reach its marker");
            return;
        }
        // With manual time, only the span from spawn to marker counts, not the idle second or the
        // stop.
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    }
    state.counters["idle_rss_MB"] = rss;
    IdleRssMB[controller ? 1 : 0] = rss;
}

void BM_Baseline_StartWithoutController(benchmark::State& state) {
    RunStarts(state, false);
}
void BM_StartToAnonymousSignIn(benchmark::State& state) {
    RunStarts(state, true);
}

// UseManualTime and Iterations(8) add "/iterations:8/manual_time" to the names that main looks up.
BENCHMARK(BM_Baseline_StartWithoutController)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartToAnonymousSignIn)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    char scratch[] = "/tmp/vela-session-bench-XXXXXX";
    if (!::mkdtemp(scratch)) {
        std::fprintf(stderr, "session_start_bench: cannot measure: no scratch folder under /tmp\n");
        return 1;
    }
    Root = scratch;
    if (!StartService()) {
        std::fprintf(stderr, "session_start_bench: cannot measure: the data service did not start\n");
        StopProcess(ServicePid);
        fs::remove_all(Root);
        return 1;
    }
    PrepareClientEnvironment();
    vela::bench::TSummaryReporter reporter;  // times in ms
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The service is stopped and the folder removed before the summary, so failed runs clean up
    // too.
    StopProcess(ServicePid);
    fs::remove_all(Root);

    auto& t = reporter.times;
    const char* floor = "BM_Baseline_StartWithoutController/iterations:8/manual_time";
    const char* signIn = "BM_StartToAnonymousSignIn/iterations:8/manual_time";
    if (!t.count(floor) || !t.count(signIn)) {
        std::fprintf(stderr, "session_start_bench: cannot measure: a run failed\n");
        return 1;
    }
    // For a sign-in at 450 ms and a floor at 200 ms, this prints 450 ms, 250 ms over, 2.2x.
    std::printf(
        "\nstart to anonymous sign-in: %.0f ms, %.0f ms over the floor of %.0f ms (%.1fx; goal <= 300 ms "
        "over)\n",
        t[signIn], t[signIn] - t[floor], t[floor], t[signIn] / t[floor]);
    std::printf("idle RSS after sign-in: %.1f MB (floor %.1f MB, %.1fx; goal <= 60 MB)\n", IdleRssMB[1],
                IdleRssMB[0], IdleRssMB[0] > 0 ? IdleRssMB[1] / IdleRssMB[0] : 0.0);
    return 0;
}
