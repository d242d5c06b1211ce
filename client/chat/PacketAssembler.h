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

class TPacketAssembler {
public:
    static constexpr int MaxPending = 1 << 20;  // a longer unfinished stanza is refused
    // Packet: packet holds the text of one or more whole stanzas. StreamEnd: packet holds what came before
    // the end tag (maybe empty). Malformed: Reason() says why; the pending text is dropped.
    enum TResult { None, Packet, Overflow, Malformed, StreamEnd };

    TResult Feed(const QByteArray& bytes, QByteArray& packet);
    void Clear() { BufferPacketShal.clear(); }
    int Pending() const { return static_cast<int>(BufferPacketShal.size()); }
    const QString& Reason() const { return FReason; }

private:
    QByteArray BufferPacketShal;  // text of an incomplete packet waiting for its rest
    QString FReason;
};

}  // namespace vela::chat
