// The command channel over a real Unix-domain socket: delivery on the event loop's thread,
// reassembly, answers, broadcasting, peer slots, credentials and length limits.
#include "ChannelTestSupport.h"
#include "VariantPrinter.h"
#include "client/remote/CommandChannelClient.h"
#include "client/remote/CommandChannelServer.h"
#include "client/remote/CommandChannelSocketPath.h"
#include "client/remote/VariantArrayFormat.h"
#include "support/PeerProcess.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

namespace vela::remote {
namespace {

using test::RawPeer;
using test::SpinFor;
using test::SpinUntil;
using namespace std::chrono_literals;

struct TReceived {
    TVariant Data;
    int DataType;
    int64_t PacketNumber;
    bool OnGuiThread;
};

QByteArray Command(const char* word, const char* params = "", int64_t number = kAnswerFlag | 1) {
    return BuildPacket(number, 220, SerializeSA(TVariant::Array({TVariant(word), TVariant(params)})));
}

class Channel : public ::testing::Test {
protected:
    void SetUp() override {
        FPath = QString::fromStdString((FDir.path() / "Vela_Client1").string());
        FServer = std::make_unique<TServerNP_Client>();
        FServer->SetSocketPath(FPath);
        FServer->SetOnData([this](const TVariant& data, int type, int64_t number) {
            FReceived.push_back({data, type, number, QThread::currentThread() == qApp->thread()});
        });
        ASSERT_TRUE(FServer->Start());
    }

    bool WaitReceived(size_t count) {
        return SpinUntil([&] { return FReceived.size() >= count; });
    }
    bool WaitClients(int count) {
        return SpinUntil([&] { return FServer->ClientsCount() == count; });
    }

    vela::test::ScratchDir FDir{"pipe-channel"};
    QString FPath;
    std::unique_ptr<TServerNP_Client> FServer;
    std::vector<TReceived> FReceived;
};

TEST_F(Channel, SocketIsPrivateAndRemovedOnStop) {
    struct stat st {};
    ASSERT_EQ(::stat(FPath.toLocal8Bit().constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    TServerNP_Client second;  // the name is taken while the first one serves it
    second.SetSocketPath(FPath);
    EXPECT_FALSE(second.Start());

    FServer->Stop();
    EXPECT_NE(::stat(FPath.toLocal8Bit().constData(), &st), 0);
    // A socket file left behind by a dead server does not keep a new one from starting.
    ASSERT_TRUE(FServer->Start());
    FServer->Stop();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, FPath.toLocal8Bit().constData());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    EXPECT_TRUE(second.Start());
}

TEST_F(Channel, TwoPacketsInOneWriteAreDeliveredInOrderOnTheGuiThread) {
    RawPeer peer;
    ASSERT_TRUE(peer.Connect(FPath));
    ASSERT_TRUE(peer.Send(Command("show_news", "", 5) + Command("hide", "x", kAnswerFlag | 6)));
    ASSERT_TRUE(WaitReceived(2));
    EXPECT_EQ(FReceived[0].Data, TVariant::Array({TVariant("show_news"), TVariant("")}));
    EXPECT_EQ(FReceived[0].PacketNumber, 5);
    EXPECT_EQ(FReceived[0].DataType, 220);
    EXPECT_EQ(FReceived[1].Data.Item(0), TVariant("hide"));
    EXPECT_EQ(FReceived[1].PacketNumber, kAnswerFlag | 6);
    EXPECT_TRUE(FReceived[0].OnGuiThread && FReceived[1].OnGuiThread);
}

TEST_F(Channel, PacketSplitAcrossWritesIsDeliveredOnceComplete) {
    RawPeer peer;
    ASSERT_TRUE(peer.Connect(FPath));
    const QByteArray packet = Command("show_statistics", QString(5000, u'ы').toUtf8().constData());
    ASSERT_TRUE(peer.Send(packet.left(10)));
    SpinFor(50ms);
    ASSERT_TRUE(peer.Send(packet.mid(10, 3000)));
    SpinFor(50ms);
    EXPECT_TRUE(FReceived.empty());
    ASSERT_TRUE(peer.Send(packet.mid(3010)));
    ASSERT_TRUE(WaitReceived(1));
    SpinFor(50ms);
    ASSERT_EQ(FReceived.size(), 1u);
    EXPECT_EQ(FReceived[0].Data.Item(1).AsString(), QString(5000, u'ы'));
}

TEST_F(Channel, OtherPayloadFormatsAndBadPayloadsAreDroppedWithoutHarm) {
    RawPeer peer;
    ASSERT_TRUE(peer.Connect(FPath));
    const QByteArray payload = SerializeSA(TVariant::Array({TVariant("exit"), TVariant("")}));
    ASSERT_TRUE(peer.Send(BuildPacket(1, 220, payload, 2)));                   // another format
    ASSERT_TRUE(peer.Send(BuildPacket(2, 220, QByteArray::fromHex("0107"))));  // undecodable
    ASSERT_TRUE(peer.Send(BuildPacket(3, 220, QByteArray::fromHex("01020102000202020002000000"))));
    ASSERT_TRUE(peer.Send(Command("show_common", "", 4)));
    ASSERT_TRUE(WaitReceived(1));
    SpinFor(50ms);
    ASSERT_EQ(FReceived.size(), 1u);
    EXPECT_EQ(FReceived[0].PacketNumber, 4);
    EXPECT_EQ(FServer->ClientsCount(), 1);
}

TEST_F(Channel, WithoutOnDataReceivedPacketsAreDropped) {
    FServer->SetOnData(nullptr);
    RawPeer peer;
    ASSERT_TRUE(peer.Connect(FPath));
    ASSERT_TRUE(peer.Send(Command("hide")));
    SpinFor(100ms);
    EXPECT_TRUE(FReceived.empty());
}

// A peer sending a burst is served in turn with the others: another peer's command waits behind a
// few of the burst's packets, not behind the whole burst.
TEST_F(Channel, ABurstFromOnePeerHoldsUpAnotherByOnlyAFewPackets) {
    constexpr int kBurst = 20000;
    RawPeer busy, other;
    ASSERT_TRUE(busy.Connect(FPath));
    ASSERT_TRUE(other.Connect(FPath));
    ASSERT_TRUE(WaitClients(2));
    QByteArray burst;
    for (int i = 1; i <= kBurst; ++i)
        burst += Command("busy", "", i);
    std::thread writer([&] { busy.Send(burst); });  // the server may make it wait: it reads in turn
    ASSERT_TRUE(SpinUntil([&] { return !FReceived.empty(); }, 120s));
    const size_t before = FReceived.size();
    ASSERT_TRUE(other.Send(Command("other", "", 7)));
    auto otherAt = [&]() -> std::optional<size_t> {
        for (size_t i = before; i < FReceived.size(); ++i)
            if (FReceived[i].PacketNumber == 7 && FReceived[i].Data.AsArray().Items[0].ToText() == "other")
                return i;
        return std::nullopt;
    };
    ASSERT_TRUE(SpinUntil([&] { return otherAt().has_value(); }, 120s));
    const size_t busyServedMeanwhile = *otherAt() - before;
    ASSERT_TRUE(SpinUntil([&] { return FReceived.size() == size_t(kBurst) + 1; }, 300s));
    writer.join();
    EXPECT_LT(busyServedMeanwhile, 1000u) << "of " << kBurst;
    std::cout << "packets of the burst served while the other peer's one waited: " << busyServedMeanwhile
              << " of " << kBurst << "\n";
    // Each peer's own packets keep their order.
    int64_t last = 0;
    for (const TReceived& r : FReceived) {
        if (r.PacketNumber == 7 && r.Data.AsArray().Items[0].ToText() == "other") continue;
        EXPECT_EQ(r.PacketNumber, last + 1);
        last = r.PacketNumber;
    }
}

TEST_F(Channel, SendingWithNoPeerReturnsZero) {
    EXPECT_EQ(FServer->SendDatagramm(TVariant::Array({TVariant(0), TVariant("Ок")}), 221, 3000), 0);
    TnpBaseUnit unconnected;
    EXPECT_EQ(unconnected.SendDatagramm(TVariant(1), 221, 3000), TnpBaseUnit::sdCannotSend);
    // A value the format cannot hold is an error of sending, not a crash.
    RawPeer peer;
    ASSERT_TRUE(peer.Connect(FPath));
    ASSERT_TRUE(WaitClients(1));
    EXPECT_EQ(FServer->SendDatagramm(TVariant(QStringLiteral("漢")), 221, 3000), TnpBaseUnit::sdSendError);
}

TEST_F(Channel, AnswersAreBroadcastToEveryPeerWithTheRequestNumber) {
    RawPeer a, b;
    ASSERT_TRUE(a.Connect(FPath));
    ASSERT_TRUE(b.Connect(FPath));
    ASSERT_TRUE(WaitClients(2));
    const TVariant answer = TVariant::Array({TVariant::Int8(0), TVariant(QStringLiteral("Ок"))});
    ASSERT_EQ(FServer->SendDatagramm(answer, 221, 3000, kAnswerFlag | 77), 0);
    for (RawPeer* peer : {&a, &b}) {
        const auto packet = peer->ReadPacket();
        ASSERT_TRUE(packet);
        EXPECT_EQ(packet->PacketNumber, kAnswerFlag | 77);
        EXPECT_EQ(packet->DataType, 221);
        EXPECT_EQ(GetSA(packet->Payload.constData(), packet->Payload.size()), answer);
    }
    // The answer to a peer's request goes to that peer once, and to every other peer too.
    bool answered = false;
    FServer->SetOnData([&](const TVariant&, int, int64_t number) {
        answered = FServer->SendDatagramm(TVariant("answer"), 221, 3000, number) == 0;
    });
    ASSERT_TRUE(b.Send(Command("show_news", "", kAnswerFlag | 500)));
    ASSERT_TRUE(SpinUntil([&] { return answered; }));
    for (RawPeer* peer : {&a, &b}) {
        const auto packet = peer->ReadPacket();
        ASSERT_TRUE(packet);
        EXPECT_EQ(packet->PacketNumber, kAnswerFlag | 500);
        EXPECT_FALSE(peer->ReadPacket(100ms));
    }
    // Numbers taken by the server itself count up from 1.
    ASSERT_EQ(FServer->SendDatagramm(TVariant(), 1, 3000), 0);
    EXPECT_EQ(a.ReadPacket()->PacketNumber, 1);
}

TEST_F(Channel, RequestIsAnsweredByAPeer) {
    RawPeer peer;
    ASSERT_TRUE(peer.Connect(FPath));
    ASSERT_TRUE(WaitClients(1));
    std::thread responder([&] {
        const auto request = peer.ReadPacket();
        if (!request) return;
        const QByteArray payload = SerializeSA(TVariant::Array({TVariant(0), TVariant("done")}));
        peer.Send(BuildPacket(request->PacketNumber, 221, payload));
    });
    TVariant answer;
    const int result = FServer->SendDatagramm(TVariant("ping"), 220, 10000, 0, &answer);
    responder.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(answer, TVariant::Array({TVariant::Int8(0), TVariant("done")}));
    ASSERT_EQ(FReceived.size(), 1u);  // the answer is also an ordinary packet
    EXPECT_EQ(FReceived[0].PacketNumber, kAnswerFlag | 1);
    EXPECT_EQ(FServer->WaitAnswerList.Count(), 0u);
}

TEST_F(Channel, UnansweredRequestTimesOutWhileEventsGoOn) {
    RawPeer peer;
    ASSERT_TRUE(peer.Connect(FPath));
    ASSERT_TRUE(WaitClients(1));
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    // Another packet arrives while the request waits; it is delivered at once.
    QTimer::singleShot(50, [&] { peer.Send(Command("show_news", "", 9)); });
    TVariant answer;
    const auto started = std::chrono::steady_clock::now();
    const int result = FServer->SendDatagramm(TVariant("ping"), 220, 400, 0, &answer);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result, TnpBaseUnit::sdNoAnswer);
    EXPECT_GE(waited, 400ms);
    EXPECT_GT(ticks, 0);
    ASSERT_EQ(FReceived.size(), 1u);
    EXPECT_EQ(FReceived[0].PacketNumber, 9);
    EXPECT_TRUE(answer.IsEmpty());
    EXPECT_EQ(FServer->WaitAnswerList.Count(), 0u);
}

TEST_F(Channel, HundredPeersAtOnceAndALaterOneTakesAFreedSlot) {
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int i = 0; i < kMaxPipePeers; ++i) {
        peers.push_back(std::make_unique<RawPeer>());
        ASSERT_TRUE(peers.back()->Connect(FPath)) << i;
    }
    ASSERT_TRUE(WaitClients(kMaxPipePeers));
    RawPeer extra;
    ASSERT_TRUE(extra.Connect(FPath));
    EXPECT_TRUE(extra.WaitClosed());  // no slot for the 101st
    EXPECT_EQ(FServer->ClientsCount(), kMaxPipePeers);

    peers[37]->Close();
    ASSERT_TRUE(WaitClients(kMaxPipePeers - 1));
    RawPeer later;
    ASSERT_TRUE(later.Connect(FPath));
    ASSERT_TRUE(WaitClients(kMaxPipePeers));
    ASSERT_TRUE(later.Send(Command("show_history", "", 3)));
    ASSERT_TRUE(WaitReceived(1));
    // A broadcast reaches all hundred.
    ASSERT_EQ(FServer->SendDatagramm(TVariant(7), 221, 3000, 3), 0);
    EXPECT_TRUE(later.ReadPacket());
    for (int i = 0; i < kMaxPipePeers; ++i) {
        if (i == 37) continue;
        EXPECT_TRUE(peers[size_t(i)]->ReadPacket()) << i;
    }
}

// Idle peers: while more than half the slots are taken, idle ones go after the idle time-out, so two
// hundred of them cannot keep a later peer out; with slots to spare an idle peer keeps its slot.
TEST_F(Channel, IdlePeersCannotHoldEverySlotButWithRoomToSpareTheyStay) {
    FServer->Stop();
    FServer->SetIdleTimeout(300);
    ASSERT_TRUE(FServer->Start());
    RawPeer lone;
    ASSERT_TRUE(lone.Connect(FPath));
    ASSERT_TRUE(WaitClients(1));
    SpinFor(1s);  // several time-outs
    EXPECT_EQ(FServer->ClientsCount(), 1);
    ASSERT_TRUE(lone.Send(Command("show_news", "", 41)));
    ASSERT_TRUE(WaitReceived(1));

    std::vector<std::unique_ptr<RawPeer>> idle;
    for (int i = 0; i < 2 * kMaxPipePeers; ++i) {
        idle.push_back(std::make_unique<RawPeer>());
        ASSERT_TRUE(idle.back()->Connect(FPath)) << i;
    }
    // Idle peers are dropped while others are still being let in, so the count need never be seen
    // at its top: what matters is that it comes down to where idle peers may stay, and a later peer
    // gets in.
    EXPECT_TRUE(SpinUntil([&] { return FServer->ClientsCount() <= kCrowdedPipePeers; }, 60s));
    // Idle peers still waiting to be let in may fill the slots again for a moment, and a peer that
    // comes just then is turned away: a later peer gets in within a few tries, as a caller would retry.
    bool servedLater = false;
    for (int attempt = 0; attempt < 20 && !servedLater; ++attempt) {
        RawPeer later;
        ASSERT_TRUE(later.Connect(FPath));
        ASSERT_TRUE(later.Send(Command("hide", "", 42)));
        servedLater = SpinUntil([&] { return FReceived.size() >= 2; }, 3s);
    }
    EXPECT_TRUE(servedLater);
}

TEST_F(Channel, DeclaredLengthBeyondTheLimitDropsThePeer) {
    FServer->Stop();
    FServer->SetMaxPayloadLength(1000);
    ASSERT_TRUE(FServer->Start());
    RawPeer peer;
    ASSERT_TRUE(peer.Connect(FPath));
    ASSERT_TRUE(WaitClients(1));
    QByteArray header = BuildPacket(1, 220, QByteArray());
    const int32_t huge = 1001;
    std::memcpy(header.data() + 20, &huge, 4);
    ASSERT_TRUE(peer.Send(header));
    EXPECT_TRUE(peer.WaitClosed());
    EXPECT_TRUE(WaitClients(0));
    RawPeer next;  // others are still served
    ASSERT_TRUE(next.Connect(FPath));
    ASSERT_TRUE(next.Send(Command("hide")));
    EXPECT_TRUE(WaitReceived(1));
}

// A packet the size of a large page, serialized as the one string of the variant.
TVariant LargeText(int bytes, char fill) {
    return TVariant(QString(bytes, QChar(fill)));
}

TEST_F(Channel, PeerThatDoesNotReadYetHoldsUpNeitherTheSenderNorTheOthers) {
    FServer->Stop();
    FServer->SetSendTimeout(600000);  // however slowly the test reads under load
    ASSERT_TRUE(FServer->Start());
    RawPeer slow, quick;
    ASSERT_TRUE(slow.Connect(FPath));  // the lower slot: written to first
    ASSERT_TRUE(WaitClients(1));
    ASSERT_TRUE(quick.Connect(FPath));
    ASSERT_TRUE(WaitClients(2));
    // Far more than a socket buffer takes, so writing it out waits for the slow peer to read.
    constexpr int kBytes = 3 * 1024 * 1024;
    ASSERT_EQ(FServer->SendDatagramm(LargeText(kBytes, 'a'), 221, 3000, 11), 0);
    ASSERT_EQ(FServer->SendDatagramm(LargeText(kBytes, 'b'), 221, 3000, 12), 0);
    for (RawPeer* peer : {&quick, &slow}) {
        for (const auto& [number, fill] : {std::pair{11, 'a'}, std::pair{12, 'b'}}) {
            const auto packet = peer->ReadPacket();
            ASSERT_TRUE(packet) << (peer == &slow ? "slow" : "quick") << ' ' << number;
            EXPECT_EQ(packet->PacketNumber, number);
            EXPECT_EQ(GetSA(packet->Payload.constData(), packet->Payload.size()), LargeText(kBytes, fill));
        }
    }
    EXPECT_EQ(FServer->ClientsCount(), 2);
}

TEST_F(Channel, PeerWhoseQueueOverflowsIsDroppedAndTheOthersGetEverything) {
    FServer->Stop();
    FServer->SetMaxQueuedBytes(1024 * 1024);
    FServer->SetSendTimeout(600000);  // only the overflow may drop the peer here
    ASSERT_TRUE(FServer->Start());
    RawPeer stuck, reading;
    ASSERT_TRUE(stuck.Connect(FPath));
    ASSERT_TRUE(reading.Connect(FPath));
    ASSERT_TRUE(WaitClients(2));
    // One packet after the other, each once the reading peer has it: only the stuck one falls behind.
    constexpr int kPackets = 12;
    for (int i = 1; i <= kPackets; ++i) {
        const TVariant text = LargeText(512 * 1024, char('a' + i));
        ASSERT_EQ(FServer->SendDatagramm(text, 221, 3000, i), 0) << i;
        const auto packet = reading.ReadPacket();
        ASSERT_TRUE(packet) << i;
        EXPECT_EQ(packet->PacketNumber, i);
        EXPECT_EQ(GetSA(packet->Payload.constData(), packet->Payload.size()), text);
    }
    EXPECT_TRUE(WaitClients(1));
}

TEST_F(Channel, PeerThatStopsReadingIsDroppedAfterTheSendTimeOut) {
    FServer->Stop();
    FServer->SetSendTimeout(300);
    ASSERT_TRUE(FServer->Start());
    RawPeer stuck;
    ASSERT_TRUE(stuck.Connect(FPath));
    ASSERT_TRUE(WaitClients(1));
    ASSERT_EQ(FServer->SendDatagramm(LargeText(2 * 1024 * 1024, 'x'), 221, 3000, 5), 0);
    EXPECT_TRUE(WaitClients(0));
}

TEST_F(Channel, PacketNotCompleteWithinTheTimeOutDropsThePeer) {
    FServer->Stop();
    FServer->SetFrameTimeout(300);
    ASSERT_TRUE(FServer->Start());
    const QByteArray whole = Command("show_news", "", 21);
    const struct {
        const char* what;
        QByteArray bytes;
        size_t delivered;
    } rows[] = {
        {"half a header", whole.left(12), 0},
        {"header and part of the payload", whole.left(kPacketHeaderSize + 5), 0},
        {"a whole packet, then a partial one", whole + whole.left(30), 1},
    };
    RawPeer idle;  // connected without sending anything: not a partial packet
    ASSERT_TRUE(idle.Connect(FPath));
    for (const auto& row : rows) {
        FReceived.clear();
        RawPeer peer;
        ASSERT_TRUE(peer.Connect(FPath)) << row.what;
        ASSERT_TRUE(peer.Send(row.bytes)) << row.what;
        EXPECT_TRUE(peer.WaitClosed(30s)) << row.what;
        SpinFor(20ms);
        EXPECT_EQ(FReceived.size(), row.delivered) << row.what;
    }
    EXPECT_TRUE(WaitClients(1));
    EXPECT_EQ(FServer->BufferedBytes(), 0);
    ASSERT_TRUE(idle.Send(whole));  // the idle peer still has its slot
    EXPECT_TRUE(WaitReceived(1));
}

TEST_F(Channel, IncompletePacketsOfAllPeersTogetherAreBounded) {
    FServer->Stop();
    FServer->SetMaxBufferedBytes(1024 * 1024);
    ASSERT_TRUE(FServer->Start());
    const QByteArray first = BuildPacket(31, 220, SerializeSA(LargeText(900 * 1024, 'f')));
    const QByteArray second = BuildPacket(32, 220, SerializeSA(LargeText(900 * 1024, 's')));
    RawPeer a, b;
    ASSERT_TRUE(a.Connect(FPath));
    ASSERT_TRUE(b.Connect(FPath));
    ASSERT_TRUE(WaitClients(2));
    constexpr int kPart = 600 * 1024;
    ASSERT_TRUE(a.Send(first.left(kPart)));
    ASSERT_TRUE(SpinUntil([&] { return FServer->BufferedBytes() == kPart; }));
    b.Send(second.left(kPart));  // may fail half-way: the server drops b while it writes
    EXPECT_TRUE(WaitClients(1));
    EXPECT_TRUE(SpinUntil([&] { return FServer->BufferedBytes() == kPart; }));
    // The peer that came first completes its packet.
    ASSERT_TRUE(a.Send(first.mid(kPart)));
    ASSERT_TRUE(WaitReceived(1));
    EXPECT_EQ(FReceived[0].PacketNumber, 31);
    EXPECT_EQ(FReceived[0].Data, LargeText(900 * 1024, 'f'));
    EXPECT_EQ(FServer->BufferedBytes(), 0);
}

// Child side of the other-user test: connect as uid/gid `nobody`, send a command, report.
// Only system calls here: the parent has threads.
int ConnectAsOtherUser(const char* path, const QByteArray& packet) {
    const gid_t nogroup = 65534;
    if (::setgroups(1, &nogroup) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return 10;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return errno == EACCES ? 2 : 11;
    [[maybe_unused]] ssize_t sent = ::send(fd, packet.constData(), size_t(packet.size()), MSG_NOSIGNAL);
    char c;
    const ssize_t n = ::recv(fd, &c, 1, 0);  // the server closes on us
    return n <= 0 ? 0 : 12;
}

int RunAsOtherUser(const QString& path, const QByteArray& packet) {
    const QByteArray name = path.toLocal8Bit();
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(ConnectAsOtherUser(name.constData(), packet));
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Channel, PeersOfAnotherUserAreRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    // The socket itself admits only its owner.
    EXPECT_EQ(RunAsOtherUser(FPath, Command("exit")), 2);
    // Even when its permissions are opened up, the server checks who connects.
    ASSERT_EQ(::chmod(FPath.toLocal8Bit().constData(), 0666), 0);
    EXPECT_EQ(RunAsOtherUser(FPath, Command("exit")), 0);
    SpinFor(100ms);
    EXPECT_TRUE(FReceived.empty());
    EXPECT_EQ(FServer->ClientsCount(), 0);
}

TEST_F(Channel, ClientUnitRoundTrip) {
    FServer->SetOnData([this](const TVariant& data, int type, int64_t number) {
        if (type != 220) return;
        const TVariant answer = TVariant::Array({TVariant(0), TVariant(data.Item(0).ToText() + "!")});
        FServer->SendDatagramm(answer, 221, 3000, number);
    });
    TnpClientUnit client;
    client.SetOnData([](const TVariant&, int, int64_t) {});
    ASSERT_TRUE(client.Connect(FPath)) << client.ErrorText().toStdString();
    for (const char* word : {"show_news", "Команда"}) {
        TVariant answer;
        ASSERT_EQ(
            client.SendDatagramm(TVariant::Array({TVariant(word), TVariant("")}), 220, 10000, 0, &answer), 0);
        EXPECT_EQ(answer.Item(1).AsString(), QString::fromUtf8(word) + "!");
    }
    TnpClientUnit nobody;
    EXPECT_FALSE(nobody.Connect(FPath + "-missing"));
    EXPECT_TRUE(nobody.ServerMissing());
}

TEST(PipeName, SessionAndRuntimeFolder) {
    vela::test::ScratchDir dir("pipe-name");
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray savedTmp = qgetenv("TMPDIR");
    const QByteArray savedSession = qgetenv("XDG_SESSION_ID");
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(dir.path().string()));
    qputenv("XDG_SESSION_ID", "7");
    EXPECT_EQ(PipeSocketPath(kClientPipePrefix),
              QString::fromStdString(dir.path().string()) + "/Vela_Client7");
    TnpServerUnit generic;
    EXPECT_TRUE(generic.SocketPath().endsWith("/Vela_Operator7"));

    // Without a runtime folder a private one is made under the user's own home, never in TMPDIR.
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QByteArray::fromStdString(dir.path().string()));
    qputenv("HOME", QByteArray::fromStdString(dir.path().string()));
    const QString folder = RuntimeFolder();
    EXPECT_TRUE(folder.startsWith(QString::fromStdString(dir.path().string()) + "/.cache/KoBrevik/runtime-"))
        << folder.toStdString();
    EXPECT_FALSE(folder.endsWith('/'));
    struct stat st {};
    ASSERT_EQ(::stat(folder.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    ::chmod(folder.toLocal8Bit().constData(), 0755);  // loosened by someone: tightened again
    RuntimeFolder();
    ASSERT_EQ(::stat(folder.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const auto& [name, value] :
         {std::pair{"XDG_RUNTIME_DIR", savedRuntime}, std::pair{"TMPDIR", savedTmp},
          std::pair{"XDG_SESSION_ID", savedSession}, std::pair{"HOME", savedHome}}) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
}

}  // namespace
}  // namespace vela::remote
