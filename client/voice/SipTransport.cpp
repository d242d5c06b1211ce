// UDP socket helpers and the receiving thread of the SIP engine. The thread sleeps until a datagram,
// the next keep-alive or its end: an idle phone costs no wake-ups.
#include "client/voice/SipTransport.h"

#include "client/voice/SipEngineTypes.h"
#include "common/ThreadSignalStack.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vela::voice {

int CreateSocket(int port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) throw ESipError("WSASocket failed");
    int on = 1;
    // The kernel's socket buffers keep their (larger) defaults: Linux counts its own bookkeeping in them,
    // so 4096-byte buffers would drop the second datagram of a burst. Reads stay at BufSize.
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        ::close(fd);
        throw ESipError("setsockopt failed");
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw ESipError("bind failed");
    }
    return fd;
}

bool SendUdpBuf(int socket, const char* data, std::size_t length, int port, const std::string& ip) {
    if (ip.empty() || ip == "0.0.0.0") return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1) throw ESipError("IP address is incorrect");
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ssize_t sent =
        ::sendto(socket, data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (sent >= 0) return true;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
    // A refusal reported for an earlier datagram (ICMP port unreachable) is not this send's failure.
    if (errno == ECONNREFUSED) return false;
    throw ESipError("Socket error.");
}

bool RecvUdpBuf(int socket, char* buffer, std::size_t size, std::size_t& length, TUdpPeer* from) {
    length = 0;
    sockaddr_in sender{};
    socklen_t senderLength = sizeof sender;
    ssize_t got =
        ::recvfrom(socket, buffer, size, MSG_TRUNC, reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNREFUSED) return false;
        throw ESipError("Socket error.");
    }
    if (static_cast<std::size_t>(got) > size) throw ESipError("Socket error.");
    length = static_cast<std::size_t>(got);
    if (from) *from = {ntohl(sender.sin_addr.s_addr), ntohs(sender.sin_port)};
    return true;
}

TUdpSocket::TUdpSocket(int port, TReceive onReceive, TError onError, TKeepAlive onKeepAlive,
                       std::chrono::milliseconds keepAliveInterval)
    : TUdpSocket(TWithSender{}, port,
                 TReceiveFrom(
                     [receive = std::move(onReceive)](const char* data, std::size_t length, const TUdpPeer&) {
                         if (receive) receive(data, length);
                     }),
                 std::move(onError), std::move(onKeepAlive), keepAliveInterval) {}

TUdpSocket::TUdpSocket(TWithSender, int port, TReceiveFrom onReceive, TError onError, TKeepAlive onKeepAlive,
                       std::chrono::milliseconds keepAliveInterval)
    : onReceive_(std::move(onReceive)),
      onError_(std::move(onError)),
      onKeepAlive_(std::move(onKeepAlive)),
      keepAliveInterval_(keepAliveInterval) {
    socket_ = CreateSocket(port);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        ::close(socket_);
        throw ESipError("Socket error.");
    }
    thread_ = std::thread([this] { Run(); });
}

TUdpSocket::~TUdpSocket() {
    terminated_ = true;
    uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    ::close(wakeFd_);
    ::close(socket_);
}

bool TUdpSocket::Send(const char* data, std::size_t length, int port, const std::string& ip) {
    return SendUdpBuf(socket_, data, length, port, ip);
}

int TUdpSocket::LocalPort() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

void TUdpSocket::Run() {
    PrepareThreadSignalStack();
    using Clock = std::chrono::steady_clock;
    auto nextKeepAlive = Clock::now() + keepAliveInterval_;
    char buffer[BufSize];
    while (!terminated_) {
        try {
            pollfd fds[2] = {{socket_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
            int waitMs = -1;
            if (onKeepAlive_) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(nextKeepAlive - Clock::now()).count();
                waitMs = static_cast<int>(std::clamp<long long>(left, 0, 60000));
            }
            int ready = ::poll(fds, 2, waitMs);
            if (terminated_) break;
            if (ready > 0 && (fds[0].revents & (POLLIN | POLLERR))) {
                std::size_t length = 0;
                TUdpPeer from;
                if (RecvUdpBuf(socket_, buffer, sizeof buffer, length, &from) && length > 0 && onReceive_)
                    onReceive_(buffer, length, from);
            }
            if (onKeepAlive_ && Clock::now() >= nextKeepAlive) {
                nextKeepAlive = Clock::now() + keepAliveInterval_;
                onKeepAlive_();
            }
        } catch (const std::exception& e) {
            if (onError_) onError_(e.what());
        } catch (...) {
            if (onError_) onError_("unknown error");
        }
    }
}

}  // namespace vela::voice
