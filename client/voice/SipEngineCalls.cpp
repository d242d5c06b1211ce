// TSipEngine, call half: placing, answering, holding, transferring and ending calls, and the dispatcher
// branches for call requests and responses with the call state machine.
#include "client/voice/SipEngineImpl.h"

#include "client/voice/Codec.h"
#include "client/voice/LocalAddress.h"
#include "client/voice/SipIds.h"
#include "client/voice/SipRouting.h"
#include "client/voice/SipText.h"

#include <algorithm>
#include <thread>

namespace vela::voice {

namespace {

bool IsChallenge(const std::string& res) {
    return res == "401" || res == "403" || res == "407";
}

// A final answer other than 2xx (3xx to 6xx).
bool IsFinalFailure(const std::string& res) {
    return res.size() == 3 && StatusClass(res, 0) >= 3 && StatusClass(res, 0) <= 6;
}

// RFC 4733 events count in the clock of the audio they go with: the SDP's telephone-event at the call
// codec's clock; else its 8 kHz one (a far end that knows no other may name it beside any codec);
// else ours for that clock.
void TakeTelephoneEvent(ISipCall& call, const TSipMessage& msg) {
    const int rate = CodecClockRate(call.GetAudioCodec());
    if (const int named = msg.TelephoneEventFor(rate); named >= 0) return call.SetTelephoneEvent(named, rate);
    if (const int named = msg.TelephoneEventFor(kSampleRate); named >= 0)
        return call.SetTelephoneEvent(named, kSampleRate);
    call.SetTelephoneEvent(TelephoneEventPayloadFor(rate), rate);
}

// The far end's fmtp for the codec the call took, found under the number its SDP gave that codec.
void TakeFarEndFmtp(ISipCall& call, const TSipMessage& msg) {
    const int number = call.GetAudioPayload() >= 0 ? call.GetAudioPayload() : call.GetAudioCodec();
    std::string fmtp = number >= 0 ? msg.FmtpFor(number) : std::string();
    if (fmtp != call.GetRemoteFmtp()) call.SetRemoteFmtp(fmtp);
}

// Where the far end's SDP wants RTCP: its own port (a=rtcp) or the RTP port (a=rtcp-mux).
void TakeRemoteRtcp(ISipCall& call, const TSipMessage& msg) {
    call.SetRemoteRtcpPort(ToIntDef(msg.RtcpPort, 0));
    call.SetRemoteRtcpMux(msg.RtcpMux);
}

// The telephone event and direction of an offer, stored in the call.
void TakeOffer(ISipCall& call, const TSipMessage& msg) {
    TakeTelephoneEvent(call, msg);
    call.SetOfferDirection(msg.Direction);
}

bool IsDtmfKey(char digit) {
    return (digit >= '0' && digit <= '9') || digit == '*' || digit == '#';
}

// The URI of a To line when the message gave none between < and >.
std::string UriOfToLine(const std::string& toLine) {
    auto open = toLine.find('<');
    auto close = toLine.find('>', open == std::string::npos ? 0 : open);
    if (open != std::string::npos && close != std::string::npos)
        return toLine.substr(open + 1, close - open - 1);
    std::string rest = toLine.rfind("To:", 0) == 0 ? toLine.substr(3) : toLine;
    auto first = rest.find_first_not_of(' ');
    auto last = rest.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : rest.substr(first, last - first + 1);
}

// The far end's Contact of a 2xx, when it names a host other than our server: where in-dialog requests go.
void TakeAnswerContact(ISipCall& call, const TSipMessage& msg, ISipAccount& account) {
    if (msg.ContactServer == account.GetServer() || msg.ContactServer == account.GetServerIP()) return;
    const std::string ip = HostToIP1(msg.ContactServer);
    if (ip.empty()) {
        call.SetContactServerIP(account.GetServerIP());
    } else {
        call.SetContactServerIP(ip);
        call.SetContactPort(ToIntDef(msg.ContactPort, 0));
    }
}

// A 2xx whose SDP moves the media to another address or port restarts it there; a held (0.0.0.0) or
// missing address changes nothing.
void TakeAnswerMediaAddress(ISipCall& call, const TSipMessage& msg) {
    const int newPort = ToIntDef(msg.RtpPort, 0);
    const std::string& newAddress = msg.RtpAddress;
    const std::string oldAddress = call.GetRemoteRtpAddress();
    if ((newPort != call.GetRemoteRtpPort() || newAddress != oldAddress) && oldAddress != "0.0.0.0" &&
        newAddress != "0.0.0.0" && !newAddress.empty() && newPort > 0) {
        if (call.GetActive()) call.SetActive(false);
        call.SetRemoteRtpPort(newPort);
        call.SetRemoteRtpAddress(newAddress);
        call.SetActive(true);
    }
}

}  // namespace

ISipCallPtr TSipEngine::NewCall(const ISipAccountPtr& account, const std::string& callID) {
    auto call = TCall::Create(account, GetEventHandler(), callID);
    if (mediaFactory_) call->SetMedia(mediaFactory_->CreateMedia(*call));
    return call;
}

ISipCallPtr TSipEngine::MakeCall(const ISipAccountPtr& account, const std::string& phoneNumber, int outDevice,
                                 int inDevice) {
    RequireActive();
    auto call = NewCall(account, {});
    call->SetAudioInDeviceID(inDevice);
    call->SetAudioOutDeviceID(outDevice);
    call->SetContactServerIP(account->GetServerIP());
    call->SetCallType(ctOutgoing);
    call->SetSilenceThreshold(silenceThreshold_);
    call->SetSilenceTimeout(silenceTimeout_);
    call->SetLocalRtpPort(GetNextRtpPort());
    call->SetRemoteUser(phoneNumber);
    call->SetLocalSeqNum(GetNextSeqNo());
    const std::string server = account->GetServer();
    call->SetRemoteURI(phoneNumber.find('@') != std::string::npos ? "sip:" + phoneNumber
                                                                  : "sip:" + phoneNumber + "@" + server);
    call->SetLocalURI("sip:" + account->GetUser() + "@" + server);
    calls_.AddCall(call);
    TCallLock lock(*call);
    std::string text =
        GetInviteRequest(AccountValues(*account), CallValues(*call, GetCodecId(0)), GetCodecs());
    call->SetState(csConnecting);
    SendToServer(*account, text);
    return call;
}

void TSipEngine::Invite(const ISipCallPtr& call) {
    RequireActive();
    call->SetLocalSeqNum(GetNextSeqNo());
    auto account = call->GetAccount();
    std::string text =
        GetInviteRequest(AccountValues(*account), CallValues(*call, GetCodecId(0)), GetCodecs());
    SendInDialog(*call, text);
}

void TSipEngine::AutInvite(const ISipCallPtr& call) {
    RequireActive();
    call->SetLocalSeqNum(GetNextSeqNo());
    auto account = call->GetAccount();
    TSipCallValues values = CallValues(*call, GetCodecId(0));
    std::string text = GetAutInviteRequest(AccountValues(*account), values, GetCodecs());
    call->SetOpaque(values.Opaque);
    call->SetAutLine(values.AutLine);
    SendInDialog(*call, text);
}

void TSipEngine::Answer(const ISipCallPtr& call) {
    TCallLock lock(*call);
    auto account = call->GetAccount();
    SendToCallVia(*call, GetInviteOkResponse(AccountValues(*account), CallValues(*call, GetCodecId(0))));
    call->SetEstablished(true);
    call->SetState(csActive);
    call->SetActive(true);
}

void TSipEngine::SendBusy(const ISipCallPtr& call) {
    TCallLock lock(*call);
    SendToCallVia(*call, GetInviteErrorResponse(CallValues(*call, GetCodecId(0)), "486 Busy here"));
}

void TSipEngine::HangUp(const ISipCallPtr& call) {
    TCallLock lock(*call);
    SendByeMessage(call);
}

void TSipEngine::SendByeMessage(const ISipCallPtr& call) {
    call->GetDisconnectEvent().Set();
    auto account = call->GetAccount();
    const TCallState state = call->GetState();
    // Once the dialog is confirmed the call ends with BYE, whatever it is doing (held, transferring).
    if (call->GetEstablished() || state == csActive || state == csHold) {
        call->SetBranch(GenerateBranch());
        call->SetLocalSeqNum(GetNextSeqNo());
        SendInDialog(*call, GetByeRequest(AccountValues(*account), CallValues(*call, GetCodecId(0))));
    } else if (call->GetCallType() == ctOutgoing) {
        SendToServer(*account, GetCancelRequest(AccountValues(*account), CallValues(*call, GetCodecId(0))));
        call->SetActive(false);
    }
}

void TSipEngine::Hold(const ISipCallPtr& call) {
    TCallLock lock(*call);
    call->SetOnHold(true);
    call->SetSendRecv("sendonly");
    call->SetSessionNo(call->GetSessionNo() + 1);
    call->SetBranch(GenerateBranch());
    call->SetState(csHold);
    if (!call->GetAutResult().empty())
        AutInvite(call);
    else
        Invite(call);
}

void TSipEngine::UnHold(const ISipCallPtr& call) {
    TCallLock lock(*call);
    call->SetOnHold(false);
    call->SetSendRecv("sendrecv");
    call->SetSessionNo(call->GetSessionNo() + 1);
    call->SetBranch(GenerateBranch());
    if (!call->GetAutResult().empty())
        AutInvite(call);
    else
        Invite(call);
    call->SetState(csActive);
}

void TSipEngine::TransferCall(const ISipCallPtr& call, const std::string& phoneNumber) {
    TCallLock lock(*call);
    auto account = call->GetAccount();
    if (call->GetCallType() == ctIncoming && call->GetState() == csRinging) {
        SendToCallVia(*call, GetRedirectResponse(AccountValues(*account), CallValues(*call, GetCodecId(0)),
                                                 phoneNumber));
        call->SetState(csInactive);
        return;
    }
    RequireActive();
    call->SetNumberToTransfer(phoneNumber);
    call->SetLineToTransfer({});
    call->SetState(csTransferring);
    call->SetLocalSeqNum(GetNextSeqNo());
    SendInDialog(*call,
                 GetTransferRequest(AccountValues(*account), CallValues(*call, GetCodecId(0)), phoneNumber));
}

void TSipEngine::TransferCallLine(const ISipCallPtr& call, const ISipCallPtr& held) {
    TCallLock lock(*call);
    TCallLock heldLock(*held);
    if (call->GetCallType() == ctIncoming && call->GetState() == csRinging) return;
    RequireActive();
    auto account = call->GetAccount();
    call->SetNumberToTransfer({});
    call->SetLineToTransfer(held->GetCallID());
    call->SetState(csTransferring);
    call->SetLocalSeqNum(GetNextSeqNo());
    SendInDialog(*call, GetTransferCallLineRequest(AccountValues(*account), CallValues(*call, GetCodecId(0)),
                                                   CallValues(*held, GetCodecId(0))));
}

void TSipEngine::AutTransferCall(const ISipCallPtr& call, const std::string& phoneNumber) {
    TCallLock lock(*call);
    call->SetState(csAutTransferring);
    RequireActive();
    call->SetLocalSeqNum(GetNextSeqNo());
    auto account = call->GetAccount();
    SendInDialog(
        *call, GetAutTransferRequest(AccountValues(*account), CallValues(*call, GetCodecId(0)), phoneNumber));
}

void TSipEngine::SendDtmfInfo(const ISipCallPtr& call, char digit) {
    TCallLock lock(*call);
    call->SetLocalSeqNum(GetNextSeqNo());
    auto account = call->GetAccount();
    SendInDialog(*call, GetDtmfInfo(AccountValues(*account), CallValues(*call, GetCodecId(0)), digit));
}

void TSipEngine::PlayWavFile(const ISipCallPtr& call, const std::string& fileName) {
    if (auto* media = call->GetMedia()) media->PlayWavFile(fileName);
}

void TSipEngine::SetDtmfCode(const ISipCallPtr& call, const std::string& digits) {
    TCallLock lock(*call);
    if (auto* media = call->GetMedia()) media->SetDtmfCode(digits);
}

void TSipEngine::RemoveCall(const ISipCallPtr& call) {
    if (call->GetActive() && call->GetState() != csInactive) {
        HangUp(call);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    {
        TCallLock lock(*call);
        if (call->GetActive()) {
            call->SetActive(false);
            call->SetState(csInactive);
        }
    }
    calls_.DelCall(call);
    StopInviteAnswers(call->GetCallID());
    const int rtpPort = call->GetLocalRtpPort();  // takes the call's lock: never under usedPortsLock_
    {
        std::lock_guard lock(usedPortsLock_);
        auto it = std::find(usedPorts_.begin(), usedPorts_.end(), rtpPort);
        if (it != usedPorts_.end()) usedPorts_.erase(it);
    }
    Forget(call);
}

void TSipEngine::Forget(const ISipCallPtr& call) {
    std::lock_guard lock(endedLock_);
    endedCallIDs_.push_back(call->GetCallID());
    while (endedCallIDs_.size() > 64)
        endedCallIDs_.pop_front();
}

bool TSipEngine::RecentlyEnded(const std::string& callID) {
    std::lock_guard lock(endedLock_);
    return std::find(endedCallIDs_.begin(), endedCallIDs_.end(), callID) != endedCallIDs_.end();
}

void TSipEngine::EndCall(const ISipCallPtr& call, const std::string& reason) {
    {
        TCallLock lock(*call);
        call->SetReason(reason);  // before the state change raises the disconnect event
        call->SetActive(false);
        call->SetState(csInactive);
        call->GetDisconnectEvent().Set();
    }
    RemoveCall(call);
}

void TSipEngine::SendToFirstVia(ISipCall& call, const TSipMessage& msg, const std::string& text) {
    TSipTopVia via;
    if (ParseTopVia(msg.Via, via))
        SendString(text, HostToIP(via.ResponseTo.Host), via.ResponseTo.Port);
    else
        SendToServer(*call.GetAccount(), text);
}

void TSipEngine::SendToCallVia(ISipCall& call, const std::string& text) {
    const std::string host = call.GetViaAddress();
    const int port = ToIntDef(call.GetViaPort(), -1);
    if (host.empty() || port <= 0)
        SendToServer(*call.GetAccount(), text);
    else
        SendString(text, HostToIP(host), port);
}

void TSipEngine::RevertReinvite(const ISipCallPtr& call) {
    // The offer was refused: the session stays as it was before it (RFC 3261 14.1).
    const bool wasHeld = !call->GetOnHold();
    call->SetOnHold(wasHeld);
    call->SetSendRecv(wasHeld ? "sendonly" : "sendrecv");
    call->SetState(wasHeld ? csHold : csActive);
    Log(std::string(wasHeld ? "Resume" : "Hold") + " refused by the far end; the call stays as it was");
}

void TSipEngine::TransferFailed(ISipCall& call, const std::string& status) {
    call.SetLastStatus(ToIntDef(status, 0));
    call.SetLastStatusFullString(status);
    call.SetState(call.GetOnHold() ? csHold : csActive);
    Log("Transfer failed: " + status);
    // The far end may have held us while it was being transferred: media goes both ways again unless we
    // hold the call ourselves.
    const std::string offered = call.GetOfferDirection();
    if (!call.GetOnHold() && (offered == "sendonly" || offered == "inactive")) {
        call.SetSendRecv("sendrecv");
        call.SetSessionNo(call.GetSessionNo() + 1);
        call.SetBranch(GenerateBranch());
        if (!call.GetAutResult().empty())
            AutInvite(call.Self());
        else
            Invite(call.Self());
    }
    // The owner learns that the call is its own again, with the refusal in LastStatus, as it learns of
    // any call that became connected.
    call.Raise([](ISipEventHandler& handler, const ISipCallPtr& self) { handler.OnConnect(self); });
}

void TSipEngine::SendTrying(const ISipCallPtr& call, const TSipMessage& msg) {
    SendToFirstVia(*call, msg, GetStatusResponse(msg, "100 Trying"));
}

void TSipEngine::SendRinging(const ISipCallPtr& call, const TSipMessage& msg) {
    call->SetFromAddr(msg.FromAddr);
    call->SetToAddr(msg.ToAddr);
    SendToFirstVia(*call, msg, GetStatusResponse(msg, "180 Ringing"));
}

void TSipEngine::SendByeOk(const ISipCallPtr& call, const TSipMessage& msg) {
    call->GetDisconnectEvent().Set();
    SendToFirstVia(*call, msg, GetStatusResponse(msg, "200 OK"));
}

void TSipEngine::SendAck(const ISipCallPtr& call, const TSipMessage& msg) {
    // The ACK of a final failure goes where its INVITE went: into the dialog for a re-INVITE.
    if (call && call->GetEstablished()) {
        SendInDialog(*call, GetAckResponse(msg, GetRoutes(CallValues(*call, GetCodecId(0)))));
        return;
    }
    ISipAccountPtr account =
        call ? call->GetAccount() : accounts_.FindAccountByUser(msg.FromUser, msg.FromServerName);
    if (account) SendToServer(*account, GetAckResponse(msg));
}

int TSipEngine::ChooseCodec(const TSipMessage& msg, bool newIncoming, int* payload) {
    std::vector<int> codecs;
    {
        std::lock_guard lock(codecsLock_);
        codecs = codecs_;
    }
    // What an offered number stands for: its rtpmap line says, else the number is its own meaning.
    auto meaning = [&msg](int offered) {
        for (const auto& [number, name] : msg.FRtpMapNames)
            if (number == offered) return CodecByRtpMap(name);
        return offered;
    };
    if (payload) *payload = -1;
    for (int codec : codecs)
        for (int offered : msg.FRtpMaps)
            if (meaning(offered) == codec) {
                if (payload && offered != codec) *payload = offered;
                return codec;
            }
    if (newIncoming && msg.FRtpMaps.empty() && !codecs.empty()) return codecs.front();
    return -1;
}

void TSipEngine::Renegotiate(ISipCall& call, const TSipMessage& msg) {
    if (msg.RtpPort.empty() && msg.FRtpMaps.empty()) return;  // no offer or answer in this message
    int payload = -1;
    int codec = ChooseCodec(msg, false, &payload);
    if (codec != call.GetAudioCodec()) call.SetAudioCodec(codec);
    if (payload != call.GetAudioPayload()) call.SetAudioPayload(payload);
    TakeFarEndFmtp(call, msg);
    TakeTelephoneEvent(call, msg);
}

void TSipEngine::HandleCancel(const TSipMessage& msg) {
    auto call = calls_.FindCall(msg.CallID);
    if (!call) {
        // A retransmitted CANCEL of a call that already ended is answered as the first one was.
        if (msg.Res.empty())
            SendResponse(msg, RecentlyEnded(msg.CallID)
                                  ? GetStatusResponse(msg, "200 OK")
                                  : GetRequestErrorResponse(msg, "481 Call/Transaction Does Not Exist"));
        return;
    }
    if (msg.Res.empty()) {
        if (call->GetEstablished()) {
            // Too late: the INVITE was answered already (RFC 3261 9.2).
            SendResponse(msg, GetStatusResponse(msg, "200 OK"));
            return;
        }
        EndCall(call, msg.Res);
        SendResponse(msg, GetStatusResponse(msg, "200 OK"));
        SendToCallVia(*call,
                      GetInviteErrorResponse(CallValues(*call, GetCodecId(0)), "487 Request terminated"));
    } else if (msg.Res == "200") {
        TCallLock lock(*call);
        call->SetState(csInactive);
    }
}

void TSipEngine::HandleRefer(const TSipMessage& msg) {
    auto call = calls_.FindCall(msg.CallID);
    if (!msg.RequestURI.empty()) {
        if (call)
            AcceptRefer(call, msg);
        else
            SendResponse(msg, GetRequestErrorResponse(msg, "481 Call/Transaction Does Not Exist"));
        return;
    }
    if (!call || StatusClass(msg.Res, 1) < 2) return;
    std::string number;
    {
        TCallLock lock(*call);
        const TCallState state = call->GetState();
        if (state != csTransferring && state != csAutTransferring) return;
        if (ToIntDef(msg.CSeq, -1) != call->GetLocalSeqNum()) return;  // not the answer to our latest REFER
        if (StatusClass(msg.Res, 0) == 2) return;  // accepted: its NOTIFYs tell how the transfer goes
        if (!IsChallenge(msg.Res) || state != csTransferring) {
            TransferFailed(*call, msg.ResFullString.size() > 8 ? msg.ResFullString.substr(8) : msg.Res);
            return;
        }
        call->SetAutResult(msg.Res);
        call->SetOpaque(msg.Opaque);
        call->SetQop(msg.Qop);
        call->SetNonce(msg.Nonce);
        call->SetRealm(msg.Realm);
        call->SetBranch(GenerateBranch());
        number = call->GetNumberToTransfer();
    }
    AutTransferCall(call, number);
}

// Blind transfer of our call by its far end (RFC 3515): accepted, the target called, and each step of
// that call told back in a NOTIFY; once the target answers, our call with the far end ends.
void TSipEngine::AcceptRefer(const ISipCallPtr& call, const TSipMessage& msg) {
    std::string target = msg.ReferTo;
    if (sip_text::IStartsWith(target, "sip:")) target = target.substr(4);
    {
        TCallLock lock(*call);
        const TCallState state = call->GetState();
        if (!call->GetEstablished() || (state != csActive && state != csHold)) {
            SendResponse(msg, GetRequestErrorResponse(msg, "491 Request Pending"));
            return;
        }
        if (target.empty() || target.find('@') == std::string::npos) {
            SendResponse(msg, GetRequestErrorResponse(msg, "400 Bad Request"));
            return;
        }
    }
    SendResponse(msg, GetStatusResponse(msg, "202 Accepted"));
    SendReferNotify(call, "100 Trying", false);
    ISipCallPtr placed;
    try {
        placed =
            MakeCall(call->GetAccount(), target, call->GetAudioOutDeviceID(), call->GetAudioInDeviceID());
    } catch (const std::exception& e) {
        Log(std::string("Transfer by the far end failed: ") + e.what());
        SendReferNotify(call, "503 Service Unavailable", true);
        return;
    }
    Log("Transferred by the far end to " + target);
    if (auto handler = call->GetEventHandler()) handler->OnTransferred(call, placed);
    std::lock_guard lock(transfersLock_);
    transfers_[placed->GetCallID()] = {call, "100"};
}

void TSipEngine::NotifyTransferProgress(const ISipCallPtr& placed, const TSipMessage& msg) {
    if (msg.Res.empty() || msg.Res == "100") return;
    const int status = StatusClass(msg.Res, 0);
    // A challenge is answered by the call itself; it is the transfer's end only when the call gave up.
    if (IsChallenge(msg.Res) && placed->GetState() != csInactive) return;
    const bool final = status >= 2;
    ISipCallPtr original;
    {
        std::lock_guard lock(transfersLock_);
        auto it = transfers_.find(placed->GetCallID());
        if (it == transfers_.end() || it->second.lastStatus == msg.Res) return;  // retransmissions
        original = it->second.original.lock();
        it->second.lastStatus = msg.Res;
        if (final) transfers_.erase(it);
    }
    if (!original || original->GetState() == csInactive) return;
    SendReferNotify(original, msg.ResFullString.size() > 8 ? msg.ResFullString.substr(8) : msg.Res, final);
    if (status == 2) HangUp(original);
}

void TSipEngine::SendReferNotify(const ISipCallPtr& original, const std::string& statusLine, bool final) {
    TCallLock lock(*original);
    original->SetLocalSeqNum(GetNextSeqNo());
    auto account = original->GetAccount();
    SendInDialog(*original, GetReferNotify(AccountValues(*account), CallValues(*original, GetCodecId(0)),
                                           statusLine, final));
}

void TSipEngine::HandleNotify(const TSipMessage& msg) {
    // The status of a sipfrag body ("SIP/2.0 200 OK") reads as the message's Res.
    if (msg.RequestURI.empty()) return;  // an answer to nothing we sent
    auto call = calls_.FindCall(msg.CallID);
    SendResponse(msg, GetStatusResponse(msg, "200 OK"));
    if (!call || (call->GetState() != csTransferring && call->GetState() != csAutTransferring)) return;
    // The transfer target's progress: ringing changes nothing, an answer ends our leg, a failure
    // gives the call back.
    const int status = StatusClass(msg.Res, 1);
    if (status == 1) return;
    if (status != 2) {
        TCallLock lock(*call);
        TransferFailed(*call, msg.ResFullString.size() > 8 ? msg.ResFullString.substr(8) : msg.Res);
        return;
    }
    {
        TCallLock lock(*call);
        call->SetState(csActive);
    }
    HangUp(call);
    EndCall(call, msg.Res);
}

void TSipEngine::HandleBye(const TSipMessage& msg) {
    auto call = calls_.FindCall(msg.CallID);
    if (!call) {
        // A retransmitted BYE of a call that already ended is answered as the first one was;
        // a BYE for a dialog this engine never had is refused.
        if (msg.Res.empty())
            SendResponse(msg, RecentlyEnded(msg.CallID)
                                  ? GetStatusResponse(msg, "200 OK")
                                  : GetRequestErrorResponse(msg, "481 Call/Transaction Does Not Exist"));
        return;
    }
    {
        TCallLock lock(*call);
        call->SetRemoteSeqNum(ToIntDef(msg.CSeq, 0));
        if (!msg.Via.empty() && msg.Res.empty()) call->SetVia(msg.Via);
        // A call that has already ended keeps the reason it ended for: the answer to the BYE that
        // ended it is no reason of its own.
        if (call->GetState() != csInactive)
            call->SetReason(msg.Res);  // before the state change raises the disconnect event
        call->SetActive(false);
        call->SetState(csInactive);
        if (msg.Res.empty()) SendByeOk(call, msg);
    }
    RemoveCall(call);
}

void TSipEngine::HandleInfo(const TSipMessage& msg) {
    if (!msg.Res.empty()) return;  // answers to our INFO carry no digit and need no answer
    auto call = calls_.FindCall(msg.CallID);
    if (!call) {
        SendResponse(msg, GetRequestErrorResponse(msg, "481 Call/Transaction Does Not Exist"));
        return;
    }
    TCallLock lock(*call);
    call->SetRemoteSeqNum(ToIntDef(msg.CSeq, 0));
    SendResponse(msg, GetOkResponse(msg));
    if (call->GetAccount()->GetState() != rsConnected) return;  // digits count for a registered phone only
    if (msg.Signal.size() != 1) return;
    const char digit = msg.Signal[0];
    call->Raise([digit](ISipEventHandler& handler, const ISipCallPtr& self) { handler.OnDtmf(self, digit); });
    if (IsDtmfKey(digit)) {
        call->SetUserInput(call->GetUserInput() + digit);
        call->GetDtmfEvent().Pulse();
    }
}

void TSipEngine::HandleInvite(const TSipMessage& msg) {
    std::lock_guard listLock(calls_);  // held for the whole handling of an INVITE-method message
    auto call = calls_.FindCall(msg.CallID);
    // Every final failure to an INVITE is acknowledged, whatever became of the call (a forked branch may
    // answer after our CANCEL), and so is each repetition of it.
    if (IsFinalFailure(msg.Res)) SendAck(call, msg);
    if (call) {
        if (AnswerRetransmittedInvite(call, msg)) return;
        if (IsFinalFailure(msg.Res) && call->GetState() == csInactive && !call->GetEstablished()) {
            RemoveCall(call);  // our CANCEL was accepted and the INVITE has its final answer now
            return;
        }
        switch (call->GetState()) {
            case csConnecting:
            case csAutConnecting:
            case csRinging:
            case csActive:
            case csHold:
            case csTransferring:
            case csAutTransferring:
                HandleCallMessage(call, msg);
                NotifyTransferProgress(call, msg);
                break;
            default:
                // A request is answered in every state, so the far end never waits on us for it.
                if (msg.Res.empty()) {
                    const bool over = call->GetState() == csInactive && call->GetEstablished();
                    SendResponse(
                        msg, GetRequestErrorResponse(
                                 msg, over ? "481 Call/Transaction Does Not Exist" : "491 Request Pending"));
                }
                break;
        }
        return;
    }
    if (msg.Res.empty() && !RecentlyEnded(msg.CallID)) HandleNewInvite(msg);
}

bool TSipEngine::AnswerRetransmittedInvite(const ISipCallPtr& call, const TSipMessage& msg) {
    if (!msg.Res.empty()) return false;
    TCallLock lock(*call);
    if (ToIntDef(msg.CSeq, -1) != call->GetRemoteSeqNum()) return false;
    const TCallState state = call->GetState();
    auto account = call->GetAccount();
    if (call->GetCallType() == ctIncoming && (state == csInactive || state == csRinging)) {
        SendTrying(call, msg);
        SendToFirstVia(*call, msg, GetStatusResponse(msg, "180 Ringing"));
    } else if (state == csActive || state == csHold || state == csTransferring ||
               state == csAutTransferring) {
        SendToFirstVia(*call, msg,
                       GetInviteOkResponse(AccountValues(*account), CallValues(*call, GetCodecId(0))));
    }
    return true;
}

void TSipEngine::HandleNewInvite(const TSipMessage& msg) {
    auto account = accounts_.FindAccountByUser(msg.ToUser, msg.FromServerName);
    if (!account) account = accounts_.FindAccountByUser(msg.InviteUser, msg.FromServerName);
    if (!account || msg.InviteUser.empty()) return;
    TSipTopVia via;
    if (!ParseTopVia(msg.Via, via) || !sip_text::IEquals(via.Transport, "UDP")) {
        // Only UDP is served: the caller learns it at once instead of holding a call that cannot work.
        SendResponse(msg, GetRequestErrorResponse(msg, "400 Bad Request"));
        return;
    }
    int payload = -1;
    const int codec = ChooseCodec(msg, true, &payload);
    if (codec < 0) {
        SendResponse(msg, GetNotAcceptableResponse(msg));
        return;
    }
    auto call = NewCall(account, msg.CallID);
    {
        TCallLock lock(*call);
        call->SetLocalRtpPort(GetNextRtpPort());
        call->SetContactServerIP(account->GetServerIP());
        call->SetRemoteRtpAddress(msg.RtpAddress);
        call->SetRemoteRtpPort(ToIntDef(msg.RtpPort, 0));
        TakeRemoteRtcp(*call, msg);
        call->SetSilenceThreshold(silenceThreshold_);
        call->SetSilenceTimeout(silenceTimeout_);
        call->SetFromAddr(msg.FromAddr);
        call->SetToAddr(msg.ToAddr);
        call->SetLocalURI(!msg.ToURI.empty() ? msg.ToURI : UriOfToLine(msg.ToAddr));
        call->SetRemoteURI(msg.FromURI);
        call->SetRemoteTag(msg.FromTag);
        call->SetAudioCodec(codec);
        call->SetAudioPayload(payload);
        TakeFarEndFmtp(*call, msg);
        call->SetEnableAudioIn(true);
        call->SetEnableAudioOut(true);
        call->SetCallType(ctIncoming);
        call->SetVia(msg.Via);
        call->SetViaAddress(via.ResponseTo.Host);
        call->SetViaPort(std::to_string(via.ResponseTo.Port));
        TakeOffer(*call, msg);
        call->SetRemoteSeqNum(ToIntDef(msg.CSeq, 0));
        call->SetLocalSeqNum(GetNextSeqNo());
        call->AssignRouteSet(msg.FRouteSet);
        call->SetRemoteTarget(msg.Contact);
        call->SetRemoteUser(msg.FromUser);
        call->SetServer(msg.ToServer);
        call->SetContactServerIP(HostToIP(msg.ContactServer));
        call->SetContactPort(ToIntDef(msg.ContactPort, 0));
    }
    calls_.AddCall(call);
    try {
        SendTrying(call, msg);
        SendRinging(call, msg);
    } catch (...) {
        RemoveCall(call);  // an unreachable caller leaves no call (and no RTP port) behind
        throw;
    }
    if (auto handler = GetEventHandler()) {
        handler->OnInvite(call);
    } else {
        SendBusy(call);
        RemoveCall(call);
    }
}

// How a call in the INVITE dialog takes a message, by its status; the call's lock is held throughout:
//   401/403/407  a challenge: the (re-)INVITE is sent again with credentials, or it is refused
//   request      a re-INVITE from the far end (491 while the dialog is not up)
//   100          the Via of the call being placed
//   180/183      the early dialog; 180 raises OnRingBack
//   200          the call is connected (a repeated 2xx is only acknowledged)
//   3xx-6xx      a refused INVITE ends the call; a refused re-INVITE leaves it as it was
//   other 2xx    acknowledged while the call is active
void TSipEngine::HandleCallMessage(const ISipCallPtr& call, const TSipMessage& msg) {
    auto account = call->GetAccount();
    bool ended = false;
    {
        TCallLock lock(*call);
        const TDialogMessage m{
            call, msg, account, ToIntDef(msg.CSeq, -1), call->GetState(), call->GetEstablished()};
        const std::string& res = msg.Res;
        call->SetLastStatus(ToIntDef(res, 0));
        if (IsChallenge(res))
            ended = HandleCallChallenge(m);
        else if (res.empty())
            HandleReinvite(m);
        else if (res == "100")
            HandleCallTrying(m);
        else if (res == "180" || res == "183")
            HandleCallProgress(m);
        else if (res == "200")
            HandleCallOk(m);
        else if (IsFinalFailure(res))
            ended = HandleCallFailure(m);
        else if (StatusClass(res, 1) != 1 && m.state == csActive)
            SendAck(call, msg);
    }
    if (ended) RemoveCall(call);
}

bool TSipEngine::HandleCallChallenge(const TDialogMessage& m) {
    const ISipCallPtr& call = m.call;
    const std::string& res = m.msg.Res;
    const bool ours = m.cseq == call->GetLocalSeqNum();  // the challenge answers our latest (re-)INVITE
    if (!m.established && !ours) call->AssignRouteSet(m.msg.FRouteSet);
    const bool canAnswer = res != "403" && (m.state == csConnecting || m.state == csHold ||
                                            (m.established && m.state == csActive));
    if (canAnswer && ours) {
        call->SetAutResult(res);
        call->SetOpaque(m.msg.Opaque);
        call->SetQop(m.msg.Qop);
        call->SetNonce(m.msg.Nonce);
        call->SetRealm(m.msg.Realm);
        if (!m.established) call->SetState(csAutConnecting);
        call->SetBranch(GenerateBranch());
        AutInvite(call);
        return false;
    }
    if (!ours) return false;
    if (m.established) {
        RevertReinvite(call);
        return false;
    }
    call->SetReason(res);
    call->SetActive(false);
    call->SetState(csInactive);
    call->GetDisconnectEvent().Set();
    return true;
}

// A re-INVITE from the far end: a target refresh. The route set stays the one the dialog was created with
// (RFC 3261 12.2.1.2).
void TSipEngine::HandleReinvite(const TDialogMessage& m) {
    const ISipCallPtr& call = m.call;
    const TSipMessage& msg = m.msg;
    if (!m.established && m.state != csActive && m.state != csHold) {
        SendResponse(msg, GetRequestErrorResponse(msg, "491 Request Pending"));
        return;
    }
    call->SetVia(msg.Via);
    call->SetRemoteTarget(msg.Contact);
    call->SetRemoteSeqNum(m.cseq);
    call->SetFromAddr(msg.FromAddr);
    call->SetToAddr("To: <" + msg.ToURI + ">");
    if (!msg.RtpPort.empty() && !msg.RtpAddress.empty()) {
        call->SetRemoteRtpPort(ToIntDef(msg.RtpPort, 0));
        TakeRemoteRtcp(*call, msg);
        call->SetRemoteRtpAddress(msg.RtpAddress);
    }
    if (!msg.RtpPort.empty()) TakeOffer(*call, msg);
    Renegotiate(*call, msg);
    if (call->GetRemoteRtpPort() > 0 && !call->GetActive()) call->SetActive(true);
    call->SetSessionNo(call->GetSessionNo() + 1);
    SendToFirstVia(*call, msg,
                   GetInviteOkResponse(AccountValues(*m.account), CallValues(*call, GetCodecId(0))));
}

void TSipEngine::HandleCallTrying(const TDialogMessage& m) {
    if (m.state == csConnecting || m.state == csAutConnecting) m.call->SetVia(m.msg.Via);
}

// 180 or 183: the early dialog's tags, target and route set, and the far end's media when it sends any.
void TSipEngine::HandleCallProgress(const TDialogMessage& m) {
    const ISipCallPtr& call = m.call;
    const TSipMessage& msg = m.msg;
    if (m.state != csConnecting && m.state != csAutConnecting && m.state != csRinging) return;
    call->SetState(csRinging);
    call->SetVia(msg.Via);
    call->AssignRouteSet(msg.FRouteSet);
    call->SetRemoteTarget(msg.Contact);
    call->SetLocalSeqNum(ToIntDef(msg.CSeq, 1));
    call->SetRemoteSeqNum(0);
    call->SetRemoteTag(msg.ToTag);
    call->SetRemoteURI(msg.ToURI);
    call->SetRemoteRtpPort(ToIntDef(msg.RtpPort, 0));
    TakeRemoteRtcp(*call, msg);
    call->SetRemoteRtpAddress(msg.RtpAddress);
    Renegotiate(*call, msg);
    if (call->GetRemoteRtpPort() > 0 && !call->GetActive()) call->SetActive(true);
    if (msg.Res == "180") {
        call->Raise([](ISipEventHandler& h, const ISipCallPtr& self) { h.OnRingBack(self); });
        call->GetRingBackEvent().Pulse();
    }
}

// A 2xx to our INVITE or re-INVITE: the dialog is confirmed, the answer's media taken and the ACK sent.
void TSipEngine::HandleCallOk(const TDialogMessage& m) {
    const ISipCallPtr& call = m.call;
    const TSipMessage& msg = m.msg;
    if (!((m.state >= csConnecting && m.state <= csActive) || m.state == csHold)) return;
    TSipCallValues values = CallValues(*call, GetCodecId(0));
    if (m.cseq == call->GetOkSeqNum()) {
        // A retransmitted 2xx: acknowledged again, nothing else changes.
        SendInDialog(*call, GetInviteOkAckResponse(AccountValues(*m.account), values, msg));
        return;
    }
    call->SetOkSeqNum(m.cseq);
    if (!msg.RtpPort.empty()) TakeRemoteRtcp(*call, msg);
    Renegotiate(*call, msg);
    if (call->GetRemoteTag().empty())
        call->SetRemoteTag(call->GetCallType() == ctIncoming ? msg.FromTag : msg.ToTag);
    call->SetState(call->GetOnHold() ? csHold : csActive);
    call->SetVia(msg.Via);
    // The dialog's route set is fixed by the answer that confirms it; later answers (to our re-INVITEs)
    // refresh only the remote target.
    if (!m.established) {
        if (msg.RouteSetCount() > 0) call->AssignRouteSet(msg.FRouteSet);
        call->SetEstablished(true);
    }
    if (call->GetCallType() == ctOutgoing) {
        call->SetViaAddress(msg.ViaAddress);
        call->SetViaPort(msg.ViaPort);
    }
    call->SetRemoteTarget(msg.Contact);
    TakeAnswerContact(*call, msg, *m.account);
    TakeAnswerMediaAddress(*call, msg);
    values = CallValues(*call, GetCodecId(0));
    std::string ack = GetInviteOkAckResponse(AccountValues(*m.account), values, msg);
    call->SetOpaque(values.Opaque);
    SendInDialog(*call, ack);
    call->Raise([](ISipEventHandler& h, const ISipCallPtr& self) { h.OnConnect(self); });
    call->GetConnectEvent().Set();
}

// A final failure (3xx to 6xx), acknowledged in HandleInvite. A refused re-INVITE leaves the call as it
// was; a refused INVITE ends the call.
bool TSipEngine::HandleCallFailure(const TDialogMessage& m) {
    const ISipCallPtr& call = m.call;
    if (m.established) {
        if (m.cseq == call->GetLocalSeqNum()) RevertReinvite(call);
        return false;
    }
    if (m.state == csActive) return false;
    call->SetReason(m.msg.Res);  // before the state change raises the disconnect event
    call->SetActive(false);
    call->SetState(csInactive);
    return true;
}

}  // namespace vela::voice
