// A test's own connection to the relay from a chosen loopback address (127.0.0.2, 127.0.0.3, … are
// all this machine's), plain TCP or TLS, driven one step at a time as a slow or hostile peer would.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "client/remote/sharing/RelayHello.h"

namespace vela::test {

class RelayProbe {
public:
    // Connects from source to 127.0.0.1:port; Connected() tells whether it worked.
    RelayProbe(const char* source, int port) {
        FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{}, to{};
        from.sin_family = to.sin_family = AF_INET;
        inet_pton(AF_INET, source, &from.sin_addr);
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::bind(FFd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            ::connect(FFd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(FFd);
            FFd = -1;
            return;
        }
        // Nothing here may hang a test for good if the relay never answers.
        timeval limit{60, 0};
        ::setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~RelayProbe() {
        if (FSsl != nullptr) SSL_free(FSsl);
        if (FCtx != nullptr) SSL_CTX_free(FCtx);
        if (FFd >= 0) ::close(FFd);
    }
    RelayProbe(const RelayProbe&) = delete;
    RelayProbe& operator=(const RelayProbe&) = delete;

    bool Connected() const { return FFd >= 0; }

    // The TLS handshake, trusting caFile; false when the relay refused or closed.
    bool StartTls(const std::string& caFile) {
        if (FFd < 0) return false;
        FCtx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_verify(FCtx, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_load_verify_locations(FCtx, caFile.c_str(), nullptr);
        FSsl = SSL_new(FCtx);
        SSL_set_fd(FSsl, FFd);
        return SSL_connect(FSsl) == 1;
    }

    // Sends bytes as they are, through TLS once it is started; false when the relay has gone.
    bool Send(std::string_view bytes) {
        if (FSsl != nullptr) return SSL_write(FSsl, bytes.data(), static_cast<int>(bytes.size())) > 0;
        return ::send(FFd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    bool Greet(const sharing::RelayHello& hello) { return Send(sharing::FormatHello(hello)); }

    // The relay's next reply line; nullopt when it closed instead.
    std::optional<sharing::RelayReply> Reply() {
        std::string line;
        char c;
        while (ReadByte(c)) {
            if (c == '\n') return sharing::ParseReply(line);
            line += c;
        }
        return std::nullopt;
    }

    // The next line as it came, newline stripped, once the pipe runs; nullopt when it closed instead.
    std::optional<std::string> Line() {
        std::string line;
        char c;
        while (ReadByte(c)) {
            if (c == '\n') return line;
            line += c;
        }
        return std::nullopt;
    }

    // Nothing to read yet, the relay has not closed the connection.
    bool Quiet() {
        pollfd p{FFd, POLLIN, 0};
        return (FSsl == nullptr || SSL_pending(FSsl) == 0) && ::poll(&p, 1, 0) == 0;
    }

    // The relay has not closed (or reset) the connection, whatever it may have sent.
    bool Open() const {
        pollfd p{FFd, POLLRDHUP, 0};
        return FFd >= 0 && ::poll(&p, 1, 0) == 0;
    }

    // Sends one byte of `bytes` after another, waiting up to `gap` between them, until the relay
    // closes the connection (true) or `bytes` runs out (false).
    bool TrickleUntilClosed(std::string_view bytes, std::chrono::milliseconds gap) {
        for (const char c : bytes) {
            if (!Send(std::string_view(&c, 1))) return true;
            pollfd p{FFd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(gap.count())) > 0) {
                char ignored;
                return !ReadByte(ignored);
            }
        }
        return false;
    }

private:
    bool ReadByte(char& c) {
        if (FSsl != nullptr) return SSL_read(FSsl, &c, 1) == 1;
        return ::recv(FFd, &c, 1, 0) == 1;
    }

    int FFd = -1;
    SSL_CTX* FCtx = nullptr;
    SSL* FSsl = nullptr;
};

}  // namespace vela::test
