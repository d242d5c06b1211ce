// A small element tree for received XMPP packets.
#include "client/chat/XmlTree.h"

#include <QXmlStreamReader>

namespace vela::chat {

// Moves the children into a local vector and pops them one at a time. Each popped node's children
// are pushed before the node itself is destroyed. Every node therefore dies with an empty Children
// list, its own destructor returns at once, and recursion stays one level deep.
TXmlNode::~TXmlNode() {
    if (Children.empty()) return;
    std::vector<TXmlNode> pending = std::move(Children);
    while (!pending.empty()) {
        TXmlNode node = std::move(pending.back());
        pending.pop_back();
        for (TXmlNode& child : node.Children)
            pending.push_back(std::move(child));
        node.Children.clear();  // only moved-from nodes without children are left here
    }
}

// Searches linearly in document order, so with repeated names the first one wins. A missing
// attribute gives a null QString, which looks like an empty value unless HasAttr is asked.
QString TXmlNode::Attr(const QString& name) const {
    for (const auto& [key, value] : Attributes)
        if (key == name) return value;
    return QString();
}

bool TXmlNode::HasAttr(const QString& name) const {
    for (const auto& attribute : Attributes)
        if (attribute.first == name) return true;
    return false;
}

// The pointer points into Children and holds only while that vector is unchanged.
const TXmlNode* TXmlNode::Child(const QString& name) const {
    for (const TXmlNode& child : Children)
        if (child.Name == name) return &child;
    return nullptr;
}

bool ParseXml(const QByteArray& text, TXmlNode& root, QString* error, int maxDepth) {
    QXmlStreamReader reader(text);
    // Names stay as written, such as "stream:stream", and xmlns declarations come through as
    // ordinary attributes that Attr can read.
    reader.setNamespaceProcessing(false);
    // Holds the elements still open, deepest last. Only the deepest one's Children grows, and no
    // pointer on the stack points into it, so reallocation never invalidates them.
    std::vector<TXmlNode*> open;
    bool haveRoot = false;
    root = TXmlNode();
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (static_cast<int>(open.size()) >= maxDepth) {
                if (error) *error = QStringLiteral("elements nested deeper than %1").arg(kMaxXmlDepth);
                return false;
            }
            TXmlNode* node;
            if (open.empty()) {
                if (haveRoot) {
                    if (error) *error = QStringLiteral("extra content at end of document");
                    return false;
                }
                haveRoot = true;
                node = &root;
            } else {
                open.back()->Children.emplace_back();
                node = &open.back()->Children.back();
            }
            node->Name = reader.qualifiedName().toString();
            for (const QXmlStreamAttribute& a : reader.attributes())
                node->Attributes.append({a.qualifiedName().toString(), a.value().toString()});
            open.push_back(node);
        } else if (token == QXmlStreamReader::EndElement) {
            if (!open.empty()) open.pop_back();
        } else if (token == QXmlStreamReader::Characters) {
            if (!open.empty()) open.back()->Text += reader.text();
        }
    }
    // A premature end still returns true, so an unclosed stream header gives a tree of what was
    // read.
    if (reader.hasError() && reader.error() != QXmlStreamReader::PrematureEndOfDocumentError) {
        if (error) *error = reader.errorString();
        return false;
    }
    if (!haveRoot) {
        if (error) *error = QStringLiteral("no element");
        return false;
    }
    return true;
}

}  // namespace vela::chat

namespace vela::chat {

// A declaration is allowed only at a document's start, so it is removed before "<STREAM>" is
// prefixed. Without "?>" the body becomes empty and the result has no children.
bool ParseXmlSequence(const QByteArray& packet, bool closeRoot, TXmlNode& root, QString* error) {
    QByteArray body = packet.trimmed();
    if (body.startsWith("<?xml")) {
        const qsizetype end = body.indexOf("?>");
        body = end < 0 ? QByteArray() : body.mid(end + 2);
    }
    QByteArray wrapped = "<STREAM>" + body;
    if (closeRoot) wrapped += "</STREAM>";
    return ParseXml(wrapped, root, error);
}

}  // namespace vela::chat
