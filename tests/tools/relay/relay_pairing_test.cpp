// The relay greeting, the pairing rules and the connection quota, without sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>
#include <vector>

#include "client/remote/sharing/RelayHello.h"
#include "tools/vela-relay/PairingBook.h"
#include "tools/vela-relay/SourceQuota.h"

namespace vela::relay {
namespace {

using sharing::ParseHello;
using sharing::ParseReply;
using sharing::RelayHello;
using sharing::RelayReply;
using sharing::RelayReplyKind;
using sharing::RelayRole;

// ParseHello must turn each line into exactly the expected hello, or reject it with nullopt. The
// accepted rows span the whole int32 session range and codes of one to sixteen digits. The
// rejected rows cover a seventeen-digit code, spaces or letters inside the code, a plus sign or a
// bare minus, another version or role, a doubled space, a lower-case tag and an empty line.
TEST(RelayGreeting, ParsesWellFormedLinesAndRejectsEverythingElse) {
    struct Row {
        const char* line;
        std::optional<RelayHello> expected;
    };
    // The lowest session is written as -2147483647 - 1 because the literal 2147483648 does not fit
    // in an int, so negating it would not give an int.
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
    // Streaming the line into the failure message makes a failing row name itself.
    for (const Row& row : rows)
        EXPECT_EQ(ParseHello(row.line), row.expected) << row.line;
}

// FormatHello ends the line with '\n', but ParseHello takes it without that newline. The shortest
// prefixes must fail. A prefix that drops only trailing code digits, such as code "4712", may
// still parse, so the loop demands only a result other than the full hello.
TEST(RelayGreeting, RoundTripsAndEveryTruncationIsRejected) {
    // A negative session checks that the minus sign survives formatting and parsing.
    const RelayHello hello{RelayRole::View, -69767107, "471285"};
    const std::string line = FormatHello(hello);
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(ParseHello(std::string_view(line).substr(0, line.size() - 1)), hello);
    for (std::size_t cut = 0; cut + 2 < line.size(); ++cut) {
        const auto parsed = ParseHello(std::string_view(line).substr(0, cut));
        EXPECT_TRUE(!parsed || *parsed != hello) << cut;
    }
}

// Each reply kind must survive FormatReply and ParseReply. A NO with an empty reason, a reason
// holding a control character, or an unknown word is rejected. CodeDigits keeps only the digits,
// in order, so "47 12 85" becomes "471285".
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

// Share and View build the hellos the pairing tables below use.
RelayHello Share(std::int32_t session, const char* code) {
    return {RelayRole::Share, session, code};
}
RelayHello View(std::int32_t session, const char* code) {
    return {RelayRole::View, session, code};
}

TEST(PairingBook, FollowsTheSequenceOfOffers) {
    using namespace std::chrono_literals;
    // Each step runs at t0 plus its own offset, so every period is measured in test time and the
    // test never sleeps.
    const Clock::time_point t0{};
    struct Step {
        const char* what;
        ConnectionId connection;
        const char* source;
        RelayHello hello;
        Clock::duration at;
        // For Paired, the Outcome also carries the matched sharer's connection. At step 9,
        // {Paired, 3} is connection 3, the customer's Share(7, "471285").
        Outcome expected;
        int strangerWrong;  // wrong codes counted against the stranger's address afterwards
    };
    // Three wrong codes from one address lock that address for 60 s; nobody else is touched.
    const char* customer = "192.0.2.10";
    const char* consultant = "198.51.100.7";
    const char* stranger = "203.0.113.66";
    // Step 1 is NoSharer because nothing was shared under 7 yet. Step 8 shows that a locked
    // address is refused even with the right code, and its count stays at 3. By 64 s the lock from
    // the third wrong code, made at 3 s, has run out, and the wrong codes at 1, 2 and 3 s are more
    // than 60 s back, so the count restarts at 1.
    const Step steps[] = {
        {"viewer before any sharer", 1, consultant, View(7, "111111"), 0s, {Verdict::NoSharer}, 0},
        {"a stranger announces first", 2, stranger, Share(7, "000000"), 0s, {Verdict::Wait}, 0},
        {"the customer still shares", 3, customer, Share(7, "471285"), 0s, {Verdict::Wait}, 0},
        {"other number is independent", 4, customer, Share(8, "101010"), 0s, {Verdict::Wait}, 0},
        {"stranger's wrong code 1", 5, stranger, View(7, "471286"), 1s, {Verdict::WrongCode}, 1},
        {"a code prefix is wrong", 6, stranger, View(7, "47128"), 2s, {Verdict::WrongCode}, 2},
        {"wrong 3 locks the stranger", 7, stranger, View(7, "999999"), 3s, {Verdict::WrongCode}, 3},
        {"locked even with the right code", 8, stranger, View(7, "471285"), 4s, {Verdict::LockedOut}, 3},
        {"the consultant pairs with the customer",
         9,
         consultant,
         View(7, "471285"),
         5s,
         {Verdict::Paired, 3},
         3},
        {"the pairing is forgotten after use",
         10,
         consultant,
         View(7, "471285"),
         6s,
         {Verdict::WrongCode},
         3},
        {"the stranger's own sharer still waits",
         11,
         consultant,
         View(7, "000000"),
         7s,
         {Verdict::Paired, 2},
         3},
        {"a locked address may still share", 12, stranger, Share(9, "121212"), 8s, {Verdict::Wait}, 3},
        {"other number unaffected by the lock",
         13,
         consultant,
         View(8, "101010"),
         9s,
         {Verdict::Paired, 4},
         3},
        {"the lock runs out", 14, stranger, View(9, "000001"), 64s, {Verdict::WrongCode}, 1},
        {"right code after the lock", 15, stranger, View(9, "121212"), 65s, {Verdict::Paired, 12}, 1},
    };
    // By the table, the first two settings are the number of wrong codes that locks an address and
    // the length of the lock.
    PairingBook book({3, 60s});
    for (const Step& step : steps) {
        EXPECT_EQ(book.Offer(step.connection, step.source, step.hello, t0 + step.at), step.expected)
            << step.what;
        // The stranger's count is checked after every step, pinning it at each point.
        EXPECT_EQ(book.WrongCodes(stranger), step.strangerWrong) << step.what;
    }
    // The consultant's two (a number nobody shared under yet, a used-up code) were a period ago.
    EXPECT_EQ(book.WrongCodes(consultant), 0);
    // The customer only shared, so no wrong codes are counted against that address.
    EXPECT_EQ(book.WrongCodes(customer), 0);
}

// Wrong codes from many addresses: each waiting sharer takes a handful, then it is sent away.
TEST(PairingBook, AWaitingSharerIsSentAwayAfterAHandfulOfWrongCodesFromAnywhere) {
    // A limit of 100 keeps any one address from being locked. The third setting caps the wrong
    // codes a waiting sharer can absorb.
    PairingBook book({100, std::chrono::seconds(60), 3});
    // All steps share one instant, so no time passes in this test.
    const Clock::time_point now{};
    struct Step {
        const char* what;
        ConnectionId connection;
        const char* source;
        RelayHello hello;
        Outcome expected;
        // Waiting(5) is the number of sharers still waiting under session 5.
        int waiting;  // sharers under 5 afterwards
    };
    // The Outcome's third field lists the connections sent away. The customer took x1, x2 and x3
    // and leaves at step 5. The second sharer arrived after x1 and so took only x2 and x3. At step
    // 6 the consultant's "12" no longer matches anyone and becomes that sharer's third wrong code,
    // so connection 3 leaves as well.
    const Step steps[] = {
        {"the customer shares", 1, "customer", Share(5, "12"), {Verdict::Wait}, 1},
        {"guess from x1", 2, "x1", View(5, "01"), {Verdict::WrongCode}, 1},
        {"a second sharer under the number", 3, "other", Share(5, "34"), {Verdict::Wait}, 2},
        {"guess from x2", 4, "x2", View(5, "02"), {Verdict::WrongCode}, 2},
        {"the third wrong code sends the customer away",
         5,
         "x3",
         View(5, "03"),
         {Verdict::WrongCode, 0, {1}},
         1},
        {"the right code is too late", 6, "consultant", View(5, "12"), {Verdict::WrongCode, 0, {3}}, 0},
        {"nobody is left", 7, "consultant", View(5, "34"), {Verdict::NoSharer}, 0},
        {"another number is untouched", 8, "customer", Share(6, "12"), {Verdict::Wait}, 0},
        {"and pairs", 9, "consultant", View(6, "12"), {Verdict::Paired, 8}, 0},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(book.Offer(step.connection, step.source, step.hello, now), step.expected) << step.what;
        EXPECT_EQ(book.Waiting(5), step.waiting) << step.what;
    }
}

// What a stranger sees does not depend on whether anybody shares under the number he tries.
TEST(PairingBook, AStrangerCannotTellANumberInUseFromAFreeOne) {
    using namespace std::chrono_literals;
    const Clock::time_point t0{};
    std::vector<std::string> seen[2];
    for (const bool inUse : {false, true}) {
        // The third setting of 100 keeps the customer's sharer from being sent away by the five
        // guesses.
        PairingBook book({3, 60s, 100});
        if (inUse) book.Offer(1, "customer", Share(5, "471285"), t0);
        for (int i = 0; i < 5; ++i) {
            const auto outcome =
                book.Offer(10 + i, "stranger", View(5, "000000"), t0 + std::chrono::seconds(i));
            // Entries are indexed by inUse, so index 0 is the free number and index 1 is the
            // number in use. Only the reply text is compared, so a free number must read exactly
            // like a wrong code.
            seen[inUse].push_back(VerdictReply(outcome.verdict));
        }
        // The final wrong-code count is compared as well, so the lock must come at the same
        // attempt in both runs.
        seen[inUse].push_back(std::to_string(book.WrongCodes("stranger")));
    }
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[1].front(), "wrong session number or access code");
    // Index 3 is the fourth guess, the first one after three wrong codes.
    EXPECT_EQ(seen[1][3], "too many wrong access codes, try later");
}

TEST(PairingBook, SharersUnderOneNumberPairByCodeTheNewestFirstAndWithdrawAlone) {
    PairingBook book;
    const Clock::time_point now{};
    EXPECT_EQ(book.Offer(1, "a", Share(5, "12"), now).verdict, Verdict::Wait);
    EXPECT_EQ(book.Offer(2, "b", Share(5, "34"), now).verdict, Verdict::Wait);
    // Connections 1 and 3 now wait with the same code, and both are counted.
    EXPECT_EQ(book.Offer(3, "a", Share(5, "12"), now).verdict, Verdict::Wait);  // a new attempt, same code
    EXPECT_EQ(book.Waiting(5), 3);
    book.Withdraw(2);
    book.Withdraw(99);  // unknown: nothing changes
    EXPECT_EQ(book.Waiting(5), 2);
    EXPECT_EQ(book.Offer(4, "c", View(5, "34"), now).verdict, Verdict::WrongCode);
    // With a matching code, the newest sharer (connection 3) is paired first and is then removed.
    EXPECT_EQ(book.Offer(5, "c", View(5, "12"), now), (Outcome{Verdict::Paired, 3}));
    EXPECT_EQ(book.Offer(6, "c", View(5, "12"), now), (Outcome{Verdict::Paired, 1}));
    // Both "12" sharers are used up, and connection 2 was withdrawn earlier.
    EXPECT_EQ(book.Offer(7, "c", View(5, "12"), now).verdict, Verdict::NoSharer);
}

TEST(PairingBook, AWrongCountLastsOneLockoutPeriod) {
    using namespace std::chrono_literals;
    PairingBook book({3, 60s});
    const Clock::time_point t0{};
    book.Offer(1, "s", Share(5, "12"), t0);
    book.Offer(2, "x", View(5, "99"), t0);
    book.Offer(3, "x", View(5, "98"), t0 + 30s);
    EXPECT_EQ(book.WrongCodes("x"), 2);
    // Two wrong codes stay below the limit of three, so this attempt is WrongCode rather than
    // LockedOut.
    EXPECT_EQ(book.Offer(4, "x", View(5, "97"), t0 + 61s).verdict, Verdict::WrongCode);
    // The count expected at 61 s is 1, not 3, even though the wrong code at 30 s is only 31 s old.
    EXPECT_EQ(book.WrongCodes("x"), 1);  // the first two were more than a period ago
}

TEST(SourceQuota, CountsEverySourcesConnectionsPairedOnesIncludedBelowTheTotal) {
    using enum SourceQuota::Admission;
    SourceQuota quota({6, 2, 3});  // 6 in all, 2 unpaired and 3 in all from one source
    struct Step {
        const char* what;
        char action;  // 'a' admit, 'p' paired, 'r' release unpaired, 'R' release paired
        const char* source;
        SourceQuota::Admission expected;  // with 'a'
        int held, unpaired, total;        // of source, and in all, afterwards
    };
    // Held counts both paired and unpaired connections. Pairing lowers only the unpaired count, so
    // at "a pairs again" a holds 3, of which 1 is unpaired. Its next Admit fails on the per-source
    // total of 3, not on the limit of 2 unpaired.
    const Step steps[] = {
        {"first from a", 'a', "a", Admitted, 1, 1, 1},
        {"second from a", 'a', "a", Admitted, 2, 2, 2},
        {"a has two unpaired", 'a', "a", SourceFull, 2, 2, 2},
        {"a pairs one", 'p', "a", Admitted, 2, 1, 2},
        {"so a may start another", 'a', "a", Admitted, 3, 2, 3},
        {"a pairs again", 'p', "a", Admitted, 3, 1, 3},
        {"paired ones count too: a holds three", 'a', "a", SourceFull, 3, 1, 3},
        {"a paired one ends", 'R', "a", Admitted, 2, 1, 2},
        {"room for a again", 'a', "a", Admitted, 3, 2, 3},
        {"b", 'a', "b", Admitted, 1, 1, 4},
        {"c", 'a', "c", Admitted, 1, 1, 5},
        {"d", 'a', "d", Admitted, 1, 1, 6},
        {"the relay is full", 'a', "e", RelayFull, 0, 0, 6},
        {"an unpaired one of d ends", 'r', "d", Admitted, 0, 0, 5},
        {"room for e", 'a', "e", Admitted, 1, 1, 6},
    };
    for (const Step& step : steps) {
        switch (step.action) {
            case 'a':
                // Only 'a' steps check the expected admission; the other rows fill that field with
                // Admitted.
                EXPECT_EQ(quota.Admit(step.source), step.expected) << step.what;
                break;
            case 'p':
                quota.Paired(step.source);
                break;
            default:
                // The default branch serves both 'r' and 'R'. The flag tells Release whether the
                // ending connection had been paired.
                quota.Release(step.source, step.action == 'R');
        }
        EXPECT_EQ(quota.Held(step.source), step.held) << step.what;
        EXPECT_EQ(quota.Unpaired(step.source), step.unpaired) << step.what;
        EXPECT_EQ(quota.Total(), step.total) << step.what;
    }
}

// IPv4 keys by the full address, and an IPv4-mapped IPv6 address keys by the IPv4 address inside
// it. Other IPv6 addresses key by their /64 prefix, so both 2001:db8:1:2 addresses count as one
// source.
TEST(SourceQuota, KeysIPv4ByAddressAndIPv6ByItsSlash64) {
    struct Row {
        const char* address;
        const char* key;
    };
    const Row rows[] = {
        {"127.0.0.2", "127.0.0.2"},
        {"::ffff:192.0.2.1", "192.0.2.1"},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"::1", "::/64"},
    };
    for (const Row& row : rows) {
        sockaddr_storage storage{};
        // IPv4 parsing is tried first. An IPv6 string fails it and falls through to AF_INET6, and
        // the assertion ends the test if that parse fails too.
        if (inet_pton(AF_INET, row.address, &reinterpret_cast<sockaddr_in*>(&storage)->sin_addr) == 1) {
            storage.ss_family = AF_INET;
        } else {
            ASSERT_EQ(inet_pton(AF_INET6, row.address, &reinterpret_cast<sockaddr_in6*>(&storage)->sin6_addr),
                      1);
            storage.ss_family = AF_INET6;
        }
        EXPECT_EQ(SourceKey(reinterpret_cast<const sockaddr*>(&storage)), row.key) << row.address;
    }
}

}  // namespace
}  // namespace vela::relay
