// SIP engine enumerations, reference types and the event sink shared by the engine, calls and the phone.
#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

namespace vela::voice {

using TSipTime = std::chrono::system_clock::time_point;

enum TAccountState : int {
    rsDisconnected,
    rsStunRequest,
    rsConnecting,
    rsAutConnecting,
    rsConnected,
    rsDisconnecting,
    rsAutDisconnecting
};

enum TCallState : int {
    csInactive,
    csConnecting,
    csAutConnecting,
    csRinging,
    csActive,
    csDisconnecting,
    csAutDisconnecting,
    csHold,
    csTransferring,
    csAutTransferring
};

enum TCallType : int { ctOutgoing, ctIncoming };

enum TDtmfMethod : int { dtmfInBand, dtmfRFC2833, dtmfSipInfo };

// Names of the values as they appear in logs and in the command-line phone.
const char* AccountStateName(TAccountState state);
const char* CallStateName(TCallState state);

class ISipAccount;
class ISipCall;
class ISipEngine;
using ISipAccountPtr = std::shared_ptr<ISipAccount>;
using ISipCallPtr = std::shared_ptr<ISipCall>;
using ISipEnginePtr = std::shared_ptr<ISipEngine>;

// The sink of every engine event. Called on the engine's threads (socket thread, media threads, or
// the caller's thread for audio open/close); implementations must not block. Call and account events
// come after the engine released that call's or account's lock, so they may call back into the engine;
// OnAudioOpen, OnAudioClose and OnLog come where they happen, under the engine's locks, and must not.
class ISipEventHandler {
public:
    virtual ~ISipEventHandler() = default;
    virtual void OnInvite(const ISipCallPtr& call) = 0;
    virtual void OnRingBack(const ISipCallPtr& call) = 0;
    virtual void OnSilence(const ISipCallPtr& call) = 0;
    virtual void OnDtmf(const ISipCallPtr& call, char digit) = 0;
    virtual void OnConnect(const ISipCallPtr& call) = 0;
    virtual void OnDisconnect(const ISipCallPtr& call) = 0;
    virtual void OnStopPlaying(const ISipCallPtr& call) = 0;
    virtual void OnAccountRegistered(const ISipAccountPtr& account) = 0;
    virtual void OnAccountUnregistered(const ISipAccountPtr& account) = 0;
    virtual void OnLog(const std::string& text) = 0;
    virtual void OnAudioOpen(const ISipCallPtr& call) = 0;
    virtual void OnAudioClose(const ISipCallPtr& call) = 0;
    // The far end of Original transferred us: Placed, the call to the target, takes its place.
    virtual void OnTransferred(const ISipCallPtr& original, const ISipCallPtr& placed) = 0;
};
using ISipEventHandlerPtr = std::shared_ptr<ISipEventHandler>;

// An event handler that ignores everything; convenient base for sinks that want a few events.
class TSipEventHandlerBase : public ISipEventHandler {
public:
    void OnInvite(const ISipCallPtr&) override {}
    void OnRingBack(const ISipCallPtr&) override {}
    void OnSilence(const ISipCallPtr&) override {}
    void OnDtmf(const ISipCallPtr&, char) override {}
    void OnConnect(const ISipCallPtr&) override {}
    void OnDisconnect(const ISipCallPtr&) override {}
    void OnStopPlaying(const ISipCallPtr&) override {}
    void OnAccountRegistered(const ISipAccountPtr&) override {}
    void OnAccountUnregistered(const ISipAccountPtr&) override {}
    void OnLog(const std::string&) override {}
    void OnAudioOpen(const ISipCallPtr&) override {}
    void OnAudioClose(const ISipCallPtr&) override {}
    void OnTransferred(const ISipCallPtr&, const ISipCallPtr&) override {}
};

// Errors raised by the engine carry the fixed English texts ("not active", "Already active", ...).
class ESipError : public std::runtime_error {
public:
    explicit ESipError(const char* text) : std::runtime_error(text) {}
    explicit ESipError(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace vela::voice
