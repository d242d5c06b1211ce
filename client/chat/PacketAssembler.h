// Cuts the XMPP input of the chat client into packets: each read, with NUL bytes dropped, is added to the
// pending text; the trimmed text is a packet once it begins with "<", ends with ">" and closes every
// element it opens (the stream header may stay open). No I/O.
#pragma once

#include <QByteArray>

namespace vela::chat {

// True when every element opened in the text is closed, apart from a stream header left open; false
// while a tag, comment or element is still unfinished.
bool IsCompleteXmlText(const QByteArray& text);

// Turns the last tag into an empty element unless it is an end tag or already empty, so that a stream
// header standing alone parses ("<stream:stream ...>" becomes "<stream:stream .../>").
QByteArray CloseLastTag(const QByteArray& packet);

class TPacketAssembler {
public:
    static constexpr int MaxPending = 1 << 20;  // a longer unfinished stanza is refused
    enum TResult { None, Packet, Overflow };

    TResult Feed(const QByteArray& bytes, QByteArray& packet);
    void Clear() { BufferPacketShal.clear(); }
    int Pending() const { return static_cast<int>(BufferPacketShal.size()); }

private:
    QByteArray BufferPacketShal;  // text of an incomplete packet waiting for its rest
};

}  // namespace vela::chat
