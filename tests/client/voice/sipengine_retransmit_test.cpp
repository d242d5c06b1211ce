// Retransmission: the schedules of the repeated transactions walked on a fake clock, and the engine's
// final answers to an incoming INVITE repeated until the ACK comes: a 2xx ends the call with BYE when
// none comes, a refusal is given up.
#include "client/voice/SipRetransmit.h"

#include "sipengine_engine_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <thread>

namespace vela::voice {
namespace {

using namespace std::chrono_literals;
using namespace engine_test;
using ms = std::chrono::milliseconds;

// When (after the first send) a tracked copy went out again and when it was given up, with the clock
// jumping straight to each moment the table asks to be woken at. An ACK-like stop may come at stopAt.
struct TTimeline {
    std::vector<long> resends;
    long expiredAt = -1;
    bool operator==(const TTimeline&) const = default;
};

void PrintTo(const TTimeline& timeline, std::ostream* out) {
    *out << "resent at";
    for (long at : timeline.resends)
        *out << " " << at;
    *out << " ms, given up at " << timeline.expiredAt << " ms";
}

TTimeline Walk(const TRetransmitSchedule& schedule, std::optional<ms> stopAt = std::nullopt) {
    TRetransmitTable table;
    const auto start = TRetransmitTable::TTime{} + 10h;
    table.Track("k", "data", "192.0.2.1", 5060, schedule, start);
    TTimeline timeline;
    auto now = start;
    for (int step = 0; step < 100; ++step) {
        const auto due = table.Due(now);
        for (const auto& copy : due.resend) {
            EXPECT_EQ(copy.data, "data");
            timeline.resends.push_back(std::chrono::duration_cast<ms>(now - start).count());
        }
        if (!due.expired.empty()) {
            timeline.expiredAt = std::chrono::duration_cast<ms>(now - start).count();
            break;
        }
        if (stopAt && due.next > start + *stopAt) {
            now = start + *stopAt;
            table.Stop("k");
            stopAt.reset();
            continue;
        }
        if (due.next - now >= 1h) break;  // nothing left
        now = due.next;
    }
    EXPECT_FALSE(table.Tracking("k"));
    return timeline;
}

TEST(RetransmitSchedule, CopiesGoOutOnTheTimersOfTheirKind) {
    using R = TSipRetransmitter;
    struct Case {
        const char* name;
        TRetransmitSchedule schedule;
        std::optional<ms> stopAt;
        TTimeline expected;
    } cases[] = {
        // Our 2xx to an INVITE: T1 doubling up to T2, given up at 64*T1 (RFC 3261 13.3.1.4).
        {"2xx, T1 500 ms",
         R::InviteAnswerSchedule(500ms),
         {},
         {{500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500}, 32000}},
        {"2xx, T1 100 ms", R::InviteAnswerSchedule(100ms), {}, {{100, 300, 700, 1500, 3100, 6300}, 6400}},
        {"2xx acknowledged after 2 s", R::InviteAnswerSchedule(500ms), 2000ms, {{500, 1500}, -1}},
        // An INVITE we send doubles without a cap (timer A), gives up with timer B.
        {"INVITE", R::InviteSchedule(500ms), {}, {{500, 1500, 3500, 7500, 15500, 31500}, 32000}},
        {"non-INVITE",
         R::NonInviteSchedule(500ms),
         {},
         {{500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500}, 32000}},
        // STUN: seven sends in all, the last one waited for 16 RTO.
        {"STUN", R::StunSchedule(500ms), {}, {{500, 1500, 3500, 7500, 15500, 31500}, 39500}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Walk(c.schedule, c.stopAt), c.expected);
    }
}

TEST(RetransmitSchedule, AnswersEndTheirTransactionsOnce) {
    TRetransmitTable table;
    const auto start = TRetransmitTable::TTime{} + 10h;
    const auto schedule = TSipRetransmitter::NonInviteSchedule(500ms);
    table.Track("bye", "BYE", "192.0.2.1", 5060, schedule, start);
    table.Track("invite", "INVITE", "192.0.2.1", 5060, TSipRetransmitter::InviteSchedule(500ms), start);
    table.Track(InviteAnswerKey("call-1", "1"), "200", "192.0.2.1", 5060,
                TSipRetransmitter::InviteAnswerSchedule(500ms), start);
    table.Track(InviteAnswerKey("call-1", "2"), "200", "192.0.2.1", 5060,
                TSipRetransmitter::InviteAnswerSchedule(500ms), start);
    table.Track(InviteAnswerKey("call-10", "1"), "200", "192.0.2.1", 5060,
                TSipRetransmitter::InviteAnswerSchedule(500ms), start);

    EXPECT_TRUE(table.Answered("invite", false, true, start + 100ms)) << "a 100 Trying ends an INVITE's";
    EXPECT_FALSE(table.Tracking("invite"));
    EXPECT_TRUE(table.Answered("bye", false, false, start + 100ms));
    EXPECT_TRUE(table.Tracking("bye")) << "a provisional answer does not end a non-INVITE";
    EXPECT_TRUE(table.Answered("bye", true, false, start + 200ms));
    EXPECT_FALSE(table.Answered("bye", true, false, start + 300ms)) << "the repeated final answer";
    EXPECT_TRUE(table.Answered("bye", true, false, start + 40s)) << "long after, it is news again";

    // The end of a call stops its 2xx copies and no other call's.
    table.StopPrefix(InviteAnswerKey("call-1", {}));
    EXPECT_FALSE(table.Tracking(InviteAnswerKey("call-1", "1")));
    EXPECT_FALSE(table.Tracking(InviteAnswerKey("call-1", "2")));
    EXPECT_TRUE(table.Tracking(InviteAnswerKey("call-10", "1")));
    EXPECT_TRUE(IsInviteAnswerKey(InviteAnswerKey("call-10", "1")));
    EXPECT_FALSE(IsInviteAnswerKey(TransactionKey("z9hG4bK1", "INVITE")));
}

// ---- The engine's 2xx to an incoming INVITE (real timer thread, short T1) ----

class InviteAnswerTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        engine->SetRetransmitInterval(10ms);
    }
    // An incoming call, answered: returns the 200 OK sent.
    std::string AnsweredCall(const std::string& callID, ISipCallPtr& call) {
        engine->ReceiveDatagram(IncomingInvite(callID, 101));
        call = engine->GetCalls().front();
        call->SetState(csRinging);
        engine->Answer(call);
        return Last().data;
    }
    long Copies(const std::string& text) {
        std::lock_guard lock(sentLock);
        return std::count_if(sent.begin(), sent.end(), [&](const Sent& s) { return s.data == text; });
    }
    bool SentLineStartingWith(const std::string& start) {
        std::lock_guard lock(sentLock);
        return std::any_of(sent.begin(), sent.end(),
                           [&](const Sent& s) { return s.data.starts_with(start); });
    }
    static bool WaitFor(const std::function<bool()>& done) {
        for (int i = 0; i < 3000 && !done(); ++i)
            std::this_thread::sleep_for(10ms);
        return done();
    }
};

TEST_F(InviteAnswerTest, TheAnswerIsRepeatedUntilTheAckComes) {
    ISipCallPtr call;
    const std::string ok = AnsweredCall("ack-1", call);
    ASSERT_EQ(FirstLine(ok), "SIP/2.0 200 OK");
    EXPECT_TRUE(WaitFor([&] { return Copies(ok) >= 3; })) << "the 200 OK is repeated while no ACK comes";
    engine->ReceiveDatagram(InDialogRequest("ACK", "ack-1", 101));
    const long acknowledged = Copies(ok);
    // 64*T1 and more: without the ACK ending the repetition the call would be over by now.
    std::this_thread::sleep_for(1s);
    EXPECT_LE(Copies(ok), acknowledged + 1) << "(one copy may have been on its way)";
    EXPECT_EQ(call->GetState(), csActive);
    EXPECT_FALSE(SentLineStartingWith("BYE "));
    EXPECT_EQ(engine->GetCalls().size(), 1u);
}

TEST_F(InviteAnswerTest, WithoutAnAckTheCallEndsWithBye) {
    ISipCallPtr call;
    const std::string ok = AnsweredCall("ack-2", call);
    // An ACK of another call or another INVITE of this one does not stop it.
    engine->ReceiveDatagram(InDialogRequest("ACK", "ack-other", 101));
    engine->ReceiveDatagram(InDialogRequest("ACK", "ack-2", 100));
    EXPECT_TRUE(WaitFor([&] { return engine->GetCalls().empty(); }));
    EXPECT_GE(Copies(ok), 5);
    EXPECT_TRUE(SentLineStartingWith("BYE sip:1002@192.0.2.30:5082 SIP/2.0"));
    EXPECT_EQ(call->GetReason(), "408");
    EXPECT_EQ(events->Count("Disconnect"), 1);
}

// The far end answers our BYE while the call is ending: the call keeps the reason it ended for.
TEST_F(InviteAnswerTest, TheAnswerToOurByeKeepsTheReasonTheCallEndedFor) {
    struct AnswerByeAtDisconnect : Recorder {
        std::function<void()> answer;
        void OnDisconnect(const ISipCallPtr& call) override {
            Recorder::OnDisconnect(call);
            if (answer) answer();  // the 200 arrives before the engine has let go of the call
        }
    };
    auto handler = std::make_shared<AnswerByeAtDisconnect>();
    engine->SetEventHandler(handler);
    handler->answer = [&] {
        std::string bye;
        {
            std::lock_guard lock(sentLock);
            for (const Sent& s : sent)
                if (s.data.starts_with("BYE ")) bye = s.data;
        }
        if (!bye.empty()) engine->ReceiveDatagram(Respond(bye, "200 OK"));
    };
    ISipCallPtr call;
    AnsweredCall("ack-reason", call);
    EXPECT_TRUE(WaitFor([&] { return engine->GetCalls().empty(); }));
    EXPECT_TRUE(SentLineStartingWith("BYE "));
    EXPECT_EQ(call->GetReason(), "408");
    EXPECT_EQ(handler->Count("Disconnect"), 1);
}

TEST_F(InviteAnswerTest, AByeBeforeTheAckEndsTheRepetition) {
    ISipCallPtr call;
    const std::string ok = AnsweredCall("ack-3", call);
    EXPECT_TRUE(WaitFor([&] { return Copies(ok) >= 2; }));
    engine->ReceiveDatagram(InDialogRequest("BYE", "ack-3", 102));
    EXPECT_TRUE(engine->GetCalls().empty());
    const long atBye = Copies(ok);
    std::this_thread::sleep_for(1s);
    EXPECT_LE(Copies(ok), atBye + 1);
    EXPECT_FALSE(SentLineStartingWith("BYE "));
}

// A refusal is repeated as well until its ACK comes, although the call left the engine with it; without
// an ACK it is given up after 64*T1, quietly: there is no dialog to end.
TEST_F(InviteAnswerTest, ARefusalIsRepeatedUntilItsAckComesAfterTheCallIsGone) {
    for (const bool acknowledged : {true, false}) {
        SCOPED_TRACE(acknowledged ? "acknowledged" : "never acknowledged");
        const std::string callID = acknowledged ? "busy-1" : "busy-2";
        engine->ReceiveDatagram(IncomingInvite(callID, 101));
        ASSERT_EQ(engine->GetCalls().size(), 1u);
        auto call = engine->GetCalls().front();
        engine->SendBusy(call);
        const std::string busy = Last().data;
        ASSERT_EQ(FirstLine(busy), "SIP/2.0 486 Busy here");
        engine->RemoveCall(call);  // as the phone does after refusing
        EXPECT_TRUE(WaitFor([&] { return Copies(busy) >= 3; })) << "repeated while no ACK comes";
        if (acknowledged) engine->ReceiveDatagram(InDialogRequest("ACK", callID, 101));
        const long atAck = Copies(busy);
        std::this_thread::sleep_for(1s);  // past 64*T1
        const long settled = Copies(busy);
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(Copies(busy), settled) << "the repetition has ended";
        // Acknowledged: one copy may have been on its way. Not: sent at 0, 1, 3, 7, 15, 31 and 63 T1.
        EXPECT_LE(settled, acknowledged ? atAck + 1 : 7);
        EXPECT_FALSE(SentLineStartingWith("BYE "));
    }
}

// A re-INVITE's 2xx is repeated as well and its own ACK ends it; the call stays.
TEST_F(InviteAnswerTest, AReinviteAnswerWaitsForItsOwnAck) {
    ISipCallPtr call;
    AnsweredCall("ack-4", call);
    engine->ReceiveDatagram(InDialogRequest("ACK", "ack-4", 101));
    const std::string sdp =
        "v=0\r\no=- 5 6 IN IP4 192.0.2.30\r\ns=-\r\nc=IN IP4 192.0.2.30\r\nt=0 0\r\nm=audio 31002 RTP/AVP "
        "0\r\n";
    engine->ReceiveDatagram(InDialogRequest("INVITE", "ack-4", 102, sdp));
    const std::string ok = Last().data;
    ASSERT_EQ(FirstLine(ok), "SIP/2.0 200 OK");
    ASSERT_NE(ok.find("CSeq: 102 INVITE"), std::string::npos);
    EXPECT_TRUE(WaitFor([&] { return Copies(ok) >= 3; }));
    engine->ReceiveDatagram(InDialogRequest("ACK", "ack-4", 102));
    const long acknowledged = Copies(ok);
    std::this_thread::sleep_for(1s);
    EXPECT_LE(Copies(ok), acknowledged + 1);
    EXPECT_EQ(call->GetState(), csActive);
    EXPECT_FALSE(SentLineStartingWith("BYE "));
}

// A far end whose ACK comes before our send of the 200 has returned (read by the receiving thread while
// the sender is still on its way out): the ACK ends the repetition all the same. (The ACK is handed in
// from the send itself; it takes no lock beyond the one the send holds.)
TEST_F(InviteAnswerTest, AnAckReadBeforeTheAnswersSendReturnedEndsItsRepetition) {
    // Shared with the hook, which outlives this body (the tear-down's BYE goes through it).
    auto acknowledge = std::make_shared<bool>(true);
    engine->SetSendHook([this, acknowledge](const std::string& data, const std::string& ip, int port) {
        {
            std::lock_guard lock(sentLock);
            sent.push_back({data, ip, port});
        }
        if (*acknowledge && data.starts_with("SIP/2.0 200 OK") && Header(data, "CSeq") == "101 INVITE")
            engine->ReceiveDatagram(InDialogRequest("ACK", "ack-early", 101));
    });
    ISipCallPtr call;
    const std::string ok = AnsweredCall("ack-early", call);

    // 64*T1 and more: a repeated 200 would have gone out by now and the call ended with BYE.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(Copies(ok), 1);
    EXPECT_EQ(call->GetState(), csActive);
    EXPECT_FALSE(SentLineStartingWith("BYE "));
    *acknowledge = false;
}

}  // namespace
}  // namespace vela::voice
