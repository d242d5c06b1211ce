// TRtpSession: send path (RTP, RFC 2833 events, WAV injection, comfort noise, hold) and receive path.
#include "client/voice/RtpSession.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>

#include "client/voice/Dtmf.h"

namespace vela::voice {

namespace {

// The fixed comfort-noise frame sent while the microphone is muted: very low-level noise in [-16, 8].
const std::array<int16_t, kFrameSamples>& ComfortNoise() {
    static const std::array<int16_t, kFrameSamples> frame = [] {
        std::array<int16_t, kFrameSamples> f{};
        uint32_t state = 0x2545F491u;
        for (auto& s : f) {
            state = state * 1103515245u + 12345u;
            s = static_cast<int16_t>(int((state >> 16) % 25) - 16);
        }
        return f;
    }();
    return frame;
}

constexpr int kEventPackets = 9;
constexpr int kEventVolume = 10;

}  // namespace

int64_t SteadyMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

uint32_t MakeSsrc() {
    static std::mutex lock;
    static std::mt19937 random{std::random_device{}()};
    std::lock_guard guard(lock);
    return static_cast<uint32_t>(SteadyMilliseconds()) +
           std::uniform_int_distribution<uint32_t>(0, 4999)(random);
}

TRtpSession::TRtpSession(IRtpSessionEvents* events, TMsClock clock, uint32_t ssrc)
    : FEvents(events), FClock(std::move(clock)), FSSRC(ssrc) {
    int64_t now = FClock();
    FDTMFMSec = now - 1000000;
    FSilenceSec = now;
}

void TRtpSession::SetCodec(int payload) {
    IAudioCodecPtr codec = payload >= 0 ? CreateAudioCodec(payload) : nullptr;
    std::lock_guard guard(FCodecLock);
    FAudioCodec = std::move(codec);
}

int TRtpSession::CodecId() const {
    auto codec = Codec();
    return codec ? codec->GetId() : -1;
}

IAudioCodecPtr TRtpSession::Codec() const {
    std::lock_guard guard(FCodecLock);
    return FAudioCodec;
}

void TRtpSession::SetSender(IRtpSender* sender) {
    std::lock_guard guard(FSocketLock);
    FSender = sender;
}

void TRtpSession::SetSpeaker(ISipSpeakerPtr speaker) {
    std::lock_guard guard(FSpeakerLock);
    FSpeaker = std::move(speaker);
}

ISipSpeakerPtr TRtpSession::Speaker() const {
    std::lock_guard guard(FSpeakerLock);
    return FSpeaker;
}

void TRtpSession::SetSilence(int threshold, int timeoutMs) {
    FSilenceThreshold = threshold;
    FSilenceTimeout = timeoutMs;
}

void TRtpSession::SetDtmfCode(const std::string& digits) {
    std::lock_guard guard(FDtmfLock);
    FDtmfCode += digits;
}

void TRtpSession::PlayWavFile(IWavFilePtr wav) {
    std::lock_guard guard(FWavLock);
    FWavFile = std::move(wav);
}

bool TRtpSession::PlayingWav() const {
    std::lock_guard guard(FWavLock);
    return FWavFile != nullptr;
}

void TRtpSession::SetOnBeforePlay(std::function<void()> callback) {
    std::lock_guard guard(FHookLock);
    FOnCallBeforePlay = std::move(callback);
}

void TRtpSession::SetFrameHooks(std::function<void(const int16_t*, int)> beforeEncode,
                                std::function<void(const int16_t*, int)> beforePlay) {
    std::lock_guard guard(FHookLock);
    FBeforeEncode = std::move(beforeEncode);
    FBeforePlay = std::move(beforePlay);
}

void TRtpSession::SendPrepared(int length) {
    std::lock_guard guard(FSocketLock);
    if (FSender) FSender->SendRtp(FRtpPacketToSend.data(), length);
}

void TRtpSession::SendTelephoneEvent(int event) {
    uint8_t* packet = FRtpPacketToSend.data();
    packet[1] = static_cast<uint8_t>(FTelephoneEventPayload & 0x7F);
    bool end = FDtmfCounter == kEventPackets - 1;
    WriteTelephoneEvent(packet + kRtpHeaderSize,
                        {event, end, kEventVolume, kFrameSamples * (FDtmfCounter + 1)});
    SendPrepared(kRtpHeaderSize + 4);
    if (!end) {
        ++FDtmfCounter;
        return;
    }
    // The end packet goes out three times in all, with consecutive sequence numbers.
    for (int repeat = 0; repeat < 2; ++repeat) {
        packet[2] = static_cast<uint8_t>(FRtpSeqNo >> 8);
        packet[3] = static_cast<uint8_t>(FRtpSeqNo);
        ++FRtpSeqNo;
        SendPrepared(kRtpHeaderSize + 4);
    }
    FDtmfCounter = 0;
    std::lock_guard guard(FDtmfLock);
    if (!FDtmfCode.empty()) FDtmfCode.erase(0, 1);
}

void TRtpSession::OnMicrophone(const int16_t* frame) {
    IAudioCodecPtr codec = Codec();
    if (!codec) return;
    uint8_t* packet = FRtpPacketToSend.data();
    // 1. The header of this frame's packet.
    WriteRtpHeader(packet, codec->GetId(), FRtpSeqNo, FTimeStamp, FSSRC);
    // 2. WAV injection replaces the captured frame.
    std::memcpy(FFrame.data(), frame, kFrameBytes);
    bool wavAttached = false;
    {
        std::unique_lock guard(FWavLock);
        if (FWavFile) {
            wavAttached = true;
            if (FWavFile->GetSize() < FWavFile->GetPosition() + kFrameBytes) {
                guard.unlock();
                if (FEvents) FEvents->OnMediaStopPlaying();
            } else {
                FWavFile->GetBuffer(FFrame.data(), kFrameBytes);
            }
        }
    }
    // 3. Muted: comfort noise instead of the microphone.
    std::memset(packet + kRtpHeaderSize, 0, kRtpMaxPayload);
    if (!FEnableAudioIn && !wavAttached) FFrame = ComfortNoise();
    // 4. Encode.
    {
        std::lock_guard guard(FHookLock);
        if (FBeforeEncode) FBeforeEncode(FFrame.data(), kFrameSamples);
    }
    FRtpPacketPayloadSize =
        std::clamp(codec->Encode(FFrame.data(), packet + kRtpHeaderSize), 0, kRtpMaxPayload);
    ++FRtpSeqNo;
    FTimeStamp += kFrameSamples;
    // 5. No RTP leaves a held call.
    if (FOnHold) return;
    // 6. The packet leaves in the tick its frame was captured in (waiting for the next frame would add
    //    20 ms, and up to a whole device period when the device hands over several frames at once),
    //    or a telephone event goes out instead of it.
    int event = -1;
    {
        std::lock_guard guard(FDtmfLock);
        if (!FDtmfCode.empty() && (event = DtmfIndex(FDtmfCode[0])) == 100) {
            FDtmfCode.erase(0, 1);  // not a key: dropped, the audio goes out
            event = -1;
        }
    }
    if (event < 0)
        SendPrepared(kRtpHeaderSize + FRtpPacketPayloadSize);
    else
        SendTelephoneEvent(event);
}

void TRtpSession::HandleDtmf(char digit) {
    int64_t now = FClock();
    if (now - FDTMFMSec > 119 && digit != 0 && FEvents) FEvents->OnMediaDtmf(digit);
    FDTMFMSec = now;
}

void TRtpSession::OnReceiveAudio(const uint8_t* data, int length) {
    if (length <= 0) return;
    length = std::min(length, kRtpMaxPacket);
    std::memcpy(FReceived.data(), data, length);
    auto rtp = ParseRtp(FReceived.data(), static_cast<size_t>(length));
    if (!rtp) return;
    if (rtp->payloadType == FTelephoneEventPayload) {
        auto event = ParseTelephoneEvent(rtp->payload, rtp->payloadLength);
        if (!event) return;
        if (!FPrev101 && !event->end) HandleDtmf(DtmfEventDigit(event->event));
        FPrev101 = !event->end;
        return;
    }
    IAudioCodecPtr codec = Codec();
    int type = rtp->payloadType;
    if ((type == kPayloadPCMU || type == kPayloadGSM || type == kPayloadPCMA) &&
        (!codec || codec->GetId() != type)) {
        // The sender decides the codec.
        codec = CreateAudioCodec(type);
        std::lock_guard guard(FCodecLock);
        FAudioCodec = codec;
    }
    if (!codec || codec->GetId() != type) return;
    int pcmBytes = codec->Decode(rtp->payload, FDecoded.data(), std::min(rtp->payloadLength, kRtpMaxPayload));
    pcmBytes = std::clamp(pcmBytes, 0, int(FDecoded.size() * 2));
    FInBuffer.PutBuffer(FDecoded.data(), pcmBytes, rtp->seqNo);
    if (pcmBytes >= kFrameBytes) AnalyseFrame(FDecoded.data());
    Playout();
}

void TRtpSession::AnalyseFrame(const int16_t* frame) {
    int64_t now = FClock();
    char digit = DetectDtmf(frame);
    if (digit != 0) {
        if (!FDtmf.empty() && FDtmf.back() != digit) FDtmf.clear();
        FDtmf += digit;
        if (FDtmf.size() > 4) {
            if (now - FDTMFMSec >= 250) HandleDtmf(digit);
            FDTMFMSec = now;
            FDtmf.clear();
        }
        return;
    }
    FDtmf.clear();
    if (IsSilentFrame(frame, FSilenceThreshold)) {
        if (now - FSilenceSec >= FSilenceTimeout) {
            if (FEvents && FEvents->MediaCallActive()) FEvents->OnMediaSilence();
            FSilenceSec = now;
        }
    } else {
        FSilenceSec = now;
    }
}

void TRtpSession::Playout() {
    std::lock_guard speakerGuard(FSpeakerLock);
    if (!FSpeaker) return;
    while (FSpeaker->BuffersAvailable()) {
        int size = FInBuffer.GetBuffer(FPlayFrame.data());
        if (size <= 0) break;
        if (!FEnableAudioOut) std::memset(FPlayFrame.data(), 0, size);
        {
            std::lock_guard guard(FHookLock);
            if (FOnCallBeforePlay) FOnCallBeforePlay();
            if (FBeforePlay) FBeforePlay(FPlayFrame.data(), size / 2);
        }
        FSpeaker->Play(FPlayFrame.data(), size);
    }
}

}  // namespace vela::voice
