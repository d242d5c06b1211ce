// Command channel benchmarks: a command and its answer through the Unix socket (one peer, and
// one of 100 peers that all receive the broadcast answer), and variant-array serialization.
// Baselines from the same run: a bare socket ping-pong between two threads, and memcpy.
#include "bench/support/SummaryReporter.h"
#include "client/remote/CommandChannelClient.h"
#include "client/remote/CommandChannelServer.h"
#include "client/remote/VariantArrayFormat.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QThread>

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace vela::remote;

namespace {

const TVariant kCommand = TVariant::Array({TVariant("show_news"), TVariant("")});
const TVariant kAnswer = TVariant::Array({TVariant(0), TVariant(QStringLiteral("Ок"))});

QString SocketPath() {
    static const QString path = QDir::tempPath() + QStringLiteral("/vela-bench-%1").arg(::getpid());
    return path;
}

// The client's side, on the main (GUI) thread: answers every 220 command with a 221 packet.
TServerNP_Client* Server = nullptr;

void StartServer() {
    Server = new TServerNP_Client;
    Server->SetSocketPath(SocketPath());
    Server->SetOnData([](const TVariant&, int type, int64_t number) {
        if (type == 220) Server->SendDatagramm(kAnswer, 221, 3000, number);
    });
    Server->Start();
}

void WaitClients(int count) {
    while (Server->ClientsCount() != count)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int ConnectRaw(const QString& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray name = path.toLocal8Bit();
    std::memcpy(addr.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The benchmark thread plays the program that sends commands; it connects after the other peers,
// so its answer is the last of each broadcast.
// The benchmark thread plays the program that sends commands; it connects after the other peers,
// so it holds the last slot.
void RoundTrip(benchmark::State& state, int extraPeers) {
    // Other peers receive every broadcast answer too; a thread drains them as other programs would.
    std::vector<int> others;
    for (int i = 0; i < extraPeers; ++i)
        others.push_back(ConnectRaw(SocketPath()));
    WaitClients(extraPeers);
    std::atomic<bool> stop{false};
    std::thread drain([&] {
        const int ep = ::epoll_create1(EPOLL_CLOEXEC);
        for (int fd : others) {
            epoll_event ev{EPOLLIN, {.fd = fd}};
            ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
        }
        epoll_event events[128];
        char buffer[65536];
        while (!stop) {
            const int n = ::epoll_wait(ep, events, 128, 50);
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) == 0)
                    ::epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
            }
        }
        ::close(ep);
    });
    TnpClientUnit client;
    client.SetOnData([](const TVariant&, int, int64_t) {});
    if (!client.Connect(SocketPath())) state.SkipWithError("cannot connect");
    WaitClients(extraPeers + 1);
    for (auto _ : state) {
        TVariant answer;
        if (client.SendDatagramm(kCommand, 220, 5000, 0, &answer) != 0) {
            state.SkipWithError("no answer");
            break;
        }
    }
    stop = true;
    drain.join();
    for (int fd : others)
        ::close(fd);
    client.Disconnect();
    WaitClients(0);  // every slot free again for the next run
}

void BM_RoundTrip_OnePeer(benchmark::State& state) {
    RoundTrip(state, 0);
}
void BM_RoundTrip_HundredPeers(benchmark::State& state) {
    RoundTrip(state, kMaxPipePeers - 1);
}

// Baseline: the same number of bytes each way between two threads over a bare socket pair.
void BM_Baseline_SocketPingPong(benchmark::State& state) {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    const size_t request = size_t(kPacketHeaderSize + SerializeSA(kCommand).size());
    const size_t reply = size_t(kPacketHeaderSize + SerializeSA(kAnswer).size());
    std::thread echo([&] {
        std::vector<char> buffer(request);
        for (;;) {
            size_t got = 0;
            while (got < request) {
                const ssize_t n = ::recv(fds[1], buffer.data() + got, request - got, 0);
                if (n <= 0) return;
                got += size_t(n);
            }
            std::vector<char> out(reply, 'a');
            ::send(fds[1], out.data(), reply, MSG_NOSIGNAL);
        }
    });
    std::vector<char> out(request, 'q'), in(reply);
    for (auto _ : state) {
        ::send(fds[0], out.data(), request, MSG_NOSIGNAL);
        size_t got = 0;
        while (got < reply)
            got += size_t(::recv(fds[0], in.data() + got, reply - got, 0));
    }
    ::shutdown(fds[0], SHUT_RDWR);
    echo.join();
    ::close(fds[0]);
    ::close(fds[1]);
}

// A larger payload of mixed kinds: 1000 rows of [number, Russian text, double, flag].
TVariant MixedPayload() {
    std::vector<TVariant> rows;
    for (int i = 0; i < 1000; ++i)
        rows.push_back(TVariant::Array({TVariant(i * 37), TVariant(QStringLiteral("Строка номер %1").arg(i)),
                                        TVariant(i / 7.0), TVariant(i % 2 == 0)}));
    return TVariant::Array(std::move(rows));
}

void BM_SerializeCommand(benchmark::State& state) {
    for (auto _ : state) {
        const QByteArray bytes = SerializeSA(kCommand);
        benchmark::DoNotOptimize(GetSA(bytes.constData(), bytes.size()));
    }
}

void BM_SerializeMixed(benchmark::State& state) {
    const TVariant value = MixedPayload();
    const int64_t size = SerializeSA(value).size();
    for (auto _ : state) {
        const QByteArray bytes = SerializeSA(value);
        benchmark::DoNotOptimize(GetSA(bytes.constData(), bytes.size()));
    }
    state.SetBytesProcessed(state.iterations() * size);
}

// Baseline: copying the same number of bytes twice (write and read).
void BM_Baseline_CopyMixed(benchmark::State& state) {
    const QByteArray bytes = SerializeSA(MixedPayload());
    std::vector<char> a(size_t(bytes.size())), b(size_t(bytes.size()));
    for (auto _ : state) {
        std::memcpy(a.data(), bytes.constData(), a.size());
        std::memcpy(b.data(), a.data(), b.size());
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

BENCHMARK(BM_Baseline_SocketPingPong)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoundTrip_OnePeer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoundTrip_HundredPeers)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SerializeCommand)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SerializeMixed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Baseline_CopyMixed)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    StartServer();
    vela::bench::TSummaryReporter reporter;  // times in µs, the unit set above
    // The benchmarks run beside the event loop that serves the channel, in a QThread so that the
    // sending side can watch its socket.
    std::unique_ptr<QThread> runner(QThread::create([&] {
        benchmark::RunSpecifiedBenchmarks(&reporter);
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    }));
    runner->start();
    app.exec();
    runner->wait();
    delete Server;
    benchmark::Shutdown();

    auto& t = reporter.times;
    if (!reporter.AllMeasured("remote_channel_bench", {"BM_Baseline_SocketPingPong", "BM_RoundTrip_OnePeer",
                                                       "BM_RoundTrip_HundredPeers", "BM_SerializeCommand",
                                                       "BM_SerializeMixed", "BM_Baseline_CopyMixed"}))
        return 1;
    auto ratio = [&](const char* a, const char* b) { return t[a] / t[b]; };
    std::printf(
        "\nround trip, 1 peer:    %8.1f us  (%.1fx the bare socket ping-pong of %.1f us; goal <= 200 us)\n",
        t["BM_RoundTrip_OnePeer"], ratio("BM_RoundTrip_OnePeer", "BM_Baseline_SocketPingPong"),
        t["BM_Baseline_SocketPingPong"]);
    std::printf("round trip, 100 peers: %8.1f us  (%.1fx the bare socket ping-pong)\n",
                t["BM_RoundTrip_HundredPeers"],
                ratio("BM_RoundTrip_HundredPeers", "BM_Baseline_SocketPingPong"));
    std::printf("command encode+decode: %8.2f us\n", t["BM_SerializeCommand"]);
    std::printf("mixed 1000-row encode+decode: %.1f us  (%.1fx two memcpy of the same bytes)\n",
                t["BM_SerializeMixed"], ratio("BM_SerializeMixed", "BM_Baseline_CopyMixed"));
    return 0;
}
