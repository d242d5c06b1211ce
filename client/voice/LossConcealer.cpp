// TLossConcealer: pitch-period repetition with a fade, in the manner of the G.711 concealment.
#include "client/voice/LossConcealer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vela::voice {

namespace {

constexpr int kMinPitch = 20;   // 400 Hz
constexpr int kMaxPitch = 140;  // 57 Hz
constexpr int kMatch = kFrameSamples;

// Gain at the start of each concealed frame; the last one reaches silence.
constexpr double kGains[] = {1.0, 0.9, 0.6, 0.3, 0.0};
constexpr int kGainSteps = int(std::size(kGains)) - 1;

int16_t Clip(double v) {
    return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
}

}  // namespace

void TLossConcealer::Reset() {
    FHistory.fill(0);
    FHaveHistory = false;
    FRun = 0;
}

int TLossConcealer::FindPitch() const {
    // The lag whose earlier stretch best matches the last 20 ms (normalised cross-correlation).
    const int16_t* h = FHistory.data();
    int best = kMaxPitch;
    double bestScore = -1;
    for (int lag = kMinPitch; lag <= kMaxPitch; ++lag) {
        double cross = 0, energy = 0;
        for (int i = kHistory - kMatch; i < kHistory; i += 2) {
            const double a = h[i], b = h[i - lag];
            cross += a * b;
            energy += b * b;
        }
        if (energy <= 0) continue;
        const double score = cross / std::sqrt(energy);
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

int16_t TLossConcealer::Next(double gain) {
    const int16_t v = FHistory[kHistory - FPitch + FPhase];
    FPhase = (FPhase + 1) % FPitch;
    return Clip(v * gain);
}

void TLossConcealer::Conceal(int16_t* frame) {
    if (!FHaveHistory || FRun >= kGainSteps) {
        std::fill(frame, frame + kFrameSamples, 0);
        ++FRun;
        return;
    }
    if (FRun == 0) {
        FPitch = FindPitch();
        FPhase = 0;
    }
    const double from = kGains[FRun], to = kGains[FRun + 1];
    for (int i = 0; i < kFrameSamples; ++i)
        frame[i] = Next(from + (to - from) * i / kFrameSamples);
    ++FRun;
}

void TLossConcealer::Good(int16_t* frame) {
    if (FRun > 0 && FHaveHistory && FRun <= kGainSteps) {
        const double gain = kGains[FRun];
        for (int i = 0; i < kBlend; ++i) {
            const double w = double(i + 1) / (kBlend + 1);
            frame[i] = Clip(Next(gain) * (1 - w) + frame[i] * w);
        }
    }
    FRun = 0;
    std::memmove(FHistory.data(), FHistory.data() + kFrameSamples, (kHistory - kFrameSamples) * 2);
    std::memcpy(FHistory.data() + kHistory - kFrameSamples, frame, kFrameBytes);
    FHaveHistory = true;
}

}  // namespace vela::voice
