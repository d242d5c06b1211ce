// DTMF key clips against the detector, and WAV reading: RIFF chunks, formats, rate conversion, GSM WAV.
#include <gsm/gsm.h>
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>

#include "client/voice/Dtmf.h"
#include "client/voice/ToneEstimate.h"
#include "client/voice/Wav.h"
#include "media_signal.h"
#include "support/PeerProcess.h"

using namespace vela::voice;
using vela::voice::test::ToneLevel;

namespace {

// Sample i is amplitude·sin(2π·hz·i/rate), rounded to the nearest integer; with rate 8000 and hz
// 1000, a cycle spans 8 samples.
std::vector<int16_t> Tone(int samples, int rate, double hz, double amplitude) {
    std::vector<int16_t> out(samples);
    for (int i = 0; i < samples; ++i)
        out[i] =
            static_cast<int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate)));
    return out;
}

// A RIFF image with a chosen fmt and data, and optional chunks before them.
QByteArray Riff(int tag, int channels, int rate, int bits, const QByteArray& data,
                const QByteArray& before = {}) {
    // Writes the low n bytes of v, least significant first, as RIFF requires; le(16, 2) gives the
    // bytes 0x10 0x00.
    auto le = [](uint32_t v, int n) {
        QByteArray b;
        for (int i = 0; i < n; ++i)
            b.append(char(v >> (8 * i)));
        return b;
    };
    // The byte rate is rate·channels·bits/8 and the block align is channels·bits/8, so mono 16-bit
    // 8000 Hz gives 16000 and 2; a GSM call with bits 0 writes 0 for both.
    QByteArray fmt = le(tag, 2) + le(channels, 2) + le(rate, 4) + le(rate * channels * bits / 8, 4) +
                     le(channels * bits / 8, 2) + le(bits, 2);
    // Chunks in "before" go between "WAVE" and fmt, so a reader has to skip chunks it does not
    // know before it finds fmt.
    QByteArray body = "WAVE" + before + "fmt " + le(fmt.size(), 4) + fmt + "data" + le(data.size(), 4) + data;
    // An odd-sized data chunk gets one pad byte after it that its size field does not count, which
    // keeps chunks on even offsets.
    if (data.size() & 1) body.append('\0');
    // The RIFF size counts everything after the size field, including "WAVE".
    return "RIFF" + le(body.size(), 4) + body;
}

}  // namespace

TEST(Dtmf, Numbering) {
    EXPECT_EQ(DtmfIndex('0'), 0);
    EXPECT_EQ(DtmfIndex('9'), 9);
    EXPECT_EQ(DtmfIndex('*'), 10);
    EXPECT_EQ(DtmfIndex('#'), 11);
    // Keys outside 0-9, * and # map to 100, here for both A and P.
    EXPECT_EQ(DtmfIndex('A'), 100);
    EXPECT_EQ(DtmfIndex('P'), 100);
    const std::string events = "0123456789*#ABCD";
    for (int e = 0; e < 16; ++e)
        EXPECT_EQ(DtmfEventDigit(e), events[e]);
    // Event 16 is past the sixteen named events, so it must map to 0.
    EXPECT_EQ(DtmfEventDigit(16), 0);
}

TEST(Dtmf, EveryKeyClipIsDetectedInEveryFrame) {
    for (char key : std::string("1234567890*#")) {
        auto clip = DtmfToneClip(key);
        // 2800 samples are checked below in 160-sample frames, 17 whole frames; the last 80
        // samples are not tested.
        ASSERT_EQ(clip.size(), 2800u) << key;
        int peak = 0;
        for (int16_t s : clip)
            peak = std::max(peak, std::abs(int(s)));
        // The clip must be close to full scale, above 28000 of 32767.
        EXPECT_GT(peak, 28000) << key;
        // Each frame is checked alone, so every 160-sample window that starts on a frame boundary
        // must decode to the key by itself.
        for (size_t f = 0; f + 160 <= clip.size(); f += 160)
            ASSERT_EQ(DetectDtmf(clip.data() + f), key) << key << " frame " << f / 160;
    }
    // A and P have no clip at all, not a quiet one.
    EXPECT_TRUE(DtmfToneClip('A').empty());
    EXPECT_TRUE(DtmfToneClip('P').empty());
}

// A far end's tone pair rarely arrives balanced: line filters and the sending phone leave one tone
// several dB below the other (twist). Every key must still be detected, in every frame phase.
TEST(Dtmf, EveryKeyIsDetectedWithSixDecibelsOfTwist) {
    const char* keys[4] = {"123", "456", "789", "*0#"};
    const int rowHz[4] = {697, 770, 852, 941};
    const int columnHz[3] = {1209, 1336, 1477};
    const double twists[] = {-6.0, 0.0, 6.0};  // column tone relative to the row tone, dB
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            for (double twist : twists) {
                // A twist of +6 dB makes the column tone 8000·10^0.3 ≈ 15962, so the sum peaks
                // below 24000 and never clips.
                const double row = 8000, column = row * std::pow(10.0, twist / 20.0);
                // 40 starting phases, 40 samples apart, move the frame's window across both tones'
                // cycles.
                for (int phase = 0; phase < 1600; phase += 40) {
                    int16_t frame[160];
                    for (int i = 0; i < 160; ++i) {
                        double t = double(i + phase) / 8000;
                        frame[i] = static_cast<int16_t>(
                            std::lround(row * std::sin(2 * std::numbers::pi * rowHz[r] * t) +
                                        column * std::sin(2 * std::numbers::pi * columnHz[c] * t)));
                    }
                    ASSERT_EQ(DetectDtmf(frame), keys[r][c])
                        << "key " << keys[r][c] << ", twist " << twist << " dB, phase " << phase;
                }
            }
}

TEST(Dtmf, NotDetected) {
    std::vector<int16_t> silence(160, 0);
    EXPECT_EQ(DetectDtmf(silence.data()), 0);
    // 770 Hz is a row tone with no column tone beside it.
    auto single = Tone(160, 8000, 770, 12000);
    EXPECT_EQ(DetectDtmf(single.data()), 0) << "one tone is not a key";
    // Only the first 160 samples are replaced and tested; the rest of the '1' clip is only
    // storage.
    auto fourthColumn = DtmfToneClip('1');
    auto a1633 = Tone(160, 8000, 1633, 12000);
    for (int i = 0; i < 160; ++i)
        fourthColumn[i] = static_cast<int16_t>(Tone(160, 8000, 697, 12000)[i] / 2 + a1633[i] / 2);
    EXPECT_EQ(DetectDtmf(fourthColumn.data()), 0) << "1633 Hz (A-D) is not detected";
    auto three = DtmfToneClip('5');
    auto extra = Tone(160, 8000, 1209, 16000);
    for (int i = 0; i < 160; ++i)
        three[i] = static_cast<int16_t>(three[i] / 2 + extra[i] / 2);
    EXPECT_EQ(DetectDtmf(three.data()), 0) << "three tones";
}

namespace {

// The detector and the silence test written plainly, one filter after another, as the reference the
// faster forms (gates, filters side by side, both in one pass) must agree with on every frame.
double PlainGoertzel(const std::vector<double>& x, double hz) {
    // The Goertzel coefficient 2·cos(2π·hz/8000) fixes the filter to one frequency at the 8000 Hz
    // rate.
    const double c = 2.0 * std::cos(2.0 * std::numbers::pi * hz / 8000.0);
    double s1 = 0, s2 = 0;
    for (double v : x) {
        const double s0 = v + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // The squared magnitude of the last bin, s1² + s2² − c·s1·s2, taken without a complex step.
    return s1 * s1 + s2 * s2 - s2 * (s1 * c);
}

char PlainDetect(const int16_t* frame) {
    std::vector<double> x(frame, frame + 160);
    // Scales samples to about ±1, so the 0.2 and 0.1 thresholds below are in full-scale units.
    for (double& v : x)
        v *= 1.0 / 32767.0;
    const double hz[7] = {697, 770, 852, 941, 1209, 1336, 1477};
    double power[7], largest = 0;
    for (int f = 0; f < 7; ++f)
        largest = std::max(largest, power[f] = PlainGoertzel(x, hz[f]));
    // The frame is too weak when even its strongest filter stays under 0.2.
    if (largest < 0.2) return 0;
    int row = -1, column = -1, present = 0;
    for (int f = 0; f < 7; ++f)
        if (power[f] > 0.1 * largest) {
            ++present;
            (f < 4 ? row : column) = f < 4 ? f : f - 4;
        }
    const char keys[4][3] = {{'1', '2', '3'}, {'4', '5', '6'}, {'7', '8', '9'}, {'*', '0', '#'}};
    // The key needs exactly two present filters, one row and one column; two rows leave column at
    // -1 and give 0.
    return present == 2 && row >= 0 && column >= 0 ? keys[row][column] : 0;
}

double PlainSilencePower(const int16_t* frame) {
    std::vector<double> x(160);
    for (int i = 0; i < 160; ++i)
        x[i] = static_cast<int8_t>(frame[i] >> 8);
    double largest = 0;
    // The largest power among these 18 filters is the frame's silence power.
    for (double hz :
         {367, 433, 467, 633, 700, 767, 867, 900, 933, 1100, 1200, 1300, 1333, 1476, 1633, 1700, 2400, 2600})
        largest = std::max(largest, PlainGoertzel(x, hz));
    return largest;
}

bool PlainSilent(const int16_t* frame, int threshold) {
    // Strictly greater: a threshold equal to the power means the frame is not silent.
    return threshold > PlainSilencePower(frame);
}

}  // namespace

TEST(Dtmf, FastFormsAgreeWithThePlainOnesOnEveryFrame) {
    // Keys at levels from inaudible to loud with noise, single tones, noise alone and speech-like mixes,
    // so frames fall on both sides of every threshold and near them.
    uint32_t state = 12345;
    auto noise = [&state] {
        // Linear congruential step; bits 16 and up give noise in -1000..1000, the same every run
        // for seed 12345.
        state = state * 1103515245u + 12345u;
        return int((state >> 16) % 2001) - 1000;
    };
    int frames = 0, keys = 0, silent = 0;
    for (double level : {0.0005, 0.002, 0.004, 0.006, 0.01, 0.05, 0.2, 0.5, 1.0})
        for (double noiseShare : {0.0, 0.01, 0.3, 1.0})
            for (char key : std::string("159*0#")) {
                auto clip = DtmfToneClip(key);
                // One tone off the key grid, 300 + 37·(key & 15) Hz; '1' (0x31) gives 337 Hz and
                // '#' (0x23) gives 411 Hz.
                auto tone = Tone(320, 8000, 300 + 37 * (key & 15), 16000);
                for (int variant = 0; variant < 3; ++variant) {
                    std::vector<int16_t> frame(160);
                    for (int i = 0; i < 160; ++i) {
                        // Variant 0 takes the key clip from sample 80, variant 1 the single tone
                        // and variant 2 silence, so only noise remains.
                        const double source = variant == 0 ? clip[i + 80] : variant == 1 ? tone[i] : 0.0;
                        // noiseShare 1.0 adds up to ±30000 before scaling by level, so loud frames
                        // clamp at the 16-bit limits below.
                        const double v = level * (source + noiseShare * 30 * noise());
                        frame[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
                    }
                    ++frames;
                    const char plain = PlainDetect(frame.data());
                    keys += plain != 0;
                    ASSERT_EQ(DetectDtmf(frame.data()), plain) << level << " " << noiseShare << " " << key;
                    // Each frame meets five thresholds, so the silence checks number frames·5; 648
                    // frames give 3240.
                    for (int threshold : {1, 100, 500, 5000, 100000}) {
                        const bool quiet = PlainSilent(frame.data(), threshold);
                        silent += quiet;
                        ASSERT_EQ(IsSilentFrame(frame.data(), threshold), quiet)
                            << level << " " << noiseShare << " " << key << " " << threshold;
                        // AnalyseTones must give both the key and the silence answer, and each
                        // must match its plain form.
                        const TToneAnalysis both = AnalyseTones(frame.data(), threshold);
                        ASSERT_EQ(both.digit, plain) << level << " " << noiseShare << " " << key;
                        ASSERT_EQ(both.silent, quiet)
                            << level << " " << noiseShare << " " << key << " " << threshold;
                    }
                }
            }
    // Both outcomes were met often enough for the comparison to mean something.
    EXPECT_GT(keys, 20);
    // The key check and the silence checks must each see both outcomes, or agreement would prove
    // nothing.
    EXPECT_LT(keys, frames);
    EXPECT_GT(silent, 100);
    EXPECT_LT(silent, frames * 5 - 100);
}

// Frames on both sides of each decision, a step of one sample value apart (found by bisection on the
// level of a shape): there the fast forms' estimates cannot decide, and the exact filters must.
TEST(Dtmf, FramesAtTheDecisionEdgesAgreeWithThePlainForms) {
    // The 0.3 rad phase keeps sample 0 off a zero crossing.
    auto wave = [](double hz, int n) { return std::sin(2 * std::numbers::pi * hz * n / 8000 + 0.3); };
    auto noise = [](int n) {
        // A hash of n, not a running state, so the same n gives the same noise at every level the
        // bisection tries.
        uint32_t x = uint32_t(n + 1) * 2654435761u;
        x ^= x >> 15;
        x *= 2246822519u;
        return double(int(x % 2001) - 1000) / 1000.0;
    };
    struct TEdge {
        const char* name;
        std::function<double(int, double)> sample;  // sample n at a level
        double low, high;                           // levels whose plain verdicts differ
        int threshold;                              // silence threshold (0: the key is compared)
    };
    const TEdge edges[] = {
        {"key level", [&](int n, double l) { return l * (wave(770, n) + wave(1336, n)); }, 50, 500, 0},
        {"key twist", [&](int n, double l) { return 8000 * wave(852, n) + l * wave(1209, n); }, 500, 6000, 0},
        {"a third tone",
         [&](int n, double l) { return 8000 * (wave(852, n) + wave(1209, n)) + l * wave(1336, n); }, 0, 8000,
         0},
        {"key level in noise", [&](int n, double l) { return l * (wave(941, n) + wave(1477, n) + noise(n)); },
         50, 500, 0},
        {"silence, noise", [&](int n, double l) { return l * noise(n); }, 100, 20000, 500},
        {"silence, 367 Hz", [&](int n, double l) { return l * wave(367, n); }, 0, 20000, 20000},
        {"silence, 2600 Hz", [&](int n, double l) { return l * wave(2600, n); }, 0, 20000, 50000},
        {"silence, 1000 Hz between the filters", [&](int n, double l) { return l * wave(1000, n); }, 0, 30000,
         3000},
    };
    for (const auto& edge : edges) {
        auto frameAt = [&](double level) {
            std::vector<int16_t> frame(160);
            for (int i = 0; i < 160; ++i)
                frame[i] =
                    static_cast<int16_t>(std::clamp(std::lround(edge.sample(i, level)), -32768L, 32767L));
            return frame;
        };
        auto plain = [&](const std::vector<int16_t>& f) {
            return edge.threshold ? int(PlainSilent(f.data(), edge.threshold)) : int(PlainDetect(f.data()));
        };
        double low = edge.low, high = edge.high;
        // Bisection needs the ends to give different plain answers; a wrong range fails here.
        ASSERT_NE(plain(frameAt(low)), plain(frameAt(high))) << edge.name;
        // 60 halvings shrink the range by 2^60, so low and high end up as frames that differ by at
        // most the rounding of single samples.
        for (int step = 0; step < 60; ++step) {
            const double middle = (low + high) / 2;
            (plain(frameAt(middle)) == plain(frameAt(low)) ? low : high) = middle;
        }
        for (double level : {low, high}) {
            const auto frame = frameAt(level);
            // For key edges the silence forms are still compared, at threshold 500.
            const int threshold = edge.threshold ? edge.threshold : 500;
            const TToneAnalysis both = AnalyseTones(frame.data(), threshold);
            EXPECT_EQ(DetectDtmf(frame.data()), PlainDetect(frame.data())) << edge.name << " " << level;
            EXPECT_EQ(both.digit, PlainDetect(frame.data())) << edge.name << " " << level;
            EXPECT_EQ(IsSilentFrame(frame.data(), threshold), PlainSilent(frame.data(), threshold))
                << edge.name << " " << level;
            EXPECT_EQ(both.silent, PlainSilent(frame.data(), threshold)) << edge.name << " " << level;
        }
    }
    // Thresholds on either side of a frame's own largest power, within the estimates' error of it.
    for (double level : {300.0, 3000.0, 30000.0}) {
        std::vector<int16_t> frame(160);
        for (int i = 0; i < 160; ++i)
            frame[i] = static_cast<int16_t>(std::lround(level * (0.5 * noise(i) + 0.5 * wave(467, i))));
        const double power = PlainSilencePower(frame.data());
        // floor(power) lies below a non-integer power and gives not silent; ceil(power) and one
        // above it give silent; each must match exactly.
        for (int threshold : {int(std::floor(power)), int(std::ceil(power)), int(std::ceil(power)) + 1}) {
            ASSERT_EQ(IsSilentFrame(frame.data(), threshold), PlainSilent(frame.data(), threshold))
                << level << " " << threshold;
            ASSERT_EQ(AnalyseTones(frame.data(), threshold).silent, PlainSilent(frame.data(), threshold))
                << level << " " << threshold;
        }
    }
}

// The estimates behind the fast forms: each power lies within its stated error of the plain filter's,
// on loud, clipped, one-sided and random frames, and the error stays small enough that frames away
// from a decision never need the exact filters.
TEST(Dtmf, PowerEstimatesStayWithinTheirErrorOfThePlainFilters) {
    const double keyHz[7] = {697, 770, 852, 941, 1209, 1336, 1477};
    const double silenceHz[18] = {367,  433,  467,  633,  700,  767,  867,  900,  933,
                                  1100, 1200, 1300, 1333, 1476, 1633, 1700, 2400, 2600};
    // The key bank uses the same 1/32767² scale as the full-scale samples; the silence bank works
    // on raw 8-bit values with scale 1.
    const TToneBank keys(keyHz, 7, 1.0 / (32767.0 * 32767.0)), silence(silenceHz, 18, 1.0);
    uint32_t state = 777;
    auto random = [&state] {
        state = state * 1103515245u + 12345u;
        return int(state >> 16) - 32768;
    };
    std::vector<std::vector<int16_t>> frames;
    // Frames held at -32768 and at 32767 are the largest constant inputs a filter can get.
    frames.push_back(std::vector<int16_t>(160, -32768));
    frames.push_back(std::vector<int16_t>(160, 32767));
    for (int kind = 0; kind < 40; ++kind) {
        std::vector<int16_t> f(160);
        for (int i = 0; i < 160; ++i) {
            const double tone = 32767 * std::sin(2 * std::numbers::pi * (300 + 60 * kind) * i / 8000);
            // The kinds cycle through random samples, samples that swap between the two extremes,
            // a tone at twice full scale that clips, and a tone shrunk by 1 + kind; tones run from
            // 300 Hz to 2640 Hz.
            f[i] = static_cast<int16_t>(kind % 4 == 0   ? random()
                                        : kind % 4 == 1 ? (i % 2 ? 32767 : -32768)
                                        : kind % 4 == 2 ? std::clamp(tone * 2, -32768.0, 32767.0)
                                                        : tone / (1 + kind));
        }
        frames.push_back(f);
    }
    double worst = 0;  // the largest share of its error bound an estimate used
    for (const auto& f : frames) {
        TToneFrames tone;
        // One call fills both the full-scale and the reduced forms of the frame, which are checked
        // below against x and reduced.
        ToneFramesOf(f.data(), tone);
        std::vector<double> full(f.begin(), f.end()), reduced(160);
        for (double& v : full)
            v *= 1.0 / 32767.0;
        for (int i = 0; i < 160; ++i)
            reduced[i] = static_cast<int8_t>(f[i] >> 8);
        auto check = [&](const TToneBank& bank, const TToneFrame& frame, const std::vector<double>& x,
                         const double* hz, double scale) {
            std::vector<TToneEstimate> estimate(bank.Count());
            bank.Estimate(frame, 0, bank.Count(), estimate.data());
            for (int k = 0; k < bank.Count(); ++k) {
                const double exact = PlainGoertzel(x, hz[k]);
                // Each estimate must lie within its own stated error of the exact Goertzel power.
                ASSERT_LE(std::abs(estimate[k].power - exact), estimate[k].error) << hz[k];
                // The error bound grows with the square of the frame's magnitude; 1e-300 lets a
                // zero frame give a zero error.
                ASSERT_LE(estimate[k].error, 1e-5 * frame.magnitude * frame.magnitude * scale + 1e-300)
                    << hz[k];
                if (estimate[k].error > 0)
                    worst = std::max(worst, std::abs(estimate[k].power - exact) / estimate[k].error);
            }
        };
        check(keys, tone.full, full, keyHz, 1.0 / (32767.0 * 32767.0));
        check(silence, tone.reduced, reduced, silenceHz, 1.0);
    }
    // Some estimate must differ from the exact power, so the test is not only comparing the exact
    // filters with themselves.
    EXPECT_GT(worst, 0.0) << "the estimates are not the plain filters";
}

TEST(Wav, PcmFormatsAndChunksAreRead) {
    auto tone = Tone(8000, 8000, 1000, 10000);
    QByteArray pcm16(reinterpret_cast<const char*>(tone.data()), int(tone.size() * 2));
    // Unknown chunks before fmt and an odd-sized one are skipped.
    QByteArray list = QByteArray("LIST") + QByteArray("\x03\0\0\0abc\0", 8);
    auto audio = ReadWav(Riff(1, 1, 8000, 16, pcm16, list));
    EXPECT_EQ(audio.sampleRate, 8000);
    EXPECT_EQ(audio.samples, tone) << "16-bit 8000 Hz is copied unchanged";

    QByteArray stereo8;
    for (int16_t s : tone) {
        // Left is the tone's high byte made unsigned by adding 128, right is the 8-bit midpoint
        // 128, which is zero.
        stereo8.append(char((s >> 8) + 128));
        stereo8.append(char(128));
    }
    auto mixed = ReadWav(Riff(1, 2, 8000, 8, stereo8));
    ASSERT_EQ(mixed.samples.size(), tone.size());
    // Averaging the tone with a silent channel halves 10000 to about 5000.
    EXPECT_NEAR(ToneLevel(mixed.samples, 1000, 0, 8000), 5000, 200) << "two channels averaged";
}

TEST(Wav, OtherRatesAreConvertedTo8000) {
    for (int rate : {11025, 16000, 22050, 44100, 48000, 6000}) {
        // One second at each rate, including 6000, which has to be raised, should come out near
        // 8000 samples.
        auto tone = Tone(rate, rate, 440, 12000);
        QByteArray pcm(reinterpret_cast<const char*>(tone.data()), int(tone.size() * 2));
        auto out = ReadWavAs(Riff(1, 1, rate, 16, pcm), 8000);
        EXPECT_NEAR(double(out.size()), 8000, 2) << rate;
        // The window from 400 to 7600 leaves out the edges, where rate conversion does not keep
        // the level.
        EXPECT_NEAR(ToneLevel(out, 440, 400, 7200), 12000, 600) << rate;
    }
}

TEST(Wav, Gsm610WavIsDecoded) {
    // Encode with libgsm in the WAV #49 layout: 65-byte blocks of two frames (33 + 32 bytes).
    auto tone = Tone(3200, 8000, 500, 9000);
    gsm g = gsm_create();
    int one = 1;
    gsm_option(g, GSM_OPT_WAV49, &one);
    QByteArray blocks;
    // Ten blocks of 320 samples each give the 3200 samples the decode must return.
    for (int b = 0; b < 10; ++b) {
        gsm_byte block[65];
        gsm_encode(g, tone.data() + b * 320, block);
        // The second frame goes in at byte 32, as the WAV #49 option of libgsm packs it.
        gsm_encode(g, tone.data() + b * 320 + 160, block + 32);
        blocks.append(reinterpret_cast<char*>(block), 65);
    }
    gsm_destroy(g);
    auto audio = ReadWav(Riff(49, 1, 8000, 0, blocks));
    ASSERT_EQ(audio.samples.size(), 3200u);
    // The level is measured from sample 800, past the codec's start-up.
    EXPECT_NEAR(ToneLevel(audio.samples, 500, 800, 2400), 9000, 1500);
}

TEST(Wav, SoxMadeGsmWavIsDecoded) {
    if (!vela::test::HaveProgram("sox")) GTEST_SKIP() << "sox not installed";
    vela::test::ScratchDir dir("media-wav");
    auto src = (dir.path() / "tone.wav").string();
    auto gsmWav = (dir.path() / "tone-gsm.wav").string();
    WriteWavFile(QString::fromStdString(src), Tone(16000, 16000, 700, 10000), 16000);
    // Makes a GSM WAV at 8000 Hz from the 16000 Hz file.
    std::string cmd = "sox '" + src + "' -r 8000 -e gsm-full-rate '" + gsmWav + "' 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // Names joined by ';' are read one after the other: the GSM file first, then the 16 kHz
    // source, which is converted to 8000 Hz.
    auto wav = TWavFile::FromFiles(QString::fromStdString(gsmWav + ";" + src));
    const auto& s = wav->Samples();
    ASSERT_GE(s.size(), 15900u);
    EXPECT_NEAR(ToneLevel(s, 700, 1000, 6000), 10000, 1500) << "GSM part";
    // The last 7000 samples come from the converted 16 kHz file.
    EXPECT_NEAR(ToneLevel(s, 700, s.size() - 7000, 6000), 10000, 600) << "converted 16 kHz part";
}

TEST(Wav, DamagedFilesRaise) {
    QByteArray good = Riff(1, 1, 8000, 16, QByteArray(320, '\0'));
    EXPECT_NO_THROW(ReadWav(good));
    // Four bytes hold only a tag, with no size or chunks after it.
    EXPECT_THROW(ReadWav("RIFF"), EWavError);
    // Bytes 8-11 hold "WAVE"; any other form tag is rejected.
    EXPECT_THROW(ReadWav(QByteArray(good).replace(8, 4, "AVI ")), EWavError);
    EXPECT_THROW(ReadWav(Riff(2, 1, 8000, 4, QByteArray(100, 'x'))), EWavError) << "ADPCM";
    EXPECT_THROW(ReadWav(Riff(1, 1, 0, 16, QByteArray(100, 'x'))), EWavError) << "rate 0";
    EXPECT_THROW(ReadWav(Riff(1, 0, 8000, 16, QByteArray(100, 'x'))), EWavError) << "no channels";
    // Every shorter prefix must either read or raise EWavError; any other exception fails the
    // test.
    for (int n = 0; n < good.size(); ++n)
        try {
            ReadWav(good.left(n));
        } catch (const EWavError&) {
        }
    EXPECT_THROW(TWavFile::FromFiles("/nonexistent/x.wav"), EWavError);
}

TEST(Wav, ClipPositionAndSaving) {
    vela::test::ScratchDir dir("media-wav-save");
    TWavFile clip(Tone(1000, 8000, 300, 5000));
    // 1000 samples of 16 bits are 2000 bytes; size and position count bytes.
    EXPECT_EQ(clip.GetSize(), 2000);
    char buffer[1024];
    EXPECT_EQ(clip.GetBuffer(buffer, 320), 320);
    EXPECT_EQ(clip.GetPosition(), 320);
    clip.SetPosition(1900);
    // From 1900 only 100 bytes are left.
    EXPECT_EQ(clip.GetBuffer(buffer, 320), 100);
    clip.SetPosition(5000);
    // A position past the end is held at the size.
    EXPECT_EQ(clip.GetPosition(), 2000);
    auto name = QString::fromStdString((dir.path() / "saved.wav").string());
    clip.SaveToFile(name);
    // Saving and reading back must give the same samples.
    EXPECT_EQ(TWavFile::FromFiles(name)->Samples(), clip.Samples());
}
