// orm_Exchange: request and response packets over a QDomDocument and, as received, a PacketTree.
#include "client/store/orm_Exchange.h"

#include "client/store/DeclaredEncoding.h"
#include "client/store/ShownText.h"
#include "client/store/XmlDepth.h"

#include <QFile>
#include <QXmlStreamWriter>

#include <algorithm>
#include <utility>
#include <vector>

#include "client/store/orm_Values.h"

namespace vela::store {

namespace {
// These are the root attribute names that InitRoot guarantees; the header accessors spell the same
// names.
const QString kCommand = QStringLiteral("command");
const QString kId = QStringLiteral("id");
const QString kSessionId = QStringLiteral("session_id");
// How much of an unreadable result code a message quotes.
constexpr int kShownCodeChars = 40;

[[noreturn]] void ThrowParseError(const QString& message, int line, int column) {
    throw TORMXMLParseError(
        QStringLiteral("%1 (line %2, column %3)").arg(message).arg(line).arg(column).toStdString());
}

QChar FoldLatin(QChar c) {
    // Only A-Z are shifted by 32 to a-z; every other letter, Cyrillic and accented ones included,
    // compares as it is.
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') ? QChar(char16_t(u + 32)) : c;
}
}  // namespace

namespace xmlnodes {

bool SameLatinText(const QString& a, const QString& b) {
    // Folding keeps one UTF-16 unit per character, so texts of different lengths can never match:
    // "ResultInfo" equals "resultinfo", but "É" does not equal "é".
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (FoldLatin(a[i]) != FoldLatin(b[i])) return false;
    }
    return true;
}

QList<QDomElement> SelectChildren(const QDomNode& node, const QString& name) {
    QList<QDomElement> found;
    for (QDomElement e = node.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (SameLatinText(e.tagName(), name)) found.append(e);
    }
    return found;
}

QList<TPacketNode> SelectChildren(const TPacketNode& node, const QString& name) {
    QList<TPacketNode> found;
    for (TPacketNode e = node.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (SameLatinText(e.tagName(), name)) found.append(e);
    }
    return found;
}

QDomElement FindOrAppendChild(QDomDocument& document, QDomElement parent, const QString& name) {
    // firstChildElement matches the name exactly, unlike SelectChildren: a section named
    // "ResultInfo" is not found for "resultinfo", and a new one is appended.
    QDomElement child = parent.firstChildElement(name);
    if (child.isNull()) {
        child = document.createElement(name);
        parent.appendChild(child);
    }
    return child;
}

void EnsureAttribute(QDomElement element, const QString& name) {
    if (!element.hasAttribute(name)) element.setAttribute(name, QString());
}

QString TextOf(const QDomElement& element) {
    // A single text or CDATA child is returned as its node value; otherwise text() joins the text
    // of all descendants.
    const QDomNode first = element.firstChild();
    if (!first.isNull() && first.nextSibling().isNull() && (first.isText() || first.isCDATASection()))
        return first.nodeValue();
    return element.text();
}

void SetElementText(QDomDocument& document, QDomElement element, const QString& text) {
    // Every child is removed, elements included, so the element ends with at most one text node.
    while (!element.firstChild().isNull())
        element.removeChild(element.firstChild());
    if (!text.isEmpty()) element.appendChild(document.createTextNode(text));
}

}  // namespace xmlnodes

// ---- TORMXMLObject

TORMXMLObject::TORMXMLObject() {
    // The base only builds the empty document; derived constructors call InitXML themselves, since
    // a virtual call made here would not reach them.
    ResetDocument();
}

void TORMXMLObject::ResetDocument() {
    // The received tree is dropped along with the document, and the new document holds only the
    // XML declaration until InitRoot adds a root.
    FReceived.reset();
    XMLDocument = QDomDocument();
    XMLDocument.appendChild(
        XMLDocument.createProcessingInstruction(QStringLiteral("xml"), QStringLiteral("version=\"1.0\"")));
}

namespace {

// Position of an attribute on output: the packet's own attributes in their fixed order
// ("command", "id", "session_id" on the root; "name", "command", "condition" on a section),
// any other after them by name. The DOM keeps attributes unordered.
int AttributeRank(const QString& name) {
    // Example: attributes zeta, id and command get ranks 5, 2 and 1 and are written command, id,
    // zeta; names not in the list tie at 5 and sort by name.
    static const char* const order[] = {"name", "command", "id", "session_id", "condition"};
    for (int i = 0; i < 5; ++i) {
        if (name == QLatin1String(order[i])) return i;
    }
    return 5;
}

// Text with carriage returns written as character references: a reader would fold a bare CR LF.
void WriteText(QXmlStreamWriter& w, const QString& text) {
    // Example: "a\r\nb" writes "a", then the reference &#xd;, then "\nb"; XML readers turn a
    // literal CR LF into LF, but the reference survives.
    qsizetype start = 0;
    for (qsizetype cr = text.indexOf(QLatin1Char('\r')); cr >= 0;
         cr = text.indexOf(QLatin1Char('\r'), start)) {
        w.writeCharacters(text.mid(start, cr - start));
        w.writeEntityReference(QStringLiteral("#xd"));
        start = cr + 1;
    }
    w.writeCharacters(text.mid(start));
}

using Attributes = std::vector<std::pair<QString, QString>>;

void WriteAttributes(QXmlStreamWriter& w, Attributes attributes) {
    // The list is taken by value because it is sorted here; names of equal rank fall back to
    // QString ordering.
    std::sort(attributes.begin(), attributes.end(), [](const auto& x, const auto& y) {
        const int rx = AttributeRank(x.first), ry = AttributeRank(y.first);
        return rx != ry ? rx < ry : x.first < y.first;
    });
    for (const auto& [name, value] : attributes)
        w.writeAttribute(name, value);
}

Attributes AttributesOf(const QDomElement& element) {
    const QDomNamedNodeMap map = element.attributes();
    Attributes attributes;
    attributes.reserve(map.count());
    for (int i = 0; i < map.count(); ++i) {
        const QDomAttr a = map.item(i).toAttr();
        attributes.emplace_back(a.name(), a.value());
    }
    return attributes;
}

void WriteChildren(QXmlStreamWriter& w, const QDomElement& element);

void WriteElement(QXmlStreamWriter& w, const QDomElement& element) {
    w.writeStartElement(element.tagName());
    WriteAttributes(w, AttributesOf(element));
    WriteChildren(w, element);
    w.writeEndElement();
}

void WriteChildren(QXmlStreamWriter& w, const QDomElement& element) {
    // Only elements, text and CDATA are written, CDATA as escaped text; comments and processing
    // instructions are dropped.
    for (QDomNode n = element.firstChild(); !n.isNull(); n = n.nextSibling()) {
        if (n.isElement()) {
            WriteElement(w, n.toElement());
        } else if (n.isText() || n.isCDATASection()) {
            WriteText(w, n.nodeValue());
        }
    }
}

void WriteElement(QXmlStreamWriter& w, const TPacketNode& element) {
    w.writeStartElement(element.tagName());
    WriteAttributes(w, element.attributes());
    if (!element.utf8Text().isEmpty()) WriteText(w, QString::fromUtf8(element.utf8Text()));
    for (TPacketNode child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement())
        WriteElement(w, child);
    w.writeEndElement();
}

bool IsReferences(const QString& name) {
    return xmlnodes::SameLatinText(name, QStringLiteral("references"));
}

// The received element as a document element; its text before its children (packets mix none).
QDomElement ToDocument(QDomDocument& document, const TPacketNode& node) {
    // The copy is recursive: attributes first, then the text as one text node, then the children
    // in order.
    QDomElement element = document.createElement(node.tagName());
    for (const auto& [name, value] : node.attributes())
        element.setAttribute(name, value);
    if (!node.utf8Text().isEmpty())
        element.appendChild(document.createTextNode(QString::fromUtf8(node.utf8Text())));
    for (TPacketNode child = node.firstChildElement(); !child.isNull(); child = child.nextSiblingElement())
        element.appendChild(ToDocument(document, child));
    return element;
}

}  // namespace

QString TORMXMLObject::XML() const {
    // The declaration is written by hand and the writer starts at the root, so the document's own
    // processing instruction is never output; with no root the text is the declaration alone.
    QString out = QStringLiteral("<?xml version=\"1.0\"?>");
    const QDomElement root = XMLDocument.documentElement();
    if (!root.isNull()) {
        QXmlStreamWriter w(&out);
        w.writeStartElement(root.tagName());
        WriteAttributes(w, AttributesOf(root));
        WriteChildren(w, root);
        // The references sections, kept only in the received tree, are written after all of the
        // document's sections, wherever they stood in the received text.
        if (FReceived) {
            for (const TPacketNode& section : DataSections(QStringLiteral("references")))
                WriteElement(w, section);
        }
        w.writeEndElement();
    }
    return out;
}

void TORMXMLObject::TakeDocument(QDomDocument parsed) {
    // The tree is cleared before InitXML, so the sections it builds see only the new document;
    // LoadFromUtf8 sets the tree again afterwards.
    FReceived.reset();
    XMLDocument = std::move(parsed);
    InitXML();
}

void TORMXMLObject::LoadFromXML(const QString& text) {
    QDomDocument parsed;
    QString message;
    int line = 0, column = 0;
    // The nesting check runs before both parsers. The tree read below is discarded, since only its
    // syntax errors matter, and only then does the DOM parse the same text.
    if (const auto excess = FindExcessiveNesting(text))
        throw TORMXMLParseError(ExcessiveNestingText(*excess).toStdString());
    // The packet reader decides what is well-formed for text and bytes alike, so a packet read here
    // reads again wherever its sections are read (the document reader lets more through).
    try {
        TPacketTree::Read(text.toUtf8(), kMaxXmlDepth);
    } catch (const TPacketSyntaxError& e) {
        throw TORMXMLParseError(e.what());
    }
    if (!parsed.setContent(text, &message, &line, &column)) ThrowParseError(message, line, column);
    TakeDocument(std::move(parsed));
}

void TORMXMLObject::LoadFromUtf8(QByteArray&& text) {
    std::shared_ptr<const TPacketTree> received;
    try {
        // The text is UTF-8 whatever its declaration says: it comes out of a SOAP string.
        received = TPacketTree::Read(std::move(text), kMaxXmlDepth);
    } catch (const TPacketSyntaxError& e) {
        throw TORMXMLParseError(e.what());
    }
    // The document gets the root and the small sections; the data sections stay in the tree.
    QDomDocument parsed;
    // Only the root's attributes and its children other than references are copied into the DOM;
    // the tree is stored after TakeDocument because that call clears it.
    parsed.appendChild(
        parsed.createProcessingInstruction(QStringLiteral("xml"), QStringLiteral("version=\"1.0\"")));
    const TPacketNode root = received->Root(received);
    QDomElement rootElement = parsed.createElement(root.tagName());
    for (const auto& [name, value] : root.attributes())
        rootElement.setAttribute(name, value);
    parsed.appendChild(rootElement);
    for (TPacketNode child = root.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        if (!IsReferences(child.tagName())) rootElement.appendChild(ToDocument(parsed, child));
    }
    TakeDocument(std::move(parsed));
    FReceived = std::move(received);
}

void TORMXMLObject::LoadFromFile(const QString& path) {
    QFile file(path);
    // An unopenable file is reported as "path: reason". The bytes go through
    // DecodeDeclaredEncoding, whose syntax errors also carry the path, and the text then passes
    // every check of LoadFromXML.
    if (!file.open(QIODevice::ReadOnly)) {
        throw TORMXMLParseError(QStringLiteral("%1: %2").arg(path, file.errorString()).toStdString());
    }
    QByteArray utf8;
    try {
        utf8 = DecodeDeclaredEncoding(file.readAll());
    } catch (const TPacketSyntaxError& e) {
        throw TORMXMLParseError(
            QStringLiteral("%1: %2").arg(path, QString::fromUtf8(e.what())).toStdString());
    }
    LoadFromXML(QString::fromUtf8(utf8));
}

QDomElement TORMXMLObject::CreateDataNode(const QString& name) {
    // This relies on the root that InitRoot creates; the node goes after any existing section.
    QDomElement node = XMLDocument.createElement(name);
    XMLDocument.documentElement().appendChild(node);
    return node;
}

QDomElement TORMXMLObject::CreateNode(const QString& name) {
    return XMLDocument.createElement(name);
}

QList<QDomElement> TORMXMLObject::GetDataNodes(const QString& name) const {
    return xmlnodes::SelectChildren(XMLDocument.documentElement(), name);
}

QList<TPacketNode> TORMXMLObject::DataSections(const QString& name) const {
    // Without a tree, the whole packet is serialized with XML() and read again on every call, so
    // each call costs as much as the packet's text.
    if (FReceived) return xmlnodes::SelectChildren(FReceived->Root(FReceived), name);
    // A packet built or read here is small: read through its text like a received one.
    try {
        const std::shared_ptr<const TPacketTree> tree = TPacketTree::Read(XML().toUtf8(), kMaxXmlDepth);
        return xmlnodes::SelectChildren(tree->Root(tree), name);
    } catch (const TPacketSyntaxError& e) {
        throw TORMXMLParseError(e.what());
    }
}

QDomElement TORMXMLObject::InitRoot(const QString& rootName) {
    // An existing root is kept whatever its name, so a response text loaded into a TORMRequest
    // keeps its "response" root; attributes already present keep their values.
    QDomElement root = XMLDocument.documentElement();
    if (root.isNull()) {
        root = XMLDocument.createElement(rootName);
        XMLDocument.appendChild(root);
    }
    xmlnodes::EnsureAttribute(root, kCommand);
    xmlnodes::EnsureAttribute(root, kId);
    xmlnodes::EnsureAttribute(root, kSessionId);
    return root;
}

QString TORMXMLObject::RootAttribute(const QString& name) const {
    return XMLDocument.documentElement().attribute(name);
}

void TORMXMLObject::SetRootAttribute(const QString& name, const QString& value) {
    XMLDocument.documentElement().setAttribute(name, value);
}

// ---- sections

QDomElement TORMXMLSubObject::InitSection(const QString& sectionName) {
    // The section is found or appended by exact name, and the stored XMLNode is the element that
    // Child looks under.
    XMLNode = xmlnodes::FindOrAppendChild(XMLDocument, XMLDocument.documentElement(), sectionName);
    return XMLNode;
}

void TORMXMLSubObject::SetText(QDomElement element, const QString& text) {
    xmlnodes::SetElementText(XMLDocument, element, text);
}

void TORMAuthorizationInfo::InitXML() {
    InitSection(QStringLiteral("authorizationinfo"));
    XMLLogin = Child(QStringLiteral("login"));
    XMLPassword = Child(QStringLiteral("pass"));
    XMLClientID = Child(QStringLiteral("client_id"));
}

void TORMResultInfo::InitXML() {
    InitSection(QStringLiteral("resultinfo"));
    XMLCode = Child(QStringLiteral("code"));
    XMLDescription = Child(QStringLiteral("description"));
}

int TORMResultInfo::GetCode() const {
    bool ok = false;
    // The code is read in base 10 after trimming: " 12 " gives 12, while "", "abc" and "0x1F" give
    // -2.
    const int code = XMLCode.text().trimmed().toInt(&ok, 10);
    return ok ? code : -2;
}

QString TORMResultInfo::FailureText() const {
    const QString codeText = XMLCode.text().trimmed();
    const QString description = GetDescription();
    // The checks run in order: no code text, then an unreadable code (quoted up to 40 characters),
    // then a blank description or a bare "OK" with a nonzero code. For example, code 17 with "OK"
    // yields the no-description text for 17.
    if (codeText.isEmpty()) return QStringLiteral("Ответ сервера не содержит кода результата.");
    bool ok = false;
    const int code = codeText.toInt(&ok, 10);
    // A description next to an unreadable code is not trusted: it may be the "OK" of success.
    if (!ok) {
        return QStringLiteral("Ответ сервера содержит неверный код результата «%1».")
            .arg(codeText.left(kShownCodeChars));
    }
    const QStringView trimmed = QStringView(description).trimmed();
    if (trimmed.isEmpty() || (code != 0 && trimmed.compare(QLatin1String("OK")) == 0))
        return QStringLiteral("Сервер сообщил об ошибке %1 без описания.").arg(code);
    return ShownText(description);
}

void TORMResultInfo::SetNoError() {
    SetCode(0);
    SetDescription(QStringLiteral("OK"));
}

void TORMVersionInfo::InitXML() {
    InitSection(QStringLiteral("versioninfo"));
    XMLProductName = Child(QStringLiteral("productname"));
    XMLProductVersion = Child(QStringLiteral("productversion"));
}

// ---- packets

int TORMPacket::GetID() const {
    // Example: " 42 " gives 42, and text that is not a decimal integer gives 0.
    return RootAttribute(kId).trimmed().toInt();
}

TORMRequest::TORMRequest() {
    InitXML();
}

void TORMRequest::InitXML() {
    // The root comes first because each section is appended under it. The wrappers hold copies of
    // QDomDocument, which Qt shares rather than duplicates, and they are recreated on every call,
    // so after TakeDocument they point into the new document.
    InitRoot(QStringLiteral("request"));
    FAuthorizationInfo = std::make_unique<TORMAuthorizationInfo>(XMLDocument);
    FResultInfo = std::make_unique<TORMResultInfo>(XMLDocument);
    FVersionInfo = std::make_unique<TORMVersionInfo>(XMLDocument);
    FAuthorizationInfo->InitXML();
    FResultInfo->InitXML();
    FVersionInfo->InitXML();
}

TORMResponse::TORMResponse() {
    InitXML();
}

void TORMResponse::InitXML() {
    // This follows the same order as the request, with only the result section.
    InitRoot(QStringLiteral("response"));
    FResultInfo = std::make_unique<TORMResultInfo>(XMLDocument);
    FResultInfo->InitXML();
}

void TORMResponse::RaiseIfError() const {
    // An unreadable code, which GetCode returns as -2, also raises, carrying -2 as its code.
    const int code = FResultInfo->GetCode();
    if (code != 0) throw ORMException(code, FResultInfo->FailureText());
}

}  // namespace vela::store
