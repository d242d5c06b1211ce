// RelayServer: accepts TLS connections from both sides, reads each greeting, pairs a viewer with the
// sharer waiting under the same session number whose access code it presents, then pipes their bytes.
// Every stage has a limit: connections in all and per source address, one deadline for the TLS
// handshake and the greeting together, how long a sharer may wait for its viewer, and how long a pair
// may stay silent. When the relay is full a newcomer takes the place of the connection that has been
// in its handshake longest, so slow connections from many addresses cannot keep real pairs out.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "tools/vela-relay/PairingBook.h"
#include "tools/vela-relay/SourceQuota.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace vela::relay {

struct RelayOptions {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: any free port
    std::string certFile;
    std::string keyFile;
    PairingLimits limits;
    QuotaLimits quota;
    std::chrono::seconds handshakeTimeout{5};  // TLS handshake and greeting line together
    std::chrono::seconds sharerWait{600};      // a sharer whose viewer has not come by then is sent away
    std::chrono::seconds pairedIdle{900};      // a pair that moves no byte either way for so long is ended
};

// Raises the soft limit of open files to the hard one (each connection takes one); the soft limit
// in force afterwards.
long long RaiseOpenFileLimit();

// The limits and time-outs in force, one "name value" pair after another, for the start-up line.
std::string DescribeLimits(const RelayOptions& options);

class RelayServer {
public:
    explicit RelayServer(const RelayOptions& options);  // binds and listens; throws std::runtime_error
    ~RelayServer();

    int Port() const { return FPort; }
    // Serves until stop becomes true; waits for the connection threads to finish.
    void Run(const std::atomic<bool>& stop);
    int WrongCodes(const std::string& source);
    bool IsWaiting(std::int32_t session) { return SharersWaiting(session) > 0; }
    int SharersWaiting(std::int32_t session);
    int Connections();  // held right now, paired or not
    int Connections(const std::string& source);

private:
    struct Connection;
    void Serve(std::shared_ptr<Connection> connection, const std::atomic<bool>& stop);
    void ServeSharer(const std::shared_ptr<Connection>& connection, const std::atomic<bool>& stop);
    void ServeViewer(const std::shared_ptr<Connection>& connection, const sharing::RelayHello& hello,
                     const std::atomic<bool>& stop);
    void Forget(Connection& connection);  // under FMutex: gives back its place in the quota
    // Under FMutex: counts a new connection, making room by closing the oldest one in its handshake
    // when only the relay as a whole is full.
    bool Admit(const std::shared_ptr<Connection>& connection);
    void NoteRefused(bool madeRoom);
    // Waits before the next accept after it failed for want of descriptors or memory; false on stop.
    bool PauseAccepting(int error, const std::atomic<bool>& stop);

    RelayOptions FOptions;
    SSL_CTX* FCtx = nullptr;
    int FListenFd = -1;
    int FPort = 0;
    std::mutex FMutex;
    std::condition_variable FChanged;
    PairingBook FBook;
    SourceQuota FQuota;
    std::map<ConnectionId, std::shared_ptr<Connection>> FWaiting;
    std::map<ConnectionId, std::shared_ptr<Connection>> FHandshaking;  // oldest (lowest id) first
    ConnectionId FNextId = 1;
    int FThreads = 0;
    long long FRefused = 0;   // connections refused at the door since the last log line about it
    long long FMadeRoom = 0;  // handshakes closed for newcomers since then
    Clock::time_point FRefusedLogged{};
    // Accepting that fails for want of descriptors or memory: tries since it began, and the pause.
    long long FAcceptFailures = 0;
    std::chrono::milliseconds FAcceptPause{0};
    Clock::time_point FAcceptFailureLogged{};
};

}  // namespace vela::relay
