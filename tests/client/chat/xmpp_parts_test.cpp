// I/O-free parts of the XMPP client: DIGEST-MD5, the stanza templates, packet cutting and the XML tree.
#include "client/chat/DigestMD5.h"
#include "client/chat/JabberPackets.h"
#include "client/chat/JabberTypes.h"
#include "client/chat/PacketAssembler.h"
#include "client/chat/XmlTree.h"

#include <gtest/gtest.h>

#include <memory>

using namespace vela::chat;

// RFC 2831 §4, the IMAP example (H(A1) is built from the raw 16-byte MD5 of user:realm:password).
TEST(DigestMD5, Rfc2831Section4Example) {
    // The fields are in the order user, realm, password, nonce, cnonce, digest-uri. The same order
    // is used by the second test for GenResponse's arguments.
    const TDigestInput in{"chris",          "elwood.innosoft.com", "secret",
                          "OA6MG9tEQGm2hh", "OA6MHXh6VqTrRk",      "imap/elwood.innosoft.com"};
    EXPECT_EQ(DigestResponseValue(in), QByteArray("d388dad90d4bbd760a152321f2143af7"));
    EXPECT_EQ(DigestRspauthValue(in), QByteArray("ea40f60335c427b5527b84dbabcdfffd"));
}

TEST(DigestMD5, ResponseTextForTheChatServer) {
    // GenResponse forms the digest-uri from "xmpp/" and its second argument. It fixes nc at
    // 00000001, qop=auth and charset=utf-8. Its response value must equal DigestResponseValue over
    // the same six inputs.
    const QByteArray text = GenResponse("alice", "localhost", "alicepw", "123", "0a0a");
    const TDigestInput in{"alice", "localhost", "alicepw", "123", "0a0a", "xmpp/localhost"};
    EXPECT_EQ(text,
              "username=\"alice\",realm=\"localhost\",nonce=\"123\",cnonce=\"0a0a\",nc=00000001,"
              "qop=auth,digest-uri=\"xmpp/localhost\",charset=utf-8,response=" +
                  DigestResponseValue(in));
    // A double quote in a value cannot end the quoted string early.
    EXPECT_TRUE(GenResponse("a\"b", "d", "p", "n", "c").startsWith("username=\"a\\\"b\","));
}

TEST(DigestMD5, ChallengeDirectives) {
    struct Row {
        const char* challenge;
        bool found;
        const char* nonce;
        const char* rspauth;
    };
    // found starts as true each time, so the rows expecting false prove that ChallengeNonce writes
    // it. A comma inside a quoted realm must not end the directive. An unquoted nonce after ", "
    // is read to the end. A challenge holding only rspauth has no nonce.
    const Row rows[] = {
        // ejabberd: no realm, decimal nonce.
        {"nonce=\"8419276043\",qop=\"auth\",charset=utf-8,algorithm=md5-sess", true, "8419276043", ""},
        // Cyrus (prosody): realm first, Base64 nonce with "=" and "/".
        {"realm=\"localhost\",nonce=\"a+b/c==\",qop=\"auth\",charset=utf-8,algorithm=md5-sess", true,
         "a+b/c==", ""},
        {"realm=\"a,b\", nonce=xyz", true, "xyz", ""},
        {"rspauth=ea40f60335c427b5527b84dbabcdfffd", false, "", "ea40f60335c427b5527b84dbabcdfffd"},
        {"", false, "", ""},
    };
    for (const Row& r : rows) {
        bool found = true;
        EXPECT_EQ(ChallengeNonce(r.challenge, &found), QByteArray(r.nonce)) << r.challenge;
        EXPECT_EQ(found, r.found) << r.challenge;
        EXPECT_EQ(ChallengeRspauth(r.challenge), QByteArray(r.rspauth)) << r.challenge;
    }
}

TEST(DigestMD5, ClientNonceIs33CharactersWithoutF) {
    quint32 n = 0;
    // NewCNonce makes 33 characters from its number source. The expected output shows the mapping:
    // values 0 to 14 become 0 to e, and 15 wraps to 0, so 'f' never appears. A source that always
    // returns 14 gives 33 'e'.
    const QByteArray cnonce = NewCNonce([&n] { return n++; });
    EXPECT_EQ(cnonce, QByteArray("0123456789abcde0123456789abcde012"));
    EXPECT_EQ(NewCNonce([] { return 14u; }), QByteArray(33, 'e'));
}

TEST(JabberPackets, TemplatesAreFilledAsWritten) {
    // Templates are compared byte for byte, spaces included. In Packet_SendMessage the id and body
    // are escaped as entities, for example "m&1" becomes "m&amp;1", and the body's quotes, & and
    // angle brackets are escaped too.
    EXPECT_EQ(Packet_Welcome("localhost"),
              "<?xml version='1.0' encoding='UTF-8'?> <stream:stream to='localhost' xmlns='jabber:client' "
              "xmlns:stream='http://etherx.jabber.org/streams' xml:l='ru' version='1.0'>");
    EXPECT_EQ(
        Packet_Bind("Тестовый пользователь"),
        "<iq type='set' id='bund_2'> <bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'> <resource>Тестовый "
        "пользователь</resource> </bind> </iq> ");
    EXPECT_EQ(Packet_GetRosterList("a@b/c"),
              "<iq from='a@b/c' type='get' id='roster_1'> <query xmlns='jabber:iq:roster'/> </iq> ");
    EXPECT_EQ(Packet_Show(""), "<presence><show></show></presence>");
    EXPECT_EQ(Packet_Priority(5), "<presence><priority>5</priority></presence>");
    EXPECT_EQ(
        Packet_SendMessage("bob@x", "alice@x/r", "a \"b\" & <c>", "m&1"),
        "<message type=\"chat\" to=\"bob@x\" id=\"m&amp;1\" from=\"alice@x/r\"><body>a &quot;b&quot; &amp; "
        "&lt;c&gt;</body></message>");
    EXPECT_EQ(Packet_SendSubscribe("bob@x", "alice@x/r"),
              "<presence to=\"bob@x\" type=\"subscribe\" from=\"alice@x/r\"/><presence from=\"alice@x/r\" "
              "to=\"bob@x\"><priority>0</priority><c xmlns=\"http://jabber.org/protocol/caps\"/></presence>");
    EXPECT_EQ(
        Packet_XEP_Jabber_IQ_Version("s", "me", "v1"),
        "<iq type='result' to='s' from='me' id='v1'> <query xmlns='jabber:iq:version'> <name>WrenBots</name> "
        "<version>0.5.0.1</version> </query> </iq> ");
    EXPECT_EQ(
        Packet_XEP_Service_Discovery("s", "me", "d1"),
        "<iq type='result' to='s' from='me' id='d1'> <query xmlns='http://jabber.org/protocol/disco#info'> "
        "<feature var='jabber:iq:version'/> </query> </iq> ");
    // A request id from the outside cannot add markup to the answer.
    EXPECT_EQ(Packet_XEP_Service_Discovery("s", "me", "x'/><evil/>").count(QLatin1Char('<')), 5);
}

// StrToShow is case sensitive, so "Away" is unknown. tsONLINE is written as an empty show.
// "remove" and any out-of-range subscription come out as none.
TEST(JabberTypes, ShowAndSubscriptionTexts) {
    EXPECT_EQ(StrToShow("dnd"), tsDND);
    EXPECT_EQ(StrToShow("Away"), tsUNKNOWN);
    EXPECT_EQ(StrToShow(""), tsUNKNOWN);
    EXPECT_EQ(ShowToStr(tsONLINE), QString());
    EXPECT_EQ(ShowToStr(tsCHAT), QStringLiteral("chat"));
    EXPECT_EQ(StrToSubscription("from"), tssFrom);
    EXPECT_EQ(StrToSubscription("remove"), tssNone);
    EXPECT_EQ(SubscriptionToStr(static_cast<TSubscriptionStates>(9)), QStringLiteral("none"));

    // AddRoster keeps duplicates, so two items share a@x, and each gets a 25-character ID.
    // UpdateRoster and DeleteRoster act only on the first item with that JID, which is why A2
    // survives both. An update for an unknown JID adds nothing.
    TRostersCollections roster;
    roster.AddRoster("a@x", {"A", tssBoth, {}});
    roster.AddRoster("a@x", {"A2", tssTo, {}});
    EXPECT_EQ(roster.Count(), 2);
    EXPECT_EQ(roster.Item(0).ID.size(), 25);
    roster.UpdateRoster("a@x", {"New", tssFrom, {}});
    EXPECT_EQ(roster.FindItemJID("a@x")->FName, QStringLiteral("New"));
    EXPECT_EQ(roster.Item(1).FName, QStringLiteral("A2"));
    roster.UpdateRoster("nobody@x", {"N", tssFrom, {}});
    EXPECT_EQ(roster.FindItemJID("nobody@x"), nullptr);
    EXPECT_TRUE(roster.DeleteRoster("a@x"));
    EXPECT_EQ(roster.FindItemJID("a@x")->FName, QStringLiteral("A2"));
    EXPECT_FALSE(roster.DeleteRoster("b@x"));
}

TEST(PacketAssembler, CutsSplitAndJoinedStanzas) {
    struct Row {
        const char* name;
        std::vector<QByteArray> reads;
        std::vector<QByteArray> packets;  // packets, in order, after all reads
    };
    const Row rows[] = {
        {"whole", {"<presence/>"}, {"<presence/>"}},
        {"keep-alive ignored", {" \t ", "\n"}, {}},
        {"NUL dropped, trimmed", {QByteArray("\0 <a/>\n", 7)}, {"<a/>"}},
        {"split inside a tag",
         {"<message to='x'><bo", "dy>hi</body></message>"},
         {"<message to='x'><body>hi</body></message>"}},
        {"split at a tag boundary",
         {"<message><body>hi</body>", "</message>"},
         {"<message><body>hi</body></message>"}},
        {"split keeps the space at the cut",
         {"<message><body>a ", "b</body></message>"},
         {"<message><body>a b</body></message>"}},
        {"joined",
         {"<presence/><message><body>x</body></message>"},
         {"<presence/><message><body>x</body></message>"}},
        {"stream header alone",
         {"<?xml version='1.0'?><stream:stream id='1'>"},
         {"<?xml version='1.0'?><stream:stream id='1'>"}},
        {"header and features",
         {"<stream:stream id='1'><stream:features><m/></stream:features>"},
         {"<stream:stream id='1'><stream:features><m/></stream:features>"}},
        {"header then features half",
         {"<stream:stream id='1'><stream:features>", "</stream:features>"},
         {"<stream:stream id='1'>", "<stream:features></stream:features>"}},
        {"whole stanzas go on before an unfinished one",
         {"<presence/><message><body>a</body></message><message><bo", "dy>b</body></message>"},
         {"<presence/><message><body>a</body></message>", "<message><body>b</body></message>"}},
        {"declaration waits for the header",
         {"<?xml version='1.0'?><stream:str", "eam id='1'>"},
         {"<?xml version='1.0'?><stream:stream id='1'>"}},
        {"quoted >", {"<a b='>'>", "</a>"}, {"<a b='>'></a>"}},
        {"end of stream", {"</stream:stream>"}, {"END:"}},
        {"stanza and end of stream",
         {"<presence/><message/>", "</stream:stream>"},
         {"<presence/><message/>", "END:"}},
        {"stanza with the end of stream",
         {"<message><body>x</body></message> </stream:stream>"},
         {"END:<message><body>x</body></message>"}},
        {"header, error and end",
         {"<stream:stream id='1'><stream:error><conflict/></stream:error></stream:stream>"},
         {"END:<stream:stream id='1'><stream:error><conflict/></stream:error>"}},
        {"CDATA with markup inside", {"<m><![CDATA[<x>", "]]></m>"}, {"<m><![CDATA[<x>]]></m>"}},
        {"junk is handed on", {"hello"}, {"hello"}},
    };
    // Each Feed gives at most one result. A Packet is collected as is, and a StreamEnd is
    // collected with "END:" in front. The rows check what comes out as a whole: joined stanzas
    // come out as one packet, a stream header is passed on as soon as it is complete, and an end
    // of stream carries any stanza that came with it. After every row nothing may be left pending.
    for (const Row& r : rows) {
        TPacketAssembler assembler;
        std::vector<QByteArray> got;
        for (const QByteArray& read : r.reads) {
            QByteArray packet;
            const auto result = assembler.Feed(read, packet);
            if (result == TPacketAssembler::Packet) got.push_back(packet);
            if (result == TPacketAssembler::StreamEnd) got.push_back("END:" + packet);
        }
        EXPECT_EQ(got, r.packets) << r.name;
        EXPECT_EQ(assembler.Pending(), 0) << r.name;
    }
}

TEST(PacketAssembler, EverySplitOfTheInputGivesItsBytesBackUnchanged) {
    // Each stream is cut at every byte offset into two reads, and read byte by byte; the packets
    // handed on, put together, must be the stream itself (there is no white space between stanzas).
    const QByteArray streams[] = {
        "<?xml version='1.0'?><stream:stream id='1' xmlns:stream='http://etherx.jabber.org/streams'>"
        "<message from='b@x/r' id='m1' type='chat'><body>Добрый день </body></message>",
        "<presence/><message from='b@x'><body> \t a  \r\n b </body></message>"
        "<message\nfrom='b@x'\n><body>Ёлка — ёж</body ></message>",
        "<iq type='result' id='r 1'><query xmlns='jabber:iq:roster'><item jid='a@x' name='Иван Петров '/>"
        "</query></iq><message><body><![CDATA[ <x> ]]> </body></message>",
    };
    // The streams have no white space between stanzas, so any trimming or loss at a read boundary
    // would show. Every two-part cut is run, and so is one byte per read. White space inside the
    // bodies must survive every split.
    for (const QByteArray& stream : streams) {
        auto run = [&](const std::vector<QByteArray>& reads, const QByteArray& what) {
            TPacketAssembler assembler;
            QByteArray all;
            for (const QByteArray& read : reads) {
                QByteArray packet;
                const auto result = assembler.Feed(read, packet);
                ASSERT_NE(result, TPacketAssembler::Malformed)
                    << what.constData() << ": " << assembler.Reason().toStdString();
                ASSERT_NE(result, TPacketAssembler::Overflow) << what.constData();
                if (result == TPacketAssembler::Packet) all += packet;
            }
            EXPECT_EQ(all, stream) << what.constData();
            EXPECT_EQ(assembler.Pending(), 0) << what.constData();
        };
        for (qsizetype at = 1; at < stream.size(); ++at)
            run({stream.left(at), stream.mid(at)}, "split at " + QByteArray::number(at));
        std::vector<QByteArray> bytes;
        for (const char c : stream)
            bytes.push_back(QByteArray(1, c));
        run(bytes, "byte by byte");
    }
}

TEST(PacketAssembler, AStanzaBeyondTheLimitIsReadPastAndDroppedAndTheStreamGoesOn) {
    // The dropped stanza holds what could fool a reader that does not follow it: quoted ">" and "/>",
    // CDATA with tags in it, nested elements of the same name, an end tag split over reads.
    const QByteArray chunk(64 * 1024, 'a');
    struct Row {
        const char* name;
        QByteArray head, middle, tail;
    };
    const Row rows[] = {
        {"message", "<message from='b@x' a='/>'><body>", chunk,
         "</body><x/><![CDATA[</message>]]></message>"},
        {"iq", "<iq type='result'><q><q>", chunk, "</q></q></i"},
    };
    // The limit is crossed no earlier than the sixteenth 64 KB chunk. From then on the assembler
    // keeps nothing, yet still follows the markup to find the stanza's real end. In the message
    // row that end lies in the tail, which returns Dropped, so the next read yields the presence
    // directly. In the iq row the end tag is split as "</i" plus "q>". The read that finishes it
    // returns Dropped, so the presence waiting behind it comes out with an empty Feed.
    for (const Row& r : rows) {
        TPacketAssembler assembler;
        QByteArray packet;
        EXPECT_EQ(assembler.Feed(r.head, packet), TPacketAssembler::None) << r.name;
        TPacketAssembler::TResult result = TPacketAssembler::None;
        int reads = 0;
        for (; reads < 20 && result == TPacketAssembler::None; ++reads)
            result = assembler.Feed(r.middle, packet);
        ASSERT_EQ(result, TPacketAssembler::Dropping) << r.name;
        EXPECT_GE(reads, 16) << r.name;  // only beyond the limit
        EXPECT_EQ(assembler.DroppedName(), QString::fromLatin1(r.name));
        EXPECT_EQ(assembler.Pending(), 0) << r.name;  // nothing of it is kept
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(assembler.Feed(r.middle, packet), TPacketAssembler::None) << r.name;
        EXPECT_EQ(assembler.Pending(), 0) << r.name;
        const QByteArray rest =
            r.tail.endsWith("</i") ? "q><presence/><message><body>next" : "<presence/><message><body>next";
        EXPECT_EQ(assembler.Feed(r.tail, packet),
                  r.tail.endsWith("</i") ? TPacketAssembler::None : TPacketAssembler::Dropped)
            << r.name;
        if (r.tail.endsWith("</i")) {
            EXPECT_EQ(assembler.Feed(rest, packet), TPacketAssembler::Dropped) << r.name;
        } else {
            EXPECT_EQ(assembler.Feed(rest, packet), TPacketAssembler::Packet) << r.name;
            EXPECT_EQ(packet, QByteArray("<presence/>")) << r.name;
            continue;
        }
        EXPECT_EQ(assembler.Feed({}, packet), TPacketAssembler::Packet) << r.name;
        EXPECT_EQ(packet, QByteArray("<presence/>")) << r.name;
    }
    // A stream header that long is refused.
    TPacketAssembler assembler;
    QByteArray packet;
    TPacketAssembler::TResult result = assembler.Feed("<stream:stream a='", packet);
    for (int i = 0; i < 20 && result == TPacketAssembler::None; ++i)
        result = assembler.Feed(chunk, packet);
    EXPECT_EQ(result, TPacketAssembler::Overflow);
}

TEST(PacketAssembler, ABurstOfStanzasFarOverTheLimitIsCutNotRefused) {
    // 300 messages of 10 KB back to back, read in pieces that end anywhere: 3 MB with no pause.
    QByteArray stream;
    for (int i = 0; i < 300; ++i)
        stream += "<message from='b@x/r' id='m" + QByteArray::number(i) + "'><body>" +
                  QByteArray(10 * 1024, 'a' + i % 26) + "</body></message>";
    TPacketAssembler assembler;
    QByteArray all;
    // The read size does not line up with the stanzas, so reads end anywhere. The burst as a whole
    // is far beyond the drop limit, but no single stanza is. Nothing may be dropped. Pending stays
    // under 20 KB because finished stanzas are handed on and only the unfinished one is kept.
    for (qsizetype at = 0; at < stream.size(); at += 131070 - 17) {
        QByteArray packet;
        const auto result = assembler.Feed(stream.mid(at, 131070 - 17), packet);
        ASSERT_NE(result, TPacketAssembler::Overflow) << "at " << at;
        ASSERT_NE(result, TPacketAssembler::Malformed) << "at " << at;
        if (result == TPacketAssembler::Packet) all += packet;
        EXPECT_LT(assembler.Pending(), 20 * 1024);  // never more than the one unfinished stanza
    }
    EXPECT_EQ(all, stream);
    EXPECT_EQ(assembler.Pending(), 0);
}

TEST(PacketAssembler, RefusesAtOnceWhatCanNeverBecomeWellFormed) {
    struct Row {
        const char* name;
        std::vector<QByteArray> reads;  // the last one must be refused
    };
    const std::vector<Row> rows = {
        {"'<' inside an attribute value", {"<a b='x>", "<presence/>"}},
        {"'<' inside a tag", {"<a <b>"}},
        {"'<' inside an end tag", {"<a></a <b>"}},
        {"comment", {"<!--"}},
        {"comment after a stanza", {"<presence/><!-- x -->"}},
        {"document type", {"<!DOCTYPE stream>"}},
        {"processing instruction", {"<?php ?>"}},
        {"declaration inside an element", {"<a><?xml version='1.0'?></a>"}},
        {"mismatched end tag", {"<a><b>", "</a>"}},
        {"end tag without a start", {"</b>"}},
        {"nesting deeper than the limit", {"<s>" + QByteArray("<a>").repeated(kMaxXmlDepth)}},
        {"tag without a name", {"<>"}},
    };
    // Every read before the last must wait rather than be refused. For instance, "<a b='x>" is
    // still an open attribute value, and only the '<' that follows makes it invalid. A refusal
    // must give a reason and clear the buffer.
    for (const Row& r : rows) {
        TPacketAssembler assembler;
        QByteArray packet;
        for (size_t i = 0; i + 1 < r.reads.size(); ++i)
            EXPECT_EQ(assembler.Feed(r.reads[i], packet), TPacketAssembler::None) << r.name;
        EXPECT_EQ(assembler.Feed(r.reads.back(), packet), TPacketAssembler::Malformed) << r.name;
        EXPECT_FALSE(assembler.Reason().isEmpty()) << r.name;
        EXPECT_EQ(assembler.Pending(), 0) << r.name;
    }
    // What may still become well-formed waits.
    for (const QByteArray& text : {QByteArray("<a b='x>"), QByteArray("<![CD"), QByteArray("<a><![CDATA[<"),
                                   QByteArray("<?xml version='1.0'"), QByteArray("<a></a"),
                                   QByteArray("<s>") + QByteArray("<a>").repeated(kMaxXmlDepth - 1)})
        EXPECT_EQ(ScanXmlText(text).State, TXmlScan::Incomplete) << text.left(40).constData();
    // The stream root does not count towards the depth limit. Under it, kMaxXmlDepth nested
    // elements complete. Under a stanza root like "<s>", the same nesting is refused.
    EXPECT_EQ(ScanXmlText("<stream:stream>" + QByteArray("<a>").repeated(kMaxXmlDepth) +
                          QByteArray("</a>").repeated(kMaxXmlDepth))
                  .State,
              TXmlScan::Complete);
}

TEST(CloseLastTag, TurnsOnlyAnOpenLastTagIntoAnEmptyElement) {
    // Only a trailing start tag is turned into an empty element. "<s><f><m/></f>" ends in an end
    // tag, so it is left as it is even though "<s>" is still open.
    EXPECT_EQ(CloseLastTag("<stream:stream id='1'>"), QByteArray("<stream:stream id='1'/>"));
    EXPECT_EQ(CloseLastTag("<?xml version='1.0'?> <stream:stream a='b'>"),
              QByteArray("<?xml version='1.0'?> <stream:stream a='b'/>"));
    EXPECT_EQ(CloseLastTag("<a></a>"), QByteArray("<a></a>"));
    EXPECT_EQ(CloseLastTag("<a/>"), QByteArray("<a/>"));
    EXPECT_EQ(CloseLastTag("<s><f><m/></f>"), QByteArray("<s><f><m/></f>"));
}

TEST(XmlTree, KeepsQualifiedNamesAttributesAndTextAndAcceptsAnUnclosedRoot) {
    TXmlNode root;
    QString error;
    // ParseXml keeps prefixed names as written and decodes entities in attribute values. It
    // accepts a root left open, as a stream header with its features is. It refuses a mismatched
    // end tag, two roots, and text with no element.
    ASSERT_TRUE(
        ParseXml("<stream:stream id='a&amp;b' xmlns:stream='x'><stream:features><mechanisms>"
                 "<mechanism>DIGEST-MD5</mechanism></mechanisms></stream:features>",
                 root, &error))
        << error.toStdString();
    EXPECT_EQ(root.Name, QStringLiteral("stream:stream"));
    EXPECT_EQ(root.Attr("id"), QStringLiteral("a&b"));
    ASSERT_EQ(root.Children.size(), 1u);
    EXPECT_EQ(root.FirstChild()->Name, QStringLiteral("stream:features"));
    EXPECT_EQ(root.FirstChild()->FirstChild()->FirstChild()->Text, QStringLiteral("DIGEST-MD5"));

    EXPECT_FALSE(ParseXml("<a></b>", root, &error));
    EXPECT_FALSE(ParseXml("<a/><b/>", root, &error));
    EXPECT_FALSE(ParseXml("text only", root, &error));

    TXmlNode top;
    // With true as the second argument, every top-level element must be closed, so an unfinished
    // message is refused. With false, an open stream header is accepted. Entities in text are
    // decoded, so "&lt;b&gt;" reads back as "<b>".
    ASSERT_TRUE(ParseXmlSequence("<presence/><message><body>&lt;b&gt;</body></message>", true, top, &error));
    ASSERT_EQ(top.Children.size(), 2u);
    EXPECT_EQ(top.Children[1].Child("body")->Text, QStringLiteral("<b>"));
    EXPECT_FALSE(ParseXmlSequence("<message><body>x</body>", true, top, &error));
    EXPECT_TRUE(ParseXmlSequence("<?xml version='1.0'?><stream:stream id='1'>", false, top, &error));
}

TEST(XmlTree, RefusesDeepNestingAndTakesDeepTreesApartWithoutRecursion) {
    const auto nested = [](int depth) {
        return QByteArray("<a>").repeated(depth) + QByteArray("</a>").repeated(depth);
    };
    TXmlNode root;
    QString error;
    // Exactly kMaxXmlDepth levels parse. Deeper input is refused with an error naming the limit.
    // 100000 levels must also just be refused.
    EXPECT_TRUE(ParseXml(nested(kMaxXmlDepth), root, &error)) << error.toStdString();
    EXPECT_FALSE(ParseXml(nested(kMaxXmlDepth + 3), root, &error));
    EXPECT_TRUE(error.contains(QString::number(kMaxXmlDepth))) << error.toStdString();
    EXPECT_FALSE(ParseXml(nested(100000), root, &error));

    // A tree far deeper than any call stack could unwind, built by hand and dropped.
    auto deep = std::make_unique<TXmlNode>();
    TXmlNode* at = deep.get();
    for (int i = 0; i < 1000000; ++i) {
        at->Children.emplace_back();
        at = &at->Children.back();
    }
    deep.reset();
    SUCCEED();
}
