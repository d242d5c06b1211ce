// vela-relay: the remote-control relay. Both sides connect out to it over TLS; see RelayServer.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/vela-relay/RelayServer.h"

namespace {

std::atomic<bool> gStop{false};

void OnSignal(int) {
    gStop = true;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: vela-relay --cert FILE --key FILE [--host ADDR] [--port N]\n"
                 "                  [--max-wrong-codes N] [--lockout-seconds N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    vela::relay::RelayOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return Usage();
        const char* value = argv[++i];
        if (arg == "--cert") {
            options.certFile = value;
        } else if (arg == "--key") {
            options.keyFile = value;
        } else if (arg == "--host") {
            options.host = value;
        } else if (arg == "--port") {
            options.port = std::atoi(value);
        } else if (arg == "--max-wrong-codes") {
            options.limits.maxWrongCodes = std::max(1, std::atoi(value));
        } else if (arg == "--lockout-seconds") {
            options.limits.lockout = std::chrono::seconds(std::max(0, std::atoi(value)));
        } else {
            return Usage();
        }
    }
    if (options.certFile.empty() || options.keyFile.empty()) return Usage();
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    try {
        vela::relay::RelayServer server(options);
        std::printf("vela-relay listening on %s:%d\n", options.host.c_str(), server.Port());
        std::fflush(stdout);
        server.Run(gStop);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vela-relay: %s\n", e.what());
        return 1;
    }
    return 0;
}
