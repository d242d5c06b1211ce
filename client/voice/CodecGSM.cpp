// GSM 06.10 on libgsm with the pairwise framing of the phone.
#include "client/voice/CodecGSM.h"

#include <gsm/gsm.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace vela::voice {

namespace {

// The payload returned before the first pair is complete: one encoded frame of silence.
std::array<uint8_t, kGsmFrameBytes> SilentFrame() {
    std::array<uint8_t, kGsmFrameBytes> frame{};
    gsm g = gsm_create();
    if (!g) throw std::bad_alloc();
    gsm_signal zeros[kFrameSamples] = {};
    gsm_encode(g, zeros, frame.data());
    gsm_destroy(g);
    return frame;
}

void DecodeOrSilence(gsm g, const uint8_t* payload, int length, int16_t* out) {
    if (length < kGsmFrameBytes || gsm_decode(g, const_cast<gsm_byte*>(payload), out) != 0)
        std::fill(out, out + kFrameSamples, 0);
}

}  // namespace

TCodecGSM::TCodecGSM() : FEncoder(gsm_create()), FDecoder(gsm_create()) {
    if (!FEncoder || !FDecoder) {
        if (FEncoder) gsm_destroy(FEncoder);
        if (FDecoder) gsm_destroy(FDecoder);
        throw std::bad_alloc();
    }
    FEncodedSecond = SilentFrame();
}

TCodecGSM::~TCodecGSM() {
    gsm_destroy(FEncoder);
    gsm_destroy(FDecoder);
}

int TCodecGSM::Encode(const int16_t* samples, uint8_t* data) {
    if (!FEncodeSecond) {
        std::copy(samples, samples + kFrameSamples, FPendingPcm.begin());
        std::memcpy(data, FEncodedSecond.data(), kGsmFrameBytes);
    } else {
        gsm_encode(FEncoder, FPendingPcm.data(), data);
        gsm_encode(FEncoder, const_cast<gsm_signal*>(samples), FEncodedSecond.data());
    }
    FEncodeSecond = !FEncodeSecond;
    return kGsmFrameBytes;
}

int TCodecGSM::Decode(const uint8_t* data, int16_t* samples, int length) {
    if (!FDecodeSecond) {
        int n = std::clamp(length, 0, kGsmFrameBytes);
        FPendingPayload.fill(0);
        if (n > 0) std::memcpy(FPendingPayload.data(), data, size_t(n));  // an empty one may have no data
        FPendingLength = n;
        std::copy(FDecodedSecond.begin(), FDecodedSecond.end(), samples);
    } else {
        DecodeOrSilence(FDecoder, FPendingPayload.data(), FPendingLength, samples);
        DecodeOrSilence(FDecoder, data, length, FDecodedSecond.data());
    }
    FDecodeSecond = !FDecodeSecond;
    return kFrameBytes;
}

}  // namespace vela::voice
