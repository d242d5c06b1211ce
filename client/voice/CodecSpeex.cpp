// Speex through dlopen: the library is optional, payload 110 exists only when it loads.
#include "client/voice/CodecSpeex.h"

#include <dlfcn.h>
#include <speex/speex.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "common/BaseLog.h"

namespace vela::voice {

// Function pointers resolved from the loaded library. Each has the type of the Speex function it
// stands for, so calls through it are checked as if Speex were linked.
struct TSpeexApi {
    void* handle = nullptr;
    decltype(&speex_lib_get_mode) lib_get_mode = nullptr;
    decltype(&speex_encoder_init) encoder_init = nullptr;
    decltype(&speex_encoder_destroy) encoder_destroy = nullptr;
    decltype(&speex_encoder_ctl) encoder_ctl = nullptr;
    decltype(&speex_encode) encode = nullptr;
    decltype(&speex_decoder_init) decoder_init = nullptr;
    decltype(&speex_decoder_destroy) decoder_destroy = nullptr;
    decltype(&speex_decoder_ctl) decoder_ctl = nullptr;
    decltype(&speex_decode) decode = nullptr;
    decltype(&speex_bits_init) bits_init = nullptr;
    decltype(&speex_bits_destroy) bits_destroy = nullptr;
    decltype(&speex_bits_reset) bits_reset = nullptr;
    decltype(&speex_bits_write) bits_write = nullptr;
    decltype(&speex_bits_read_from) bits_read_from = nullptr;
};

namespace {

// Stores the symbol cast to the pointer's type. It reports false when dlsym finds nothing.
template <typename F>
bool Resolve(void* handle, F& target, const char* name) {
    target = reinterpret_cast<F>(dlsym(handle, name));
    return target != nullptr;
}

}  // namespace

// A function-local static, so the constructor runs once, on the first call. A failed load is not
// retried: Loaded() stays false for the life of the process.
TSpeexLibrary& TSpeexLibrary::Instance() {
    static TSpeexLibrary library;
    return library;
}

TSpeexLibrary::TSpeexLibrary() {
    // RTLD_NOW resolves every symbol at once, so a broken library fails here rather than at a
    // later call. RTLD_LOCAL keeps its symbols out of the global namespace.
    void* handle = dlopen("libspeex.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        WriteLog("Speex",
                 QStringLiteral("libspeex.so.1 not loaded: %1").arg(QString::fromLocal8Bit(dlerror())));
        return;
    }
    auto api = std::make_unique<TSpeexApi>();
    api->handle = handle;
    // The && chain stops at the first missing name, and the log below does not say which one it
    // was.
    bool ok = Resolve(handle, api->lib_get_mode, "speex_lib_get_mode") &&
              Resolve(handle, api->encoder_init, "speex_encoder_init") &&
              Resolve(handle, api->encoder_destroy, "speex_encoder_destroy") &&
              Resolve(handle, api->encoder_ctl, "speex_encoder_ctl") &&
              Resolve(handle, api->encode, "speex_encode") &&
              Resolve(handle, api->decoder_init, "speex_decoder_init") &&
              Resolve(handle, api->decoder_destroy, "speex_decoder_destroy") &&
              Resolve(handle, api->decoder_ctl, "speex_decoder_ctl") &&
              Resolve(handle, api->decode, "speex_decode") &&
              Resolve(handle, api->bits_init, "speex_bits_init") &&
              Resolve(handle, api->bits_destroy, "speex_bits_destroy") &&
              Resolve(handle, api->bits_reset, "speex_bits_reset") &&
              Resolve(handle, api->bits_write, "speex_bits_write") &&
              Resolve(handle, api->bits_read_from, "speex_bits_read_from");
    if (!ok) {
        WriteLog("Speex", "libspeex.so.1 lacks a needed function");
        // FApi stays null, so Loaded() reports false and TCodecSpeex refuses to construct.
        dlclose(handle);
        return;
    }
    FApi = std::move(api);
}

// Holds a reference into the singleton's TSpeexApi, which lives as long as the static library
// object.
struct TCodecSpeex::TState {
    const TSpeexApi& api;
    void* encoder = nullptr;
    void* decoder = nullptr;
    SpeexBits encodeBits{};
    SpeexBits decodeBits{};
};

// Needs the library loaded, else it throws. Encoder and decoder share the narrowband mode and
// kSampleRate, so each Encode and each Decode handles kFrameSamples samples. Two SpeexBits buffers
// keep the send and receive directions apart.
TCodecSpeex::TCodecSpeex(const TSpeexSettings& settings) {
    auto& library = TSpeexLibrary::Instance();
    if (!library.Loaded()) throw std::runtime_error("Speex library is not loaded.");
    const auto& api = library.Api();
    FState.reset(new TState{api});
    const SpeexMode* mode = api.lib_get_mode(SPEEX_MODEID_NB);
    FState->encoder = api.encoder_init(mode);
    FState->decoder = api.decoder_init(mode);
    if (!FState->encoder || !FState->decoder) throw std::runtime_error("Speex codec could not be created.");
    int rate = kSampleRate;
    int quality = settings.quality;
    int vbr = settings.vbr ? 1 : 0;
    float vbrQuality = settings.vbrQuality;
    int enhance = 0;
    api.encoder_ctl(FState->encoder, SPEEX_SET_SAMPLING_RATE, &rate);
    api.encoder_ctl(FState->encoder, SPEEX_SET_QUALITY, &quality);
    // The VBR quality alone changes nothing: the encoder stays at a constant rate until VBR is on.
    api.encoder_ctl(FState->encoder, SPEEX_SET_VBR, &vbr);
    if (settings.vbr) api.encoder_ctl(FState->encoder, SPEEX_SET_VBR_QUALITY, &vbrQuality);
    api.decoder_ctl(FState->decoder, SPEEX_SET_SAMPLING_RATE, &rate);
    api.decoder_ctl(FState->decoder, SPEEX_SET_ENH, &enhance);
    // The bit buffers are set up last, and the destructor always releases both.
    api.bits_init(&FState->encodeBits);
    api.bits_init(&FState->decodeBits);
}

TCodecSpeex::~TCodecSpeex() {
    if (!FState) return;
    const auto& api = FState->api;
    if (FState->encoder) api.encoder_destroy(FState->encoder);
    if (FState->decoder) api.decoder_destroy(FState->decoder);
    api.bits_destroy(&FState->encodeBits);
    api.bits_destroy(&FState->decodeBits);
}

// Speex encodes float PCM, so the frame is copied into floats first. Resetting the bits keeps
// exactly one frame in each packet.
int TCodecSpeex::Encode(const int16_t* samples, uint8_t* data) {
    const auto& api = FState->api;
    float frame[kFrameSamples];
    for (int i = 0; i < kFrameSamples; ++i)
        frame[i] = samples[i];
    api.bits_reset(&FState->encodeBits);
    api.encode(FState->encoder, frame, &FState->encodeBits);
    // Writes at most 1024 bytes and returns the number written, which is the packet length.
    return api.bits_write(&FState->encodeBits, reinterpret_cast<char*>(data), 1024);
}

int TCodecSpeex::Decode(const uint8_t* data, int16_t* samples, int length) {
    const auto& api = FState->api;
    // Zero-filled so a failed decode still yields a defined silent frame.
    float frame[kFrameSamples] = {};
    api.bits_read_from(&FState->decodeBits, reinterpret_cast<char*>(const_cast<uint8_t*>(data)), length);
    // speex_decode returns nonzero on a corrupt or ended stream; the frame is then silence rather
    // than partial output.
    if (api.decode(FState->decoder, &FState->decodeBits, frame) != 0)
        std::fill(frame, frame + kFrameSamples, 0.0f);
    for (int i = 0; i < kFrameSamples; ++i)
        samples[i] = static_cast<int16_t>(std::clamp(std::lround(frame[i]), -32768L, 32767L));
    // Reports kFrameBytes for every packet, whatever length was passed in.
    return kFrameBytes;
}

// Without bits the decoder extrapolates the lost frame from its own state.
int TCodecSpeex::Conceal(int16_t* samples) {
    const auto& api = FState->api;
    float frame[kFrameSamples] = {};
    // On failure it returns 0 and leaves samples untouched, so the caller must not play them.
    if (api.decode(FState->decoder, nullptr, frame) != 0) return 0;
    for (int i = 0; i < kFrameSamples; ++i)
        samples[i] = static_cast<int16_t>(std::clamp(std::lround(frame[i]), -32768L, 32767L));
    return kFrameBytes;
}

}  // namespace vela::voice
