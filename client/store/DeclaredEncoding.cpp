// DeclaredEncoding: the declaration read from the first bytes, the conversion done by iconv in
// pieces straight into UTF-8 (a large packet is never held as UTF-16).
#include "client/store/DeclaredEncoding.h"

#include "client/store/PacketTree.h"

#include <iconv.h>

#include <QString>

#include <cerrno>

namespace vela::store {

namespace {

bool IsUtf8Name(const QByteArray& name) {
    // Exact comparison suffices because DeclaredEncoding already trims the name and lowers its
    // case.
    return name == "utf-8" || name == "utf8";
}

[[noreturn]] void Refuse(const QString& message, const QByteArray& text, qsizetype at) {
    qint64 line = 1;
    qsizetype lineStart = 0;
    // Line and column are 1-based and counted in bytes of the undecoded text, so a column counts
    // bytes, not characters.
    for (qsizetype i = 0; i < at; ++i) {
        if (text[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    const qint64 column = at - lineStart + 1;
    throw TPacketSyntaxError(QStringLiteral("%1 (line %2, column %3)").arg(message).arg(line).arg(column),
                             line, column);
}

}  // namespace

QByteArray DeclaredEncoding(const QByteArray& text) {
    // Either byte-order mark gives "utf-16", and iconv's UTF-16 then reads the mark to choose the
    // byte order.
    if (text.startsWith("\xFF\xFE") || text.startsWith("\xFE\xFF")) return "utf-16";
    if (!text.startsWith("<?xml")) return "utf-8";
    // Only a declaration at the very start, up to its first "?>", is searched.
    const qsizetype end = text.indexOf("?>");
    if (end < 0) return "utf-8";
    const QByteArray declaration = text.left(end);
    const qsizetype key = declaration.indexOf("encoding");
    if (key < 0) return "utf-8";
    // The name is skipped by its 8 characters, then any mix of spaces, tabs and equal signs. The
    // value must open with either quote and close with the same one.
    qsizetype at = key + 8;
    while (at < end && (declaration[at] == ' ' || declaration[at] == '=' || declaration[at] == '\t'))
        ++at;
    if (at >= end || (declaration[at] != '"' && declaration[at] != '\'')) return "utf-8";
    const qsizetype close = declaration.indexOf(declaration[at], at + 1);
    if (close < 0) return "utf-8";
    return declaration.mid(at + 1, close - at - 1).trimmed().toLower();
}

QByteArray DecodeDeclaredEncoding(QByteArray&& text) {
    const QByteArray encoding = DeclaredEncoding(text);
    // The input is taken as an rvalue, so UTF-8 comes back without a copy and other input is
    // released before returning.
    if (IsUtf8Name(encoding)) return std::move(text);
    const iconv_t converter = iconv_open("UTF-8", encoding.constData());
    if (converter == iconv_t(-1))
        Refuse(QStringLiteral("the encoding \"%1\" is not known").arg(QString::fromLatin1(encoding.left(40))),
               text, 0);
    QByteArray out;
    // Cyrillic in an 8-bit encoding takes two bytes in UTF-8; the rest grows as it needs.
    out.resize(text.size() + text.size() / 2 + 16);
    char* in = text.data();
    size_t inLeft = size_t(text.size());
    size_t written = 0;
    while (inLeft > 0) {
        char* to = out.data() + written;
        size_t outLeft = size_t(out.size()) - written;
        const size_t rc = iconv(converter, &in, &inLeft, &to, &outLeft);
        // The output pointer is rebuilt from the buffer each round, because a resize can move the
        // buffer.
        written = size_t(to - out.data());
        // A result other than -1 means all input was converted.
        if (rc != size_t(-1)) break;
        if (errno == E2BIG) {
            out.resize(out.size() + out.size() / 2 + 16);
            continue;
        }
        // Any other error, such as an invalid or cut-off sequence, closes the converter first,
        // then throws with the offset iconv stopped at.
        iconv_close(converter);
        Refuse(QStringLiteral("bytes not valid in %1 at byte %2")
                   .arg(QString::fromLatin1(encoding))
                   .arg(in - text.constData()),
               text, in - text.constData());
    }
    iconv_close(converter);
    out.truncate(qsizetype(written));
    // The input is released before returning, so both buffers are held only during the conversion.
    text = QByteArray();
    return out;
}

}  // namespace vela::store
