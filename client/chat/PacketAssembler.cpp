// Cuts the XMPP input of the chat client into packets.
#include "client/chat/PacketAssembler.h"

#include "client/chat/SocketUtils.h"

namespace vela::chat {

bool IsCompleteXmlText(const QByteArray& text) {
    const qsizetype n = text.size();
    int depth = 0;
    bool rootIsStream = false;
    qsizetype i = 0;
    auto skipTo = [&](const char* end, qsizetype from) -> bool {
        const qsizetype at = text.indexOf(end, from);
        if (at < 0) return false;
        i = at + qstrlen(end);
        return true;
    };
    while (i < n) {
        if (text[i] != '<') {
            ++i;
            continue;
        }
        const QByteArray rest = text.mid(i, 9);
        if (rest.startsWith("<?")) {
            if (!skipTo("?>", i + 2)) return false;
        } else if (rest.startsWith("<!--")) {
            if (!skipTo("-->", i + 4)) return false;
        } else if (rest.startsWith("<![CDATA[")) {
            if (!skipTo("]]>", i + 9)) return false;
        } else if (rest.startsWith("<!") || rest.startsWith("</")) {
            if (!skipTo(">", i + 2)) return false;
            if (rest.startsWith("</")) --depth;
        } else {
            qsizetype j = i + 1;
            char quote = 0;
            for (; j < n; ++j) {
                const char c = text[j];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            if (j >= n) return false;
            if (text[j - 1] != '/') {
                if (depth == 0) rootIsStream = text.mid(i + 1, 13) == "stream:stream";
                ++depth;
            }
            i = j + 1;
        }
    }
    return depth <= 0 || (depth == 1 && rootIsStream);
}

QByteArray CloseLastTag(const QByteArray& packet) {
    const qsizetype gt = packet.lastIndexOf('>');
    if (gt < 1) return packet;
    const qsizetype lt = packet.lastIndexOf('<', gt);
    if (lt < 0 || lt + 1 >= packet.size()) return packet;
    const char after = packet[lt + 1];
    if (after == '/' || packet[gt - 1] == '/' || after == '?' || after == '!') return packet;
    QByteArray out = packet;
    out.insert(gt, '/');
    return out;
}

TPacketAssembler::TResult TPacketAssembler::Feed(const QByteArray& bytes, QByteArray& packet) {
    BufferPacketShal += PacketToSring(bytes);
    const QByteArray candidate = BufferPacketShal.trimmed();
    if (candidate.isEmpty()) {
        BufferPacketShal.clear();
        return None;
    }
    // Text that cannot begin a stanza is handed on at once, so that it fails as malformed.
    if (!candidate.startsWith('<') || (candidate.endsWith('>') && IsCompleteXmlText(candidate))) {
        packet = candidate;
        BufferPacketShal.clear();
        return Packet;
    }
    if (BufferPacketShal.size() > MaxPending) {
        BufferPacketShal.clear();
        return Overflow;
    }
    return None;
}

}  // namespace vela::chat
