// RelayLink: a side's TLS connection to the relay (server verified against the system's CAs plus an
// extra CA file), the greeting exchange, and the byte pump between two connection ends.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "client/remote/sharing/RelayHello.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace vela::sharing {

// The extra CA file the clients trust besides the system store (the one the data exchange uses).
inline constexpr const char* kExtraCAFileEnv = "VELA_SOAP_CA_FILE";

class RelayError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One end of a pipe: a socket, wrapped in TLS when ssl is set.
struct PipeEnd {
    int fd = -1;
    SSL* ssl = nullptr;
};

// Turns off Nagle's delay on a TCP socket.
void SetNoDelay(int fd);

// Copies bytes both ways until either end closes, fails, or stop becomes true (checked every 200 ms).
// Both sockets are switched to non-blocking. Returns the number of bytes moved.
long long PumpBytes(PipeEnd a, PipeEnd b, const std::atomic<bool>& stop);

struct PumpResult {
    long long moved = 0;
    bool idle = false;  // ended because nothing moved for the idle limit
};
// The same, and ends once no byte has moved either way (read or written) for idleLimit.
PumpResult PumpBytesWhileActive(PipeEnd a, PipeEnd b, const std::atomic<bool>& stop,
                                std::chrono::milliseconds idleLimit);

// Reads one greeting line (newline stripped) from a blocking end; throws RelayError on EOF or overlong.
std::string ReadLine(PipeEnd end, bool& closedByStop, const std::atomic<bool>& stop);
void WriteAll(PipeEnd end, const std::string& bytes);

class RelayLink {
public:
    // Connects and verifies the relay's certificate for host. Throws RelayError with a readable reason.
    RelayLink(const std::string& host, int port, const std::string& extraCAFile);
    ~RelayLink();
    RelayLink(const RelayLink&) = delete;
    RelayLink& operator=(const RelayLink&) = delete;

    void SendHello(const RelayHello& hello);
    // Waits for the next reply line; returns nullopt when stop was set first. Throws on a closed link.
    std::optional<RelayReply> NextReply(const std::atomic<bool>& stop);
    PipeEnd End() const { return {FFd, FSsl}; }
    // Closes the connection now (another thread blocked on it sees an error).
    void ShutdownSocket();

private:
    int FFd = -1;
    SSL_CTX* FCtx = nullptr;
    SSL* FSsl = nullptr;
};

// The extra CA file from the environment, empty when not set.
std::string ExtraCAFileFromEnv();

}  // namespace vela::sharing
