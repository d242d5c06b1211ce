// SoapEnvelope: building and reading the ORM_Request envelopes with QXmlStreamWriter / QDomDocument.
#include "client/store/SoapEnvelope.h"

#include "client/store/XmlDepth.h"

#include <QDomDocument>
#include <QDomElement>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

namespace vela::store::soap {

namespace {

const QString kXsd = QStringLiteral("http://www.w3.org/2001/XMLSchema");
const QString kXsi = QStringLiteral("http://www.w3.org/2001/XMLSchema-instance");

// Writes the envelope and body start; the caller writes the body content and ends both.
void BeginEnvelope(QXmlStreamWriter& w, bool encoded) {
    w.writeStartDocument();
    w.writeNamespace(QString::fromLatin1(kEnvelopeNs), QStringLiteral("SOAP-ENV"));
    w.writeNamespace(kXsd, QStringLiteral("xsd"));
    w.writeNamespace(kXsi, QStringLiteral("xsi"));
    w.writeNamespace(QString::fromLatin1(kEncodingNs), QStringLiteral("SOAP-ENC"));
    w.writeStartElement(QString::fromLatin1(kEnvelopeNs), QStringLiteral("Envelope"));
    w.writeStartElement(QString::fromLatin1(kEnvelopeNs), QStringLiteral("Body"));
    if (encoded) {
        w.writeAttribute(QString::fromLatin1(kEnvelopeNs), QStringLiteral("encodingStyle"),
                         QString::fromLatin1(kEncodingNs));
    }
}

void WriteTyped(QXmlStreamWriter& w, const QString& name, const QString& type, const QString& value) {
    w.writeStartElement(name);
    w.writeAttribute(kXsi, QStringLiteral("type"), type);
    w.writeCharacters(value);
    w.writeEndElement();
}

QByteArray Finish(QXmlStreamWriter& w, QByteArray& out) {
    w.writeEndElement();  // Body
    w.writeEndElement();  // Envelope
    w.writeEndDocument();
    return out;
}

QDomElement ParseBody(const QByteArray& body, QDomDocument& doc) {
    QString message;
    int line = 0, column = 0;
    if (const auto excess = FindExcessiveNesting(body))
        throw SoapFormatError("SOAP: " + ExcessiveNestingText(*excess).toStdString());
    if (!doc.setContent(body, true, &message, &line, &column)) {
        throw SoapFormatError(
            QStringLiteral("SOAP: %1 (line %2, column %3)").arg(message).arg(line).arg(column).toStdString());
    }
    const QDomElement envelope = doc.documentElement();
    if (envelope.localName() != QLatin1String("Envelope")) {
        throw SoapFormatError("SOAP: the reply is not a SOAP envelope");
    }
    for (QDomElement e = envelope.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (e.localName() == QLatin1String("Body")) return e;
    }
    throw SoapFormatError("SOAP: the envelope has no Body");
}

// The element a multi-reference accessor points at, or the element itself.
QDomElement Dereference(const QDomElement& body, const QDomElement& accessor) {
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
        if (e.localName().compare(name, Qt::CaseInsensitive) == 0) return e;
    }
    return {};
}

// The operation element: the first element of the Body that is not a multi-reference value.
QDomElement OperationElement(const QDomElement& body) {
    for (QDomElement e = body.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (e.attribute(QStringLiteral("id")).isEmpty() || e.localName() == QLatin1String("Fault")) return e;
    }
    throw SoapFormatError("SOAP: the Body is empty");
}

bool ReadBoolean(const QString& text) {
    const QString t = text.trimmed();
    return t == QLatin1String("true") || t == QLatin1String("1");
}

// ---- the Response value read straight from the reply's bytes

bool IsNameChar(char c) {
    return c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '/' && c != '>';
}

// The end of the markup that starts at `at` ('<'), past its closing '>'; quoted attribute values
// may hold '>'. -1 when it does not end.
qsizetype EndOfTag(const QByteArray& text, qsizetype at) {
    char quote = 0;
    for (qsizetype i = at + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i + 1;
        }
    }
    return -1;
}

// Where the text of the first element whose local name is "Response" (any letter case) lies:
// [first, second). Nothing when there is none or its content holds markup other than CDATA.
std::optional<std::pair<qsizetype, qsizetype>> FindResponseText(const QByteArray& text) {
    for (qsizetype at = text.indexOf('<'); at >= 0; at = text.indexOf('<', at + 1)) {
        if (text.mid(at, 4) == "<!--") {
            at = text.indexOf("-->", at);
            if (at < 0) return std::nullopt;
            continue;
        }
        if (at + 1 >= text.size() || text[at + 1] == '/' || text[at + 1] == '!' || text[at + 1] == '?')
            continue;
        qsizetype nameEnd = at + 1;
        while (nameEnd < text.size() && IsNameChar(text[nameEnd]))
            ++nameEnd;
        const QByteArray name = text.mid(at + 1, nameEnd - at - 1);
        const qsizetype colon = name.lastIndexOf(':');
        const qsizetype tagEnd = EndOfTag(text, at);
        if (tagEnd < 0) return std::nullopt;
        if (name.mid(colon + 1).compare("Response", Qt::CaseInsensitive) != 0) {
            at = tagEnd - 1;
            continue;
        }
        if (text[tagEnd - 2] == '/') return std::make_pair(tagEnd, tagEnd);  // <Response .../>
        // The text runs to the end tag; CDATA sections are part of it, any other markup is not.
        for (qsizetype i = text.indexOf('<', tagEnd); i >= 0; i = text.indexOf('<', i + 1)) {
            if (text.mid(i, 9) == "<![CDATA[") {
                i = text.indexOf("]]>", i);
                if (i < 0) return std::nullopt;
                continue;
            }
            if (text.mid(i, 2 + name.size()) == "</" + name) return std::make_pair(tagEnd, i);
            return std::nullopt;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

void AppendUtf8(QByteArray& out, uint code) {
    const char32_t c = code;
    out += QString::fromUcs4(&c, 1).toUtf8();
}

// XML character data as the parser would give it, in UTF-8: references resolved, line ends
// normalised, CDATA sections unwrapped. False on a malformed reference.
bool UnescapeText(const char* text, qsizetype size, QByteArray& out) {
    out.clear();
    out.reserve(size);
    for (qsizetype i = 0; i < size; ++i) {
        const char c = text[i];
        if (c == '\r') {
            out += '\n';
            if (i + 1 < size && text[i + 1] == '\n') ++i;
        } else if (c == '<') {  // a CDATA section (FindResponseText let no other markup through)
            const char* end = static_cast<const char*>(memmem(text + i, size_t(size - i), "]]>", 3));
            if (end == nullptr) return false;
            for (const char* p = text + i + 9; p < end; ++p) {
                if (*p == '\r') {
                    out += '\n';
                    if (p + 1 < end && p[1] == '\n') ++p;
                } else {
                    out += *p;
                }
            }
            i = end - text + 2;
        } else if (c == '&') {
            const char* semi =
                static_cast<const char*>(memchr(text + i, ';', size_t(std::min<qsizetype>(size - i, 12))));
            if (semi == nullptr) return false;
            const QByteArray ref(text + i + 1, semi - text - i - 1);
            if (ref == "lt")
                out += '<';
            else if (ref == "gt")
                out += '>';
            else if (ref == "amp")
                out += '&';
            else if (ref == "quot")
                out += '"';
            else if (ref == "apos")
                out += '\'';
            else if (ref.startsWith('#')) {
                bool ok = false;
                const uint code =
                    ref.startsWith("#x") ? ref.mid(2).toUInt(&ok, 16) : ref.mid(1).toUInt(&ok, 10);
                if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
                AppendUtf8(out, code);
            } else {
                return false;
            }
            i = semi - text;
        } else {
            out += c;
        }
    }
    return true;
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
    QDomDocument doc;
    const QDomElement bodyElement = ParseBody(body, doc);
    const QDomElement op = OperationElement(bodyElement);
    OrmReply reply;
    if (op.localName() == QLatin1String("Fault")) {
        reply.isFault = true;
        reply.faultCode = ChildByLocalName(op, QStringLiteral("faultcode")).text();
        reply.faultString = ChildByLocalName(op, QStringLiteral("faultstring")).text();
        return reply;
    }
    bool haveResponse = false;
    for (QDomElement e = op.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        const QDomElement value = Dereference(bodyElement, e);
        if (e.localName().compare(QLatin1String("Response"), Qt::CaseInsensitive) == 0) {
            reply.response = value.text();
            haveResponse = true;
        } else {
            // The Boolean result; SOAP toolkits name it "return", "result" or after the operation.
            reply.result = ReadBoolean(value.text());
        }
    }
    if (!haveResponse) throw SoapFormatError("SOAP: the reply carries no Response value");
    return reply;
}

OrmReply ParseOrmRequestReplyCompact(QByteArray&& body, QByteArray& responseUtf8) {
    responseUtf8.clear();
    const auto text = FindResponseText(body);
    if (text && text->second > text->first) {
        // The envelope without the value is small: read it as any reply, then the value itself.
        OrmReply reply = ParseOrmRequestReply(body.left(text->first) + body.mid(text->second));
        // An empty value there confirms that the text cut out was the Response value.
        if (!reply.isFault && reply.response.isEmpty() &&
            UnescapeText(body.constData() + text->first, text->second - text->first, responseUtf8)) {
            body = QByteArray();
            return reply;
        }
        responseUtf8.clear();
    }
    OrmReply reply = ParseOrmRequestReply(body);
    body = QByteArray();
    responseUtf8 = reply.response.toUtf8();
    reply.response.clear();
    return reply;
}

OrmCall ParseOrmRequestCall(const QByteArray& body) {
    QDomDocument doc;
    const QDomElement bodyElement = ParseBody(body, doc);
    const QString envelopeNs = doc.documentElement().namespaceURI();
    if (envelopeNs != QLatin1String(kEnvelopeNs) ||
        bodyElement.namespaceURI() != QLatin1String(kEnvelopeNs)) {
        throw SoapVersionMismatch(envelopeNs == QLatin1String(kSoap12EnvelopeNs)
                                      ? "SOAP: SOAP 1.2 envelopes are not served, only SOAP 1.1"
                                      : "SOAP: the envelope is not in the SOAP 1.1 namespace");
    }
    const QDomElement op = OperationElement(bodyElement);
    if (op.localName() != QLatin1String(kOperation) || op.namespaceURI() != QLatin1String(kNamespace)) {
        throw SoapFormatError("SOAP: unknown operation {" + op.namespaceURI().left(200).toStdString() + "}" +
                              op.localName().left(200).toStdString() + "; served: {" + kNamespace + "}" +
                              kOperation);
    }
    OrmCall call;
    const QDomElement request = ChildByLocalName(op, QStringLiteral("Request"));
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
    BeginEnvelope(w, false);
    w.writeStartElement(QString::fromLatin1(kEnvelopeNs), QStringLiteral("Fault"));
    w.writeTextElement(QStringLiteral("faultcode"), faultCode);
    w.writeTextElement(QStringLiteral("faultstring"), faultString);
    w.writeEndElement();
    return Finish(w, out);
}

}  // namespace vela::store::soap
