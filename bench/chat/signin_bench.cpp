// Chat sign-in time (TCP connect to session established) per mechanism against ejabberd on loopback:
// DIGEST-MD5 (the service's server), SCRAM-SHA-256 without TLS and SCRAM-SHA-256 inside TLS (a server set
// up as ordinarily); and the message round trip with and without TLS on the same server. DIGEST-MD5's
// sign-in and the plain round trip are the baselines, measured in the same run.
#include "ChatPeers.h"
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
        return object->jbMechanism == QLatin1String(t.mechanism) && object->TlsActive() == t.tls;
    }
};

Target MakeTarget(int which) {
    switch (which) {
        case 0:
            return {Service, false, "DIGEST-MD5", false};
        case 1:
            return {Stock, true, "SCRAM-SHA-256", false};
        default:
            return {Stock, false, "SCRAM-SHA-256", true};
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

void RoundTrip(benchmark::State& state, bool tls) {
    const Target target = MakeTarget(tls ? 2 : 1);
    Client alice(target, "alice", "alicepw");
    Client bob(target, "bob", "bobpw");
    alice.object->SetOnJabberMsg(
        [&](bool, const QString&, const QString&, const QString&) { ++alice.received; });
    bob.object->SetOnJabberMsg([&](bool, const QString& from, const QString& text, const QString&) {
        bob.object->SendMessage(from, text);
    });
    alice.object->Connect();
    bob.object->Connect();
    // Each must see the other's presence: a message to a bare JID without an available resource bounces.
    const auto bothAvailable = [&] {
        return alice.online && bob.online && alice.object->OnLine.contains("bob") &&
               bob.object->OnLine.contains("alice");
    };
    if (!Pump(bothAvailable, 30s) || !alice.SignedInAs(target)) {
        state.SkipWithError("clients did not sign in as intended");
        return;
    }
    int sent = 0;
    for (auto _ : state) {
        ++sent;
        alice.object->SendMessage("bob", QStringLiteral("ping %1").arg(sent));
        if (!Pump([&] { return alice.received >= sent; }, 5s)) {
            state.SkipWithError("no answer");
            break;
        }
    }
    alice.object->Disconnect();
    bob.object->Disconnect();
}

void BM_RoundTrip_Baseline_Plain(benchmark::State& state) {
    RoundTrip(state, false);
}
void BM_RoundTrip_Tls(benchmark::State& state) {
    RoundTrip(state, true);
}

BENCHMARK(BM_SignIn_Baseline_DigestMd5)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_SignIn_ScramSha256)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_SignIn_ScramSha256Tls)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_RoundTrip_Baseline_Plain)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RoundTrip_Tls)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

class TSummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred)
                Failures[run.run_name.function_name] = run.error_message;
            else if (run.iterations > 0)
                Micros[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    bool Measured(const std::string& name, double* value) {
        if (Failures.count(name) || !Micros.count(name) || Micros[name] <= 0) {
            std::fprintf(stderr, "chat_signin_bench: cannot measure %s: %s\n", name.c_str(),
                         Failures.count(name) ? Failures[name].c_str() : "no run");
            return false;
        }
        *value = Micros[name];
        return true;
    }
    std::map<std::string, double> Micros;  // in each benchmark's own unit
    std::map<std::string, std::string> Failures;
};

}  // namespace

int main(int argc, char** argv) {
    ::setenv("VELA_SOURCE_DIR", VELA_SOURCE_TREE, 0);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    std::string why;
    EjabberdPeer service, stock;
    if (!service.Start(&why) || !service.AddUser("alice", "alicepw") ||
        !stock.Start(&why, EjabberdPeer::Flavour::Stock) || !stock.AddUser("alice", "alicepw") ||
        !stock.AddUser("bob", "bobpw") || !stock.AddContacts("alice", "bob")) {
        std::fprintf(stderr, "chat_signin_bench: cannot measure: ejabberd did not start (%s)\n", why.c_str());
        return 1;
    }
    Service = &service;
    Stock = &stock;

    TSummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    double digest = 0, scram = 0, scramTls = 0, plain = 0, tls = 0;
    const bool signIn = reporter.Measured("BM_SignIn_Baseline_DigestMd5", &digest) &
                        reporter.Measured("BM_SignIn_ScramSha256", &scram) &
                        reporter.Measured("BM_SignIn_ScramSha256Tls", &scramTls);
    const bool roundTrip = reporter.Measured("BM_RoundTrip_Baseline_Plain", &plain) &
                           reporter.Measured("BM_RoundTrip_Tls", &tls);
    if (signIn)
        std::printf(
            "\nsign-in, connect to session: DIGEST-MD5 %.2f ms; SCRAM-SHA-256 %.2f ms (%.2fx); "
            "SCRAM-SHA-256 inside TLS %.2f ms (%.2fx)\n",
            digest, scram, scram / digest, scramTls, scramTls / digest);
    if (roundTrip)
        std::printf(
            "message round trip: plain %.3f ms, inside TLS %.3f ms (%+.3f ms, %.2fx; goal: at most +0.2 "
            "ms)\n",
            plain / 1000.0, tls / 1000.0, (tls - plain) / 1000.0, tls / plain);
    return signIn && roundTrip ? 0 : 1;
}
