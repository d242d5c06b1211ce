// DTMF numbering, Goertzel detection, the silence test and generation of key tone pairs. The tests are
// defined by Goertzel filters in double; each frame is first decided from float estimates of their
// powers (ToneEstimate), and only a frame too close to a threshold for them runs the filters.
#include "client/voice/Dtmf.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <numbers>
#include <optional>

#include "client/voice/ToneEstimate.h"

namespace vela::voice {

namespace {

constexpr int kDetectSamples = 160;
constexpr char kKeys[4][3] = {{'1', '2', '3'}, {'4', '5', '6'}, {'7', '8', '9'}, {'*', '0', '#'}};
constexpr int kRowHz[4] = {697, 770, 852, 941};
constexpr int kColumnHz[3] = {1209, 1336, 1477};
constexpr double kSilenceHz[18] = {367,  433,  467,  633,  700,  767,  867,  900,  933,
                                   1100, 1200, 1300, 1333, 1476, 1633, 1700, 2400, 2600};

// The Goertzel coefficient 2·cos(2πf/8000) that tunes a filter to f.
double GoertzelCoefficient(double hz) {
    return 2.0 * std::cos(2.0 * std::numbers::pi * hz / 8000.0);
}

// The row tones 697, 770, 852, 941 Hz, then the column tones 1209, 1336, 1477 Hz, each computed from
// its frequency: rounded constants detune a filter enough to lose a key whose tone arrives weakened.
// An eighth, idle filter makes the set an even number of lanes.
const std::array<double, 8>& DtmfCoefficients() {
    static const std::array<double, 8> coefficients = [] {
        std::array<double, 8> c{};
        for (int r = 0; r < 4; ++r)
            c[r] = GoertzelCoefficient(kRowHz[r]);
        for (int k = 0; k < 3; ++k)
            c[4 + k] = GoertzelCoefficient(kColumnHz[k]);
        return c;
    }();
    return coefficients;
}

// The power of Filters Goertzel filters over one frame, run side by side: one filter alone waits on its
// own previous step at every sample, several overlap. Each filter's arithmetic is the single-filter
// form, in the same order, so the powers are the same to the bit.
template <int Filters, typename Sample>
void GoertzelPowers(const Sample* samples, double scale, const double* coefficients, double* power) {
    double s1[Filters] = {}, s2[Filters] = {};
    for (int i = 0; i < kDetectSamples; ++i) {
        const double x = samples[i] * scale;
        for (int f = 0; f < Filters; ++f) {
            const double s0 = x + coefficients[f] * s1[f] - s2[f];
            s2[f] = s1[f];
            s1[f] = s0;
        }
    }
    for (int f = 0; f < Filters; ++f)
        power[f] = s1[f] * s1[f] + s2[f] * s2[f] - s2[f] * (s1[f] * coefficients[f]);
}

// The 8-bit samples of the silence test, and the sum of their magnitudes.
int ReduceTo8Bits(const int16_t* samples, int8_t* reduced) {
    int magnitude = 0;
    for (int i = 0; i < kDetectSamples; ++i) {
        reduced[i] = static_cast<int8_t>(samples[i] >> 8);
        magnitude += reduced[i] < 0 ? -reduced[i] : reduced[i];
    }
    return magnitude;
}

const std::array<double, std::size(kSilenceHz)>& SilenceCoefficients() {
    static const auto coefficients = [] {
        std::array<double, std::size(kSilenceHz)> c{};
        for (size_t i = 0; i < c.size(); ++i)
            c[i] = GoertzelCoefficient(kSilenceHz[i]);
        return c;
    }();
    return coefficients;
}

}  // namespace

int DtmfIndex(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit == '*') return 10;
    if (digit == '#') return 11;
    return 100;
}

char DtmfEventDigit(int event) {
    if (event >= 0 && event <= 9) return static_cast<char>('0' + event);
    if (event == 10) return '*';
    if (event == 11) return '#';
    if (event >= 12 && event <= 15) return static_cast<char>('A' + event - 12);
    return 0;
}

namespace {

constexpr int kToneGroup = 6;  // silence filters run at a time
static_assert(std::size(kSilenceHz) % kToneGroup == 0);

// No filter's power exceeds the square of the frame's summed magnitudes: a quieter frame cannot reach
// the 0.2 a key needs (the margin covers rounding).
bool MayBeKey(double magnitude) {
    return magnitude * magnitude >= 0.199 * 32767.0 * 32767.0;
}

// The filters found present (four rows, then three columns): a key is one row and one column alone.
struct TKeyPick {
    int row = -1, column = -1, present = 0;
    void Add(int filter) {
        ++present;
        if (filter < 4)
            row = filter;
        else
            column = filter - 4;
    }
    char Key() const { return present == 2 && row >= 0 && column >= 0 ? kKeys[row][column] : 0; }
};

// The key of the seven DTMF powers, or 0.
char KeyOf(const double* power) {
    const double largest = *std::max_element(power, power + 7);
    if (largest < 0.2) return 0;
    TKeyPick pick;
    for (int f = 0; f < 7; ++f)
        if (power[f] > 0.1 * largest) pick.Add(f);
    return pick.Key();
}

// Whether every silence filter stays below the threshold, given the powers of the first group.
bool SilentFrom(const int8_t* reduced, const double* firstGroup, int threshold) {
    for (int f = 0; f < kToneGroup; ++f)
        if (!(threshold > firstGroup[f])) return false;
    for (size_t first = kToneGroup; first < std::size(kSilenceHz); first += kToneGroup) {
        double power[kToneGroup];
        GoertzelPowers<kToneGroup>(reduced, 1.0, SilenceCoefficients().data() + first, power);
        for (double p : power)
            if (!(threshold > p)) return false;
    }
    return true;
}

// The exact forms: every filter computed by its Goertzel recurrence in double.
char ExactKey(const int16_t* samples) {
    double power[8];
    GoertzelPowers<8>(samples, 1.0 / 32767.0, DtmfCoefficients().data(), power);
    return KeyOf(power);
}

bool ExactSilent(const int8_t* reduced, int threshold) {
    double power[kToneGroup];
    GoertzelPowers<kToneGroup>(reduced, 1.0, SilenceCoefficients().data(), power);
    return SilentFrom(reduced, power, threshold);
}

const TToneBank& KeyBank() {
    static const TToneBank bank = [] {
        double hz[7];
        std::copy(std::begin(kRowHz), std::end(kRowHz), hz);
        std::copy(std::begin(kColumnHz), std::end(kColumnHz), hz + 4);
        return TToneBank(hz, 7, 1.0 / (32767.0 * 32767.0));
    }();
    return bank;
}

const TToneBank& SilenceBank() {
    static const TToneBank bank(kSilenceHz, int(std::size(kSilenceHz)), 1.0);
    return bank;
}

// KeyOf's answer when each of its comparisons comes out the same for any exact powers within the error
// bounds; none when one does not. The product 0.1 * largest is rounded in KeyOf: the relative 1e-12 here
// covers that rounding and this function's own.
std::optional<char> KeyOfEstimates(const TToneEstimate* estimate) {
    double largestHigh = 0, largestLow = 0;
    for (int f = 0; f < 7; ++f) {
        largestHigh = std::max(largestHigh, estimate[f].power + estimate[f].error);
        largestLow = std::max(largestLow, estimate[f].power - estimate[f].error);
    }
    if (largestHigh < 0.2) return 0;
    if (largestLow < 0.2) return std::nullopt;
    const double aboveFrom = 0.1 * largestHigh * (1 + 1e-12), belowTo = 0.1 * largestLow * (1 - 1e-12);
    TKeyPick pick;
    for (int f = 0; f < 7; ++f) {
        if (estimate[f].power + estimate[f].error < belowTo) continue;
        if (!(estimate[f].power - estimate[f].error > aboveFrom)) return std::nullopt;
        pick.Add(f);
    }
    return pick.Key();
}

char KeyOfFrame(const int16_t* samples, const TToneFrames& frames) {
    if (!MayBeKey(frames.full.magnitude)) return 0;
    TToneEstimate estimate[7];
    KeyBank().Estimate(frames.full, 0, 7, estimate);
    if (auto key = KeyOfEstimates(estimate)) return *key;
    return ExactKey(samples);
}

// The silence test a few filters at a time, the lowest frequency first (where speech is loudest): a
// frame that is not silent usually shows it there. The exact filters run only when some estimate
// straddles the threshold and none is surely above it.
bool SilentFrame(const int16_t* samples, const TToneFrames& frames, int threshold) {
    // No tone's power exceeds the square of the summed magnitudes.
    const auto magnitude = int64_t(frames.reduced.magnitude);
    if (magnitude * magnitude < threshold) return true;
    constexpr int kSteps[] = {1, 5, 12};
    static_assert(kSteps[0] + kSteps[1] + kSteps[2] == std::size(kSilenceHz));
    bool unsure = false;
    int first = 0;
    for (int count : kSteps) {
        TToneEstimate estimate[std::size(kSilenceHz)];
        SilenceBank().Estimate(frames.reduced, first, count, estimate);
        first += count;
        for (int f = 0; f < count; ++f) {
            if (estimate[f].power - estimate[f].error >= threshold) return false;
            if (!(estimate[f].power + estimate[f].error < threshold)) unsure = true;
        }
    }
    if (!unsure) return true;
    int8_t reduced[kDetectSamples];
    ReduceTo8Bits(samples, reduced);
    return ExactSilent(reduced, threshold);
}

}  // namespace

char DetectDtmf(const int16_t* samples) {
    TToneFrames frames;
    ToneFramesOf(samples, frames);
    return KeyOfFrame(samples, frames);
}

double SilencePower(const int16_t* samples) {
    int8_t reduced[kDetectSamples];
    ReduceTo8Bits(samples, reduced);
    double power[std::size(kSilenceHz)];
    GoertzelPowers<int(std::size(kSilenceHz))>(reduced, 1.0, SilenceCoefficients().data(), power);
    return *std::max_element(std::begin(power), std::end(power));
}

bool IsSilentFrame(const int16_t* samples, int threshold) {
    TToneFrames frames;
    ToneFramesOf(samples, frames);
    return SilentFrame(samples, frames, threshold);
}

TToneAnalysis AnalyseTones(const int16_t* samples, int threshold) {
    TToneFrames frames;
    ToneFramesOf(samples, frames);
    TToneAnalysis out;
    out.digit = KeyOfFrame(samples, frames);
    out.silent = SilentFrame(samples, frames, threshold);
    return out;
}

std::vector<int16_t> DtmfToneClip(char digit) {
    int index = DtmfIndex(digit);
    if (index == 100) return {};
    int row = 0, column = 0;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            if (kKeys[r][c] == digit) {
                row = r;
                column = c;
            }
    constexpr int kClipSamples = 2800;
    constexpr double kAmplitude = 16000.0;  // each tone; the pair peaks near 32000
    std::vector<int16_t> clip(kClipSamples);
    double w1 = 2.0 * std::numbers::pi * kRowHz[row] / 8000.0;
    double w2 = 2.0 * std::numbers::pi * kColumnHz[column] / 8000.0;
    for (int i = 0; i < kClipSamples; ++i)
        clip[i] = static_cast<int16_t>(std::lround(kAmplitude * (std::sin(w1 * i) + std::sin(w2 * i))));
    return clip;
}

}  // namespace vela::voice
