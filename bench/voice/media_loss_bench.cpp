// Voice under loss: two of our media stacks on loopback, the sender's RTP going through
// vela-lossy-relay (our own relay: seeded loss, delay spread evenly over 40 ± 30 ms), a known
// speech-like signal played in real time, and at the receiver every 20 ms frame of the signal's speech
// judged against the original: missing, too quiet or too loud, or of another spectrum counts as bad.
// The added delay is the mean time from sending a frame to playing it, less the relay's own mean delay
// (measured by the relay). Ratios are against the network's loss measured in the same run.
//
//   media_loss_bench [--seconds 20] [--seed 1] [--relay PATH] [--codec pcmu|opus|both]
//
// Both codecs by default, one table each. PCMU runs at 8 kHz; Opus at the 16 kHz a call runs it at, the
// signal then reaching up to 7 kHz and judged in bands up to 6.5 kHz. With Opus the sender adds in-band
// FEC and the receiver rebuilds a lost frame from the next packet when it is already buffered; the codec's
// few milliseconds of delay stay inside the frame compared.
//
// Exit status 0 when every condition was measured (goals met or not), 1 when it could not measure.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client/voice/PlayoutClock.h"
#include "client/voice/RtpSession.h"
#include "client/voice/SipTransport.h"

using namespace vela::voice;

namespace {

constexpr double kDelayMs = 40, kJitterMs = 30;
constexpr int kWarmUpFrames = 50;   // the first second: the buffer learns the network
constexpr double kQuietDb = -10;    // a frame this much below the original is a hole
constexpr double kLoudDb = 6;       // or this much above it a burst
constexpr double kSpectrumDb = 6;   // log-spectral distance beyond which it is another sound
constexpr double kActiveRms = 300;  // frames of the original quieter than this are pauses

// The rate of the table being measured: the codec's, with its frame and the bands judged.
int gRate = kSampleRate;
int gFrame = kFrameSamples;
int gBands = 8;

void UseRate(int rate) {
    gRate = rate;
    gFrame = FrameSamplesAt(rate);
    gBands = rate > kSampleRate ? 16 : 8;
}

double NowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Speech-like: phrases of syllables (voiced, pitch gliding between 95 and 210 Hz, harmonics shaped
// by three gliding formants, attack and release) separated by pauses; peak 12000. Harmonics reach 3.6 kHz
// at 8 kHz and 7 kHz at 16 kHz.
std::vector<int16_t> SpeechLike(int samples, unsigned seed) {
    const int rate = gRate;
    const double topHz = rate > 8000 ? 7000 : 3600;
    std::mt19937 rng(seed);
    auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    std::vector<double> out;
    out.reserve(size_t(samples));
    while (int(out.size()) < samples) {
        const int syllables = std::uniform_int_distribution<int>(2, 5)(rng);
        for (int s = 0; s < syllables; ++s) {
            const int n = int(uniform(0.12, 0.32) * rate);
            const double f0a = uniform(95, 210), f0b = uniform(95, 210);
            std::array<double, 3> fa{uniform(300, 800), uniform(900, 2300), uniform(2400, 3200)};
            std::array<double, 3> fb{fa[0] * uniform(0.8, 1.2), fa[1] * uniform(0.8, 1.2), fa[2]};
            const std::array<double, 3> bw{90, 130, 220};
            double phase = 0;
            std::vector<double> amp;
            for (int i = 0; i < n; ++i) {
                const double x = double(i) / n;
                const double f0 = f0a + (f0b - f0a) * x;
                if (i % 40 == 0) {
                    amp.clear();
                    for (int h = 1; h * f0 < topHz; ++h) {
                        double a = 0;
                        for (int j = 0; j < 3; ++j) {
                            const double fj = fa[size_t(j)] + (fb[size_t(j)] - fa[size_t(j)]) * x;
                            const double d = (h * f0 - fj) / bw[size_t(j)];
                            a += 1.0 / (1 + d * d) / (j + 1);
                        }
                        amp.push_back(a / std::sqrt(double(h)));
                    }
                }
                phase += 2 * std::numbers::pi * f0 / rate;
                double v = 0;
                for (size_t h = 0; h < amp.size(); ++h)
                    v += amp[h] * std::sin(double(h + 1) * phase);
                const double t = double(i) / rate, left = double(n - i) / rate;
                const double env = std::min({1.0, t / 0.02, left / 0.04});
                out.push_back(v * env);
            }
        }
        out.resize(out.size() + size_t(uniform(0.15, 0.6) * rate), 0.0);
    }
    out.resize(size_t(samples));
    double peak = 1e-9;
    for (double v : out)
        peak = std::max(peak, std::abs(v));
    std::vector<int16_t> pcm(out.size());
    for (size_t i = 0; i < out.size(); ++i)
        pcm[i] = int16_t(std::lround(out[i] / peak * 12000));
    return pcm;
}

double Energy(const int16_t* s) {
    double e = 0;
    for (int i = 0; i < gFrame; ++i)
        e += double(s[i]) * s[i];
    return e / gFrame;
}

// Band energies (gBands bands of 400 Hz from 100 Hz; a bin is 50 Hz at any rate) of a Hann-windowed
// frame.
std::array<double, 16> Bands(const int16_t* s) {
    static int tableFrame = 0;
    static std::vector<double> c, sn;
    const int n = gFrame, bins = 2 + gBands * 8;
    if (tableFrame != n) {
        tableFrame = n;
        c.assign(size_t(bins * n), 0);
        sn.assign(c.size(), 0);
        for (int k = 0; k < bins; ++k)
            for (int i = 0; i < n; ++i) {
                const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / n);
                const double a = 2 * std::numbers::pi * k * i / n;
                c[size_t(k * n + i)] = std::cos(a) * w;
                sn[size_t(k * n + i)] = std::sin(a) * w;
            }
    }
    std::array<double, 16> bands{};
    for (int k = 2; k < bins; ++k) {
        double re = 0, im = 0;
        for (int i = 0; i < n; ++i) {
            re += s[i] * c[size_t(k * n + i)];
            im += s[i] * sn[size_t(k * n + i)];
        }
        bands[size_t((k - 2) / 8)] += re * re + im * im;
    }
    return bands;
}

// Root-mean-square difference in dB over the bands where the original has energy.
double SpectralDistance(const int16_t* original, const int16_t* played) {
    const auto a = Bands(original), b = Bands(played);
    const double floor = *std::max_element(a.begin(), a.end()) * 1e-4 + 1e-6;
    double sum = 0;
    int n = 0;
    for (size_t i = 0; i < size_t(gBands); ++i) {
        if (a[i] < floor) continue;
        const double d = 10 * std::log10((a[i] + floor) / (b[i] + floor));
        sum += d * d;
        ++n;
    }
    return n ? std::sqrt(sum / n) : 0;
}

struct TNoEvents : IRtpSessionEvents {
    void OnMediaDtmf(char) override {}
    void OnMediaSilence() override {}
    void OnMediaStopPlaying() override {}
    bool MediaCallActive() override { return true; }
};

struct TUdpSender : IRtpSender {
    TUdpSocket& socket;
    int port;
    TUdpSender(TUdpSocket& s, int p) : socket(s), port(p) {}
    void SendRtp(const uint8_t* data, int length) override {
        socket.Send(reinterpret_cast<const char*>(data), size_t(length), port, "127.0.0.1");
    }
};

struct TPlayed {
    double atMs;
    TPlayoutFrame::TKind kind;
    uint16_t seq;
    std::array<int16_t, kMaxFrameSamples> samples;
};

// The relay as a child process, its stdout read through a pipe; stopped by PID.
struct TRelay {
    pid_t pid = -1;
    FILE* out = nullptr;
    int port = 0;
    bool Start(const std::string& path, int to, double loss, unsigned seed, double seconds) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            const std::string toArg = std::to_string(to), lossArg = std::to_string(loss),
                              seedArg = std::to_string(seed), secondsArg = std::to_string(seconds),
                              delayArg = std::to_string(kDelayMs), jitterArg = std::to_string(kJitterMs);
            execl(path.c_str(), path.c_str(), "--to", toArg.c_str(), "--loss", lossArg.c_str(), "--delay",
                  delayArg.c_str(), "--jitter", jitterArg.c_str(), "--seed", seedArg.c_str(), "--seconds",
                  secondsArg.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (pid < 0) return false;
        out = fdopen(fds[0], "r");
        char line[64] = {};
        return out && std::fgets(line, sizeof line, out) && std::sscanf(line, "listening %d", &port) == 1 &&
               port > 0;
    }
    // Stops it and reads its closing line.
    bool Finish(long long& received, long long& dropped, double& meanDelayMs) {
        if (pid > 0) kill(pid, SIGTERM);
        long long forwarded = 0;
        const bool ok =
            out && std::fscanf(out, "relay received=%lld forwarded=%lld dropped=%lld mean_delay_ms=%lf",
                               &received, &forwarded, &dropped, &meanDelayMs) == 4;
        if (out) fclose(out);
        out = nullptr;
        if (pid > 0) waitpid(pid, nullptr, 0);
        pid = -1;
        return ok && forwarded > 0;
    }
    ~TRelay() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (out) fclose(out);
    }
};

struct TResult {
    std::string failure;  // empty when measured
    double networkLoss = 0, late = 0, concealed = 0, bad = 0, addedMs = 0, networkMs = 0;
    int holes = 0, broken = 0, skipped = 0, inserted = 0, speechFrames = 0;
};

TResult Run(const std::string& relayPath, double loss, double seconds, unsigned seed,
            const std::vector<int16_t>& signal, const std::vector<int16_t>& reference, int codec) {
    TResult r;
    const int frames = int(signal.size()) / gFrame;
    TNoEvents events;
    TRtpSession rx(&events, SteadyMilliseconds, 2), tx(&events, SteadyMilliseconds, 1);
    RegisterStandardCodecs();
    rx.SetCodec(codec);
    tx.SetCodec(codec);
    std::vector<TPlayed> played;
    played.reserve(size_t(frames) + 200);
    std::mutex playedLock;
    rx.SetPlayoutObserver([&](const TPlayoutFrame& f, const int16_t* s, int n) {
        TPlayed p{NowMs(), f.kind, f.seqNo, {}};
        std::copy(s, s + std::min(n, gFrame), p.samples.begin());
        std::lock_guard guard(playedLock);
        played.push_back(p);
    });
    auto ignore = [](const std::string&) {};
    TUdpSocket rxSocket(
        TUdpSocket::TWithSender{}, 0,
        [&](const char* d, size_t n, const TUdpPeer& from) {
            rx.OnReceiveAudio(reinterpret_cast<const uint8_t*>(d), int(n), {from.address, from.port});
        },
        ignore);
    TRelay relay;
    if (!relay.Start(relayPath, rxSocket.LocalPort(), loss, seed, seconds + 10)) {
        r.failure = "the relay " + relayPath + " did not start";
        return r;
    }
    TUdpSocket txSocket(
        0, [](const char*, size_t) {}, ignore);
    TUdpSender sender(txSocket, relay.port);
    tx.SetSender(&sender);
    std::vector<double> sentAt(size_t(frames), 0);
    std::atomic<int> next{0};
    {
        TPlayoutClock playout([&] { rx.PlayoutTick(); });
        {
            TPlayoutClock microphone([&] {
                const int k = next.load();
                if (k >= frames) return;
                sentAt[size_t(k)] = NowMs();
                tx.OnMicrophone(signal.data() + size_t(k) * gFrame, gFrame);
                next = k + 1;
            });
            while (next.load() < frames)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(800));  // the last frames play out
    }
    tx.SetSender(nullptr);
    long long received = 0, dropped = 0;
    if (!relay.Finish(received, dropped, r.networkMs)) {
        r.failure = "the relay reported nothing forwarded";
        return r;
    }
    if (received < frames * 9 / 10) {
        r.failure =
            "the relay saw " + std::to_string(received) + " of " + std::to_string(frames) + " packets";
        return r;
    }
    r.networkLoss = double(dropped) / double(received);
    const auto stats = rx.JitterStats();

    // Which played frame stood for each frame of the signal (the sender numbers from 0).
    std::vector<const TPlayed*> bySlot(size_t(frames), nullptr);
    for (const auto& p : played)
        if (p.kind == TPlayoutFrame::TKind::Packet || p.kind == TPlayoutFrame::TKind::Lost)
            if (p.seq < frames) bySlot[p.seq] = &p;
    auto active = [&](int k) {
        return k >= 0 && k < frames && std::sqrt(Energy(signal.data() + size_t(k) * gFrame)) > kActiveRms;
    };
    double delaySum = 0;
    int delayCount = 0, lateInWindow = 0, concealedInWindow = 0;
    const int last = frames - 10;
    for (int k = kWarmUpFrames; k < last; ++k) {
        const TPlayed* p = bySlot[size_t(k)];
        if (p && p->kind == TPlayoutFrame::TKind::Packet) {
            delaySum += p->atMs - sentAt[size_t(k)];
            ++delayCount;
        }
        if (p && p->kind == TPlayoutFrame::TKind::Lost) ++concealedInWindow;
        if (!active(k)) continue;
        ++r.speechFrames;
        const int16_t* original = reference.data() + size_t(k) * gFrame;
        if (!p) {
            ++r.skipped;
            continue;
        }
        const double ratioDb = 10 * std::log10((Energy(p->samples.data()) + 1) / (Energy(original) + 1));
        if (ratioDb < kQuietDb)
            ++r.holes;
        else if (ratioDb > kLoudDb || SpectralDistance(original, p->samples.data()) > kSpectrumDb)
            ++r.broken;
    }
    for (const auto& p : played)
        if (p.kind == TPlayoutFrame::TKind::Inserted && p.seq >= kWarmUpFrames && p.seq < last &&
            active(p.seq))
            ++r.inserted;
    (void)lateInWindow;
    if (r.speechFrames < (last - kWarmUpFrames) / 3 || delayCount == 0) {
        r.failure = "too little of the signal reached the receiver to judge";
        return r;
    }
    r.late = double(stats.late) / double(received);
    r.concealed = double(concealedInWindow) / double(last - kWarmUpFrames);
    r.bad = double(r.holes + r.broken + r.skipped + r.inserted) / r.speechFrames;
    r.addedMs = delaySum / delayCount - r.networkMs;
    return r;
}

// What the codec alone makes of the signal, frame by frame: what the receiver is judged against, so the
// table shows what loss and jitter do, not the codec's own colouring.
std::vector<int16_t> ThroughCodec(const std::vector<int16_t>& signal, int codec) {
    auto encoder = CreateAudioCodec(codec), decoder = CreateAudioCodec(codec);
    std::vector<int16_t> out(signal.size(), 0);
    std::array<uint8_t, 1024> payload{};
    std::vector<int16_t> pcm(kMaxDecodedSamples);
    for (size_t at = 0; at + size_t(gFrame) <= signal.size(); at += size_t(gFrame)) {
        const int bytes = encoder->Encode(signal.data() + at, payload.data());
        if (decoder->Decode(payload.data(), pcm.data(), bytes) == gFrame * 2)
            std::copy(pcm.begin(), pcm.begin() + gFrame, out.begin() + long(at));
    }
    return out;
}

// The share of speech frames of Reference that the bad-frame rules reject in Signal.
double BadAgainst(const std::vector<int16_t>& signal, const std::vector<int16_t>& reference) {
    int speech = 0, bad = 0;
    for (size_t at = 0; at + size_t(gFrame) <= signal.size(); at += size_t(gFrame)) {
        if (std::sqrt(Energy(signal.data() + at)) <= kActiveRms) continue;
        ++speech;
        const double ratioDb =
            10 * std::log10((Energy(reference.data() + at) + 1) / (Energy(signal.data() + at) + 1));
        if (ratioDb < kQuietDb || ratioDb > kLoudDb ||
            SpectralDistance(signal.data() + at, reference.data() + at) > kSpectrumDb)
            ++bad;
    }
    return speech ? double(bad) / speech : 0;
}

// One table: every loss row with Codec; false when a row could not be measured.
bool Table(const std::string& relay, double seconds, unsigned seed, int codec) {
    RegisterStandardCodecs();
    UseRate(CodecSampleRate(codec));
    const auto signal = SpeechLike(int(seconds * gRate), seed);
    const std::vector<int16_t> reference = ThroughCodec(signal, codec);
    std::printf(
        "%s, %.0f s of a speech-like signal per row in real time, relay delay %.0f ± %.0f ms "
        "(even spread), seed %u\n",
        codec == kPayloadOpus ? "Opus (16 kHz, in-band FEC)" : "PCMU (8 kHz)", seconds, kDelayMs, kJitterMs,
        seed);
    std::printf(
        "bad frame: a 20 ms frame of the signal's speech that is not played, is %.0f dB quieter or "
        "%.0f dB louder than the original, or differs from it by more than %.0f dB in spectrum "
        "(%d bands of 400 Hz from 100 Hz); an extra frame inserted in speech counts too. The first second "
        "is left out.\n",
        -kQuietDb, kLoudDb, kSpectrumDb, gBands);
    std::printf(
        "judged against the signal through the codec without loss (the codec alone, by the same rules, "
        "makes %.2f%% of the original's speech frames bad)\n",
        BadAgainst(signal, reference) * 100);
    std::printf("perceptual score: not computed (no validated model here)\n\n");
    std::printf("%-5s %8s %7s %9s %9s %9s %10s %9s %10s %s\n", "loss", "net loss", "late", "concealed", "bad",
                "bad/lost", "bad goal", "added ms", "delay goal", "result");
    struct {
        double loss, goal;
    } rows[] = {{0.0, 0.02}, {0.05, 0.02}, {0.15, 0.04}};
    bool measured = true;
    for (const auto& row : rows) {
        const TResult r = Run(relay, row.loss, seconds, seed, signal, reference, codec);
        if (!r.failure.empty()) {
            std::printf("%-4.0f%% cannot measure: %s\n", row.loss * 100, r.failure.c_str());
            measured = false;
            continue;
        }
        const bool badOk = r.bad <= row.goal, delayOk = r.addedMs <= 60;
        char ratio[32] = "-";
        if (r.networkLoss > 0) std::snprintf(ratio, sizeof ratio, "%.2f", r.bad / r.networkLoss);
        std::printf("%-4.0f%% %7.2f%% %6.2f%% %8.2f%% %8.2f%% %9s %9.0f%% %9.1f %10s %s\n", row.loss * 100,
                    r.networkLoss * 100, r.late * 100, r.concealed * 100, r.bad * 100, ratio, row.goal * 100,
                    r.addedMs, "<= 60", badOk && delayOk ? "goals met" : "goal missed");
        std::printf(
            "      speech frames %d: holes %d, broken %d, not played %d, inserted %d; network mean "
            "%.1f ms\n",
            r.speechFrames, r.holes, r.broken, r.skipped, r.inserted, r.networkMs);
        std::fflush(stdout);
    }
    std::printf("\n");
    return measured;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 20;
    unsigned seed = 1;
    std::string relay = (std::filesystem::path(argv[0]).parent_path() / "vela-lossy-relay").string();
    std::string codecName = "both";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (name == "--seed")
            seed = unsigned(std::strtoul(argv[i + 1], nullptr, 10));
        else if (name == "--relay")
            relay = argv[i + 1];
        else if (name == "--codec")
            codecName = argv[i + 1];
    }
    std::vector<int> codecs;
    if (codecName == "pcmu" || codecName == "both") codecs.push_back(kPayloadPCMU);
    if (codecName == "opus" || codecName == "both") codecs.push_back(kPayloadOpus);
    if (codecs.empty()) {
        std::printf("media_loss_bench: --codec must be pcmu, opus or both\n");
        return 1;
    }
    if (!(seconds >= 3 && seconds <= 120)) {
        std::printf("media_loss_bench: --seconds must be within 3..120\n");
        return 1;
    }
    bool measured = true;
    for (int codec : codecs)
        measured = Table(relay, seconds, seed, codec) && measured;
    return measured ? 0 : 1;
}
