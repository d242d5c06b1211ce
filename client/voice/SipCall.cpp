// TCall: a call's dialog data, state changes with their disconnect notification, media start and stop
// through the ICallMedia hook, and the engine's locked list of calls.
#include "client/voice/SipCall.h"

#include "client/voice/SipIds.h"

#include <algorithm>
#include <random>

namespace vela::voice {

// Sets the flag even when nobody is waiting, so the next Wait returns at once; the flag stays set
// until a waiter consumes it in Wait or Reset clears it.
void TCallEvent::Set() {
    std::lock_guard lock(mutex_);
    signalled_ = true;
    cv_.notify_one();
}

// A pulse with no thread counted in waiters_ is dropped, unlike Set; with waiters, notify_one
// wakes one, and the first to see the flag clears it.
void TCallEvent::Pulse() {
    std::lock_guard lock(mutex_);
    if (waiters_ > 0) {
        signalled_ = true;
        cv_.notify_one();
    }
}

void TCallEvent::Reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
}

// waiters_ is counted under the mutex so Pulse can see this waiter. A successful wait clears the
// flag, which makes the event auto-reset: one Set releases one Wait. A timeout returns false and
// leaves the flag as it was.
bool TCallEvent::Wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    ++waiters_;
    bool got = cv_.wait_for(lock, timeout, [this] { return signalled_; });
    --waiters_;
    if (got) signalled_ = false;
    return got;
}

std::shared_ptr<TCall> TCall::Create(const ISipAccountPtr& account, const ISipEventHandlerPtr& handler,
                                     const std::string& callID, int sessionID) {
    // The constructor is private, so the call is built with new inside Create; Self() relies on
    // shared_from_this and therefore needs an instance owned by a shared_ptr.
    std::shared_ptr<TCall> call(new TCall());
    call->account_ = account;
    call->handler_ = handler;
    if (sessionID < 0) {
        static thread_local std::mt19937 random{std::random_device{}()};
        // random() % 55000 gives 0 to 54999, so generated session IDs fall in 1234 to 56233.
        sessionID = 1234 + static_cast<int>(random() % 55000);
    }
    call->sessionID_ = sessionID;
    call->branch_ = GenerateBranch();
    call->callTime_ = std::chrono::system_clock::now();
    call->callID_ = callID.empty() ? NewStrGuid() : callID;
    call->localTag_ = GenerateTag();
    return call;
}

TCall::~TCall() {
    // Destroying the call stops its media; no events are raised any more.
    if (media_ && active_) media_->Stop();
}

// The plain fields' accessors (SipCallFields.h).
#define VELA_SIP_CALL_DEFINE(Type, Name, member, init) \
    Type TCall::Get##Name() {                          \
        std::lock_guard lock(mutex_);                  \
        return member;                                 \
    }                                                  \
    void TCall::Set##Name(TFieldArg<Type> value) {     \
        std::lock_guard lock(mutex_);                  \
        member = value;                                \
    }
// The media is refreshed while the call lock is still held, so it reads the new value together
// with the other fields.
#define VELA_SIP_CALL_DEFINE_MEDIA(Type, Name, member, init) \
    Type TCall::Get##Name() {                                \
        std::lock_guard lock(mutex_);                        \
        return member;                                       \
    }                                                        \
    void TCall::Set##Name(TFieldArg<Type> value) {           \
        std::lock_guard lock(mutex_);                        \
        member = value;                                      \
        if (media_) media_->Refresh();                       \
    }
VELA_SIP_CALL_FIELDS(VELA_SIP_CALL_DEFINE, VELA_SIP_CALL_DEFINE_MEDIA)
#undef VELA_SIP_CALL_DEFINE
#undef VELA_SIP_CALL_DEFINE_MEDIA

int TCall::GetRouteSetCount() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(routeSet_.size());
}

std::string TCall::GetRouteSetItem(int index) {
    std::lock_guard lock(mutex_);
    // An index outside 0 to count-1 yields an empty string instead of failing.
    if (index < 0 || index >= static_cast<int>(routeSet_.size())) return {};
    return routeSet_[static_cast<std::size_t>(index)];
}

void TCall::AssignRouteSet(const std::vector<std::string>& recordRouteEntries) {
    std::lock_guard lock(mutex_);
    // Stored reversed: Record-Route entries A, B, C arriving in that order are kept as C, B, A.
    routeSet_.assign(recordRouteEntries.rbegin(), recordRouteEntries.rend());
}

// Joins the entries in stored order, so the stored C, B, A gives "Route: C,B,A".
std::string TCall::GetRoute() {
    std::lock_guard lock(mutex_);
    if (routeSet_.empty()) return {};
    std::string line = "Route: ";
    for (std::size_t i = 0; i < routeSet_.size(); ++i)
        line += (i ? "," : "") + routeSet_[i];
    return line + "\r\n";
}

std::string TCall::GetRouteRecord() {
    std::lock_guard lock(mutex_);
    std::string lines;
    // Walking the stored set backwards restores arrival order: C, B, A gives Route lines for A,
    // then B, then C.
    for (auto it = routeSet_.rbegin(); it != routeSet_.rend(); ++it)
        lines += "Route: " + *it + "\r\n";
    return lines;
}

std::string TCall::GetRecordRoute() {
    std::lock_guard lock(mutex_);
    std::string lines;
    for (auto it = routeSet_.rbegin(); it != routeSet_.rend(); ++it)
        lines += "Record-Route: " + *it + "\r\n";
    return lines;
}

TSipTime TCall::GetCallTime() {
    std::lock_guard lock(mutex_);
    return callTime_;
}

TCallState TCall::GetState() {
    std::lock_guard lock(mutex_);
    return state_;
}

void TCall::SetState(TCallState value) {
    TCallLock lock(*this);  // a counted hold: its end delivers the disconnect event
    // ended is computed before state_ is overwritten, so only a real change to csInactive raises
    // OnDisconnect.
    const bool ended = value == csInactive && state_ != csInactive;
    state_ = value;
    if (media_) media_->Refresh();
    if (ended) {
        // The queued event runs when the outermost hold ends, after the lock is released, and sets
        // the disconnect event after OnDisconnect has returned. Setting csInactive again signals
        // the event at once without OnDisconnect.
        Queue([this](const ISipCallPtr& self) {
            if (handler_) handler_->OnDisconnect(self);
            disconnectEvent_.Set();
        });
    } else if (value == csInactive) {
        disconnectEvent_.Set();
    }
}

void TCall::Lock() {
    mutex_.lock();
    // mutex_ is recursive, so lockDepth_ counts the owner's nested holds; only the outermost
    // Unlock may deliver events.
    ++lockDepth_;
}

void TCall::Unlock() {
    bool deliver = false;
    // The claim to deliver is taken under raisedMutex_ while mutex_ is still held. If another
    // thread is already delivering, nothing is claimed, and the new events are handled by that
    // thread's loop.
    if (--lockDepth_ == 0) {
        std::lock_guard raised(raisedMutex_);
        deliver = !raised_.empty() && !delivering_;
        if (deliver) delivering_ = true;
    }
    mutex_.unlock();
    if (deliver) DeliverRaised();
}

void TCall::Raise(TRaisedCallEvent event) {
    Queue([this, event = std::move(event)](const ISipCallPtr& self) {
        if (handler_) event(*handler_, self);
    });
}

void TCall::Queue(std::function<void(const ISipCallPtr& self)> event) {
    // The TCallLock makes even a caller that holds no lock trigger delivery when this scope ends.
    TCallLock lock(*this);  // delivered when this hold, or the outermost one, ends
    std::lock_guard raised(raisedMutex_);
    raised_.push_back(std::move(event));
}

// Runs without the call lock. Events raised meanwhile by other threads join the queue, so each call's
// events keep their order.
void TCall::DeliverRaised() {
    // The Self reference keeps the call alive while its handlers run.
    const ISipCallPtr self = Self();
    for (;;) {
        std::function<void(const ISipCallPtr&)> event;
        {
            std::lock_guard raised(raisedMutex_);
            if (raised_.empty()) {
                // delivering_ is cleared only under raisedMutex_ and only once the queue is empty.
                // An event pushed at the same time is either taken by this loop or makes the next
                // Unlock start a new delivery.
                delivering_ = false;
                return;
            }
            event = std::move(raised_.front());
            raised_.pop_front();
        }
        try {
            event(self);
        } catch (const std::exception& e) {
            // A handler's failure is its own: the engine's lock holder goes on, and so do later events.
            try {
                if (handler_) handler_->OnLog(std::string("<SIP ERROR>") + e.what());
            } catch (...) {
            }
        } catch (...) {
        }
    }
}

bool TCall::GetActive() {
    std::lock_guard lock(mutex_);
    return active_;
}

void TCall::SetActive(bool value) {
    // SetActive holds the call lock across OnAudioOpen, OnAudioClose and the media calls, so those
    // hooks run under it.
    std::lock_guard lock(mutex_);
    if (value == active_) return;
    if (value) {
        if (handler_) handler_->OnAudioOpen(Self());
        try {
            if (media_) media_->Start();
        } catch (const std::exception& e) {
            // The call goes on without media (its RTP port could not be opened); the signalling continues.
            if (handler_) {
                handler_->OnLog(std::string("<SIP ERROR>") + e.what());
                handler_->OnAudioClose(Self());
            }
            // If the media fails to start, active_ stays false, so a later SetActive(true) tries
            // again.
            return;
        }
        active_ = true;
    } else {
        // active_ is cleared before the media stops; OnAudioClose comes last.
        active_ = false;
        if (media_) media_->Stop();
        if (handler_) handler_->OnAudioClose(Self());
    }
}

ICallMedia* TCall::GetMedia() {
    std::lock_guard lock(mutex_);
    return media_.get();
}

void TCall::SetMedia(std::unique_ptr<ICallMedia> media) {
    std::lock_guard lock(mutex_);
    media_ = std::move(media);
}

int TCall::GetTelephoneEvent() {
    std::lock_guard lock(mutex_);
    return telephoneEvent_;
}

int TCall::GetTelephoneEventRate() {
    std::lock_guard lock(mutex_);
    return telephoneEventRate_;
}

void TCall::SetTelephoneEvent(int payload, int clockRate) {
    std::lock_guard lock(mutex_);
    // Both values are stored under one hold before the refresh, so the media never reads a payload
    // number paired with the wrong clock rate.
    telephoneEvent_ = payload;
    telephoneEventRate_ = clockRate;
    if (media_) media_->Refresh();
}

ISipCallPtr TSipCalls::FindCall(const std::string& callID) {
    // Compares the Call-ID of each call in list order and takes the first match.
    return FindFirst([&callID](const ISipCallPtr& call) { return call->GetCallID() == callID; });
}

}  // namespace vela::voice
