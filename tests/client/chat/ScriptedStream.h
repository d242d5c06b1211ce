// What the scripted XMPP servers of the chat tests share: the stream header they answer with and
// picking a value out of what the client sent.
#pragma once

#include <QByteArray>

namespace vela::chat::test {

// The server's stream header; the id tells one script's captures from another's.
inline QByteArray ServerStreamHeader(const QByteArray& id) {
    return "<?xml version='1.0'?><stream:stream from='localhost' id='" + id +
           "' xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>";
}

// The text between the first `from` and the next `to` after it; empty when either is missing.
inline QByteArray Between(const QByteArray& text, const QByteArray& from, const QByteArray& to) {
    const qsizetype at = text.indexOf(from);
    if (at < 0) return {};
    const qsizetype start = at + from.size();
    const qsizetype end = text.indexOf(to, start);
    return end < 0 ? QByteArray() : text.mid(start, end - start);
}

}  // namespace vela::chat::test
