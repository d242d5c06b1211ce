// A small element tree for received XMPP packets, read with QXmlStreamReader: qualified names as written
// ("stream:stream"), attributes by name with entities decoded, text, children in order. A root element
// left unclosed at the end of the text is accepted (a stream header followed by its features).
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <vector>

namespace vela::chat {

// Deepest element nesting accepted below the stream; anything deeper is a malformed packet.
inline constexpr int kMaxXmlDepth = 256;

struct TXmlNode {
    TXmlNode() = default;
    TXmlNode(const TXmlNode&) = default;
    TXmlNode(TXmlNode&&) noexcept = default;
    TXmlNode& operator=(const TXmlNode&) = default;
    TXmlNode& operator=(TXmlNode&&) noexcept = default;
    // Takes the subtree apart with an explicit stack, so that depth never costs call stack.
    ~TXmlNode();

    QString Name;
    QList<QPair<QString, QString>> Attributes;
    QString Text;
    std::vector<TXmlNode> Children;

    QString Attr(const QString& name) const;
    bool HasAttr(const QString& name) const;
    const TXmlNode* FirstChild() const { return Children.empty() ? nullptr : &Children.front(); }
    const TXmlNode* Child(const QString& name) const;  // first child of that name
};

// False with a reason on malformed input, nesting deeper than maxDepth elements, or no element at all.
bool ParseXml(const QByteArray& text, TXmlNode& root, QString* error, int maxDepth = kMaxXmlDepth + 2);

}  // namespace vela::chat

namespace vela::chat {

// The top-level elements of a packet in order, under a synthetic root named "STREAM". With closeRoot
// false elements left unclosed at the end are accepted (a stream header and what follows it); a leading
// XML declaration is skipped.
bool ParseXmlSequence(const QByteArray& packet, bool closeRoot, TXmlNode& root, QString* error);

}  // namespace vela::chat
