// RelayLink: OpenSSL client over a plain TCP socket, and the poll-driven pump.
#include "client/remote/sharing/RelayLink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace vela::sharing {

namespace {

std::string SslErrors() {
    std::string text;
    while (unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!text.empty()) text += "; ";
        text += buf;
    }
    return text.empty() ? std::string(std::strerror(errno)) : text;
}

int ConnectTcp(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
        throw RelayError("relay " + host + ": " + gai_strerror(rc));
    int fd = -1;
    std::string why = "no address";
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            SetNoDelay(fd);
            break;
        }
        why = std::strerror(errno);
        close(fd);
        fd = -1;
    }
    freeaddrinfo(found);
    if (fd < 0) throw RelayError("relay " + host + ":" + service + " unreachable: " + why);
    return fd;
}

void SetNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// >0 bytes read, 0 end of stream, -1 nothing now, -2 error.
long ReadSome(PipeEnd end, char* buf, int size) {
    if (end.ssl == nullptr) {
        const ssize_t n = read(end.fd, buf, size);
        if (n > 0) return n;
        if (n == 0) return 0;
        return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? -1 : -2;
    }
    const int n = SSL_read(end.ssl, buf, size);
    if (n > 0) return n;
    switch (SSL_get_error(end.ssl, n)) {
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
            return -1;
        case SSL_ERROR_ZERO_RETURN:
            return 0;
        default:
            return -2;
    }
}

bool WaitFor(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    return poll(&p, 1, timeoutMs) > 0;
}

using Clock = std::chrono::steady_clock;

// Writes all bytes to a possibly non-blocking end; false on error or stop, or once nothing could be
// written until idleUntil (when given; every byte written moves it on by idleLimit).
bool WriteAllTo(PipeEnd end, const char* data, std::size_t size, const std::atomic<bool>& stop,
                Clock::time_point* idleUntil = nullptr, std::chrono::milliseconds idleLimit = {}) {
    while (size > 0) {
        if (stop || (idleUntil != nullptr && Clock::now() >= *idleUntil)) return false;
        long n;
        if (end.ssl == nullptr) {
            n = write(end.fd, data, size);
            if (n < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
                WaitFor(end.fd, POLLOUT, 200);
                continue;
            }
        } else {
            n = SSL_write(end.ssl, data, static_cast<int>(size));
            if (n <= 0) {
                const int e = SSL_get_error(end.ssl, static_cast<int>(n));
                if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) {
                    WaitFor(end.fd, e == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, 200);
                    continue;
                }
                return false;
            }
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        if (idleUntil != nullptr) *idleUntil = Clock::now() + idleLimit;
    }
    return true;
}

bool Pending(PipeEnd end) {
    return end.ssl != nullptr && SSL_pending(end.ssl) > 0;
}

}  // namespace

void SetNoDelay(int fd) {
    // Screen updates and input are small writes that must leave at once, not wait for an ACK.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

namespace {

PumpResult Pump(PipeEnd a, PipeEnd b, const std::atomic<bool>& stop,
                std::optional<std::chrono::milliseconds> idle) {
    SetNonBlocking(a.fd);
    SetNonBlocking(b.fd);
    if (a.ssl) SSL_set_mode(a.ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (b.ssl) SSL_set_mode(b.ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    PumpResult result;
    auto idleUntil = idle ? Clock::now() + *idle : Clock::time_point::max();
    char buf[65536];
    while (!stop) {
        if (idle && Clock::now() >= idleUntil) {
            result.idle = true;
            return result;
        }
        bool readA = Pending(a), readB = Pending(b);
        if (!readA && !readB) {
            pollfd p[2] = {{a.fd, POLLIN, 0}, {b.fd, POLLIN, 0}};
            const int ready = poll(p, 2, 200);
            if (ready < 0 && errno != EINTR) break;
            if (ready <= 0) continue;
            readA = p[0].revents != 0;
            readB = p[1].revents != 0;
        }
        for (int side = 0; side < 2; ++side) {
            if (!(side == 0 ? readA : readB)) continue;
            const PipeEnd from = side == 0 ? a : b;
            const PipeEnd to = side == 0 ? b : a;
            const long n = ReadSome(from, buf, sizeof buf);
            if (n == -1) continue;
            if (n <= 0) return result;
            if (idle) idleUntil = Clock::now() + *idle;
            if (!WriteAllTo(to, buf, static_cast<std::size_t>(n), stop, idle ? &idleUntil : nullptr,
                            idle.value_or(std::chrono::milliseconds{}))) {
                result.idle = idle && !stop && Clock::now() >= idleUntil;
                return result;
            }
            result.moved += n;
        }
    }
    return result;
}

}  // namespace

long long PumpBytes(PipeEnd a, PipeEnd b, const std::atomic<bool>& stop) {
    return Pump(a, b, stop, std::nullopt).moved;
}

PumpResult PumpBytesWhileActive(PipeEnd a, PipeEnd b, const std::atomic<bool>& stop,
                                std::chrono::milliseconds idleLimit) {
    return Pump(a, b, stop, idleLimit);
}

std::string ReadLine(PipeEnd end, bool& closedByStop, const std::atomic<bool>& stop) {
    std::string line;
    closedByStop = false;
    while (true) {
        if (stop) {
            closedByStop = true;
            return line;
        }
        if (!Pending(end) && !WaitFor(end.fd, POLLIN, 200)) continue;
        char c;
        const long n = ReadSome(end, &c, 1);
        if (n == -1) continue;
        if (n <= 0) throw RelayError("the relay closed the connection");
        if (c == '\n') return line;
        line += c;
        if (line.size() >= kRelayMaxLine) throw RelayError("greeting line too long");
    }
}

void WriteAll(PipeEnd end, const std::string& bytes) {
    const std::atomic<bool> never{false};
    if (!WriteAllTo(end, bytes.data(), bytes.size(), never)) throw RelayError("cannot write to the relay");
}

std::string ExtraCAFileFromEnv() {
    const char* value = std::getenv(kExtraCAFileEnv);
    return value == nullptr ? std::string() : std::string(value);
}

RelayLink::RelayLink(const std::string& host, int port, const std::string& extraCAFile) {
    FCtx = SSL_CTX_new(TLS_client_method());
    if (FCtx == nullptr) throw RelayError("TLS: " + SslErrors());
    SSL_CTX_set_min_proto_version(FCtx, TLS1_2_VERSION);
    SSL_CTX_set_verify(FCtx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_verify_paths(FCtx);
    if (!extraCAFile.empty() && SSL_CTX_load_verify_locations(FCtx, extraCAFile.c_str(), nullptr) != 1) {
        const std::string why = SslErrors();
        SSL_CTX_free(FCtx);
        throw RelayError("TLS: the CA file cannot be read: " + extraCAFile + " (" + why + ")");
    }
    try {
        FFd = ConnectTcp(host, port);
    } catch (...) {
        SSL_CTX_free(FCtx);
        throw;
    }
    FSsl = SSL_new(FCtx);
    SSL_set_fd(FSsl, FFd);
    in6_addr probe{};
    const bool isAddress =
        inet_pton(AF_INET, host.c_str(), &probe) == 1 || inet_pton(AF_INET6, host.c_str(), &probe) == 1;
    if (isAddress) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(FSsl), host.c_str());
    } else {
        SSL_set_tlsext_host_name(FSsl, host.c_str());
        SSL_set1_host(FSsl, host.c_str());
    }
    if (SSL_connect(FSsl) != 1) {
        const long verify = SSL_get_verify_result(FSsl);
        std::string why = verify != X509_V_OK ? std::string("certificate not trusted: ") +
                                                    X509_verify_cert_error_string(verify)
                                              : SslErrors();
        SSL_free(FSsl);
        close(FFd);
        SSL_CTX_free(FCtx);
        throw RelayError("TLS with the relay failed: " + why);
    }
}

RelayLink::~RelayLink() {
    if (FSsl != nullptr) {
        SSL_shutdown(FSsl);
        SSL_free(FSsl);
    }
    if (FFd >= 0) close(FFd);
    if (FCtx != nullptr) SSL_CTX_free(FCtx);
}

void RelayLink::SendHello(const RelayHello& hello) {
    WriteAll(End(), FormatHello(hello));
}

std::optional<RelayReply> RelayLink::NextReply(const std::atomic<bool>& stop) {
    bool stopped = false;
    const std::string line = ReadLine(End(), stopped, stop);
    if (stopped) return std::nullopt;
    auto reply = ParseReply(line);
    if (!reply) throw RelayError("the relay answered something unexpected");
    return reply;
}

void RelayLink::ShutdownSocket() {
    if (FFd >= 0) shutdown(FFd, SHUT_RDWR);
}

}  // namespace vela::sharing
