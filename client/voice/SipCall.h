// A SIP call (TCall / ISipCall): its dialog data, digest challenge, state and the auto-reset events
// that synchronous callers wait on. The media side is reached through the ICallMedia hook.
#pragma once

#include "client/voice/LockedList.h"
#include "client/voice/SipCallFields.h"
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

    // The plain fields' GetName and SetName (SipCallFields.h).
#define VELA_SIP_CALL_DECLARE(Type, Name, member, init) \
    virtual Type Get##Name() = 0;                       \
    virtual void Set##Name(TFieldArg<Type> value) = 0;
    VELA_SIP_CALL_FIELDS(VELA_SIP_CALL_DECLARE, VELA_SIP_CALL_DECLARE)
#undef VELA_SIP_CALL_DECLARE

    virtual TCallEvent& GetRingBackEvent() = 0;
    virtual TCallEvent& GetSilenceEvent() = 0;
    virtual TCallEvent& GetDtmfEvent() = 0;
    virtual TCallEvent& GetConnectEvent() = 0;
    virtual TCallEvent& GetDisconnectEvent() = 0;
    virtual TCallEvent& GetStopPlayingEvent() = 0;
    virtual int GetRouteSetCount() = 0;
    virtual std::string GetRouteSetItem(int index) = 0;  // stored order: reverse of the Record-Route entries
    // One "Route: " line with the stored entries joined by commas (nothing for an empty set).
    virtual std::string GetRoute() = 0;
    // Takes the Record-Route entries of a message (in order of appearance), stored reversed.
    virtual void AssignRouteSet(const std::vector<std::string>& recordRouteEntries) = 0;
    // ROUTES and RECROUTES of outgoing messages: one line per stored entry, walked from the end.
    virtual std::string GetRouteRecord() = 0;
    virtual std::string GetRecordRoute() = 0;
    virtual TSipTime GetCallTime() = 0;
    // Media running; SetActive starts (OnAudioOpen, then the media) or stops it (media, then OnAudioClose).
    virtual bool GetActive() = 0;
    virtual void SetActive(bool value) = 0;
    // The call lock. Events raised while it is held reach the handler once the outermost hold ends, in
    // the order they were raised, so no handler runs under the lock and calls back into a locked engine.
    // The audio hooks (OnAudioOpen, OnAudioClose and the log line of a failed start) are the exception:
    // they belong to starting and stopping the media and run in place.
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    virtual void Raise(TRaisedCallEvent event) = 0;
    virtual TCallState GetState() = 0;
    // Stores the state; a change to csInactive raises OnDisconnect; csInactive signals the disconnect event
    // (after OnDisconnect when that is raised).
    virtual void SetState(TCallState value) = 0;
    // The telephone-event payload number the far end's SDP named for the call's audio clock, and that
    // clock rate (101 at 8000 when it named none).
    virtual int GetTelephoneEvent() = 0;
    virtual int GetTelephoneEventRate() = 0;
    virtual void SetTelephoneEvent(int payload, int clockRate) = 0;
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
#define VELA_SIP_CALL_OVERRIDE(Type, Name, member, init) \
    Type Get##Name() override;                           \
    void Set##Name(TFieldArg<Type> value) override;
    VELA_SIP_CALL_FIELDS(VELA_SIP_CALL_OVERRIDE, VELA_SIP_CALL_OVERRIDE)
#undef VELA_SIP_CALL_OVERRIDE
    TCallEvent& GetRingBackEvent() override {
        return ringBackEvent_;
    }
    TCallEvent& GetSilenceEvent() override {
        return silenceEvent_;
    }
    TCallEvent& GetDtmfEvent() override {
        return dtmfEvent_;
    }
    TCallEvent& GetConnectEvent() override {
        return connectEvent_;
    }
    TCallEvent& GetDisconnectEvent() override {
        return disconnectEvent_;
    }
    TCallEvent& GetStopPlayingEvent() override {
        return stopPlayingEvent_;
    }
    int GetRouteSetCount() override;
    std::string GetRouteSetItem(int index) override;
    std::string GetRoute() override;
    void AssignRouteSet(const std::vector<std::string>& recordRouteEntries) override;
    std::string GetRouteRecord() override;
    std::string GetRecordRoute() override;
    TSipTime GetCallTime() override;
    bool GetActive() override;
    void SetActive(bool value) override;
    void Lock() override;
    void Unlock() override;
    void Raise(TRaisedCallEvent event) override;
    TCallState GetState() override;
    void SetState(TCallState value) override;
    int GetTelephoneEvent() override;
    int GetTelephoneEventRate() override;
    void SetTelephoneEvent(int payload, int clockRate) override;
    ISipEventHandlerPtr GetEventHandler() override {
        return handler_;
    }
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
    ISipEventHandlerPtr handler_;
    TCallState state_ = csInactive;
    std::vector<std::string> routeSet_;
    TSipTime callTime_;
    int telephoneEvent_ = 101;
    int telephoneEventRate_ = 8000;
    bool active_ = false;
#define VELA_SIP_CALL_MEMBER(Type, Name, member, init) Type member = init;
    VELA_SIP_CALL_FIELDS(VELA_SIP_CALL_MEMBER, VELA_SIP_CALL_MEMBER)
#undef VELA_SIP_CALL_MEMBER
    std::unique_ptr<ICallMedia> media_;  // destroyed before the fields above, which it may read
    TCallEvent ringBackEvent_, silenceEvent_, dtmfEvent_, connectEvent_, disconnectEvent_, stopPlayingEvent_;
};

// The engine's ordered list of calls, one reference each, with its own lock.
class TSipCalls : private TLockedList<ISipCallPtr> {
public:
    using TLockedList::Clear;
    using TLockedList::Count;
    using TLockedList::Lock;
    using TLockedList::lock;
    using TLockedList::Snapshot;
    using TLockedList::Unlock;
    using TLockedList::unlock;
    void AddCall(const ISipCallPtr& call) { Add(call); }
    void DelCall(const ISipCallPtr& call) { Remove(call); }
    ISipCallPtr GetCall(int index) { return At(index); }
    ISipCallPtr FindCall(const std::string& callID);
};

}  // namespace vela::voice
