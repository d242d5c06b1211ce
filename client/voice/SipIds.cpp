// SIP identifiers from one process-wide generator that tests can pin with a seed.
#include "client/voice/SipIds.h"

#include <mutex>
#include <random>

#include "client/voice/SipDigest.h"

namespace vela::voice {

namespace {

struct TIdSource {
    std::mutex Lock;
    std::mt19937_64 Engine{std::random_device{}()};
};

TIdSource& Source() {
    static TIdSource source;
    return source;
}

}  // namespace

std::string NewStrGuid() {
    std::uint64_t high, low;
    {
        TIdSource& source = Source();
        std::lock_guard<std::mutex> guard(source.Lock);
        high = source.Engine();
        low = source.Engine();
    }
    // A version 4 (random) GUID: version nibble 4, variant bits 10.
    high = (high & ~0xF000ull) | 0x4000ull;
    low = (low & ~(0xC000ull << 48)) | (0x8000ull << 48);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text(32, '0');
    for (int i = 0; i < 16; ++i) {
        text[i] = kHex[(high >> (60 - 4 * i)) & 0xF];
        text[16 + i] = kHex[(low >> (60 - 4 * i)) & 0xF];
    }
    return text;
}

std::string GenerateBranch() {
    return "z9hG4bK" + NewStrGuid().substr(0, 10);
}

std::string GenerateTag() {
    return NewStrGuid().substr(0, 9);
}

std::string GenerateCallID() {
    return NewStrGuid();
}

std::string GenerateCNonce() {
    return md(NewStrGuid());
}

void SeedSipIds(std::uint64_t seed) {
    TIdSource& source = Source();
    std::lock_guard<std::mutex> guard(source.Lock);
    source.Engine.seed(seed);
}

void ReseedSipIdsRandomly() {
    SeedSipIds(std::random_device{}());
}

}  // namespace vela::voice
