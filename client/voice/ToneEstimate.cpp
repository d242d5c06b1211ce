// Tabled correlations standing in for Goertzel filters, and the bound on their distance from them.
#include "client/voice/ToneEstimate.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

// The correlations take most of a received frame's time; where the processor has AVX2 they run on it
// (chosen once, at load time), elsewhere on the baseline instructions.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VELA_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VELA_VECTOR_CLONES
#endif

namespace vela::voice {

namespace {

// Eight floats, as one AVX register or two SSE ones.
typedef float TLanes __attribute__((vector_size(32)));
constexpr int kWidth = 8;
static_assert(kToneFrameSamples % (2 * kWidth) == 0);

// The same, read from any float array.
typedef float TLanesAt __attribute__((vector_size(32), aligned(4), may_alias));
const TLanesAt* LanesOf(const float* p) {
    return reinterpret_cast<const TLanesAt*>(p);
}

// How far the float correlation of a frame with magnitude sum S may lie from the exact one, as a
// multiple of S. A table entry is off by at most one rounding; a product goes through its own rounding,
// 10 additions in its lane and 4 in the final sum: 16 roundings of 2^-24, each relative to at most S
// in all (|cos|, |sin| <= 1). The double filter's frequency, which comes from its rounded coefficient,
// adds far less. Twice the sum leaves a wide margin.
constexpr double kCorrelationError = 32.0 / (1 << 24);
// How far the double-precision Goertzel filter itself may lie from the exact power, as a multiple of
// S^2: 160 steps of three roundings of 2^-53, carried through the recurrence with a gain of at most
// 1/sin(w) >= 1/0.28 for these frequencies, come to about 6e-11.
constexpr double kFilterError = 1e-9;

// The lanes added pairwise.
float Sum(const TLanes& v) {
    const float a0 = v[0] + v[4], a1 = v[1] + v[5], a2 = v[2] + v[6], a3 = v[3] + v[7];
    return (a0 + a2) + (a1 + a3);
}

// Correlations of the frame with Count pairs of tables. Sixteen partial sums per correlation, two
// registers of eight, each adding 10 products; then added pairwise.
VELA_VECTOR_CLONES void Correlate(const float* x, const float* tables, int count, float* re, float* im) {
    for (int f = 0; f < count; ++f) {
        const TLanesAt* samples = LanesOf(x);
        const TLanesAt* cosine = LanesOf(tables + f * 2 * kToneFrameSamples);
        const TLanesAt* sine = LanesOf(tables + f * 2 * kToneFrameSamples + kToneFrameSamples);
        TLanes r0 = {}, r1 = {}, i0 = {}, i1 = {};
        for (int k = 0; k < kToneFrameSamples / kWidth; k += 2) {
            r0 += samples[k] * cosine[k];
            r1 += samples[k + 1] * cosine[k + 1];
            i0 += samples[k] * sine[k];
            i1 += samples[k + 1] * sine[k + 1];
        }
        re[f] = Sum(r0 + r1);
        im[f] = Sum(i0 + i1);
    }
}

VELA_VECTOR_CLONES void Widen(const int16_t* samples, float* full, float* reduced, int& magnitude,
                              int& reducedMagnitude) {
    int sum = 0, reducedSum = 0;
    for (int n = 0; n < kToneFrameSamples; ++n) {
        const int s = samples[n], high = s >> 8;
        full[n] = float(s);
        reduced[n] = float(high);
        sum += s < 0 ? -s : s;
        reducedSum += high < 0 ? -high : high;
    }
    magnitude = sum;
    reducedMagnitude = reducedSum;
}

}  // namespace

void ToneFramesOf(const int16_t* samples, TToneFrames& frames) {
    int magnitude = 0, reducedMagnitude = 0;
    Widen(samples, frames.full.samples, frames.reduced.samples, magnitude, reducedMagnitude);
    frames.full.magnitude = magnitude;
    frames.reduced.magnitude = reducedMagnitude;
}

TToneBank::TToneBank(const double* hz, int count, double scale)
    : FCount(count), FScale(scale), FTables(size_t(count) * 2 * kToneFrameSamples) {
    for (int f = 0; f < count; ++f) {
        const double w = 2.0 * std::numbers::pi * hz[f] / 8000.0;
        float* cosine = FTables.data() + f * 2 * kToneFrameSamples;
        for (int n = 0; n < kToneFrameSamples; ++n) {
            cosine[n] = static_cast<float>(std::cos(w * n));
            cosine[kToneFrameSamples + n] = static_cast<float>(std::sin(w * n));
        }
    }
}

// |re^2 - exact^2| <= d (2|re| + d) for a correlation off by at most d, and the same for im.
void TToneBank::Estimate(const TToneFrame& frame, int first, int count, TToneEstimate* out) const {
    float re[32], im[32];
    for (int done = 0; done < count; done += 32) {
        const int n = std::min(32, count - done);
        Correlate(frame.samples, FTables.data() + (first + done) * 2 * kToneFrameSamples, n, re, im);
        const double s = frame.magnitude;
        const double d = kCorrelationError * s;
        for (int f = 0; f < n; ++f) {
            const double r = re[f], i = im[f];
            out[done + f].power = (r * r + i * i) * FScale;
            out[done + f].error = (2 * d * (std::abs(r) + std::abs(i) + d) + kFilterError * s * s) * FScale;
        }
    }
}

}  // namespace vela::voice
