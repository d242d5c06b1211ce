// TResampler on speex_resampler at its VoIP quality: a windowed-sinc filter whose low-pass keeps a
// reduced stream free of aliases (a 6 kHz tone does not come back as 2 kHz at 8 kHz).
#include "client/voice/Resampler.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <stdexcept>

namespace vela::voice {

TResampler::TResampler(int fromRate, int toRate) : FFromRate(fromRate), FToRate(toRate) {
    int error = RESAMPLER_ERR_SUCCESS;
    FState = speex_resampler_init(1, spx_uint32_t(fromRate), spx_uint32_t(toRate),
                                  SPEEX_RESAMPLER_QUALITY_VOIP, &error);
    if (!FState || error != RESAMPLER_ERR_SUCCESS) throw std::runtime_error("resampler could not be created");
    // The filter's delay is not skipped: frames keep their timing whatever rate they pass through.
}

TResampler::~TResampler() {
    speex_resampler_destroy(FState);
}

int TResampler::Process(const int16_t* in, int count, int16_t* out) {
    const int wanted = int(int64_t(count) * FToRate / FFromRate);
    spx_uint32_t inLength = spx_uint32_t(count), outLength = spx_uint32_t(wanted);
    speex_resampler_process_int(FState, 0, in, &inLength, out, &outLength);
    // The ratios here are whole or halves of 20 ms frames: short output happens only by rounding, and
    // the last sample stands in for the missing one.
    const int written = int(outLength);
    std::fill(out + written, out + wanted, written > 0 ? out[written - 1] : int16_t(0));
    return wanted;
}

void TResampler::Reset() {
    speex_resampler_reset_mem(FState);
}

}  // namespace vela::voice
