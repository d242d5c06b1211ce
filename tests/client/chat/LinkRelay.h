// A TCP relay on 127.0.0.1 between the chat client and a real server, for losing the link on purpose:
// bytes in either direction can be swallowed (as on a link that has died), and Cut() resets both sides.
#pragma once

#include "LoopbackServer.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace vela::chat::test {

class LinkRelay {
public:
    explicit LinkRelay(int targetPort) : FTarget(targetPort), FThread([this] { Run(); }) {}
    ~LinkRelay() {
        FStop = true;
        FThread.join();
    }
    int Port() const { return FListen.Port(); }
    // What the client sends (Up) or the server sends (Down) is swallowed while set.
    std::atomic<bool> SwallowUp{false};
    std::atomic<bool> SwallowDown{false};
    // Resets the current connection on both sides; the next one is relayed normally.
    void Cut() { FCut = true; }
    std::atomic<int> Connections{0};

private:
    void Run() {
        while (!FStop) {
            const int client = FListen.Accept(100);
            if (client < 0) continue;
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(static_cast<uint16_t>(FTarget));
            if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                ::close(server);
                LoopbackServer::Reset(client);
                continue;
            }
            ++Connections;
            SwallowUp = SwallowDown = false;
            FCut = false;
            Pump(client, server);
            LoopbackServer::Reset(client);
            LoopbackServer::Reset(server);
        }
    }
    void Pump(int client, int server) {
        char buf[65536];
        while (!FStop && !FCut) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0) continue;
            for (int side = 0; side < 2; ++side) {
                if (!p[side].revents) continue;
                const ssize_t n = ::recv(p[side].fd, buf, sizeof buf, 0);
                if (n <= 0) return;
                const bool swallow = side == 0 ? SwallowUp.load() : SwallowDown.load();
                if (!swallow) LoopbackServer::Write(p[1 - side].fd, QByteArray(buf, n));
            }
        }
    }

    LoopbackServer FListen;
    int FTarget;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FCut{false};
    std::thread FThread;
};

}  // namespace vela::chat::test
