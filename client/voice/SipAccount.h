// A SIP account (one registered identity): its registration state, stored digest challenge and the
// addresses used for its requests, plus the locked list of accounts the engine keeps.
#pragma once

#include "client/voice/LockedList.h"
#include "client/voice/SipEngineTypes.h"

#include <mutex>
#include <string>
#include <vector>

namespace vela::voice {

// Account interface: most fields have a getter and a setter, GetLocalURI and GetFormattedName are
// derived, and GetServerIP has no setter. Lock and Unlock expose the account's own lock, so a
// caller can read or change several fields as one step. TAccountLock pairs the two calls by scope.
class ISipAccount {
public:
    virtual ~ISipAccount() = default;
    virtual std::string GetLocalURI() = 0;  // sip:{User}@{MappedLocalIP}:{LocalPort}
    // The account's CSeq counter; TAccount starts it at 1.
    virtual int GetLocalSeqNum() = 0;
    virtual void SetLocalSeqNum(int value) = 0;
    virtual std::string GetName() = 0;
    virtual void SetName(const std::string& value) = 0;
    virtual std::string GetFormattedName() = 0;  // "\"Name\" " or empty
    // Every Lock needs a matching Unlock on the same thread. TAccount backs both with a recursive
    // mutex, so one thread may lock again while it already holds the account.
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    virtual TAccountState GetState() = 0;
    virtual void SetState(TAccountState value) = 0;
    virtual std::string GetServer() = 0;
    virtual void SetServer(const std::string& value) = 0;
    virtual std::string GetProxy() = 0;
    virtual void SetProxy(const std::string& value) = 0;
    virtual std::string GetSTUN() = 0;
    virtual void SetSTUN(const std::string& value) = 0;
    virtual std::string GetUser() = 0;
    virtual void SetUser(const std::string& value) = 0;
    virtual std::string GetPassword() = 0;
    virtual void SetPassword(const std::string& value) = 0;
    virtual std::string GetRPort() = 0;
    virtual void SetRPort(const std::string& value) = 0;
    virtual std::string GetSTUNIP() = 0;
    virtual void SetSTUNIP(const std::string& value) = 0;
    virtual std::string GetLocalIP() = 0;
    virtual void SetLocalIP(const std::string& value) = 0;
    virtual int GetLocalPort() = 0;
    virtual void SetLocalPort(int value) = 0;
    virtual std::string GetMappedLocalIP() = 0;  // reads as LocalIP while empty
    virtual void SetMappedLocalIP(const std::string& value) = 0;
    virtual std::string GetTag() = 0;
    virtual void SetTag(const std::string& value) = 0;
    virtual int GetServerPort() = 0;
    virtual void SetServerPort(int value) = 0;
    virtual std::string GetRemoteTag() = 0;
    virtual void SetRemoteTag(const std::string& value) = 0;
    virtual std::string GetRes() = 0;
    virtual void SetRes(const std::string& value) = 0;
    virtual std::string GetRealm() = 0;
    virtual void SetRealm(const std::string& value) = 0;
    virtual std::string GetNonce() = 0;
    virtual void SetNonce(const std::string& value) = 0;
    virtual std::string GetCNonce() = 0;
    virtual void SetCNonce(const std::string& value) = 0;
    virtual std::string GetOpaque() = 0;
    virtual void SetOpaque(const std::string& value) = 0;
    virtual std::string GetQop() = 0;
    virtual void SetQop(const std::string& value) = 0;
    virtual std::string GetIMText() = 0;
    virtual void SetIMText(const std::string& value) = 0;
    // Why the last registration failed ("403 Forbidden", "408 Request Timeout"); empty after a success.
    virtual std::string GetFailureReason() = 0;
    virtual void SetFailureReason(const std::string& value) = 0;
    virtual void SetRegistrationTime(TSipTime value) = 0;
    virtual TSipTime GetRegistrationTime() = 0;
    virtual std::string GetBranch() = 0;
    virtual void SetBranch(const std::string& value) = 0;
    virtual std::string GetCallID() = 0;
    virtual void SetCallID(const std::string& value) = 0;
    // There is no setter here; the TAccount constructor comment says this address is resolved from
    // Proxy when set, else from Server.
    virtual std::string GetServerIP() = 0;
    virtual int GetExpires() = 0;
    virtual void SetExpires(int value) = 0;
    virtual std::string GetSIPLogin() = 0;  // reads as User while empty
    virtual void SetSIPLogin(const std::string& value) = 0;
};

// Holds the account's lock for a scope.
class TAccountLock {
public:
    // Locks in the constructor and unlocks in the destructor, so the account is released on every
    // exit from the scope, exceptions included. The account is held by reference and must outlive
    // the lock. Copying is deleted so the unlock cannot run twice.
    explicit TAccountLock(ISipAccount& account) : account_(account) { account_.Lock(); }
    ~TAccountLock() { account_.Unlock(); }
    TAccountLock(const TAccountLock&) = delete;
    TAccountLock& operator=(const TAccountLock&) = delete;

private:
    ISipAccount& account_;
};

// Concrete account. Port, expiry, sequence number and state start from the member initializers
// below; the constructor's five arguments and the setters supply the rest.
class TAccount : public ISipAccount {
public:
    // Server is the registrar host; ServerIP is resolved from Proxy when set, else from Server,
    // and LocalIP is the interface address that reaches ServerIP.
    TAccount(const std::string& stun, const std::string& server, const std::string& proxy,
             const std::string& password, const std::string& user);

    std::string GetLocalURI() override;
    int GetLocalSeqNum() override;
    void SetLocalSeqNum(int value) override;
    std::string GetName() override;
    void SetName(const std::string& value) override;
    std::string GetFormattedName() override;
    // The mutex is recursive, so a thread that already holds the account through TAccountLock can
    // still call the guarded accessors without deadlocking. Each lock still needs its own unlock.
    void Lock() override { mutex_.lock(); }
    void Unlock() override { mutex_.unlock(); }
    TAccountState GetState() override;
    void SetState(TAccountState value) override;
    std::string GetServer() override;
    void SetServer(const std::string& value) override;
    std::string GetProxy() override;
    void SetProxy(const std::string& value) override;
    std::string GetSTUN() override;
    void SetSTUN(const std::string& value) override;
    std::string GetUser() override;
    void SetUser(const std::string& value) override;
    std::string GetPassword() override;
    void SetPassword(const std::string& value) override;
    std::string GetRPort() override;
    void SetRPort(const std::string& value) override;
    std::string GetSTUNIP() override;
    void SetSTUNIP(const std::string& value) override;
    std::string GetLocalIP() override;
    void SetLocalIP(const std::string& value) override;
    int GetLocalPort() override;
    void SetLocalPort(int value) override;
    std::string GetMappedLocalIP() override;
    void SetMappedLocalIP(const std::string& value) override;
    std::string GetTag() override;
    void SetTag(const std::string& value) override;
    int GetServerPort() override;
    void SetServerPort(int value) override;
    std::string GetRemoteTag() override;
    void SetRemoteTag(const std::string& value) override;
    std::string GetRes() override;
    void SetRes(const std::string& value) override;
    std::string GetRealm() override;
    void SetRealm(const std::string& value) override;
    std::string GetNonce() override;
    void SetNonce(const std::string& value) override;
    std::string GetCNonce() override;
    void SetCNonce(const std::string& value) override;
    std::string GetOpaque() override;
    void SetOpaque(const std::string& value) override;
    std::string GetQop() override;
    void SetQop(const std::string& value) override;
    std::string GetIMText() override;
    void SetIMText(const std::string& value) override;
    std::string GetFailureReason() override;
    void SetFailureReason(const std::string& value) override;
    void SetRegistrationTime(TSipTime value) override;
    TSipTime GetRegistrationTime() override;
    std::string GetBranch() override;
    void SetBranch(const std::string& value) override;
    std::string GetCallID() override;
    void SetCallID(const std::string& value) override;
    std::string GetServerIP() override;
    int GetExpires() override;
    void SetExpires(int value) override;
    std::string GetSIPLogin() override;
    void SetSIPLogin(const std::string& value) override;

private:
    std::recursive_mutex mutex_;  // the account's critical section; also guards every field
    std::string server_, proxy_, serverIP_, user_, password_, sipLogin_, name_, callID_, branch_, tag_;
    std::string remoteTag_, realm_, nonce_, cNonce_, opaque_, qop_, res_, rPort_, localIP_, mappedLocalIP_;
    std::string stun_, stunIP_, imText_, failureReason_;
    // The standard SIP port, used until SetServerPort changes it.
    int serverPort_ = 5060;
    // Zero until a local port is assigned; it is the port part of the local URI sip:user@ip:port.
    int localPort_ = 0;
    // Registration lifetime in seconds.
    int expires_ = 3600;
    // The first CSeq number.
    int localSeqNum_ = 1;
    // Every account starts out disconnected.
    TAccountState state_ = rsDisconnected;
    TSipTime registrationTime_;
};

// The engine's ordered list of accounts, one reference each, with its own lock.
class TSipAccounts : private TLockedList<ISipAccountPtr> {
public:
    using TLockedList::Clear;
    using TLockedList::Count;
    using TLockedList::Lock;
    using TLockedList::Snapshot;
    using TLockedList::Unlock;
    // The inherited list is private, so only these wrappers and the re-exported members reach it.
    void AddAccount(const ISipAccountPtr& account) { Add(account); }
    void DelAccount(const ISipAccountPtr& account) { Remove(account); }
    ISipAccountPtr GetAccount(int index) { return At(index); }
    // The first account whose Call-ID equals callID, or whose last 16 characters do.
    ISipAccountPtr FindAccount(const std::string& callID);
    // The phone keeps a single account: the first one, whatever the arguments.
    ISipAccountPtr FindAccountByUser(const std::string& user, const std::string& server);
};

}  // namespace vela::voice
