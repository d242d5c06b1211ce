// Cuts the XMPP input of the chat client into packets.
#include "client/chat/PacketAssembler.h"

#include "client/chat/SocketUtils.h"
#include "client/chat/XmlTree.h"

#include <utility>
#include <vector>

namespace vela::chat {
namespace {

constexpr const char* kStreamTag = "stream:stream";
constexpr const char* kCData = "<![CDATA[";

bool IsStreamName(const QByteArray& name) {
    return name.compare(kStreamTag, Qt::CaseInsensitive) == 0;
}

bool IsNameEnd(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>';
}

TXmlScan Bad(const QString& reason) {
    TXmlScan scan;
    scan.State = TXmlScan::Malformed;
    scan.Reason = reason;
    return scan;
}

}  // namespace

TXmlScan ScanXmlText(const QByteArray& text) {
    const qsizetype n = text.size();
    std::vector<QByteArray> open;  // names of the elements still open, outermost first
    auto onlyStreamOpen = [&] { return open.empty() || (open.size() == 1 && IsStreamName(open.front())); };
    qsizetype wholeUpTo = -1;  // just after the last tag that closed a stanza (or opened the stream)
    auto incomplete = [&] {
        TXmlScan scan;
        scan.WholeUpTo = wholeUpTo;
        return scan;
    };
    qsizetype i = 0;
    while (i < n) {
        const qsizetype lt = text.indexOf('<', i);
        if (lt < 0) break;
        i = lt;
        const qsizetype left = n - i;
        if (left < 2) return incomplete();
        const char second = text[i + 1];
        if (second == '?') {
            const qsizetype end = text.indexOf("?>", i + 2);
            if (end < 0) return incomplete();
            // Only the XML declaration in front of the stream; other processing instructions are banned.
            qsizetype targetEnd = i + 2;
            while (targetEnd < end && !IsNameEnd(text[targetEnd]))
                ++targetEnd;
            if (!open.empty() || text.mid(i + 2, targetEnd - i - 2) != "xml")
                return Bad(QStringLiteral("processing instruction in the stream"));
            i = end + 2;
            continue;
        }
        if (second == '!') {
            const QByteArray head = text.mid(i, qstrlen(kCData));
            if (head == kCData) {
                if (open.empty()) return Bad(QStringLiteral("character data outside an element"));
                const qsizetype end = text.indexOf("]]>", i + head.size());
                if (end < 0) return incomplete();
                i = end + 3;
                continue;
            }
            if (QByteArray(kCData).startsWith(head)) return incomplete();  // "<![CD" at the end of a read
            return Bad(QStringLiteral("comment or document type declaration in the stream"));
        }
        if (second == '/') {
            qsizetype gt = i + 2;
            while (gt < n && text[gt] != '>' && text[gt] != '<')
                ++gt;
            if (gt >= n) return incomplete();
            if (text[gt] == '<') return Bad(QStringLiteral("'<' inside an end tag"));
            const QByteArray name = text.mid(i + 2, gt - i - 2).trimmed();
            if (IsStreamName(name) && onlyStreamOpen()) {
                TXmlScan scan;
                scan.State = TXmlScan::StreamEnd;
                scan.EndAt = i;
                return scan;
            }
            if (open.empty() || open.back() != name)
                return Bad(QStringLiteral("unexpected end tag </%1>").arg(QString::fromUtf8(name)));
            open.pop_back();
            i = gt + 1;
            if (onlyStreamOpen()) wholeUpTo = i;
            continue;
        }
        // A start tag: find its ">" outside quotes; a "<" before it can never be well-formed.
        qsizetype j = i + 1;
        char quote = 0;
        for (; j < n; ++j) {
            const char c = text[j];
            if (c == '<') return Bad(QStringLiteral("'<' inside a tag"));
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
        if (j >= n) return incomplete();
        qsizetype nameEnd = i + 1;
        while (nameEnd < j && !IsNameEnd(text[nameEnd]))
            ++nameEnd;
        const QByteArray name = text.mid(i + 1, nameEnd - i - 1);
        if (name.isEmpty()) return Bad(QStringLiteral("a tag without a name"));
        if (text[j - 1] != '/') {
            open.push_back(name);
            const qsizetype limit = kMaxXmlDepth + (IsStreamName(open.front()) ? 1 : 0);
            if (static_cast<qsizetype>(open.size()) > limit)
                return Bad(QStringLiteral("elements nested deeper than %1").arg(kMaxXmlDepth));
        }
        i = j + 1;
        if (onlyStreamOpen()) wholeUpTo = i;
    }
    if (onlyStreamOpen()) {
        TXmlScan scan;
        scan.State = TXmlScan::Complete;
        return scan;
    }
    return incomplete();
}

bool IsCompleteXmlText(const QByteArray& text) {
    return ScanXmlText(text).State == TXmlScan::Complete;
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

namespace {

bool IsXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

TStanzaSkipper::TResult TStanzaSkipper::Feed(const QByteArray& text, qsizetype* consumed) {
    static const char kOpen[] = "![CDATA[";
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (FState) {
            case Text:
                if (c == '<') FState = Lt;
                break;
            case Lt:
                if (c == '/') {
                    FState = EndTag;
                } else if (c == '!') {
                    FState = CDataOpen;
                    FMatched = 1;
                } else if (c == '?' || c == '<' || c == '>') {
                    return Malformed;
                } else {
                    FState = StartTag;
                    FQuote = 0;
                    FLast = c;
                }
                break;
            case CDataOpen:
                if (c != kOpen[FMatched]) return Malformed;  // comments and the like never come in a stream
                if (++FMatched == static_cast<int>(sizeof kOpen - 1)) {
                    FState = CData;
                    FMatched = 0;
                }
                break;
            case CData:
                if (c == ']')
                    FMatched = FMatched >= 2 ? 2 : FMatched + 1;
                else if (c == '>' && FMatched == 2)
                    FState = Text;
                else
                    FMatched = 0;
                break;
            case StartTag:
                if (FQuote) {
                    if (c == FQuote) FQuote = 0;
                } else if (c == '"' || c == '\'') {
                    FQuote = c;
                } else if (c == '<') {
                    return Malformed;
                } else if (c == '>') {
                    FState = Text;
                    if (FLast != '/') ++FDepth;
                    if (FDepth == 0) {  // an empty element was the whole stanza
                        *consumed = i + 1;
                        return Ended;
                    }
                } else {
                    FLast = c;
                }
                break;
            case EndTag:
                if (c == '<') return Malformed;
                if (c == '>') {
                    FState = Text;
                    if (--FDepth <= 0) {
                        *consumed = i + 1;
                        return Ended;
                    }
                }
                break;
        }
    }
    *consumed = text.size();
    return Inside;
}

TPacketAssembler::TResult TPacketAssembler::Skip() {
    qsizetype consumed = 0;
    const TStanzaSkipper::TResult result = FSkipper.Feed(BufferPacketShal, &consumed);
    FDroppedBytes += consumed;
    BufferPacketShal.remove(0, consumed);
    switch (result) {
        case TStanzaSkipper::Inside:
            return None;
        case TStanzaSkipper::Ended:
            FSkipping = false;
            return Dropped;
        case TStanzaSkipper::Malformed:
            FSkipping = false;
            FReason = QStringLiteral("malformed text inside a dropped <%1>").arg(FDroppedName);
            BufferPacketShal.clear();
            return Malformed;
    }
    return None;
}

TPacketAssembler::TResult TPacketAssembler::Feed(const QByteArray& bytes, QByteArray& packet) {
    BufferPacketShal += PacketToSring(bytes);
    if (FSkipping) return Skip();
    // White space between stanzas (keep-alives) means nothing; inside a stanza every byte is data, so
    // the pending text is never trimmed at its end, only skipped up to where a stanza may begin.
    qsizetype from = 0;
    while (from < BufferPacketShal.size() && IsXmlSpace(BufferPacketShal[from]))
        ++from;
    if (from == BufferPacketShal.size()) {
        BufferPacketShal.clear();
        return None;
    }
    if (from > 0) BufferPacketShal.remove(0, from);
    // Text that cannot begin a stanza is handed on at once, so that it fails as malformed.
    if (!BufferPacketShal.startsWith('<')) {
        packet = std::exchange(BufferPacketShal, {});
        return Packet;
    }
    const TXmlScan scan = ScanXmlText(BufferPacketShal);
    switch (scan.State) {
        case TXmlScan::Malformed:
            FReason = scan.Reason;
            BufferPacketShal.clear();
            return Malformed;
        case TXmlScan::StreamEnd:
            packet = BufferPacketShal.left(scan.EndAt).trimmed();
            BufferPacketShal.clear();
            return StreamEnd;
        case TXmlScan::Complete: {
            // Whole, unless text follows the last tag (character data of the stream: it waits, and fails
            // with what comes next).
            qsizetype end = BufferPacketShal.size();
            while (end > 0 && IsXmlSpace(BufferPacketShal[end - 1]))
                --end;
            if (BufferPacketShal[end - 1] == '>') {
                packet = std::exchange(BufferPacketShal, {});
                packet.truncate(end);
                return Packet;
            }
            break;
        }
        case TXmlScan::Incomplete:
            // The whole stanzas in front go on now; only the unfinished one waits (and counts), byte for
            // byte as it came.
            if (scan.WholeUpTo > 0) {
                packet = BufferPacketShal.left(scan.WholeUpTo);
                BufferPacketShal.remove(0, scan.WholeUpTo);
                return Packet;
            }
            break;
    }
    if (BufferPacketShal.size() > MaxPending) {
        qsizetype nameEnd = 1;
        while (nameEnd < BufferPacketShal.size() && !IsNameEnd(BufferPacketShal[nameEnd]))
            ++nameEnd;
        const QByteArray name = BufferPacketShal.mid(1, nameEnd - 1);
        if (IsStreamName(name) || name.startsWith('?') || name.startsWith('!')) {
            BufferPacketShal.clear();
            return Overflow;
        }
        // One stanza too big to keep: it is read past to its end (the stream stays usable) and dropped.
        FSkipping = true;
        FSkipper = TStanzaSkipper();
        FDroppedName = QString::fromUtf8(name.left(64));
        FDroppedBytes = 0;
        qsizetype consumed = 0;
        const TStanzaSkipper::TResult result = FSkipper.Feed(BufferPacketShal, &consumed);
        FDroppedBytes = consumed;
        BufferPacketShal.remove(0, consumed);
        if (result == TStanzaSkipper::Malformed) {  // ScanXmlText would have refused it already
            FSkipping = false;
            BufferPacketShal.clear();
            return Overflow;
        }
        return Dropping;
    }
    return None;
}

}  // namespace vela::chat
