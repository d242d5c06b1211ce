// TRtpCallMedia: the media of one engine call — its RTP socket, session, microphone and speaker —
// and the factory the engine uses to create it.
#pragma once

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "client/voice/AudioInterfaces.h"
#include "client/voice/RtpSession.h"
#include "client/voice/SipCall.h"
#include "client/voice/SipCallMedia.h"
#include "client/voice/SipEngineTypes.h"

namespace vela::voice {

class TUdpSocket;
class TPlayoutClock;

class TRtpCallMedia : public ICallMedia, private IRtpSessionEvents, private IRtpSender {
public:
    explicit TRtpCallMedia(ISipCall& call);
    ~TRtpCallMedia() override;

    // Opens the RTP socket on the call's LocalRtpPort and attaches the microphone to the session.
    // Raises the socket errors of the engine's transport.
    void Start() override;
    // Detaches the microphone, says BYE over RTCP, logs the call's quality, closes the sockets (waiting
    // for their threads).
    void Stop() override;
    void SetDtmfCode(const std::string& digits) override;
    void PlayWavFile(const std::string& fileName) override;
    // Copies hold, send/play switches, codec, call state and remote RTP address from the call (the
    // engine calls it under the call lock after each change). Never waits for a media thread.
    void Refresh() override;

    // Rewinds the clip and injects it into the outgoing stream (none stops the injection).
    void PlayWav(const IWavFilePtr& wav);
    void SetMicrophone(ISipMicrophonePtr microphone);
    ISipMicrophonePtr Microphone();
    void SetSpeaker(ISipSpeakerPtr speaker) { FSession.SetSpeaker(std::move(speaker)); }
    ISipSpeakerPtr Speaker() const { return FSession.Speaker(); }
    TRtpSession& Session() { return FSession; }
    bool Running() const { return FRunning; }

private:
    void OnMediaDtmf(char digit) override;
    void OnMediaSilence() override;
    void OnMediaStopPlaying() override;
    bool MediaCallActive() override { return FCallActive; }
    void SendRtp(const uint8_t* data, int length) override;
    void SendRtcp(const uint8_t* data, int length) override;
    void LogQuality();

    ISipCall& FCall;
    ISipEventHandlerPtr FHandler;
    TRtpSession FSession;
    std::atomic<bool> FRunning{false};
    std::atomic<bool> FCallActive{false};
    int FLastCallCodec = -2;
    std::string FLastCallFmtp;

    std::mutex FSocketLock;  // the socket and the remote address
    std::unique_ptr<TUdpSocket> FUdpSocket;
    // On the RTP port + 1; none when that port is taken. Open also when RTCP is multiplexed: until the
    // answer comes the far end may send to either.
    std::unique_ptr<TUdpSocket> FRtcpSocket;
    std::unique_ptr<TPlayoutClock> FPlayout;
    std::string FRemoteAddress;
    int FRemotePort = 0;
    int FRemoteRtcpPort = 0;  // where our reports go
    bool FRtcpMux = false;    // they go over the RTP socket (RFC 5761)

    std::mutex FMicrophoneLock;
    ISipMicrophonePtr FMicrophone;
};

class TRtpMediaFactory : public ICallMediaFactory {
public:
    // Registers the standard codecs.
    TRtpMediaFactory();
    bool CodecRegistered(int payload) override;
    std::unique_ptr<ICallMedia> CreateMedia(ISipCall& call) override;
};

// The media object of a call made by TRtpMediaFactory, or none.
TRtpCallMedia* CallMedia(ISipCall& call);

// The PCM rate the call's devices run at: its codec's (16000 for Opus, 8000 else).
int CallSampleRate(ISipCall& call);
// OnAudioOpen: a speaker for the call's output device and a microphone for its input device, both at the
// call's rate, attached to the call's media. A device that fails to open is logged and left out; the call
// goes on without it. Returns the error texts (empty when both opened).
QStringList AttachCallDevices(ISipCall& call);
// OnAudioClose: takes the call away from the microphone and detaches microphone and speaker.
void DetachCallDevices(ISipCall& call);

}  // namespace vela::voice
