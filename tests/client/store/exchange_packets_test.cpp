// Request and response packets: exact structure, round trips, lenient reading, escaping.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>

#include <functional>

#include "client/store/XmlDepth.h"
#include "client/store/orm_Exchange.h"
#include "client/store/orm_Values.h"

using namespace vela::store;

namespace {

// The news query as the client sends it, typed in from the packet description.
const char kNewsQuery[] =
    "<?xml version=\"1.0\"?>"
    "<request command=\"query\" id=\"7\" session_id=\"\">"
    "<authorizationinfo><login>ivanov</login><pass>secret</pass><client_id>CID-1</client_id>"
    "</authorizationinfo>"
    "<resultinfo><code/><description/></resultinfo>"
    "<versioninfo><productname>Vela_Client.exe</productname><productversion>1.0.0.0</productversion>"
    "</versioninfo>"
    "<references name=\"Informations\" command=\"get\" condition=\"AND,InfoType,=,Integer,1\"/>"
    "</request>";

void FillNewsQuery(TORMRequest& r) {
    r.SetCommand("query");
    r.SetID(7);
    r.SetSessionId("");
    r.AuthorizationInfo().SetLogin("ivanov");
    r.AuthorizationInfo().SetPassword("secret");
    r.AuthorizationInfo().SetClientID("CID-1");
    r.VersionInfo().SetProductName("Vela_Client.exe");
    r.VersionInfo().SetProductVersion("1.0.0.0");
    QDomElement refs = r.CreateDataNode("references");
    refs.setAttribute("condition", "AND,InfoType,=,Integer,1");
    refs.setAttribute("command", "get");
    refs.setAttribute("name", "Informations");
}

}  // namespace

TEST(ExchangePackets, NewsQueryIsWrittenExactlyAsDescribed) {
    TORMRequest r;
    FillNewsQuery(r);
    EXPECT_EQ(r.XML(), QString::fromUtf8(kNewsQuery));
}

TEST(ExchangePackets, FreshRequestHasEmptyStandardSections) {
    TORMRequest r;
    EXPECT_EQ(r.XML(),
              "<?xml version=\"1.0\"?><request command=\"\" id=\"\" session_id=\"\">"
              "<authorizationinfo><login/><pass/><client_id/></authorizationinfo>"
              "<resultinfo><code/><description/></resultinfo>"
              "<versioninfo><productname/><productversion/></versioninfo></request>");
    EXPECT_EQ(r.ResultInfo().GetCode(), -2);

    TORMResponse resp;
    EXPECT_EQ(resp.XML(),
              "<?xml version=\"1.0\"?><response command=\"\" id=\"\" session_id=\"\">"
              "<resultinfo><code/><description/></resultinfo></response>");
}

TEST(ExchangePackets, RequestRoundTripKeepsEverything) {
    TORMRequest sent;
    FillNewsQuery(sent);
    sent.ResultInfo().SetNoError();
    TORMRequest read;
    read.LoadFromXML(sent.XML());
    EXPECT_EQ(read.GetCommand(), "query");
    EXPECT_EQ(read.GetID(), 7);
    EXPECT_EQ(read.AuthorizationInfo().GetLogin(), "ivanov");
    EXPECT_EQ(read.AuthorizationInfo().GetPassword(), "secret");
    EXPECT_EQ(read.AuthorizationInfo().GetClientID(), "CID-1");
    EXPECT_EQ(read.VersionInfo().GetProductName(), "Vela_Client.exe");
    EXPECT_EQ(read.ResultInfo().GetCode(), 0);
    EXPECT_EQ(read.ResultInfo().GetDescription(), "OK");
    const auto refs = read.GetDataNodes("references");
    ASSERT_EQ(refs.size(), 1);
    EXPECT_EQ(refs[0].attribute("condition"), "AND,InfoType,=,Integer,1");
    // Reading adds nothing: the text is unchanged.
    EXPECT_EQ(read.XML(), sent.XML());
}

TEST(ExchangePackets, ResponseRoundTripWithRowsAndDeletions) {
    TORMResponse sent;
    sent.SetCommand("query");
    sent.SetID(3);
    sent.ResultInfo().SetNoError();
    QDomElement refs = sent.CreateDataNode("references");
    refs.setAttribute("name", "Users");
    refs.setAttribute("command", "clear");
    QDomElement deleted = sent.CreateNode("deleted");
    QDomElement item = sent.CreateNode("item");
    item.setAttribute("id", "A");
    deleted.appendChild(item);
    refs.appendChild(deleted);
    QDomElement row = sent.CreateNode("row");
    QDomElement field = sent.CreateNode("field");
    field.setAttribute("name", "Login");
    field.appendChild(sent.XMLDocument.createTextNode("ivanov"));
    row.appendChild(field);
    refs.appendChild(row);

    TORMResponse read;
    read.LoadFromXML(sent.XML());
    EXPECT_EQ(read.XML(), sent.XML());
    EXPECT_NO_THROW(read.RaiseIfError());
    const auto sections = read.GetDataNodes("references");
    ASSERT_EQ(sections.size(), 1);
    EXPECT_EQ(sections[0].attribute("command"), "clear");
    EXPECT_EQ(xmlnodes::SelectChildren(sections[0], "row").size(), 1);
    EXPECT_EQ(xmlnodes::SelectChildren(sections[0], "deleted").size(), 1);
}

TEST(ExchangePackets, SpecialCharactersAreEscapedAndArriveUnchanged) {
    const QString nasty = QString::fromUtf8("a<b & \"c\" 'd' > е\r\n\tend ]]>");
    TORMRequest sent;
    sent.AuthorizationInfo().SetPassword(nasty);
    QDomElement refs = sent.CreateDataNode("references");
    refs.setAttribute("condition", nasty);
    const QString text = sent.XML();
    EXPECT_FALSE(text.contains("a<b"));
    EXPECT_FALSE(text.contains("& \""));

    TORMRequest read;
    read.LoadFromXML(text);
    EXPECT_EQ(read.AuthorizationInfo().GetPassword(), nasty);
    EXPECT_EQ(read.GetDataNodes("references")[0].attribute("condition"), nasty);

    // Read from bytes (as a reply arrives) the same texts come back, and the same packet text.
    TORMRequest fromBytes;
    fromBytes.LoadFromUtf8(text.toUtf8());
    EXPECT_EQ(fromBytes.AuthorizationInfo().GetPassword(), nasty);
    EXPECT_EQ(fromBytes.DataSections("references")[0].attribute("condition"), nasty);
    EXPECT_EQ(fromBytes.XML(), text);
}

// A reply read from bytes keeps its data sections in the compact tree; what they hold must be
// exactly what the document reader gives: texts unescaped, layout dropped, pieces joined.
TEST(ExchangePackets, DataSectionsReadFromBytesHoldWhatTheDocumentHolds) {
    const QByteArray text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- from the service -->\n"
        "<response command=\"query\" id=\"3\" session_id=\"s\">\n"
        " <resultinfo><code>0</code><description>OK</description></resultinfo>\n"
        " <references name=\"Users\" command='clear' condition=\"a&quot;b\tc&#10;d\">\n"
        "  <deleted><item id=\"A\"/><item id=\"B\"></item></deleted>\n"
        "  <row>\n"
        "   <field name=\"Login\">иванов &amp; &lt;co&gt; &#x41;&#1041;</field>\n"
        "   <field name=\"Note\">line1\r\nline2&#13;<![CDATA[<raw & ]]><!-- c -->tail</field>\n"
        "   <field name=\"Empty\"/>\n"
        "   <field name=\"Blank\">  </field>\n"
        "  </row>\n"
        " </references>\n"
        "</response>\n";
    TORMResponse document;
    document.LoadFromXML(QString::fromUtf8(text));
    TORMResponse received;
    received.LoadFromUtf8(QByteArray(text));
    EXPECT_EQ(received.XML(), document.XML());
    EXPECT_EQ(received.GetCommand(), "query");
    EXPECT_EQ(received.ResultInfo().GetCode(), 0);

    const auto sections = received.DataSections("REFERENCES");
    ASSERT_EQ(sections.size(), 1);
    const TPacketNode section = sections[0];
    EXPECT_EQ(section.attribute("command"), "clear");
    EXPECT_EQ(section.attribute("condition"), "a\"b c\nd");
    const auto items = section.firstChildElement("deleted").descendants("item");
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[1].attribute("id"), "B");
    const auto fields = xmlnodes::SelectChildren(section.firstChildElement("row"), "field");
    ASSERT_EQ(fields.size(), 4);
    const QDomElement row = document.GetDataNodes("references")[0].firstChildElement("row");
    QDomElement expected = row.firstChildElement();
    for (const TPacketNode& field : fields) {
        EXPECT_EQ(field.attribute("name"), expected.attribute("name"));
        EXPECT_EQ(field.text(), expected.text()) << expected.attribute("name").toStdString();
        expected = expected.nextSiblingElement();
    }
    EXPECT_EQ(fields[0].text(), QString::fromUtf8("иванов & <co> AБ"));
    EXPECT_EQ(fields[1].text(), "line1\nline2\r<raw & tail");
    EXPECT_TRUE(fields[2].text().isEmpty());
    EXPECT_TRUE(section.firstChildElement("missing").isNull());
    EXPECT_TRUE(section.nextSiblingElement().isNull());
}

// Whatever the document reader refuses, reading from bytes refuses too, with where it failed.
TEST(ExchangePackets, MalformedBytesAreRefusedWithThePlace) {
    const char* const texts[] = {
        "",
        "not xml",
        "<response>",
        "<response><a></b></response>",
        "<response></response><response/>",
        "<response>&undefined;</response>",
        "<response>&#0;</response>",
        "<response>\x01</response>",
        "<response a=\"1\" a=\"2\"/>",
        "<response a=1/>",
        "<response a=\"<\"/>",
        "<response><!-- open</response>",
        "<response><![CDATA[open</response>",
        "text<response/>",
    };
    for (const char* text : texts) {
        TORMResponse document;
        EXPECT_THROW(document.LoadFromXML(QString::fromUtf8(text)), TORMXMLParseError) << text;
        TORMResponse received;
        try {
            received.LoadFromUtf8(QByteArray(text));
            ADD_FAILURE() << "read: " << text;
        } catch (const TORMXMLParseError& e) {
            EXPECT_NE(std::string(e.what()).find("(line "), std::string::npos) << e.what();
        }
    }
    // A reply declares no document type: none of its entities is ever expanded.
    TORMResponse received;
    EXPECT_THROW(received.LoadFromUtf8("<!DOCTYPE r [<!ENTITY e \"x\">]><response>&e;</response>"),
                 TORMXMLParseError);
}

struct LenientCase {
    const char* name;
    const char* text;
    int code;
    const char* description;
    const char* raised = nullptr;  // what RaiseIfError says when not the description
};

class ExchangeLenientReading : public testing::TestWithParam<LenientCase> {};

TEST_P(ExchangeLenientReading, ReadsCodeAndAddsMissingParts) {
    const LenientCase& c = GetParam();
    TORMResponse r;
    r.LoadFromXML(QString::fromUtf8(c.text));
    // Read from UTF-8 bytes the packet is the same.
    TORMResponse fromBytes;
    fromBytes.LoadFromUtf8(QByteArray(c.text));
    EXPECT_EQ(fromBytes.XML(), r.XML());
    EXPECT_EQ(r.ResultInfo().GetCode(), c.code);
    EXPECT_EQ(r.ResultInfo().GetDescription(), QString::fromUtf8(c.description));
    // The standard parts always exist after reading.
    const QDomElement root = r.XMLDocument.documentElement();
    for (const char* a : {"command", "id", "session_id"})
        EXPECT_TRUE(root.hasAttribute(a)) << a;
    const QDomElement result = root.firstChildElement("resultinfo");
    ASSERT_FALSE(result.isNull());
    EXPECT_FALSE(result.firstChildElement("code").isNull());
    EXPECT_FALSE(result.firstChildElement("description").isNull());
    if (c.code != 0) {
        try {
            r.RaiseIfError();
            FAIL() << "no exception";
        } catch (const ORMException& e) {
            EXPECT_EQ(e.ErrCode(), c.code);
            EXPECT_EQ(e.Message(), QString::fromUtf8(c.raised ? c.raised : c.description));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExchangeLenientReading,
    testing::Values(
        LenientCase{"ok",
                    "<response><resultinfo><code>0</code><description>OK</description></resultinfo>"
                    "</response>",
                    0, "OK"},
        LenientCase{"other_root_name", "<answer id=\"4\"><resultinfo><code>0</code></resultinfo></answer>", 0,
                    ""},
        LenientCase{"no_resultinfo", "<response/>", -2, "", "Ответ сервера не содержит кода результата."},
        LenientCase{"capitalised_resultinfo_not_recognised",
                    "<response><ResultInfo><code>0</code></ResultInfo></response>", -2, "",
                    "Ответ сервера не содержит кода результата."},
        LenientCase{"code_not_a_number", "<response><resultinfo><code>zero</code></resultinfo></response>",
                    -2, "", "Ответ сервера содержит неверный код результата «zero»."},
        LenientCase{"code_with_blanks",
                    "<response>\n <resultinfo>\n  <code> 17 </code>\n  "
                    "<description>Ошибка</description>\n </resultinfo>\n</response>",
                    17, "Ошибка"},
        LenientCase{
            "server_demands_update",
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><response command=\"authorization\" id=\"0\" "
            "session_id=\"\"><resultinfo><code>-50</code><description>Обновите программу</description>"
            "</resultinfo></response>",
            -50, "Обновите программу"}),
    [](const testing::TestParamInfo<LenientCase>& info) { return std::string(info.param.name); });

TEST(ExchangePackets, DataSectionsAreFoundWithoutRegardToCase) {
    TORMResponse r;
    r.LoadFromXML(
        "<response><References name=\"a\"/><resultinfo/><REFERENCES name=\"b\"/>"
        "<references name=\"c\"/><referencez/></response>");
    const auto nodes = r.GetDataNodes("references");
    ASSERT_EQ(nodes.size(), 3);
    EXPECT_EQ(nodes[0].attribute("name"), "a");
    EXPECT_EQ(nodes[2].attribute("name"), "c");
    // Cyrillic letters are not folded, only Latin ones.
    EXPECT_TRUE(xmlnodes::SameLatinText("AbC", "aBc"));
    EXPECT_FALSE(xmlnodes::SameLatinText(QString::fromUtf8("Да"), QString::fromUtf8("да")));
}

TEST(ExchangePackets, MalformedTextFailsWithTheParserMessage) {
    TORMResponse r;
    for (const char* text : {"", "<response>", "<response><a></b></response>", "not xml"}) {
        EXPECT_THROW(r.LoadFromXML(text), TORMXMLParseError) << text;
    }
}

// A response whose description holds elements nested depth levels below the root.
QString NestedResponse(int depth) {
    QString text = "<response><resultinfo><code>0</code><description>";
    for (int i = 3; i < depth; ++i)
        text += "<n>";
    for (int i = 3; i < depth; ++i)
        text += "</n>";
    return text + "</description></resultinfo></response>";
}

// Nesting far beyond what packets use is refused before a tree is built, on whichever side reads.
TEST(ExchangePackets, DeepNestingIsRefusedBeforeTheTreeIsBuilt) {
    const struct {
        int depth;
        bool refused;
    } rows[] = {{kMaxXmlDepth, false}, {kMaxXmlDepth + 1, true}, {50000, true}, {200000, true}};
    for (const auto& row : rows) {
        const QString text = NestedResponse(row.depth);
        TORMResponse response;
        TORMRequest request;
        if (!row.refused) {
            EXPECT_NO_THROW(response.LoadFromXML(text)) << row.depth;
            EXPECT_NO_THROW(response.LoadFromUtf8(text.toUtf8())) << row.depth;
            continue;
        }
        for (TORMXMLObject* packet :
             {static_cast<TORMXMLObject*>(&response), static_cast<TORMXMLObject*>(&request)}) {
            for (const bool fromBytes : {false, true}) {
                try {
                    if (fromBytes)
                        packet->LoadFromUtf8(text.toUtf8());
                    else
                        packet->LoadFromXML(text);
                    ADD_FAILURE() << row.depth << " levels were read";
                } catch (const TORMXMLParseError& e) {
                    EXPECT_NE(std::string(e.what()).find("nested deeper than"), std::string::npos)
                        << e.what();
                }
            }
        }
    }
    // Text that is not well-formed before it gets deep still fails with the parser's own message.
    TORMResponse response;
    try {
        response.LoadFromXML("<response><a></b>" + NestedResponse(1000));
        FAIL();
    } catch (const TORMXMLParseError& e) {
        EXPECT_EQ(std::string(e.what()).find("nested deeper than"), std::string::npos) << e.what();
    }
}

TEST(ExchangePackets, LoadFromFileReadsTheEncodingDeclared) {
    const QString path = QString::fromStdString(testing::TempDir()) + "/exchange_packet_" +
                         QString::number(QCoreApplication::applicationPid()) + ".xml";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        QByteArray("<?xml version=\"1.0\" encoding=\"windows-1251\"?><response><resultinfo><code>3</code>"
                   "<description>\xCE\xF8\xE8\xE1\xEA\xE0</description></resultinfo></response>"));
    file.close();
    TORMResponse r;
    r.LoadFromFile(path);
    EXPECT_EQ(r.ResultInfo().GetCode(), 3);
    EXPECT_EQ(r.ResultInfo().GetDescription(), QString::fromUtf8("Ошибка"));
    // A file is held to the same depth as a packet on the wire.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(NestedResponse(100000).toUtf8());
    file.close();
    EXPECT_THROW(r.LoadFromFile(path), TORMXMLParseError);
    QFile::remove(path);
    EXPECT_THROW(r.LoadFromFile(path), TORMXMLParseError);
}

// Text and bytes go through the one packet reader: what one way of reading takes, the other takes
// too, and the sections of whatever was taken read without a failure.
TEST(ExchangePackets, TextAndBytesAreReadAlike) {
    const struct {
        const char* name;
        const char* text;
        bool read;
    } cases[] = {
        {"dollar-attribute", "<e $=\"\"/>", false},
        {"dollar-attribute-in-a-row",
         "<response><references name=\"x\"><row><field $=\"1\">v</field></row></references></response>",
         false},
        {"dollar-element", "<response><$/></response>", false},
        {"cdata-end-in-text", "<response><description>a]]>b</description></response>", false},
        {"declared-windows-1251",
         "<?xml version=\"1.0\" encoding=\"windows-1251\"?><response><references name=\"x\"><row>"
         "<field name=\"a\">Ёж</field></row></references></response>",
         true},
        {"declared-koi8-r", "<?xml version='1.0' encoding='koi8-r'?><response/>", true},
    };
    for (const auto& c : cases) {
        TORMResponse fromText;
        TORMResponse fromBytes;
        const auto load = [&](const std::function<void()>& read) {
            try {
                read();
                return true;
            } catch (const TORMXMLParseError&) {
                return false;
            }
        };
        EXPECT_EQ(load([&] { fromText.LoadFromXML(QString::fromUtf8(c.text)); }), c.read) << c.name;
        EXPECT_EQ(load([&] { fromBytes.LoadFromUtf8(QByteArray(c.text)); }), c.read) << c.name;
        if (!c.read) continue;
        // The text given is UTF-8 whatever it declares: its Cyrillic arrives unchanged.
        for (TORMResponse* r : {&fromText, &fromBytes}) {
            const auto sections = r->DataSections("references");
            if (sections.isEmpty()) continue;
            EXPECT_EQ(sections[0].firstChildElement().firstChildElement().text(), QString::fromUtf8("Ёж"))
                << c.name;
        }
    }
}

// Bytes that are not UTF-8 of characters XML allows are refused, saying at which byte.
TEST(ExchangePackets, BytesThatAreNotXmlCharactersAreRefusedWithTheByte) {
    const struct {
        QByteArray text;
        const char* says;
    } cases[] = {
        {"<response>\xC3\x28</response>", "invalid UTF-8 at byte 10"},
        {"<response>\xD0", "invalid UTF-8 at byte 10"},
        {"<response>\xED\xA0\x80</response>", "invalid UTF-8 at byte 10"},
        {"<response>\xF4\x90\x80\x80</response>", "invalid UTF-8 at byte 10"},
        {"<response>\xEF\xBF\xBE</response>", "XML does not allow at byte 10"},
        {"<response>\nok\n<!-- \x01 --></response>", "control character at byte 19"},
        {"<response a=\"\xFF\"/>", "invalid UTF-8 at byte 13"},
    };
    for (const auto& c : cases) {
        TORMResponse r;
        try {
            r.LoadFromUtf8(QByteArray(c.text));
            ADD_FAILURE() << c.says;
        } catch (const TORMXMLParseError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("(line "), std::string::npos) << e.what();
        }
    }
}

// Replies built to make a reader slow (one element with hundreds of thousands of attributes, a text
// cut into as many pieces) read in one pass; what they hold is read in full.
TEST(ExchangePackets, HostileRepliesReadInLinearTime) {
    constexpr int kAttributes = 300000;  // 3.8 MB
    QByteArray manyAttributes = "<response><references name=\"x\"><row";
    for (int i = 0; i < kAttributes; ++i)
        manyAttributes += " a" + QByteArray::number(i) + "=\"" + QByteArray::number(i % 10) + "\"";
    manyAttributes += "/></references></response>";
    TORMResponse r;
    r.LoadFromUtf8(QByteArray(manyAttributes));
    const auto attributes = r.DataSections("references")[0].firstChildElement().attributes();
    ASSERT_EQ(attributes.size(), size_t(kAttributes));
    EXPECT_EQ(attributes.back(), std::make_pair(QString("a%1").arg(kAttributes - 1), QString("9")));
    // The repeat of the first name after all the others is still found.
    manyAttributes.insert(manyAttributes.indexOf("/></references>"), " a0=\"x\"");
    EXPECT_THROW(r.LoadFromUtf8(std::move(manyAttributes)), TORMXMLParseError);

    constexpr int kPieces = 500000;  // 4 MB
    QByteArray pieces = "<response><resultinfo><description>";
    for (int i = 0; i < kPieces; ++i)
        pieces += "x<!---->";
    pieces += "<![CDATA[y]]></description></resultinfo></response>";
    r.LoadFromUtf8(std::move(pieces));
    const QString text = r.ResultInfo().GetDescription();
    EXPECT_EQ(text, QString(kPieces, 'x') + "y");
}
