// Packet frame building and reassembly.
#include "client/remote/CommandChannelFrame.h"

#include <cstring>

namespace vela::remote {
namespace {

// Writes the value as sizeof(T) little-endian bytes whatever the host byte order. Going through
// the unsigned type keeps shifts of negative values defined.
template <typename T>
void PutLE(char* out, T value) {
    using U = std::make_unsigned_t<T>;
    for (size_t i = 0; i < sizeof(T); ++i)
        out[i] = char(U(value) >> (8 * i));
}

template <typename T>
T GetLE(const char* in) {
    std::make_unsigned_t<T> v = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        v |= std::make_unsigned_t<T>(uint8_t(in[i])) << (8 * i);
    return T(v);
}

}  // namespace

// Example: a 10-byte payload gives a 34-byte packet. Byte 0 holds the version, bytes 8-15 the
// number, byte 16 the data type, byte 17 the format and bytes 20-23 the length.
QByteArray BuildPacket(int64_t packetNumber, uint8_t dataType, const QByteArray& payload,
                       uint8_t payloadFormat) {
    QByteArray packet(kPacketHeaderSize + payload.size(), '\0');
    char* p = packet.data();
    p[0] = char(kPacketVersion);
    PutLE<int64_t>(p + 8, packetNumber);
    p[16] = char(dataType);
    p[17] = char(payloadFormat);
    PutLE<int32_t>(p + 20, int32_t(payload.size()));
    std::memcpy(p + kPacketHeaderSize, payload.constData(), size_t(payload.size()));
    return packet;
}

TFrameReader::TResult TFrameReader::Feed(const char* data, int64_t size, std::vector<TPacket>& out) {
    FMem.Write(data, size);
    // One Feed may yield several packets when the received bytes join them.
    while (FMem.Size() >= kPacketHeaderSize) {
        const char* header = FMem.Data();
        const int32_t length = GetLE<int32_t>(header + 20);
        // The length is checked before waiting for the payload, so a corrupt header is reported at
        // once instead of buffering up to its declared size.
        if (length < 0 || length > FMaxPayload) {
            FMem.Clear();
            return TResult::frBadLength;
        }
        // Nothing is consumed until the whole packet is present, so a header split across reads is
        // parsed again on a later Feed.
        if (FMem.Size() < kPacketHeaderSize + int64_t(length)) break;  // wait for the rest

        char head[kPacketHeaderSize];
        FMem.Read(head, kPacketHeaderSize);
        TPacket packet;
        packet.PacketNumber = GetLE<int64_t>(head + 8);
        packet.DataType = uint8_t(head[16]);
        packet.PayloadFormat = uint8_t(head[17]);
        packet.Payload.resize(length);
        FMem.Read(packet.Payload.data(), length);
        out.push_back(std::move(packet));
    }
    return TResult::frOk;
}

}  // namespace vela::remote
