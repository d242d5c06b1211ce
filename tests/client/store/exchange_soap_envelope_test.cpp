// SOAP envelopes of ORM_Request: what the client sends, and the reply variations it must read.
#include <gtest/gtest.h>

#include <QDomDocument>

#include "client/store/SoapEnvelope.h"

using namespace vela::store::soap;

// The packet is carried as the text of the Request element, so its quotes and angle brackets have
// to be escaped on the way out and restored on the way in. The whole envelope is checked by local
// name and namespace URI rather than by prefix.
TEST(ExchangeSoapEnvelope, CallCarriesBothStringParametersInTheServiceNamespace) {
    const QString packet = "<?xml version=\"1.0\"?><request command=\"query\" id=\"0\"/>";
    const QByteArray call = BuildOrmRequestCall(packet);
    QDomDocument doc;
    // The second argument turns on namespace processing. Without it, localName and namespaceURI
    // come back empty, and every namespace check below would fail even on a correct envelope.
    ASSERT_TRUE(doc.setContent(call, true));
    const QDomElement envelope = doc.documentElement();
    EXPECT_EQ(envelope.localName(), "Envelope");
    EXPECT_EQ(envelope.namespaceURI(), kEnvelopeNs);
    // firstChildElement makes Body the Envelope's first element child, so any element the builder
    // placed before Body, a Header for example, would fail this check.
    const QDomElement body = envelope.firstChildElement();
    EXPECT_EQ(body.localName(), "Body");
    EXPECT_EQ(body.attributeNS(kEnvelopeNs, "encodingStyle"), kEncodingNs);
    // encodingStyle is read as a namespaced attribute of Body, so a plain, unqualified attribute
    // of that name would not satisfy the check above.
    const QDomElement op = body.firstChildElement();
    EXPECT_EQ(op.localName(), "ORM_Request");
    EXPECT_EQ(op.namespaceURI(), kNamespace);
    // Request must be the operation's first child element and Response its next sibling, so this
    // pins the order of the two parts as well as their names.
    const QDomElement request = op.firstChildElement();
    EXPECT_EQ(request.tagName(), "Request");
    EXPECT_EQ(request.attributeNS("http://www.w3.org/2001/XMLSchema-instance", "type"), "xsd:string");
    EXPECT_EQ(request.text(), packet);
    // The call is built from the packet alone, yet a Response part is still written after Request;
    // the parse below shows that it reads back as an empty string.
    EXPECT_EQ(request.nextSiblingElement().tagName(), "Response");

    // A server reads the same call back.
    const OrmCall parsed = ParseOrmRequestCall(call);
    // ParseOrmRequestCall reads the same bytes back, so what the client builds is also what a
    // server-side reader accepts.
    EXPECT_EQ(parsed.request, packet);
    EXPECT_EQ(parsed.response, "");
}

TEST(ExchangeSoapEnvelope, ReplyRoundTrip) {
    // The bare ampersand and the unclosed <x> make the packet ill-formed XML on its own. An exact
    // round trip shows the value travels as escaped text and is never parsed as markup.
    const QString packet = "<response><resultinfo><code>0</code></resultinfo></response> & <x>";
    // The first argument of BuildOrmRequestReply comes back as reply.result, and a normal reply
    // leaves isFault false.
    const OrmReply reply = ParseOrmRequestReply(BuildOrmRequestReply(true, packet));
    EXPECT_FALSE(reply.isFault);
    EXPECT_TRUE(reply.result);
    EXPECT_EQ(reply.response, packet);
}

// XML readers turn a literal CR or CR LF into LF; the values must still arrive as they were sent.
TEST(ExchangeSoapEnvelope, LineBreaksOfAnyKindSurviveBothDirections) {
    // Each value mixes CR, CR LF and LF in a different way. If "x\r" came back as "x\n", the
    // reader's line-end normalization would have reached it. Equality therefore requires the
    // builders to write CR in a form the reader does not normalize.
    for (const QString& value :
         {QStringLiteral("line 1\r\nline 2"), QStringLiteral("x\r"), QStringLiteral("a\rb\n\r\r\nc")}) {
        // The same value is passed as both parameters, so the call's Request and Response parts
        // are each checked in a single round trip.
        const OrmCall call = ParseOrmRequestCall(BuildOrmRequestCall(value, value));
        EXPECT_EQ(call.request, value);
        EXPECT_EQ(call.response, value);
        // The reply direction is checked with the same values, because a reply goes through its
        // own builder and reader.
        EXPECT_EQ(ParseOrmRequestReply(BuildOrmRequestReply(true, value)).response, value);
    }
}

// One row of the reply table. name becomes the test's suffix through the name generator; body is
// the raw reply bytes; result and response, as UTF-8, are what both readers must produce.
struct ReplyCase {
    const char* name;
    const char* body;
    bool result;
    const char* response;
};

class ExchangeSoapReplyVariants : public testing::TestWithParam<ReplyCase> {};

// Both readers give the same value: the tree's, and the compact one that reads the value's text
// from the bytes (references, line ends and CDATA as an XML parser reads them).
TEST_P(ExchangeSoapReplyVariants, ResponseValueIsRead) {
    // The tree reader gives the value as a QString, which is compared with the expected UTF-8
    // after decoding.
    const OrmReply reply = ParseOrmRequestReply(GetParam().body);
    EXPECT_FALSE(reply.isFault);
    EXPECT_EQ(reply.result, GetParam().result);
    EXPECT_EQ(reply.response, QString::fromUtf8(GetParam().response));

    QByteArray utf8;
    // The compact reader takes the bytes by value and writes the Response text into utf8, its out
    // parameter.
    const OrmReply compact = ParseOrmRequestReplyCompact(QByteArray(GetParam().body), utf8);
    EXPECT_FALSE(compact.isFault);
    EXPECT_EQ(compact.result, GetParam().result);
    // The compact reader leaves the QString field empty and hands the value back only as UTF-8
    // bytes. The two readers are therefore compared in different forms against the same expected
    // text.
    EXPECT_TRUE(compact.response.isEmpty());
    EXPECT_EQ(utf8, QByteArray(GetParam().response));
}

// Each case varies one thing the readers must not depend on: prefixes, a Header, xsi types, CDATA,
// order, a missing return, multiRef indirection, references, line ends, a comment hiding a
// Response, and a reply made by the builder. In references_and_line_ends, &#xd; yields CR, while
// literal CR LF and a lone CR each yield LF. Inside CDATA, "&lt;" stays as written and its CR LF
// becomes LF.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExchangeSoapReplyVariants,
    testing::Values(
        ReplyCase{"other_prefixes_no_types",
                  "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
                  "<m:ORM_RequestResponse xmlns:m=\"urn:orm_ExchangeSrv-IORMExchange\">"
                  "<return>true</return><Response>&lt;response/&gt;</Response>"
                  "</m:ORM_RequestResponse></soap:Body></soap:Envelope>",
                  true, "<response/>"},
        ReplyCase{"header_and_prefixed_parts",
                  "<?xml version=\"1.0\"?><e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                  "xmlns:x=\"http://www.w3.org/2001/XMLSchema-instance\"><e:Header/><e:Body>"
                  "<n:ORM_RequestResponse xmlns:n=\"urn:orm_ExchangeSrv-IORMExchange\">"
                  "<n:return x:type=\"xsd:boolean\">false</n:return>"
                  "<n:Response x:type=\"xsd:string\"><![CDATA[<response>ок</response>]]></n:Response>"
                  "</n:ORM_RequestResponse></e:Body></e:Envelope>",
                  false, "<response>ок</response>"},
        ReplyCase{"response_first_no_return",
                  "<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\"><Body>"
                  "<ORM_RequestResponse xmlns=\"urn:orm_ExchangeSrv-IORMExchange\"><Response>r</Response>"
                  "</ORM_RequestResponse></Body></Envelope>",
                  false, "r"},
        ReplyCase{"multi_reference_values",
                  "<S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\"><S:Body>"
                  "<ns:ORM_RequestResponse xmlns:ns=\"urn:orm_ExchangeSrv-IORMExchange\">"
                  "<result href=\"#1\"/><Response href=\"#2\"/></ns:ORM_RequestResponse>"
                  "<multiRef id=\"1\">1</multiRef><multiRef id=\"2\">&lt;r/&gt;</multiRef>"
                  "</S:Body></S:Envelope>",
                  true, "<r/>"},
        ReplyCase{"references_and_line_ends",
                  "<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\"><Body>"
                  "<ORM_RequestResponse xmlns=\"urn:orm_ExchangeSrv-IORMExchange\"><return>true</return>"
                  "<Response a=\"x>y\">&lt;a b=&quot;1&quot; c=&apos;2&apos;&gt;&amp;&#1105;&#x451;ё&#xd;"
                  "|\r\n|\r|<![CDATA[&lt;\r\n]]>&gt;</Response></ORM_RequestResponse></Body></Envelope>",
                  true, "<a b=\"1\" c='2'>&ёёё\r|\n|\n|&lt;\n>"},
        ReplyCase{"empty_value",
                  "<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\"><Body>"
                  "<ORM_RequestResponse><return>1</return><Response/></ORM_RequestResponse>"
                  "<!-- <Response>not this</Response> --></Body></Envelope>",
                  true, ""},
        ReplyCase{"built_here",
                  [] {
                      // Static, so the QByteArray outlives the lambda: the returned constData
                      // pointer stays valid for as long as the parameter table is used. With a
                      // local, ReplyCase::body would dangle.
                      static const QByteArray built = BuildOrmRequestReply(true, "<p>ёж & <q/>\t</p>");
                      return built.constData();
                  }(),
                  true, "<p>ёж & <q/>\t</p>"}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

// A fault reply sets isFault and carries faultcode and faultstring. The fault text contains
// Cyrillic and a '<', and both must come back unchanged.
TEST(ExchangeSoapEnvelope, FaultIsReported) {
    const OrmReply reply = ParseOrmRequestReply(BuildSoapFault("SOAP-ENV:Server", "Доступ запрещён <x>"));
    EXPECT_TRUE(reply.isFault);
    EXPECT_EQ(reply.faultCode, "SOAP-ENV:Server");
    EXPECT_EQ(reply.faultString, QString::fromUtf8("Доступ запрещён <x>"));
}

// Both readers must throw SoapFormatError for: an empty body, a document whose root is not the
// SOAP Envelope, an Envelope without a Body, an operation without a Response, and a Response whose
// href names a multiRef that is not there.
TEST(ExchangeSoapEnvelope, UnreadableRepliesFail) {
    for (const char* body :
         {"", "<html>502 Bad Gateway</html>",
          "<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\"/>",
          "<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\"><Body><X><return>1</return></X>"
          "</Body></Envelope>",
          "<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\"><Body><X><Response href=\"#9\"/></X>"
          "</Body></Envelope>"}) {
        EXPECT_THROW(ParseOrmRequestReply(body), SoapFormatError) << body;
        // A fresh out buffer for each body, so no earlier value can leak into the next check.
        QByteArray utf8;
        EXPECT_THROW(ParseOrmRequestReplyCompact(QByteArray(body), utf8), SoapFormatError) << body;
    }
    // A value the bytes cannot be read as is left to the tree, which refuses it.
    QByteArray utf8;
    // The undefined entity sits in the Response value, the only text the compact reader decodes
    // itself. Refusal there shows it does not pass an unread reference through as text.
    EXPECT_THROW(ParseOrmRequestReplyCompact("<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                                             "<Body><X><Response>&bogus;</Response></X></Body></Envelope>",
                                             utf8),
                 SoapFormatError);
}

// 100000 nested elements inside the Body. The reply reader and the call reader must each stop at a
// depth limit and say so, rather than descending until the stack runs out.
TEST(ExchangeSoapEnvelope, DeepNestingIsRefusedOnBothSides) {
    const QByteArray deep =
        QByteArray("<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\"><Body>") +
        QByteArray("<x>").repeated(100000) + QByteArray("</x>").repeated(100000) + "</Body></Envelope>";
    // The unary plus turns each captureless lambda into a plain function pointer, giving the
    // braced list a single element type, so the loop can run over both readers.
    for (const auto& parse : {+[](const QByteArray& b) { ParseOrmRequestReply(b); },
                              +[](const QByteArray& b) { ParseOrmRequestCall(b); }}) {
        try {
            parse(deep);
            // Reached only if the parse returned instead of throwing.
            ADD_FAILURE() << "read";
        } catch (const SoapFormatError& e) {
            // The check is on the wording of the depth message, so any other SoapFormatError
            // thrown for this input also fails the test.
            EXPECT_NE(std::string(e.what()).find("nested deeper than"), std::string::npos) << e.what();
        }
    }
}

namespace {

// A reply whose Body carries `value` as the Response, with `elsewhere` placed before the Body.
QByteArray ReplyWith(const QByteArray& elsewhere, const QByteArray& value, const QByteArray& inBody = {}) {
    // elsewhere goes between the Envelope start tag and Body (a Header, a PI or a comment), and
    // inBody goes inside Body before the operation. value is inserted raw into Response, so
    // callers pass escaped text or deliberately bad bytes.
    return "<S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\">" + elsewhere + "<S:Body>" +
           inBody +
           "<m:ORM_RequestResponse xmlns:m=\"urn:orm_ExchangeSrv-IORMExchange\"><return>true</return>" +
           "<Response>" + value + "</Response></m:ORM_RequestResponse></S:Body></S:Envelope>";
}

}  // namespace

// A Response anywhere but in the Body's operation is not the value, however it is dressed up.
TEST(ExchangeSoapEnvelope, OnlyTheBodysOwnResponseIsRead) {
    // Every case hides a Response carrying a value somewhere outside the operation, while the
    // operation's own Response is empty. A reader that takes the first Response it meets would
    // return that hidden value.
    const struct {
        const char* name;
        QByteArray reply;
    } cases[] = {
        {"in-the-header", ReplyWith("<S:Header><Response>&lt;forged/&gt;</Response></S:Header>", "")},
        {"in-cdata-of-the-header",
         ReplyWith("<S:Header><h><![CDATA[<Response>&lt;forged/&gt;</Response>]]></h></S:Header>", "")},
        {"in-a-processing-instruction", ReplyWith("<?x <Response>&lt;forged/&gt;</Response>?>", "")},
        {"in-a-comment-of-the-body", ReplyWith("", "", "<!-- <Response>&lt;forged/&gt;</Response> -->")},
        {"in-a-body-element-before-the-operation",
         ReplyWith("", "", "<x id=\"1\"><Response>&lt;forged/&gt;</Response></x>")},
    };
    for (const auto& c : cases) {
        // utf8 starts as "stale", so the empty result also shows the compact reader overwrites its
        // out parameter instead of leaving the caller's bytes.
        QByteArray utf8 = "stale";
        const OrmReply compact = ParseOrmRequestReplyCompact(QByteArray(c.reply), utf8);
        // A true result shows the real operation was found despite the element placed before it.
        EXPECT_TRUE(compact.result) << c.name;
        EXPECT_EQ(utf8, QByteArray()) << c.name;
        // The tree reader must ignore the hidden Response as well, giving an empty value.
        EXPECT_EQ(ParseOrmRequestReply(c.reply).response, QString()) << c.name;
    }
}

// What an XML parser refuses is refused, with the place, wherever in the reply it stands.
TEST(ExchangeSoapEnvelope, TextThatIsNotXmlIsRefused) {
    // says is a fragment the error text must contain. Each case places one piece of text an XML
    // parser refuses in the value, in a comment or in the Header.
    const struct {
        const char* name;
        QByteArray reply;
        const char* says;
    } cases[] = {
        {"cdata-end-in-text", ReplyWith("", "&lt;r/&gt;]]>"), "']]>'"},
        {"control-character", ReplyWith("", "&lt;r/&gt;\x01"), "control character"},
        {"control-in-a-comment", ReplyWith("<!-- \x02 -->", "&lt;r/&gt;"), "control character"},
        {"bad-utf8", ReplyWith("", "&lt;r/&gt;\xC3\x28"), "invalid UTF-8"},
        {"truncated-utf8", ReplyWith("", "&lt;r/&gt;\xD0"), "invalid UTF-8"},
        {"overlong-utf8", ReplyWith("", "\xC0\xBC"), "invalid UTF-8"},
        {"surrogate", ReplyWith("", "\xED\xA0\x80"), "invalid UTF-8"},
        {"not-a-character", ReplyWith("", "\xEF\xBF\xBF"), "not allow"},
        {"byte-in-the-header", ReplyWith("<S:Header>\xFF</S:Header>", "&lt;r/&gt;"), "invalid UTF-8"},
    };
    // Every case is run through both readers, so both must refuse it and both must name the
    // reason.
    for (const auto& c : cases) {
        for (const bool compact : {true, false}) {
            try {
                QByteArray utf8;
                if (compact)
                    ParseOrmRequestReplyCompact(QByteArray(c.reply), utf8);
                else
                    ParseOrmRequestReply(c.reply);
                // Reached only if a reader accepted text that is not XML.
                ADD_FAILURE() << c.name << " was read";
            } catch (const SoapFormatError& e) {
                EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos)
                    << c.name << ": " << e.what();
                EXPECT_NE(std::string(e.what()).find("(line 1, column "), std::string::npos) << e.what();
            }
        }
    }
}

// A reply in the encoding its declaration names comes out as UTF-8; bytes that encoding does not
// have are refused with where they are.
TEST(ExchangeSoapEnvelope, DeclaredEncodingsAreDecoded) {
    // Whatever encoding the reply declares, both readers must give this same UTF-8 text.
    const QByteArray expected = "<response>Ошибка ё</response>";
    const struct {
        const char* encoding;
        QByteArray text;  // "Ошибка ё" in it
    } cases[] = {
        {"windows-1251", "\xCE\xF8\xE8\xE1\xEA\xE0 \xB8"},
        {"WINDOWS-1251", "\xCE\xF8\xE8\xE1\xEA\xE0 \xB8"},
        {"koi8-r", "\xEF\xDB\xC9\xC2\xCB\xC1 \xA3"},
        {"UTF-8", "\xD0\x9E\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0 \xD1\x91"},
    };
    for (const auto& c : cases) {
        // The encoded bytes sit between escaped tags inside Response, and everything around them
        // is ASCII. The declared encoding is therefore the only thing that decides how they read.
        const QByteArray reply = "<?xml version=\"1.0\" encoding='" + QByteArray(c.encoding) + "'?>\n" +
                                 ReplyWith("", "&lt;response&gt;" + c.text + "&lt;/response&gt;");
        QByteArray utf8;
        // The compact reader decodes into utf8 and the tree reader into a QString. Both must
        // match, including for an upper-case encoding name.
        ParseOrmRequestReplyCompact(QByteArray(reply), utf8);
        EXPECT_EQ(utf8, expected) << c.encoding;
        EXPECT_EQ(ParseOrmRequestReply(reply).response, QString::fromUtf8(expected)) << c.encoding;
    }
    // 0x98 is no character of windows-1251; an unknown encoding is no encoding at all.
    const QByteArray bad =
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n" + ReplyWith("", "\xCE\xF8\x98");
    try {
        QByteArray utf8;
        ParseOrmRequestReplyCompact(QByteArray(bad), utf8);
        ADD_FAILURE() << "read";
    } catch (const SoapFormatError& e) {
        const std::string what = e.what();
        // The offset is taken with indexOf over the whole reply, so the message must count bytes
        // from the start of the input, not from the start of the value.
        EXPECT_NE(what.find("not valid in windows-1251 at byte " + std::to_string(bad.indexOf('\x98'))),
                  std::string::npos)
            << what;
        EXPECT_NE(what.find("(line 2, column "), std::string::npos) << what;
    }
    QByteArray utf8;
    // An encoding name the reader does not know is refused, even though the Response is empty and
    // no byte would need decoding.
    EXPECT_THROW(ParseOrmRequestReplyCompact(
                     QByteArray("<?xml version=\"1.0\" encoding=\"x-martian\"?>" + ReplyWith("", "")), utf8),
                 SoapFormatError);
}
