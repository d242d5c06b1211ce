// Tabled correlations standing in for Goertzel filters, and the bound on their distance from them.
#include "client/voice/ToneEstimate.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numbers>

#include "client/voice/VectorClones.h"

namespace vela::voice {

namespace {

// Eight floats, as one AVX register or two SSE ones.
typedef float TLanes __attribute__((vector_size(32)));
constexpr int kWidth = 8;
static_assert(kToneFrameSamples % (4 * kWidth) == 0);

// The same, read from any float array.
typedef float TLanesAt __attribute__((vector_size(32), aligned(4), may_alias));
const TLanesAt* LanesOf(const float* p) {
    return reinterpret_cast<const TLanesAt*>(p);
}

// How far the float correlation of a frame with magnitude sum S may lie from the exact one, as a
// multiple of S. A table entry is off by at most one rounding; a product goes through its own rounding
// (none when fused with its addition), 5 additions in its lane and 5 in the final sum: 11 roundings
// of 2^-24, each relative to at most S in all (|cos|, |sin| <= 1). The double filter's frequency, which
// comes from its rounded coefficient, adds far less. Twice the sum leaves a wide margin.
constexpr double kCorrelationError = 32.0 / (1 << 24);
// How far the double-precision Goertzel filter itself may lie from the exact power, as a multiple of
// S^2: 160 steps of three roundings of 2^-53, carried through the recurrence with a gain of at most
// 1/sin(w) >= 1/0.28 for these frequencies, come to about 6e-11.
constexpr double kFilterError = 1e-9;

// Sums of neighbouring lanes of A and B: A's pairs in the even lanes, B's in the odd ones.
inline void AddPairs(const TLanes& a, const TLanes& b, TLanes& out) {
    out = __builtin_shufflevector(a, b, 0, 8, 2, 10, 4, 12, 6, 14) +
          __builtin_shufflevector(a, b, 1, 9, 3, 11, 5, 13, 7, 15);
}

// Lane k of Out: the sum of the lanes of V[k], added pairwise (three roundings).
inline void AddLanes(const TLanes* v, TLanes& out) {
    TLanes p01, p23, p45, p67;
    AddPairs(v[0], v[1], p01);
    AddPairs(v[2], v[3], p23);
    AddPairs(v[4], v[5], p45);
    AddPairs(v[6], v[7], p67);
    // Quarters: lanes 0-3 hold the first halves of V[0]..V[3], lanes 4-7 their second halves.
    const TLanes q0 = __builtin_shufflevector(p01, p23, 0, 1, 8, 9, 4, 5, 12, 13) +
                      __builtin_shufflevector(p01, p23, 2, 3, 10, 11, 6, 7, 14, 15);
    const TLanes q1 = __builtin_shufflevector(p45, p67, 0, 1, 8, 9, 4, 5, 12, 13) +
                      __builtin_shufflevector(p45, p67, 2, 3, 10, 11, 6, 7, 14, 15);
    out = __builtin_shufflevector(q0, q1, 0, 1, 2, 3, 8, 9, 10, 11) +
          __builtin_shufflevector(q0, q1, 4, 5, 6, 7, 12, 13, 14, 15);
}

// Up to eight filters: the frame's correlations with their pairs of tables (32 partial sums each, four
// registers of eight adding 5 products per lane, then added pairwise), their powers and bounds.
// |re^2 - exact^2| <= d (2|re| + d) for a correlation off by at most d, and the same for im.
VELA_VECTOR_CLONES void EstimateGroup(const float* x, const float* tables, int count, double magnitude,
                                      double scale, TToneEstimate* out) {
    TLanes re[kWidth], im[kWidth];
    const TLanesAt* samples = LanesOf(x);
    for (int f = count; f < kWidth; ++f)
        re[f] = im[f] = TLanes{};
    for (int f = 0; f < count; ++f) {
        const TLanesAt* cosine = LanesOf(tables + f * 2 * kToneFrameSamples);
        const TLanesAt* sine = LanesOf(tables + f * 2 * kToneFrameSamples + kToneFrameSamples);
        // Four chains each for re and im, so the additions of one filter overlap.
        TLanes r[4] = {}, i[4] = {};
        for (int k = 0; k < kToneFrameSamples / kWidth; k += 4)
            for (int c = 0; c < 4; ++c) {
                r[c] += samples[k + c] * cosine[k + c];
                i[c] += samples[k + c] * sine[k + c];
            }
        re[f] = (r[0] + r[1]) + (r[2] + r[3]);
        im[f] = (i[0] + i[1]) + (i[2] + i[3]);
    }
    TLanes r, i;
    AddLanes(re, r);
    AddLanes(im, i);
    const double d = kCorrelationError * magnitude, floor = kFilterError * magnitude * magnitude;
    for (int f = 0; f < count; ++f) {
        const double a = r[f], b = i[f];
        out[f].power = (a * a + b * b) * scale;
        out[f].error = (2 * d * (std::abs(a) + std::abs(b) + d) + floor) * scale;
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

constexpr std::align_val_t kTableAlignment{64};

void TToneBank::TFree::operator()(float* p) const {
    ::operator delete[](p, kTableAlignment);
}

TToneBank::TToneBank(const double* hz, int count, double scale)
    : FCount(count),
      FScale(scale),
      FTables(static_cast<float*>(
          ::operator new[](sizeof(float) * size_t(count) * 2 * kToneFrameSamples, kTableAlignment))) {
    for (int f = 0; f < count; ++f) {
        const double w = 2.0 * std::numbers::pi * hz[f] / 8000.0;
        float* cosine = FTables.get() + f * 2 * kToneFrameSamples;
        for (int n = 0; n < kToneFrameSamples; ++n) {
            cosine[n] = static_cast<float>(std::cos(w * n));
            cosine[kToneFrameSamples + n] = static_cast<float>(std::sin(w * n));
        }
    }
}

void TToneBank::Estimate(const TToneFrame& frame, int first, int count, TToneEstimate* out) const {
    for (int done = 0; done < count; done += kWidth)
        EstimateGroup(frame.samples, FTables.get() + (first + done) * 2 * kToneFrameSamples,
                      std::min(kWidth, count - done), frame.magnitude, FScale, out + done);
}

}  // namespace vela::voice
