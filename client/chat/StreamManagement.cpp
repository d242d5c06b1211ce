// Stream management (XEP-0198) bookkeeping of the chat client.
#include "client/chat/StreamManagement.h"

#include "client/chat/JabberPackets.h"

namespace vela::chat {
namespace {

// A count as XEP-0198 writes it: decimal digits of an unsigned 32-bit number.
bool ReadCount(const QString& text, uint32_t* value) {
    if (text.isEmpty() || text.size() > 10) return false;
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    bool ok = false;
    const qulonglong n = text.toULongLong(&ok);
    if (!ok || n > 0xFFFFFFFFull) return false;
    *value = static_cast<uint32_t>(n);
    return true;
}

bool IsTrue(const QString& value) {
    return value == QLatin1String("true") || value == QLatin1String("1");
}

}  // namespace

TSmElement ParseSmElement(const TXmlNode& element) {
    TSmElement e;
    if (element.Attr(QStringLiteral("xmlns")) != QLatin1String(kNsStreamManagement)) return e;
    const QString& name = element.Name;
    if (name == QLatin1String("enabled")) {
        e.Kind = TSmElement::Enabled;
        e.Resume = IsTrue(element.Attr(QStringLiteral("resume")));
        e.Id = element.Attr(QStringLiteral("id"));
    } else if (name == QLatin1String("resumed")) {
        e.Kind = TSmElement::Resumed;
        e.Id = element.Attr(QStringLiteral("previd"));
    } else if (name == QLatin1String("failed")) {
        e.Kind = TSmElement::Failed;
    } else if (name == QLatin1String("r")) {
        e.Kind = TSmElement::Request;
    } else if (name == QLatin1String("a")) {
        e.Kind = TSmElement::Answer;
    } else {
        return e;
    }
    e.HasH = ReadCount(element.Attr(QStringLiteral("h")), &e.H);
    return e;
}

QString Packet_SmEnable() {
    return QStringLiteral("<enable xmlns='%1' resume='true'/>").arg(QLatin1String(kNsStreamManagement));
}

QString Packet_SmResume(const QString& previd, uint32_t h) {
    return QStringLiteral("<resume xmlns='%1' h='%2' previd='%3'/>")
        .arg(QLatin1String(kNsStreamManagement))
        .arg(h)
        .arg(EscapeValue(previd));
}

QString Packet_SmRequest() {
    return QStringLiteral("<r xmlns='%1'/>").arg(QLatin1String(kNsStreamManagement));
}

QString Packet_SmAnswer(uint32_t h) {
    return QStringLiteral("<a xmlns='%1' h='%2'/>").arg(QLatin1String(kNsStreamManagement)).arg(h);
}

QString Packet_SmHandledCountTooHigh(uint32_t h, uint32_t sent) {
    return QStringLiteral(
               "<stream:error><undefined-condition xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
               "<handled-count-too-high xmlns='%1' h='%2' send-count='%3'/></stream:error>")
        .arg(QLatin1String(kNsStreamManagement))
        .arg(h)
        .arg(sent);
}

void TStreamManagement::OnEnabled(const TSmElement& e) {
    FInboundCounting = true;
    FInbound = 0;
    FId = e.Resume ? e.Id : QString();
}

void TStreamManagement::EndSession() {
    FId.clear();
    FCounting = FInboundCounting = false;
    FInbound = 0;
}

void TStreamManagement::Sent(const QByteArray& bytes, int stanzas, uint64_t messageId) {
    if (!FCounting || stanzas <= 0) return;
    FSent += static_cast<uint32_t>(stanzas);
    FUnacked.push_back({bytes, stanzas, messageId});
}

std::vector<uint64_t> TStreamManagement::Acknowledge(uint32_t h, bool* tooHigh) {
    std::vector<uint64_t> messages;
    uint32_t fresh = h - FAcked;  // counts wrap at 2^32
    const uint32_t outstanding = FSent - FAcked;
    // A count beyond what was sent (a count that went backwards is one too, modulo 2^32) says
    // nothing true about what the server has: everything not yet acknowledged stays.
    if (tooHigh) *tooHigh = fresh > outstanding;
    if (fresh > outstanding) return messages;
    FAcked += fresh;
    while (fresh > 0 && !FUnacked.empty()) {
        TSent& head = FUnacked.front();
        const uint32_t left = static_cast<uint32_t>(head.Stanzas - FHeadAcked);
        if (fresh < left) {
            FHeadAcked += static_cast<int>(fresh);
            break;
        }
        fresh -= left;
        if (head.MessageId) messages.push_back(head.MessageId);
        FUnacked.pop_front();
        FHeadAcked = 0;
    }
    return messages;
}

std::vector<TStreamManagement::TSent> TStreamManagement::TakeUnacked() {
    std::vector<TSent> out(FUnacked.begin(), FUnacked.end());
    FUnacked.clear();
    FHeadAcked = 0;
    FSent = FAcked;
    return out;
}

std::vector<uint64_t> TStreamManagement::UnackedMessages() const {
    std::vector<uint64_t> out;
    for (const TSent& s : FUnacked)
        if (s.MessageId) out.push_back(s.MessageId);
    return out;
}

}  // namespace vela::chat
