// PacketTree: a received exchange packet held compactly and read-only. The packet's UTF-8 text is
// kept as it came and element texts without references point into it; only texts that had to be
// unescaped are copied. A row of a reply costs a few dozen bytes beside its text, where a DOM
// node tree costs several hundred, and a large value is never held a second time.
#pragma once

#include <QAnyStringView>
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <memory>
#include <stdexcept>
#include <vector>

namespace vela::store {

// Text that is not a well-formed packet; says where.
class TPacketSyntaxError : public std::runtime_error {
public:
    TPacketSyntaxError(const QString& message, qint64 line, qint64 column);
    qint64 Line = 0;
    qint64 Column = 0;
};

class TPacketTree;

// A view of one element; holds its tree alive. A null view stands for "no such element".
class TPacketNode {
public:
    TPacketNode() = default;
    TPacketNode(std::shared_ptr<const TPacketTree> tree, quint32 index)
        : FTree(std::move(tree)), FIndex(index) {}

    bool isNull() const { return !FTree; }
    QString tagName() const;
    bool hasAttribute(QAnyStringView name) const;
    QString attribute(QAnyStringView name) const;
    // The element's text with that of its descendants, as a DOM would give it.
    QString text() const;
    // The element's own text in UTF-8, without copying.
    QByteArrayView utf8Text() const;
    // The first child element / next sibling element, named exactly name when name is not empty.
    TPacketNode firstChildElement(QAnyStringView name = {}) const;
    TPacketNode nextSiblingElement(QAnyStringView name = {}) const;
    // Every element below this one named exactly name, in document order.
    QList<TPacketNode> descendants(QAnyStringView name) const;
    // Attribute names and values in document order.
    std::vector<std::pair<QString, QString>> attributes() const;
    // The element's place in its tree, for TPacketTree::TakeText.
    quint32 index() const { return FIndex; }

private:
    TPacketNode At(quint32 index) const;

    std::shared_ptr<const TPacketTree> FTree;
    quint32 FIndex = 0;
};

class TPacketTree {
public:
    // Reads a packet's UTF-8 text; throws TPacketSyntaxError. Elements deeper than maxDepth are refused,
    // and so are bytes that are not UTF-8 of characters XML allows.
    static std::shared_ptr<TPacketTree> Read(QByteArray&& utf8, int maxDepth);
    // The element's text with that of its descendants, in UTF-8, moved out of the tree when it is the
    // tree's one unescaped text (the value of a SOAP reply): a large value is then never copied. The
    // element reads as empty afterwards.
    QByteArray TakeText(quint32 element);

    TPacketNode Root(const std::shared_ptr<const TPacketTree>& self) const { return {self, 0}; }
    // Bytes held, for the log and the benchmark.
    qsizetype HeldBytes() const;

private:
    friend class TPacketNode;
    friend class TPacketReader;

    // Where a text lies: in the source or, with the top bit of Length set, in the unescaped texts.
    struct Span {
        quint32 Offset = 0;
        quint32 Length = 0;
    };
    static constexpr quint32 kUnescaped = 0x80000000u;
    // Elements in document order: an element's children follow it, up to End.
    struct Element {
        quint32 Name = 0;
        quint32 Parent = 0;
        quint32 End = 0;
        quint32 FirstAttribute = 0;
        Span Text;
    };
    struct Attribute {
        quint32 Name = 0;
        Span Value;
    };

    QByteArrayView View(Span span) const;
    quint32 AttributeEnd(quint32 element) const;

    QByteArray FSource;
    QByteArray FUnescaped;
    std::vector<QString> FNames;
    std::vector<Element> FElements;
    std::vector<Attribute> FAttributes;
};

}  // namespace vela::store
