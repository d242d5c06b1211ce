// Loopback helpers of the benchmarks that start the development data service: free ports, a
// listening check, and the service itself on a free port.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace vela::bench {

// A port free on the loopback address now, for SOCK_STREAM or SOCK_DGRAM.
inline int FreePort(int type) {
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Whether something accepts TCP connections on the loopback port.
inline bool Listening(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// The development data service (program) on a free port, its data (the CA file among it) in folder,
// its output discarded; its pid and port, or -1 when it does not answer within a minute.
inline pid_t StartDataService(const char* program, const std::string& folder, int* port) {
    *port = FreePort(SOCK_STREAM);
    const std::string portText = std::to_string(*port);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(program, program, "--data", folder.c_str(), "--https-port", portText.c_str(), "--http-port",
                "0", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    for (int i = 0; i < 600 && pid > 0; ++i) {
        if (Listening(*port)) return pid;
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return -1;
}

}  // namespace vela::bench
