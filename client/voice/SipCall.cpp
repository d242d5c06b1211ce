// TCall: a call's dialog data, state changes with their disconnect notification, media start and stop
// through the ICallMedia hook, and the engine's locked list of calls.
#include "client/voice/SipCall.h"

#include "client/voice/SipIds.h"

#include <algorithm>
#include <random>

namespace vela::voice {

void TCallEvent::Set() {
    std::lock_guard lock(mutex_);
    signalled_ = true;
    cv_.notify_one();
}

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
    std::shared_ptr<TCall> call(new TCall());
    call->account_ = account;
    call->handler_ = handler;
    if (sessionID < 0) {
        static thread_local std::mt19937 random{std::random_device{}()};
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

int TCall::GetRouteSetCount() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(routeSet_.size());
}

std::string TCall::GetRouteSetItem(int index) {
    std::lock_guard lock(mutex_);
    if (index < 0 || index >= static_cast<int>(routeSet_.size())) return {};
    return routeSet_[static_cast<std::size_t>(index)];
}

void TCall::AssignRouteSet(const std::vector<std::string>& recordRouteEntries) {
    std::lock_guard lock(mutex_);
    routeSet_.assign(recordRouteEntries.rbegin(), recordRouteEntries.rend());
}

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
    const bool ended = value == csInactive && state_ != csInactive;
    state_ = value;
    if (media_) media_->Refresh();
    if (ended) {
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
    ++lockDepth_;
}

void TCall::Unlock() {
    bool deliver = false;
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
    TCallLock lock(*this);  // delivered when this hold, or the outermost one, ends
    std::lock_guard raised(raisedMutex_);
    raised_.push_back(std::move(event));
}

// Runs without the call lock. Events raised meanwhile by other threads join the queue, so each call's
// events keep their order.
void TCall::DeliverRaised() {
    const ISipCallPtr self = Self();
    for (;;) {
        std::function<void(const ISipCallPtr&)> event;
        {
            std::lock_guard raised(raisedMutex_);
            if (raised_.empty()) {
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
            return;
        }
        active_ = true;
    } else {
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

std::string TCall::GetUserInput() {
    std::lock_guard lock(mutex_);
    return userInput_;
}

void TCall::SetUserInput(const std::string& value) {
    std::lock_guard lock(mutex_);
    userInput_ = value;
}

std::string TCall::GetReason() {
    std::lock_guard lock(mutex_);
    return reason_;
}

void TCall::SetReason(const std::string& value) {
    std::lock_guard lock(mutex_);
    reason_ = value;
}

int TCall::GetLastStatus() {
    std::lock_guard lock(mutex_);
    return lastStatus_;
}

void TCall::SetLastStatus(int value) {
    std::lock_guard lock(mutex_);
    lastStatus_ = value;
}

std::string TCall::GetLastStatusFullString() {
    std::lock_guard lock(mutex_);
    return lastStatusFullString_;
}

void TCall::SetLastStatusFullString(const std::string& value) {
    std::lock_guard lock(mutex_);
    lastStatusFullString_ = value;
}

int TCall::GetLine_Ref() {
    std::lock_guard lock(mutex_);
    return lineRef_;
}

void TCall::SetLine_Ref(int value) {
    std::lock_guard lock(mutex_);
    lineRef_ = value;
}

int TCall::GetTag() {
    std::lock_guard lock(mutex_);
    return tag_;
}

void TCall::SetTag(int value) {
    std::lock_guard lock(mutex_);
    tag_ = value;
}

std::string TCall::GetNumberToTransfer() {
    std::lock_guard lock(mutex_);
    return numberToTransfer_;
}

void TCall::SetNumberToTransfer(const std::string& value) {
    std::lock_guard lock(mutex_);
    numberToTransfer_ = value;
}

std::string TCall::GetLineToTransfer() {
    std::lock_guard lock(mutex_);
    return lineToTransfer_;
}

void TCall::SetLineToTransfer(const std::string& value) {
    std::lock_guard lock(mutex_);
    lineToTransfer_ = value;
}

int TCall::GetRemoteSeqNum() {
    std::lock_guard lock(mutex_);
    return remoteSeqNum_;
}

void TCall::SetRemoteSeqNum(int value) {
    std::lock_guard lock(mutex_);
    remoteSeqNum_ = value;
}

int TCall::GetLocalSeqNum() {
    std::lock_guard lock(mutex_);
    return localSeqNum_;
}

void TCall::SetLocalSeqNum(int value) {
    std::lock_guard lock(mutex_);
    localSeqNum_ = value;
}

std::string TCall::GetRemoteTarget() {
    std::lock_guard lock(mutex_);
    return remoteTarget_;
}

void TCall::SetRemoteTarget(const std::string& value) {
    std::lock_guard lock(mutex_);
    remoteTarget_ = value;
}

std::string TCall::GetRemoteUser() {
    std::lock_guard lock(mutex_);
    return remoteUser_;
}

void TCall::SetRemoteUser(const std::string& value) {
    std::lock_guard lock(mutex_);
    remoteUser_ = value;
}

std::string TCall::GetAutLine() {
    std::lock_guard lock(mutex_);
    return autLine_;
}

void TCall::SetAutLine(const std::string& value) {
    std::lock_guard lock(mutex_);
    autLine_ = value;
}

std::string TCall::GetFromAddr() {
    std::lock_guard lock(mutex_);
    return fromAddr_;
}

void TCall::SetFromAddr(const std::string& value) {
    std::lock_guard lock(mutex_);
    fromAddr_ = value;
}

std::string TCall::GetToAddr() {
    std::lock_guard lock(mutex_);
    return toAddr_;
}

void TCall::SetToAddr(const std::string& value) {
    std::lock_guard lock(mutex_);
    toAddr_ = value;
}

int TCall::GetSilenceTimeout() {
    std::lock_guard lock(mutex_);
    return silenceTimeout_;
}

void TCall::SetSilenceTimeout(int value) {
    std::lock_guard lock(mutex_);
    silenceTimeout_ = value;
}

int TCall::GetSilenceThreshold() {
    std::lock_guard lock(mutex_);
    return silenceThreshold_;
}

void TCall::SetSilenceThreshold(int value) {
    std::lock_guard lock(mutex_);
    silenceThreshold_ = value;
}

int TCall::GetContactPort() {
    std::lock_guard lock(mutex_);
    return contactPort_;
}

void TCall::SetContactPort(int value) {
    std::lock_guard lock(mutex_);
    contactPort_ = value;
}

std::string TCall::GetSendRecv() {
    std::lock_guard lock(mutex_);
    return sendRecv_;
}

void TCall::SetSendRecv(const std::string& value) {
    std::lock_guard lock(mutex_);
    sendRecv_ = value;
}

std::string TCall::GetContactServerIP() {
    std::lock_guard lock(mutex_);
    return contactServerIP_;
}

void TCall::SetContactServerIP(const std::string& value) {
    std::lock_guard lock(mutex_);
    contactServerIP_ = value;
}

int TCall::GetSessionNo() {
    std::lock_guard lock(mutex_);
    return sessionNo_;
}

void TCall::SetSessionNo(int value) {
    std::lock_guard lock(mutex_);
    sessionNo_ = value;
}

int TCall::GetSessionID() {
    std::lock_guard lock(mutex_);
    return sessionID_;
}

void TCall::SetSessionID(int value) {
    std::lock_guard lock(mutex_);
    sessionID_ = value;
}

int TCall::GetAudioCodec() {
    std::lock_guard lock(mutex_);
    return audioCodec_;
}

void TCall::SetAudioCodec(int value) {
    std::lock_guard lock(mutex_);
    audioCodec_ = value;
    if (media_) media_->Refresh();
}

int TCall::GetAudioPayload() {
    std::lock_guard lock(mutex_);
    return audioPayload_;
}

void TCall::SetAudioPayload(int value) {
    std::lock_guard lock(mutex_);
    audioPayload_ = value;
    if (media_) media_->Refresh();
}

TCallType TCall::GetCallType() {
    std::lock_guard lock(mutex_);
    return callType_;
}

void TCall::SetCallType(TCallType value) {
    std::lock_guard lock(mutex_);
    callType_ = value;
}

std::string TCall::GetBranch() {
    std::lock_guard lock(mutex_);
    return branch_;
}

void TCall::SetBranch(const std::string& value) {
    std::lock_guard lock(mutex_);
    branch_ = value;
}

std::string TCall::GetVia() {
    std::lock_guard lock(mutex_);
    return via_;
}

void TCall::SetVia(const std::string& value) {
    std::lock_guard lock(mutex_);
    via_ = value;
}

std::string TCall::GetViaAddress() {
    std::lock_guard lock(mutex_);
    return viaAddress_;
}

void TCall::SetViaAddress(const std::string& value) {
    std::lock_guard lock(mutex_);
    viaAddress_ = value;
}

std::string TCall::GetViaPort() {
    std::lock_guard lock(mutex_);
    return viaPort_;
}

void TCall::SetViaPort(const std::string& value) {
    std::lock_guard lock(mutex_);
    viaPort_ = value;
}

std::string TCall::GetAutResult() {
    std::lock_guard lock(mutex_);
    return autResult_;
}

void TCall::SetAutResult(const std::string& value) {
    std::lock_guard lock(mutex_);
    autResult_ = value;
}

int TCall::GetLocalRtpPort() {
    std::lock_guard lock(mutex_);
    return localRtpPort_;
}

void TCall::SetLocalRtpPort(int value) {
    std::lock_guard lock(mutex_);
    localRtpPort_ = value;
}

int TCall::GetRemoteRtpPort() {
    std::lock_guard lock(mutex_);
    return remoteRtpPort_;
}

void TCall::SetRemoteRtpPort(int value) {
    std::lock_guard lock(mutex_);
    remoteRtpPort_ = value;
    if (media_) media_->Refresh();
}

int TCall::GetRemoteRtcpPort() {
    std::lock_guard lock(mutex_);
    return remoteRtcpPort_;
}

void TCall::SetRemoteRtcpPort(int value) {
    std::lock_guard lock(mutex_);
    remoteRtcpPort_ = value;
    if (media_) media_->Refresh();
}

bool TCall::GetRemoteRtcpMux() {
    std::lock_guard lock(mutex_);
    return remoteRtcpMux_;
}

void TCall::SetRemoteRtcpMux(bool value) {
    std::lock_guard lock(mutex_);
    remoteRtcpMux_ = value;
    if (media_) media_->Refresh();
}

std::string TCall::GetRemoteFmtp() {
    std::lock_guard lock(mutex_);
    return remoteFmtp_;
}

void TCall::SetRemoteFmtp(const std::string& value) {
    std::lock_guard lock(mutex_);
    remoteFmtp_ = value;
    if (media_) media_->Refresh();
}

std::string TCall::GetRemoteRtpAddress() {
    std::lock_guard lock(mutex_);
    return remoteRtpAddress_;
}

void TCall::SetRemoteRtpAddress(const std::string& value) {
    std::lock_guard lock(mutex_);
    remoteRtpAddress_ = value;
    if (media_) media_->Refresh();
}

std::string TCall::GetCallID() {
    std::lock_guard lock(mutex_);
    return callID_;
}

void TCall::SetCallID(const std::string& value) {
    std::lock_guard lock(mutex_);
    callID_ = value;
}

std::string TCall::GetLocalTag() {
    std::lock_guard lock(mutex_);
    return localTag_;
}

void TCall::SetLocalTag(const std::string& value) {
    std::lock_guard lock(mutex_);
    localTag_ = value;
}

std::string TCall::GetRemoteTag() {
    std::lock_guard lock(mutex_);
    return remoteTag_;
}

void TCall::SetRemoteTag(const std::string& value) {
    std::lock_guard lock(mutex_);
    remoteTag_ = value;
}

bool TCall::GetOnHold() {
    std::lock_guard lock(mutex_);
    return onHold_;
}

void TCall::SetOnHold(bool value) {
    std::lock_guard lock(mutex_);
    onHold_ = value;
    if (media_) media_->Refresh();
}

std::string TCall::GetRemoteURI() {
    std::lock_guard lock(mutex_);
    return remoteURI_;
}

void TCall::SetRemoteURI(const std::string& value) {
    std::lock_guard lock(mutex_);
    remoteURI_ = value;
}

std::string TCall::GetLocalURI() {
    std::lock_guard lock(mutex_);
    return localURI_;
}

void TCall::SetLocalURI(const std::string& value) {
    std::lock_guard lock(mutex_);
    localURI_ = value;
}

std::string TCall::GetServer() {
    std::lock_guard lock(mutex_);
    return server_;
}

void TCall::SetServer(const std::string& value) {
    std::lock_guard lock(mutex_);
    server_ = value;
}

bool TCall::GetEnableAudioOut() {
    std::lock_guard lock(mutex_);
    return enableAudioOut_;
}

void TCall::SetEnableAudioOut(bool value) {
    std::lock_guard lock(mutex_);
    enableAudioOut_ = value;
    if (media_) media_->Refresh();
}

int TCall::GetAudioOutDeviceID() {
    std::lock_guard lock(mutex_);
    return audioOutDeviceID_;
}

void TCall::SetAudioOutDeviceID(int value) {
    std::lock_guard lock(mutex_);
    audioOutDeviceID_ = value;
}

int TCall::GetAudioInDeviceID() {
    std::lock_guard lock(mutex_);
    return audioInDeviceID_;
}

void TCall::SetAudioInDeviceID(int value) {
    std::lock_guard lock(mutex_);
    audioInDeviceID_ = value;
}

bool TCall::GetEnableAudioIn() {
    std::lock_guard lock(mutex_);
    return enableAudioIn_;
}

void TCall::SetEnableAudioIn(bool value) {
    std::lock_guard lock(mutex_);
    enableAudioIn_ = value;
    if (media_) media_->Refresh();
}

ISipAccountPtr TCall::GetAccount() {
    std::lock_guard lock(mutex_);
    return account_;
}

void TCall::SetAccount(const ISipAccountPtr& value) {
    std::lock_guard lock(mutex_);
    account_ = value;
}

std::string TCall::GetQop() {
    std::lock_guard lock(mutex_);
    return qop_;
}

void TCall::SetQop(const std::string& value) {
    std::lock_guard lock(mutex_);
    qop_ = value;
}

std::string TCall::GetOpaque() {
    std::lock_guard lock(mutex_);
    return opaque_;
}

void TCall::SetOpaque(const std::string& value) {
    std::lock_guard lock(mutex_);
    opaque_ = value;
}

std::string TCall::GetNonce() {
    std::lock_guard lock(mutex_);
    return nonce_;
}

void TCall::SetNonce(const std::string& value) {
    std::lock_guard lock(mutex_);
    nonce_ = value;
}

std::string TCall::GetCNonce() {
    std::lock_guard lock(mutex_);
    return cNonce_;
}

void TCall::SetCNonce(const std::string& value) {
    std::lock_guard lock(mutex_);
    cNonce_ = value;
}

std::string TCall::GetRealm() {
    std::lock_guard lock(mutex_);
    return realm_;
}

void TCall::SetRealm(const std::string& value) {
    std::lock_guard lock(mutex_);
    realm_ = value;
}

bool TCall::GetEstablished() {
    std::lock_guard lock(mutex_);
    return established_;
}

void TCall::SetEstablished(bool value) {
    std::lock_guard lock(mutex_);
    established_ = value;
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
    telephoneEvent_ = payload;
    telephoneEventRate_ = clockRate;
    if (media_) media_->Refresh();
}

std::string TCall::GetOfferDirection() {
    std::lock_guard lock(mutex_);
    return offerDirection_;
}

void TCall::SetOfferDirection(const std::string& value) {
    std::lock_guard lock(mutex_);
    offerDirection_ = value;
    if (media_) media_->Refresh();
}

int TCall::GetOkSeqNum() {
    std::lock_guard lock(mutex_);
    return okSeqNum_;
}

void TCall::SetOkSeqNum(int value) {
    std::lock_guard lock(mutex_);
    okSeqNum_ = value;
}

void TSipCalls::AddCall(const ISipCallPtr& call) {
    std::lock_guard lock(mutex_);
    items_.push_back(call);
}

void TSipCalls::DelCall(const ISipCallPtr& call) {
    std::lock_guard lock(mutex_);
    std::erase(items_, call);
}

ISipCallPtr TSipCalls::GetCall(int index) {
    std::lock_guard lock(mutex_);
    if (index < 0 || index >= static_cast<int>(items_.size())) return nullptr;
    return items_[static_cast<std::size_t>(index)];
}

int TSipCalls::Count() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(items_.size());
}

void TSipCalls::Clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
}

std::vector<ISipCallPtr> TSipCalls::Snapshot() {
    std::lock_guard lock(mutex_);
    return items_;
}

ISipCallPtr TSipCalls::FindCall(const std::string& callID) {
    std::lock_guard lock(mutex_);
    for (const auto& call : items_)
        if (call->GetCallID() == callID) return call;
    return nullptr;
}

}  // namespace vela::voice
