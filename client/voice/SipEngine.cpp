// TSipEngine, transport and registration half: socket and keep-alive, accounts, STUN, REGISTER with its
// digest challenge, OPTIONS and MESSAGE, RTP port allocation and the dispatch of received datagrams.
#include "client/voice/SipEngineImpl.h"

#include "client/voice/Codec.h"
#include "client/voice/LocalAddress.h"
#include "client/voice/SipIds.h"
#include "client/voice/SipRouting.h"
#include "client/voice/SipTransport.h"
#include "client/voice/Stun.h"

#include <algorithm>
#include <thread>

namespace vela::voice {

namespace {

// How long deactivation waits for the registrar to confirm the unregistrations; an unregistration
// older than the second limit is not waited for any more.
constexpr std::chrono::milliseconds kUnregistrationWait{1500};
constexpr std::chrono::seconds kUnregistrationForgotten{10};

// host[:port] split; the port (up to 10 characters) falls back to defaultPort when it is not a number.
void SplitHostPort(const std::string& text, std::string& host, int& port, int defaultPort) {
    auto colon = text.find(':');
    host = text.substr(0, colon);
    port = defaultPort;
    if (colon != std::string::npos) port = ToIntDef(text.substr(colon + 1, 10), defaultPort);
}

}  // namespace

TSipAccountValues AccountValues(ISipAccount& account) {
    TAccountLock lock(account);
    TSipAccountValues v;
    v.Server = account.GetServer();
    v.User = account.GetUser();
    v.SIPLogin = account.GetSIPLogin();
    v.Password = account.GetPassword();
    v.FormattedName = account.GetFormattedName();
    v.Tag = account.GetTag();
    v.Branch = account.GetBranch();
    v.CallID = account.GetCallID();
    v.LocalSeqNum = account.GetLocalSeqNum();
    v.LocalIP = account.GetLocalIP();
    v.LocalPort = account.GetLocalPort();
    v.MappedLocalIP = account.GetMappedLocalIP();
    v.Expires = account.GetExpires();
    v.Res = account.GetRes();
    v.Realm = account.GetRealm();
    v.Nonce = account.GetNonce();
    v.Opaque = account.GetOpaque();
    v.Qop = account.GetQop();
    v.IMText = account.GetIMText();
    return v;
}

TSipCallValues CallValues(ISipCall& call, int fallbackCodec) {
    TCallLock lock(call);
    TSipCallValues v;
    v.RemoteURI = call.GetRemoteURI();
    v.RemoteTarget = call.GetRemoteTarget();
    v.RemoteUser = call.GetRemoteUser();
    v.RemoteTag = call.GetRemoteTag();
    v.LocalURI = call.GetLocalURI();
    v.LocalTag = call.GetLocalTag();
    v.CallID = call.GetCallID();
    v.Branch = call.GetBranch();
    v.Via = call.GetVia();
    v.FromAddr = call.GetFromAddr();
    v.ToAddr = call.GetToAddr();
    v.LocalSeqNum = call.GetLocalSeqNum();
    v.RemoteSeqNum = call.GetRemoteSeqNum();
    v.SendRecv = call.GetSendRecv();
    v.SessionID = call.GetSessionID();
    v.SessionNo = call.GetSessionNo();
    v.LocalRtpPort = call.GetLocalRtpPort();
    v.CodecPayload = call.GetAudioCodec() >= 0 ? call.GetAudioCodec() : fallbackCodec;
    v.CodecRtpMap = CodecRtpMap(v.CodecPayload);
    v.CodecFmtp = CodecFmtp(v.CodecPayload);
    if (call.GetAudioCodec() >= 0 && call.GetAudioPayload() >= 0) v.CodecPayload = call.GetAudioPayload();
    for (int i = 0; i < call.GetRouteSetCount(); ++i)
        v.RouteSet.push_back(call.GetRouteSetItem(i));
    v.Caller = call.GetCallType() == ctOutgoing;
    v.TelephoneEvent = call.GetTelephoneEvent();
    v.TelephoneEventRate = call.GetTelephoneEventRate();
    v.OfferDirection = call.GetOfferDirection();
    v.RtcpMux = call.GetRemoteRtcpMux();
    v.AutResult = call.GetAutResult();
    v.Realm = call.GetRealm();
    v.Nonce = call.GetNonce();
    v.Opaque = call.GetOpaque();
    v.Qop = call.GetQop();
    v.AutLine = call.GetAutLine();
    return v;
}

int StatusClass(const std::string& res, int fallback) {
    if (res.empty() || res[0] < '0' || res[0] > '9') return fallback;
    return res[0] - '0';
}

int ToIntDef(const std::string& text, int fallback) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return fallback;
    long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > 1000000000L) return fallback;
    }
    return static_cast<int>(value);
}

ISipEnginePtr CreateSipEngine(int localPort) {
    return std::make_shared<TSipEngine>(localPort);
}

TSipEngine::TSipEngine(int localPort) : localPort_(localPort) {}

TSipEngine::~TSipEngine() {
    try {
        if (active_) SetActive(false);
    } catch (...) {
        // Destruction never raises; the socket is closed below in any case.
    }
    std::unique_ptr<TUdpSocket> socket;
    {
        std::lock_guard lock(socketLock_);
        socket = std::move(udpSocket_);
    }
}

ISipEventHandlerPtr TSipEngine::GetEventHandler() {
    std::lock_guard lock(eventHandlerLock_);
    return eventHandler_;
}

void TSipEngine::SetEventHandler(const ISipEventHandlerPtr& handler) {
    std::lock_guard lock(eventHandlerLock_);
    eventHandler_ = handler;
}

bool TSipEngine::CodecAvailable(int payload) {
    if (mediaFactory_) return mediaFactory_->CodecRegistered(payload);
    return payload == 0 || payload == 8 || payload == 3;
}

void TSipEngine::SetCodecs(const std::vector<int>& payloads) {
    std::vector<int> kept;
    for (int payload : payloads)
        if (CodecAvailable(payload)) kept.push_back(payload);
    std::lock_guard lock(codecsLock_);
    codecs_ = kept;
    codecsChosen_ = true;
}

int TSipEngine::GetCodecsCount() {
    std::lock_guard lock(codecsLock_);
    return static_cast<int>(codecs_.size());
}

int TSipEngine::GetCodecId(int index) {
    std::lock_guard lock(codecsLock_);
    if (index < 0 || index >= static_cast<int>(codecs_.size())) return -1;
    return codecs_[static_cast<std::size_t>(index)];
}

std::string TSipEngine::GetCodecs() {
    std::lock_guard lock(codecsLock_);
    std::string text;
    // Appended piece by piece: the prefix-plus-temporary form ("" + to_string) inlines basic_string::insert,
    // where GCC 12 at -O2 wrongly sees a memcpy of over half the address space (-Wstringop-overflow).
    for (std::size_t i = 0; i < codecs_.size(); ++i) {
        if (i) text += ' ';
        text += std::to_string(codecs_[i]);
    }
    return text;
}

void TSipEngine::SetMediaFactory(const ICallMediaFactoryPtr& factory) {
    mediaFactory_ = factory;
    // Opus goes first where the media has it: a far end that knows it takes it, the others pick from
    // the 8 kHz codecs after it as before.
    std::lock_guard lock(codecsLock_);
    if (codecsChosen_ || !factory || !factory->CodecRegistered(kPayloadOpus)) return;
    if (std::find(codecs_.begin(), codecs_.end(), kPayloadOpus) == codecs_.end())
        codecs_.insert(codecs_.begin(), kPayloadOpus);
}

void TSipEngine::SetSendHook(TSendHook hook) {
    std::lock_guard lock(socketLock_);
    sendHook_ = std::move(hook);
}

int TSipEngine::GetBoundPort() {
    std::lock_guard lock(socketLock_);
    return udpSocket_ ? udpSocket_->LocalPort() : localPort_;
}

void TSipEngine::SetActive(bool value) {
    if (value) {
        if (active_) throw ESipError("Already active");
        active_ = true;
        try {
            auto socket = std::make_unique<TUdpSocket>(
                localPort_,
                [this](const char* data, std::size_t length) {
                    ReceiveDatagram({data, length});
                },
                [this](const std::string& text) { Log("<SIP ERROR>" + text); }, [this] { OnKeepAlive(); },
                keepAliveInterval_);
            auto retransmitter = std::make_unique<TSipRetransmitter>(
                [this](const std::string& data, const std::string& ip, int port) {
                    SendBuf(data.data(), data.size(), port, ip);
                    Log("-> (Resend) " + data);
                },
                [this](const std::string& key, const std::string& data) { OnTransactionTimeout(key, data); });
            std::lock_guard lock(socketLock_);
            udpSocket_ = std::move(socket);
            retransmitter_ = std::move(retransmitter);
        } catch (...) {
            active_ = false;
            throw;
        }
        return;
    }
    if (!active_) return;
    for (const auto& call : calls_.Snapshot()) {
        if (call->GetState() != csActive) continue;
        HangUp(call);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (const auto& account : accounts_.Snapshot()) {
        if (account->GetState() != rsConnected) continue;
        Disconnect(account);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // A registrar challenges the unregistration: the socket stays open (and the engine active, so the
    // challenge is answered) until the final answers came or the limit passed. Otherwise the registrar
    // keeps the contact and forks later calls to a closed port.
    WaitForUnregistrations(kUnregistrationWait);
    accounts_.Clear();
    calls_.Clear();
    active_ = false;
    std::unique_ptr<TUdpSocket> socket;
    std::unique_ptr<TSipRetransmitter> retransmitter;
    {
        std::lock_guard lock(socketLock_);
        socket = std::move(udpSocket_);
        retransmitter = std::move(retransmitter_);
    }
    retransmitter.reset();  // both threads are joined outside the lock
    socket.reset();
}

void TSipEngine::UnregistrationSent(ISipAccount& account) {
    std::lock_guard lock(unregisteringLock_);
    unregistering_[&account] = std::chrono::steady_clock::now();
}

void TSipEngine::UnregistrationEnded(ISipAccount& account) {
    std::lock_guard lock(unregisteringLock_);
    if (unregistering_.erase(&account)) unregisteringDone_.notify_all();
}

// Only the set is read here: the response handler takes this lock while it holds an account's lock.
void TSipEngine::WaitForUnregistrations(std::chrono::milliseconds limit) {
    std::unique_lock lock(unregisteringLock_);
    std::erase_if(unregistering_, [](const auto& entry) {
        return std::chrono::steady_clock::now() - entry.second > kUnregistrationForgotten;
    });
    unregisteringDone_.wait_for(lock, limit, [&] { return unregistering_.empty(); });
    unregistering_.clear();
}

void TSipEngine::RequireActive() {
    if (!active_) throw ESipError("not active");
}

void TSipEngine::Log(const std::string& text) {
    if (auto handler = GetEventHandler()) handler->OnLog(text);
}

void TSipEngine::SendBuf(const char* buffer, std::size_t size, int port, const std::string& ip) {
    std::lock_guard lock(socketLock_);
    if (sendHook_) {
        sendHook_(std::string(buffer, size), ip, port);
        return;
    }
    if (udpSocket_) udpSocket_->Send(buffer, size, port, ip);
}

void TSipEngine::SendString(const std::string& text, const std::string& ip, int port) {
    // Tracked before it leaves: on a busy machine the far end's answer (or ACK) can be read by the
    // receiving thread before the sender gets past the send, and an answer to an untracked request
    // would leave its repetition running until the transaction times out.
    if (!text.starts_with("SIP/2.0") && !text.starts_with("ACK ")) TrackRequest(text, ip, port);
    if (text.starts_with("SIP/2.0 ") && !text.starts_with("SIP/2.0 1")) TrackInviteAnswer(text, ip, port);
    SendBuf(text.data(), text.size(), port, ip);
    Log("-> (Send) " + text);
}

void TSipEngine::SendToServer(ISipAccount& account, const std::string& text) {
    SendString(text, account.GetServerIP(), account.GetServerPort());
}

void TSipEngine::SendInDialog(ISipCall& call, const std::string& text) {
    TSipCallValues values = CallValues(call, 0);
    const std::vector<std::string> routes = RouteOrder(values);
    TSipHostPort next;
    const bool known = !values.RemoteTag.empty() && (routes.empty() ? UriHostPort(values.RemoteTarget, next)
                                                                    : UriHostPort(routes.front(), next));
    if (!known) {
        SendToServer(*call.GetAccount(), text);
        return;
    }
    SendString(text, HostToIP(next.Host), next.Port);
}

void TSipEngine::SendResponse(const TSipMessage& msg, const std::string& text) {
    TSipTopVia via;
    if (ParseTopVia(msg.Via, via)) SendString(text, HostToIP(via.ResponseTo.Host), via.ResponseTo.Port);
    // A request without a readable Via cannot be answered: it is dropped (RFC 3261 18.2.1).
}

void TSipEngine::TrackRequest(const std::string& text, const std::string& ip, int port) {
    const TSipMessage request(text);
    const std::string branch = TopViaBranch(text);
    if (branch.empty()) return;
    const auto schedule = request.Method == "INVITE" ? TSipRetransmitter::InviteSchedule(t1_.load())
                                                     : TSipRetransmitter::NonInviteSchedule(t1_.load());
    std::lock_guard lock(socketLock_);
    if (retransmitter_)
        retransmitter_->Track(TransactionKey(branch, request.Method), text, ip, port, schedule);
}

void TSipEngine::TrackInviteAnswer(const std::string& text, const std::string& ip, int port) {
    const TSipMessage answer(text);
    if (answer.Method != "INVITE") return;
    // The answering side repeats its final answer until the ACK comes: a 2xx from the dialog's point of
    // view (RFC 3261 13.3.1.4), a refusal as its INVITE transaction does (17.2.1). A refused caller
    // whose refusal was lost gets it again although the call is gone here.
    const bool success = answer.Res.starts_with('2');
    const std::string key =
        success ? InviteAnswerKey(answer.CallID, answer.CSeq) : InviteRefusalKey(answer.CallID, answer.CSeq);
    std::lock_guard lock(socketLock_);
    if (retransmitter_)
        retransmitter_->Track(key, text, ip, port, TSipRetransmitter::InviteAnswerSchedule(t1_.load()));
}

void TSipEngine::HandleAck(const TSipMessage& msg) {
    if (msg.RequestURI.empty()) return;
    std::lock_guard lock(socketLock_);
    if (!retransmitter_) return;
    retransmitter_->Stop(InviteAnswerKey(msg.CallID, msg.CSeq));
    retransmitter_->Stop(InviteRefusalKey(msg.CallID, msg.CSeq));
}

void TSipEngine::StopInviteAnswers(const std::string& callID) {
    std::lock_guard lock(socketLock_);
    if (retransmitter_) retransmitter_->StopPrefix(InviteAnswerKey(callID, {}));
}

bool TSipEngine::TransactionAnswered(const TSipMessage& msg) {
    if (msg.Method.empty() || !msg.RequestURI.empty()) return true;  // a request, or no SIP at all
    const int status = ToIntDef(msg.Res, 0);
    const std::string key = TransactionKey(TopViaBranch(msg.Via), msg.Method);
    std::lock_guard lock(socketLock_);
    return !retransmitter_ || retransmitter_->Answered(key, status >= 200, msg.Method == "INVITE");
}

void TSipEngine::OnTransactionTimeout(const std::string& key, const std::string& data) {
    if (key.starts_with("stun ")) {
        for (const auto& account : accounts_.Snapshot()) {
            if (key != "stun " + StunTransactionIdFor(account->GetCallID())) continue;
            if (account->GetState() != rsStunRequest) return;
            Log("STUN server " + account->GetSTUNIP() +
                " did not answer; registering with the local address");
            ConnectAccount(account);
            return;
        }
        return;
    }
    if (IsInviteAnswerKey(key)) {
        OnInviteAnswerUnacknowledged(data);
        return;
    }
    if (IsInviteRefusalKey(key)) {
        const TSipMessage refusal(data);
        Log("No ACK for the " + refusal.Res + " answer to INVITE " + refusal.CallID + "; giving up");
        return;
    }
    const TSipMessage request(data);
    Log("No answer to " + request.Method + " " + request.RequestURI + "; giving up");
    if (request.Method == "REGISTER") {
        auto account = accounts_.FindAccount(request.CallID);
        if (!account) return;
        {
            TAccountLock lock(*account);
            const TAccountState state = account->GetState();
            if (state == rsConnected || state == rsDisconnected || state == rsStunRequest) return;
            if (state == rsDisconnecting || state == rsAutDisconnecting) UnregistrationEnded(*account);
            account->SetFailureReason("408 Request Timeout");
            account->SetState(rsDisconnected);
        }
        if (auto handler = GetEventHandler()) handler->OnAccountUnregistered(account);
        return;
    }
    auto call = calls_.FindCall(request.CallID);
    if (!call) return;
    if (request.Method == "REFER") {
        TCallLock lock(*call);
        TransferFailed(*call, "408 Request Timeout");
    } else if (request.Method == "INVITE" || request.Method == "BYE" || request.Method == "CANCEL") {
        // The far end is gone: a call that never got an answer or whose BYE is not answered ends here.
        if (request.Method == "INVITE" && call->GetEstablished()) {
            TCallLock lock(*call);
            SendByeMessage(call);
        }
        EndCall(call, "408");
    }
}

void TSipEngine::OnInviteAnswerUnacknowledged(const std::string& answer) {
    // The dialog stands but the far end never confirmed it: the session is ended with BYE.
    const TSipMessage msg(answer);
    Log("No ACK for the " + msg.Res + " answer to INVITE " + msg.CallID + "; ending the call");
    auto call = calls_.FindCall(msg.CallID);
    if (!call) return;
    {
        TCallLock lock(*call);
        if (call->GetState() == csInactive) return;
        SendByeMessage(call);
    }
    EndCall(call, "408");
}

void TSipEngine::AnswerUnsupported(const TSipMessage& msg) {
    if (msg.RequestURI.empty() || msg.Method == "ACK" || msg.Method.empty()) return;
    SendResponse(msg, GetRequestErrorResponse(msg, "501 Not Implemented"));
}

void TSipEngine::OnKeepAlive() {
    accounts_.Lock();
    try {
        for (const auto& account : accounts_.Snapshot())
            SendBuf("\r\n\r\n", 4, account->GetServerPort(), account->GetServerIP());
    } catch (...) {
        accounts_.Unlock();
        throw;
    }
    accounts_.Unlock();
}

ISipAccountPtr TSipEngine::AddAccount(const std::string& stun, const std::string& server,
                                      const std::string& proxy, const std::string& password,
                                      const std::string& user) {
    std::string host;
    int port = 5060;
    SplitHostPort(server, host, port, 5060);
    auto account = std::make_shared<TAccount>(stun, host, proxy, password, user);
    account->SetServerPort(port);
    account->SetLocalPort(localPort_ ? localPort_ : GetBoundPort());
    accounts_.AddAccount(account);
    return account;
}

void TSipEngine::RegisterAccount(const ISipAccountPtr& account) {
    std::string stunHost;
    int stunPort = kStunPort;
    {
        TAccountLock lock(*account);
        SplitHostPort(account->GetSTUN(), stunHost, stunPort, kStunPort);
        if (account->GetSTUNIP().empty() && !stunHost.empty()) account->SetSTUNIP(HostToIP1(stunHost));
        account->SetLocalPort(localPort_ ? localPort_ : GetBoundPort());
        if (!account->GetSTUNIP().empty()) {
            account->SetRegistrationTime(std::chrono::system_clock::now());
            account->SetState(rsStunRequest);
            UnregistrationEnded(*account);
            const std::string id = StunTransactionIdFor(account->GetCallID());
            std::string request = BuildStunBindingRequest(id);
            SendBuf(request.data(), request.size(), stunPort, account->GetSTUNIP());
            std::lock_guard socketLock(socketLock_);
            if (retransmitter_)
                retransmitter_->Track("stun " + id, request, account->GetSTUNIP(), stunPort,
                                      TSipRetransmitter::StunSchedule(t1_.load()));
            return;
        }
    }
    ConnectAccount(account);
}

void TSipEngine::ConnectAccount(const ISipAccountPtr& account) {
    TAccountLock lock(*account);
    RequireActive();
    account->SetBranch(GenerateBranch());
    account->SetLocalSeqNum(GetNextSeqNo());
    std::string text = GetRegisterRequest(AccountValues(*account));
    account->SetRegistrationTime(std::chrono::system_clock::now());
    account->SetState(rsConnecting);
    UnregistrationEnded(*account);
    SendToServer(*account, text);
}

void TSipEngine::Disconnect(const ISipAccountPtr& account) {
    TAccountLock lock(*account);
    account->SetBranch(GenerateBranch());
    RequireActive();
    account->SetLocalSeqNum(GetNextSeqNo());
    std::string text = GetUnRegisterRequest(AccountValues(*account));
    account->SetRegistrationTime(std::chrono::system_clock::now());
    account->SetState(rsDisconnecting);
    UnregistrationSent(*account);
    SendToServer(*account, text);
}

void TSipEngine::AutRegister(const ISipAccountPtr& account, int expires) {
    if (!active_) return;
    TAccountLock lock(*account);
    account->SetBranch(GenerateBranch());
    account->SetLocalSeqNum(GetNextSeqNo());
    TSipAccountValues values = AccountValues(*account);
    std::string text = expires != 0 ? GetAutRegisterRequest(values) : GetAutUnRegisterRequest(values);
    account->SetOpaque(values.Opaque);
    SendToServer(*account, text);
}

void TSipEngine::SendTextMessage(const ISipAccountPtr& account, const std::string& phoneNumber,
                                 const std::string& text) {
    RequireActive();
    TAccountLock lock(*account);
    account->SetLocalSeqNum(GetNextSeqNo());
    std::string message = GetTextMessageRequest(AccountValues(*account), phoneNumber, text);
    account->SetIMText(text);
    SendToServer(*account, message);
}

void TSipEngine::ReceiveDatagram(const std::string& datagram) {
    TSipMessage msg(datagram);
    if (TransactionAnswered(msg)) Dispatch(msg, datagram);
    Log("<- (Receive) " + msg.Text);
}

void TSipEngine::Dispatch(const TSipMessage& msg, const std::string& datagram) {
    const std::string& m = msg.Method;
    if (m.empty()) {
        HandleStun(datagram);
    } else if (m == "ACK") {
        HandleAck(msg);
    } else if (m == "CANCEL") {
        HandleCancel(msg);
    } else if (m == "REFER") {
        HandleRefer(msg);
    } else if (m == "BYE") {
        HandleBye(msg);
    } else if (m == "INFO") {
        HandleInfo(msg);
    } else if (m == "NOTIFY") {
        HandleNotify(msg);
    } else if (m == "INVITE") {
        HandleInvite(msg);
    } else if (m == "OPTIONS") {
        HandleOptions(msg);
    } else if (m == "MESSAGE") {
        HandleMessage(msg);
    } else if (m == "REGISTER" && msg.RequestURI.empty()) {
        HandleRegisterResponse(msg);
    } else {
        AnswerUnsupported(msg);
    }
}

void TSipEngine::HandleStun(const std::string& datagram) {
    TStunBindingResponse answer;
    if (!ParseStunBindingResponse(datagram, answer)) return;  // keep-alives and other non-SIP data
    ISipAccountPtr account;
    for (const auto& candidate : accounts_.Snapshot())
        if (StunTransactionIdFor(candidate->GetCallID()) == answer.transactionId) account = candidate;
    if (!account) return;
    {
        std::lock_guard lock(socketLock_);
        if (retransmitter_) retransmitter_->Stop("stun " + answer.transactionId);
    }
    {
        TAccountLock lock(*account);
        if (account->GetState() != rsStunRequest) return;
        if (!answer.mappedAddress.empty()) account->SetMappedLocalIP(answer.mappedAddress);
    }
    ConnectAccount(account);
}

void TSipEngine::StoreChallenge(ISipAccount& account, const TSipMessage& msg) {
    account.SetRes(msg.Res);
    account.SetOpaque(msg.Opaque);
    account.SetQop(msg.Qop);
    account.SetNonce(msg.Nonce);
    account.SetRealm(msg.Realm);
    account.SetRPort(msg.RPort);
}

void TSipEngine::HandleRegisterResponse(const TSipMessage& msg) {
    if (msg.Res.empty()) return;  // a REGISTER request is not ours to answer
    auto account = accounts_.FindAccount(msg.CallID);
    if (!account) return;
    // The handler hears of the account once its lock is released, in the order of the events.
    const std::vector<TAccountEvent> events = RegistrationAnswered(account, msg);
    if (auto handler = GetEventHandler())
        for (auto event : events)
            (handler.get()->*event)(account);
}

std::vector<TSipEngine::TAccountEvent> TSipEngine::RegistrationAnswered(const ISipAccountPtr& account,
                                                                        const TSipMessage& msg) {
    std::vector<TAccountEvent> events;
    TAccountLock lock(*account);
    const bool ok = msg.Res == "200";
    const bool challenge = msg.Res == "401" || msg.Res == "407";
    const std::string reason = msg.ResFullString.size() > 8 ? msg.ResFullString.substr(8) : msg.Res;
    if (ok) account->SetFailureReason({});
    switch (account->GetState()) {
        case rsConnecting:
            if (ok) {
                events.push_back(&ISipEventHandler::OnAccountRegistered);
                account->SetState(rsConnected);
                account->SetRemoteTag(msg.ToTag);
            } else if (challenge) {
                account->SetState(rsAutConnecting);
                StoreChallenge(*account, msg);
                account->SetTag(GenerateTag());
                AutRegister(account, account->GetExpires());
            } else if (StatusClass(msg.Res, 4) > 2) {
                account->SetFailureReason(reason);
                account->SetState(rsDisconnected);
                events.push_back(&ISipEventHandler::OnAccountUnregistered);
            }
            break;
        case rsAutConnecting:
            if (ok) {
                account->SetState(rsConnected);
                events.push_back(&ISipEventHandler::OnAccountRegistered);
                account->SetRemoteTag(msg.ToTag);
            } else if (StatusClass(msg.Res, 3) > 2) {
                // A refused registration (wrong password, forbidden) is reported with the registrar's reason.
                account->SetFailureReason(reason);
                account->SetState(rsDisconnected);
                events.push_back(&ISipEventHandler::OnAccountUnregistered);
            }
            break;
        case rsDisconnecting:
            if (ok) {
                UnregistrationEnded(*account);
                events.push_back(&ISipEventHandler::OnAccountUnregistered);
            } else if (challenge) {
                StoreChallenge(*account, msg);
                account->SetTag(GenerateTag());
                account->SetState(rsAutDisconnecting);
                AutRegister(account, 0);
            } else if (StatusClass(msg.Res, 4) > 2) {
                account->SetState(rsDisconnected);
                UnregistrationEnded(*account);
            }
            break;
        case rsAutDisconnecting:
            if (StatusClass(msg.Res, 3) >= 2) UnregistrationEnded(*account);
            if (ok) {
                account->SetState(rsDisconnected);
                events.push_back(&ISipEventHandler::OnAccountUnregistered);
            } else {
                if (StatusClass(msg.Res, 3) > 2) account->SetState(rsDisconnected);
                events.push_back(&ISipEventHandler::OnAccountUnregistered);
            }
            break;
        default:
            break;
    }
    return events;
}

void TSipEngine::HandleOptions(const TSipMessage& msg) {
    if (!msg.Res.empty()) return;  // only requests are answered
    auto account = accounts_.FindAccountByUser(msg.ToUser, msg.FromServerName);
    if (account) SendResponse(msg, GetOptionsOkResponse(msg));
}

void TSipEngine::HandleMessage(const TSipMessage& msg) {
    if (!msg.InviteUser.empty()) {
        auto account = accounts_.FindAccountByUser(msg.ToUser, msg.FromServerName);
        if (account) SendResponse(msg, GetOkResponse(msg));
        return;
    }
    auto account = accounts_.FindAccountByUser(msg.ToUser, msg.FromServerName);
    if (!account) return;
    TAccountLock lock(*account);
    if ((msg.Res == "401" || msg.Res == "407") && !account->GetIMText().empty()) {
        account->SetLocalSeqNum(GetNextSeqNo());
        std::string text = GetAutTextMessageRequest(msg, AccountValues(*account), msg.ToUser);
        account->SetIMText({});
        SendToServer(*account, text);
    } else {
        account->SetIMText({});
    }
}

int TSipEngine::GetNextRtpPort() {
    std::lock_guard lock(usedPortsLock_);
    const int min = rtpPortMin_, max = rtpPortMax_;
    const int pairs = (max - min) / 2 - 2;
    if (pairs < 0) throw ESipError("No local UDP port numbers available.");
    const int top = min + 2 * pairs;
    int candidate = min + 2 * std::uniform_int_distribution<int>(0, pairs)(random_);
    auto used = [&](int port) {
        return std::find(usedPorts_.begin(), usedPorts_.end(), port) != usedPorts_.end();
    };
    int chosen = -1;
    if (!used(candidate)) {
        chosen = candidate;
    } else {
        for (int port = candidate + 2; port <= top && chosen < 0; port += 2)
            if (!used(port)) chosen = port;
        for (int port = candidate - 2; port >= min && chosen < 0; port -= 2)
            if (!used(port)) chosen = port;
    }
    if (chosen < 0) throw ESipError("No local UDP port numbers available.");
    usedPorts_.push_back(chosen);
    return chosen;
}

}  // namespace vela::voice
