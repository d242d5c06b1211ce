// The SIP engine's UDP transport: socket helpers and TUdpSocket, the thread that waits for datagrams
// (waking every 100 ms to notice termination) and calls the keep-alive callback every 10 s.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace vela::voice {

inline constexpr int BufSize = 4096;  // the largest datagram read

// An IPv4 UDP socket with address reuse, bound to all interfaces on port.
// Raises ESipError "WSASocket failed", "setsockopt failed" or "bind failed".
int CreateSocket(int port);
// Sends one datagram. Nothing is sent (false) for an empty or 0.0.0.0 address; a would-block condition
// counts as not sent. Raises "IP address is incorrect" for a non-dotted address, "Socket error." otherwise.
bool SendUdpBuf(int socket, const char* data, std::size_t length, int port, const std::string& ip);
// Where a datagram came from: IPv4 address and port in host byte order.
struct TUdpPeer {
    uint32_t address = 0;
    uint16_t port = 0;
};

// Reads one datagram into buffer; false when none is waiting. Raises "Socket error." on errors,
// a datagram larger than size included. The sender goes to From when given.
bool RecvUdpBuf(int socket, char* buffer, std::size_t size, std::size_t& length, TUdpPeer* from = nullptr);

class TUdpSocket {
public:
    using TReceive = std::function<void(const char* data, std::size_t length)>;
    using TReceiveFrom = std::function<void(const char* data, std::size_t length, const TUdpPeer& from)>;
    using TError = std::function<void(const std::string& text)>;
    using TKeepAlive = std::function<void()>;

    // Creates the socket on port (raises as CreateSocket) and starts the receiving thread.
    // The keep-alive callback runs every keepAliveInterval when set.
    TUdpSocket(int port, TReceive onReceive, TError onError, TKeepAlive onKeepAlive = {},
               std::chrono::milliseconds keepAliveInterval = std::chrono::milliseconds(10000));
    // The same, telling the receive callback where each datagram came from (the RTP sockets).
    struct TWithSender {};
    TUdpSocket(TWithSender, int port, TReceiveFrom onReceive, TError onError, TKeepAlive onKeepAlive = {},
               std::chrono::milliseconds keepAliveInterval = std::chrono::milliseconds(10000));
    // Marks the thread terminated, wakes it, waits for it and closes the socket.
    ~TUdpSocket();
    TUdpSocket(const TUdpSocket&) = delete;
    TUdpSocket& operator=(const TUdpSocket&) = delete;

    bool Send(const char* data, std::size_t length, int port, const std::string& ip);
    int Handle() const { return socket_; }
    int LocalPort() const;

private:
    void Run();

    int socket_ = -1;
    int wakeFd_ = -1;  // eventfd written by the destructor
    std::atomic<bool> terminated_{false};
    TReceiveFrom onReceive_;
    TError onError_;
    TKeepAlive onKeepAlive_;
    std::chrono::milliseconds keepAliveInterval_;
    std::thread thread_;
};

}  // namespace vela::voice
