// RTP header writing and datagram parsing.
#include "client/voice/RtpPacket.h"

#include <cstring>

namespace vela::voice {

// Writes 12 bytes, so the buffer must hold at least kRtpHeaderSize.
void WriteRtpHeader(uint8_t* packet, int payloadType, uint16_t seqNo, uint32_t timeStamp, uint32_t ssrc,
                    bool marker) {
    // 0x80 is version 2 with padding, extension and CSRC count all zero.
    packet[0] = 0x80;
    // The payload type keeps 7 bits and the marker takes the top bit; for example, type 101 with
    // the marker gives 0xE5.
    packet[1] = static_cast<uint8_t>((payloadType & 0x7F) | (marker ? 0x80 : 0));
    packet[2] = static_cast<uint8_t>(seqNo >> 8);
    packet[3] = static_cast<uint8_t>(seqNo);
    packet[4] = static_cast<uint8_t>(timeStamp >> 24);
    packet[5] = static_cast<uint8_t>(timeStamp >> 16);
    packet[6] = static_cast<uint8_t>(timeStamp >> 8);
    packet[7] = static_cast<uint8_t>(timeStamp);
    // Unlike the big-endian sequence number and timestamp, the SSRC goes low byte first:
    // 0x11223344 is written as 44 33 22 11.
    for (int i = 0; i < 4; ++i)
        packet[8 + i] = static_cast<uint8_t>(ssrc >> (8 * i));
}

std::optional<TRtpView> ParseRtp(const uint8_t* data, size_t length) {
    // Anything shorter than the fixed header, or not version 2, is rejected.
    if (length < kRtpHeaderSize || (data[0] >> 6) != 2) return std::nullopt;
    TRtpView v;
    v.payloadType = data[1] & 0x7F;
    v.marker = (data[1] & 0x80) != 0;
    v.seqNo = static_cast<uint16_t>((data[2] << 8) | data[3]);
    v.timeStamp = (uint32_t(data[4]) << 24) | (uint32_t(data[5]) << 16) | (uint32_t(data[6]) << 8) | data[7];
    v.ssrc = (uint32_t(data[8]) << 24) | (uint32_t(data[9]) << 16) | (uint32_t(data[10]) << 8) | data[11];
    // Each CSRC entry is 4 bytes; for example, 0x82 puts the offset at 20.
    size_t offset = kRtpHeaderSize + 4 * size_t(data[0] & 0x0F);
    if (data[0] & 0x10) {
        // The extension's own 4-byte header must fit before its length, in 32-bit words, is read.
        if (length < offset + 4) return std::nullopt;
        offset += 4 + 4 * ((size_t(data[offset + 2]) << 8) | data[offset + 3]);
    }
    if (length < offset) return std::nullopt;
    size_t payloadLength = length - offset;
    if (data[0] & 0x20) {
        size_t padding = data[length - 1];
        // A zero pad count, or one longer than the payload, makes the packet inconsistent.
        if (padding == 0 || padding > payloadLength) return std::nullopt;
        payloadLength -= padding;
    }
    v.payload = data + offset;
    v.payloadLength = static_cast<int>(payloadLength);
    return v;
}

void WriteTelephoneEvent(uint8_t* payload, const TTelephoneEvent& e) {
    payload[0] = static_cast<uint8_t>(e.event);
    // Bit 6 stays zero, and only the low 6 bits of the volume are kept.
    payload[1] = static_cast<uint8_t>((e.end ? 0x80 : 0) | (e.volume & 0x3F));
    payload[2] = static_cast<uint8_t>(e.duration >> 8);
    payload[3] = static_cast<uint8_t>(e.duration);
}

std::optional<TTelephoneEvent> ParseTelephoneEvent(const uint8_t* payload, int length) {
    if (length < 4) return std::nullopt;
    return TTelephoneEvent{payload[0], (payload[1] & 0x80) != 0, payload[1] & 0x3F,
                           (payload[2] << 8) | payload[3]};
}

}  // namespace vela::voice
