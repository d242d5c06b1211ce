// STUN Binding request builder and response reader (MAPPED-ADDRESS and XOR-MAPPED-ADDRESS, IPv4).
#include "client/voice/Stun.h"

#include <algorithm>
#include <cstdint>

namespace vela::voice {
namespace {

constexpr uint16_t kMappedAddress = 0x0001;
constexpr uint16_t kXorMappedAddress = 0x0020;
constexpr uint16_t kXorMappedAddressOld = 0x8020;
constexpr uint32_t kMagicCookie = 0x2112A442;

uint16_t Read16(std::string_view d, std::size_t at) {
    return static_cast<uint16_t>((static_cast<uint8_t>(d[at]) << 8) | static_cast<uint8_t>(d[at + 1]));
}

std::string Dotted(uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// IPv4 address and port of a (XOR-)MAPPED-ADDRESS value; false for another family or a short value.
bool ReadAddress(std::string_view value, bool xored, std::string& address, int& port) {
    if (value.size() < 8 || static_cast<uint8_t>(value[1]) != 0x01) return false;
    uint32_t ip = 0;
    for (int i = 0; i < 4; ++i)
        ip = (ip << 8) | static_cast<uint8_t>(value[4 + i]);
    uint16_t p = Read16(value, 2);
    if (xored) {
        ip ^= kMagicCookie;
        p ^= static_cast<uint16_t>(kMagicCookie >> 16);
    }
    address = Dotted(ip);
    port = p;
    return true;
}

}  // namespace

std::string StunTransactionIdFor(const std::string& callID) {
    if (callID.size() >= 13) return callID.substr(callID.size() - 13, 12);
    return callID.empty() ? std::string() : callID.substr(0, callID.size() - 1);
}

std::string BuildStunBindingRequest(std::string_view transactionId) {
    std::string packet("\x00\x01\x00\x00\x21\x12\xA4\x42", 8);
    std::string id(transactionId.substr(0, 12));
    id.resize(12, '\0');
    packet += id;
    return packet;
}

bool ParseStunBindingResponse(std::string_view d, TStunBindingResponse& result) {
    result = {};
    if (d.size() < 20 || static_cast<uint8_t>(d[0]) != 0x01 || static_cast<uint8_t>(d[1]) != 0x01)
        return false;
    const bool cookie = Read16(d, 4) == (kMagicCookie >> 16) && Read16(d, 6) == (kMagicCookie & 0xFFFF);
    result.transactionId = std::string(cookie ? d.substr(8, 12) : d.substr(4, 16));
    std::size_t end = std::min<std::size_t>(d.size(), 20 + Read16(d, 2));
    std::string xorAddress;
    int xorPort = 0;
    for (std::size_t at = 20; at + 4 <= end;) {
        uint16_t type = Read16(d, at);
        std::size_t length = Read16(d, at + 2);
        if (at + 4 + length > end) break;
        std::string_view value = d.substr(at + 4, length);
        if (type == kMappedAddress && result.mappedAddress.empty())
            ReadAddress(value, false, result.mappedAddress, result.mappedPort);
        else if ((type == kXorMappedAddress || type == kXorMappedAddressOld) && xorAddress.empty())
            ReadAddress(value, true, xorAddress, xorPort);
        at += 4 + ((length + 3) & ~std::size_t(3));
    }
    if (!xorAddress.empty()) {
        result.mappedAddress = xorAddress;
        result.mappedPort = xorPort;
    }
    return true;
}

}  // namespace vela::voice
