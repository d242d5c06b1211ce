// TRtpCallMedia: wiring of a call's RTP socket, session and devices; events go to the call's handler.
#include "client/voice/RtpCallMedia.h"

#include <QStringList>

#include "client/voice/AudioDevices.h"
#include "client/voice/AudioMicrophone.h"
#include "client/voice/AudioSpeaker.h"
#include "client/voice/PlayoutClock.h"
#include "client/voice/SipTransport.h"
#include "client/voice/Wav.h"
#include "common/BaseLog.h"

namespace vela::voice {

// The session is given this object as its event target; the silence settings are applied before
// Refresh reads the rest of the call.
TRtpCallMedia::TRtpCallMedia(ISipCall& call) : FCall(call), FSession(this) {
    FHandler = call.GetEventHandler();
    FSession.SetSilence(call.GetSilenceThreshold(), call.GetSilenceTimeout());
    Refresh();
}

TRtpCallMedia::~TRtpCallMedia() {
    Stop();
}

void TRtpCallMedia::Refresh() {
    // The call's lock is held for the whole read, so all settings come from one state of the call.
    TCallLock callLock(FCall);
    // Nothing is sent while held, nor when the far end's offer asked us not to send (sendonly, inactive).
    const std::string offered = FCall.GetOfferDirection();
    FSession.SetHold(FCall.GetOnHold() || offered == "sendonly" || offered == "inactive");
    FSession.SetTelephoneEvent(FCall.GetTelephoneEvent(), FCall.GetTelephoneEventRate());
    FSession.SetEnableAudioIn(FCall.GetEnableAudioIn());
    FSession.SetEnableAudioOut(FCall.GetEnableAudioOut());
    FCallActive = FCall.GetState() == csActive;
    FSession.SetPayloadNumber(FCall.GetAudioPayload());
    // A new codec when the far end's parameters change too: the one encoding is never touched mid-frame.
    int codec = FCall.GetAudioCodec();
    std::string fmtp = FCall.GetRemoteFmtp();
    if (codec != FLastCallCodec || fmtp != FLastCallFmtp) {
        FLastCallCodec = codec;
        FLastCallFmtp = std::move(fmtp);
        FSession.SetCodec(codec, FLastCallFmtp);
    }
    // Addresses and ports are read by the send paths, so they change only under FSocketLock.
    std::lock_guard guard(FSocketLock);
    FRemoteAddress = FCall.GetRemoteRtpAddress();
    FRemotePort = FCall.GetRemoteRtpPort();
    FSession.SetExpectedSource(RtpSourceOf(FRemoteAddress, FRemotePort));
    const int rtcp = FCall.GetRemoteRtcpPort();
    FRtcpMux = FCall.GetRemoteRtcpMux();
    // Where reports go: the RTP port when multiplexed, else the port the far end named, else RTP
    // port + 1 (40000 gives 40001), else 0, which stops SendRtcp.
    FRemoteRtcpPort = FRtcpMux ? FRemotePort : rtcp > 0 ? rtcp : FRemotePort > 0 ? FRemotePort + 1 : 0;
    FSession.SetExpectedControlPort(rtcp);
}

void TRtpCallMedia::Start() {
    Refresh();
    FSession.SetSilence(FCall.GetSilenceThreshold(), FCall.GetSilenceTimeout());
    auto socket = std::make_unique<TUdpSocket>(
        TUdpSocket::TWithSender{}, FCall.GetLocalRtpPort(),
        [this](const char* data, std::size_t length, const TUdpPeer& from) {
            FSession.OnReceiveAudio(reinterpret_cast<const uint8_t*>(data), static_cast<int>(length),
                                    {from.address, from.port});
        },
        [](const std::string& text) { WriteLog("RTP", QString::fromStdString(text)); });
    std::unique_ptr<TUdpSocket> rtcp;
    // RTCP binds the port above the RTP one; if that fails FRtcpSocket stays empty, and unless
    // reports are multiplexed SendRtcp then sends nothing.
    try {
        rtcp = std::make_unique<TUdpSocket>(
            TUdpSocket::TWithSender{}, FCall.GetLocalRtpPort() + 1,
            [this](const char* data, std::size_t length, const TUdpPeer& from) {
                FSession.OnReceiveControl(reinterpret_cast<const uint8_t*>(data), static_cast<int>(length),
                                          {from.address, from.port});
            },
            [](const std::string& text) { WriteLog("RTCP", QString::fromStdString(text)); });
    } catch (const std::exception& e) {
        WriteLog("RTCP", QString("port %1: %2; the call goes on without reports")
                             .arg(FCall.GetLocalRtpPort() + 1)
                             .arg(QString::fromUtf8(e.what())));
    }
    {
        // The sockets are in place before the playout clock starts, so its first ControlTick finds
        // them.
        std::lock_guard guard(FSocketLock);
        FUdpSocket = std::move(socket);
        FRtcpSocket = std::move(rtcp);
    }
    // One clock drives both the playout and the RTCP schedule, on the clock's thread.
    auto playout = std::make_unique<TPlayoutClock>([this] {
        FSession.PlayoutTick();
        FSession.ControlTick();
    });
    {
        std::lock_guard guard(FSocketLock);
        FPlayout = std::move(playout);
    }
    FSession.SetSender(this);
    FRunning = true;
    // The microphone is attached last, once the session is running.
    std::lock_guard guard(FMicrophoneLock);
    if (FMicrophone) FMicrophone->SetCall(&FSession);
}

void TRtpCallMedia::Stop() {
    // The exchange lets only a Stop that follows a Start send the BYE and log the quality, once.
    const bool wasRunning = FRunning.exchange(false);
    {
        std::lock_guard guard(FMicrophoneLock);
        if (FMicrophone) FMicrophone->SetCall(nullptr);
    }
    std::unique_ptr<TUdpSocket> socket, rtcp;
    std::unique_ptr<TPlayoutClock> playout;
    {
        std::lock_guard guard(FSocketLock);
        playout = std::move(FPlayout);
    }
    playout.reset();  // joins the playout thread: no report goes out after the BYE
    if (wasRunning) {
        // The BYE goes out while the sender is still set and the sockets still exist.
        FSession.SendControlBye();
        LogQuality();
    }
    FSession.SetSender(nullptr);
    {
        std::lock_guard guard(FSocketLock);
        socket = std::move(FUdpSocket);
        rtcp = std::move(FRtcpSocket);
    }
    // The sockets were taken out under the lock, so SendRtp and SendRtcp find none; their
    // destructors run outside it.
    socket.reset();  // joins the receiving threads
    rtcp.reset();
}

void TRtpCallMedia::LogQuality() {
    bool muxed = false;
    {
        std::lock_guard guard(FSocketLock);
        muxed = FRtcpMux;
    }
    const std::string text =
        "RTCP: " + RtcpQualityText(FSession.Quality()) + (muxed ? "; reports on the RTP port" : "");
    WriteLog("RTP", QString::fromStdString(text));
    if (FHandler) FHandler->OnLog(text);
}

void TRtpCallMedia::SendRtp(const uint8_t* data, int length) {
    std::lock_guard guard(FSocketLock);
    // Nothing is sent before Start or after Stop; a send error is logged and the packet dropped.
    if (!FUdpSocket) return;
    try {
        FUdpSocket->Send(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length), FRemotePort,
                         FRemoteAddress);
    } catch (const std::exception& e) {
        WriteLog("RTP", QString::fromUtf8(e.what()));
    }
}

void TRtpCallMedia::SendRtcp(const uint8_t* data, int length) {
    std::lock_guard guard(FSocketLock);
    // Multiplexed, the reports leave from the RTP socket, so they come from the port the far end expects.
    TUdpSocket* socket = FRtcpMux ? FUdpSocket.get() : FRtcpSocket.get();
    // With no socket (RTCP port not bound and not multiplexed) or no known port, the report is
    // dropped.
    if (!socket || FRemoteRtcpPort <= 0) return;
    try {
        socket->Send(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length), FRemoteRtcpPort,
                     FRemoteAddress);
    } catch (const std::exception& e) {
        WriteLog("RTCP", QString::fromUtf8(e.what()));
    }
}

void TRtpCallMedia::SetDtmfCode(const std::string& digits) {
    FSession.SetDtmfCode(digits);
}

void TRtpCallMedia::PlayWavFile(const std::string& fileName) {
    try {
        // The file is opened at the session's sample rate; a failure is only logged.
        PlayWav(TWavFile::FromFiles(QString::fromStdString(fileName), FSession.SampleRate()));
    } catch (const std::exception& e) {
        WriteLog("PlayWavFile", QString::fromUtf8(e.what()));
    }
}

void TRtpCallMedia::PlayWav(const IWavFilePtr& wav) {
    // The stop-playing event is cleared first, so a waiter sees the end of this clip, not an
    // earlier one; the clip is rewound so a reused one starts over.
    FCall.GetStopPlayingEvent().Reset();
    if (wav) wav->SetPosition(0);
    FSession.PlayWavFile(wav);
}

void TRtpCallMedia::SetMicrophone(ISipMicrophonePtr microphone) {
    std::lock_guard guard(FMicrophoneLock);
    // The old microphone is detached unless the same one is being set again.
    if (FMicrophone && FMicrophone != microphone) FMicrophone->SetCall(nullptr);
    FMicrophone = std::move(microphone);
    // Attached only while running; otherwise Start attaches it.
    if (FMicrophone && FRunning) FMicrophone->SetCall(&FSession);
}

ISipMicrophonePtr TRtpCallMedia::Microphone() {
    std::lock_guard guard(FMicrophoneLock);
    return FMicrophone;
}

void TRtpCallMedia::OnMediaDtmf(char digit) {
    if (FHandler) FHandler->OnDtmf(FCall.Self(), digit);
    // The handler hears every digit; the DTMF event is pulsed only for 0-9, * and #.
    if ((digit >= '0' && digit <= '9') || digit == '*' || digit == '#') FCall.GetDtmfEvent().Pulse();
}

void TRtpCallMedia::OnMediaSilence() {
    if (FHandler) FHandler->OnSilence(FCall.Self());
    FCall.GetSilenceEvent().Pulse();
}

void TRtpCallMedia::OnMediaStopPlaying() {
    if (FHandler) FHandler->OnStopPlaying(FCall.Self());
    // Set rather than pulsed: it stays set until the next PlayWav resets it.
    FCall.GetStopPlayingEvent().Set();
}

TRtpMediaFactory::TRtpMediaFactory() {
    RegisterStandardCodecs();
}

bool TRtpMediaFactory::CodecRegistered(int payload) {
    return vela::voice::CodecRegistered(payload);
}

std::unique_ptr<ICallMedia> TRtpMediaFactory::CreateMedia(ISipCall& call) {
    return std::make_unique<TRtpCallMedia>(call);
}

TRtpCallMedia* CallMedia(ISipCall& call) {
    // Null when the call has no media or media of another kind.
    return dynamic_cast<TRtpCallMedia*>(call.GetMedia());
}

int CallSampleRate(ISipCall& call) {
    return CodecSampleRate(call.GetAudioCodec());
}

QStringList AttachCallDevices(ISipCall& call) {
    QStringList errors;
    TRtpCallMedia* media = CallMedia(call);
    if (!media) return errors;
    const QString noSpeaker = AudioOutDeviceProblem(call.GetAudioOutDeviceID());
    const QString noMicrophone = AudioInDeviceProblem(call.GetAudioInDeviceID());
    if (!noSpeaker.isEmpty() && !noMicrophone.isEmpty()) {
        // One line for the call, and nothing tried that can only fail.
        WriteLog("AudioOpen", "no sound device (" + noSpeaker + "): the call goes on without audio");
        return {noSpeaker, noMicrophone};
    }
    // Both devices open at the sample rate of the call's codec.
    const int rate = CallSampleRate(call);
    // Each failure is both returned to the caller and logged with the device it concerns.
    auto failed = [&errors](const char* which, const QString& text) {
        errors << text;
        WriteLog("AudioOpen", QString::fromLatin1(which) + ": " + text);
    };
    if (!noSpeaker.isEmpty()) {
        failed("speaker", noSpeaker);
    } else {
        try {
            media->SetSpeaker(std::make_shared<TSpeaker>(call.GetAudioOutDeviceID(), rate));
        } catch (const std::exception& e) {
            failed("speaker", QString::fromUtf8(e.what()));
        }
    }
    if (!noMicrophone.isEmpty()) {
        failed("microphone", noMicrophone);
    } else {
        try {
            media->SetMicrophone(std::make_shared<TMicrophone>(call.GetAudioInDeviceID(), rate));
        } catch (const std::exception& e) {
            failed("microphone", QString::fromUtf8(e.what()));
        }
    }
    // Empty when both devices opened.
    return errors;
}

void DetachCallDevices(ISipCall& call) {
    TRtpCallMedia* media = CallMedia(call);
    if (!media) return;
    // Setting null detaches the microphone from the session before it is released.
    media->SetMicrophone(nullptr);
    media->SetSpeaker(nullptr);
}

}  // namespace vela::voice
