// A SIP call (TCall / ISipCall): its dialog data, digest challenge, state and the auto-reset events
// that synchronous callers wait on. The media side is reached through the ICallMedia hook.
#pragma once

#include "client/voice/SipCallMedia.h"
#include "client/voice/SipEngineTypes.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vela::voice {

// An auto-reset event: Set wakes one waiter (or the next one to wait); Pulse wakes a current waiter only.
class TCallEvent {
public:
    void Set();
    void Pulse();
    void Reset();
    bool Wait(std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_ = false;
    int waiters_ = 0;
};

// An event of a call for its handler: raised under the call's lock, delivered after the lock is released.
using TRaisedCallEvent = std::function<void(ISipEventHandler& handler, const ISipCallPtr& call)>;

class ISipCall {
public:
    virtual ~ISipCall() = default;
    virtual ISipCallPtr Self() = 0;

    virtual std::string GetUserInput() = 0;
    virtual void SetUserInput(const std::string& value) = 0;
    virtual TCallEvent& GetRingBackEvent() = 0;
    virtual TCallEvent& GetSilenceEvent() = 0;
    virtual TCallEvent& GetDtmfEvent() = 0;
    virtual TCallEvent& GetConnectEvent() = 0;
    virtual TCallEvent& GetDisconnectEvent() = 0;
    virtual TCallEvent& GetStopPlayingEvent() = 0;
    virtual std::string GetReason() = 0;
    virtual void SetReason(const std::string& value) = 0;
    virtual int GetLastStatus() = 0;
    virtual std::string GetLastStatusFullString() = 0;
    virtual void SetLastStatus(int value) = 0;
    virtual void SetLastStatusFullString(const std::string& value) = 0;
    virtual int GetLine_Ref() = 0;
    virtual void SetLine_Ref(int value) = 0;
    virtual int GetTag() = 0;
    virtual void SetTag(int value) = 0;
    virtual std::string GetNumberToTransfer() = 0;
    virtual void SetNumberToTransfer(const std::string& value) = 0;
    virtual std::string GetLineToTransfer() = 0;
    virtual void SetLineToTransfer(const std::string& value) = 0;
    virtual int GetRouteSetCount() = 0;
    virtual std::string GetRouteSetItem(int index) = 0;  // stored order: reverse of the Record-Route entries
    virtual int GetRemoteSeqNum() = 0;
    virtual void SetRemoteSeqNum(int value) = 0;
    virtual int GetLocalSeqNum() = 0;
    virtual void SetLocalSeqNum(int value) = 0;
    virtual std::string GetRemoteTarget() = 0;
    virtual void SetRemoteTarget(const std::string& value) = 0;
    virtual std::string GetRemoteUser() = 0;
    virtual void SetRemoteUser(const std::string& value) = 0;
    virtual std::string GetAutLine() = 0;
    virtual void SetAutLine(const std::string& value) = 0;
    // One "Route: " line with the stored entries joined by commas (nothing for an empty set).
    virtual std::string GetRoute() = 0;
    // Takes the Record-Route entries of a message (in order of appearance), stored reversed.
    virtual void AssignRouteSet(const std::vector<std::string>& recordRouteEntries) = 0;
    virtual std::string GetFromAddr() = 0;
    virtual void SetFromAddr(const std::string& value) = 0;
    virtual std::string GetToAddr() = 0;
    virtual void SetToAddr(const std::string& value) = 0;
    virtual int GetSilenceTimeout() = 0;
    virtual void SetSilenceTimeout(int value) = 0;
    virtual int GetSilenceThreshold() = 0;
    virtual void SetSilenceThreshold(int value) = 0;
    virtual int GetContactPort() = 0;
    virtual void SetContactPort(int value) = 0;
    virtual std::string GetSendRecv() = 0;
    virtual void SetSendRecv(const std::string& value) = 0;
    virtual std::string GetContactServerIP() = 0;
    virtual void SetContactServerIP(const std::string& value) = 0;
    virtual int GetSessionNo() = 0;
    virtual void SetSessionNo(int value) = 0;
    virtual int GetSessionID() = 0;
    virtual void SetSessionID(int value) = 0;
    virtual TSipTime GetCallTime() = 0;
    // Payload number of the call's codec, -1 when the call has none.
    virtual int GetAudioCodec() = 0;
    virtual void SetAudioCodec(int payload) = 0;
    // The number the far end's SDP gave the audio codec (a dynamic one, say 97 for speex); -1: our own.
    virtual int GetAudioPayload() = 0;
    virtual void SetAudioPayload(int payload) = 0;
    // Media running; SetActive starts (OnAudioOpen, then the media) or stops it (media, then OnAudioClose).
    virtual bool GetActive() = 0;
    virtual void SetActive(bool value) = 0;
    // ROUTES and RECROUTES of outgoing messages: one line per stored entry, walked from the end.
    virtual std::string GetRouteRecord() = 0;
    virtual std::string GetRecordRoute() = 0;
    virtual TCallType GetCallType() = 0;
    virtual void SetCallType(TCallType value) = 0;
    // The call lock. Events raised while it is held reach the handler once the outermost hold ends, in
    // the order they were raised, so no handler runs under the lock and calls back into a locked engine.
    // The audio hooks (OnAudioOpen, OnAudioClose and the log line of a failed start) are the exception:
    // they belong to starting and stopping the media and run in place.
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    virtual void Raise(TRaisedCallEvent event) = 0;
    virtual std::string GetBranch() = 0;
    virtual void SetBranch(const std::string& value) = 0;
    virtual std::string GetVia() = 0;
    virtual void SetVia(const std::string& value) = 0;
    virtual std::string GetViaAddress() = 0;
    virtual void SetViaAddress(const std::string& value) = 0;
    virtual std::string GetViaPort() = 0;
    virtual void SetViaPort(const std::string& value) = 0;
    virtual std::string GetAutResult() = 0;
    virtual void SetAutResult(const std::string& value) = 0;
    virtual int GetLocalRtpPort() = 0;
    virtual void SetLocalRtpPort(int value) = 0;
    virtual int GetRemoteRtpPort() = 0;
    virtual void SetRemoteRtpPort(int value) = 0;
    // The far end's RTCP port from its SDP's a=rtcp line; 0 when it gave none (the RTP port + 1).
    virtual int GetRemoteRtcpPort() = 0;
    virtual void SetRemoteRtcpPort(int value) = 0;
    // The far end's last SDP had a=rtcp-mux: RTCP goes both ways over the RTP ports (RFC 5761). We
    // always offer it, so its answer decides; answering, we accept it when its offer has it.
    virtual bool GetRemoteRtcpMux() = 0;
    virtual void SetRemoteRtcpMux(bool value) = 0;
    // The far end's a=fmtp parameters for the call's codec (under the number its SDP gave it); empty when
    // its last SDP stated none.
    virtual std::string GetRemoteFmtp() = 0;
    virtual void SetRemoteFmtp(const std::string& value) = 0;
    virtual std::string GetRemoteRtpAddress() = 0;
    virtual void SetRemoteRtpAddress(const std::string& value) = 0;
    virtual std::string GetCallID() = 0;
    virtual void SetCallID(const std::string& value) = 0;
    virtual std::string GetLocalTag() = 0;
    virtual void SetLocalTag(const std::string& value) = 0;
    virtual std::string GetRemoteTag() = 0;
    virtual void SetRemoteTag(const std::string& value) = 0;
    virtual bool GetOnHold() = 0;
    virtual void SetOnHold(bool value) = 0;
    virtual TCallState GetState() = 0;
    // Stores the state; a change to csInactive raises OnDisconnect; csInactive signals the disconnect event
    // (after OnDisconnect when that is raised).
    virtual void SetState(TCallState value) = 0;
    virtual std::string GetRemoteURI() = 0;
    virtual void SetRemoteURI(const std::string& value) = 0;
    virtual std::string GetLocalURI() = 0;
    virtual void SetLocalURI(const std::string& value) = 0;
    virtual std::string GetServer() = 0;
    virtual void SetServer(const std::string& value) = 0;
    virtual bool GetEnableAudioOut() = 0;
    virtual void SetEnableAudioOut(bool value) = 0;
    virtual int GetAudioOutDeviceID() = 0;
    virtual void SetAudioOutDeviceID(int value) = 0;
    virtual int GetAudioInDeviceID() = 0;
    virtual void SetAudioInDeviceID(int value) = 0;
    virtual bool GetEnableAudioIn() = 0;
    virtual void SetEnableAudioIn(bool value) = 0;
    virtual ISipAccountPtr GetAccount() = 0;
    virtual void SetAccount(const ISipAccountPtr& value) = 0;
    virtual std::string GetQop() = 0;
    virtual void SetQop(const std::string& value) = 0;
    virtual std::string GetOpaque() = 0;
    virtual void SetOpaque(const std::string& value) = 0;
    virtual std::string GetNonce() = 0;
    virtual void SetNonce(const std::string& value) = 0;
    virtual std::string GetCNonce() = 0;
    virtual void SetCNonce(const std::string& value) = 0;
    virtual std::string GetRealm() = 0;
    virtual void SetRealm(const std::string& value) = 0;
    // CSeq of the last 2xx to our INVITE that was handled; its retransmissions are only acknowledged.
    virtual int GetOkSeqNum() = 0;
    virtual void SetOkSeqNum(int value) = 0;
    // The dialog was confirmed (a 2xx to the INVITE was sent or received): ending it takes a BYE.
    virtual bool GetEstablished() = 0;
    virtual void SetEstablished(bool value) = 0;
    // The telephone-event payload number the far end's SDP named for the call's audio clock, and that
    // clock rate (101 at 8000 when it named none).
    virtual int GetTelephoneEvent() = 0;
    virtual int GetTelephoneEventRate() = 0;
    virtual void SetTelephoneEvent(int payload, int clockRate) = 0;
    // Direction attribute of the far end's latest offer ("sendrecv", "sendonly", "recvonly", "inactive";
    // empty when it named none). It decides the direction of our answer and of the media.
    virtual std::string GetOfferDirection() = 0;
    virtual void SetOfferDirection(const std::string& value) = 0;
    virtual ISipEventHandlerPtr GetEventHandler() = 0;
    // The media object (none until the engine's media factory made one).
    virtual ICallMedia* GetMedia() = 0;
    virtual void SetMedia(std::unique_ptr<ICallMedia> media) = 0;
};

// Holds a call's lock for a scope.
class TCallLock {
public:
    explicit TCallLock(ISipCall& call) : call_(call) { call_.Lock(); }
    ~TCallLock() { call_.Unlock(); }
    TCallLock(const TCallLock&) = delete;
    TCallLock& operator=(const TCallLock&) = delete;

private:
    ISipCall& call_;
};

class TCall : public ISipCall, public std::enable_shared_from_this<TCall> {
public:
    // callID empty: a new one is generated. sessionID < 0: 1234 + random(55000).
    static std::shared_ptr<TCall> Create(const ISipAccountPtr& account, const ISipEventHandlerPtr& handler,
                                         const std::string& callID, int sessionID = -1);
    ~TCall() override;

    ISipCallPtr Self() override { return shared_from_this(); }
    std::string GetUserInput() override;
    void SetUserInput(const std::string& value) override;
    TCallEvent& GetRingBackEvent() override { return ringBackEvent_; }
    TCallEvent& GetSilenceEvent() override { return silenceEvent_; }
    TCallEvent& GetDtmfEvent() override { return dtmfEvent_; }
    TCallEvent& GetConnectEvent() override { return connectEvent_; }
    TCallEvent& GetDisconnectEvent() override { return disconnectEvent_; }
    TCallEvent& GetStopPlayingEvent() override { return stopPlayingEvent_; }
    std::string GetReason() override;
    void SetReason(const std::string& value) override;
    int GetLastStatus() override;
    std::string GetLastStatusFullString() override;
    void SetLastStatus(int value) override;
    void SetLastStatusFullString(const std::string& value) override;
    int GetLine_Ref() override;
    void SetLine_Ref(int value) override;
    int GetTag() override;
    void SetTag(int value) override;
    std::string GetNumberToTransfer() override;
    void SetNumberToTransfer(const std::string& value) override;
    std::string GetLineToTransfer() override;
    void SetLineToTransfer(const std::string& value) override;
    int GetRouteSetCount() override;
    std::string GetRouteSetItem(int index) override;
    int GetRemoteSeqNum() override;
    void SetRemoteSeqNum(int value) override;
    int GetLocalSeqNum() override;
    void SetLocalSeqNum(int value) override;
    std::string GetRemoteTarget() override;
    void SetRemoteTarget(const std::string& value) override;
    std::string GetRemoteUser() override;
    void SetRemoteUser(const std::string& value) override;
    std::string GetAutLine() override;
    void SetAutLine(const std::string& value) override;
    std::string GetRoute() override;
    void AssignRouteSet(const std::vector<std::string>& recordRouteEntries) override;
    std::string GetFromAddr() override;
    void SetFromAddr(const std::string& value) override;
    std::string GetToAddr() override;
    void SetToAddr(const std::string& value) override;
    int GetSilenceTimeout() override;
    void SetSilenceTimeout(int value) override;
    int GetSilenceThreshold() override;
    void SetSilenceThreshold(int value) override;
    int GetContactPort() override;
    void SetContactPort(int value) override;
    std::string GetSendRecv() override;
    void SetSendRecv(const std::string& value) override;
    std::string GetContactServerIP() override;
    void SetContactServerIP(const std::string& value) override;
    int GetSessionNo() override;
    void SetSessionNo(int value) override;
    int GetSessionID() override;
    void SetSessionID(int value) override;
    TSipTime GetCallTime() override;
    int GetAudioCodec() override;
    void SetAudioCodec(int payload) override;
    int GetAudioPayload() override;
    void SetAudioPayload(int payload) override;
    bool GetActive() override;
    void SetActive(bool value) override;
    std::string GetRouteRecord() override;
    std::string GetRecordRoute() override;
    TCallType GetCallType() override;
    void SetCallType(TCallType value) override;
    void Lock() override;
    void Unlock() override;
    void Raise(TRaisedCallEvent event) override;
    std::string GetBranch() override;
    void SetBranch(const std::string& value) override;
    std::string GetVia() override;
    void SetVia(const std::string& value) override;
    std::string GetViaAddress() override;
    void SetViaAddress(const std::string& value) override;
    std::string GetViaPort() override;
    void SetViaPort(const std::string& value) override;
    std::string GetAutResult() override;
    void SetAutResult(const std::string& value) override;
    int GetLocalRtpPort() override;
    void SetLocalRtpPort(int value) override;
    int GetRemoteRtpPort() override;
    void SetRemoteRtpPort(int value) override;
    int GetRemoteRtcpPort() override;
    void SetRemoteRtcpPort(int value) override;
    bool GetRemoteRtcpMux() override;
    void SetRemoteRtcpMux(bool value) override;
    std::string GetRemoteFmtp() override;
    void SetRemoteFmtp(const std::string& value) override;
    std::string GetRemoteRtpAddress() override;
    void SetRemoteRtpAddress(const std::string& value) override;
    std::string GetCallID() override;
    void SetCallID(const std::string& value) override;
    std::string GetLocalTag() override;
    void SetLocalTag(const std::string& value) override;
    std::string GetRemoteTag() override;
    void SetRemoteTag(const std::string& value) override;
    bool GetOnHold() override;
    void SetOnHold(bool value) override;
    TCallState GetState() override;
    void SetState(TCallState value) override;
    std::string GetRemoteURI() override;
    void SetRemoteURI(const std::string& value) override;
    std::string GetLocalURI() override;
    void SetLocalURI(const std::string& value) override;
    std::string GetServer() override;
    void SetServer(const std::string& value) override;
    bool GetEnableAudioOut() override;
    void SetEnableAudioOut(bool value) override;
    int GetAudioOutDeviceID() override;
    void SetAudioOutDeviceID(int value) override;
    int GetAudioInDeviceID() override;
    void SetAudioInDeviceID(int value) override;
    bool GetEnableAudioIn() override;
    void SetEnableAudioIn(bool value) override;
    ISipAccountPtr GetAccount() override;
    void SetAccount(const ISipAccountPtr& value) override;
    std::string GetQop() override;
    void SetQop(const std::string& value) override;
    std::string GetOpaque() override;
    void SetOpaque(const std::string& value) override;
    std::string GetNonce() override;
    void SetNonce(const std::string& value) override;
    std::string GetCNonce() override;
    void SetCNonce(const std::string& value) override;
    std::string GetRealm() override;
    void SetRealm(const std::string& value) override;
    int GetOkSeqNum() override;
    void SetOkSeqNum(int value) override;
    bool GetEstablished() override;
    void SetEstablished(bool value) override;
    int GetTelephoneEvent() override;
    int GetTelephoneEventRate() override;
    void SetTelephoneEvent(int payload, int clockRate) override;
    std::string GetOfferDirection() override;
    void SetOfferDirection(const std::string& value) override;
    ISipEventHandlerPtr GetEventHandler() override { return handler_; }
    ICallMedia* GetMedia() override;
    void SetMedia(std::unique_ptr<ICallMedia> media) override;

private:
    TCall() = default;
    void Queue(std::function<void(const ISipCallPtr& self)> event);
    void DeliverRaised();

    std::recursive_mutex mutex_;  // the call lock; also guards every field
    int lockDepth_ = 0;           // holds of mutex_ by its owner
    std::mutex raisedMutex_;      // guards raised_ and delivering_; never held while calling out
    std::deque<std::function<void(const ISipCallPtr& self)>> raised_;
    bool delivering_ = false;  // a thread is delivering raised_: later events join its queue
    ISipAccountPtr account_;
    ISipEventHandlerPtr handler_;
    TCallState state_ = csInactive;
    TCallType callType_ = ctOutgoing;
    std::string callID_, localTag_, remoteTag_, remoteURI_, localURI_, remoteTarget_, remoteUser_, server_;
    std::string via_, viaAddress_, viaPort_, fromAddr_, toAddr_;
    std::vector<std::string> routeSet_;
    int localSeqNum_ = 0;
    int remoteSeqNum_ = 0;
    std::string branch_;
    std::string sendRecv_ = "sendrecv";
    int sessionID_ = 0;
    int sessionNo_ = 0;
    bool onHold_ = false;
    TSipTime callTime_;
    std::string contactServerIP_;
    int contactPort_ = 0;
    std::string remoteRtpAddress_;
    int remoteRtpPort_ = 0;
    int remoteRtcpPort_ = 0;
    bool remoteRtcpMux_ = false;
    std::string remoteFmtp_;
    int localRtpPort_ = 0;
    int audioCodec_ = -1;
    int audioPayload_ = -1;
    std::string autResult_, realm_, nonce_, cNonce_, opaque_, qop_, autLine_;
    std::string numberToTransfer_, lineToTransfer_;
    int lastStatus_ = 0;
    std::string lastStatusFullString_, reason_;
    int okSeqNum_ = -1;
    bool established_ = false;
    int telephoneEvent_ = 101;
    int telephoneEventRate_ = 8000;
    std::string offerDirection_;
    int tag_ = 0;
    int lineRef_ = 0;
    std::string userInput_;
    int silenceThreshold_ = 800;
    int silenceTimeout_ = 5000;
    bool enableAudioIn_ = true;
    bool enableAudioOut_ = true;
    int audioInDeviceID_ = -1;
    int audioOutDeviceID_ = -1;
    bool active_ = false;
    std::unique_ptr<ICallMedia> media_;
    TCallEvent ringBackEvent_, silenceEvent_, dtmfEvent_, connectEvent_, disconnectEvent_, stopPlayingEvent_;
};

// The engine's ordered list of calls, one reference each, with its own lock.
class TSipCalls {
public:
    void Lock() { mutex_.lock(); }
    void Unlock() { mutex_.unlock(); }
    void lock() { Lock(); }  // BasicLockable, for scoped locks
    void unlock() { Unlock(); }
    void AddCall(const ISipCallPtr& call);
    void DelCall(const ISipCallPtr& call);
    ISipCallPtr GetCall(int index);
    int Count();
    void Clear();
    std::vector<ISipCallPtr> Snapshot();
    ISipCallPtr FindCall(const std::string& callID);

private:
    std::recursive_mutex mutex_;
    std::vector<ISipCallPtr> items_;
};

}  // namespace vela::voice
