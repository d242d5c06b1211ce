// vela-relay: the remote-control relay. Both sides connect out to it over TLS; see RelayServer.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "tools/vela-relay/RelayServer.h"

namespace {

std::atomic<bool> gStop{false};

void OnSignal(int) {
    gStop = true;
}

void PrintUsage(std::FILE* to) {
    const vela::relay::RelayOptions d;
    std::fprintf(
        to,
        "usage: vela-relay --cert FILE --key FILE [options]\n"
        "  --cert FILE                the server certificate (PEM, with its chain)\n"
        "  --key FILE                 its private key (PEM)\n"
        "  --host ADDR                address to listen on (default %s)\n"
        "  --port N                   port to listen on (default: any free one)\n"
        "  --max-connections N        connections held at once in all (default %d)\n"
        "  --max-per-source N         connections not yet paired from one address, IPv6 by /64\n"
        "                             (default %d)\n"
        "  --max-held-per-source N    connections from one address in all, paired ones included\n"
        "                             (default %d)\n"
        "  --handshake-seconds N      TLS handshake and greeting must be done within (default %lld)\n"
        "  --sharer-wait-seconds N    a sharer whose viewer has not come is sent away after\n"
        "                             (default %lld)\n"
        "  --paired-idle-seconds N    a pair that moves no byte either way is ended after\n"
        "                             (default %lld)\n"
        "  --max-wrong-codes N        wrong access codes from one address before it is locked\n"
        "                             (default %d)\n"
        "  --max-wrong-codes-per-session N\n"
        "                             wrong access codes at one waiting sharer before it is sent\n"
        "                             away (default %d)\n"
        "  --lockout-seconds N        how long a locked address is refused (default %lld)\n"
        "  --help                     this text\n",
        d.host.c_str(), d.quota.maxConnections, d.quota.maxPerSource, d.quota.maxHeldPerSource,
        static_cast<long long>(d.handshakeTimeout.count()), static_cast<long long>(d.sharerWait.count()),
        static_cast<long long>(d.pairedIdle.count()), d.limits.maxWrongCodes, d.limits.maxWrongCodesPerSharer,
        static_cast<long long>(d.limits.lockout.count()));
}

int Usage() {
    PrintUsage(stderr);
    return 2;
}

// A whole decimal number of at least `least`; nullopt for anything else.
std::optional<long long> Number(const char* text, long long least) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < least || value > 1000000000) return std::nullopt;
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    vela::relay::RelayOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            PrintUsage(stdout);
            return 0;
        }
        if (i + 1 >= argc) return Usage();
        const char* value = argv[++i];
        if (arg == "--cert") {
            options.certFile = value;
        } else if (arg == "--key") {
            options.keyFile = value;
        } else if (arg == "--host") {
            options.host = value;
        } else {
            const bool port = arg == "--port", lockout = arg == "--lockout-seconds";
            const auto number = Number(value, port || lockout ? 0 : 1);
            if (!number || (port && *number > 65535)) return Usage();
            const int n = static_cast<int>(*number);
            if (port) {
                options.port = n;
            } else if (arg == "--max-connections") {
                options.quota.maxConnections = n;
            } else if (arg == "--max-per-source") {
                options.quota.maxPerSource = n;
            } else if (arg == "--max-held-per-source") {
                options.quota.maxHeldPerSource = n;
            } else if (arg == "--paired-idle-seconds") {
                options.pairedIdle = std::chrono::seconds(n);
            } else if (arg == "--max-wrong-codes-per-session") {
                options.limits.maxWrongCodesPerSharer = n;
            } else if (arg == "--handshake-seconds") {
                options.handshakeTimeout = std::chrono::seconds(n);
            } else if (arg == "--sharer-wait-seconds") {
                options.sharerWait = std::chrono::seconds(n);
            } else if (arg == "--max-wrong-codes") {
                options.limits.maxWrongCodes = n;
            } else if (lockout) {
                options.limits.lockout = std::chrono::seconds(n);
            } else {
                return Usage();
            }
        }
    }
    if (options.certFile.empty() || options.keyFile.empty()) return Usage();
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    // Every connection takes a descriptor: the usual soft limit of 1024 is raised to the hard one, and
    // where even that is too low the relay holds fewer connections rather than run out. Connections
    // refused at the door, or closed in their handshake to make room, are dealt with at once; ones
    // left in the backlog for want of a descriptor would only wait.
    constexpr long long kSpareFiles = 64;  // the listening socket, standard streams, what libraries open
    const long long openFiles = vela::relay::RaiseOpenFileLimit();
    if (openFiles >= 0 && options.quota.maxConnections > openFiles - kSpareFiles) {
        const int lowered = static_cast<int>(std::max(1LL, openFiles - kSpareFiles));
        std::fprintf(stderr,
                     "vela-relay: max-connections lowered from %d to %d: the open files limit is %lld\n",
                     options.quota.maxConnections, lowered, openFiles);
        options.quota.maxConnections = lowered;
    }
    try {
        vela::relay::RelayServer server(options);
        const std::string files = openFiles < 0 ? std::string("unlimited") : std::to_string(openFiles);
        std::printf("vela-relay listening on %s:%d (%s, open-files %s)\n", options.host.c_str(),
                    server.Port(), vela::relay::DescribeLimits(options).c_str(), files.c_str());
        std::fflush(stdout);
        server.Run(gStop);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vela-relay: %s\n", e.what());
        return 1;
    }
    return 0;
}
