// Stream management (XEP-0198) bookkeeping without a server: reading the server's elements and matching
// its acknowledgements to what was sent.
#include "ChatTestSupport.h"
#include "client/chat/StreamManagement.h"

#include <gtest/gtest.h>

using namespace vela::chat;

namespace {

TXmlNode Element(const QByteArray& text) {
    TXmlNode top;
    EXPECT_TRUE(ParseXmlSequence(text, true, top, nullptr)) << text.constData();
    return top.Children.empty() ? TXmlNode() : top.Children.front();
}

}  // namespace

TEST(StreamManagement, ReadsTheServersElements) {
    struct Row {
        QByteArray text;
        TSmElement::TKind kind;
        bool hasH;
        uint32_t h;
        QString id;
        bool resume;
    };
    const Row rows[] = {
        {"<enabled xmlns='urn:xmpp:sm:3' id='s-1' resume='true' max='300'/>", TSmElement::Enabled, false, 0,
         "s-1", true},
        {"<enabled xmlns='urn:xmpp:sm:3' id='s-1' resume='1'/>", TSmElement::Enabled, false, 0, "s-1", true},
        {"<enabled xmlns='urn:xmpp:sm:3' id='s-1'/>", TSmElement::Enabled, false, 0, "s-1", false},
        {"<resumed xmlns='urn:xmpp:sm:3' h='4294967295' previd='s-1'/>", TSmElement::Resumed, true,
         4294967295u, "s-1", false},
        {"<failed xmlns='urn:xmpp:sm:3' h='7'><item-not-found/></failed>", TSmElement::Failed, true, 7, "",
         false},
        {"<failed xmlns='urn:xmpp:sm:3'/>", TSmElement::Failed, false, 0, "", false},
        {"<r xmlns='urn:xmpp:sm:3'/>", TSmElement::Request, false, 0, "", false},
        {"<a xmlns='urn:xmpp:sm:3' h='12'/>", TSmElement::Answer, true, 12, "", false},
        {"<a xmlns='urn:xmpp:sm:3' h='4294967296'/>", TSmElement::Answer, false, 0, "", false},
        {"<a xmlns='urn:xmpp:sm:3' h='-1'/>", TSmElement::Answer, false, 0, "", false},
        {"<a xmlns='urn:xmpp:sm:3' h=' 1'/>", TSmElement::Answer, false, 0, "", false},
        {"<a xmlns='urn:xmpp:sm:2' h='1'/>", TSmElement::None, false, 0, "", false},
        {"<a h='1'/>", TSmElement::None, false, 0, "", false},
        {"<message xmlns='urn:xmpp:sm:3'/>", TSmElement::None, false, 0, "", false},
    };
    for (const Row& r : rows) {
        const TSmElement e = ParseSmElement(Element(r.text));
        EXPECT_EQ(e.Kind, r.kind) << r.text.constData();
        EXPECT_EQ(e.HasH, r.hasH) << r.text.constData();
        if (r.hasH) {
            EXPECT_EQ(e.H, r.h) << r.text.constData();
        }
        EXPECT_EQ(e.Id, r.id) << r.text.constData();
        EXPECT_EQ(e.Resume, r.resume) << r.text.constData();
    }
}

TEST(StreamManagement, AcknowledgementsDropWhatTheServerHasAndNameTheMessages) {
    TStreamManagement sm;
    sm.Sent("<presence/>", 1, 0);  // not counting yet: nothing kept
    EXPECT_FALSE(sm.HasUnacked());
    sm.Enabled();
    sm.Sent("<presence/><presence/>", 2, 0);
    sm.Sent("<message id='1'/>", 1, 1);
    sm.Sent("<message id='2'/>", 1, 2);
    sm.Sent("<iq/>", 1, 0);
    EXPECT_EQ(sm.UnackedMessages(), (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(sm.Acknowledge(1), std::vector<uint64_t>{});  // half of the two presences
    EXPECT_EQ(sm.Acknowledge(3), std::vector<uint64_t>{1});
    EXPECT_EQ(sm.Acknowledge(3), std::vector<uint64_t>{});  // the same count again changes nothing
    bool tooHigh = false;
    // Counts that cannot be true acknowledge nothing: more than was sent, and one that goes back.
    for (const uint32_t h : {9u, 6u, 2u, 0xFFFFFFFFu}) {
        EXPECT_EQ(sm.Acknowledge(h, &tooHigh), std::vector<uint64_t>{}) << h;
        EXPECT_TRUE(tooHigh) << h;
        EXPECT_EQ(sm.UnackedMessages(), std::vector<uint64_t>{2}) << h;
    }
    EXPECT_EQ(sm.Acknowledge(5, &tooHigh), std::vector<uint64_t>{2});
    EXPECT_FALSE(tooHigh);
    EXPECT_FALSE(sm.HasUnacked());
    sm.Sent("<message id='3'/>", 1, 3);
    EXPECT_EQ(sm.Acknowledge(6, &tooHigh), std::vector<uint64_t>{3});
    EXPECT_FALSE(tooHigh);
}

TEST(StreamManagement, WhatWasNotAcknowledgedIsKeptAcrossALostLinkForSendingAgain) {
    TStreamManagement sm;
    sm.Enabled();
    TSmElement enabled;
    enabled.Kind = TSmElement::Enabled;
    enabled.Id = "s-1";
    enabled.Resume = true;
    sm.OnEnabled(enabled);
    sm.CountInbound();
    sm.CountInbound();
    sm.Sent("<message id='1'/>", 1, 1);
    sm.Sent("<message id='2'/>", 1, 2);
    sm.OnLinkLost();
    sm.CountInbound();  // nothing counts while the link is down
    sm.Sent("<message id='x'/>", 1, 9);
    EXPECT_TRUE(sm.CanResume());
    EXPECT_EQ(sm.Inbound(), 2u);
    sm.OnResumed();
    EXPECT_EQ(sm.Acknowledge(1), std::vector<uint64_t>{1});
    const auto again = sm.TakeUnacked();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].Bytes, QByteArray("<message id='2'/>"));
    EXPECT_EQ(again[0].MessageId, 2u);
    sm.Sent(again[0].Bytes, 1, 2);  // sent again and counted anew
    EXPECT_EQ(sm.Acknowledge(2), std::vector<uint64_t>{2});
    sm.EndSession();
    EXPECT_FALSE(sm.CanResume());
    EXPECT_EQ(sm.Inbound(), 0u);
}

TEST(StreamManagement, CountsGoOnModulo2To32) {
    TStreamManagement sm;
    sm.Enabled();
    sm.Sent("<presence/>", 0x7FFFFFFF, 0);  // stand-ins for a long session's stanzas
    sm.Sent("<presence/>", 0x7FFFFFFF, 0);
    EXPECT_EQ(sm.Acknowledge(0xFFFFFFFEu), std::vector<uint64_t>{});
    EXPECT_FALSE(sm.HasUnacked());
    sm.Sent("<message id='1'/>", 1, 1);  // counted as 2^32 - 1
    sm.Sent("<message id='2'/>", 1, 2);  // 0: the count wrapped
    sm.Sent("<message id='3'/>", 1, 3);  // 1
    EXPECT_EQ(sm.SentCount(), 1u);
    bool tooHigh = true;
    EXPECT_EQ(sm.Acknowledge(0u, &tooHigh), (std::vector<uint64_t>{1, 2}));
    EXPECT_FALSE(tooHigh);
    EXPECT_EQ(sm.Acknowledge(2u, &tooHigh), std::vector<uint64_t>{});  // beyond what was sent
    EXPECT_TRUE(tooHigh);
    EXPECT_EQ(sm.Acknowledge(1u, &tooHigh), std::vector<uint64_t>{3});
    EXPECT_FALSE(tooHigh);
}
