// RTP packets (RFC 3550) as the phone writes and reads them: fixed 12-byte header, no CSRC on send.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vela::voice {

constexpr int kRtpHeaderSize = 12;
constexpr int kRtpMaxPayload = 1024;
constexpr int kRtpMaxPacket = kRtpHeaderSize + kRtpMaxPayload;  // 1036: longer datagrams are cut

// Writes the header of an outgoing packet: version 2, no padding/extension/CSRC, the marker as given
// (set only on the first packet of a telephone event).
// The SSRC goes in the machine's own (little-endian) byte order, as the phone always sent it.
void WriteRtpHeader(uint8_t* packet, int payloadType, uint16_t seqNo, uint32_t timeStamp, uint32_t ssrc,
                    bool marker = false);

struct TRtpView {
    int payloadType = 0;
    bool marker = false;
    uint16_t seqNo = 0;
    uint32_t timeStamp = 0;
    uint32_t ssrc = 0;  // as the bytes stand, in network order
    const uint8_t* payload = nullptr;
    int payloadLength = 0;
};

// Reads a received datagram: skips CSRC entries and a header extension, removes padding (as many
// trailing bytes as the last byte says). None for a datagram too short or inconsistent to carry RTP.
std::optional<TRtpView> ParseRtp(const uint8_t* data, size_t length);

// RFC 4733 telephone-event payload (4 bytes).
struct TTelephoneEvent {
    int event = 0;
    bool end = false;
    int volume = 0;
    int duration = 0;
};
void WriteTelephoneEvent(uint8_t* payload, const TTelephoneEvent& e);
std::optional<TTelephoneEvent> ParseTelephoneEvent(const uint8_t* payload, int length);

}  // namespace vela::voice
