// Test-side helpers for real peers on loopback: free ports, starting a server in its own
// session, waiting until it listens, and stopping it by PID (SIGTERM, then SIGKILL).
// Every program is started under a guard (vela-peer-guard) that ends all that is left of it (the program
// and whatever it started, in any session) when the PeerProcess is stopped or destroyed, or when the test
// process ends, however it ends: no server outlives its test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vela::test {

// A port on 127.0.0.1 that nothing listens on right now (TCP or UDP).
int FreeTcpPort();
int FreeUdpPort();

// True once a TCP connect to 127.0.0.1:port succeeds, polling until the time-out.
bool WaitForTcpPort(int port, std::chrono::milliseconds timeout);

// A scratch folder under the build tree (or $TMPDIR), removed by the destructor.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& tag);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// One program started in a session of its own under a guard; stdout and stderr go to logFile when given.
// pid() is the program's own PID (for signals); the guard is the test's child and reports the program's
// end. What the program started and left running lives on until stop().
class PeerProcess {
public:
    PeerProcess() = default;
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // argv[0] is looked up in PATH. Returns false when the program could not be started.
    bool start(const std::vector<std::string>& argv, const std::filesystem::path& logFile = {},
               const std::filesystem::path& workDir = {});
    // False once the program ended.
    bool running();
    // Waits up to timeout for the end; the program's wait status (as waitpid gives it) once it ended.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // SIGTERM to the program, SIGKILL after grace; then whatever it started and left running is ended
    // (SIGTERM, SIGKILL after a few seconds). Safe to call twice.
    void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    pid_t guard_ = -1;
    int lifeline_ = -1;  // the guard ends everything once this closes
    int report_ = -1;    // the guard writes the program's wait status here
    std::optional<int> status_;
};

// In a forked child: replaces the process with argv (argv[0] looked up in PATH); exits with 127 when
// that fails.
[[noreturn]] void ExecOrExit(const std::vector<std::string>& argv);

// Runs a program to its end, input from /dev/null and output appended to log; returns its exit code
// (-1 when it did not end by itself).
int RunToEnd(const std::vector<std::string>& argv, const std::filesystem::path& log);

// True when an executable of that name is on PATH (or is an existing absolute path).
bool HaveProgram(const std::string& name);

// Source and build folders as CTest passes them (VELA_SOURCE_DIR, VELA_BINARY_DIR).
std::filesystem::path SourceDir();
std::filesystem::path BinaryDir();

}  // namespace vela::test
