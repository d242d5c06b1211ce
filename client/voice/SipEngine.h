// The SIP user agent core (TSipEngine / ISipEngine): one UDP socket and its receiving thread, the
// accounts and their registration, the calls and their signalling, RTP port allocation, request
// numbering and the dispatch of every received datagram. Requests are repeated until answered (UDP).
#pragma once

#include "client/voice/SipAccount.h"
#include "client/voice/SipCall.h"
#include "client/voice/SipCallMedia.h"
#include "client/voice/SipEngineTypes.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace vela::voice {

class TSipMessage;
class TUdpSocket;

inline constexpr int BASE_RTP_PORT = 22000;

class ISipEngine {
public:
    virtual ~ISipEngine() = default;
    virtual ISipEventHandlerPtr GetEventHandler() = 0;
    virtual void SetEventHandler(const ISipEventHandlerPtr& handler) = 0;
    // Replaces the codec list, keeping only payload numbers that have a codec.
    virtual void SetCodecs(const std::vector<int>& payloads) = 0;
    virtual int GetNextSeqNo() = 0;
    virtual void SendDtmfInfo(const ISipCallPtr& call, char digit) = 0;
    virtual int GetSilenceThreshold() = 0;
    virtual void SetSilenceThreshold(int value) = 0;
    virtual int GetSilenceTimeout() = 0;
    virtual void SetSilenceTimeout(int value) = 0;
    virtual int GetCodecsCount() = 0;
    virtual int GetCodecId(int index) = 0;
    virtual void RemoveCall(const ISipCallPtr& call) = 0;
    virtual int GetRtpPortMin() = 0;
    virtual void SetRtpPortMin(int value) = 0;
    virtual int GetRtpPortMax() = 0;
    virtual void SetRtpPortMax(int value) = 0;
    virtual std::string GetCodecs() = 0;
    virtual void PlayWavFile(const ISipCallPtr& call, const std::string& fileName) = 0;
    virtual void SetDtmfCode(const ISipCallPtr& call, const std::string& digits) = 0;
    virtual void ConnectAccount(const ISipAccountPtr& account) = 0;
    virtual void RegisterAccount(const ISipAccountPtr& account) = 0;
    virtual void Disconnect(const ISipAccountPtr& account) = 0;
    virtual void Answer(const ISipCallPtr& call) = 0;
    virtual void SendBusy(const ISipCallPtr& call) = 0;
    virtual void HangUp(const ISipCallPtr& call) = 0;
    virtual void Hold(const ISipCallPtr& call) = 0;
    virtual void UnHold(const ISipCallPtr& call) = 0;
    virtual void TransferCall(const ISipCallPtr& call, const std::string& phoneNumber) = 0;
    virtual void TransferCallLine(const ISipCallPtr& call, const ISipCallPtr& held) = 0;
    virtual int GetLocalPort() = 0;
    virtual void SetLocalPort(int value) = 0;
    virtual bool GetActive() = 0;
    virtual void SetActive(bool value) = 0;
    // Server may carry a port as host:port (5060 otherwise); so may stun (3478 otherwise).
    virtual ISipAccountPtr AddAccount(const std::string& stun, const std::string& server,
                                      const std::string& proxy, const std::string& password,
                                      const std::string& user) = 0;
    virtual ISipCallPtr MakeCall(const ISipAccountPtr& account, const std::string& phoneNumber, int outDevice,
                                 int inDevice) = 0;
    virtual void SendBuf(const char* buffer, std::size_t size, int port, const std::string& ip) = 0;
    virtual ISipAccountPtr FindAccount(const std::string& callID) = 0;
    virtual void SendTextMessage(const ISipAccountPtr& account, const std::string& phoneNumber,
                                 const std::string& text) = 0;
    // Supervision of registrations and unanswered calls: nothing calls it; it does nothing.
    virtual void CheckRegistrations() = 0;

    // The media layer's factory: codecs available and the media object of each new call. Unless
    // SetCodecs chose the list, Opus goes to its head when the factory has it.
    virtual void SetMediaFactory(const ICallMediaFactoryPtr& factory) = 0;
    // Handles one received datagram as the socket thread does (tests drive the dispatcher with it).
    virtual void ReceiveDatagram(const std::string& datagram) = 0;
    // Outgoing datagrams go to this hook instead of the socket when it is set (tests record them).
    using TSendHook = std::function<void(const std::string& data, const std::string& ip, int port)>;
    virtual void SetSendHook(TSendHook hook) = 0;
    // How often the socket thread sends the CR LF CR LF keep-alive to every account's server (10 s);
    // takes effect at the next activation.
    virtual void SetKeepAliveInterval(std::chrono::milliseconds interval) = 0;
    // T1 of the retransmission timers (500 ms; also the STUN RTO); takes effect for requests sent after.
    virtual void SetRetransmitInterval(std::chrono::milliseconds t1) = 0;
    // The port the socket is bound to (the configured one, or the one the system chose for port 0).
    virtual int GetBoundPort() = 0;
    virtual std::vector<ISipCallPtr> GetCalls() = 0;
};

// Creates an inactive engine for the given local SIP port (0: the system picks one on activation).
ISipEnginePtr CreateSipEngine(int localPort);

}  // namespace vela::voice
