// XmlDepth: the nesting depth of XML text, measured by a streaming pass before a document tree is
// built. Building a tree costs time and stack that grow faster than the depth, and no packet or
// envelope of the exchange comes near this bound, so deeper text is refused unread.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace vela::store {

// Exchange packets and SOAP envelopes nest a handful of levels deep; this leaves ample room.
inline constexpr int kMaxXmlDepth = 64;

struct TXmlDepthExcess {
    qint64 Line = 0;
    qint64 Column = 0;
};

// Where the first element deeper than maxDepth starts, or nothing. Text that is not well-formed
// is only read up to its first error (the tree builder then reports that error).
std::optional<TXmlDepthExcess> FindExcessiveNesting(const QString& text, int maxDepth = kMaxXmlDepth);
std::optional<TXmlDepthExcess> FindExcessiveNesting(const QByteArray& text, int maxDepth = kMaxXmlDepth);

// "XML nested deeper than 64 elements (line 1, column 321)".
QString ExcessiveNestingText(const TXmlDepthExcess& excess, int maxDepth = kMaxXmlDepth);

}  // namespace vela::store
