// TAccount: one SIP identity with its registration state and stored challenge; TSipAccounts, its list.
#include "client/voice/SipAccount.h"

#include "client/voice/LocalAddress.h"
#include "client/voice/SipIds.h"
#include "client/voice/Stun.h"

#include <algorithm>

namespace vela::voice {

// The login starts equal to the user. Call-ID, tag and branch are generated once here. The server
// IP is resolved from the proxy when one is given, else from the server, and the local IP is the
// one chosen for reaching that server.
TAccount::TAccount(const std::string& stun, const std::string& server, const std::string& proxy,
                   const std::string& password, const std::string& user)
    : server_(server), proxy_(proxy), user_(user), password_(password), sipLogin_(user), stun_(stun) {
    registrationTime_ = std::chrono::system_clock::now();
    callID_ = NewStrGuid();
    tag_ = GenerateTag();
    branch_ = GenerateBranch();
    serverIP_ = HostToIP(proxy.empty() ? server : proxy);
    localIP_ = GetBestLocalIP(serverIP_);
}

// Builds the URI from user, mapped IP and local port. GetMappedLocalIP takes mutex_ again while
// this call holds it, so the lock is re-entered on the same thread.
std::string TAccount::GetLocalURI() {
    std::lock_guard lock(mutex_);
    return "sip:" + user_ + "@" + GetMappedLocalIP() + ":" + std::to_string(localPort_);
}

// Gives the quoted display name plus a trailing space, ready to go in front of a URI; for example,
// Alice gives "Alice" followed by a space. An empty name gives an empty string, so no empty quotes
// are produced.
std::string TAccount::GetFormattedName() {
    std::lock_guard lock(mutex_);
    return name_.empty() ? std::string() : "\"" + name_ + "\" ";
}

// Uses the address set through SetMappedLocalIP when it is non-empty, else the local IP.
std::string TAccount::GetMappedLocalIP() {
    std::lock_guard lock(mutex_);
    return mappedLocalIP_.empty() ? localIP_ : mappedLocalIP_;
}

// An empty login falls back to the user name, so clearing it with SetSIPLogin restores that
// default.
std::string TAccount::GetSIPLogin() {
    std::lock_guard lock(mutex_);
    return sipLogin_.empty() ? user_ : sipLogin_;
}

// Resolved only in the constructor; SetServer and SetProxy assign their strings and do not resolve
// it again.
std::string TAccount::GetServerIP() {
    std::lock_guard lock(mutex_);
    return serverIP_;
}

// Each accessor holds mutex_ for the whole read or write and returns a copy, so a caller on
// another thread never sees a string half replaced.
int TAccount::GetLocalSeqNum() {
    std::lock_guard lock(mutex_);
    return localSeqNum_;
}

// Setters store the value as given, with no range or format check.
void TAccount::SetLocalSeqNum(int value) {
    std::lock_guard lock(mutex_);
    localSeqNum_ = value;
}

std::string TAccount::GetName() {
    std::lock_guard lock(mutex_);
    return name_;
}

void TAccount::SetName(const std::string& value) {
    std::lock_guard lock(mutex_);
    name_ = value;
}

TAccountState TAccount::GetState() {
    std::lock_guard lock(mutex_);
    return state_;
}

void TAccount::SetState(TAccountState value) {
    std::lock_guard lock(mutex_);
    state_ = value;
}

std::string TAccount::GetServer() {
    std::lock_guard lock(mutex_);
    return server_;
}

void TAccount::SetServer(const std::string& value) {
    std::lock_guard lock(mutex_);
    server_ = value;
}

std::string TAccount::GetProxy() {
    std::lock_guard lock(mutex_);
    return proxy_;
}

void TAccount::SetProxy(const std::string& value) {
    std::lock_guard lock(mutex_);
    proxy_ = value;
}

std::string TAccount::GetSTUN() {
    std::lock_guard lock(mutex_);
    return stun_;
}

void TAccount::SetSTUN(const std::string& value) {
    std::lock_guard lock(mutex_);
    stun_ = value;
}

std::string TAccount::GetUser() {
    std::lock_guard lock(mutex_);
    return user_;
}

void TAccount::SetUser(const std::string& value) {
    std::lock_guard lock(mutex_);
    user_ = value;
}

std::string TAccount::GetPassword() {
    std::lock_guard lock(mutex_);
    return password_;
}

void TAccount::SetPassword(const std::string& value) {
    std::lock_guard lock(mutex_);
    password_ = value;
}

std::string TAccount::GetRPort() {
    std::lock_guard lock(mutex_);
    return rPort_;
}

void TAccount::SetRPort(const std::string& value) {
    std::lock_guard lock(mutex_);
    rPort_ = value;
}

std::string TAccount::GetSTUNIP() {
    std::lock_guard lock(mutex_);
    return stunIP_;
}

void TAccount::SetSTUNIP(const std::string& value) {
    std::lock_guard lock(mutex_);
    stunIP_ = value;
}

std::string TAccount::GetLocalIP() {
    std::lock_guard lock(mutex_);
    return localIP_;
}

// Changing it also changes what GetMappedLocalIP and GetLocalURI fall back on while no mapped
// address is set.
void TAccount::SetLocalIP(const std::string& value) {
    std::lock_guard lock(mutex_);
    localIP_ = value;
}

int TAccount::GetLocalPort() {
    std::lock_guard lock(mutex_);
    return localPort_;
}

void TAccount::SetLocalPort(int value) {
    std::lock_guard lock(mutex_);
    localPort_ = value;
}

// An empty value makes GetMappedLocalIP and GetLocalURI use the local IP again.
void TAccount::SetMappedLocalIP(const std::string& value) {
    std::lock_guard lock(mutex_);
    mappedLocalIP_ = value;
}

std::string TAccount::GetTag() {
    std::lock_guard lock(mutex_);
    return tag_;
}

void TAccount::SetTag(const std::string& value) {
    std::lock_guard lock(mutex_);
    tag_ = value;
}

int TAccount::GetServerPort() {
    std::lock_guard lock(mutex_);
    return serverPort_;
}

void TAccount::SetServerPort(int value) {
    std::lock_guard lock(mutex_);
    serverPort_ = value;
}

std::string TAccount::GetRemoteTag() {
    std::lock_guard lock(mutex_);
    return remoteTag_;
}

void TAccount::SetRemoteTag(const std::string& value) {
    std::lock_guard lock(mutex_);
    remoteTag_ = value;
}

std::string TAccount::GetRes() {
    std::lock_guard lock(mutex_);
    return res_;
}

void TAccount::SetRes(const std::string& value) {
    std::lock_guard lock(mutex_);
    res_ = value;
}

std::string TAccount::GetRealm() {
    std::lock_guard lock(mutex_);
    return realm_;
}

void TAccount::SetRealm(const std::string& value) {
    std::lock_guard lock(mutex_);
    realm_ = value;
}

// Realm, nonce, client nonce, opaque and qop hold the stored challenge; each is set and read on
// its own, so a caller building a reply reads them one lock at a time.
std::string TAccount::GetNonce() {
    std::lock_guard lock(mutex_);
    return nonce_;
}

void TAccount::SetNonce(const std::string& value) {
    std::lock_guard lock(mutex_);
    nonce_ = value;
}

std::string TAccount::GetCNonce() {
    std::lock_guard lock(mutex_);
    return cNonce_;
}

void TAccount::SetCNonce(const std::string& value) {
    std::lock_guard lock(mutex_);
    cNonce_ = value;
}

std::string TAccount::GetOpaque() {
    std::lock_guard lock(mutex_);
    return opaque_;
}

void TAccount::SetOpaque(const std::string& value) {
    std::lock_guard lock(mutex_);
    opaque_ = value;
}

std::string TAccount::GetQop() {
    std::lock_guard lock(mutex_);
    return qop_;
}

void TAccount::SetQop(const std::string& value) {
    std::lock_guard lock(mutex_);
    qop_ = value;
}

std::string TAccount::GetFailureReason() {
    std::lock_guard lock(mutex_);
    return failureReason_;
}

void TAccount::SetFailureReason(const std::string& value) {
    std::lock_guard lock(mutex_);
    failureReason_ = value;
}

std::string TAccount::GetIMText() {
    std::lock_guard lock(mutex_);
    return imText_;
}

void TAccount::SetIMText(const std::string& value) {
    std::lock_guard lock(mutex_);
    imText_ = value;
}

// Holds the construction time until SetRegistrationTime replaces it.
TSipTime TAccount::GetRegistrationTime() {
    std::lock_guard lock(mutex_);
    return registrationTime_;
}

void TAccount::SetRegistrationTime(TSipTime value) {
    std::lock_guard lock(mutex_);
    registrationTime_ = value;
}

std::string TAccount::GetBranch() {
    std::lock_guard lock(mutex_);
    return branch_;
}

void TAccount::SetBranch(const std::string& value) {
    std::lock_guard lock(mutex_);
    branch_ = value;
}

// Starts as the GUID made in the constructor; FindAccount matches against it.
std::string TAccount::GetCallID() {
    std::lock_guard lock(mutex_);
    return callID_;
}

void TAccount::SetCallID(const std::string& value) {
    std::lock_guard lock(mutex_);
    callID_ = value;
}

int TAccount::GetExpires() {
    std::lock_guard lock(mutex_);
    return expires_;
}

void TAccount::SetExpires(int value) {
    std::lock_guard lock(mutex_);
    expires_ = value;
}

void TAccount::SetSIPLogin(const std::string& value) {
    std::lock_guard lock(mutex_);
    sipLogin_ = value;
}

// An account matches when its Call-ID equals the argument, or when the STUN transaction ID derived
// from its Call-ID does. An empty Call-ID is only compared directly and is never passed to
// StunTransactionIdFor.
ISipAccountPtr TSipAccounts::FindAccount(const std::string& callID) {
    return FindFirst([&callID](const ISipAccountPtr& account) {
        const std::string own = account->GetCallID();
        return own == callID || (!own.empty() && StunTransactionIdFor(own) == callID);
    });
}

// Both parameters are unused; the result is always the list's At(0).
ISipAccountPtr TSipAccounts::FindAccountByUser(const std::string&, const std::string&) {
    return At(0);
}

}  // namespace vela::voice
