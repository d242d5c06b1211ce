// The relay over real TLS on loopback: pairing, piping, refusals, strangers and slow peers from other
// loopback addresses, certificate checks.
#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <csignal>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "client/remote/sharing/RelayLink.h"
#include "tools/relay/RelayFixture.h"
#include "tools/relay/RelayProbe.h"

namespace vela::sharing {
namespace {

using test::InProcessRelay;
using test::RelayProbe;

// A relay that closes a connection must fail the next write, not end the test with SIGPIPE.
const bool kPipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

const std::atomic<bool> kNever{false};

RelayReply Next(RelayLink& link) {
    const auto reply = link.NextReply(kNever);
    return reply.value_or(RelayReply{});
}

std::string ReadExactly(RelayLink& link, std::size_t size) {
    std::string text(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        const int n = SSL_read(link.End().ssl, text.data() + got, static_cast<int>(size - got));
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    return text;
}

TEST(RelayLink, PairsOnTheRightCodePipesBothWaysAndForgetsThePairing) {
    InProcessRelay relay;
    RelayLink sharer("127.0.0.1", relay.Port(), relay.CAFile());
    sharer.SendHello({RelayRole::Share, 1234, "471285"});
    EXPECT_EQ(Next(sharer).kind, RelayReplyKind::Wait);

    RelayLink viewer("localhost", relay.Port(), relay.CAFile());
    viewer.SendHello({RelayRole::View, 1234, "471285"});
    EXPECT_EQ(Next(viewer).kind, RelayReplyKind::Ok);
    EXPECT_EQ(Next(sharer).kind, RelayReplyKind::Ok);

    WriteAll(sharer.End(), "RFB 003.008\n");
    EXPECT_EQ(ReadExactly(viewer, 12), "RFB 003.008\n");
    const std::string big(200000, 'x');
    auto reader = std::async(std::launch::async, [&] { return ReadExactly(sharer, big.size() + 1); });
    WriteAll(viewer.End(), big + "\n");
    EXPECT_EQ(reader.get(), big + "\n");

    RelayLink late("127.0.0.1", relay.Port(), relay.CAFile());
    late.SendHello({RelayRole::View, 1234, "471285"});
    EXPECT_EQ(Next(late), (RelayReply{RelayReplyKind::No, "wrong session number or access code"}));
}

TEST(RelayLink, MalformedGreetingIsRefused) {
    InProcessRelay relay;
    RelayLink junk("127.0.0.1", relay.Port(), relay.CAFile());
    WriteAll(junk.End(), "GET / HTTP/1.0\n");
    EXPECT_EQ(Next(junk).reason, "malformed greeting");
}

// Session numbers follow from phone numbers: a stranger who knows one must neither lock the customer
// out with wrong codes nor take the number by announcing himself first.
TEST(RelayStranger, WrongCodesCostTheirSenderAndAnEarlierAnnouncementShutsNobodyOut) {
    InProcessRelay relay({2, std::chrono::seconds(600)});
    constexpr std::int32_t kSession = -77;
    RelayProbe strangerSharer("127.0.0.2", relay.Port());
    ASSERT_TRUE(strangerSharer.StartTls(relay.CAFile()));
    strangerSharer.Greet({RelayRole::Share, kSession, "111111"});
    ASSERT_EQ(strangerSharer.Reply(), (RelayReply{RelayReplyKind::Wait, {}}));

    RelayLink customer("127.0.0.1", relay.Port(), relay.CAFile());
    customer.SendHello({RelayRole::Share, kSession, "471285"});
    ASSERT_EQ(Next(customer).kind, RelayReplyKind::Wait);
    EXPECT_EQ(relay.Server().SharersWaiting(kSession), 2);

    struct Guess {
        const char* code;
        const char* reply;
    };
    const Guess guesses[] = {
        {"999999", "wrong session number or access code"},
        {"999998", "wrong session number or access code"},
        {"471285", "too many wrong access codes, try later"}};  // locked: even the right one
    for (const Guess& guess : guesses) {
        RelayProbe stranger("127.0.0.2", relay.Port());
        ASSERT_TRUE(stranger.StartTls(relay.CAFile()));
        stranger.Greet({RelayRole::View, kSession, guess.code});
        EXPECT_EQ(stranger.Reply(), (RelayReply{RelayReplyKind::No, guess.reply})) << guess.code;
    }
    EXPECT_EQ(relay.Server().WrongCodes("127.0.0.2"), 2);
    EXPECT_EQ(relay.Server().SharersWaiting(kSession), 2);  // nobody was dropped

    // The consultant, from an address of his own, pairs with the customer by the customer's code.
    RelayProbe consultant("127.0.0.3", relay.Port());
    ASSERT_TRUE(consultant.StartTls(relay.CAFile()));
    consultant.Greet({RelayRole::View, kSession, "471285"});
    EXPECT_EQ(consultant.Reply(), (RelayReply{RelayReplyKind::Ok, {}}));
    EXPECT_EQ(Next(customer).kind, RelayReplyKind::Ok);
    EXPECT_EQ(relay.Server().WrongCodes("127.0.0.3"), 0);
    EXPECT_EQ(relay.Server().SharersWaiting(kSession), 1);  // the stranger's own announcement, unpaired
    EXPECT_TRUE(strangerSharer.Quiet());
}

// Slow and silent connections: none holds a place past the handshake deadline, and from one address
// only a few are held at all, so a customer and a consultant elsewhere still pair.
TEST(RelaySlowPeers, EveryStageOfTheHandshakeHasOneDeadlineThatTricklingDoesNotExtend) {
    relay::RelayOptions options;
    options.handshakeTimeout = std::chrono::seconds(5);  // room for a TLS handshake on a busy machine
    InProcessRelay relay(options);
    const std::string greeting = "VELA-RELAY 1 SHARE 1 " + std::string(100, '1');
    const std::string tlsRecord = std::string("\x16\x03\x01\x40\x00", 5) + std::string(600, '\0');
    struct Row {
        const char* what;
        bool tls;
        std::string trickle;  // empty: silent
    };
    const Row rows[] = {
        {"silent TCP", false, ""},
        {"a TLS hello trickled byte by byte", false, tlsRecord},
        {"a greeting trickled byte by byte after TLS", true, greeting},
    };
    for (const Row& row : rows) {
        RelayProbe slow("127.0.0.2", relay.Port());
        ASSERT_TRUE(slow.Connected()) << row.what;
        if (row.tls) {
            ASSERT_TRUE(slow.StartTls(relay.CAFile())) << row.what;
        }
        if (row.trickle.empty()) {
            EXPECT_EQ(slow.Reply(), std::nullopt) << row.what;  // the relay closes it
        } else {
            EXPECT_TRUE(slow.TrickleUntilClosed(row.trickle, std::chrono::milliseconds(200))) << row.what;
        }
    }
}

TEST(RelaySlowPeers, HeldSlowAndSilentConnectionsFromFewAddressesLeaveRoomForARealPair) {
    relay::RelayOptions options;
    options.handshakeTimeout = std::chrono::seconds(3600);  // only the per-address cap protects here
    options.quota = {256, 16};
    InProcessRelay relay(options);
    std::vector<std::unique_ptr<RelayProbe>> held;
    int slowTls = 0;
    for (int i = 0; i < 256; ++i) {  // 256 TLS connections from four addresses, one greeting byte each
        const std::string source = "127.0.0." + std::to_string(2 + i % 4);
        auto probe = std::make_unique<RelayProbe>(source.c_str(), relay.Port());
        if (probe->StartTls(relay.CAFile()) && probe->Send("V")) ++slowTls;
        held.push_back(std::move(probe));
    }
    for (int i = 0; i < 300; ++i) {  // 300 silent TCP connections from three more
        const std::string source = "127.0.0." + std::to_string(6 + i % 3);
        held.push_back(std::make_unique<RelayProbe>(source.c_str(), relay.Port()));
    }
    EXPECT_EQ(slowTls, 4 * 16);

    RelayLink customer("127.0.0.1", relay.Port(), relay.CAFile());
    customer.SendHello({RelayRole::Share, 4242, "101010"});
    ASSERT_EQ(Next(customer).kind, RelayReplyKind::Wait);
    RelayProbe consultant("127.0.0.9", relay.Port());
    ASSERT_TRUE(consultant.StartTls(relay.CAFile()));
    consultant.Greet({RelayRole::View, 4242, "101010"});
    EXPECT_EQ(consultant.Reply(), (RelayReply{RelayReplyKind::Ok, {}}));
    EXPECT_EQ(Next(customer).kind, RelayReplyKind::Ok);
    EXPECT_LE(relay.Server().Connections(), 7 * 16 + 2);
}

TEST(RelaySlowPeers, ASharerWhoseViewerNeverComesIsSentAway) {
    relay::RelayOptions options;
    options.sharerWait = std::chrono::seconds(1);
    InProcessRelay relay(options);
    RelayLink sharer("127.0.0.1", relay.Port(), relay.CAFile());
    sharer.SendHello({RelayRole::Share, 9, "121212"});
    ASSERT_EQ(Next(sharer).kind, RelayReplyKind::Wait);
    EXPECT_EQ(Next(sharer), (RelayReply{RelayReplyKind::No, "no viewer came in time"}));
    EXPECT_FALSE(relay.Server().IsWaiting(9));
}

// Slow connections from more addresses than the per-address cap can tell apart: each newcomer takes
// the place of the connection longest in its handshake, so a real pair still gets in.
TEST(RelaySlowPeers, SlowConnectionsFromManyAddressesMakeRoomForARealPair) {
    relay::RelayOptions options;
    options.handshakeTimeout = std::chrono::seconds(3600);  // only the making of room helps here
    options.quota = {64, 16, 64};
    InProcessRelay relay(options);
    std::vector<std::unique_ptr<RelayProbe>> held;
    for (int i = 0; i < 80; ++i) {  // silent TCP from ten addresses, eight each: more than the relay holds
        const std::string source = "127.0.0." + std::to_string(10 + i % 10);
        held.push_back(std::make_unique<RelayProbe>(source.c_str(), relay.Port()));
        ASSERT_TRUE(held.back()->Connected()) << i;
    }
    // Once the relay has seen all eighty, sixteen of them are closed (refused, or closed for newer ones).
    const auto closed = [&] {
        return std::count_if(held.begin(), held.end(), [](const auto& probe) { return !probe->Open(); });
    };
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         closed() < 16 && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(closed(), 16);

    RelayLink customer("127.0.0.1", relay.Port(), relay.CAFile());
    customer.SendHello({RelayRole::Share, 5150, "202020"});
    ASSERT_EQ(Next(customer).kind, RelayReplyKind::Wait);
    RelayProbe consultant("127.0.0.2", relay.Port());
    ASSERT_TRUE(consultant.StartTls(relay.CAFile()));
    consultant.Greet({RelayRole::View, 5150, "202020"});
    EXPECT_EQ(consultant.Reply(), (RelayReply{RelayReplyKind::Ok, {}}));
    EXPECT_EQ(Next(customer).kind, RelayReplyKind::Ok);
    EXPECT_LE(relay.Server().Connections(), 64);
}

// Codes guessed from many addresses at one waiting customer: after a handful the customer is sent
// away with a reason of its own, and the number then answers like any other nobody shares under.
TEST(RelayStranger, GuessesFromManyAddressesEndTheWaitingSessionAndTheCustomerIsToldWhy) {
    relay::RelayOptions options;
    options.limits = {100, std::chrono::seconds(600), 3};
    options.sharerWait = std::chrono::seconds(60);  // bounds the wait for the customer's answer
    InProcessRelay relay(options);
    constexpr std::int32_t kSession = 4711;
    RelayLink customer("127.0.0.1", relay.Port(), relay.CAFile());
    customer.SendHello({RelayRole::Share, kSession, "471285"});
    ASSERT_EQ(Next(customer).kind, RelayReplyKind::Wait);
    for (int i = 0; i < 3; ++i) {
        const std::string source = "127.0.0." + std::to_string(20 + i);
        RelayProbe stranger(source.c_str(), relay.Port());
        ASSERT_TRUE(stranger.StartTls(relay.CAFile()));
        stranger.Greet({RelayRole::View, kSession, "00000" + std::to_string(i)});
        EXPECT_EQ(stranger.Reply(), (RelayReply{RelayReplyKind::No, "wrong session number or access code"}))
            << i;
    }
    EXPECT_EQ(Next(customer),
              (RelayReply{RelayReplyKind::No, "too many wrong access codes for this session"}));
    EXPECT_FALSE(relay.Server().IsWaiting(kSession));

    RelayProbe consultant("127.0.0.30", relay.Port());
    ASSERT_TRUE(consultant.StartTls(relay.CAFile()));
    consultant.Greet({RelayRole::View, kSession, "471285"});
    EXPECT_EQ(consultant.Reply(), (RelayReply{RelayReplyKind::No, "wrong session number or access code"}));
}

// One address pairing with itself: its paired connections count against it as well, and a pair that
// moves nothing for the idle limit is ended, which gives its places back.
TEST(RelayQuota, PairedConnectionsCountAgainstTheirAddressAndSilentPairsAreEnded) {
    relay::RelayOptions options;
    options.quota = {64, 16, 4};
    options.pairedIdle = std::chrono::seconds(2);
    InProcessRelay relay(options);
    struct Pair {
        std::unique_ptr<RelayProbe> sharer, viewer;
    };
    std::vector<Pair> pairs;
    for (const std::int32_t session : {1, 2}) {
        Pair pair{std::make_unique<RelayProbe>("127.0.0.2", relay.Port()),
                  std::make_unique<RelayProbe>("127.0.0.2", relay.Port())};
        ASSERT_TRUE(pair.sharer->StartTls(relay.CAFile()));
        pair.sharer->Greet({RelayRole::Share, session, "101010"});
        ASSERT_EQ(pair.sharer->Reply(), (RelayReply{RelayReplyKind::Wait, {}}));
        ASSERT_TRUE(pair.viewer->StartTls(relay.CAFile()));
        pair.viewer->Greet({RelayRole::View, session, "101010"});
        ASSERT_EQ(pair.viewer->Reply(), (RelayReply{RelayReplyKind::Ok, {}}));
        ASSERT_EQ(pair.sharer->Reply(), (RelayReply{RelayReplyKind::Ok, {}}));
        pairs.push_back(std::move(pair));
    }
    EXPECT_EQ(relay.Server().Connections("127.0.0.2"), 4);
    RelayProbe fifth("127.0.0.2", relay.Port());
    EXPECT_FALSE(fifth.StartTls(relay.CAFile()));  // refused at the door
    RelayProbe elsewhere("127.0.0.3", relay.Port());
    EXPECT_TRUE(elsewhere.StartTls(relay.CAFile()));

    // The first pair keeps talking, the second says nothing: only the second is ended.
    const auto talk = [](Pair& pair) {
        return pair.sharer->Send("ping\n") && pair.viewer->Line() == "ping" && pair.viewer->Send("pong\n") &&
               pair.sharer->Line() == "pong";
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((pairs[1].sharer->Open() || pairs[1].viewer->Open()) &&
           std::chrono::steady_clock::now() < deadline)
        ASSERT_TRUE(talk(pairs[0]));
    EXPECT_FALSE(pairs[1].sharer->Open());
    EXPECT_FALSE(pairs[1].viewer->Open());
    EXPECT_TRUE(talk(pairs[0]));

    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         relay.Server().Connections("127.0.0.2") > 2 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    RelayProbe again("127.0.0.2", relay.Port());
    EXPECT_TRUE(again.StartTls(relay.CAFile()));
}

TEST(RelayLink, RefusesARelayWhoseCertificateIsNotTrustedOrNamesAnotherHost) {
    InProcessRelay relay;
    test::ScratchDir other("relay-other-ca");
    test::MakeRelayCertificates(other.path());
    struct Row {
        const char* what;
        std::string host;
        std::string caFile;
        const char* expected;
    };
    const Row rows[] = {
        {"system store only", "127.0.0.1", "", "certificate not trusted"},
        {"another CA", "127.0.0.1", (other.path() / "ca.pem").string(), "certificate not trusted"},
        {"missing CA file", "127.0.0.1", (other.path() / "none.pem").string(), "CA file cannot be read"},
    };
    for (const Row& row : rows) {
        try {
            RelayLink link(row.host, relay.Port(), row.caFile);
            ADD_FAILURE() << row.what << ": connected";
        } catch (const RelayError& e) {
            EXPECT_NE(std::string(e.what()).find(row.expected), std::string::npos)
                << row.what << ": " << e.what();
        }
    }
    // A certificate from the trusted CA but made out for another host.
    test::InProcessRelay elsewhere(relay::PairingLimits{}, {"relay.example"});
    for (const char* host : {"127.0.0.1", "localhost"}) {
        try {
            RelayLink link(host, elsewhere.Port(), elsewhere.CAFile());
            ADD_FAILURE() << host << ": connected";
        } catch (const RelayError& e) {
            EXPECT_NE(std::string(e.what()).find("certificate not trusted"), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace vela::sharing
