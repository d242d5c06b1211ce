// The relay greeting and the pairing rules, without sockets.
#include <gtest/gtest.h>

#include "client/remote/sharing/RelayHello.h"
#include "tools/vela-relay/PairingBook.h"

namespace vela::relay {
namespace {

using sharing::ParseHello;
using sharing::ParseReply;
using sharing::RelayHello;
using sharing::RelayReply;
using sharing::RelayReplyKind;
using sharing::RelayRole;

TEST(RelayGreeting, ParsesWellFormedLinesAndRejectsEverythingElse) {
    struct Row {
        const char* line;
        std::optional<RelayHello> expected;
    };
    const Row rows[] = {
        {"VELA-RELAY 1 SHARE 69767108 471285", RelayHello{RelayRole::Share, 69767108, "471285"}},
        {"VELA-RELAY 1 VIEW -5 1", RelayHello{RelayRole::View, -5, "1"}},
        {"VELA-RELAY 1 VIEW 2147483647 1234567890123456",
         RelayHello{RelayRole::View, 2147483647, "1234567890123456"}},
        {"VELA-RELAY 1 VIEW -2147483648 00", RelayHello{RelayRole::View, -2147483647 - 1, "00"}},
        {"VELA-RELAY 1 VIEW 2147483648 12", std::nullopt},        // session out of range
        {"VELA-RELAY 1 VIEW 1 12345678901234567", std::nullopt},  // code too long
        {"VELA-RELAY 1 VIEW 1 47 12 85", std::nullopt},           // spaces stay out of the code
        {"VELA-RELAY 1 VIEW 1 12a", std::nullopt},
        {"VELA-RELAY 1 VIEW 1 ", std::nullopt},
        {"VELA-RELAY 1 VIEW +1 12", std::nullopt},
        {"VELA-RELAY 1 VIEW - 12", std::nullopt},
        {"VELA-RELAY 2 VIEW 1 12", std::nullopt},
        {"VELA-RELAY 1 WATCH 1 12", std::nullopt},
        {"VELA-RELAY 1  VIEW 1 12", std::nullopt},
        {"vela-relay 1 VIEW 1 12", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ParseHello(row.line), row.expected) << row.line;
}

TEST(RelayGreeting, RoundTripsAndEveryTruncationIsRejected) {
    const RelayHello hello{RelayRole::View, -69767107, "471285"};
    const std::string line = FormatHello(hello);
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(ParseHello(std::string_view(line).substr(0, line.size() - 1)), hello);
    for (std::size_t cut = 0; cut + 2 < line.size(); ++cut) {
        const auto parsed = ParseHello(std::string_view(line).substr(0, cut));
        EXPECT_TRUE(!parsed || *parsed != hello) << cut;
    }
}

TEST(RelayGreeting, RepliesRoundTripAndCodesKeepOnlyDigits) {
    for (const RelayReply& reply : {RelayReply{RelayReplyKind::Wait, {}}, RelayReply{RelayReplyKind::Ok, {}},
                                    RelayReply{RelayReplyKind::No, "wrong access code"}}) {
        const std::string line = FormatReply(reply);
        EXPECT_EQ(ParseReply(std::string_view(line).substr(0, line.size() - 1)), reply) << line;
    }
    EXPECT_EQ(ParseReply("NO "), std::nullopt);
    EXPECT_EQ(ParseReply("NO a\x01"), std::nullopt);
    EXPECT_EQ(ParseReply("OKAY"), std::nullopt);
    EXPECT_EQ(sharing::CodeDigits("47 12 85"), "471285");
    EXPECT_EQ(sharing::CodeDigits(" 4-7x"), "47");
}

RelayHello Share(std::int32_t session, const char* code) {
    return {RelayRole::Share, session, code};
}
RelayHello View(std::int32_t session, const char* code) {
    return {RelayRole::View, session, code};
}

TEST(PairingBook, FollowsTheSequenceOfOffers) {
    using namespace std::chrono_literals;
    const Clock::time_point t0{};
    struct Step {
        const char* what;
        ConnectionId connection;
        RelayHello hello;
        Clock::duration at;
        Outcome expected;
        int wrongAfter;
    };
    // Three wrong codes lock a session number for 60 s; the lock drops the waiting sharer.
    const Step steps[] = {
        {"viewer before any sharer", 1, View(7, "111111"), 0s, {Verdict::NoSharer}, 0},
        {"sharer registers", 2, Share(7, "471285"), 0s, {Verdict::Wait}, 0},
        {"second sharer, same number", 3, Share(7, "000000"), 0s, {Verdict::SessionBusy}, 0},
        {"other number is independent", 4, Share(8, "101010"), 0s, {Verdict::Wait}, 0},
        {"wrong code", 5, View(7, "471286"), 1s, {Verdict::WrongCode}, 1},
        {"code prefix is wrong", 6, View(7, "47128"), 2s, {Verdict::WrongCode}, 2},
        {"right code pairs", 7, View(7, "471285"), 3s, {Verdict::Paired, 2}, 0},
        {"pairing is forgotten after use", 8, View(7, "471285"), 4s, {Verdict::NoSharer}, 0},
        {"sharer again", 9, Share(7, "121212"), 5s, {Verdict::Wait}, 0},
        {"wrong 1", 10, View(7, "000001"), 6s, {Verdict::WrongCode}, 1},
        {"wrong 2", 11, View(7, "000002"), 6s, {Verdict::WrongCode}, 2},
        {"wrong 3 locks and drops the sharer", 12, View(7, "000003"), 6s, {Verdict::WrongCode, 0, 9}, 3},
        {"locked even with the right code", 13, View(7, "121212"), 7s, {Verdict::LockedOut}, 3},
        {"locked for sharers too", 14, Share(7, "121212"), 65s, {Verdict::LockedOut}, 3},
        {"other number unaffected", 15, View(8, "101010"), 7s, {Verdict::Paired, 4}, 0},
        {"lock runs out", 16, Share(7, "343434"), 67s, {Verdict::Wait}, 0},
        {"fresh count after the lock", 17, View(7, "000000"), 68s, {Verdict::WrongCode}, 1},
    };
    PairingBook book({3, 60s});
    for (const Step& step : steps) {
        EXPECT_EQ(book.Offer(step.connection, step.hello, t0 + step.at), step.expected) << step.what;
        EXPECT_EQ(book.WrongCodes(step.hello.session), step.wrongAfter) << step.what;
    }
}

TEST(PairingBook, AWithdrawnSharerFreesItsNumber) {
    PairingBook book;
    const Clock::time_point now{};
    EXPECT_EQ(book.Offer(1, Share(5, "12"), now).verdict, Verdict::Wait);
    book.Withdraw(1);
    EXPECT_FALSE(book.IsWaiting(5));
    EXPECT_EQ(book.Offer(2, View(5, "12"), now).verdict, Verdict::NoSharer);
    EXPECT_EQ(book.Offer(3, Share(5, "34"), now).verdict, Verdict::Wait);
    book.Withdraw(99);  // unknown: nothing changes
    EXPECT_EQ(book.Offer(4, View(5, "34"), now), (Outcome{Verdict::Paired, 3}));
}

}  // namespace
}  // namespace vela::relay
