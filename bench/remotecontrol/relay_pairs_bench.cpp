// Pairs per second the relay makes while 500 slow connections are held open against it, beside the
// figure with none, both measured in the same run on loopback. The slow connections come from 32
// loopback addresses (127.0.1.1 …): half finish TLS and send one byte of a greeting, half stay silent
// TCP; whichever the relay cuts is opened again, so about 500 are held all the time.
#include <openssl/ssl.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "bench/support/BenchRelay.h"
#include "client/remote/sharing/RelayLink.h"
#include "tools/relay/RelayProbe.h"
#include "tools/vela-relay/RelayServer.h"

namespace {

using namespace vela;
using Clock = std::chrono::steady_clock;
constexpr int kSlow = 500, kSources = 32;
constexpr auto kWindow = std::chrono::seconds(4);
constexpr auto kWarmUp = std::chrono::seconds(1);

// Pairs made one after another for the window; -1 when a pair failed.
double PairsPerSecond(int port, const std::string& ca, std::int32_t& session,
                      Clock::duration window = kWindow) {
    const std::atomic<bool> never{false};
    int pairs = 0;
    const auto start = Clock::now();
    while (Clock::now() - start < window) {
        try {
            ++session;
            sharing::RelayLink sharer("127.0.0.1", port, ca);
            sharer.SendHello({sharing::RelayRole::Share, session, "471285"});
            const auto wait = sharer.NextReply(never);
            sharing::RelayLink viewer("127.0.0.1", port, ca);
            viewer.SendHello({sharing::RelayRole::View, session, "471285"});
            const auto ok = viewer.NextReply(never);
            const auto sharerOk = sharer.NextReply(never);
            if (!wait || wait->kind != sharing::RelayReplyKind::Wait || !ok ||
                ok->kind != sharing::RelayReplyKind::Ok || !sharerOk ||
                sharerOk->kind != sharing::RelayReplyKind::Ok)
                return -1;
        } catch (const sharing::RelayError& e) {
            std::fprintf(stderr, "pair failed: %s\n", e.what());
            return -1;
        }
        ++pairs;
    }
    return pairs / std::chrono::duration<double>(Clock::now() - start).count();
}

// Keeps kSlow slow connections open, opening again whichever the relay closed.
class SlowCrowd {
public:
    SlowCrowd(int port, std::string ca) : FPort(port), FCa(std::move(ca)), FSlots(kSlow) {
        FThread = std::thread([this] { Hold(); });
    }
    ~SlowCrowd() {
        FStop = true;
        FThread.join();
    }
    int Held() const { return FHeld; }

private:
    void Open(int i) {
        const std::string source = "127.0.1." + std::to_string(1 + i % kSources);
        FSlots[i].reset();  // closed first: the new one must not count twice against its address
        auto probe = std::make_unique<test::RelayProbe>(source.c_str(), FPort);
        if (i % 2 == 0 && probe->StartTls(FCa)) probe->Send("V");
        FSlots[i] = std::move(probe);
    }
    void Hold() {
        while (!FStop) {
            int held = 0;
            for (int i = 0; i < kSlow && !FStop; ++i) {
                if (!FSlots[i] || !FSlots[i]->Open()) Open(i);
                held += FSlots[i]->Open();
            }
            FHeld = held;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    int FPort;
    std::string FCa;
    std::vector<std::unique_ptr<test::RelayProbe>> FSlots;
    std::atomic<bool> FStop{false};
    std::atomic<int> FHeld{0};
    std::thread FThread;
};

}  // namespace

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    const bench::BenchRelayFiles files;  // the relay runs with its defaults
    relay::RelayServer server(files.Options());
    std::atomic<bool> stop{false};
    std::thread relayThread([&] { server.Run(stop); });
    const std::string ca = files.CAFile();

    std::int32_t session = 1000;
    // Unmeasured pairs first: the first TLS handshakes and allocations of both sides would otherwise
    // be charged to the figure without slow connections.
    if (PairsPerSecond(server.Port(), ca, session, kWarmUp) <= 0) {
        std::fprintf(stderr, "relay pairs could not be measured: the warm-up pairs failed\n");
        stop = true;
        relayThread.join();
        return 1;
    }
    const double none = PairsPerSecond(server.Port(), ca, session);
    double loaded = -1;
    int held = 0, relayHeld = 0;
    {
        SlowCrowd crowd(server.Port(), ca);
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (crowd.Held() < kSlow && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        held = crowd.Held();
        relayHeld = server.Connections();
        if (held >= kSlow) loaded = PairsPerSecond(server.Port(), ca, session);
    }
    stop = true;
    relayThread.join();
    if (none <= 0 || loaded <= 0 || held < kSlow) {
        std::fprintf(stderr, "relay pairs could not be measured (slow connections held: %d of %d)\n", held,
                     kSlow);
        return 1;
    }
    std::printf(
        "relay pairs/s: none held %.1f, %d slow connections held (relay counted %d) %.1f; "
        "held/none %.2f\n",
        none, held, relayHeld, loaded, loaded / none);
    return 0;
}
