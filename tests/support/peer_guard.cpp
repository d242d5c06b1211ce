// vela-peer-guard LIFELINE_FD REPORT_FD PROGRAM [ARG...]
//
// Sits between a test and a program it starts (PeerProcess), so that nothing of a server outlives the
// test, whatever ends the test. It becomes the child subreaper of everything below it: a server's
// children stay its descendants even when they start sessions of their own or change user (ejabberd
// runs its VM through su, the services launcher starts each server in a session of its own). It starts
// PROGRAM and writes its PID (a pid_t) to REPORT_FD, and the program's wait status (an int) once it
// ended. SIGTERM, SIGINT and SIGHUP are passed on to PROGRAM. Once the test's end of LIFELINE_FD closes
// (the test stopped the program, or ended, even by SIGKILL), everything below the guard gets SIGTERM,
// and SIGKILL after a short grace; then the guard ends.
// The guard is exec'd right after the fork: a multi-threaded test process may do little more in a child.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Everything below this process: walks the parent links of /proc.
std::vector<pid_t> Descendants() {
    std::map<pid_t, pid_t> parentOf;
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* entry = ::readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            if (pid <= 0 || *end != '\0') continue;
            char path[64];
            std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
            FILE* stat = std::fopen(path, "r");
            if (!stat) continue;
            char text[1024] = {};
            const size_t n = std::fread(text, 1, sizeof text - 1, stat);
            std::fclose(stat);
            text[n] = '\0';
            // "pid (comm) state ppid ...": comm may hold spaces and parentheses, so read after the last ')'.
            const char* close = std::strrchr(text, ')');
            char state = 0;
            long ppid = 0;
            if (close && std::sscanf(close + 1, " %c %ld", &state, &ppid) == 2 && state != 'Z')
                parentOf[static_cast<pid_t>(pid)] = static_cast<pid_t>(ppid);
        }
        ::closedir(proc);
    }
    const pid_t self = ::getpid();
    std::vector<pid_t> below;
    for (const auto& [pid, parent] : parentOf) {
        pid_t up = parent;
        for (int depth = 0; up > 1 && up != self && depth < 64; ++depth) {
            const auto it = parentOf.find(up);
            up = it == parentOf.end() ? 0 : it->second;
        }
        if (up == self) below.push_back(pid);
    }
    return below;
}

// Reaps what has ended; true once nothing is left below this process.
bool ReapAll() {
    for (;;) {
        const pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
        if (pid < 0) return errno == ECHILD;
        if (pid == 0) return false;
    }
}

// SIGTERM to everything below, SIGKILL to what is still there after grace; returns once all is reaped.
void EndAllBelow(std::chrono::milliseconds grace) {
    const auto killAt = std::chrono::steady_clock::now() + grace;
    bool terminated = false;
    while (!ReapAll()) {
        const bool force = std::chrono::steady_clock::now() >= killAt;
        if (force || !terminated) {
            for (const pid_t pid : Descendants())
                ::kill(pid, force ? SIGKILL : SIGTERM);
            terminated = true;
        }
        std::this_thread::sleep_for(20ms);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: vela-peer-guard LIFELINE_FD REPORT_FD PROGRAM [ARG...]\n");
        return 2;
    }
    const int lifeline = std::atoi(argv[1]);
    const int report = std::atoi(argv[2]);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    sigset_t handled;
    sigemptyset(&handled);
    for (const int signo : {SIGCHLD, SIGTERM, SIGINT, SIGHUP})
        sigaddset(&handled, signo);
    sigset_t previous;
    ::sigprocmask(SIG_BLOCK, &handled, &previous);
    const int signals = ::signalfd(-1, &handled, SFD_CLOEXEC);

    const pid_t program = ::fork();
    if (program < 0) return 127;
    if (program == 0) {
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
        ::close(lifeline);
        ::close(report);
        ::execvp(argv[3], argv + 3);
        ::_exit(127);
    }
    [[maybe_unused]] auto written = ::write(report, &program, sizeof program);

    int status = 0;
    bool programEnded = false;
    for (;;) {
        pollfd fds[2] = {{signals, POLLIN, 0}, {lifeline, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents != 0) {  // the test stopped the program, or is gone
            char byte;
            if (::read(lifeline, &byte, 1) <= 0) break;
        }
        if (!(fds[0].revents & POLLIN)) continue;
        signalfd_siginfo info{};
        if (::read(signals, &info, sizeof info) != sizeof info) continue;
        if (info.ssi_signo != SIGCHLD) {
            if (!programEnded) ::kill(program, static_cast<int>(info.ssi_signo));
            continue;
        }
        for (int s = 0;;) {  // several children may have ended behind one SIGCHLD; orphans come here too
            const pid_t pid = ::waitpid(-1, &s, WNOHANG);
            if (pid <= 0) break;
            if (pid == program) {
                status = s;
                programEnded = true;
                written = ::write(report, &status, sizeof status);
            }
        }
    }
    EndAllBelow(3000ms);
    return 0;
}
