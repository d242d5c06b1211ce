// DTMF numbering, Goertzel detection, the silence test and generation of key tone pairs.
#include "client/voice/Dtmf.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <numbers>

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
const std::array<double, 7>& DtmfCoefficients() {
    static const std::array<double, 7> coefficients = [] {
        std::array<double, 7> c{};
        for (int r = 0; r < 4; ++r)
            c[r] = GoertzelCoefficient(kRowHz[r]);
        for (int k = 0; k < 3; ++k)
            c[4 + k] = GoertzelCoefficient(kColumnHz[k]);
        return c;
    }();
    return coefficients;
}

template <typename Sample>
double GoertzelPower(const Sample* samples, int count, double scale, double coefficient) {
    double s1 = 0, s2 = 0;
    for (int i = 0; i < count; ++i) {
        double s0 = samples[i] * scale + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - s2 * (s1 * coefficient);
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

char DetectDtmf(const int16_t* samples) {
    double power[7];
    double largest = 0;
    for (int f = 0; f < 7; ++f) {
        power[f] = GoertzelPower(samples, kDetectSamples, 1.0 / 32767.0, DtmfCoefficients()[f]);
        largest = std::max(largest, power[f]);
    }
    if (largest < 0.2) return 0;
    int row = -1, column = -1, present = 0;
    for (int f = 0; f < 7; ++f) {
        if (power[f] <= 0.1 * largest) continue;
        ++present;
        if (f < 4)
            row = f;
        else
            column = f - 4;
    }
    if (present != 2 || row < 0 || column < 0) return 0;
    return kKeys[row][column];
}

double SilencePower(const int16_t* samples) {
    int8_t reduced[kDetectSamples];
    for (int i = 0; i < kDetectSamples; ++i)
        reduced[i] = static_cast<int8_t>(samples[i] >> 8);
    static const auto coefficients = [] {
        std::array<double, std::size(kSilenceHz)> c{};
        for (size_t i = 0; i < c.size(); ++i)
            c[i] = GoertzelCoefficient(kSilenceHz[i]);
        return c;
    }();
    double largest = 0;
    for (double coefficient : coefficients)
        largest = std::max(largest, GoertzelPower(reduced, kDetectSamples, 1.0, coefficient));
    return largest;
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
