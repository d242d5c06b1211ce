// Packet frame: header layout, reassembly of joined and split packets, length limits, and the
// FIFO buffer underneath.
#include "client/remote/ByteFifo.h"
#include "client/remote/CommandChannelFrame.h"
#include "client/remote/VariantArrayFormat.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vela::remote {
namespace {

TEST(Frame, ShowNewsPacketIsByteExact) {
    const QByteArray payload = SerializeSA(TVariant::Array({TVariant("show_news"), TVariant("")}));
    const QByteArray packet = BuildPacket(kAnswerFlag | 1, 220, payload);
    const QByteArray header = QByteArray::fromHex(
        "02 00000000000000"  // version 2, seven unset bytes
        "0100000000000100"   // packet number 1 with bit 48
        "dc 01 0000"         // data type 220, payload format 1, two unset bytes
        "18000000");         // payload length 24
    EXPECT_EQ(packet.left(kPacketHeaderSize).toHex(), header.toHex());
    EXPECT_EQ(packet.mid(kPacketHeaderSize), payload);
    EXPECT_EQ(payload.size(), 24);
}

std::vector<TPacket> FeedAll(TFrameReader& reader, const QByteArray& bytes) {
    std::vector<TPacket> out;
    EXPECT_EQ(reader.Feed(bytes.constData(), bytes.size(), out), TFrameReader::TResult::frOk);
    return out;
}

TEST(Frame, TwoPacketsInOneReadArriveInOrder) {
    TFrameReader reader;
    const QByteArray both = BuildPacket(7, 220, "first") + BuildPacket(8, 221, "second!", 3);
    const auto packets = FeedAll(reader, both);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].PacketNumber, 7);
    EXPECT_EQ(packets[0].DataType, 220);
    EXPECT_EQ(packets[0].Payload, QByteArray("first"));
    EXPECT_EQ(packets[1].PacketNumber, 8);
    EXPECT_EQ(packets[1].PayloadFormat, 3);
    EXPECT_EQ(packets[1].Payload, QByteArray("second!"));
    EXPECT_EQ(reader.Pending(), 0);
}

TEST(Frame, PacketSplitAtEveryOffsetIsDeliveredOnceAfterTheLastPart) {
    const QByteArray packet = BuildPacket(kAnswerFlag | 42, 220, QByteArray(300, 'p'));
    for (int cut = 1; cut < packet.size(); ++cut) {
        TFrameReader reader;
        EXPECT_TRUE(FeedAll(reader, packet.left(cut)).empty()) << cut;
        const auto packets = FeedAll(reader, packet.mid(cut));
        ASSERT_EQ(packets.size(), 1u) << cut;
        EXPECT_EQ(packets[0].PacketNumber, kAnswerFlag | 42);
        EXPECT_EQ(packets[0].Payload.size(), 300);
    }
    // Byte by byte, with the next packet's start joined to the end of the first.
    TFrameReader reader;
    const QByteArray stream = packet + BuildPacket(43, 1, "") + BuildPacket(44, 2, "z");
    size_t delivered = 0;
    for (char c : stream)
        delivered += FeedAll(reader, QByteArray(1, c)).size();
    EXPECT_EQ(delivered, 3u);
}

TEST(Frame, ImpossibleLengthsBreakTheStream) {
    for (int32_t length : {-1, kMaxPayloadLength + 1}) {
        TFrameReader reader;
        QByteArray packet = BuildPacket(1, 220, "");
        std::memcpy(packet.data() + 20, &length, 4);
        std::vector<TPacket> out;
        EXPECT_EQ(reader.Feed(packet.constData(), packet.size(), out), TFrameReader::TResult::frBadLength);
        EXPECT_TRUE(out.empty());
    }
    TFrameReader small(10);
    std::vector<TPacket> out;
    const QByteArray ok = BuildPacket(1, 1, QByteArray(10, 'x'));
    const QByteArray big = BuildPacket(2, 1, QByteArray(11, 'x'));
    EXPECT_EQ(small.Feed(ok.constData(), ok.size(), out), TFrameReader::TResult::frOk);
    EXPECT_EQ(small.Feed(big.constData(), big.size(), out), TFrameReader::TResult::frBadLength);
    EXPECT_EQ(out.size(), 1u);
}

TEST(BufferMemory, FifoAndItsErrorText) {
    TBufferMemory mem;
    mem.Write("hello", 5);
    mem.Write(" world", 6);
    char buf[16] = {};
    mem.Read(buf, 5);
    EXPECT_EQ(QByteArray(buf, 5), QByteArray("hello"));
    EXPECT_EQ(mem.Size(), 6);
    for (int i = 0; i < 2000; ++i)
        mem.Write("0123456789", 10);  // grows past the first block
    mem.Read(buf, 6);
    EXPECT_EQ(QByteArray(buf, 6), QByteArray(" world"));
    EXPECT_EQ(mem.Size(), 20000);
    try {
        mem.Read(buf, 20001);
        FAIL() << "no error";
    } catch (const EBufferMemoryError& e) {
        EXPECT_EQ(e.Text(), QStringLiteral("Ошибка чтения потока. Pos=0 Size=20000 Count=20001"));
    }
    EXPECT_EQ(mem.Size(), 20000);  // a failed read takes nothing
}

// A 16 MiB packet arriving in 4 KiB pieces must not be copied again for every piece: the buffer
// is reallocated a few dozen times at most, and keeps at most about twice what it holds.
TEST(BufferMemory, GrowsGeometricallyWhenFedInSmallPieces) {
    constexpr int64_t kTotal = 16 * 1024 * 1024;
    constexpr int64_t kPiece = 4096;
    QByteArray piece(kPiece, '\0');
    TBufferMemory mem;
    int reallocations = 0;
    for (int64_t written = 0; written < kTotal; written += kPiece) {
        std::memset(piece.data(), int(written / kPiece), size_t(kPiece));
        const int64_t before = mem.Capacity();
        mem.Write(piece.constData(), kPiece);
        if (mem.Capacity() != before) ++reallocations;
    }
    EXPECT_LE(reallocations, 32);
    EXPECT_EQ(mem.Size(), kTotal);
    EXPECT_LE(mem.Capacity(), 2 * kTotal + 5120);
    for (int64_t offset = 0; offset < kTotal; offset += kPiece)
        ASSERT_EQ(uint8_t(mem.Data()[offset + kPiece - 1]), uint8_t(offset / kPiece)) << offset;

    // Used as a stream (read what has arrived, keep the rest) it stays small.
    TBufferMemory stream;
    char out[3000];
    for (int i = 0; i < 10000; ++i) {
        stream.Write(piece.constData(), 1000);
        if (stream.Size() >= 3000) stream.Read(out, 3000);
    }
    EXPECT_LE(stream.Capacity(), 16 * 1024);
}

}  // namespace
}  // namespace vela::remote
