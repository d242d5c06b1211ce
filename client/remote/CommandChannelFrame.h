// The command channel's packet frame: a 24-byte little-endian header (version 2, packet number
// with the answer flag in bit 48, data type, payload format, payload length) and the payload.
// TFrameReader reassembles packets from a byte stream that may split or join them; no I/O here.
#pragma once

#include "client/remote/ByteFifo.h"

#include <QByteArray>

#include <cstdint>
#include <vector>

namespace vela::remote {

constexpr int kPacketHeaderSize = 24;
constexpr uint8_t kPacketVersion = 2;
constexpr uint8_t kPayloadVariantArray = 1;              // the only payload format delivered
constexpr int64_t kAnswerFlag = int64_t(1) << 48;        // the sender waits for an answer
constexpr int32_t kMaxPayloadLength = 16 * 1024 * 1024;  // a longer declared payload drops the peer

struct TPacket {
    int64_t PacketNumber = 0;
    uint8_t DataType = 0;
    uint8_t PayloadFormat = kPayloadVariantArray;
    QByteArray Payload;
};

// Header + payload; the undefined header bytes are written as zeros.
QByteArray BuildPacket(int64_t packetNumber, uint8_t dataType, const QByteArray& payload,
                       uint8_t payloadFormat = kPayloadVariantArray);

class TFrameReader {
public:
    enum class TResult { frOk, frBadLength };

    explicit TFrameReader(int32_t maxPayloadLength = kMaxPayloadLength) : FMaxPayload(maxPayloadLength) {}

    // Appends received bytes and moves every complete packet to out, in order. frBadLength when
    // a header declares a negative length or one beyond the limit: the stream cannot be trusted
    // past that point and the connection should be dropped.
    TResult Feed(const char* data, int64_t size, std::vector<TPacket>& out);
    int64_t Pending() const { return FMem.Size(); }

private:
    TBufferMemory FMem;
    int32_t FMaxPayload;
};

}  // namespace vela::remote
