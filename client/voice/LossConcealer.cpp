// TLossConcealer: pitch-period repetition with a fade, in the manner of the G.711 concealment.
#include "client/voice/LossConcealer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vela::voice {

namespace {

constexpr int kMinPitchHz = 400;
constexpr int kMaxPitchHz = 57;

// Gain at the start of each concealed frame; the last one reaches silence.
constexpr double kGains[] = {1.0, 0.9, 0.6, 0.3, 0.0};
constexpr int kGainSteps = int(std::size(kGains)) - 1;

int16_t Clip(double v) {
    return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
}

}  // namespace

void TLossConcealer::SetSampleRate(int sampleRate) {
    sampleRate = std::clamp(sampleRate, kSampleRate, kMaxFrameSamples * 1000 / kFrameMs);
    if (sampleRate == FRate) return;
    FRate = sampleRate;
    FFrame = FrameSamplesAt(sampleRate);
    FHistoryLength = 2 * FFrame;
    FBlend = FFrame / 4;
    Reset();
}

void TLossConcealer::Reset() {
    FHistory.fill(0);
    FHaveHistory = false;
    FRun = 0;
}

int TLossConcealer::FindPitch() const {
    // The lag whose earlier stretch best matches the last 20 ms (normalised cross-correlation).
    const int16_t* h = FHistory.data();
    const int minPitch = FRate / kMinPitchHz, maxPitch = FRate / kMaxPitchHz;
    // Every lag, so the repeated period fits the voice to a sample; the match is sampled as sparsely as
    // at 8 kHz, which keeps the search's cost at higher rates near its cost there.
    const int sampleStep = 2 * std::max(1, FRate / kSampleRate);
    int best = maxPitch;
    double bestScore = -1;
    for (int lag = minPitch; lag <= maxPitch; ++lag) {
        double cross = 0, energy = 0;
        for (int i = FHistoryLength - FFrame; i < FHistoryLength; i += sampleStep) {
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
    const int16_t v = FHistory[size_t(FHistoryLength - FPitch + FPhase)];
    FPhase = (FPhase + 1) % FPitch;
    return Clip(v * gain);
}

void TLossConcealer::Conceal(int16_t* frame) {
    if (!FHaveHistory || FRun >= kGainSteps) {
        std::fill(frame, frame + FFrame, 0);
        ++FRun;
        return;
    }
    if (FRun == 0) {
        FPitch = FindPitch();
        FPhase = 0;
    }
    const double from = kGains[FRun], to = kGains[FRun + 1];
    for (int i = 0; i < FFrame; ++i)
        frame[i] = Next(from + (to - from) * i / FFrame);
    ++FRun;
}

void TLossConcealer::Good(int16_t* frame) {
    if (FRun > 0 && FHaveHistory && FRun <= kGainSteps) {
        const double gain = kGains[FRun];
        for (int i = 0; i < FBlend; ++i) {
            const double w = double(i + 1) / (FBlend + 1);
            frame[i] = Clip(Next(gain) * (1 - w) + frame[i] * w);
        }
    }
    FRun = 0;
    std::memmove(FHistory.data(), FHistory.data() + FFrame, size_t(FHistoryLength - FFrame) * 2);
    std::memcpy(FHistory.data() + FHistoryLength - FFrame, frame, size_t(FFrame) * 2);
    FHaveHistory = true;
}

}  // namespace vela::voice
