// Screen sharing through the TLS relay on loopback against the floor of the same
// libvncserver/libvncclient pair talking directly over a socket pair, both in the same run:
// - frame latency: from a change in the shared framebuffer to the viewer's framebuffer showing it;
// - bytes per second of a typical desktop change (a window of text scrolling by one line), changes
//   sent back to back, each waited for before the next.
#include <benchmark/benchmark.h>
#include <rfb/rfb.h>
#include <rfb/rfbclient.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "bench/support/BenchRelay.h"
#include "client/remote/sharing/RelayLink.h"
#include "tools/vela-relay/RelayServer.h"

namespace {

using namespace vela;
constexpr int kWidth = 1280, kHeight = 800, kRect = 256;

void Quiet(const char*, ...) {}

// The typical change: a text window of 800 × 480 (an editor, a log, a web page) scrolling by one line
// of 16 pixels, dark glyphs of 8 × 16 cells on white, lines of varying length; its top-left 8 × 8
// pixels are a marker the viewer waits for.
constexpr int kTextX = 200, kTextY = 150, kTextWidth = 800, kTextHeight = 480, kLine = 16, kCell = 8;

uint32_t Mix(uint32_t v) {
    v ^= v >> 16;
    v *= 0x7feb352d;
    v ^= v >> 15;
    v *= 0x846ca68b;
    return v ^ (v >> 16);
}

uint32_t MarkerOf(uint32_t frame) {
    return 0x800000 | (frame & 0x7fffff);
}

void DrawText(uint32_t* pixels, uint32_t frame) {
    for (int y = 0; y < kTextHeight; ++y) {
        const uint32_t line = frame + static_cast<uint32_t>(y / kLine);
        const int length = static_cast<int>(Mix(line) % (kTextWidth / kCell));
        const int row = y % kLine;
        uint32_t* out = pixels + (kTextY + y) * kWidth + kTextX;
        for (int x = 0; x < kTextWidth; ++x) {
            const int cell = x / kCell, column = x % kCell;
            bool ink = false;
            if (cell < length && row >= 3 && row < 13 && column < 6) {
                const uint32_t glyph = Mix(line * 131u + static_cast<uint32_t>(cell)) % 64;  // a letter
                ink = glyph != 0 && (Mix(glyph * 977u + static_cast<uint32_t>(row * 8 + column)) & 3) == 0;
            }
            out[x] = ink ? 0x202020 : 0xffffff;
        }
    }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            pixels[(kTextY + y) * kWidth + kTextX + x] = MarkerOf(frame);
}

// A framebuffer served by libvncserver on one socket; changes are applied on its own thread.
class SharedScreen {
public:
    explicit SharedScreen(int socket) {
        rfbLog = Quiet;
        rfbErr = Quiet;
        FServer = rfbGetScreen(nullptr, nullptr, kWidth, kHeight, 8, 3, 4);
        FServer->frameBuffer = static_cast<char*>(calloc(kWidth * kHeight, 4));
        FServer->serverFormat.redShift = 16;  // as the sharing library serves the X screen
        FServer->serverFormat.greenShift = 8;
        FServer->serverFormat.blueShift = 0;
        FServer->autoPort = FALSE;
        FServer->port = 0;
        FServer->ipv6port = 0;
        FServer->httpPort = 0;
        rfbInitServer(FServer);
        FClient = rfbNewClient(FServer, socket);
        FThread = std::thread([this] {
            while (!FStop) {
                if (const uint32_t colour = FPending.exchange(0)) {
                    auto* pixels = reinterpret_cast<uint32_t*>(FServer->frameBuffer);
                    for (int y = 100; y < 100 + kRect; ++y)
                        for (int x = 100; x < 100 + kRect; ++x)
                            pixels[y * kWidth + x] = colour;
                    rfbMarkRectAsModified(FServer, 100, 100, 100 + kRect, 100 + kRect);
                }
                if (const uint32_t frame = FPendingText.exchange(0)) {
                    DrawText(reinterpret_cast<uint32_t*>(FServer->frameBuffer), frame);
                    rfbMarkRectAsModified(FServer, kTextX, kTextY, kTextX + kTextWidth, kTextY + kTextHeight);
                }
                rfbProcessEvents(FServer, 1000);
            }
        });
    }
    ~SharedScreen() {
        FStop = true;
        FThread.join();
        rfbShutdownServer(FServer, TRUE);
        free(FServer->frameBuffer);
        rfbScreenCleanup(FServer);
    }
    void Paint(uint32_t colour) { FPending = colour; }
    // The text window scrolled to line `frame` (not 0); its marker shows MarkerOf(frame).
    void Scroll(uint32_t frame) { FPendingText = frame; }
    // What the server has written to its client so far.
    long long BytesSent() const { return FClient ? rfbStatGetSentBytes(FClient) : 0; }

private:
    rfbScreenInfoPtr FServer;
    rfbClientPtr FClient = nullptr;
    std::atomic<uint32_t> FPending{0};
    std::atomic<uint32_t> FPendingText{0};
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// The viewer's side: libvncclient on the other socket.
class Viewer {
public:
    explicit Viewer(int socket) {
        rfbClientLog = Quiet;
        rfbClientErr = Quiet;
        FClient = rfbGetClient(8, 3, 4);
        FClient->format.redShift = 16;  // as the viewing library shows it
        FClient->format.greenShift = 8;
        FClient->format.blueShift = 0;
        FClient->sock = socket;
        FOk = InitialiseRFBConnection(FClient);
        if (FOk) {
            FClient->width = FClient->si.framebufferWidth;
            FClient->height = FClient->si.framebufferHeight;
            // The area the automatic incremental requests ask for: the whole screen.
            FClient->updateRect = {0, 0, FClient->width, FClient->height};
            FOk = FClient->MallocFrameBuffer(FClient) && SetFormatAndEncodings(FClient) &&
                  SendFramebufferUpdateRequest(FClient, 0, 0, FClient->width, FClient->height, FALSE);
        }
    }
    ~Viewer() {
        free(FClient->frameBuffer);
        FClient->frameBuffer = nullptr;
        rfbClientCleanup(FClient);
    }
    bool Ok() const { return FOk; }
    // Handles messages until the centre of the painted square has the colour; false on failure.
    bool WaitForColour(uint32_t colour) {
        return WaitForPixel((100 + kRect / 2) * kWidth + 100 + kRect / 2, colour);
    }
    bool WaitForMarker(uint32_t frame) { return WaitForPixel(kTextY * kWidth + kTextX, MarkerOf(frame)); }

private:
    bool WaitForPixel(int centre, uint32_t colour) {
        const auto* pixels = reinterpret_cast<const uint32_t*>(FClient->frameBuffer);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((pixels[centre] & 0xffffff) != (colour & 0xffffff)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            const int n = WaitForMessage(FClient, 500000);
            if (n < 0 || (n > 0 && !HandleRFBServerMessage(FClient))) return false;
        }
        return true;
    }

    rfbClient* FClient;
    bool FOk = false;
};

bool gFailed = false;  // a benchmark that could not measure makes the program fail

// One path's figures from the last run of each benchmark.
struct Figures {
    double frameMs = 0;         // mean frame latency
    double bytesPerSecond = 0;  // typical desktop changes, back to back
    double bytesPerChange = 0;
};
Figures gDirect, gRelay;

using Measure = void (*)(benchmark::State&, SharedScreen&, Viewer&, Figures&);

void Fail(benchmark::State& state, const char* why) {
    gFailed = true;
    state.SkipWithError(why);
}

void MeasureFrames(benchmark::State& state, SharedScreen& screen, Viewer& viewer, Figures& figures) {
    uint32_t colour = 0x100000;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        colour = (colour + 0x010203) & 0xffffff;
        if (colour == 0) colour = 1;
        screen.Paint(colour);
        if (!viewer.WaitForColour(colour)) return Fail(state, "the frame never arrived");
    }
    figures.frameMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
        static_cast<double>(state.iterations());
}

void MeasureBytes(benchmark::State& state, SharedScreen& screen, Viewer& viewer, Figures& figures) {
    uint32_t frame = 1;
    screen.Scroll(frame);  // the window appears first; what is measured is its scrolling
    if (!viewer.WaitForMarker(frame)) return Fail(state, "the text window never arrived");
    const long long before = screen.BytesSent();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        screen.Scroll(++frame);
        if (!viewer.WaitForMarker(frame)) return Fail(state, "the scrolled window never arrived");
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto bytes = static_cast<double>(screen.BytesSent() - before);
    figures.bytesPerSecond = bytes / seconds;
    figures.bytesPerChange = bytes / static_cast<double>(state.iterations());
    state.counters["bytes_per_s"] = figures.bytesPerSecond;
    state.counters["bytes_per_change"] = figures.bytesPerChange;
}

void Direct(benchmark::State& state, Measure measure) {
    int pair[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
    SharedScreen screen(pair[0]);
    Viewer viewer(pair[1]);
    if (!viewer.Ok()) return Fail(state, "the viewer did not connect");
    measure(state, screen, viewer, gDirect);
}

// The same pair with a relay session on loopback between them: each side's TLS link pumped to a
// local socket, as the screen-sharing libraries do.
void ThroughRelay(benchmark::State& state, Measure measure) {
    const bench::BenchRelayFiles files;
    relay::RelayServer server(files.Options());
    std::atomic<bool> stop{false};
    std::thread relayThread([&] { server.Run(stop); });
    {
        const std::string ca = files.CAFile();
        sharing::RelayLink sharer("127.0.0.1", server.Port(), ca);
        sharer.SendHello({sharing::RelayRole::Share, 7, "471285"});
        sharer.NextReply(stop);  // WAIT
        sharing::RelayLink viewerLink("127.0.0.1", server.Port(), ca);
        viewerLink.SendHello({sharing::RelayRole::View, 7, "471285"});
        const auto ok = viewerLink.NextReply(stop);
        sharer.NextReply(stop);  // OK
        if (!ok || ok->kind != sharing::RelayReplyKind::Ok) {
            Fail(state, "the relay did not pair");
        } else {
            int serverPair[2], viewerPair[2];
            socketpair(AF_UNIX, SOCK_STREAM, 0, serverPair);
            socketpair(AF_UNIX, SOCK_STREAM, 0, viewerPair);
            std::atomic<bool> pumpStop{false};
            std::thread a([&] { sharing::PumpBytes(sharer.End(), {serverPair[1], nullptr}, pumpStop); });
            std::thread b([&] { sharing::PumpBytes(viewerLink.End(), {viewerPair[1], nullptr}, pumpStop); });
            {
                SharedScreen screen(serverPair[0]);
                Viewer viewer(viewerPair[0]);
                if (viewer.Ok())
                    measure(state, screen, viewer, gRelay);
                else
                    Fail(state, "the viewer did not connect");
                pumpStop = true;
            }
            a.join();
            b.join();
            close(serverPair[1]);
            close(viewerPair[1]);
        }
    }
    stop = true;
    relayThread.join();
}

void BM_FrameDirect(benchmark::State& state) {
    Direct(state, MeasureFrames);
}
void BM_FrameThroughRelay(benchmark::State& state) {
    ThroughRelay(state, MeasureFrames);
}
void BM_DesktopBytesDirect(benchmark::State& state) {
    Direct(state, MeasureBytes);
}
void BM_DesktopBytesThroughRelay(benchmark::State& state) {
    ThroughRelay(state, MeasureBytes);
}

BENCHMARK(BM_FrameDirect)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_FrameThroughRelay)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_DesktopBytesDirect)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_DesktopBytesThroughRelay)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gFailed || gDirect.frameMs <= 0 || gRelay.frameMs <= 0 || gDirect.bytesPerSecond <= 0 ||
        gRelay.bytesPerSecond <= 0) {
        std::fprintf(stderr, "screen sharing could not be measured\n");
        return 1;
    }
    std::printf(
        "frame latency: direct %.2f ms, through the relay %.2f ms; relay/direct %.2f, added %.2f ms "
        "(goal: at most +5 ms)\n",
        gDirect.frameMs, gRelay.frameMs, gRelay.frameMs / gDirect.frameMs, gRelay.frameMs - gDirect.frameMs);
    std::printf(
        "typical desktop change (800x480 text scrolled one line): direct %.0f bytes/s (%.0f bytes a change), "
        "through the relay %.0f bytes/s (%.0f bytes a change); relay/direct %.2f\n",
        gDirect.bytesPerSecond, gDirect.bytesPerChange, gRelay.bytesPerSecond, gRelay.bytesPerChange,
        gRelay.bytesPerSecond / gDirect.bytesPerSecond);
    return 0;
}
