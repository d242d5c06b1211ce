// Frame latency of screen sharing: from a change in the shared framebuffer to the viewer's
// framebuffer showing it, through the TLS relay on loopback, against the floor of the same
// libvncserver/libvncclient pair talking directly over a socket pair in the same run.
#include <benchmark/benchmark.h>
#include <rfb/rfb.h>
#include <rfb/rfbclient.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "client/remote/sharing/RelayLink.h"
#include "tools/devservice/Certificates.h"
#include "tools/vela-relay/RelayServer.h"

namespace {

using namespace vela;
constexpr int kWidth = 1280, kHeight = 800, kRect = 256;

void Quiet(const char*, ...) {}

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
        rfbNewClient(FServer, socket);
        FThread = std::thread([this] {
            while (!FStop) {
                if (const uint32_t colour = FPending.exchange(0)) {
                    auto* pixels = reinterpret_cast<uint32_t*>(FServer->frameBuffer);
                    for (int y = 100; y < 100 + kRect; ++y)
                        for (int x = 100; x < 100 + kRect; ++x)
                            pixels[y * kWidth + x] = colour;
                    rfbMarkRectAsModified(FServer, 100, 100, 100 + kRect, 100 + kRect);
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

private:
    rfbScreenInfoPtr FServer;
    std::atomic<uint32_t> FPending{0};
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
        const auto* pixels = reinterpret_cast<const uint32_t*>(FClient->frameBuffer);
        const int centre = (100 + kRect / 2) * kWidth + 100 + kRect / 2;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((pixels[centre] & 0xffffff) != (colour & 0xffffff)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            const int n = WaitForMessage(FClient, 500000);
            if (n < 0 || (n > 0 && !HandleRFBServerMessage(FClient))) return false;
        }
        return true;
    }

private:
    rfbClient* FClient;
    bool FOk = false;
};

bool gFailed = false;                // a benchmark that could not measure makes the program fail
double gDirectMs = 0, gRelayMs = 0;  // mean frame latency of the last run of each

void RunFrames(benchmark::State& state, SharedScreen& screen, Viewer& viewer, double& meanMs) {
    if (!viewer.Ok()) {
        gFailed = true;
        state.SkipWithError("the viewer did not connect");
        return;
    }
    uint32_t colour = 0x100000;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        colour = (colour + 0x010203) & 0xffffff;
        if (colour == 0) colour = 1;
        screen.Paint(colour);
        if (!viewer.WaitForColour(colour)) {
            gFailed = true;
            state.SkipWithError("the frame never arrived");
            return;
        }
    }
    meanMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
             static_cast<double>(state.iterations());
}

void BM_FrameDirect(benchmark::State& state) {
    int pair[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
    SharedScreen screen(pair[0]);
    Viewer viewer(pair[1]);
    RunFrames(state, screen, viewer, gDirectMs);
}

void BM_FrameThroughRelay(benchmark::State& state) {
    QTemporaryDir dir;
    const auto made = devservice::MakeCertificates("Bench CA", {"127.0.0.1"});
    const auto write = [&](const char* name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    };
    write("ca.pem", made.caCertPem);
    write("server.pem", made.serverCertPem);
    write("server.key", made.serverKeyPem);
    relay::RelayOptions options;
    options.certFile = dir.filePath("server.pem").toStdString();
    options.keyFile = dir.filePath("server.key").toStdString();
    relay::RelayServer server(options);
    std::atomic<bool> stop{false};
    std::thread relayThread([&] { server.Run(stop); });
    {
        const std::string ca = dir.filePath("ca.pem").toStdString();
        sharing::RelayLink sharer("127.0.0.1", server.Port(), ca);
        sharer.SendHello({sharing::RelayRole::Share, 7, "471285"});
        sharer.NextReply(stop);  // WAIT
        sharing::RelayLink viewerLink("127.0.0.1", server.Port(), ca);
        viewerLink.SendHello({sharing::RelayRole::View, 7, "471285"});
        const auto ok = viewerLink.NextReply(stop);
        sharer.NextReply(stop);  // OK
        if (!ok || ok->kind != sharing::RelayReplyKind::Ok) {
            gFailed = true;
            state.SkipWithError("the relay did not pair");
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
                RunFrames(state, screen, viewer, gRelayMs);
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

BENCHMARK(BM_FrameDirect)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_FrameThroughRelay)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gFailed || gDirectMs <= 0 || gRelayMs <= 0) {
        std::fprintf(stderr, "frame latency could not be measured\n");
        return 1;
    }
    std::printf(
        "frame latency: direct %.2f ms, through the relay %.2f ms; relay/direct %.2f, added %.2f ms\n",
        gDirectMs, gRelayMs, gRelayMs / gDirectMs, gRelayMs - gDirectMs);
    return gFailed ? 1 : 0;
}
