// Chat sign-in time (TCP connect to session established) per mechanism against ejabberd on loopback:
// DIGEST-MD5 (the service's server), SCRAM-SHA-256 without TLS and SCRAM-SHA-256-PLUS inside TLS (a server
// set up as ordinarily); and the message round trip with and without TLS on the same server, interleaved,
// with our socket layer's echo in the clear and inside TLS beside it. DIGEST-MD5's sign-in and the plain
// round trips are the baselines, measured in the same run.
#include "ChatPeers.h"
#include "LoopbackServer.h"
#include "TestCertificate.h"
#include "bench/chat/RunReporter.h"
#include "client/chat/CustomSocket.h"
#include "client/chat/JabberObject.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTimer>

#include <openssl/ssl.h>

#include <netinet/tcp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

using namespace vela::chat;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vela::chat::test::EjabberdPeer;

namespace {

bool Pump(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    QTimer tick;
    tick.start(50);
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

EjabberdPeer* Service = nullptr;
EjabberdPeer* Stock = nullptr;

struct Target {
    const EjabberdPeer* server;
    bool plainPort;  // the stock server's listener without TLS
    const char* mechanism;
    bool tls;
};

struct Client {
    std::unique_ptr<TJabberObject> object = std::make_unique<TJabberObject>();
    bool online = false;
    int received = 0;

    Client(const Target& t, const QString& user, const QString& password) {
        TJabberSettings& s = object->PersonalJabberSettings;
        s.Host = "127.0.0.1";
        s.Port = static_cast<uint16_t>(t.plainPort ? t.server->PlainPort() : t.server->Port());
        s.JIDNode = user;
        s.JIDDomain = "localhost";
        s.JIDPassword = password;
        s.ExtraCAFile = QString::fromStdString(Stock->CAFile());
        object->SetOnJabberRegistered([this](TJabberObject*, bool flag) { online = flag; });
    }
    bool SignedInAs(const Target& t) const {
        return object->SaslMechanism() == QLatin1String(t.mechanism) && object->TlsActive() == t.tls;
    }
};

Target MakeTarget(int which) {
    switch (which) {
        case 0:
            return {Service, false, "DIGEST-MD5", false};
        case 1:
            return {Stock, true, "SCRAM-SHA-256", false};
        default:
            return {Stock, false, "SCRAM-SHA-256-PLUS", true};
    }
}

void SignIn(benchmark::State& state, int which) {
    const Target target = MakeTarget(which);
    for (auto _ : state) {
        Client c(target, "alice", "alicepw");
        const auto start = Clock::now();
        c.object->Connect();
        if (!Pump([&] { return c.online; }, 20s)) {
            state.SkipWithError("not signed in");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (!c.SignedInAs(target)) {
            state.SkipWithError("signed in another way than intended");
            break;
        }
        c.object->Disconnect();
    }
}

void BM_SignIn_Baseline_DigestMd5(benchmark::State& state) {
    SignIn(state, 0);
}
void BM_SignIn_ScramSha256(benchmark::State& state) {
    SignIn(state, 1);
}
void BM_SignIn_ScramSha256Tls(benchmark::State& state) {
    SignIn(state, 2);
}

BENCHMARK(BM_SignIn_Baseline_DigestMd5)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_SignIn_ScramSha256)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_SignIn_ScramSha256Tls)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// --- Round trip with and without TLS, interleaved ---------------------------------------------------
// The two kinds alternate round trip by round trip within one run, so that a change in the machine's load
// touches both alike; each block of pairs gives a median per kind, and the figure is the median over
// blocks of the paired differences, with the 10th percentiles beside it (the trips least disturbed by
// other work). The socket-layer echo against an in-process OpenSSL peer
// isolates what TLS costs in our own code from what it costs in the server.

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

// One way to do a round trip: Once() sends and waits for the answer; false when none came.
struct RoundTripper {
    virtual ~RoundTripper() = default;
    virtual bool Once() = 0;
};

// alice sends to bob through ejabberd, bob's chat object answers at once.
struct XmppPair : RoundTripper {
    Client alice, bob;
    int sent = 0;
    XmppPair(const Target& t, const QString& a, const QString& b)
        : alice(t, a, QStringLiteral("pw")), bob(t, b, QStringLiteral("pw")) {
        peerName = b;
        alice.object->SetOnJabberMsg(
            [this](bool, const QString&, const QString&, const QString&) { ++alice.received; });
        bob.object->SetOnJabberMsg([this](bool, const QString& from, const QString& text, const QString&) {
            bob.object->SendMessage(from, text);
        });
    }
    bool Start(const Target& t, const QString& aName) {
        alice.object->Connect();
        bob.object->Connect();
        // Each must see the other's presence: a message to a bare JID without a resource bounces.
        return Pump(
                   [&] {
                       return alice.online && bob.online && alice.object->OnLine.contains(peerName) &&
                              bob.object->OnLine.contains(aName);
                   },
                   30s) &&
               alice.SignedInAs(t);
    }
    bool Once() override {
        ++sent;
        alice.object->SendMessage(peerName, QStringLiteral("ping %1").arg(sent));
        return Pump([&] { return alice.received >= sent; }, 5s);
    }
    ~XmppPair() override {
        alice.object->Disconnect();
        bob.object->Disconnect();
    }
    QString peerName;
};

// Our socket layer against an in-process echo peer, in the clear or inside TLS (OpenSSL on both ends).
struct SocketEcho : RoundTripper {
    vela::chat::test::LoopbackServer server;
    std::thread peer;
    std::shared_ptr<TEventSocket> socket = std::make_shared<TEventSocket>();
    int64_t bytes = 0, expected = 0;
    bool ready = false;
    const QByteArray stanza =
        "<message type=\"chat\" to=\"bob@localhost\" id=\"ID_1\"><body>ping 1234</body></message>";

    explicit SocketEcho(bool tls) {
        auto& identity = vela::chat::test::TestCertificate::Shared();
        peer = std::thread([this, tls, &identity] {
            const int fd = server.Accept();
            if (fd < 0) return;
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            SSL_CTX* ctx = nullptr;
            SSL* ssl = nullptr;
            if (tls) {
                ctx = SSL_CTX_new(TLS_server_method());
                SSL_CTX_use_certificate(ctx, identity.cert.get());
                SSL_CTX_use_PrivateKey(ctx, identity.key.get());
                ssl = SSL_new(ctx);
                SSL_set_fd(ssl, fd);
                if (SSL_accept(ssl) != 1) ssl = nullptr;
            }
            char buf[4096];
            for (;;) {
                const int n =
                    ssl ? SSL_read(ssl, buf, sizeof buf) : static_cast<int>(::recv(fd, buf, sizeof buf, 0));
                if (n <= 0) break;
                if (ssl)
                    SSL_write(ssl, buf, n);
                else
                    ::send(fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
            }
            if (ssl) SSL_free(ssl);
            if (ctx) SSL_CTX_free(ctx);
            ::close(fd);
        });
        socket->FHost = "127.0.0.1";
        socket->FPort = static_cast<uint16_t>(server.Port());
        socket->FProxyReady = true;
        socket->FOnConnect = [this, tls, &identity](TEventSocket* s) {
            if (tls)
                s->StartTls("localhost", identity.caFile);
            else
                ready = true;
        };
        socket->FOnTlsReady = [this](TEventSocket*) { ready = true; };
        socket->FOnReceive = [this](TEventSocket*, const QByteArray&, int n) { bytes += n; };
        socket->Connect();
    }
    bool Start() {
        return Pump([this] { return ready; }, 10s);
    }
    bool Once() override {
        socket->SendStr(stanza);
        expected += stanza.size();
        return Pump([this] { return bytes >= expected; }, 5s);
    }
    ~SocketEcho() override {
        socket->Discard();
        socket->WaitForWorker();
        peer.join();
    }
};

struct Comparison {
    double plainMs = 0, tlsMs = 0;                 // medians of the block medians
    double deltaMs = 0, deltaLo = 0, deltaHi = 0;  // median of the paired block differences, its p25-p75
    double plainP10 = 0, tlsP10 = 0;               // 10th percentiles of all round trips: least disturbed
    double ratio = 0;                              // tlsMs / plainMs
    bool measured = false;
    std::string why;
};

// blocks of n pairs of round trips after a warm-up; within a block the kinds alternate trip by trip, in
// the order plain-TLS, TLS-plain, so that neither always follows the other.
Comparison Interleave(RoundTripper& plain, RoundTripper& tls, int blocks, int n) {
    Comparison c;
    for (int i = 0; i < n; ++i)
        if (!plain.Once() || !tls.Once()) {
            c.why = "no answer during the warm-up";
            return c;
        }
    auto timed = [](RoundTripper& r, std::vector<double>* times) {
        const auto start = Clock::now();
        if (!r.Once()) return false;
        times->push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        return true;
    };
    std::vector<double> plainMedians, tlsMedians, deltas, plainAll, tlsAll;
    for (int b = 0; b < blocks; ++b) {
        std::vector<double> plainTimes, tlsTimes;
        for (int i = 0; i < n; ++i) {
            const bool ok = i % 2 == 0 ? timed(plain, &plainTimes) && timed(tls, &tlsTimes)
                                       : timed(tls, &tlsTimes) && timed(plain, &plainTimes);
            if (!ok) {
                c.why = "no answer";
                return c;
            }
        }
        plainMedians.push_back(Median(plainTimes));
        tlsMedians.push_back(Median(tlsTimes));
        deltas.push_back(tlsMedians.back() - plainMedians.back());
        plainAll.insert(plainAll.end(), plainTimes.begin(), plainTimes.end());
        tlsAll.insert(tlsAll.end(), tlsTimes.begin(), tlsTimes.end());
    }
    c.plainMs = Median(plainMedians);
    c.tlsMs = Median(tlsMedians);
    c.deltaMs = Median(deltas);
    c.deltaLo = Quantile(deltas, 0.25);
    c.deltaHi = Quantile(deltas, 0.75);
    c.plainP10 = Quantile(plainAll, 0.1);
    c.tlsP10 = Quantile(tlsAll, 0.1);
    c.ratio = c.tlsMs / c.plainMs;
    c.measured = c.plainMs > 0;
    if (!c.measured) c.why = "no time measured";
    return c;
}

QString LoadAverage() {
    double load[3] = {};
    if (::getloadavg(load, 3) != 3) return QStringLiteral("?");
    return QStringLiteral("%1 %2 %3").arg(load[0], 0, 'f', 2).arg(load[1], 0, 'f', 2).arg(load[2], 0, 'f', 2);
}

void PrintComparison(const char* what, const Comparison& c) {
    std::printf(
        "%s:\n  median plain %.3f ms, inside TLS %.3f ms: %+.3f ms (p25..p75 of block differences "
        "%+.3f..%+.3f), %.2fx; 10th percentile plain %.3f ms, inside TLS %.3f ms: %+.3f ms\n",
        what, c.plainMs, c.tlsMs, c.deltaMs, c.deltaLo, c.deltaHi, c.ratio, c.plainP10, c.tlsP10,
        c.tlsP10 - c.plainP10);
}

// The time of a benchmark that measured; says on stderr why when it did not.
bool Measured(const vela::bench::TRunReporter& reporter, const std::string& name, double* micros) {
    std::string why;
    if (reporter.Measured(name, micros, &why)) return true;
    std::fprintf(stderr, "chat_signin_bench: cannot measure %s\n", why.c_str());
    return false;
}

}  // namespace

int EnvInt(const char* name, int fallback) {
    const char* text = std::getenv(name);
    const int value = text ? std::atoi(text) : 0;
    return value > 0 ? value : fallback;
}

int main(int argc, char** argv) {
    ::setenv("VELA_SOURCE_DIR", VELA_SOURCE_TREE, 0);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const QString loadBefore = LoadAverage();

    std::string why;
    EjabberdPeer service, stock;
    bool started = service.Start(&why) && service.AddUser("alice", "alicepw") &&
                   stock.Start(&why, EjabberdPeer::Flavour::Stock) && stock.AddUser("alice", "alicepw");
    for (const char* user : {"p1", "p2", "t1", "t2"})
        started = started && stock.AddUser(user, "pw");
    started = started && stock.AddContacts("p1", "p2") && stock.AddContacts("t1", "t2");
    if (!started) {
        std::fprintf(stderr, "chat_signin_bench: cannot measure: ejabberd did not start (%s)\n", why.c_str());
        return 1;
    }
    Service = &service;
    Stock = &stock;

    vela::bench::TRunReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Round trips: VELA_RT_BLOCKS blocks (30) of VELA_RT_PER_BLOCK pairs (40).
    const int blocks = EnvInt("VELA_RT_BLOCKS", 30), perBlock = EnvInt("VELA_RT_PER_BLOCK", 40);
    Comparison xmpp, echo;
    {
        const Target plainTarget = MakeTarget(1), tlsTarget = MakeTarget(2);
        XmppPair plain(plainTarget, "p1", "p2"), tls(tlsTarget, "t1", "t2");
        if (!plain.Start(plainTarget, "p1") || !tls.Start(tlsTarget, "t1"))
            xmpp.why = "the clients did not sign in as intended";
        else
            xmpp = Interleave(plain, tls, blocks, perBlock);
    }
    {
        SocketEcho plain(false), tls(true);
        if (!plain.Start() || !tls.Start())
            echo.why = "the echo connections did not come up";
        else
            echo = Interleave(plain, tls, blocks, perBlock);
    }
    const QString loadAfter = LoadAverage();

    double digest = 0, scram = 0, scramTls = 0;
    const bool signIn = Measured(reporter, "BM_SignIn_Baseline_DigestMd5", &digest) &
                        Measured(reporter, "BM_SignIn_ScramSha256", &scram) &
                        Measured(reporter, "BM_SignIn_ScramSha256Tls", &scramTls);
    if (signIn)
        std::printf(
            "\nsign-in, connect to session: DIGEST-MD5 %.2f ms; SCRAM-SHA-256 %.2f ms (%.2fx); "
            "SCRAM-SHA-256-PLUS inside TLS %.2f ms (%.2fx)\n",
            digest, scram, scram / digest, scramTls, scramTls / digest);
    std::printf("round trips: %d blocks of %d interleaved pairs; load average before %s, after %s\n", blocks,
                perBlock, loadBefore.toUtf8().constData(), loadAfter.toUtf8().constData());
    if (xmpp.measured)
        PrintComparison("message round trip through ejabberd (goal: TLS at most +0.2 ms)", xmpp);
    else
        std::fprintf(stderr, "chat_signin_bench: cannot measure the message round trip: %s\n",
                     xmpp.why.c_str());
    if (echo.measured)
        PrintComparison("socket-layer echo, in-process OpenSSL peer (our side of TLS alone)", echo);
    else
        std::fprintf(stderr, "chat_signin_bench: cannot measure the socket echo: %s\n", echo.why.c_str());
    return signIn && xmpp.measured && echo.measured ? 0 : 1;
}
