// TRtpSession: the media of one call without I/O — the send path run by each captured frame and the
// receive path: each RTP datagram goes into the jitter buffer, and each tick of the 20 ms playout clock
// takes a frame out (codec switch, loss concealment, DTMF, silence, playout). Audio runs at the codec's
// rate (16 kHz for Opus, 8 kHz else); a device, clip or detector at another rate is met by resampling.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "client/voice/AudioInterfaces.h"
#include "client/voice/Codec.h"
#include "client/voice/JitterBuffer.h"
#include "client/voice/LossConcealer.h"
#include "client/voice/Resampler.h"
#include "client/voice/RtcpReporter.h"
#include "client/voice/RtpPacket.h"
#include "client/voice/RtpSourceFilter.h"
#include "client/voice/Wav.h"

namespace vela::voice {

// Where outgoing datagrams go (the call's RTP socket). Sends nothing without a usable remote address.
class IRtpSender {
public:
    virtual ~IRtpSender() = default;
    virtual void SendRtp(const uint8_t* data, int length) = 0;
    // An RTCP compound packet, to the far end's control port.
    virtual void SendRtcp(const uint8_t* data, int length) {
        (void)data;
        (void)length;
    }
};

// What the media reports to its call. Called on the media threads.
class IRtpSessionEvents {
public:
    virtual ~IRtpSessionEvents() = default;
    virtual void OnMediaDtmf(char digit) = 0;  // a received key, already filtered by time
    virtual void OnMediaSilence() = 0;         // silence lasted the time-out in an active call
    virtual void OnMediaStopPlaying() = 0;     // the injected WAV is exhausted (and detached)
    virtual bool MediaCallActive() = 0;        // the call is csActive
};

using TMsClock = std::function<int64_t()>;
int64_t SteadyMilliseconds();
// Millisecond tick count plus a random integer in [0, 4999].
uint32_t MakeSsrc();

class TRtpSession : public IAudioFrameSink {
public:
    explicit TRtpSession(IRtpSessionEvents* events, TMsClock clock = SteadyMilliseconds,
                         uint32_t ssrc = MakeSsrc());

    // Payload number of the send codec, or none (-1): without a codec nothing is sent. Received packets
    // never change it; they are decoded by a codec of their own type (0, 3, 8 or the send codec's).
    // With FarEndFmtp the codec encodes as the far end's a=fmtp parameters ask; without it, as it was made.
    void SetCodec(int payload, std::optional<std::string_view> farEndFmtp = std::nullopt);
    int CodecId() const;
    // The PCM rate of the send codec (8000 without one): what a microphone at the call's rate delivers.
    int SampleRate() const { return FSampleRate; }
    void SetSender(IRtpSender* sender);
    void SetSpeaker(ISipSpeakerPtr speaker);
    ISipSpeakerPtr Speaker() const;
    void SetHold(bool onHold) { FOnHold = onHold; }
    // The number the far end knows the send codec by, when its SDP gave it another (-1: the codec's own);
    // sent packets carry it and received ones with it are that codec's.
    void SetPayloadNumber(int payload) { FPayloadNumber = payload; }
    // The payload number telephone events use on this call and the clock their durations count in
    // (negotiated in SDP; 101 at 8000 by default).
    void SetTelephoneEvent(int payload, int clockRate) {
        FTelephoneEventPayload = payload;
        FTelephoneEventRate = clockRate;
    }
    void SetEnableAudioIn(bool on) { FEnableAudioIn = on; }
    void SetEnableAudioOut(bool on) { FEnableAudioOut = on; }
    bool EnableAudioIn() const { return FEnableAudioIn; }
    bool EnableAudioOut() const { return FEnableAudioOut; }
    void SetSilence(int threshold, int timeoutMs);
    // Appends digits to be sent as telephone events.
    void SetDtmfCode(const std::string& digits);
    // Attaches a clip to replace the microphone frames (none detaches it).
    void PlayWavFile(IWavFilePtr wav);
    bool PlayingWav() const;
    // Called before each played frame (the ring-back tone stops on far-end audio).
    void SetOnBeforePlay(std::function<void()> callback);
    // Test and diagnostics hooks: the frame about to be encoded, the frame about to be played.
    void SetFrameHooks(std::function<void(const int16_t*, int)> beforeEncode,
                       std::function<void(const int16_t*, int)> beforePlay);

    // Send path: one captured frame of 20 ms at the rate Samples tells (converted to the codec's).
    void OnMicrophone(const int16_t* frame, int samples) override;
    // The far end's media address from its SDP: packets from elsewhere are dropped (see TRtpSourceFilter).
    void SetExpectedSource(const TRtpSource& source);
    // The far end's RTCP port when its SDP named one (0: the RTP port + 1).
    void SetExpectedControlPort(int port);
    // Receive path: one datagram from the RTP socket and where it came from (RTCP multiplexed on the
    // RTP port, told apart by its packet type, is read as OnReceiveControl reads it).
    void OnReceiveAudio(const uint8_t* data, int length, const TRtpSource& from = {});
    // One datagram from the RTCP socket: the far end's reports, taken only from its media address
    // (see TRtpSourceFilter::AcceptControl).
    void OnReceiveControl(const uint8_t* data, int length, const TRtpSource& from = {});
    // Sends our report when its time has come (called on each playout tick); the last one says BYE.
    void ControlTick();
    void SendControlBye();
    // Loss, jitter and round trip of the call as the reports tell them.
    TRtcpQuality Quality() const;
    // Playout: one tick of the 20 ms clock plays the frame due (received, or concealed when lost).
    void PlayoutTick();
    void SetJitterSettings(const TJitterSettings& settings) { FInBuffer.SetSettings(settings); }
    TJitterStats JitterStats() const { return FInBuffer.Stats(); }
    // Diagnostics: each tick's frame kind and number with the samples played (none when idle).
    void SetPlayoutObserver(std::function<void(const TPlayoutFrame&, const int16_t*, int)> observer);

    uint32_t Ssrc() const { return FSSRC; }

private:
    void SendPrepared(int length);
    void SendControl(bool bye);
    void ReadControl(const uint8_t* data, int length, const TRtpSource& from, bool onRtpPort);
    void SendTelephoneEvent(int event, uint16_t seqNo, uint32_t timeStamp);
    void HandleDtmf(char digit);
    void AnalyseFrame(const int16_t* frame);
    const int16_t* ToneFrame(const int16_t* frame, int count);
    bool ReadWavFrame(int rate, int count);
    void Play(const int16_t* samples, int count, int rate);
    int DecodeDue(TPlayoutFrame& frame);
    IAudioCodecPtr Codec() const;

    IRtpSessionEvents* FEvents;
    TMsClock FClock;
    const uint32_t FSSRC;

    // Send side: touched by the microphone thread only, apart from the locked members.
    std::array<uint8_t, kRtpMaxPacket> FRtpPacketToSend{};
    int FRtpPacketPayloadSize = 0;
    uint16_t FRtpSeqNo = 0;
    uint32_t FTimeStamp = 0;
    std::array<int16_t, kMaxFrameSamples> FFrame{};
    std::array<int16_t, kMaxFrameSamples> FWavFrame{};
    std::unique_ptr<TResampler> FMicResampler;  // a microphone at another rate than the codec's
    std::unique_ptr<TResampler> FWavResampler;  // a clip at another rate than the codec's
    int FDtmfCounter = 0;                       // packets already sent for the current telephone event
    uint32_t FDtmfTimeStamp = 0;                // the timestamp of the current telephone event

    // Receive side: touched by the RTP socket thread only.
    std::array<uint8_t, kRtpMaxPacket> FReceived{};
    std::optional<uint32_t> FReceiveSsrc;
    bool FPrev101 = false;
    TJitterBuffer FInBuffer;  // locks itself: filled by the socket thread, emptied by the playout clock
    // Playout side: touched by the playout clock only.
    TPlayoutFrame FDue;  // the frame of the tick, kept for its payload's storage
    std::array<int16_t, kMaxDecodedSamples> FDecoded{};
    std::array<int16_t, kMaxDecodedSamples>
        FPlayBuffer{};                                 // what the speaker gets when it needs another rate
    std::array<int16_t, kFrameSamples> FToneBuffer{};  // a played frame reduced to the detector's 8 kHz
    std::unique_ptr<TResampler> FToneResampler;
    std::unique_ptr<TResampler> FPlayResampler;
    IAudioCodecPtr FReceiveCodec;
    TLossConcealer FConcealer;
    bool FLastQuiet = true;
    std::string FDtmf;
    int64_t FSilenceSec;
    std::mutex FDtmfTimeLock;  // reports come from both threads (events and in-band tones)
    int64_t FDTMFMSec;

    std::atomic<int> FSampleRate{kSampleRate};
    std::atomic<bool> FOnHold{false};
    std::atomic<int> FPayloadNumber{-1};
    std::atomic<int> FTelephoneEventPayload{kPayloadTelephoneEvent};
    std::atomic<int> FTelephoneEventRate{kSampleRate};
    std::atomic<bool> FEnableAudioIn{true};
    std::atomic<bool> FEnableAudioOut{true};
    std::atomic<int> FSilenceThreshold{500};
    std::atomic<int> FSilenceTimeout{5000};

    mutable std::mutex FSourceLock;  // the expected source (set by the SIP thread) and the RTCP state
    TRtpSourceFilter FSourceFilter;
    TRtcpReporter FRtcp;
    int FReportsOnRtpPort = 0;
    std::atomic<int64_t> FNextControlMs{0};  // FRtcp's next report, read by each tick without the lock
    // What the send path sent, for the sender reports.
    std::atomic<uint32_t> FSentPackets{0};
    std::atomic<uint32_t> FSentOctets{0};
    std::atomic<bool> FSendStarted{false};
    uint32_t FSendStartTimeStamp = 0;  // written before FSendStarted is set
    int64_t FSendStartMs = 0;
    mutable std::mutex FCodecLock;
    IAudioCodecPtr FAudioCodec;
    std::mutex FSocketLock;
    IRtpSender* FSender = nullptr;
    mutable std::mutex FSpeakerLock;
    ISipSpeakerPtr FSpeaker;
    mutable std::mutex FWavLock;
    IWavFilePtr FWavFile;
    std::mutex FDtmfLock;
    std::string FDtmfCode;
    std::mutex FHookLock;
    std::function<void()> FOnCallBeforePlay;
    std::function<void(const int16_t*, int)> FBeforeEncode;
    std::function<void(const int16_t*, int)> FBeforePlay;
    std::function<void(const TPlayoutFrame&, const int16_t*, int)> FPlayoutObserver;
};

}  // namespace vela::voice
