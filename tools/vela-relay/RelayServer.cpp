// RelayServer: one thread per connection; a paired viewer's thread pumps both ends.
#include "tools/vela-relay/RelayServer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>

#include "client/remote/sharing/RelayLink.h"

namespace vela::relay {

using sharing::FormatReply;
using sharing::PipeEnd;
using sharing::RelayReply;
using sharing::RelayReplyKind;

namespace {

// Reason sent to a sharer whose sharerWait ran out. kReplyTimeout bounds every Reply, even one
// sent after stop.
constexpr char kWaitedTooLong[] = "no viewer came in time";
constexpr auto kReplyTimeout = std::chrono::seconds(5);

}  // namespace

// One accepted socket, shared by its own thread, FHandshaking or FWaiting, and a viewer's thread
// once paired. Its flags are read and written under FMutex. Whoever drops the last shared_ptr runs
// the destructor, which shuts TLS down and closes the descriptor.
struct RelayServer::Connection {
    ConnectionId id = 0;
    int fd = -1;
    SSL* ssl = nullptr;
    std::string source;
    std::int32_t session = 0;
    // The viewer's thread gives a handed-over sharer's quota place back after pumping, so the
    // sharer's own thread must skip Forget.
    bool handedOver = false;  // a viewer's thread owns it now
    // Decides whether Forget releases the place as a paired one or a plain one.
    bool paired = false;      // counted as paired in the quota
    // Forget releases the quota place only while this is set and then clears it, so a second
    // Forget does nothing.
    bool counted = false;     // holds a place in the quota
    bool madeRoom = false;    // closed in its handshake to make room for a newcomer
    bool sentAway = false;    // a waiting sharer that saw too many wrong codes
    ~Connection() {
        if (ssl != nullptr) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        if (fd >= 0) close(fd);
    }
    PipeEnd End() const { return {fd, ssl}; }
};

namespace {

void Log(const std::string& text) {
    std::fprintf(stderr, "vela-relay: %s\n", text.c_str());
}

// Waits until the non-blocking socket is ready for what OpenSSL asked for; false once the deadline
// has passed or stop is set.
bool WaitReady(int fd, int sslError, Clock::time_point deadline, const std::atomic<bool>& stop) {
    while (!stop) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, static_cast<short>(sslError == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
        // The poll is capped at 200 ms so stop is noticed within that time. The +1 makes up for
        // duration_cast truncating: with 1.7 ms left the cast gives 1 ms and the poll waits 2, so
        // the next round sees the deadline passed instead of spinning.
        const int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 200)));
        if (ready > 0) return true;
        // On a time-out (0) or EINTR the loop recomputes the time left and polls again.
        if (ready < 0 && errno != EINTR) return false;
    }
    return false;
}

// Only want-read and want-write can be retried. Any other error clears this thread's OpenSSL error
// queue so it cannot show up in a later call on the thread.
bool Retry(SSL* ssl, int rc, int fd, Clock::time_point deadline, const std::atomic<bool>& stop) {
    const int e = SSL_get_error(ssl, rc);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return WaitReady(fd, e, deadline, stop);
    ERR_clear_error();
    return false;
}

bool AcceptWithin(SSL* ssl, int fd, Clock::time_point deadline, const std::atomic<bool>& stop) {
    while (true) {
        const int rc = SSL_accept(ssl);
        if (rc == 1) return true;
        if (!Retry(ssl, rc, fd, deadline, stop)) return false;
    }
}

// The greeting line without its newline; an overlong line comes back cut (and fails to parse);
// nullopt when the peer closed, failed or was too slow.
std::optional<std::string> ReadGreetingWithin(SSL* ssl, int fd, Clock::time_point deadline,
                                              const std::atomic<bool>& stop) {
    std::string line;
    // Reading one byte at a time leaves every byte after the newline in the SSL object, where the
    // pump later reads it.
    while (line.size() < sharing::kRelayMaxLine) {
        char c;
        const int rc = SSL_read(ssl, &c, 1);
        if (rc == 1) {
            if (c == '\n') return line;
            line += c;
        } else if (!Retry(ssl, rc, fd, deadline, stop)) {
            return std::nullopt;
        }
    }
    return line;
}

// Replies are a few bytes into a socket whose sending buffer is empty; a peer that does not read
// cannot keep the thread for longer than the reply time-out.
void Reply(SSL* ssl, int fd, const RelayReply& reply) {
    const std::string text = FormatReply(reply);
    // Reply ignores stop: even during shutdown it tries until kReplyTimeout.
    const std::atomic<bool> never{false};
    const auto deadline = Clock::now() + kReplyTimeout;
    while (true) {
        const int rc = SSL_write(ssl, text.data(), static_cast<int>(text.size()));
        // Any other failure gives up silently, because nothing more can be done for that peer.
        if (rc > 0 || !Retry(ssl, rc, fd, deadline, never)) return;
    }
}

}  // namespace

std::string DescribeLimits(const RelayOptions& options) {
    return "max-connections " + std::to_string(options.quota.maxConnections) + ", max-per-source " +
           std::to_string(options.quota.maxPerSource) + ", max-held-per-source " +
           std::to_string(options.quota.maxHeldPerSource) + ", handshake-seconds " +
           std::to_string(options.handshakeTimeout.count()) + ", sharer-wait-seconds " +
           std::to_string(options.sharerWait.count()) + ", paired-idle-seconds " +
           std::to_string(options.pairedIdle.count()) + ", max-wrong-codes " +
           std::to_string(options.limits.maxWrongCodes) + ", max-wrong-codes-per-session " +
           std::to_string(options.limits.maxWrongCodesPerSharer) + ", lockout-seconds " +
           std::to_string(options.limits.lockout.count());
}

// Returns -1 when the limit cannot be read or is unlimited. When raising fails, the unchanged soft
// limit is returned.
long long RaiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long long>(limit.rlim_cur);
}

// A constructor that throws runs no destructor, so each failure path below frees what was made
// before it. Only the first address getaddrinfo returns is used.
RelayServer::RelayServer(const RelayOptions& options)
    : FOptions(options), FBook(options.limits), FQuota(options.quota) {
    FCtx = SSL_CTX_new(TLS_server_method());
    if (FCtx == nullptr) throw std::runtime_error("TLS context");
    SSL_CTX_set_min_proto_version(FCtx, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate_chain_file(FCtx, options.certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(FCtx, options.keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(FCtx) != 1) {
        SSL_CTX_free(FCtx);
        throw std::runtime_error("cannot load the certificate " + options.certFile + " and key " +
                                 options.keyFile);
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(options.port);
    if (getaddrinfo(options.host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
        SSL_CTX_free(FCtx);
        throw std::runtime_error("cannot resolve " + options.host);
    }
    FListenFd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    // SO_REUSEADDR lets a restarted relay bind while connections of the previous one linger in
    // TIME_WAIT.
    setsockopt(FListenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (FListenFd < 0 || bind(FListenFd, found->ai_addr, found->ai_addrlen) != 0 ||
        listen(FListenFd, SOMAXCONN) != 0) {
        const std::string why = std::strerror(errno);
        freeaddrinfo(found);
        if (FListenFd >= 0) close(FListenFd);
        SSL_CTX_free(FCtx);
        throw std::runtime_error("cannot listen on " + options.host + ":" + service + ": " + why);
    }
    freeaddrinfo(found);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    // Reads back the port actually bound, which is the only way to learn it when port 0 was asked
    // for.
    getsockname(FListenFd, reinterpret_cast<sockaddr*>(&bound), &length);
    FPort = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

RelayServer::~RelayServer() {
    if (FListenFd >= 0) close(FListenFd);
    SSL_CTX_free(FCtx);
}

// These accessors take FMutex because the connection threads change the book and the quota under
// it.
int RelayServer::WrongCodes(const std::string& source) {
    std::lock_guard lock(FMutex);
    return FBook.WrongCodes(source);
}

int RelayServer::SharersWaiting(std::int32_t session) {
    std::lock_guard lock(FMutex);
    return FBook.Waiting(session);
}

int RelayServer::Connections() {
    std::lock_guard lock(FMutex);
    return FQuota.Total();
}

int RelayServer::Connections(const std::string& source) {
    std::lock_guard lock(FMutex);
    return FQuota.Held(source);
}

// Called under FMutex from Admit. If 30 are refused and 4 made room within ten seconds, one line
// reports 30 and 4, and the counters restart at zero.
void RelayServer::NoteRefused(bool madeRoom) {
    // Under a flood one line per connection would bury the log: counts every ten seconds at most.
    ++(madeRoom ? FMadeRoom : FRefused);
    const auto now = Clock::now();
    if (now - FRefusedLogged < std::chrono::seconds(10)) return;
    Log(std::to_string(FRefused) + " connection(s) refused: too many at once or from one address; " +
        std::to_string(FMadeRoom) + " closed in their handshake to make room for newer ones");
    FRefused = FMadeRoom = 0;
    FRefusedLogged = now;
}

// Also removes the connection from FHandshaking, so a connection that has made room is never
// chosen twice.
void RelayServer::Forget(Connection& connection) {
    FHandshaking.erase(connection.id);
    if (!connection.counted) return;
    connection.counted = false;
    FQuota.Release(connection.source, connection.paired);
}

// Ids are handed out only on admission and rise, so FHandshaking's first entry is the earliest
// admitted of those still in their handshake. The second Admit can still refuse, for example when
// the newcomer's own source is over its limit.
bool RelayServer::Admit(const std::shared_ptr<Connection>& connection) {
    auto admission = FQuota.Admit(connection->source);
    if (admission == SourceQuota::Admission::RelayFull && !FHandshaking.empty()) {
        // A real side finishes its handshake in moments; one that has taken longest is most likely
        // holding its place on purpose. Its thread sees the closed socket and ends.
        const auto oldest = FHandshaking.begin()->second;
        oldest->madeRoom = true;
        // The evicted connection's place is given back before the retry so the retry can use it.
        // shutdown rather than close leaves the descriptor to the Connection's destructor, so its
        // thread never polls a number that may have been reused.
        Forget(*oldest);
        shutdown(oldest->fd, SHUT_RDWR);
        NoteRefused(true);
        admission = FQuota.Admit(connection->source);
    }
    if (admission != SourceQuota::Admission::Admitted) {
        NoteRefused(false);
        return false;
    }
    connection->counted = true;
    connection->id = FNextId++;
    FHandshaking[connection->id] = connection;
    return true;
}

bool RelayServer::PauseAccepting(int error, const std::atomic<bool>& stop) {
    // The connection stays queued in the backlog; trying again at once would only spin.
    constexpr auto kFirstPause = std::chrono::milliseconds(50),
                   kLongestPause = std::chrono::milliseconds(1000);
    // The pauses double from the first failure: 50, 100, 200, 400, 800, then 1000 ms for every
    // later failure until an accept succeeds.
    FAcceptPause = FAcceptFailures++ == 0 ? kFirstPause : std::min(FAcceptPause * 2, kLongestPause);
    const auto now = Clock::now();
    if (FAcceptFailures == 1 || now - FAcceptFailureLogged >= std::chrono::seconds(10)) {
        Log("cannot accept connections (" + std::string(std::strerror(error)) + ") while holding " +
            std::to_string(Connections()) + "; " + std::to_string(FAcceptFailures) +
            " failed tries so far, trying again every " + std::to_string(kLongestPause.count()) +
            " ms at most");
        FAcceptFailureLogged = now;
    }
    // Sleeps in 20 ms steps so stop ends the pause quickly.
    for (auto until = now + FAcceptPause; !stop && Clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return !stop;
}

void RelayServer::Run(const std::atomic<bool>& stop) {
    while (!stop) {
        pollfd p{FListenFd, POLLIN, 0};
        // A 200 ms poll keeps stop checked while no one connects.
        if (poll(&p, 1, 200) <= 0) continue;
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        // The socket is non-blocking, so every SSL call in the connection thread waits through
        // WaitReady against a deadline.
        const int fd =
            accept4(FListenFd, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            const int error = errno;
            // Out of descriptors or memory (or an error of the listening socket itself): pause.
            // Anything else concerns only the one connection that went away meanwhile.
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM || error == EBADF ||
                error == EINVAL || error == EFAULT)
                PauseAccepting(error, stop);
            continue;
        }
        if (FAcceptFailures > 0) {
            Log("accepting connections again after " + std::to_string(FAcceptFailures) + " failed tries");
            FAcceptFailures = 0;
        }
        sharing::SetNoDelay(fd);
        auto connection = std::make_shared<Connection>();
        connection->fd = fd;
        connection->source = SourceKey(reinterpret_cast<const sockaddr*>(&peer));
        {
            std::lock_guard lock(FMutex);
            // Returning without a thread drops the only shared_ptr, whose destructor closes fd;
            // ssl is still null.
            if (!Admit(connection)) continue;  // the connection's destructor closes it
            // Counted under the lock before the thread exists, so Run's final wait cannot miss a
            // thread that has not started yet.
            ++FThreads;
        }
        std::thread([this, connection, &stop] {
            Serve(connection, stop);
            std::lock_guard lock(FMutex);
            // Gives back the connection's place unless a viewer's thread took it over; that thread
            // forgets it after pumping.
            if (!connection->handedOver) Forget(*connection);
            --FThreads;
            FChanged.notify_all();
        }).detach();
    }
    std::unique_lock lock(FMutex);
    FChanged.notify_all();
    // After stop, Run returns only once every connection thread has left its final locked section.
    FChanged.wait(lock, [this] { return FThreads == 0; });
}

void RelayServer::Serve(std::shared_ptr<Connection> connection, const std::atomic<bool>& stop) {
    // One deadline for the TLS handshake and the greeting: trickling bytes buys no time.
    const auto deadline = Clock::now() + FOptions.handshakeTimeout;
    connection->ssl = SSL_new(FCtx);
    SSL_set_fd(connection->ssl, connection->fd);
    // On failure the thread's closing step forgets the connection, and the destructor closes it
    // without a reply.
    if (!AcceptWithin(connection->ssl, connection->fd, deadline, stop)) return;
    const auto line = ReadGreetingWithin(connection->ssl, connection->fd, deadline, stop);
    {
        std::lock_guard lock(FMutex);
        // Once out of FHandshaking the connection can no longer be closed to make room. If it was
        // chosen meanwhile, its place is already given back and it ends without a reply.
        FHandshaking.erase(connection->id);
        if (connection->madeRoom) return;
    }
    // No line means the peer closed, failed or ran out of time.
    if (!line) return;
    const auto hello = sharing::ParseHello(*line);
    if (!hello) {
        Reply(connection->ssl, connection->fd, {RelayReplyKind::No, "malformed greeting"});
        return;
    }
    connection->session = hello->session;
    if (hello->role == sharing::RelayRole::View) {
        ServeViewer(connection, *hello, stop);
        return;
    }
    {
        std::lock_guard lock(FMutex);
        // For a sharer Offer only registers it, so the verdict is not needed. FWaiting is filled
        // under the same lock so the book and the map never disagree.
        FBook.Offer(connection->id, connection->source, *hello, Clock::now());
        FWaiting[connection->id] = connection;
        // Under the lock: once registered a viewer's thread may take the connection over.
        Reply(connection->ssl, connection->fd, {RelayReplyKind::Wait, {}});
    }
    Log("session " + std::to_string(hello->session) + ": sharer waits");
    ServeSharer(connection, stop);
}

void RelayServer::ServeSharer(const std::shared_ptr<Connection>& connection, const std::atomic<bool>& stop) {
    const auto expires = Clock::now() + FOptions.sharerWait;
    bool expired = false;
    {
        std::unique_lock lock(FMutex);
        while (true) {
            // The wait wakes every 200 ms even without a notify, to check expiry, stop and whether
            // the peer went away.
            FChanged.wait_for(lock, std::chrono::milliseconds(200),
                              [&] { return connection->handedOver || connection->sentAway || stop; });
            if (connection->handedOver) return;
            if (connection->sentAway) break;  // the book and FWaiting have let it go already
            expired = Clock::now() >= expires;
            // Before its viewer comes a sharer sends nothing: anything readable means it went away.
            pollfd p{connection->fd, POLLIN, 0};
            // A closed or reset peer also reads as readable, so leaving is noticed without reading
            // any byte.
            if (stop || expired || poll(&p, 1, 0) > 0) {
                // The book and FWaiting are changed together under the lock, so no viewer can pair
                // with the sharer once it leaves here.
                FBook.Withdraw(connection->id);
                FWaiting.erase(connection->id);
                break;
            }
        }
    }
    const std::string session = "session " + std::to_string(connection->session) + ": ";
    // Replies and logs happen after the lock is released, so a slow peer holds up no other
    // connection.
    if (connection->sentAway) {
        Reply(connection->ssl, connection->fd, {RelayReplyKind::No, kTooManyGuesses});
        Log(session + "sharer sent away, " + kTooManyGuesses);
    } else if (expired) {
        Reply(connection->ssl, connection->fd, {RelayReplyKind::No, kWaitedTooLong});
        Log(session + "sharer sent away, " + kWaitedTooLong);
    } else {
        Log(session + "sharer left before a viewer came");
    }
}

void RelayServer::ServeViewer(const std::shared_ptr<Connection>& connection, const sharing::RelayHello& hello,
                              const std::atomic<bool>& stop) {
    std::shared_ptr<Connection> sharer;
    Outcome outcome;
    int wrong = 0;
    {
        std::lock_guard lock(FMutex);
        // The count is read under the same lock as Offer, so the logged number includes this
        // attempt.
        outcome = FBook.Offer(connection->id, connection->source, hello, Clock::now());
        wrong = FBook.WrongCodes(connection->source);
        if (outcome.verdict == Verdict::Paired) {
            // The book and FWaiting change together under FMutex, so the sharer the book paired is
            // found here.
            auto it = FWaiting.find(outcome.peer);
            sharer = it->second;
            FWaiting.erase(it);
            sharer->handedOver = true;
            // Both ends count as paired in the quota, and the paired flag makes Forget release
            // them that way.
            for (Connection* end : {sharer.get(), connection.get()}) {
                FQuota.Paired(end->source);
                end->paired = true;
            }
            // Wakes the sharer's thread so it sees handedOver and returns without touching the
            // connection.
            FChanged.notify_all();
        }
        // Sharers sent away only have their flag set here. Each one's own thread, woken below,
        // sends the reply and logs.
        for (const ConnectionId id : outcome.sentAway) {
            if (auto it = FWaiting.find(id); it != FWaiting.end()) {
                it->second->sentAway = true;
                FWaiting.erase(it);
            }
        }
        if (!outcome.sentAway.empty()) FChanged.notify_all();
    }
    const std::string session = "session " + std::to_string(hello.session) + ": ";
    if (!sharer) {
        // Only WrongCode and NoSharer add to the source's count. After the third wrong code, for
        // example, the log line ends in "(3)".
        const bool counted = outcome.verdict == Verdict::WrongCode || outcome.verdict == Verdict::NoSharer;
        Log(session + "viewer from " + connection->source + " refused, " + VerdictText(outcome.verdict) +
            (counted ? " (" + std::to_string(wrong) + ")" : ""));
        // VerdictReply gives NoSharer and WrongCode the same text, so the viewer cannot tell which
        // numbers are in use.
        Reply(connection->ssl, connection->fd, {RelayReplyKind::No, VerdictReply(outcome.verdict)});
        return;
    }
    Log(session + "paired");
    // Both ends get OK before any byte is piped.
    Reply(sharer->ssl, sharer->fd, {RelayReplyKind::Ok, {}});
    Reply(connection->ssl, connection->fd, {RelayReplyKind::Ok, {}});
    // The pump returns the bytes moved and whether it ended because nothing moved for pairedIdle.
    const auto pumped = sharing::PumpBytesWhileActive(
        sharer->End(), connection->End(), stop,
        std::chrono::duration_cast<std::chrono::milliseconds>(FOptions.pairedIdle));
    Log(session + "ended after " + std::to_string(pumped.moved) + " bytes" +
        (pumped.idle ? ", nothing moved for " + std::to_string(FOptions.pairedIdle.count()) + " s" : ""));
    std::lock_guard lock(FMutex);
    // Only the sharer is forgotten here. The viewer is forgotten by its thread's closing step
    // because its handedOver stays false.
    Forget(*sharer);
}

}  // namespace vela::relay
