// Fuzz target for Opus payloads from the far end: each record becomes an RTP packet of an Opus call
// (or a lost one), played through the session's jitter buffer, decoder, FEC rebuilding and concealment;
// the same payload also goes straight to a decoder and to its FEC path.
//
// Input: records of [flags][length high][length low][payload]; flags bit 0 loses the packet, bit 1
// plays an extra tick before the next one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "client/voice/CodecOpus.h"
#include "client/voice/RtpPacket.h"
#include "client/voice/RtpSession.h"

using namespace vela::voice;

namespace {

struct TSink : IRtpSessionEvents, ISipSpeaker {
    void OnMediaDtmf(char) override {}
    void OnMediaSilence() override {}
    void OnMediaStopPlaying() override {}
    bool MediaCallActive() override { return true; }
    void Play(const void*, int) override {}
    bool BuffersAvailable() override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RegisterStandardCodecs();
    auto sink = std::make_shared<TSink>();
    int64_t now = 1000000;
    TRtpSession session(
        sink.get(), [&now] { return now; }, 1);
    session.SetCodec(kPayloadOpus);
    session.SetSpeaker(sink);
    TCodecOpus decoder;
    std::vector<int16_t> pcm(kMaxDecodedSamples);
    std::vector<uint8_t> packet;
    uint16_t seq = 0;
    size_t at = 0;
    while (at + 3 <= size) {
        const uint8_t flags = data[at];
        const size_t length = std::min<size_t>((size_t(data[at + 1]) << 8) | data[at + 2], size - at - 3);
        const uint8_t* payload = data + at + 3;
        at += 3 + length;
        packet.assign(kRtpHeaderSize, 0);
        WriteRtpHeader(packet.data(), kPayloadOpus, seq, uint32_t(seq) * 960u, 0x0BADCAFE);
        packet.insert(packet.end(), payload, payload + length);
        ++seq;
        if (!(flags & 1)) session.OnReceiveAudio(packet.data(), int(packet.size()));
        session.PlayoutTick();
        now += 20;
        if (flags & 2) {
            session.PlayoutTick();
            now += 20;
        }
        decoder.Decode(payload, pcm.data(), int(length));
        decoder.Recover(payload, int(length), pcm.data());
        decoder.Conceal(pcm.data());
    }
    for (int tick = 0; tick < 6; ++tick) {
        session.PlayoutTick();
        now += 20;
    }
    return 0;
}
