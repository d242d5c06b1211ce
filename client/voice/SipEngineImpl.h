// TSipEngine: the engine object behind ISipEngine, shared by its transport/registration half
// (SipEngine.cpp) and its call half (SipEngineCalls.cpp).
#pragma once

#include "client/voice/SipBuilders.h"
#include "client/voice/SipEngine.h"
#include "client/voice/SipMessage.h"
#include "client/voice/SipRetransmit.h"

#include <chrono>
#include <condition_variable>
#include <map>

namespace vela::voice {

// The builders' view of an account or a call, read under its lock.
TSipAccountValues AccountValues(ISipAccount& account);
TSipCallValues CallValues(ISipCall& call, int fallbackCodec);
// The first digit of a status code, or fallback when it is not a digit.
int StatusClass(const std::string& res, int fallback);
// The number a text starts with, or fallback when it does not start with a digit.
int ToIntDef(const std::string& text, int fallback);

class TSipEngine : public ISipEngine, public std::enable_shared_from_this<TSipEngine> {
public:
    explicit TSipEngine(int localPort);
    ~TSipEngine() override;

    ISipEventHandlerPtr GetEventHandler() override;
    void SetEventHandler(const ISipEventHandlerPtr& handler) override;
    void SetCodecs(const std::vector<int>& payloads) override;
    int GetNextSeqNo() override { return ++regSeqNo_; }
    void SendDtmfInfo(const ISipCallPtr& call, char digit) override;
    int GetSilenceThreshold() override { return silenceThreshold_; }
    void SetSilenceThreshold(int value) override { silenceThreshold_ = value; }
    int GetSilenceTimeout() override { return silenceTimeout_; }
    void SetSilenceTimeout(int value) override { silenceTimeout_ = value; }
    int GetCodecsCount() override;
    int GetCodecId(int index) override;
    void RemoveCall(const ISipCallPtr& call) override;
    int GetRtpPortMin() override { return rtpPortMin_; }
    void SetRtpPortMin(int value) override { rtpPortMin_ = value; }
    int GetRtpPortMax() override { return rtpPortMax_; }
    void SetRtpPortMax(int value) override { rtpPortMax_ = value; }
    std::string GetCodecs() override;
    void PlayWavFile(const ISipCallPtr& call, const std::string& fileName) override;
    void SetDtmfCode(const ISipCallPtr& call, const std::string& digits) override;
    void ConnectAccount(const ISipAccountPtr& account) override;
    void RegisterAccount(const ISipAccountPtr& account) override;
    void Disconnect(const ISipAccountPtr& account) override;
    void Answer(const ISipCallPtr& call) override;
    void SendBusy(const ISipCallPtr& call) override;
    void HangUp(const ISipCallPtr& call) override;
    void Hold(const ISipCallPtr& call) override;
    void UnHold(const ISipCallPtr& call) override;
    void TransferCall(const ISipCallPtr& call, const std::string& phoneNumber) override;
    void TransferCallLine(const ISipCallPtr& call, const ISipCallPtr& held) override;
    int GetLocalPort() override { return localPort_; }
    void SetLocalPort(int value) override { localPort_ = value; }
    bool GetActive() override { return active_; }
    void SetActive(bool value) override;
    ISipAccountPtr AddAccount(const std::string& stun, const std::string& server, const std::string& proxy,
                              const std::string& password, const std::string& user) override;
    ISipCallPtr MakeCall(const ISipAccountPtr& account, const std::string& phoneNumber, int outDevice,
                         int inDevice) override;
    void SendBuf(const char* buffer, std::size_t size, int port, const std::string& ip) override;
    ISipAccountPtr FindAccount(const std::string& callID) override { return accounts_.FindAccount(callID); }
    void SendTextMessage(const ISipAccountPtr& account, const std::string& phoneNumber,
                         const std::string& text) override;
    void CheckRegistrations() override {}
    void SetMediaFactory(const ICallMediaFactoryPtr& factory) override;
    void ReceiveDatagram(const std::string& datagram) override;
    void SetSendHook(TSendHook hook) override;
    void SetKeepAliveInterval(std::chrono::milliseconds interval) override { keepAliveInterval_ = interval; }
    void SetRetransmitInterval(std::chrono::milliseconds t1) override { t1_ = t1; }
    int GetBoundPort() override;
    std::vector<ISipCallPtr> GetCalls() override { return calls_.Snapshot(); }

    int GetNextRtpPort();

private:
    // Transport and log.
    void SendString(const std::string& text, const std::string& ip, int port);
    void SendToServer(ISipAccount& account, const std::string& text);
    // A request inside the call's dialog: to the first Route entry, or to the remote target without one.
    void SendInDialog(ISipCall& call, const std::string& text);
    // A response to a received request: where its top Via says.
    void SendResponse(const TSipMessage& msg, const std::string& text);
    // A request that is repeated until answered (every request but ACK).
    void TrackRequest(const std::string& text, const std::string& ip, int port);
    void OnTransactionTimeout(const std::string& key, const std::string& data);
    // Our 2xx to an INVITE: repeated until its ACK comes; without one the call ends.
    void TrackInviteAnswer(const std::string& text, const std::string& ip, int port);
    void HandleAck(const TSipMessage& msg);
    void StopInviteAnswers(const std::string& callID);
    void OnInviteAnswerUnacknowledged(const std::string& answer);
    // False for an answer that only repeats one already handled.
    bool TransactionAnswered(const TSipMessage& msg);
    void AnswerUnsupported(const TSipMessage& msg);
    void Log(const std::string& text);
    void OnKeepAlive();
    void RequireActive();

    // Registration and the requests handled by the engine itself.
    void Dispatch(const TSipMessage& msg, const std::string& datagram);
    void HandleStun(const std::string& datagram);
    void HandleRegisterResponse(const TSipMessage& msg);
    // The account's state after an answer to its REGISTER, and the events it raised for the handler.
    using TAccountEvent = void (ISipEventHandler::*)(const ISipAccountPtr& account);
    std::vector<TAccountEvent> RegistrationAnswered(const ISipAccountPtr& account, const TSipMessage& msg);
    void AutRegister(const ISipAccountPtr& account, int expires);
    void HandleOptions(const TSipMessage& msg);
    void HandleMessage(const TSipMessage& msg);
    void StoreChallenge(ISipAccount& account, const TSipMessage& msg);

    // Calls (SipEngineCalls.cpp).
    ISipCallPtr NewCall(const ISipAccountPtr& account, const std::string& callID);
    void Invite(const ISipCallPtr& call);
    void AutInvite(const ISipCallPtr& call);
    void AutTransferCall(const ISipCallPtr& call, const std::string& phoneNumber);
    void SendByeMessage(const ISipCallPtr& call);
    void SendTrying(const ISipCallPtr& call, const TSipMessage& msg);
    void SendRinging(const ISipCallPtr& call, const TSipMessage& msg);
    void SendByeOk(const ISipCallPtr& call, const TSipMessage& msg);
    void SendToFirstVia(ISipCall& call, const TSipMessage& msg, const std::string& text);
    // A response built from the call's stored INVITE (answer, busy, redirect): where its top Via said.
    void SendToCallVia(ISipCall& call, const std::string& text);
    // Puts the call back as it was before a re-INVITE that failed.
    void RevertReinvite(const ISipCallPtr& call);
    void TransferFailed(ISipCall& call, const std::string& status);
    void SendAck(const ISipCallPtr& call, const TSipMessage& msg);
    void EndCall(const ISipCallPtr& call, const std::string& reason);
    void Forget(const ISipCallPtr& call);
    bool RecentlyEnded(const std::string& callID);
    // Our first codec the SDP offers, by its static number or its rtpmap name and clock rate; Payload gets
    // the number the SDP gave it.
    int ChooseCodec(const TSipMessage& msg, bool newIncoming, int* payload = nullptr);
    void Renegotiate(ISipCall& call, const TSipMessage& msg);
    void HandleCancel(const TSipMessage& msg);
    void HandleRefer(const TSipMessage& msg);
    // A REFER from the far end: the call it asks for is placed and its progress told back by NOTIFY.
    void AcceptRefer(const ISipCallPtr& call, const TSipMessage& msg);
    void NotifyTransferProgress(const ISipCallPtr& placed, const TSipMessage& msg);
    void SendReferNotify(const ISipCallPtr& original, const std::string& statusLine, bool final);
    void HandleNotify(const TSipMessage& msg);
    void HandleBye(const TSipMessage& msg);
    void HandleInfo(const TSipMessage& msg);
    void HandleInvite(const TSipMessage& msg);
    void HandleNewInvite(const TSipMessage& msg);
    void HandleCallMessage(const ISipCallPtr& call, const TSipMessage& msg);
    // An answer or in-dialog request of a call, with what the call was when it came (read under its lock).
    struct TDialogMessage {
        const ISipCallPtr& call;
        const TSipMessage& msg;
        const ISipAccountPtr& account;
        int cseq;
        TCallState state;
        bool established;
    };
    // One kind of message each, called by HandleCallMessage under the call's lock; true: the call ended
    // and is to be removed once the lock is released.
    bool HandleCallChallenge(const TDialogMessage& m);
    void HandleReinvite(const TDialogMessage& m);
    void HandleCallTrying(const TDialogMessage& m);
    void HandleCallProgress(const TDialogMessage& m);
    void HandleCallOk(const TDialogMessage& m);
    bool HandleCallFailure(const TDialogMessage& m);
    bool AnswerRetransmittedInvite(const ISipCallPtr& call, const TSipMessage& msg);
    bool CodecAvailable(int payload);
    // Unregistrations still waiting for the registrar's final answer (a challenge is answered first).
    void UnregistrationSent(ISipAccount& account);
    void UnregistrationEnded(ISipAccount& account);
    void WaitForUnregistrations(std::chrono::milliseconds limit);

    std::mutex codecsLock_;
    std::vector<int> codecs_{0, 8, 3};
    bool codecsChosen_ = false;  // SetCodecs was called: the media factory leaves the list alone
    std::recursive_mutex socketLock_;
    struct TTransferAsked {
        std::weak_ptr<ISipCall> original;  // the call whose far end asked for the transfer
        std::string lastStatus;            // the last status told to it
    };
    std::mutex transfersLock_;
    std::map<std::string, TTransferAsked> transfers_;  // by the Call-ID of the call placed for it
    std::unique_ptr<TUdpSocket> udpSocket_;
    TSendHook sendHook_;
    std::atomic<bool> active_{false};
    int localPort_;
    TSipAccounts accounts_;
    TSipCalls calls_;
    std::atomic<int> regSeqNo_{0};
    std::mutex usedPortsLock_;  // innermost: taken under a call's lock, never held while taking another
    std::vector<int> usedPorts_;
    std::mt19937 random_{std::random_device{}()};
    std::mutex eventHandlerLock_;
    ISipEventHandlerPtr eventHandler_;
    ICallMediaFactoryPtr mediaFactory_;
    std::atomic<int> rtpPortMin_{BASE_RTP_PORT};
    std::atomic<int> rtpPortMax_{BASE_RTP_PORT + 1000};
    std::atomic<int> silenceThreshold_{800};
    std::atomic<int> silenceTimeout_{5000};
    std::chrono::milliseconds keepAliveInterval_{10000};
    std::atomic<std::chrono::milliseconds> t1_{std::chrono::milliseconds(500)};
    std::unique_ptr<TSipRetransmitter> retransmitter_;  // present while active; guarded by socketLock_
    std::mutex unregisteringLock_;
    std::condition_variable unregisteringDone_;
    std::map<ISipAccount*, std::chrono::steady_clock::time_point> unregistering_;  // by sending time
    std::mutex endedLock_;
    std::deque<std::string> endedCallIDs_;  // recently removed calls: their retransmissions are not new calls
};

}  // namespace vela::voice
