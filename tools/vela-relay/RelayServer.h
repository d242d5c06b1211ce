// RelayServer: accepts TLS connections from both sides, reads each greeting, pairs a viewer with the
// sharer waiting under the same session number when the access code matches, then pipes their bytes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "tools/vela-relay/PairingBook.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace vela::relay {

struct RelayOptions {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: any free port
    std::string certFile;
    std::string keyFile;
    PairingLimits limits;
    int greetingTimeoutSeconds = 15;
    int maxConnections = 256;
};

class RelayServer {
public:
    explicit RelayServer(const RelayOptions& options);  // binds and listens; throws std::runtime_error
    ~RelayServer();

    int Port() const { return FPort; }
    // Serves until stop becomes true; waits for the connection threads to finish.
    void Run(const std::atomic<bool>& stop);
    int WrongCodes(std::int32_t session);
    bool IsWaiting(std::int32_t session);

private:
    struct Connection;
    void Serve(std::shared_ptr<Connection> connection, const std::atomic<bool>& stop);
    void ServeSharer(const std::shared_ptr<Connection>& connection, const std::atomic<bool>& stop);
    void ServeViewer(const std::shared_ptr<Connection>& connection, const sharing::RelayHello& hello,
                     const std::atomic<bool>& stop);

    RelayOptions FOptions;
    SSL_CTX* FCtx = nullptr;
    int FListenFd = -1;
    int FPort = 0;
    std::mutex FMutex;
    std::condition_variable FChanged;
    PairingBook FBook;
    std::map<ConnectionId, std::shared_ptr<Connection>> FWaiting;
    ConnectionId FNextId = 1;
    int FActive = 0;
};

}  // namespace vela::relay
