/*
 * Starts each peer program under the guard program named by VELA_PEER_GUARD, linked to it by two
 * pipes. The guard reads the lifeline pipe and ends everything once the test closes its end. It
 * writes the program's PID, and later its wait status, into the report pipe. start waits for the
 * PID, running polls for the status and wait loops on running; stop signals the guard, closes the
 * lifeline and reaps the guard, in that order.
 */
#include "support/PeerProcess.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <thread>

namespace vela::test {
namespace {

// Binding port 0 on loopback lets the kernel choose a free port, read back with getsockname; 0
// means none. The socket closes before returning, so nothing holds the port afterwards.
int BindEphemeral(int type) {
    int fd = ::socket(AF_INET, type, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    int port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

}  // namespace

int FreeTcpPort() {
    return BindEphemeral(SOCK_STREAM);
}
int FreeUdpPort() {
    return BindEphemeral(SOCK_DGRAM);
}

// A fresh socket is opened for each try, every 50 ms; a zero or negative timeout returns false
// without trying.
bool WaitForTcpPort(int port, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// create_directories returns false when the folder already exists, so a taken name draws a new
// random suffix after the tag and PID.
ScratchDir::ScratchDir(const std::string& tag) {
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path base = tmp ? tmp : "/tmp";
    std::random_device rd;
    for (;;) {
        path_ =
            base / ("vela-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(rd() % 1000000));
        if (std::filesystem::create_directories(path_)) break;
    }
}

// The error_code form keeps a failed removal from throwing out of the destructor.
ScratchDir::~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

PeerProcess::~PeerProcess() {
    stop();
}

bool PeerProcess::start(const std::vector<std::string>& argv, const std::filesystem::path& logFile,
                        const std::filesystem::path& workDir) {
    if (argv.empty()) return false;
    stop();  // what an earlier start left
    int lifeline[2], report[2];
    // O_CLOEXEC keeps all four pipe ends out of any other program this process runs; the child
    // clears it only on the guard's two ends.
    if (::pipe2(lifeline, O_CLOEXEC) != 0) return false;
    if (::pipe2(report, O_CLOEXEC) != 0) {
        ::close(lifeline[0]);
        ::close(lifeline[1]);
        return false;
    }
    // Everything the child needs is made before the fork: a multi-threaded process may not allocate there.
    std::vector<std::string> guardArgv = {VELA_PEER_GUARD, std::to_string(lifeline[0]),
                                          std::to_string(report[1])};
    // The guard gets the fd numbers of its lifeline read end and report write end first, then the
    // program's own argv.
    guardArgv.insert(guardArgv.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (auto& a : guardArgv)
        args.push_back(a.data());
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        int in = ::open("/dev/null", O_RDONLY);
        if (in >= 0) ::dup2(in, 0);
        if (!logFile.empty()) {
            int out = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (out >= 0) {
                ::dup2(out, 1);
                ::dup2(out, 2);
            }
        }
        if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) ::_exit(127);
        // The guard's ends of both pipes stay open across exec; the test's ends close.
        ::fcntl(lifeline[0], F_SETFD, 0);
        ::fcntl(report[1], F_SETFD, 0);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(lifeline[0]);
    ::close(report[1]);
    // The guard's first message is the program's PID. With the guard's ends closed in this
    // process, a guard that dies or fails to exec gives end of file here instead of a hang.
    pid_t program = -1;
    ssize_t n;
    do
        n = pid > 0 ? ::read(report[0], &program, sizeof program) : 0;
    while (n < 0 && errno == EINTR);
    // Fewer bytes than a pid_t means the program was never started; the pipes are closed and the
    // guard is reaped so no zombie stays.
    if (pid < 0 || n != static_cast<ssize_t>(sizeof program)) {  // no guard, or it could not fork
        ::close(report[0]);
        ::close(lifeline[1]);
        if (pid > 0) ::waitpid(pid, nullptr, 0);
        return false;
    }
    // From here guard_ is the child to reap and pid_ the program to signal; status_ is cleared so
    // wait reports only this run's end.
    guard_ = pid;
    pid_ = program;
    lifeline_ = lifeline[1];
    report_ = report[0];
    status_.reset();
    return true;
}

void ExecOrExit(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (!argv.empty()) ::execvp(args[0], args.data());
    ::_exit(127);
}

int RunToEnd(const std::vector<std::string>& argv, const std::filesystem::path& log) {
    PeerProcess process;
    if (!process.start(argv, log)) return -1;
    std::optional<int> status;
    // Waits in one-hour slices until the program ends, with no overall limit.
    while (!(status = process.wait(std::chrono::hours(1))))
        ;
    // A status of -1 from a vanished guard is not a normal exit, so it also gives -1, as does a
    // death by signal.
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

bool PeerProcess::running() {
    if (pid_ <= 0) return false;
    // The guard writes the program's wait status once it ended; end of file: the guard is gone.
    pollfd fd{report_, POLLIN, 0};
    // With zero timeout, no data and no end of file means the program still runs.
    if (::poll(&fd, 1, 0) == 0) return true;
    int status = -1;
    // A short read is end of file: the guard is gone without a status, which is recorded as -1.
    // pid_ becomes -1, so later calls return false without polling.
    if (::read(report_, &status, sizeof status) != static_cast<ssize_t>(sizeof status)) status = -1;
    status_ = status;
    pid_ = -1;
    return false;
}

std::optional<int> PeerProcess::wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Empty on time-out, and also when nothing was started, since status_ is then empty.
    return running() ? std::nullopt : status_;
}

void PeerProcess::stop(std::chrono::milliseconds grace) {
    // guard_ is -1 after a first stop or a failed start, so a second call does nothing.
    if (guard_ <= 0) return;
    if (running()) {
        ::kill(guard_, SIGTERM);  // passed on to the program
        // SIGKILL goes to the program itself only after grace; stop(0ms) kills at once if it still
        // runs.
        if (!wait(grace)) ::kill(pid_, SIGKILL);
    }
    ::close(lifeline_);  // the guard ends whatever the program left, then itself
    ::waitpid(guard_, nullptr, 0);
    ::close(report_);
    // The waitpid above blocks until the guard has finished its cleanup; status_ is kept, so wait
    // still reports the last end.
    guard_ = pid_ = -1;
    lifeline_ = report_ = -1;
}

bool HaveProgram(const std::string& name) {
    // A name with a slash is checked as a path, relative or absolute, without PATH.
    if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string p = path;
    size_t start = 0;
    // The <= lets the segment after the last colon be checked; start moves past each colon until
    // it exceeds the length.
    while (start <= p.size()) {
        size_t end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        const std::string candidate = p.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

std::filesystem::path SourceDir() {
    const char* s = std::getenv("VELA_SOURCE_DIR");
    return s ? s : ".";
}

std::filesystem::path BinaryDir() {
    const char* s = std::getenv("VELA_BINARY_DIR");
    return s ? s : ".";
}

}  // namespace vela::test
