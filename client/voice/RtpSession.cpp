// TRtpSession: send path (RTP, RFC 2833 events, WAV injection, comfort noise, hold) and receive path.
#include "client/voice/RtpSession.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include "client/voice/Dtmf.h"

namespace vela::voice {

namespace {

// The fixed comfort-noise frame sent while the microphone is muted: very low-level noise in [-16, 8]
// (the first 20 ms' worth at the call's rate).
const std::array<int16_t, kMaxFrameSamples>& ComfortNoise() {
    static const std::array<int16_t, kMaxFrameSamples> frame = [] {
        std::array<int16_t, kMaxFrameSamples> f{};
        uint32_t state = 0x2545F491u;
        for (auto& s : f) {
            state = state * 1103515245u + 12345u;
            s = static_cast<int16_t>(int((state >> 16) % 25) - 16);
        }
        return f;
    }();
    return frame;
}

constexpr int kEventPackets = 9;     // the ninth carries the end bit
constexpr int kEventEndRepeats = 2;  // further copies of the end packet, one per tick
constexpr int kEventVolume = 10;
// Below this RMS a played frame counts as silence, where the jitter buffer may drop a frame unheard
// (about -50 dBFS; a plain energy sum, as this runs for every frame played).
constexpr int64_t kQuietRms = 100;

bool QuietFrame(const int16_t* samples, int count) {
    uint64_t energy = 0;  // each square fits 32 bits unsigned: the sum vectorises
    for (int i = 0; i < count; ++i)
        energy += uint32_t(samples[i] * samples[i]);
    return energy < uint64_t(kQuietRms * kQuietRms) * uint64_t(count);
}

// Keeps Resampler converting FromRate to ToRate, made anew when either changed.
void UseResampler(std::unique_ptr<TResampler>& resampler, int fromRate, int toRate) {
    if (!resampler || resampler->FromRate() != fromRate || resampler->ToRate() != toRate)
        resampler = std::make_unique<TResampler>(fromRate, toRate);
}

// The SSRC as the far end reads it from our RTP headers (which carry it in the machine's byte order).
uint32_t WireSsrc(uint32_t ssrc) {
    uint8_t header[kRtpHeaderSize];
    WriteRtpHeader(header, 0, 0, 0, ssrc);
    return ParseRtp(header, sizeof header)->ssrc;
}

int64_t WallMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::function<double()> UniformRandom() {
    return [engine = std::mt19937{std::random_device{}()}]() mutable {
        return std::uniform_real_distribution<double>(0, 1)(engine);
    };
}

// A random CNAME for the call (RFC 7022): it ties nothing to the user or the machine.
std::string RandomCname() {
    std::mt19937 random{std::random_device{}()};
    char text[20];
    std::snprintf(text, sizeof text, "%08x%08x", unsigned(random()), unsigned(random()));
    return text;
}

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
    : FEvents(events),
      FClock(std::move(clock)),
      FSSRC(ssrc),
      FRtcp(WireSsrc(ssrc), RandomCname(), WallMilliseconds() - FClock(), UniformRandom(), FClock()) {
    int64_t now = FClock();
    FNextControlMs = FRtcp.NextMs();
    FDTMFMSec = now - 1000000;
    FSilenceSec = now;
}

void TRtpSession::SetCodec(int payload, std::optional<std::string_view> farEndFmtp) {
    IAudioCodecPtr codec = payload >= 0 ? CreateAudioCodec(payload) : nullptr;
    if (codec && farEndFmtp) codec->FollowFarEnd(*farEndFmtp);
    FInBuffer.SetClockRate(codec ? codec->GetRtpClockRate() : 0);
    FSampleRate = codec ? codec->GetSampleRate() : kSampleRate;
    if (codec) {
        // Jitter and the sender report's RTP time are counted in the stream's own clock.
        std::lock_guard guard(FSourceLock);
        FRtcp.SetClockRate(codec->GetRtpClockRate());
    }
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
    {
        std::lock_guard guard(FSocketLock);
        if (!FSender) return;
        FSender->SendRtp(FRtpPacketToSend.data(), length);
    }
    if (!FSendStarted.load(std::memory_order_acquire)) {
        const uint8_t* p = FRtpPacketToSend.data();
        FSendStartTimeStamp = (uint32_t(p[4]) << 24) | (uint32_t(p[5]) << 16) | (uint32_t(p[6]) << 8) | p[7];
        FSendStartMs = FClock();
        FSendStarted.store(true, std::memory_order_release);
    }
    FSentPackets.fetch_add(1, std::memory_order_relaxed);
    FSentOctets.fetch_add(uint32_t(length - kRtpHeaderSize), std::memory_order_relaxed);
}

void TRtpSession::SendControl(bool bye) {
    const int64_t now = FClock();
    if (!bye && now < FNextControlMs.load(std::memory_order_relaxed)) return;
    TRtpSendCounts sent;
    sent.packets = FSentPackets.load(std::memory_order_relaxed);
    sent.octets = FSentOctets.load(std::memory_order_relaxed);
    if (FSendStarted.load(std::memory_order_acquire)) {
        // The stream's timestamps advance 8 per millisecond from its first packet's (held or not).
        sent.lastTimeStamp = FSendStartTimeStamp;
        sent.lastSentMs = FSendStartMs;
    }
    std::vector<uint8_t> packet;
    {
        std::lock_guard guard(FSourceLock);
        packet = FRtcp.Report(sent, now, bye);
        FNextControlMs = FRtcp.NextMs();
    }
    std::lock_guard guard(FSocketLock);
    if (FSender) FSender->SendRtcp(packet.data(), int(packet.size()));
}

void TRtpSession::ControlTick() {
    SendControl(false);
}

void TRtpSession::SendControlBye() {
    SendControl(true);
}

TRtcpQuality TRtpSession::Quality() const {
    std::lock_guard guard(FSourceLock);
    TRtcpQuality quality = FRtcp.Quality();
    quality.reportsReceivedOnRtpPort = FReportsOnRtpPort;
    return quality;
}

void TRtpSession::OnReceiveControl(const uint8_t* data, int length, const TRtpSource& from) {
    ReadControl(data, length, from, false);
}

void TRtpSession::ReadControl(const uint8_t* data, int length, const TRtpSource& from, bool onRtpPort) {
    if (length <= 0) return;
    auto compound = ParseRtcpCompound(data, static_cast<size_t>(length));
    if (!compound || !compound->report) return;
    const int64_t now = FClock();
    std::lock_guard guard(FSourceLock);
    if (!FSourceFilter.AcceptControl(from, compound->report->ssrc)) return;
    if (FRtcp.Read(*compound, now) && onRtpPort) ++FReportsOnRtpPort;
}

// RFC 4733: one event is one timestamp, the tick it began in; its first packet carries the marker, the
// duration grows by a frame per packet (in the clock the SDP gave the events), and the end packet is
// repeated on the next two ticks (each repeat a new sequence number), so a receiver that lost one still
// sees the event end. Every packet takes the place of one audio frame, keeping the packet time of the
// stream.
void TRtpSession::SendTelephoneEvent(int event, uint16_t seqNo, uint32_t timeStamp) {
    const bool first = FDtmfCounter == 0;
    if (first) FDtmfTimeStamp = timeStamp;
    const int packet = std::min(FDtmfCounter, kEventPackets - 1);
    const bool end = FDtmfCounter >= kEventPackets - 1;
    uint8_t* data = FRtpPacketToSend.data();
    WriteRtpHeader(data, FTelephoneEventPayload & 0x7F, seqNo, FDtmfTimeStamp, FSSRC, first);
    const int frameUnits = FrameSamplesAt(FTelephoneEventRate);
    WriteTelephoneEvent(data + kRtpHeaderSize, {event, end, kEventVolume, frameUnits * (packet + 1)});
    SendPrepared(kRtpHeaderSize + 4);
    if (++FDtmfCounter < kEventPackets + kEventEndRepeats) return;
    FDtmfCounter = 0;
    std::lock_guard guard(FDtmfLock);
    if (!FDtmfCode.empty()) FDtmfCode.erase(0, 1);
}

// Reads 20 ms of the attached clip at Rate into FFrame (converted from the clip's own rate); false when
// the clip has less than that left.
bool TRtpSession::ReadWavFrame(int rate, int count) {
    const int clipRate = FWavFile->SampleRate();
    const int clipCount = FrameSamplesAt(clipRate);
    if (clipCount <= 0 || clipCount > kMaxFrameSamples ||
        FWavFile->GetSize() < FWavFile->GetPosition() + clipCount * 2)
        return false;
    if (clipRate == rate) {
        FWavFile->GetBuffer(FFrame.data(), count * 2);
        return true;
    }
    FWavFile->GetBuffer(FWavFrame.data(), clipCount * 2);
    UseResampler(FWavResampler, clipRate, rate);
    FWavResampler->Process(FWavFrame.data(), clipCount, FFrame.data());
    return true;
}

void TRtpSession::OnMicrophone(const int16_t* frame, int samples) {
    IAudioCodecPtr codec = Codec();
    if (!codec) return;
    const int rate = codec->GetSampleRate();
    const int count = codec->GetSampleCount();
    if (samples <= 0 || samples > kMaxFrameSamples || count > kMaxFrameSamples) return;
    uint8_t* packet = FRtpPacketToSend.data();
    // 1. The header of this frame's packet.
    const uint16_t seqNo = FRtpSeqNo;
    const uint32_t timeStamp = FTimeStamp;
    const int number = FPayloadNumber;
    WriteRtpHeader(packet, number >= 0 ? number : codec->GetId(), seqNo, timeStamp, FSSRC);
    // 2. WAV injection replaces the captured frame. A clip with less than a frame left is detached
    //    and its end reported once: the frame then comes from the microphone, which step 3 may mute.
    //    A microphone at another rate is converted to the codec's.
    if (samples == count) {
        std::memcpy(FFrame.data(), frame, size_t(count) * 2);
    } else {
        UseResampler(FMicResampler, samples * 1000 / kFrameMs, rate);
        FMicResampler->Process(frame, samples, FFrame.data());
    }
    bool fromWav = false;
    IWavFilePtr finished;
    {
        std::lock_guard guard(FWavLock);
        if (FWavFile) {
            if (ReadWavFrame(rate, count))
                fromWav = true;
            else
                finished = std::move(FWavFile);
        }
    }
    if (finished && FEvents) FEvents->OnMediaStopPlaying();
    // 3. Microphone off (muted, or not the active line): comfort noise unless a clip supplied the frame.
    std::memset(packet + kRtpHeaderSize, 0, kRtpMaxPayload);
    if (!FEnableAudioIn && !fromWav) std::copy_n(ComfortNoise().begin(), count, FFrame.begin());
    // 4. Encode.
    {
        std::lock_guard guard(FHookLock);
        if (FBeforeEncode) FBeforeEncode(FFrame.data(), count);
    }
    FRtpPacketPayloadSize =
        std::clamp(codec->Encode(FFrame.data(), packet + kRtpHeaderSize), 0, kRtpMaxPayload);
    ++FRtpSeqNo;
    FTimeStamp += uint32_t(int64_t(count) * codec->GetRtpClockRate() / rate);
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
        SendTelephoneEvent(event, seqNo, timeStamp);
}

void TRtpSession::HandleDtmf(char digit) {
    int64_t now = FClock();
    bool report = false;
    {
        std::lock_guard guard(FDtmfTimeLock);
        report = now - FDTMFMSec > 119 && digit != 0;
        FDTMFMSec = now;
    }
    if (report && FEvents) FEvents->OnMediaDtmf(digit);
}

void TRtpSession::SetExpectedSource(const TRtpSource& source) {
    std::lock_guard guard(FSourceLock);
    FSourceFilter.Expect(source);
}

void TRtpSession::SetExpectedControlPort(int port) {
    std::lock_guard guard(FSourceLock);
    FSourceFilter.ExpectControlPort(port > 0 && port <= 65535 ? uint16_t(port) : uint16_t(0));
}

void TRtpSession::OnReceiveAudio(const uint8_t* data, int length, const TRtpSource& from) {
    if (length <= 0) return;
    if (LooksLikeRtcp(data, static_cast<size_t>(length))) {
        ReadControl(data, length, from, true);
        return;
    }
    length = std::min(length, kRtpMaxPacket);
    std::memcpy(FReceived.data(), data, length);
    auto rtp = ParseRtp(FReceived.data(), static_cast<size_t>(length));
    if (!rtp) return;
    const int64_t now = FClock();
    {
        std::lock_guard guard(FSourceLock);
        if (!FSourceFilter.Accept(from, rtp->ssrc)) return;
        FRtcp.Received(rtp->ssrc, rtp->seqNo, rtp->timeStamp, rtp->payloadType != FTelephoneEventPayload,
                       now);
    }
    if (rtp->ssrc != FReceiveSsrc) {  // a new stream: its numbering has nothing to do with the last one's
        FReceiveSsrc = rtp->ssrc;
        FInBuffer.Clear();
        FPrev101 = false;
    }
    if (rtp->payloadType == FTelephoneEventPayload) {
        auto event = ParseTelephoneEvent(rtp->payload, rtp->payloadLength);
        if (!event) return;
        if (!FPrev101 && !event->end) HandleDtmf(DtmfEventDigit(event->event));
        FPrev101 = !event->end;
        return;
    }
    // The far end may change the codec it sends with (PCMU to PCMA, say); it is followed on this side
    // only. What this call sends stays what the SDP chose.
    int type = rtp->payloadType;
    if (FPayloadNumber >= 0 && type == FPayloadNumber) {
        IAudioCodecPtr sendCodec = Codec();
        if (!sendCodec) return;
        type = sendCodec->GetId();
    }
    if (type != kPayloadPCMU && type != kPayloadGSM && type != kPayloadPCMA) {
        IAudioCodecPtr sendCodec = Codec();
        if (!sendCodec || sendCodec->GetId() != type) return;
    }
    FInBuffer.Put(rtp->seqNo, rtp->timeStamp, type, rtp->payload,
                  std::min(rtp->payloadLength, kRtpMaxPayload), now);
}

void TRtpSession::SetPlayoutObserver(
    std::function<void(const TPlayoutFrame&, const int16_t*, int)> observer) {
    std::lock_guard guard(FHookLock);
    FPlayoutObserver = std::move(observer);
}

// Decodes the packet of a due frame into FDecoded; returns the samples, 0 when it cannot be decoded.
int TRtpSession::DecodeDue(TPlayoutFrame& frame) {
    if (!FReceiveCodec || FReceiveCodec->GetId() != frame.payloadType) {
        FReceiveCodec = CreateAudioCodec(frame.payloadType);
        if (!FReceiveCodec) return 0;
        FConcealer.SetSampleRate(FReceiveCodec->GetSampleRate());
    }
    int bytes = FReceiveCodec->Decode(frame.payload.data(), FDecoded.data(), int(frame.payload.size()));
    return std::clamp(bytes, 0, int(FDecoded.size() * 2)) / 2;
}

void TRtpSession::PlayoutTick() {
    TPlayoutFrame& frame = FDue;
    FInBuffer.Get(FClock(), FLastQuiet, frame);
    if (frame.kind == TPlayoutFrame::TKind::Idle) {
        FConcealer.Reset();
        return;
    }
    // Frames play at the rate of the codec that decodes them (the send codec's until one has).
    if (!FReceiveCodec) FConcealer.SetSampleRate(FSampleRate);
    int samples = frame.kind == TPlayoutFrame::TKind::Packet ? DecodeDue(frame) : 0;
    const int rate = FReceiveCodec ? FReceiveCodec->GetSampleRate() : FSampleRate.load();
    const int frameSamples = FConcealer.FrameSamples();
    if (samples == frameSamples) {
        FConcealer.Good(FDecoded.data());
        AnalyseFrame(ToneFrame(FDecoded.data(), samples));
    } else if (samples <= 0) {
        // Lost, late, or not decodable: rebuilt from the next packet's redundancy, or the codec's own
        // concealment where it has one, else ours.
        if (FReceiveCodec && !frame.next.empty() && frame.payloadType == FReceiveCodec->GetId())
            samples = FReceiveCodec->Recover(frame.next.data(), int(frame.next.size()), FDecoded.data()) / 2;
        if (FReceiveCodec && samples != frameSamples) samples = FReceiveCodec->Conceal(FDecoded.data()) / 2;
        if (samples != frameSamples) {
            FConcealer.Conceal(FDecoded.data());
            samples = frameSamples;
        }
    }
    FLastQuiet = samples < frameSamples || QuietFrame(FDecoded.data(), frameSamples);
    {
        std::lock_guard guard(FHookLock);
        if (FPlayoutObserver) FPlayoutObserver(frame, FDecoded.data(), samples);
    }
    Play(FDecoded.data(), samples, rate);
}

// The in-band key and silence tests are tuned to 8 kHz frames: a frame at another rate is reduced to
// one first (low-passed, so nothing above 4 kHz folds into the key bands).
const int16_t* TRtpSession::ToneFrame(const int16_t* frame, int count) {
    if (count == kFrameSamples) return frame;
    UseResampler(FToneResampler, count * 1000 / kFrameMs, kSampleRate);
    FToneResampler->Process(frame, count, FToneBuffer.data());
    return FToneBuffer.data();
}

void TRtpSession::AnalyseFrame(const int16_t* frame) {
    int64_t now = FClock();
    const TToneAnalysis tones = AnalyseTones(frame, FSilenceThreshold);
    const char digit = tones.digit;
    if (digit != 0) {
        if (!FDtmf.empty() && FDtmf.back() != digit) FDtmf.clear();
        FDtmf += digit;
        if (FDtmf.size() > 4) {
            bool due = false;
            {
                std::lock_guard guard(FDtmfTimeLock);
                due = now - FDTMFMSec >= 250;
                if (!due) FDTMFMSec = now;
            }
            if (due) HandleDtmf(digit);  // which notes the time too
            FDtmf.clear();
        }
        return;
    }
    FDtmf.clear();
    if (tones.silent) {
        if (now - FSilenceSec >= FSilenceTimeout) {
            if (FEvents && FEvents->MediaCallActive()) FEvents->OnMediaSilence();
            FSilenceSec = now;
        }
    } else {
        FSilenceSec = now;
    }
}

void TRtpSession::Play(const int16_t* samples, int count, int rate) {
    std::lock_guard speakerGuard(FSpeakerLock);
    if (!FSpeaker || !FSpeaker->BuffersAvailable()) return;
    const int16_t* out = samples;
    // A speaker opened at another rate (the codec changed during the call) gets the audio converted.
    if (const int speakerRate = FSpeaker->SampleRate(); speakerRate != rate && speakerRate > 0 && rate > 0) {
        count = std::min(count, int(int64_t(FPlayBuffer.size()) * rate / speakerRate));
        UseResampler(FPlayResampler, rate, speakerRate);
        count = FPlayResampler->Process(samples, count, FPlayBuffer.data());
        out = FPlayBuffer.data();
    }
    if (!FEnableAudioOut) {
        std::fill(FPlayBuffer.begin(), FPlayBuffer.begin() + count, 0);
        out = FPlayBuffer.data();
    }
    {
        std::lock_guard guard(FHookLock);
        if (FOnCallBeforePlay) FOnCallBeforePlay();
        if (FBeforePlay) FBeforePlay(out, count);
    }
    FSpeaker->Play(out, count * 2);
}

}  // namespace vela::voice
