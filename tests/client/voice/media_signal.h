// Test signals for the media tests (8 kHz unless a rate is given): a sine tone and the level of one
// frequency in audio.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

namespace vela::voice::test {

// A sine tone of the given amplitude.
inline std::vector<int16_t> Tone(int samples, double hz, double amplitude, int rate = 8000) {
    std::vector<int16_t> out(samples);
    for (int i = 0; i < samples; ++i)
        out[i] =
            static_cast<int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate)));
    return out;
}

// Amplitude of the Hz component over count samples from from.
inline double ToneLevel(const std::vector<int16_t>& s, double hz, size_t from, size_t count,
                        int rate = 8000) {
    double re = 0, im = 0;
    for (size_t i = 0; i < count; ++i) {
        re += s[from + i] * std::cos(2 * std::numbers::pi * hz * double(i) / rate);
        im += s[from + i] * std::sin(2 * std::numbers::pi * hz * double(i) / rate);
    }
    return 2 * std::sqrt(re * re + im * im) / double(count);
}

// The largest level of the tone in any 200 ms window.
inline double BestToneLevel(const std::vector<int16_t>& s, double hz, int rate = 8000) {
    const size_t window = size_t(rate) / 5, step = window / 4;
    double best = 0;
    for (size_t from = 0; from + window <= s.size(); from += step)
        best = std::max(best, ToneLevel(s, hz, from, window, rate));
    return best;
}

// Normalised cross-correlation of N samples of A and B (1: the same shape); 0 when either is silent.
inline double Correlation(const int16_t* a, const int16_t* b, int n) {
    double ab = 0, aa = 0, bb = 0;
    for (int i = 0; i < n; ++i) {
        ab += double(a[i]) * b[i];
        aa += double(a[i]) * a[i];
        bb += double(b[i]) * b[i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

}  // namespace vela::voice::test
