// Fuzz target for outside input of the media: RTP datagrams through a call's receive path (first
// byte picks the codec) and WAV images through the reader.
#include <cstddef>
#include <cstdint>

#include <QByteArray>

#include "client/voice/RtpSession.h"
#include "client/voice/Wav.h"

using namespace vela::voice;

namespace {

struct TSink : IRtpSessionEvents, ISipSpeaker {
    int free = 16;
    void OnMediaDtmf(char) override {}
    void OnMediaSilence() override {}
    void OnMediaStopPlaying() override {}
    bool MediaCallActive() override { return true; }
    void Play(const void*, int) override { --free; }
    bool BuffersAvailable() override { return free > 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    RegisterStandardCodecs();
    if (data[0] & 0x80) {
        try {
            ReadWav(QByteArray(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1)));
        } catch (const EWavError&) {
        }
        return 0;
    }
    static const int kCodecs[] = {kPayloadPCMU, kPayloadPCMA, kPayloadGSM, kPayloadSpeex};
    auto sink = std::make_shared<TSink>();
    int64_t now = 1000000;
    TRtpSession session(
        sink.get(), [&now] { return now += 20; }, 1);
    session.SetCodec(kCodecs[data[0] & 3]);
    session.SetSpeaker(sink);
    // The rest is a list of datagrams, each preceded by its length byte.
    size_t at = 1;
    while (at < size) {
        size_t length = std::min<size_t>(data[at], size - at - 1);
        session.OnReceiveAudio(data + at + 1, static_cast<int>(length));
        session.PlayoutTick();
        at += 1 + length;
    }
    for (int tick = 0; tick < 4; ++tick)
        session.PlayoutTick();
    return 0;
}
