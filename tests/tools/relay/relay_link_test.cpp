// The relay over real TLS on loopback: pairing, piping, refusals, attempt limits, certificate checks.
#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <future>

#include "client/remote/sharing/RelayLink.h"
#include "tools/relay/RelayFixture.h"

namespace vela::sharing {
namespace {

using test::InProcessRelay;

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
    EXPECT_EQ(Next(late), (RelayReply{RelayReplyKind::No, "nobody shares under this session number"}));
}

TEST(RelayLink, WrongCodesAreRefusedCountedAndLockTheNumber) {
    InProcessRelay relay({2, std::chrono::seconds(600)});
    RelayLink sharer("127.0.0.1", relay.Port(), relay.CAFile());
    sharer.SendHello({RelayRole::Share, -77, "101010"});
    ASSERT_EQ(Next(sharer).kind, RelayReplyKind::Wait);

    for (int attempt = 1; attempt <= 2; ++attempt) {
        RelayLink guesser("127.0.0.1", relay.Port(), relay.CAFile());
        guesser.SendHello({RelayRole::View, -77, "999999"});
        EXPECT_EQ(Next(guesser), (RelayReply{RelayReplyKind::No, "wrong access code"}));
        EXPECT_EQ(relay.Server().WrongCodes(-77), attempt);
    }
    // The second wrong code locked the number: the waiting sharer is told and dropped.
    EXPECT_EQ(Next(sharer), (RelayReply{RelayReplyKind::No, "too many wrong access codes, try later"}));
    RelayLink rightTooLate("127.0.0.1", relay.Port(), relay.CAFile());
    rightTooLate.SendHello({RelayRole::View, -77, "101010"});
    EXPECT_EQ(Next(rightTooLate).reason, "too many wrong access codes, try later");
}

TEST(RelayLink, MalformedGreetingAndBusyNumberAreRefused) {
    InProcessRelay relay;
    RelayLink first("127.0.0.1", relay.Port(), relay.CAFile());
    first.SendHello({RelayRole::Share, 5, "12"});
    ASSERT_EQ(Next(first).kind, RelayReplyKind::Wait);
    RelayLink second("127.0.0.1", relay.Port(), relay.CAFile());
    second.SendHello({RelayRole::Share, 5, "34"});
    EXPECT_EQ(Next(second).reason, "this session number is already shared");

    RelayLink junk("127.0.0.1", relay.Port(), relay.CAFile());
    WriteAll(junk.End(), "GET / HTTP/1.0\n");
    EXPECT_EQ(Next(junk).reason, "malformed greeting");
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
    test::InProcessRelay elsewhere({}, {"relay.example"});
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
