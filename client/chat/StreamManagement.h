// Stream management (XEP-0198) bookkeeping of the chat client: the server's enable/resume answers and
// acknowledgements read from received elements, the two stanza counters, and the stanzas sent that the
// server has not yet acknowledged, kept for sending again after a lost link. No I/O.
#pragma once

#include "client/chat/XmlTree.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <deque>
#include <vector>

namespace vela::chat {

inline const char* const kNsStreamManagement = "urn:xmpp:sm:3";

// One stream-management element received from the server.
struct TSmElement {
    enum TKind { None, Enabled, Resumed, Failed, Request, Answer };
    TKind Kind = None;
    bool HasH = false;  // the element carried a valid count "h"
    uint32_t H = 0;
    QString Id;           // Enabled: the session's id for resuming; Resumed: previd
    bool Resume = false;  // Enabled: the server keeps the session for resuming
};

// The element as stream management reads it; None for anything else (another name or namespace). A count
// that is not a decimal number below 2^32 is left out (HasH false).
TSmElement ParseSmElement(const TXmlNode& element);

QString Packet_SmEnable();
QString Packet_SmResume(const QString& previd, uint32_t h);
QString Packet_SmRequest();
QString Packet_SmAnswer(uint32_t h);
// The stream error for an acknowledgement of more stanzas than were sent (h: the server's count,
// sent: ours).
QString Packet_SmHandledCountTooHigh(uint32_t h, uint32_t sent);

class TStreamManagement {
public:
    // A stanza (or a few sent in one piece) the server has not acknowledged yet.
    struct TSent {
        QByteArray Bytes;
        int Stanzas = 1;  // how many stanzas the bytes hold
        // The sending of a user's message it carries (its number), 0 for anything else.
        uint64_t MessageId = 0;
    };

    // <enable/> went out on this connection: the server counts what we send from here on.
    void Enabled() {
        FCounting = true;
        FSent = FAcked = 0;
        FUnacked.clear();
        FHeadAcked = 0;
    }
    // The server's <enabled/>: it counts what it sends us from here on.
    void OnEnabled(const TSmElement& e);
    // The server took the session back: both counters go on where they were.
    void OnResumed() {
        FCounting = true;
        FInboundCounting = true;
    }
    // The link is gone: nothing is counted until the session is enabled or resumed again.
    void OnLinkLost() { FCounting = FInboundCounting = false; }
    // Forgets the session (resumption refused, another account, signed out); the stanzas not yet
    // acknowledged stay until TakeUnacked.
    void EndSession();

    bool Counting() const { return FCounting; }
    bool CanResume() const { return !FId.isEmpty(); }
    const QString& SessionId() const { return FId; }
    uint32_t Inbound() const { return FInbound; }

    void CountInbound() {
        if (FInboundCounting) ++FInbound;
    }
    // Keeps what was sent while counting, to be dropped once acknowledged.
    void Sent(const QByteArray& bytes, int stanzas, uint64_t messageId);
    // The server has handled h of our stanzas (counted modulo 2^32): drops them and returns the user's
    // messages among them. A count that cannot be (more than was sent, or behind the last one)
    // acknowledges nothing and sets *tooHigh: what was not acknowledged is kept.
    std::vector<uint64_t> Acknowledge(uint32_t h, bool* tooHigh = nullptr);
    // Our stanzas sent while counting (modulo 2^32).
    uint32_t SentCount() const { return FSent; }
    // The unacknowledged stanzas, oldest first; the queue is left empty.
    std::vector<TSent> TakeUnacked();
    bool HasUnacked() const { return !FUnacked.empty(); }
    // The user's messages among the unacknowledged stanzas.
    std::vector<uint64_t> UnackedMessages() const;

private:
    QString FId;                    // the session's id, set when the server allows resuming it
    bool FCounting = false;         // our stanzas are counted on this connection
    bool FInboundCounting = false;  // the server's stanzas are counted on this connection
    uint32_t FInbound = 0;          // the server's stanzas handled (h of our answers)
    uint32_t FSent = 0;             // our stanzas sent while counting
    uint32_t FAcked = 0;            // the last count the server acknowledged
    std::deque<TSent> FUnacked;
    int FHeadAcked = 0;  // stanzas of the head entry already acknowledged
};

}  // namespace vela::chat
