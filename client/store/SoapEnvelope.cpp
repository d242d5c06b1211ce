// SoapEnvelope: building the ORM_Request envelopes with QXmlStreamWriter; a server reads calls with
// QDomDocument, the client reads replies with the packet reader (well-formed XML only, no document
// type, the Body's own Response value and nothing else).
#include "client/store/SoapEnvelope.h"

#include "client/store/DeclaredEncoding.h"
#include "client/store/PacketTree.h"
#include "client/store/XmlDepth.h"

#include <QDomDocument>
#include <QDomElement>
#include <QHash>
#include <QStringList>
#include <QXmlStreamWriter>

#include <algorithm>
#include <utility>

namespace vela::store::soap {

namespace {

// The writer reuses the prefix declared for kXsi on the envelope when WriteTyped adds its type
// attribute, so no element below repeats the declaration.
const QString kXsd = QStringLiteral("http://www.w3.org/2001/XMLSchema");
const QString kXsi = QStringLiteral("http://www.w3.org/2001/XMLSchema-instance");

// Writes the envelope and body start; the caller writes the body content and ends both.
void BeginEnvelope(QXmlStreamWriter& w, bool encoded) {
    // QXmlStreamWriter puts namespace declarations on the next start element, so all four prefixes
    // land on Envelope and are in scope for the whole document.
    w.writeStartDocument();
    w.writeNamespace(QString::fromLatin1(kEnvelopeNs), QStringLiteral("SOAP-ENV"));
    w.writeNamespace(kXsd, QStringLiteral("xsd"));
    w.writeNamespace(kXsi, QStringLiteral("xsi"));
    w.writeNamespace(QString::fromLatin1(kEncodingNs), QStringLiteral("SOAP-ENC"));
    w.writeStartElement(QString::fromLatin1(kEnvelopeNs), QStringLiteral("Envelope"));
    w.writeStartElement(QString::fromLatin1(kEnvelopeNs), QStringLiteral("Body"));
    // Calls and replies pass true and get the SOAP encoding style on Body; faults pass false and
    // carry none.
    if (encoded) {
        w.writeAttribute(QString::fromLatin1(kEnvelopeNs), QStringLiteral("encodingStyle"),
                         QString::fromLatin1(kEncodingNs));
    }
}

// Writes an unqualified element with an xsi:type attribute and the value as text; the caller picks
// the type name, e.g. "xsd:string" or "xsd:boolean".
void WriteTyped(QXmlStreamWriter& w, const QString& name, const QString& type, const QString& value) {
    w.writeStartElement(name);
    w.writeAttribute(kXsi, QStringLiteral("type"), type);
    // A reader turns a literal CR (and CR LF) into LF: a CR of the value travels as a reference.
    const QStringList parts = value.split(QLatin1Char('\r'));
    // For "a\r\nb" the parts are "a" and "\nb", written as a&#13; followed by the LF and b, so a
    // reader gets back CR LF rather than a lone LF. A value with no CR is a single part and gets
    // no reference.
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0) w.writeEntityReference(QStringLiteral("#13"));
        w.writeCharacters(parts[i]);
    }
    w.writeEndElement();
}

// Closes the Body and Envelope that BeginEnvelope opened, so the caller must already have ended
// its own elements; after writeEndDocument the whole envelope is in out.
QByteArray Finish(QXmlStreamWriter& w, QByteArray& out) {
    w.writeEndElement();  // Body
    w.writeEndElement();  // Envelope
    w.writeEndDocument();
    return out;
}

QDomElement ParseBody(const QByteArray& body, QDomDocument& doc) {
    QString message;
    int line = 0, column = 0;
    // Depth is checked on the raw bytes before the DOM is built, so an over-deep document never
    // reaches QDomDocument.
    if (const auto excess = FindExcessiveNesting(body))
        throw SoapFormatError("SOAP: " + ExcessiveNestingText(*excess).toStdString());
    // Namespace processing is on, so localName and namespaceURI are filled; the namespaces
    // themselves are checked by ParseOrmRequestCall, not here.
    if (!doc.setContent(body, true, &message, &line, &column)) {
        throw SoapFormatError(
            QStringLiteral("SOAP: %1 (line %2, column %3)").arg(message).arg(line).arg(column).toStdString());
    }
    const QDomElement envelope = doc.documentElement();
    if (envelope.localName() != QLatin1String("Envelope")) {
        throw SoapFormatError("SOAP: the reply is not a SOAP envelope");
    }
    // The first child with local name Body is taken, whatever its prefix.
    for (QDomElement e = envelope.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (e.localName() == QLatin1String("Body")) return e;
    }
    throw SoapFormatError("SOAP: the envelope has no Body");
}

// The element a multi-reference accessor points at, or the element itself.
QDomElement Dereference(const QDomElement& body, const QDomElement& accessor) {
    // An accessor with no href, or one not starting with '#', is its own value. Otherwise the
    // Body's children are scanned in order and the first with the matching id wins.
    const QString href = accessor.attribute(QStringLiteral("href"));
    if (!href.startsWith(QLatin1Char('#'))) return accessor;
    const QString id = href.mid(1);
    for (QDomElement e = body.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (e.attribute(QStringLiteral("id")) == id) return e;
    }
    throw SoapFormatError("SOAP: a reference to a missing value: " + href.toStdString());
}

QDomElement ChildByLocalName(const QDomElement& parent, const QString& name) {
    for (QDomElement e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        // The match ignores case and returns the first hit; a null element means no such child,
        // which the caller must test.
        if (e.localName().compare(name, Qt::CaseInsensitive) == 0) return e;
    }
    return {};
}

// The operation element: the first element of the Body that is not a multi-reference value.
QDomElement OperationElement(const QDomElement& body) {
    for (QDomElement e = body.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        // A Fault counts even when it carries an id; any other element counts only when its id is
        // absent or empty.
        if (e.attribute(QStringLiteral("id")).isEmpty() || e.localName() == QLatin1String("Fault")) return e;
    }
    throw SoapFormatError("SOAP: the Body is empty");
}

bool ReadBoolean(const QString& text) {
    // Only "true" or "1" after trimming give true; "TRUE", "yes" or an empty text give false.
    const QString t = text.trimmed();
    return t == QLatin1String("true") || t == QLatin1String("1");
}

// ---- replies, read with the packet reader: the Response value is never built as a tree node

QStringView LocalName(const QString& name) {
    // Without a colon lastIndexOf gives -1 and the whole name is kept; "SOAP-ENV:Body" has its
    // colon at 8 and yields "Body". Names are matched by prefix-stripped text, not by namespace.
    const qsizetype colon = name.lastIndexOf(QLatin1Char(':'));
    return QStringView(name).mid(colon + 1);
}

bool Named(const TPacketNode& element, QLatin1StringView name) {
    return LocalName(element.tagName()).compare(name, Qt::CaseInsensitive) == 0;
}

TPacketNode ChildNamed(const TPacketNode& parent, QLatin1StringView name) {
    for (TPacketNode e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (Named(e, name)) return e;
    }
    return {};
}

// The values of the Body that accessors may point at (href="#id"), the first of each id.
QHash<QString, TPacketNode> MultiReferenceValues(const TPacketNode& body) {
    // One pass over the Body makes every later lookup a hash lookup instead of a scan per
    // accessor; a duplicate id keeps its first element, as the DOM Dereference does.
    QHash<QString, TPacketNode> values;
    for (TPacketNode e = body.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        const QString id = e.attribute(QStringLiteral("id"));
        if (!id.isEmpty() && !values.contains(id)) values.insert(id, e);
    }
    return values;
}

TPacketNode Dereference(const QHash<QString, TPacketNode>& values, const TPacketNode& accessor) {
    const QString href = accessor.attribute(QStringLiteral("href"));
    if (!href.startsWith(QLatin1Char('#'))) return accessor;
    const auto found = values.constFind(href.mid(1));
    if (found == values.constEnd())
        throw SoapFormatError("SOAP: a reference to a missing value: " + href.left(200).toStdString());
    return found.value();
}

TPacketNode ReplyBody(const TPacketNode& envelope) {
    // Unlike Named, these comparisons are case-sensitive: "envelope" or "body" is rejected.
    if (LocalName(envelope.tagName()) != QLatin1String("Envelope"))
        throw SoapFormatError("SOAP: the reply is not a SOAP envelope");
    for (TPacketNode e = envelope.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (LocalName(e.tagName()) == QLatin1String("Body")) return e;
    }
    throw SoapFormatError("SOAP: the envelope has no Body");
}

}  // namespace

QByteArray BuildOrmRequestCall(const QString& request, const QString& response) {
    QByteArray out;
    QXmlStreamWriter w(&out);
    BeginEnvelope(w, true);
    w.writeNamespace(QString::fromLatin1(kNamespace), QStringLiteral("NS1"));
    w.writeStartElement(QString::fromLatin1(kNamespace), QString::fromLatin1(kOperation));
    WriteTyped(w, QStringLiteral("Request"), QStringLiteral("xsd:string"), request);
    WriteTyped(w, QStringLiteral("Response"), QStringLiteral("xsd:string"), response);
    w.writeEndElement();
    return Finish(w, out);
}

OrmReply ParseOrmRequestReply(const QByteArray& body) {
    QByteArray value;
    OrmReply reply = ParseOrmRequestReplyCompact(QByteArray(body), value);
    reply.response = QString::fromUtf8(value);
    return reply;
}

OrmReply ParseOrmRequestReplyCompact(QByteArray&& body, QByteArray& responseUtf8) {
    // Cleared first so the caller never keeps an old value when this throws.
    responseUtf8.clear();
    std::shared_ptr<TPacketTree> tree;
    try {
        // std::exchange empties the caller's array, so the raw reply is no longer held there once
        // it has been handed over for decoding; nesting deeper than kMaxXmlDepth is rejected by
        // the reader.
        tree = TPacketTree::Read(DecodeDeclaredEncoding(std::exchange(body, QByteArray())), kMaxXmlDepth);
    } catch (const TPacketSyntaxError& e) {
        throw SoapFormatError(std::string("SOAP: ") + e.what());
    }
    const TPacketNode bodyElement = ReplyBody(tree->Root(tree));
    // The operation element: the first element of the Body that is not a multi-reference value.
    TPacketNode op = bodyElement.firstChildElement();
    while (!op.isNull() && op.hasAttribute(QStringLiteral("id")) &&
           !op.attribute(QStringLiteral("id")).isEmpty() && LocalName(op.tagName()) != QLatin1String("Fault"))
        op = op.nextSiblingElement();
    if (op.isNull()) throw SoapFormatError("SOAP: the Body is empty");
    OrmReply reply;
    // A fault returns at once with only its code and string; no Response is looked for and result
    // stays at its default.
    if (LocalName(op.tagName()) == QLatin1String("Fault")) {
        reply.isFault = true;
        reply.faultCode = ChildNamed(op, QLatin1StringView("faultcode")).text();
        reply.faultString = ChildNamed(op, QLatin1StringView("faultstring")).text();
        return reply;
    }
    const QHash<QString, TPacketNode> values = MultiReferenceValues(bodyElement);
    TPacketNode response;
    // Every child is dereferenced, so a dangling href throws even on an element that is not used.
    // With several Response children the last one wins, and the last other child sets result.
    for (TPacketNode e = op.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        const TPacketNode value = Dereference(values, e);
        if (Named(e, QLatin1StringView("Response"))) {
            response = value;
        } else {
            // The Boolean result; SOAP toolkits name it "return", "result" or after the operation.
            reply.result = ReadBoolean(value.text());
        }
    }
    if (response.isNull()) throw SoapFormatError("SOAP: the reply carries no Response value");
    // The value's text is returned as UTF-8 in responseUtf8 rather than being decoded into a
    // QString.
    responseUtf8 = tree->TakeText(response.index());
    return reply;
}

OrmCall ParseOrmRequestCall(const QByteArray& body) {
    QDomDocument doc;
    const QDomElement bodyElement = ParseBody(body, doc);
    const QString envelopeNs = doc.documentElement().namespaceURI();
    // Both the Envelope and the Body must be in the SOAP 1.1 namespace; a SOAP 1.2 envelope gets
    // its own message so the caller can tell the two cases apart.
    if (envelopeNs != QLatin1String(kEnvelopeNs) ||
        bodyElement.namespaceURI() != QLatin1String(kEnvelopeNs)) {
        throw SoapVersionMismatch(envelopeNs == QLatin1String(kSoap12EnvelopeNs)
                                      ? "SOAP: SOAP 1.2 envelopes are not served, only SOAP 1.1"
                                      : "SOAP: the envelope is not in the SOAP 1.1 namespace");
    }
    const QDomElement op = OperationElement(bodyElement);
    // The operation must match on both local name and namespace; the received names are cut to 200
    // characters in the message.
    if (op.localName() != QLatin1String(kOperation) || op.namespaceURI() != QLatin1String(kNamespace)) {
        throw SoapFormatError("SOAP: unknown operation {" + op.namespaceURI().left(200).toStdString() + "}" +
                              op.localName().left(200).toStdString() + "; served: {" + kNamespace + "}" +
                              kOperation);
    }
    OrmCall call;
    const QDomElement request = ChildByLocalName(op, QStringLiteral("Request"));
    // Request is required, while Response is optional and stays empty when it is absent.
    if (request.isNull()) throw SoapFormatError("SOAP: the call carries no Request value");
    call.request = Dereference(bodyElement, request).text();
    const QDomElement response = ChildByLocalName(op, QStringLiteral("Response"));
    if (!response.isNull()) call.response = Dereference(bodyElement, response).text();
    return call;
}

QByteArray BuildOrmRequestReply(bool result, const QString& response) {
    QByteArray out;
    QXmlStreamWriter w(&out);
    BeginEnvelope(w, true);
    w.writeNamespace(QString::fromLatin1(kNamespace), QStringLiteral("NS1"));
    // The reply element is kOperation with "Response" appended and is declared in NS1. The Boolean
    // goes first as "return", which ParseOrmRequestReplyCompact reads as any child not named
    // Response.
    w.writeStartElement(QString::fromLatin1(kNamespace), QString::fromLatin1(kOperation) + "Response");
    WriteTyped(w, QStringLiteral("return"), QStringLiteral("xsd:boolean"),
               result ? QStringLiteral("true") : QStringLiteral("false"));
    WriteTyped(w, QStringLiteral("Response"), QStringLiteral("xsd:string"), response);
    w.writeEndElement();
    return Finish(w, out);
}

QByteArray BuildSoapFault(const QString& faultCode, const QString& faultString) {
    QByteArray out;
    QXmlStreamWriter w(&out);
    // Faults are written without an encoding style, and faultcode and faultstring are unqualified
    // children of SOAP-ENV:Fault, the names the reply reader looks for.
    BeginEnvelope(w, false);
    w.writeStartElement(QString::fromLatin1(kEnvelopeNs), QStringLiteral("Fault"));
    w.writeTextElement(QStringLiteral("faultcode"), faultCode);
    w.writeTextElement(QStringLiteral("faultstring"), faultString);
    w.writeEndElement();
    return Finish(w, out);
}

}  // namespace vela::store::soap
