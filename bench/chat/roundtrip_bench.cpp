// Chat message round trip: alice sends to bob through ejabberd on loopback and bob's chat object answers at
// once; and the time until a signed-in client is back online after the server is killed and restarted.
// Baseline from the same run: an echo round trip through the same socket layer to an in-process TCP peer.
#include "ChatPeers.h"
#include "LoopbackServer.h"
#include "bench/chat/RunReporter.h"
#include "client/chat/CustomSocket.h"
#include "client/chat/JabberObject.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <thread>

using namespace vela::chat;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Runs the event loop until the condition holds; sleeps in the loop only while no event is pending.
bool Pump(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    QTimer tick;  // wakes the wait now and then so that the deadline is seen
    tick.start(50);
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

struct Client {
    std::unique_ptr<TJabberObject> object = std::make_unique<TJabberObject>();
    bool online = false;
    int received = 0;

    Client(int port, const QString& user, const QString& password) {
        TJabberSettings& s = object->PersonalJabberSettings;
        s.Host = "127.0.0.1";
        s.Port = static_cast<uint16_t>(port);
        s.JIDNode = user;
        s.JIDDomain = "localhost";
        s.JIDPassword = password;
        object->SetOnJabberRegistered([this](TJabberObject*, bool flag) { online = flag; });
    }
};

vela::chat::test::EjabberdPeer* Server = nullptr;
Client* Alice = nullptr;
Client* Bob = nullptr;

void BM_XmppMessageRoundTrip(benchmark::State& state) {
    int sent = 0;
    for (auto _ : state) {
        ++sent;
        Alice->object->SendMessage("bob", QStringLiteral("ping %1").arg(sent));
        if (!Pump([&] { return Alice->received >= sent; }, 5s)) {
            state.SkipWithError("no answer");
            break;
        }
    }
}

void BM_Baseline_SocketEchoRoundTrip(benchmark::State& state) {
    vela::chat::test::LoopbackServer server;
    std::thread echo([&server] {
        const int fd = server.Accept();
        char buf[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            ::send(fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
        }
        ::close(fd);
    });
    auto socket = std::make_shared<TEventSocket>();
    socket->FHost = "127.0.0.1";
    socket->FPort = static_cast<uint16_t>(server.Port());
    socket->FProxyReady = true;
    bool connected = false;
    int64_t bytes = 0;
    socket->FOnConnect = [&](TEventSocket*) { connected = true; };
    socket->FOnReceive = [&](TEventSocket*, const QByteArray&, int n) { bytes += n; };
    socket->Connect();
    Pump([&] { return connected; }, 5s);
    const QByteArray stanza =
        "<message type=\"chat\" to=\"bob@localhost\" id=\"ID_1\"><body>ping</body></message>";
    int64_t expected = 0;
    for (auto _ : state) {
        socket->SendStr(stanza);
        expected += stanza.size();
        if (!Pump([&] { return bytes >= expected; }, 5s)) {
            state.SkipWithError("no echo");
            break;
        }
    }
    socket->Discard();
    socket->WaitForWorker();
    echo.join();
}

BENCHMARK(BM_XmppMessageRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Baseline_SocketEchoRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

// Kills the server under a signed-in client, restarts it and times the way back online.
struct Outage {
    double fromRestart = -1;  // s from the restarted server being ready to signed in again
    double fromKill = -1;     // s from the kill to signed in again
};

Outage MeasureRestart() {
    Outage o;
    const auto killed = Clock::now();
    Server->Stop(/*kill=*/true);
    if (!Pump([] { return !Alice->online; }, 10s)) return o;
    std::string why;
    if (!Server->Restart(&why)) {
        std::fprintf(stderr, "chat_roundtrip_bench: restart failed: %s\n", why.c_str());
        return o;
    }
    const auto ready = Clock::now();
    if (!Pump([] { return Alice->online && Alice->object->IsLoggedIn(); }, 30s)) return o;
    const auto back = Clock::now();
    o.fromRestart = std::chrono::duration<double>(back - ready).count();
    o.fromKill = std::chrono::duration<double>(back - killed).count();
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("VELA_SOURCE_DIR", VELA_SOURCE_TREE, 0);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    std::string why;
    vela::chat::test::EjabberdPeer server;
    if (!server.Start(&why) || !server.AddUser("alice", "alicepw") || !server.AddUser("bob", "bobpw") ||
        !server.AddContacts("alice", "bob")) {
        std::fprintf(stderr, "chat_roundtrip_bench: cannot measure: no ejabberd here (%s)\n", why.c_str());
        return 1;
    }
    Server = &server;
    Client alice(server.Port(), "alice", "alicepw");
    Client bob(server.Port(), "bob", "bobpw");
    Alice = &alice;
    Bob = &bob;
    alice.object->SetOnJabberMsg(
        [&](bool, const QString&, const QString&, const QString&) { ++alice.received; });
    bob.object->SetOnJabberMsg([&](bool, const QString& from, const QString& text, const QString&) {
        ++bob.received;
        bob.object->SendMessage(from, text);  // the echo
    });
    alice.object->Connect();
    bob.object->Connect();
    // Each must see the other's presence: a message to a bare JID without an available resource bounces.
    if (!Pump(
            [&] {
                return alice.online && bob.online && alice.object->OnLine.contains("bob") &&
                       bob.object->OnLine.contains("alice");
            },
            30s)) {
        std::fprintf(stderr, "chat_roundtrip_bench: cannot measure: clients did not sign in (%s)\n",
                     _JabberError.toStdString().c_str());
        return 1;
    }

    vela::bench::TRunReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::vector<Outage> outages;
    for (int i = 0; i < 2; ++i)
        outages.push_back(MeasureRestart());
    alice.object->Disconnect();
    bob.object->Disconnect();
    benchmark::Shutdown();

    // A figure only for what was measured; anything that was not makes the run fail.
    bool complete = true;
    double rt = 0, base = 0;
    std::string missing;
    if (!reporter.Measured("BM_XmppMessageRoundTrip", &rt, &missing) ||
        !reporter.Measured("BM_Baseline_SocketEchoRoundTrip", &base, &missing)) {
        std::fprintf(stderr, "\nchat_roundtrip_bench: cannot measure the round trip: %s\n", missing.c_str());
        complete = false;
    } else {
        std::printf(
            "\nmessage round trip through ejabberd: %8.3f ms  (%.1fx the socket-layer echo of %.3f ms; "
            "goal <= 5 ms)\n",
            rt / 1000.0, rt / base, base / 1000.0);
    }
    for (size_t i = 0; i < outages.size(); ++i) {
        if (outages[i].fromRestart < 0) {
            std::fprintf(stderr, "chat_roundtrip_bench: cannot measure restart %zu: not back online\n",
                         i + 1);
            complete = false;
            continue;
        }
        std::printf(
            "back online after restart %zu: %6.2f s after the server was ready, %6.2f s after the kill "
            "(goal <= 6 s; retries every 5 s)\n",
            i + 1, outages[i].fromRestart, outages[i].fromKill);
    }
    if (!complete) return 1;
    return 0;
}
