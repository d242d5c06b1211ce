// TWrenJabberClient: XMPP sign-in sequence, packet handling and outgoing stanzas.
#include "client/chat/XmppClient.h"

#include "client/chat/HTTPSockets.h"
#include "client/chat/JabberPackets.h"
#include "client/chat/SocketUtils.h"

#include <QRandomGenerator>

#include <algorithm>
#include <set>

namespace vela::chat {
namespace {

// A packet that cannot be handled: the connection is closed.
struct TBadPacket {
    // Text appended to the bad-packet message when HandlePacket catches this.
    QString Reason;
};

bool IsStanza(const QString& name) {
    return name == QLatin1String("message") || name == QLatin1String("presence") ||
           name == QLatin1String("iq");
}

// How many stanzas a piece of our own output holds (stream-management elements are none).
int CountStanzas(const QByteArray& bytes) {
    // A byte search spares a parse for output with none of these tags. Output that fails to parse
    // also counts as none.
    if (!bytes.contains("<message") && !bytes.contains("<presence") && !bytes.contains("<iq")) return 0;
    TXmlNode top;
    if (!ParseXmlSequence(bytes, true, top, nullptr)) return 0;
    // Only top-level elements count: "<message/><r/>" gives 1.
    return static_cast<int>(std::count_if(top.Children.begin(), top.Children.end(),
                                          [](const TXmlNode& n) { return IsStanza(n.Name); }));
}

}  // namespace

// FScramNonce calls FRandom when it runs, not now, so replacing FRandom later also changes the
// nonces.
TWrenJabberClient::TWrenJabberClient() {
    FRandom = [] { return QRandomGenerator::system()->generate(); };
    FScramNonce = [this] { return NewScramNonce(FRandom); };
}

// Socket callbacks capture this, so every dropped socket's worker is waited for before the client
// goes.
TWrenJabberClient::~TWrenJabberClient() {
    DropSocket();
    WaitForSockets();
}

// Bumping FGeneration is what callers test after a callback: each saves it first and stops if it
// changed, since the link was dropped meanwhile. FWaiting is not touched here, so queued messages
// outlive the link.
void TWrenJabberClient::DropSocket() {
    ++FGeneration;
    JStatus = tjsDisconnect;
    FPingPending = false;
    FSm.OnLinkLost();
    FResuming = false;
    FBindDeferred = false;
    // Sockets dropped earlier are freed once this list holds their only reference.
    std::erase_if(FDropped, [](const std::shared_ptr<TEventSocket>& s) { return s.use_count() == 1; });
    if (!FSocket) return;
    FSocket->Discard();
    // The socket is kept rather than released, since DropSocket runs from the socket's own
    // callbacks (SocketDisconnect, SocketError) and the object must outlive them.
    FDropped.push_back(std::move(FSocket));
    FSocket.reset();
}

void TWrenJabberClient::WaitForSockets() {
    for (const auto& socket : FDropped)
        socket->WaitForWorker();
    FDropped.clear();
}

void TWrenJabberClient::Connect() {
    // Any previous link is dropped first, so its late events fail the sender checks in the
    // handlers.
    DropSocket();
    std::shared_ptr<TEventSocket> socket;
    switch (FProxyType) {
        case P_NONE:
            socket = std::make_shared<TEventSocket>();
            socket->FHost = FHost.toUtf8();
            socket->FPort = FPort;
            socket->FProxyReady = true;
            break;
        case P_HTTPS:
            socket = std::make_shared<THTTPSSocket>();
            socket->FHost = FProxy.FHost.toUtf8();
            socket->FPort = FProxy.FPort;
            socket->FDestHost = FHost.toUtf8();
            socket->FDestPort = FPort;
            break;
        case P_HTTP:
            // A plain HTTP proxy forwards requests, not a stream: XMPP cannot pass through it.
            RaiseError(ERR_SOCKET, QString::fromUtf8(kErrHttpProxyMode));
            return;
        // Any other proxy type returns without a socket and without an error.
        default:
            return;
    }
    socket->FProxyUser = FProxy.FUser;
    socket->FProxyPass = FProxy.FPassword;
    socket->FProxyAuth = FProxy.FAuth;
    socket->FProxyResolve = FProxy.FResolve;
    // Each handler ignores events whose sender is no longer FSocket.
    socket->FOnConnect = [this](TEventSocket* s) { SocketConnect(s); };
    socket->FOnDisconnect = [this](TEventSocket* s) { SocketDisconnect(s); };
    socket->FOnError = [this](TEventSocket* s, TErrorType type, const QString& m) {
        SocketError(s, type, m);
    };
    socket->FOnReceive = [this](TEventSocket* s, const QByteArray& data, int) { SocketReceive(s, data); };
    socket->FOnTlsReady = [this](TEventSocket* s) { SocketTlsReady(s); };
    socket->FOnSocketThreadException = [this](TCustomSocket* s, const QString& m) {
        SocketThreadException(s, m);
    };
    // Bytes left from an earlier stream must not prefix the new one.
    FAssembler.Clear();
    FSocket = socket;
    socket->Connect();
}

void TWrenJabberClient::Disconnect() {
    DropSocket();
    // The owner is told even when nothing was connected.
    if (FOnDisconnect) FOnDisconnect(this);
}

bool TWrenJabberClient::IsConnected() const {
    return FSocket && FSocket->Connected();
}

bool TWrenJabberClient::IsConnecting() const {
    return FSocket && FSocket->Working();
}

void TWrenJabberClient::StartLogged() {
    // Runs only on a connected link not yet signed in. FWaiting and the stream-management session
    // are not reset here, so queued messages and a resumption carry over from an earlier link.
    if (!IsConnected() || IsLoggedIn()) return;
    IsSASL = false;
    isSendAuthInitiation = false;
    FSasl.Reset();
    FTls = false;
    FBindings.clear();
    FTlsStarted = false;
    // Counts as heard so the first CheckAlive after sign-in does not ping at once.
    FHeard = true;
    FPingPending = false;
    FSmOffered = false;
    FBindDeferred = false;
    FResuming = false;
    FResumed = false;
    JStatus = tjsConnecting;
    SendStr(Packet_Welcome(FJIDDomain));
}

QString TWrenJabberClient::NewStanzaId() {
    if (FStanzaIdPrefix.isEmpty()) {
        // Random per client object: ids stay apart from those of earlier runs and other clients.
        const quint64 r = QRandomGenerator::system()->generate64();
        FStanzaIdPrefix = QStringLiteral("vela-") + QString::number(r, 36);
    }
    // The suffix is the number SendMessage is about to give. With FLastMessageId 4 this gives
    // prefix-5 for message 5.
    return FStanzaIdPrefix + QLatin1Char('-') + QString::number(FLastMessageId + 1);
}

uint64_t TWrenJabberClient::SendMessage(const QString& to, const QString& body, const QString& stanzaId) {
    // A name without '@' gets our domain: "bob" becomes "bob@" plus FJIDDomain.
    const QString recipient = to.contains(QLatin1Char('@')) ? to : to + QLatin1Char('@') + FJIDDomain;
    const QString id = stanzaId.isEmpty() ? NewStanzaId() : stanzaId;
    FWaiting.push_back({++FLastMessageId, recipient, body, id});
    const uint64_t number = FLastMessageId;
    // When not signed in, the message waits and SessionStarted or SessionResumed sends it. It
    // stays in FWaiting until confirmed, and the returned number is what the acked and bounced
    // callbacks report.
    if (IsLoggedIn()) SendWaitingMessage(number);
    return number;
}

void TWrenJabberClient::SendWaitingMessage(uint64_t id) {
    const auto at =
        std::find_if(FWaiting.begin(), FWaiting.end(), [id](const TWaitingMessage& m) { return m.Id == id; });
    if (at == FWaiting.end()) return;
    at->Held = false;
    // Each sending gets a fresh serial and Confirm matches only the latest, so an acknowledgement
    // of an earlier sending confirms nothing.
    at->SendSerial = ++FLastSendSerial;
    // Read by SendData, which records these bytes under this serial for a resend after resumption.
    FSendingMessage = at->SendSerial;
    const QString packet = Packet_SendMessage(at->To, jbFullJID, at->Body, at->StanzaId);
    SendStr(packet);
    FSendingMessage = 0;
    // Every message asks for an acknowledgement at once.
    RequestAck();
}

bool TWrenJabberClient::HoldBounced(const QString& stanzaId, const QString& from, const QString& condition) {
    if (stanzaId.isEmpty()) return false;
    // The bounce names the message by its id and comes from (or for) the address it was sent to.
    const QString bare = from.section(QLatin1Char('/'), 0, 0);
    auto same = [&](const TWaitingMessage& m) {
        return m.StanzaId == stanzaId && (bare.isEmpty() || m.To.compare(bare, Qt::CaseInsensitive) == 0);
    };
    auto waiting = std::find_if(FWaiting.begin(), FWaiting.end(), same);
    if (waiting == FWaiting.end()) {
        // Acknowledged already: the server took it and then could not deliver it.
        const auto acked = std::find_if(FRecentlyAcked.begin(), FRecentlyAcked.end(), same);
        if (acked == FRecentlyAcked.end()) return false;
        FWaiting.push_back(*acked);
        FRecentlyAcked.erase(acked);
        // The message is back in the queue, at its end, and counts as waiting again.
        waiting = FWaiting.end() - 1;
    }
    // Held messages are skipped by Confirm and by a resumption's resend until SendHeldTo or a new
    // session sends them.
    waiting->Held = true;
    if (FOnJabberMessageBounced) FOnJabberMessageBounced(this, waiting->Id, condition);
    return true;
}

void TWrenJabberClient::SendHeldTo(const QString& jid) {
    const QString bare = jid.section(QLatin1Char('/'), 0, 0);
    // Ids are gathered before sending, and each send checks the generation, so a callback that
    // drops the link stops the rest.
    std::vector<uint64_t> due;
    for (const TWaitingMessage& m : FWaiting)
        if (m.Held && m.To.compare(bare, Qt::CaseInsensitive) == 0) due.push_back(m.Id);
    const uint64_t generation = FGeneration;
    for (const uint64_t id : due)
        if (generation == FGeneration) SendWaitingMessage(id);
}

void TWrenJabberClient::RequestAck() {
    // With serial 7 the ping's id is the prefix plus "7", and its result in ToIQ confirms every
    // waiting sending with serials 1 to 7.
    if (FSm.Counting())
        SendStr(Packet_SmRequest());
    else  // the server answers in order: the ping's result means it has every message before it
        SendStr(
            Packet_Ping(FJIDDomain, QString::fromLatin1(kAckPingPrefix) + QString::number(FLastSendSerial)));
}

void TWrenJabberClient::Confirm(const std::vector<uint64_t>& sendings) {
    // The last 64 confirmed messages are kept so a late bounce can still find them; the 65th
    // pushes out the oldest.
    constexpr size_t kRecentKept = 64;
    for (const uint64_t serial : sendings) {
        // Only the latest sending of a message that was not bounced: the server handled a bounced one
        // without delivering it.
        const auto at = std::find_if(FWaiting.begin(), FWaiting.end(), [serial](const TWaitingMessage& m) {
            // Serial 0 marks a message never sent and matches nothing.
            return serial != 0 && m.SendSerial == serial && !m.Held;
        });
        if (at == FWaiting.end()) continue;
        const uint64_t id = at->Id;
        FRecentlyAcked.push_back(*at);
        if (FRecentlyAcked.size() > kRecentKept) FRecentlyAcked.pop_front();
        FWaiting.erase(at);
        if (FOnJabberMessageAcked) FOnJabberMessageAcked(this, id);
    }
}

bool TWrenJabberClient::Acknowledged(uint32_t h) {
    bool tooHigh = false;
    // The listed sendings are confirmed only when tooHigh stays false.
    const std::vector<uint64_t> messages = FSm.Acknowledge(h, &tooHigh);
    if (!tooHigh) {
        Confirm(messages);
        return true;
    }
    // The server's bookkeeping cannot be trusted: the stream ends with the error stream management
    // asks for, the session is not taken back, and what waits goes again in a new one.
    const uint32_t sent = FSm.SentCount();
    // The unacknowledged bytes are dropped, but the messages stay in FWaiting and get new sendings
    // after the next sign-in.
    FSm.TakeUnacked();
    FSm.EndSession();
    FSmJid.clear();
    SendStr(Packet_SmHandledCountTooHigh(h, sent));
    SendData("</stream:stream>");
    if (FSocket) FSocket->WaitUntilSent(kCloseStreamWaitMs);
    const uint64_t generation = FGeneration;
    RaiseError(ERR_PROTOCOL,
               QString::fromUtf8(kErrAckTooHigh) + QStringLiteral("h=%1, отправлено %2").arg(h).arg(sent));
    if (generation == FGeneration) Disconnect();
    // False tells the caller to stop: the link is gone or going.
    return false;
}

// Numbers in queue order, held messages included.
std::vector<uint64_t> TWrenJabberClient::WaitingMessages() const {
    std::vector<uint64_t> ids;
    for (const TWaitingMessage& m : FWaiting)
        ids.push_back(m.Id);
    return ids;
}

void TWrenJabberClient::CloseStream() {
    if (!IsLoggedIn()) return;
    // Signed out for the contacts at once, also where the server would keep the session a while for
    // a resumption (stream management).
    SendStr(QStringLiteral("<presence type='unavailable'/>"));
    // A last answer tells the server how many stanzas were handled, for a later resumption.
    if (FSm.CanResume()) SendStr(Packet_SmAnswer(FSm.Inbound()));
    SendData("</stream:stream>");
    FSocket->WaitUntilSent(kCloseStreamWaitMs);
    FSocket->DrainOnClose();  // the server reads our end before the connection goes
}

// Gives up resumption and the whole queue; the dropped numbers come back in queue order.
std::vector<uint64_t> TWrenJabberClient::EndSession() {
    FSm.TakeUnacked();
    FSm.EndSession();
    FSmJid.clear();
    FResumed = false;
    std::vector<uint64_t> dropped = WaitingMessages();
    FWaiting.clear();
    FRecentlyAcked.clear();
    return dropped;
}

QString TWrenJabberClient::WantedFullJID() const {
    // Compared with FSmJid so only a session of the same identity is resumed.
    return FJIDNode + QLatin1Char('@') + FJIDDomain + QLatin1Char('/') + FJIDResource;
}

void TWrenJabberClient::SessionStarted() {
    FResumed = false;
    // Whatever an earlier session left unacknowledged is the user's messages, sent below as new.
    FSm.TakeUnacked();
    FSm.EndSession();
    // Enabled only where the features offered it; FSmJid records whose session it is.
    if (FSmOffered) {
        SendStr(Packet_SmEnable());
        FSm.Enabled();
        FSmJid = WantedFullJID();
    }
    const std::vector<uint64_t> waiting = WaitingMessages();  // bounced ones too: a new session, a new try
    const uint64_t generation = FGeneration;
    for (const uint64_t id : waiting)
        if (generation == FGeneration) SendWaitingMessage(id);
}

// Runs when the server confirms a resumption: JStatus becomes connected again without a new bind.
void TWrenJabberClient::SessionResumed(const TSmElement& resumed) {
    FResuming = false;
    FResumed = true;
    JStatus = tjsConnect;
    FSm.OnResumed();
    // A count past what was sent ends the link inside Acknowledged, so nothing more is done.
    if (resumed.HasH && !Acknowledged(resumed.H)) return;
    // What the server never got goes again in the same session; then what was written meanwhile.
    const std::vector<TStreamManagement::TSent> again = FSm.TakeUnacked();
    std::set<uint64_t> resent;
    for (const TStreamManagement::TSent& sent : again) {
        // MessageId here holds the send serial recorded through FSendingMessage, so the resent
        // bytes keep it.
        FSendingMessage = sent.MessageId;
        SendData(sent.Bytes);
        FSendingMessage = 0;
        if (sent.MessageId) resent.insert(sent.MessageId);
    }
    if (!again.empty()) RequestAck();
    // Iterates over a copy, as sends can run callbacks. A message gets a new sending only when it
    // is not held and its latest serial was not among the resent bytes.
    const std::vector<TWaitingMessage> waiting = FWaiting;
    for (const TWaitingMessage& m : waiting)
        if (!m.Held && !resent.count(m.SendSerial)) SendWaitingMessage(m.Id);
    if (FOnJabberLogin) FOnJabberLogin(this);
}

void TWrenJabberClient::OnAfterSaslFeatures(const TXmlNode& element) {
    // Servers list every version they speak (sm:2 and sm:3): this client speaks version 3.
    FSmOffered = std::any_of(element.Children.begin(), element.Children.end(), [](const TXmlNode& child) {
        return child.Name == QLatin1String("sm") &&
               child.Attr(QStringLiteral("xmlns")) == QLatin1String(kNsStreamManagement);
    });
    // The bind was put off at the stream header. The session is resumed only when offered,
    // resumable and for the same full JID; otherwise a fresh bind follows without the old session.
    if (!FBindDeferred) return;
    FBindDeferred = false;
    if (FSmOffered && FSm.CanResume() && FSmJid == WantedFullJID()) {
        FResuming = true;
        SendStr(Packet_SmResume(FSm.SessionId(), FSm.Inbound()));
        return;
    }
    FSm.EndSession();
    SendStr(Packet_Bind(FJIDResource));
}

// Returns false for anything not stream management, so Dispatch handles it as a stanza; these
// elements are never counted as inbound stanzas.
bool TWrenJabberClient::OnSmElement(const TXmlNode& element) {
    const TSmElement e = ParseSmElement(element);
    switch (e.Kind) {
        case TSmElement::None:
            return false;
        case TSmElement::Enabled:
            FSm.OnEnabled(e);
            break;
        case TSmElement::Failed: {
            // Enabling refused: what waits is confirmed by a ping instead.
            FSm.TakeUnacked();
            FSm.EndSession();
            if (!FWaiting.empty()) RequestAck();
            break;
        }
        case TSmElement::Request:
            // Answered with the number of inbound stanzas counted.
            SendStr(Packet_SmAnswer(FSm.Inbound()));
            break;
        case TSmElement::Answer:
            if (e.HasH) Acknowledged(e.H);
            break;
        case TSmElement::Resumed:
            break;
    }
    return true;
}

void TWrenJabberClient::SendKeepAlive() {
    if (IsLoggedIn()) SendData(QByteArray(kKeepAlive));
}

// Acts once per call. Something heard since the last call clears the flags; silence sends a ping;
// silence again with the ping pending ends the link. Heard, silent, silent: the second call pings
// and the third disconnects and returns false.
bool TWrenJabberClient::CheckAlive() {
    if (!IsLoggedIn()) return true;
    if (!FHeard && FPingPending) {
        RaiseError(ERR_PROTOCOL, QString::fromUtf8(kErrNoAnswer));
        Disconnect();
        return false;
    }
    if (FHeard) {
        FHeard = false;
        FPingPending = false;
    } else {
        SendStr(Packet_Ping(FJIDDomain, QStringLiteral("ping_%1").arg(++FPingCount)));
        FPingPending = true;
    }
    SendKeepAlive();
    return true;
}

void TWrenJabberClient::SetJIDPriority(uint8_t value) {
    // The value is stored either way; the presence sent at sign-in carries the stored values.
    FJIDPriority = value;
    if (IsLoggedIn()) SendStr(Packet_Presence(ShowToStr(FJIDShow), FJIDStatus, FJIDPriority));
}

void TWrenJabberClient::SetJIDStatus(const QString& text) {
    FJIDStatus = text;
    if (IsLoggedIn()) SendStr(Packet_Presence(ShowToStr(FJIDShow), FJIDStatus, FJIDPriority));
}

void TWrenJabberClient::JIDSubscribe(const QString& jid) {
    if (IsLoggedIn()) SendStr(Packet_SendSubscribe(jid, jbFullJID));
}

void TWrenJabberClient::SendStr(const QString& text) {
    SendData(text.toUtf8());
}

void TWrenJabberClient::SendData(const QByteArray& bytes) {
    // Every outgoing byte goes to FOnPacketParse, received ones with true as the last argument.
    if (FOnPacketParse) FOnPacketParse(this, FHost, FPort, bytes, static_cast<int>(bytes.size()), false);
    // With counting on, the bytes are kept with their stanza count and the current message serial,
    // for a resend after resumption.
    if (FSm.Counting()) FSm.Sent(bytes, CountStanzas(bytes), FSendingMessage);
    // Over an HTTP proxy the bytes are recorded but not sent.
    if (FProxyType == P_HTTP || !FSocket) return;
    // The socket queues at most 65,535 bytes per call: longer stanzas go in several pieces.
    for (qsizetype at = 0; at < bytes.size(); at += TNetBuffer::MaxPacketLen) {
        // 150,000 bytes go as 65,535, 65,535 and 18,930.
        const qsizetype len = std::min<qsizetype>(TNetBuffer::MaxPacketLen, bytes.size() - at);
        FSocket->SendData(bytes.constData() + at, static_cast<int>(len));
    }
}

void TWrenJabberClient::RaiseError(TErrorType type, const QString& message) {
    // Protocol errors are also kept in jbLastErrorStr, which SignIn failures report.
    if (type == ERR_PROTOCOL) jbLastErrorStr = message;
    if (FOnError) FOnError(this, type, message);
}

QString TWrenJabberClient::OwnBareJID() const {
    return jbFullJID.section(QLatin1Char('/'), 0, 0);
}

void TWrenJabberClient::ProcessReceived(const QByteArray& bytes) {
    if (FOnPacketParse && !bytes.isEmpty())
        FOnPacketParse(this, FHost, FPort, bytes, static_cast<int>(bytes.size()), true);
    // Any bytes, even an empty feed, count as heard for CheckAlive.
    FHeard = true;
    QByteArray packet;
    const uint64_t generation = FGeneration;
    switch (FAssembler.Feed(bytes, packet)) {
        case TPacketAssembler::None:
            return;
        case TPacketAssembler::Dropping:
            // Said once, as the stanza starts being dropped; the link stays.
            RaiseError(ERR_PROTOCOL, QString::fromUtf8(kErrPacketTooLong) +
                                         QStringLiteral(": <%1> пропущен").arg(FAssembler.DroppedName()));
            return;
        case TPacketAssembler::Dropped:
            // Counted as handled: a server that keeps what we have not acknowledged would hand it over
            // again after every resumption, and every time it would be dropped again.
            if (IsStanza(FAssembler.DroppedName()) && JStatus == tjsConnect) FSm.CountInbound();
            // An empty feed lets the assembler hand over what followed the dropped stanza.
            if (FAssembler.Pending() > 0 && generation == FGeneration) ProcessReceived({});
            return;
        case TPacketAssembler::Overflow:
            RaiseError(ERR_PROTOCOL, QString::fromUtf8(kErrPacketTooLong));
            if (generation == FGeneration) Disconnect();
            return;
        case TPacketAssembler::Malformed:
            RaiseError(ERR_PROTOCOL, QString::fromUtf8(kErrBadPacket) + FAssembler.Reason());
            if (generation == FGeneration) Disconnect();
            return;
        case TPacketAssembler::Packet:
            HandlePacket(packet);
            return;
        case TPacketAssembler::StreamEnd:
            // What came before the end tag is handled first; then the stream is over.
            if (!packet.isEmpty()) HandlePacket(packet);
            if (generation == FGeneration) EndStream();
            return;
    }
}

void TWrenJabberClient::EndStream() {
    Disconnect();
}

// PacketStr keeps the raw packet, since Dispatch parses it again.
void TWrenJabberClient::HandlePacket(const QByteArray& packet) {
    const uint64_t generation = FGeneration;
    PacketStr = packet;
    // A packet that is only the closing tag, in any letter case, ends the link.
    if (packet.toLower() == "</stream:stream>") {
        Disconnect();
        return;
    }
    try {
        TXmlNode top;
        QString reason;
        // A root left open is accepted, so a stream header parses together with what follows it.
        if (!ParseXmlSequence(CloseLastTag(packet), false, top, &reason) || top.Children.empty())
            throw TBadPacket{reason.isEmpty() ? QStringLiteral("no element") : reason};
        const TXmlNode& root = top.Children.front();
        // Packets are ignored until a stream element arrives.
        if (!FStreamSeen) {
            if (!root.Name.startsWith(QLatin1String("stream:"))) return;
            FStreamSeen = true;
        }
        const TXmlNode* streamError =
            root.Name == QLatin1String("stream:error") ? &root : root.Child(QStringLiteral("stream:error"));
        // A stream error counts only as the root itself or inside a stream header; its first child
        // names the condition.
        if (streamError && (root.Name == QLatin1String("stream:stream") || streamError == &root)) {
            const TXmlNode* condition = streamError->FirstChild();
            RaiseError(ERR_PROTOCOL, condition ? condition->Name : streamError->Name);
            // A stream error is fatal to the stream, whether or not the server closes it after.
            if (generation == FGeneration) Disconnect();
            return;
        }
        // A failure element ends the link; not-authorized also reaches its own callback first.
        if (root.Name == QLatin1String("failure")) {
            const TXmlNode* condition = root.FirstChild();
            if (condition && condition->Name == QLatin1String("not-authorized") && FOnJabberNotAuthorized)
                FOnJabberNotAuthorized(this);
            if (generation == FGeneration) Disconnect();
            return;
        }
        if (JStatus == tjsConnecting) {
            // Elements go through SignIn in order until one signs in; the rest of the packet then
            // goes to Dispatch from that index.
            for (size_t k = 0; k < top.Children.size(); ++k) {
                if (generation != FGeneration) return;
                if (JStatus == tjsConnect) {  // signed in by an earlier element of this packet
                    Dispatch(k);
                    return;
                }
                if (!SignIn(top.Children[k])) {
                    // SignIn returned false with jbLastErrorStr set; the link stays.
                    RaiseError(ERR_PROTOCOL, jbLastErrorStr);
                    return;
                }
            }
        } else if (JStatus == tjsConnect) {
            Dispatch(0);
        }
    } catch (const TBadPacket& bad) {
        // Dispatch throws TBadPacket when its closed reparse fails; nothing more happens once the
        // link has already changed.
        if (generation != FGeneration) return;
        RaiseError(ERR_PROTOCOL, QString::fromUtf8(kErrBadPacket) + bad.Reason);
        if (generation == FGeneration) Disconnect();
    }
}

bool TWrenJabberClient::SignIn(const TXmlNode& element) {
    // Returns false only for a failure that HandlePacket should report from jbLastErrorStr.
    // Failures that end the link themselves return true, so no second error is raised.
    const QString& name = element.Name;
    if (name == QLatin1String("stream:stream")) {
        jbID = element.Attr(QStringLiteral("id"));
        if (jbID.isEmpty()) {
            jbLastErrorStr = QString::fromUtf8(kErrEmptyId);
            return false;
        }
        if (IsSASL) {
            // With a session to take back, the features decide between resuming it and a new bind.
            if (FSm.CanResume())
                FBindDeferred = true;
            else
                SendStr(Packet_Bind(FJIDResource));
        }
        // Features sent in the same packet as the header are read as its children.
        for (const TXmlNode& child : element.Children)
            if (!SignIn(child)) return false;
        return true;
    }
    if (name == QLatin1String("stream:features")) return OnFeatures(element);
    if (name == QLatin1String("proceed")) {
        // Acted on only after we sent starttls and before TLS is up; otherwise ignored.
        if (!FTlsStarted || FTls) return true;
        if (!FSocket) {
            FailAuthentication(QStringLiteral("TLS: no connection"));
            return true;
        }
        FSocket->StartTls(FJIDDomain.toUtf8(), FExtraCAFile);
        return true;
    }
    if (name == QLatin1String("challenge")) return OnChallenge(element);
    if (name == QLatin1String("success")) return OnSuccess(element);
    if (FResuming) {
        const TSmElement e = ParseSmElement(element);
        if (e.Kind == TSmElement::Resumed) {
            SessionResumed(e);
            return true;
        }
        if (e.Kind == TSmElement::Failed) {
            // The server no longer has the session: a new one, and what it never got goes again there.
            FResuming = false;
            if (e.HasH) Confirm(FSm.Acknowledge(e.H));  // an impossible count acknowledges nothing
            FSm.TakeUnacked();
            FSm.EndSession();
            SendStr(Packet_Bind(FJIDResource));
            return true;
        }
    }
    if (name == QLatin1String("iq")) {
        const QString type = element.Attr(QStringLiteral("type"));
        if (type == QLatin1String("error")) {
            jbLastErrorStr = QString::fromUtf8(kErrIqError);
            return false;
        }
        if (type != QLatin1String("result")) return true;
        const TXmlNode* first = element.FirstChild();
        if (first && first->Name == QLatin1String("bind")) {
            const TXmlNode* jid = first->FirstChild();
            if (jid && jid->Name == QLatin1String("jid")) {
                jbFullJID = jid->Text.trimmed();
                SendStr(Packet_JIDOk());
            }
        }
        // A bind result only asks for the next step; a result with no payload or a session payload
        // completes sign-in.
        if (!first || first->Name == QLatin1String("session")) {
            const uint64_t generation = FGeneration;
            JStatus = tjsConnect;
            // Before the owner hears of it: what it sends on "signed in" then goes out once, counted.
            SessionStarted();
            if (generation != FGeneration) return true;
            if (FOnJabberLogin) FOnJabberLogin(this);
            if (generation != FGeneration) return true;
            // The presence and roster request follow the owner's callback, each only if the link
            // survived it.
            SendStr(Packet_Presence(ShowToStr(FJIDShow), FJIDStatus, FJIDPriority));
            SendStr(Packet_GetRosterList(jbFullJID));
        }
        return true;
    }
    return true;
}

bool TWrenJabberClient::OnFeatures(const TXmlNode& element) {
    // After SASL, the features decide stream management and a deferred bind.
    if (IsSASL) {
        OnAfterSaslFeatures(element);
        return true;
    }
    // Once authentication has begun, repeated features are ignored.
    if (isSendAuthInitiation) return true;
    // STARTTLS is taken whenever offered before TLS is up; without it, a required TLS fails.
    if (!FTls && !FTlsStarted && element.Child(QStringLiteral("starttls"))) {
        FTlsStarted = true;
        SendStr(Packet_StartTls());
        return true;
    }
    if (!FTls && FRequireTls) {
        FailAuthentication(QString::fromUtf8(kErrTlsRequired));
        return true;
    }
    // The sources are read when the exchange needs them, so that a test may pin them at any time.
    const TSaslAccount account{FJIDNode, FJIDDomain, FJIDPassword, [this] { return FRandom(); },
                               [this] { return FScramNonce(); }};
    const TSaslStep step = FSasl.Start(account, element, FTls, FBindings);
    if (step.Kind == TSaslStep::NoMechanism) {
        const QString list =
            step.Offered.isEmpty() ? QStringLiteral("ничего") : step.Offered.join(QStringLiteral(", "));
        const uint64_t generation = FGeneration;
        if (FOnJabberNoMechanism) FOnJabberNoMechanism(this, step.Offered);
        if (generation != FGeneration) return true;
        RaiseError(ERR_PROTOCOL, QString::fromUtf8(kErrNoMechanism) + list);
        if (generation == FGeneration) Disconnect();
        return true;
    }
    ApplySaslStep(step);
    // Only a sent first message marks the exchange as begun.
    if (step.Kind == TSaslStep::Send) isSendAuthInitiation = true;
    return true;
}

void TWrenJabberClient::FailAuthentication(const QString& reason) {
    const uint64_t generation = FGeneration;
    RaiseError(ERR_PROTOCOL, reason);
    if (generation == FGeneration) Disconnect();
}

bool TWrenJabberClient::ApplySaslStep(const TSaslStep& step) {
    switch (step.Kind) {
        case TSaslStep::Send:
            SendStr(step.Packet);
            return true;
        case TSaslStep::Signed:
            // Authenticated: a new stream opens, and its header sees IsSASL set and goes on to
            // bind.
            IsSASL = true;
            SendStr(Packet_Welcome(FJIDDomain));
            return true;
        case TSaslStep::Failed:
            FailAuthentication(step.Error);
            return true;
        case TSaslStep::Malformed:
            // Returns false so HandlePacket reports the reason; the link stays.
            jbLastErrorStr = step.Error;
            return false;
        case TSaslStep::NoMechanism:
            break;  // only the features give it, and they handle it
    }
    return true;
}

bool TWrenJabberClient::OnChallenge(const TXmlNode& element) {
    return ApplySaslStep(FSasl.OnChallenge(element));
}

bool TWrenJabberClient::OnSuccess(const TXmlNode& element) {
    return ApplySaslStep(FSasl.OnSuccess(element));
}

void TWrenJabberClient::Dispatch(size_t from) {
    const uint64_t generation = FGeneration;
    TXmlNode top;
    QString reason;
    // The whole packet is parsed again, closed this time, so every element must be complete; from
    // skips those SignIn already took.
    if (!ParseXmlSequence(PacketStr, true, top, &reason)) throw TBadPacket{reason};
    if (top.Children.empty()) throw TBadPacket{QStringLiteral("no element")};
    for (size_t k = from; k < top.Children.size(); ++k) {
        const TXmlNode& child = top.Children[k];
        if (generation != FGeneration) return;
        if (OnSmElement(child)) continue;
        // Only message, presence and iq count as inbound stanzas.
        if (IsStanza(child.Name)) FSm.CountInbound();
        if (child.Name == QLatin1String("presence"))
            ToPresence(child);
        else if (child.Name == QLatin1String("iq"))
            ToIQ(child);
        else if (child.Name == QLatin1String("message"))
            ToMessage(child);
    }
}

void TWrenJabberClient::ToMessage(const TXmlNode& element) {
    // A packet without a closing message tag is appended to BufPacketStr and nothing else is done.
    if (!PacketStr.contains("/message>")) {
        isMessageDiv = true;
        BufPacketStr += PacketStr;
        return;
    }
    isMessageDiv = false;
    const QString type = element.Attr(QStringLiteral("type"));
    const QString from = element.Attr(QStringLiteral("from"));
    if (type == QLatin1String("error")) {
        // A bounce of something we sent: the owner hears of it as an error, never as the peer's text.
        const TXmlNode* error = element.Child(QStringLiteral("error"));
        QString condition = QStringLiteral("error");
        QString detail;
        // The first child other than text names the condition: item-not-found with text "gone"
        // gives "item-not-found: gone".
        if (error)
            for (const TXmlNode& child : error->Children) {
                if (child.Name == QLatin1String("text"))
                    detail = child.Text.trimmed();
                else if (condition == QLatin1String("error"))
                    condition = child.Name;
            }
        if (!detail.isEmpty()) condition += QStringLiteral(": ") + detail;
        const uint64_t generation = FGeneration;
        RaiseError(ERR_PROTOCOL, QString::fromUtf8(kErrMessageBounce) + from + QStringLiteral(" (") +
                                     condition + QLatin1Char(')'));
        // The message is held only if the error callback kept the link.
        if (generation == FGeneration) HoldBounced(element.Attr(QStringLiteral("id")), from, condition);
        return;
    }
    // Only one-to-one messages: group chat and headlines are not the consultant talking.
    if (!type.isEmpty() && type != QLatin1String("chat") && type != QLatin1String("normal")) return;
    const TXmlNode* body = element.Child(QStringLiteral("body"));
    if (!body) return;  // chat states, receipts: no text to hand on
    if (FOnJabberSentMessage) FOnJabberSentMessage(this, type, from, body->Text);
}

// Each type reaches only its own callback; other types are ignored.
void TWrenJabberClient::ToPresence(const TXmlNode& element) {
    const QString type = element.Attr(QStringLiteral("type"));
    const QString jid = element.Attr(QStringLiteral("from"));
    if (type.isEmpty()) {
        // Any available presence from a contact first resends messages held for that contact.
        SendHeldTo(jid);
        if (FOnJabberUserPresence) FOnJabberUserPresence(this, jid);
        for (const TXmlNode& child : element.Children) {
            if (child.Name == QLatin1String("show") && FOnJabberChangeShow)
                FOnJabberChangeShow(this, jid, StrToShow(child.Text));
            else if (child.Name == QLatin1String("status") && FOnJabberChangeStatus)
                FOnJabberChangeStatus(this, jid, child.Text);
        }
    } else if (type == QLatin1String("unavailable")) {
        if (FOnJabberUserOffline) FOnJabberUserOffline(this, jid);
    } else if (type == QLatin1String("subscribe")) {
        bool accept = false;
        // The reply goes only when the callback sets accept; without a callback nothing is sent.
        if (FOnJabberSubscribe) FOnJabberSubscribe(this, jid, accept);
        if (accept) SendStr(Packet_Subscribe(jid));
    } else if (type == QLatin1String("subscribed")) {
        if (FOnJabberSubscribed) FOnJabberSubscribed(this, jid);
    } else if (type == QLatin1String("unsubscribed")) {
        bool accept = false;
        if (FOnJabberUnsubscribed) FOnJabberUnsubscribed(this, jid, accept);
        if (accept) SendStr(Packet_Unsubscribe(jid));
    }
}

void TWrenJabberClient::ToIQ(const TXmlNode& element) {
    const QString type = element.Attr(QStringLiteral("type"));
    const QString from = element.Attr(QStringLiteral("from"));
    const QString id = element.Attr(QStringLiteral("id"));
    const TXmlNode* payload = element.FirstChild();
    const QString ns = payload ? payload->Attr(QStringLiteral("xmlns")) : QString();
    const bool isQuery = payload && payload->Name == QLatin1String("query");
    // No from, or our own bare JID, means the server. Only then is a roster push applied;
    // otherwise it gets an error like any unserved request.
    const bool fromServer = from.isEmpty() || from.compare(OwnBareJID(), Qt::CaseInsensitive) == 0;
    if (type == QLatin1String("get") || type == QLatin1String("set")) {
        // Every request gets an answer: the few this client serves, and an error for the rest.
        const bool get = type == QLatin1String("get");
        if (get && isQuery && ns == QLatin1String(kNsVersion))
            SendStr(Packet_XEP_Jabber_IQ_Version(from, jbFullJID, id));
        else if (get && isQuery && ns == QLatin1String(kNsDiscoInfo))
            SendStr(Packet_XEP_Service_Discovery(from, jbFullJID, id));
        else if (get && payload && payload->Name == QLatin1String("ping") && ns == QLatin1String(kNsPing))
            SendStr(Packet_IqResult(from, id));
        else if (!get && isQuery && ns == QLatin1String(kNsRoster) && fromServer)
            ApplyRosterPush(*payload, from, id);
        else
            SendStr(Packet_IqServiceUnavailable(from, id));
        return;
    }
    const bool fromDomain = from.isEmpty() || from.compare(FJIDDomain, Qt::CaseInsensitive) == 0;
    if (type == QLatin1String("result") && fromDomain && id.startsWith(QLatin1String(kAckPingPrefix))) {
        // A non-numeric suffix reads as 0 and confirms nothing.
        const uint64_t upTo = id.mid(static_cast<qsizetype>(qstrlen(kAckPingPrefix))).toULongLong();
        std::vector<uint64_t> confirmed;
        for (const TWaitingMessage& m : FWaiting)
            if (m.SendSerial != 0 && m.SendSerial <= upTo) confirmed.push_back(m.SendSerial);
        Confirm(confirmed);
        return;
    }
    if (!isQuery || ns != QLatin1String(kNsRoster)) return;
    if (type == QLatin1String("result")) {
        // A roster result replaces the whole list.
        FRosters.Clear();
        for (const TXmlNode& item : payload->Children) {
            if (item.Name != QLatin1String("item")) continue;
            TRosterInfo info;
            info.Name = item.Attr(QStringLiteral("name"));
            info.SubscriptionStates = StrToSubscription(item.Attr(QStringLiteral("subscription")));
            FRosters.AddRoster(item.Attr(QStringLiteral("jid")), info);
        }
        if (FOnJabberRosterListLoaded) FOnJabberRosterListLoaded(this);
    }
}

void TWrenJabberClient::ApplyRosterPush(const TXmlNode& query, const QString& from, const QString& id) {
    // Each item is removed or stored with its own callback; one list callback follows them all,
    // then the result reply.
    for (const TXmlNode& item : query.Children) {
        if (item.Name != QLatin1String("item")) continue;
        const QString jid = item.Attr(QStringLiteral("jid"));
        if (item.Attr(QStringLiteral("subscription")) == QLatin1String("remove")) {
            FRosters.DeleteRoster(jid);
            if (FOnJabberRosterDelete) FOnJabberRosterDelete(this, jid);
        } else {
            TRosterInfo info;
            info.Name = item.Attr(QStringLiteral("name"));
            info.SubscriptionStates = StrToSubscription(item.Attr(QStringLiteral("subscription")));
            FRosters.UpdateRoster(jid, info);
            if (FOnJabberRosterAddOrUpdate) FOnJabberRosterAddOrUpdate(this, jid);
        }
    }
    if (FOnJabberRosterListUpdate) FOnJabberRosterListUpdate(this);
    SendStr(Packet_IqResult(from, id));
}

void TWrenJabberClient::SocketConnect(TEventSocket* sender) {
    if (sender != FSocket.get()) return;
    if (FOnConnect) FOnConnect(this);
}

void TWrenJabberClient::SocketDisconnect(TEventSocket* sender) {
    if (sender != FSocket.get()) return;
    DropSocket();
    if (FOnDisconnect) FOnDisconnect(this);
}

void TWrenJabberClient::SocketError(TEventSocket* sender, TErrorType type, const QString& message) {
    if (sender != FSocket.get()) return;
    DropSocket();
    RaiseError(type, message);
}

void TWrenJabberClient::SocketReceive(TEventSocket* sender, const QByteArray& data) {
    if (sender != FSocket.get()) return;
    ProcessReceived(data);
}

void TWrenJabberClient::SocketTlsReady(TEventSocket* sender) {
    if (sender != FSocket.get()) return;
    // A new stream inside TLS; the features offered in it decide the sign-in.
    FTls = true;
    // The bindings go to the SASL exchange when the new features arrive.
    FBindings = sender->ChannelBindings();
    isSendAuthInitiation = false;
    // A new stream begins inside TLS, and bytes from the plain one must not reach it.
    FAssembler.Clear();
    SendStr(Packet_Welcome(FJIDDomain));
}

void TWrenJabberClient::SocketThreadException(TCustomSocket* sender, const QString& message) {
    if (sender != FSocket.get()) return;
    DropSocket();
    // The owner hears of the exception and then of the disconnect.
    if (FOnSocketThreadException) FOnSocketThreadException(this, message);
    if (FOnDisconnect) FOnDisconnect(this);
}

}  // namespace vela::chat
