// Cuts the XMPP input of the chat client into packets: each read, with NUL bytes dropped, is added to the
// pending text; the whole stanzas at its front (and the stream header) are a packet as soon as they are
// there, and only the unfinished stanza after them waits for more, so the size limit holds for one
// stanza, never for a burst of them. Text that can no longer become well-formed is refused at once, and
// the end of the stream is reported apart from the stanzas before it. No I/O.
#pragma once

#include <QByteArray>
#include <QString>

namespace vela::chat {

// What a scan of pending stream text found.
struct TXmlScan {
    enum TState {
        Complete,    // every element opened is closed, apart from a stream header left open
        Incomplete,  // a tag, section or element is unfinished and may still be completed
        Malformed,   // no continuation can make the text well-formed (or it is XML a stream must not carry)
        StreamEnd,   // the stream's end tag; the text before EndAt holds the stanzas that came first
    };
    TState State = Incomplete;
    qsizetype EndAt = -1;  // StreamEnd: where "</stream:stream>" begins
    // Incomplete: the text before this holds whole stanzas (or the stream header); -1 when none.
    qsizetype WholeUpTo = -1;
    QString Reason;  // Malformed: what is wrong
};

TXmlScan ScanXmlText(const QByteArray& text);

// True when every element opened in the text is closed, apart from a stream header left open; false
// while a tag, comment or element is still unfinished.
bool IsCompleteXmlText(const QByteArray& text);

// Turns the last tag into an empty element unless it is an end tag or already empty, so that a stream
// header standing alone parses ("<stream:stream ...>" becomes "<stream:stream .../>").
QByteArray CloseLastTag(const QByteArray& packet);

// Follows a stanza being dropped to its end without keeping it: element depth, tags, quotes and CDATA.
class TStanzaSkipper {
public:
    enum TResult { Inside, Ended, Malformed };
    // Reads on from where the last call stopped; Ended: *consumed bytes of text finish the stanza.
    TResult Feed(const QByteArray& text, qsizetype* consumed);

private:
    enum TState { Text, Lt, StartTag, EndTag, CDataOpen, CData };
    TState FState = Text;
    int FDepth = 0;
    char FQuote = 0;
    char FLast = 0;    // the last character of a start tag outside quotes ("/" before ">": empty element)
    int FMatched = 0;  // characters of "![CDATA[" or "]]>" matched so far
};

class TPacketAssembler {
public:
    static constexpr int MaxPending = 1 << 20;  // a longer unfinished stanza is dropped
    // Packet: packet holds the text of one or more whole stanzas. StreamEnd: packet holds what came before
    // the end tag (maybe empty). Malformed: Reason() says why; the pending text is dropped. Overflow: the
    // stream header itself is longer than the limit. Dropping: the unfinished stanza passed the limit and
    // is dropped (DroppedName() names it); the rest of it is read past without keeping it. Dropped: its
    // end has been read; what follows waits for the next call (Feed with nothing goes on with it).
    enum TResult { None, Packet, Overflow, Malformed, StreamEnd, Dropping, Dropped };

    TResult Feed(const QByteArray& bytes, QByteArray& packet);
    void Clear() {
        BufferPacketShal.clear();
        FSkipping = false;
    }
    int Pending() const { return static_cast<int>(BufferPacketShal.size()); }
    const QString& Reason() const { return FReason; }
    const QString& DroppedName() const { return FDroppedName; }
    qint64 DroppedBytes() const { return FDroppedBytes; }

private:
    TResult Skip();

    QByteArray BufferPacketShal;  // text of an incomplete packet waiting for its rest
    QString FReason;
    bool FSkipping = false;  // a stanza over the limit is being read past
    TStanzaSkipper FSkipper;
    QString FDroppedName;
    qint64 FDroppedBytes = 0;
};

}  // namespace vela::chat
