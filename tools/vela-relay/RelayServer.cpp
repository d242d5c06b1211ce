// RelayServer: one thread per connection; a paired viewer's thread pumps both ends.
#include "tools/vela-relay/RelayServer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "client/remote/sharing/RelayLink.h"

namespace vela::relay {

using sharing::FormatReply;
using sharing::PipeEnd;
using sharing::RelayReply;
using sharing::RelayReplyKind;

struct RelayServer::Connection {
    ConnectionId id = 0;
    int fd = -1;
    SSL* ssl = nullptr;
    std::int32_t session = 0;
    bool handedOver = false;  // a viewer's thread owns it now
    bool evicted = false;     // its session number got locked while it waited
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

void SetReceiveTimeout(int fd, int seconds) {
    timeval tv{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Reads the greeting line with the socket's receive time-out in force; empty on failure.
std::string ReadGreeting(SSL* ssl) {
    std::string line;
    while (line.size() < sharing::kRelayMaxLine) {
        char c;
        if (SSL_read(ssl, &c, 1) != 1) return {};
        if (c == '\n') return line;
        line += c;
    }
    return {};
}

void Reply(SSL* ssl, const RelayReply& reply) {
    const std::string text = FormatReply(reply);
    SSL_write(ssl, text.data(), static_cast<int>(text.size()));
}

}  // namespace

RelayServer::RelayServer(const RelayOptions& options) : FOptions(options), FBook(options.limits) {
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
    setsockopt(FListenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (FListenFd < 0 || bind(FListenFd, found->ai_addr, found->ai_addrlen) != 0 ||
        listen(FListenFd, 64) != 0) {
        const std::string why = std::strerror(errno);
        freeaddrinfo(found);
        if (FListenFd >= 0) close(FListenFd);
        SSL_CTX_free(FCtx);
        throw std::runtime_error("cannot listen on " + options.host + ":" + service + ": " + why);
    }
    freeaddrinfo(found);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(FListenFd, reinterpret_cast<sockaddr*>(&bound), &length);
    FPort = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

RelayServer::~RelayServer() {
    if (FListenFd >= 0) close(FListenFd);
    SSL_CTX_free(FCtx);
}

int RelayServer::WrongCodes(std::int32_t session) {
    std::lock_guard lock(FMutex);
    return FBook.WrongCodes(session);
}

bool RelayServer::IsWaiting(std::int32_t session) {
    std::lock_guard lock(FMutex);
    return FBook.IsWaiting(session);
}

void RelayServer::Run(const std::atomic<bool>& stop) {
    while (!stop) {
        pollfd p{FListenFd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        const int fd = accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        sharing::SetNoDelay(fd);
        auto connection = std::make_shared<Connection>();
        connection->fd = fd;
        {
            std::lock_guard lock(FMutex);
            if (FActive >= FOptions.maxConnections) {
                Log("too many connections, one refused");
                continue;  // the connection's destructor closes it
            }
            connection->id = FNextId++;
            ++FActive;
        }
        std::thread([this, connection, &stop] {
            Serve(connection, stop);
            std::lock_guard lock(FMutex);
            --FActive;
            FChanged.notify_all();
        }).detach();
    }
    std::unique_lock lock(FMutex);
    FChanged.notify_all();
    FChanged.wait(lock, [this] { return FActive == 0; });
}

void RelayServer::Serve(std::shared_ptr<Connection> connection, const std::atomic<bool>& stop) {
    SetReceiveTimeout(connection->fd, FOptions.greetingTimeoutSeconds);
    connection->ssl = SSL_new(FCtx);
    SSL_set_fd(connection->ssl, connection->fd);
    if (SSL_accept(connection->ssl) != 1) {
        ERR_clear_error();
        return;
    }
    const auto hello = sharing::ParseHello(ReadGreeting(connection->ssl));
    if (!hello) {
        Reply(connection->ssl, {RelayReplyKind::No, "malformed greeting"});
        return;
    }
    SetReceiveTimeout(connection->fd, 0);
    connection->session = hello->session;
    if (hello->role == sharing::RelayRole::View) {
        ServeViewer(connection, *hello, stop);
        return;
    }
    {
        std::lock_guard lock(FMutex);
        const Outcome outcome = FBook.Offer(connection->id, *hello, Clock::now());
        if (outcome.verdict != Verdict::Wait) {
            Log("session " + std::to_string(hello->session) + ": sharer refused, " +
                VerdictText(outcome.verdict));
            Reply(connection->ssl, {RelayReplyKind::No, VerdictText(outcome.verdict)});
            return;
        }
        FWaiting[connection->id] = connection;
        Reply(connection->ssl, {RelayReplyKind::Wait, {}});
    }
    Log("session " + std::to_string(hello->session) + ": sharer waits");
    ServeSharer(connection, stop);
}

void RelayServer::ServeSharer(const std::shared_ptr<Connection>& connection, const std::atomic<bool>& stop) {
    std::unique_lock lock(FMutex);
    while (true) {
        FChanged.wait_for(lock, std::chrono::milliseconds(200),
                          [&] { return connection->handedOver || connection->evicted || stop; });
        if (connection->handedOver) return;
        const bool leave = connection->evicted || stop;
        // Before its viewer comes a sharer sends nothing: anything readable means it went away.
        pollfd p{connection->fd, POLLIN, 0};
        if (leave || poll(&p, 1, 0) > 0) {
            FBook.Withdraw(connection->id);
            FWaiting.erase(connection->id);
            if (connection->evicted)
                Reply(connection->ssl, {RelayReplyKind::No, VerdictText(Verdict::LockedOut)});
            Log("session " + std::to_string(connection->session) + ": sharer left before a viewer came");
            return;
        }
    }
}

void RelayServer::ServeViewer(const std::shared_ptr<Connection>& connection, const sharing::RelayHello& hello,
                              const std::atomic<bool>& stop) {
    std::shared_ptr<Connection> sharer;
    Outcome outcome;
    {
        std::lock_guard lock(FMutex);
        outcome = FBook.Offer(connection->id, hello, Clock::now());
        if (outcome.evicted != 0) {
            if (auto it = FWaiting.find(outcome.evicted); it != FWaiting.end()) {
                it->second->evicted = true;
                FWaiting.erase(it);
            }
            FChanged.notify_all();
        }
        if (outcome.verdict == Verdict::Paired) {
            auto it = FWaiting.find(outcome.peer);
            sharer = it->second;
            FWaiting.erase(it);
            sharer->handedOver = true;
            FChanged.notify_all();
        }
    }
    const std::string session = "session " + std::to_string(hello.session) + ": ";
    if (!sharer) {
        Log(session + "viewer refused, " + VerdictText(outcome.verdict) +
            (outcome.verdict == Verdict::WrongCode ? " (" + std::to_string(WrongCodes(hello.session)) + ")"
                                                   : ""));
        Reply(connection->ssl, {RelayReplyKind::No, VerdictText(outcome.verdict)});
        return;
    }
    Log(session + "paired");
    Reply(sharer->ssl, {RelayReplyKind::Ok, {}});
    Reply(connection->ssl, {RelayReplyKind::Ok, {}});
    const long long moved = sharing::PumpBytes(sharer->End(), connection->End(), stop);
    Log(session + "ended after " + std::to_string(moved) + " bytes");
}

}  // namespace vela::relay
