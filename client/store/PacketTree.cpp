// PacketTree: one pass over a packet's UTF-8 text that checks it is well-formed XML and records its
// elements, attributes and texts as spans of that text. Declarations of document types are refused,
// so no entity other than the five predefined ones and character references is ever expanded. Every
// step is linear in the text, whatever a hostile sender puts in it.
#include "client/store/PacketTree.h"

#include "client/store/XmlDepth.h"

#include <QHash>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace vela::store {

// Keeps the line and column as numbers beside the message, which the reader has already formatted
// to include them.
TPacketSyntaxError::TPacketSyntaxError(const QString& message, qint64 line, qint64 column)
    : std::runtime_error(message.toStdString()), Line(line), Column(column) {}

namespace {

// The root's Parent: no valid index reaches it, because Run refuses sources of 2^31 bytes or more,
// and nextSiblingElement uses it to stop at the root.
constexpr quint32 kNoParent = std::numeric_limits<quint32>::max();

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool IsNameStart(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u >= 0x80;
}

bool IsNameChar(char c) {
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The first occurrence of literal (n bytes) in [from, to), or null. Reads no further than the
// occurrence, so scanning a packet piece by piece stays linear (a memmem over the rest would not be
// under the sanitizers, which check the whole range it is given).
const char* Find(const char* from, const char* to, const char* literal, size_t n) {
    for (const char* c = from; size_t(to - c) >= n;) {
        // Searches only the positions where the whole literal still fits: with 10 bytes left and n
        // = 3, only the first 8 bytes are scanned for its first character.
        c = static_cast<const char*>(std::memchr(c, literal[0], size_t(to - c) - n + 1));
        if (c == nullptr) return nullptr;
        if (std::memcmp(c, literal, n) == 0) return c;
        ++c;
    }
    return nullptr;
}

bool IsXmlChar(uint code) {
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

// A name as an error message quotes it: a hostile one may be megabytes long.
QString ShownName(QByteArrayView name) {
    constexpr qsizetype kShown = 64;
    if (name.size() <= kShown) return QString::fromUtf8(name);
    return QString::fromUtf8(name.first(kShown)) + QStringLiteral("…");
}

// Code points reach here only after IsXmlChar has accepted them. For example, 233 (0xE9) becomes
// the two bytes C3 A9.
void AppendUtf8(QByteArray& out, uint code) {
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

}  // namespace

// Builds a tree from its source; every method that meets malformed text throws.
class TPacketReader {
public:
    TPacketReader(TPacketTree& tree, int maxDepth)
        : T(tree),
          Begin(tree.FSource.constData()),
          P(Begin),
          End(Begin + tree.FSource.size()),
          MaxDepth(maxDepth) {}

    void Run() {
        // Every offset and length must fit below the kUnescaped flag bit, so a source of 2^31
        // bytes or more is refused before any work is done.
        if (T.FSource.size() >= qsizetype(TPacketTree::kUnescaped))
            Fail(QStringLiteral("the packet is too large"), Begin);
        // All encoding and character checks happen here, once, so the parsing steps below can work
        // on bytes and compare names bytewise.
        CheckCharacters();
        Reserve();
        // A byte order mark is skipped only at the very start; the offsets of spans still count
        // from Begin, so they include it.
        if (End - P >= 3 && std::memcmp(P, "\xEF\xBB\xBF", 3) == 0) P += 3;
        while (P < End) {
            if (*P != '<') {
                ReadText();
            } else if (StartsWith("<?")) {
                P = After(P + 2, "?>", QStringLiteral("unterminated processing instruction"));
            } else if (StartsWith("<!--")) {
                P = After(P + 4, "-->", QStringLiteral("unterminated comment"));
            } else if (StartsWith("<![CDATA[")) {
                if (Open.empty()) Fail(QStringLiteral("CDATA section outside the root element"), P);
                const char* from = P + 9;
                P = After(from, "]]>", QStringLiteral("unterminated CDATA section"));
                // The text ends where "]]>" begins, and references are off, so an '&' inside a
                // CDATA section is kept as it stands.
                AddText(from, P - 3, false);
            } else if (StartsWith("<!")) {
                Fail(QStringLiteral("document type declarations are not accepted"), P);
            } else if (StartsWith("</")) {
                ReadEndTag();
            } else {
                ReadStartTag();
            }
        }
        if (!Open.empty()) {
            // The loop ended with an element still open; the innermost one is named, and the error
            // points at the end of the text.
            Fail(QStringLiteral("premature end of document: <%1> is not closed")
                     .arg(ShownName(NameBytes[T.FElements[Open.back()].Name])),
                 End);
        }
        if (T.FElements.empty()) Fail(QStringLiteral("the document has no root element"), End);
        T.FNames.shrink_to_fit();
    }

private:
    [[noreturn]] void Fail(const QString& message, const char* at) const {
        // Position rescans from Begin, but that happens only once, on the way to the throw.
        const auto [line, column] = Position(at);
        throw TPacketSyntaxError(QStringLiteral("%1 (line %2, column %3)").arg(message).arg(line).arg(column),
                                 line, column);
    }

    std::pair<qint64, qint64> Position(const char* at) const {
        qint64 line = 1;
        const char* lineStart = Begin;
        for (const char* c = Begin; c < at; ++c) {
            if (*c == '\n') {
                ++line;
                lineStart = c + 1;
            }
        }
        return {line, at - lineStart + 1};
    }

    // Every character must be UTF-8 of one XML allows: no control character but tab, line feed and
    // carriage return, no surrogate, no U+FFFE or U+FFFF. Says at which byte it failed.
    void CheckCharacters() const {
        const auto* const begin = reinterpret_cast<const unsigned char*>(Begin);
        const auto* const end = reinterpret_cast<const unsigned char*>(End);
        for (const unsigned char* c = begin; c < end;) {
            if (*c >= 0x20 && *c < 0x80) {
                ++c;
                continue;
            }
            if (*c < 0x80) {
                if (*c != '\t' && *c != '\n' && *c != '\r') FailAt(QStringLiteral("a control character"), c);
                ++c;
                continue;
            }
            // The lead byte gives the count of continuation bytes. Lead bytes below 0xC2 are
            // refused on the next line, which covers stray continuation bytes and the overlong
            // leads C0 and C1.
            const int more = *c >= 0xF0 ? 3 : *c >= 0xE0 ? 2 : 1;
            // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for one, two or
            // three continuation bytes. For example, C3 A9 gives 0x03, then (0x03 << 6) | 0x29 =
            // 0xE9.
            uint code = *c & (0x3Fu >> more);
            if (*c < 0xC2 || *c > 0xF4 || end - c <= more) FailAt(QStringLiteral("invalid UTF-8"), c);
            for (int i = 1; i <= more; ++i) {
                if ((c[i] & 0xC0) != 0x80) FailAt(QStringLiteral("invalid UTF-8"), c);
                code = (code << 6) | (c[i] & 0x3Fu);
            }
            // This refuses overlong three-byte forms, UTF-16 surrogates, overlong four-byte forms,
            // and anything above U+10FFFF, which an F4 lead can still encode.
            if ((more == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
                (more == 3 && (code < 0x10000 || code > 0x10FFFF)))
                FailAt(QStringLiteral("invalid UTF-8"), c);
            if (!IsXmlChar(code)) FailAt(QStringLiteral("a character XML does not allow"), c);
            c += 1 + more;
        }
    }

    [[noreturn]] void FailAt(const QString& what, const unsigned char* at) const {
        const auto* byte = reinterpret_cast<const char*>(at);
        Fail(QStringLiteral("%1 at byte %2").arg(what).arg(byte - Begin), byte);
    }

    // Elements start with '<' not followed by '/', '!' or '?': their count bounds the tree's size.
    void Reserve() {
        qsizetype elements = 0;
        // Every real start tag is a '<' followed by a name-start character, so the count is never
        // below the final element count. Because of that, push_back in ReadStartTag never
        // reallocates.
        for (const char* c = Begin; (c = static_cast<const char*>(std::memchr(c, '<', size_t(End - c))));) {
            ++c;
            if (c < End && *c != '/' && *c != '!' && *c != '?') ++elements;
        }
        T.FElements.reserve(size_t(elements));
    }

    bool StartsWith(const char* literal) const {
        const size_t n = std::strlen(literal);
        return size_t(End - P) >= n && std::memcmp(P, literal, n) == 0;
    }

    // Past the first occurrence of literal at or after from.
    const char* After(const char* from, const char* literal, const QString& missing) const {
        const size_t n = std::strlen(literal);
        const char* found = Find(from, End, literal, n);
        // The error points at P, where the construct opened, not at the end of the text where the
        // search gave up.
        if (found == nullptr) Fail(missing, P);
        return found + n;
    }

    bool SkipSpace() {
        const char* from = P;
        while (P < End && IsSpace(*P))
            ++P;
        return P != from;
    }

    QByteArrayView ReadName() {
        const char* from = P;
        if (P >= End || !IsNameStart(*P)) Fail(QStringLiteral("a name was expected"), P);
        while (P < End && IsNameChar(*P))
            ++P;
        return QByteArrayView(from, P - from);
    }

    void Expect(char c) {
        if (P >= End || *P != c) Fail(QStringLiteral("'%1' was expected").arg(QLatin1Char(c)), P);
        ++P;
    }

    // Each distinct name is converted to a QString once. NameIds maps bytes to an id, NameBytes
    // lets end tags compare bytes without converting, and FNames serves the views.
    quint32 Intern(QByteArrayView name) {
        const QByteArray key = name.toByteArray();
        const auto found = NameIds.constFind(key);
        if (found != NameIds.constEnd()) return found.value();
        const auto id = quint32(T.FNames.size());
        NameIds.insert(key, id);
        NameBytes.push_back(key);
        T.FNames.push_back(QString::fromUtf8(key));
        return id;
    }

    void ReadStartTag() {
        const char* tagStart = P++;
        const QByteArrayView name = ReadName();
        // Once the root has closed, Open is empty while FElements is not, so any second top-level
        // element is refused.
        if (Open.empty() && !T.FElements.empty())
            Fail(QStringLiteral("extra content after the root element"), tagStart);
        // Open holds the ancestors, so with MaxDepth 2 the root and its child are accepted and a
        // grandchild is refused.
        if (int(Open.size()) >= MaxDepth) {
            const auto [line, column] = Position(P);
            throw TPacketSyntaxError(ExcessiveNestingText(TXmlDepthExcess{line, column}, MaxDepth), line,
                                     column);
        }
        if (T.FElements.size() >= size_t(TPacketTree::kUnescaped))
            Fail(QStringLiteral("too many elements"), P);
        const auto index = quint32(T.FElements.size());
        Joined.emplace_back();
        TPacketTree::Element element;
        element.Name = Intern(name);
        element.Parent = Open.empty() ? kNoParent : Open.back();
        // An element's attributes are appended contiguously before the next element is pushed, so
        // AttributeEnd can take its range end from the next element's FirstAttribute.
        element.FirstAttribute = quint32(T.FAttributes.size());
        T.FElements.push_back(element);
        for (;;) {
            const bool spaced = SkipSpace();
            if (P >= End) Fail(QStringLiteral("unterminated start tag"), tagStart);
            if (*P == '/') {
                ++P;
                Expect('>');
                // An empty element has no descendants, so its range ends right after itself.
                T.FElements[index].End = index + 1;
                Joined.pop_back();
                return;
            }
            if (*P == '>') {
                ++P;
                Open.push_back(index);
                return;
            }
            // Forbids forms such as <a x="1"y="2">. The first attribute is also reached only after
            // white space following the name.
            if (!spaced) Fail(QStringLiteral("white space was expected between attributes"), P);
            ReadAttribute(index);
        }
    }

    void ReadAttribute(quint32 element) {
        const char* at = P;
        const quint32 name = Intern(ReadName());
        // Which element each name was last an attribute of: a repeat is found without a search.
        if (AttributeOf.size() <= name) AttributeOf.resize(size_t(name) + 1, 0);
        // The +1 leaves 0 for names never yet used. For example, a second id attribute on element
        // 5 finds AttributeOf[id] == 6 and is refused, while id on element 6 is accepted.
        if (AttributeOf[name] == element + 1) Fail(QStringLiteral("duplicate attribute"), at);
        AttributeOf[name] = element + 1;
        SkipSpace();
        Expect('=');
        SkipSpace();
        if (P >= End || (*P != '"' && *P != '\'')) Fail(QStringLiteral("a quoted value was expected"), P);
        const char quote = *P++;
        // The value ends at the first matching quote. '>' and the other quote character may appear
        // inside it, but '<' may not.
        const auto* close = static_cast<const char*>(std::memchr(P, quote, size_t(End - P)));
        if (close == nullptr) Fail(QStringLiteral("unterminated attribute value"), at);
        if (std::memchr(P, '<', size_t(close - P)) != nullptr)
            Fail(QStringLiteral("'<' in an attribute value"), at);
        // Attribute values are normalized: references are expanded, and tab, line feed and
        // carriage return become spaces.
        T.FAttributes.push_back({name, MakeSpan(P, close, true, true)});
        P = close + 1;
    }

    void ReadEndTag() {
        const char* at = P;
        P += 2;
        const QByteArrayView name = ReadName();
        SkipSpace();
        Expect('>');
        // Names are compared as bytes, so the tag must repeat the start tag's name exactly.
        if (Open.empty() || NameBytes[T.FElements[Open.back()].Name] != name) {
            Fail(QStringLiteral("the end tag </%1> does not match the open element").arg(ShownName(name)),
                 at);
        }
        TPacketTree::Element& element = T.FElements[Open.back()];
        // Every element pushed since this one opened is a descendant, so End is the current count.
        element.End = quint32(T.FElements.size());
        if (!Joined.back().isEmpty()) {
            const auto offset = quint32(T.FUnescaped.size());
            // Text that came in pieces is copied into FUnescaped only now, once, and the span is
            // flagged so that View reads from there.
            T.FUnescaped += Joined.back();
            if (T.FUnescaped.size() >= qsizetype(TPacketTree::kUnescaped))
                Fail(QStringLiteral("the packet is too large"), at);
            element.Text = {offset, quint32(Joined.back().size()) | TPacketTree::kUnescaped};
        }
        Joined.pop_back();
        Open.pop_back();
    }

    void ReadText() {
        const auto* lt = static_cast<const char*>(std::memchr(P, '<', size_t(End - P)));
        const char* to = lt ? lt : End;
        if (Open.empty()) {
            for (const char* c = P; c < to; ++c) {
                // Outside the root, only white space may stand between the prolog, comments and
                // processing instructions.
                if (!IsSpace(*c)) Fail(QStringLiteral("text outside the root element"), c);
            }
        } else {
            // XML forbids "]]>" in character data. The search is bounded by this text run, so the
            // pass stays linear.
            if (const char* end = Find(P, to, "]]>", 3)) Fail(QStringLiteral("']]>' in the text"), end);
            AddText(P, to, true);
        }
        P = to;
    }

    void AddText(const char* from, const char* to, bool references) {
        // Text of white space only is layout, as the document reader takes it.
        if (std::all_of(from, to, IsSpace)) return;
        TPacketTree::Element& element = T.FElements[Open.back()];
        const TPacketTree::Span added = MakeSpan(from, to, references, false);
        // The first piece is kept as its own span. For example, <a>x<!--c-->y</a> keeps "x" in
        // place, then "y" starts a joined copy "xy" that ReadEndTag stores.
        if (element.Text.Length == 0) {
            element.Text = added;
            return;
        }
        // Text in pieces (around a comment, a CDATA section or a child): joined as it comes and
        // stored once when the element ends, so each piece is copied once.
        QByteArray& joined = Joined.back();
        // The first piece is copied into the joined text only once a second piece arrives.
        if (joined.isEmpty()) joined = T.View(element.Text).toByteArray();
        joined += T.View(added);
        if (joined.size() >= qsizetype(TPacketTree::kUnescaped))
            Fail(QStringLiteral("the packet is too large"), to);
    }

    // A span of the source when the text is as it stands, else of an unescaped copy.
    TPacketTree::Span MakeSpan(const char* from, const char* to, bool references, bool attribute) {
        bool plain = true;
        for (const char* c = from; c < to; ++c) {
            const auto u = static_cast<unsigned char>(*c);
            // Only bytes below 0x20 and, where references apply, '&' can change the text. Any
            // other byte keeps the span pointing into the source.
            if (u < 0x20 || (u == '&' && references)) {
                if (u < 0x20 && u != '\t' && u != '\n' && u != '\r')
                    Fail(QStringLiteral("a control character in the text"), c);
                // A line feed or tab alone keeps text plain. In an attribute it must become a
                // space, so the value is unescaped instead.
                if (u == '&' || u == '\r' || attribute) plain = false;
            }
        }
        if (plain) return {quint32(from - Begin), quint32(to - from)};
        return Unescaped(from, to, references, attribute);
    }

    TPacketTree::Span Unescaped(const char* from, const char* to, bool references, bool attribute) {
        QByteArray& out = T.FUnescaped;
        const auto offset = qsizetype(out.size());
        // Unescaping never lengthens a text: one large value is stored without growing in steps.
        if (to - from > out.capacity() - offset)
            out.reserve(std::max(offset + (to - from), out.capacity() + out.capacity() / 2));
        for (const char* c = from; c < to; ++c) {
            if (*c == '\r') {
                // A CR LF pair, or a lone CR, becomes one line feed in text and one space in an
                // attribute.
                if (c + 1 < to && c[1] == '\n') ++c;
                out += attribute ? ' ' : '\n';
            } else if (attribute && (*c == '\n' || *c == '\t')) {
                out += ' ';
            } else if (*c == '&' && references) {
                // AppendReference returns the ';', and the loop's ++c then steps past it.
                c = AppendReference(c, to, out);
            } else {
                out += *c;
            }
        }
        const qsizetype length = out.size() - offset;
        if (out.size() >= qsizetype(TPacketTree::kUnescaped))
            Fail(QStringLiteral("the packet is too large"), to);
        return {quint32(offset), quint32(length) | TPacketTree::kUnescaped};
    }

    // Appends what the reference at amp stands for; returns its ';'.
    const char* AppendReference(const char* amp, const char* to, QByteArray& out) const {
        const auto* semi =
            static_cast<const char*>(std::memchr(amp, ';', size_t(std::min<qsizetype>(to - amp, 12))));
        if (semi == nullptr) Fail(QStringLiteral("an unterminated reference"), amp);
        const QByteArrayView ref(amp + 1, semi - amp - 1);
        if (ref == "lt") {
            out += '<';
        } else if (ref == "gt") {
            out += '>';
        } else if (ref == "amp") {
            out += '&';
        } else if (ref == "quot") {
            out += '"';
        } else if (ref == "apos") {
            out += '\'';
        } else if (ref.startsWith('#')) {
            bool ok = false;
            // For example, "&#x41;" gives digits "41" in base 16, and "&#233;" gives "233" in base
            // 10. An empty digit string fails to parse, so ok stays false.
            const QByteArray digits = ref.sliced(ref.startsWith("#x") ? 2 : 1).toByteArray();
            const uint code = digits.toUInt(&ok, ref.startsWith("#x") ? 16 : 10);
            // Signs are refused explicitly, and so are code points XML does not allow, such as
            // "&#0;".
            if (!ok || digits.startsWith('+') || digits.startsWith('-') || !IsXmlChar(code))
                Fail(QStringLiteral("an invalid character reference"), amp);
            AppendUtf8(out, code);
        } else {
            Fail(QStringLiteral("an undefined entity"), amp);
        }
        return semi;
    }

    TPacketTree& T;
    const char* const Begin;
    const char* P;
    const char* const End;
    const int MaxDepth;
    std::vector<quint32> Open;
    std::vector<QByteArray> Joined;    // per open element: its text so far when it came in pieces
    std::vector<quint32> AttributeOf;  // per name: 1 + the element it was last an attribute of
    QHash<QByteArray, quint32> NameIds;
    std::vector<QByteArray> NameBytes;
};

std::shared_ptr<TPacketTree> TPacketTree::Read(QByteArray&& utf8, int maxDepth) {
    auto tree = std::make_shared<TPacketTree>();
    // The source moves into the tree before the reader is built, because the reader keeps pointers
    // into the tree's buffer.
    tree->FSource = std::move(utf8);
    TPacketReader(*tree, maxDepth).Run();
    return tree;
}

QByteArray TPacketTree::TakeText(quint32 element) {
    Element& e = FElements[element];
    const quint32 length = e.Text.Length & ~kUnescaped;
    QByteArray text;
    // The fast path applies when the element has no descendants and its text is the whole of
    // FUnescaped, from offset 0 to the end. Moving that buffer out then leaves no span pointing
    // into it.
    if (e.End == element + 1 && (e.Text.Length & kUnescaped) && e.Text.Offset == 0 &&
        qsizetype(length) == FUnescaped.size()) {
        text = std::exchange(FUnescaped, QByteArray());
    } else {
        // Without the fast path, the element's own text comes first, then each descendant's text
        // in index order.
        for (quint32 i = element; i < e.End; ++i)
            text += View(FElements[i].Text);
    }
    // Every text in the range is cleared, so later views read empty rather than reading a
    // moved-from buffer.
    for (quint32 i = element; i < e.End; ++i)
        FElements[i].Text = {};
    return text;
}

qsizetype TPacketTree::HeldBytes() const {
    // Capacities are counted rather than sizes, since that is what the buffers actually occupy.
    // The names are not included.
    return FSource.capacity() + FUnescaped.capacity() + qsizetype(FElements.capacity() * sizeof(Element)) +
           qsizetype(FAttributes.capacity() * sizeof(Attribute));
}

QByteArrayView TPacketTree::View(Span span) const {
    // The flag bit picks the buffer, and masking it off gives the true length.
    const QByteArray& from = (span.Length & kUnescaped) ? FUnescaped : FSource;
    return QByteArrayView(from.constData() + span.Offset, span.Length & ~kUnescaped);
}

quint32 TPacketTree::AttributeEnd(quint32 element) const {
    // The last element's attributes run to the end of FAttributes.
    return element + 1 < FElements.size() ? FElements[element + 1].FirstAttribute
                                          : quint32(FAttributes.size());
}

// ---- views

TPacketNode TPacketNode::At(quint32 index) const {
    return TPacketNode(FTree, index);
}

QString TPacketNode::tagName() const {
    return FTree ? FTree->FNames[FTree->FElements[FIndex].Name] : QString();
}

bool TPacketNode::hasAttribute(QAnyStringView name) const {
    if (!FTree) return false;
    for (quint32 a = FTree->FElements[FIndex].FirstAttribute; a < FTree->AttributeEnd(FIndex); ++a) {
        if (QAnyStringView::equal(FTree->FNames[FTree->FAttributes[a].Name], name)) return true;
    }
    return false;
}

QString TPacketNode::attribute(QAnyStringView name) const {
    if (!FTree) return {};
    for (quint32 a = FTree->FElements[FIndex].FirstAttribute; a < FTree->AttributeEnd(FIndex); ++a) {
        const TPacketTree::Attribute& attribute = FTree->FAttributes[a];
        if (QAnyStringView::equal(FTree->FNames[attribute.Name], name))
            return QString::fromUtf8(FTree->View(attribute.Value));
    }
    return {};
}

std::vector<std::pair<QString, QString>> TPacketNode::attributes() const {
    std::vector<std::pair<QString, QString>> all;
    if (!FTree) return all;
    for (quint32 a = FTree->FElements[FIndex].FirstAttribute; a < FTree->AttributeEnd(FIndex); ++a) {
        const TPacketTree::Attribute& attribute = FTree->FAttributes[a];
        all.emplace_back(FTree->FNames[attribute.Name], QString::fromUtf8(FTree->View(attribute.Value)));
    }
    return all;
}

QByteArrayView TPacketNode::utf8Text() const {
    return FTree ? FTree->View(FTree->FElements[FIndex].Text) : QByteArrayView();
}

QString TPacketNode::text() const {
    if (!FTree) return {};
    const quint32 end = FTree->FElements[FIndex].End;
    if (end == FIndex + 1) return QString::fromUtf8(utf8Text());
    QByteArray all;
    for (quint32 i = FIndex; i < end; ++i)
        all += FTree->View(FTree->FElements[i].Text);
    return QString::fromUtf8(all);
}

TPacketNode TPacketNode::firstChildElement(QAnyStringView name) const {
    if (!FTree) return {};
    const auto& elements = FTree->FElements;
    // Children start right after this element. Jumping to each child's End skips its subtree: with
    // root 0 (End 4), a 1 (End 3), a1 2 and b 3, the loop visits 1 and then 3.
    for (quint32 c = FIndex + 1; c < elements[FIndex].End; c = elements[c].End) {
        if (name.isEmpty() || QAnyStringView::equal(FTree->FNames[elements[c].Name], name)) return At(c);
    }
    return {};
}

TPacketNode TPacketNode::nextSiblingElement(QAnyStringView name) const {
    if (!FTree) return {};
    const auto& elements = FTree->FElements;
    const quint32 parent = elements[FIndex].Parent;
    if (parent == kNoParent) return {};
    // Siblings that follow lie between this element's End and the parent's End. The root has no
    // parent, so it has no siblings.
    for (quint32 s = elements[FIndex].End; s < elements[parent].End; s = elements[s].End) {
        if (name.isEmpty() || QAnyStringView::equal(FTree->FNames[elements[s].Name], name)) return At(s);
    }
    return {};
}

QList<TPacketNode> TPacketNode::descendants(QAnyStringView name) const {
    QList<TPacketNode> found;
    if (!FTree) return found;
    // Every index between this element and its End is a descendant, so a flat scan gives document
    // order.
    for (quint32 d = FIndex + 1; d < FTree->FElements[FIndex].End; ++d) {
        if (QAnyStringView::equal(FTree->FNames[FTree->FElements[d].Name], name)) found.append(At(d));
    }
    return found;
}

}  // namespace vela::store
