// The engine's UDP transport thread on loopback, the socket helpers, local addresses and STUN vectors.
#include "client/voice/LocalAddress.h"
#include "client/voice/SipEngineTypes.h"
#include "client/voice/SipTransport.h"
#include "client/voice/Stun.h"
#include "support/PeerProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vela::voice {
namespace {

using namespace std::chrono_literals;

// Collects what the socket thread reports.
struct Inbox {
    // The socket thread's callbacks append to datagrams and errors under mutex while the test
    // thread waits on cv; keepAlives is atomic because it is only counted and polled, never read
    // with the vectors.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> datagrams, errors;
    std::atomic<int> keepAlives{0};

    // Blocks for up to five seconds until at least datagramCount datagrams and errorCount errors
    // have arrived, and returns false on timeout, so callers assert on the result before they
    // index the vectors. The predicate is checked under the lock first, so a notification sent
    // before the wait began is not lost.
    bool WaitFor(std::size_t datagramCount, std::size_t errorCount = 0) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 5s,
                           [&] { return datagrams.size() >= datagramCount && errors.size() >= errorCount; });
    }
};

// Sends one datagram to the loopback address at port from a fresh socket and closes it. Return
// values go unchecked; the waits on Inbox are what show that the datagram arrived.
void SendTo(int port, const std::string& data) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::close(fd);
}

// Port 0 lets the system choose a free port, which LocalPort reads back. The three callbacks
// receive datagrams, error texts and keep-alive ticks, and the last argument sets the keep-alive
// interval to 30 ms.
TEST(SipTransport, ReceivesDatagramsReportsOversizedOnesAndKeepsGoing) {
    Inbox inbox;
    TUdpSocket socket(
        0,
        [&](const char* data, std::size_t length) {
            std::lock_guard lock(inbox.mutex);
            inbox.datagrams.emplace_back(data, length);
            inbox.cv.notify_all();
        },
        [&](const std::string& text) {
            std::lock_guard lock(inbox.mutex);
            inbox.errors.push_back(text);
            inbox.cv.notify_all();
        },
        [&] { ++inbox.keepAlives; }, 30ms);
    const int port = socket.LocalPort();
    ASSERT_GT(port, 0);
    SendTo(port, "OPTIONS sip:x SIP/2.0\r\n\r\n");
    ASSERT_TRUE(inbox.WaitFor(1));
    SendTo(port, std::string(4200, 'x'));  // larger than the 4096-byte read
    // The short datagram after the oversized one shows that the thread kept reading. WaitFor(2, 1)
    // needs it as the second datagram, together with the one error.
    SendTo(port, "\r\n\r\n");
    ASSERT_TRUE(inbox.WaitFor(2, 1)) << inbox.datagrams.size() << " datagrams, " << inbox.errors.size()
                                     << " errors";
    // The datagrams keep their order, and the oversized one appears only as an error, never as a
    // datagram.
    EXPECT_EQ(inbox.datagrams[0], "OPTIONS sip:x SIP/2.0\r\n\r\n");
    EXPECT_EQ(inbox.datagrams[1], "\r\n\r\n");
    EXPECT_EQ(inbox.errors[0], "Socket error.");
    // Polls up to 250 times at 20 ms, about five seconds, for at least two keep-alive ticks at the
    // 30 ms interval.
    EXPECT_TRUE([&] {
        for (int i = 0; i < 250 && inbox.keepAlives < 2; ++i)
            std::this_thread::sleep_for(20ms);
        return inbox.keepAlives >= 2;
    }());
}

TEST(SipTransport, SendsFromItsPortAndSkipsEmptyAddresses) {
    Inbox inbox;
    // The receiver has a datagram callback only; the empty braces leave its error and keep-alive
    // callbacks unset, and the sender has no callbacks at all.
    TUdpSocket receiver(0,
                        [&](const char* data, std::size_t length) {
                            std::lock_guard lock(inbox.mutex);
                            inbox.datagrams.emplace_back(data, length);
                            inbox.cv.notify_all();
                        },
                        {});
    TUdpSocket sender(0, {}, {});
    EXPECT_FALSE(sender.Send("a", 1, receiver.LocalPort(), ""));
    EXPECT_FALSE(sender.Send("a", 1, receiver.LocalPort(), "0.0.0.0"));
    EXPECT_THROW(sender.Send("a", 1, receiver.LocalPort(), "registrar.test"), ESipError);
    try {
        sender.Send("a", 1, receiver.LocalPort(), "1.2.3");
    } catch (const ESipError& e) {
        EXPECT_STREQ(e.what(), "IP address is incorrect");
    }
    // true once the datagram has gone out; its arrival is confirmed through the receiver's inbox.
    EXPECT_TRUE(sender.Send("hello", 5, receiver.LocalPort(), "127.0.0.1"));
    ASSERT_TRUE(inbox.WaitFor(1));
    EXPECT_EQ(inbox.datagrams[0], "hello");
}

TEST(SipTransport, ResolvesNamesAndPicksALocalAddress) {
    EXPECT_EQ(HostToIP("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(HostToIP("localhost"), "127.0.0.1");
    // When resolution fails, HostToIP hands back its input unchanged, while HostToIP1 returns an
    // empty string.
    EXPECT_EQ(HostToIP("no-such-host.invalid"), "no-such-host.invalid");
    EXPECT_EQ(HostToIP1("no-such-host.invalid"), "");
    // Only the form of the result is checked, a valid IPv4 address, because which interface it
    // names depends on the machine.
    std::string local = GetBestLocalIP("127.0.0.1");
    in_addr parsed{};
    EXPECT_EQ(::inet_pton(AF_INET, local.c_str(), &parsed), 1) << local;
}

TEST(Stun, BindingRequestIsTheRfc5389Form) {
    const std::string callID = "0123456789ABCDEF0123456789ABCDEF";
    EXPECT_EQ(StunTransactionIdFor(callID), "3456789ABCDE");  // positions Length-12 .. Length-1 (1-based)
    const std::string request = BuildStunBindingRequest(StunTransactionIdFor(callID));
    // Type 0x0001, no attributes, the magic cookie, the 12-byte transaction ID.
    EXPECT_EQ(request, std::string("\x00\x01\x00\x00\x21\x12\xA4\x42", 8) + "3456789ABCDE");
}

TEST(Stun, ReadsTheMappedAddressOfRealAnswers) {
    // Turns hex text into raw bytes two digits at a time. The i + 1 < size bound drops an odd
    // trailing digit.
    auto bytes = [](const std::string& hex) {
        std::string out;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return out;
    };
    // isResponse is what the parser should return. address and port are what it should leave in
    // the answer, and "" and 0 mean that no address was found.
    struct Case {
        const char* name;
        std::string datagram;
        bool isResponse;
        std::string address;
        int port;
    } cases[] = {
        // coturn 4.6.1 answering the 28-byte request: MAPPED-ADDRESS, OTHER-ADDRESS, RESPONSE-ORIGIN,
        // SOFTWARE.
        {"coturn",
         bytes("01010040") + "0123456789ABCDEF" +
             bytes("00010008000182987f00000100040008000187dd7f00000100050008000187dd7f00000180220018"
                   "436f7475726e2d342e362e312027476f7273742700000000"),
         true, "127.0.0.1", 0x8298},
        // Only XOR-MAPPED-ADDRESS (RFC 5389): 192.0.2.1:32853 xor the magic cookie.
        {"xor-only", bytes("0101000c2112a442") + "ABCDEFGHIJKL" + bytes("002000080001a147e112a643"), true,
         "192.0.2.1", 32853},
        // Both forms, MAPPED-ADDRESS first and rewritten by a NAT that knows no STUN: XOR-MAPPED-ADDRESS
        // holds the true address.
        {"xor-wins",
         bytes("010100182112a442") + "ABCDEFGHIJKL" +
             bytes("000100080001829810000001002000080001a147e112a643"),
         true, "192.0.2.1", 32853},
        // A first attribute other than an address, and no address at all.
        {"software-only", bytes("01010008") + "0123456789ABCDEF" + bytes("8022000461626364"), true, "", 0},
        {"not-stun", "\r\n\r\n", false, "", 0},
        {"binding-request", bytes("00010000") + "0123456789ABCDEF", false, "", 0},
        {"truncated-attribute", bytes("01010010") + "0123456789ABCDEF" + bytes("00010008000182"), true, "",
         0},
    };
    for (const auto& c : cases) {
        // A fresh answer for each case keeps one case's address out of the next.
        TStunBindingResponse answer;
        EXPECT_EQ(ParseStunBindingResponse(c.datagram, answer), c.isResponse) << c.name;
        // The transaction ID is checked only in the xor cases, whose datagrams carry a separate
        // 12-character ID after the cookie. The other cases fill the cookie and ID with the single
        // 16-character text.
        if (std::string(c.name).starts_with("xor")) {
            EXPECT_EQ(answer.transactionId, "ABCDEFGHIJKL");
        }
        EXPECT_EQ(answer.mappedAddress, c.address) << c.name;
        EXPECT_EQ(answer.mappedPort, c.port) << c.name;
    }
}

}  // namespace
}  // namespace vela::voice
