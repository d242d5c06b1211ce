// 80-bit extended <-> double on integers (no reliance on long double being x87).
#include "client/remote/Extended80.h"

#include <bit>
#include <cstring>

namespace vela::remote {
namespace {

constexpr int kDoubleBias = 1023;
constexpr int kExtendedBias = 16383;
constexpr uint64_t kFractionMask = (uint64_t(1) << 52) - 1;

// value >> shift, rounded to nearest with ties to even.
uint64_t ShiftRightRounded(uint64_t value, int shift) {
    if (shift <= 0) return value;
    if (shift > 64) return 0;
    if (shift == 64) return value > (uint64_t(1) << 63) ? 1 : 0;  // exactly half rounds to even (0)
    const uint64_t kept = value >> shift;
    const uint64_t rest = value & ((uint64_t(1) << shift) - 1);
    const uint64_t half = uint64_t(1) << (shift - 1);
    if (rest > half || (rest == half && (kept & 1))) return kept + 1;
    return kept;
}

TExtended80 Pack(bool negative, uint32_t exponent, uint64_t mantissa) {
    TExtended80 out{};
    for (int i = 0; i < 8; ++i)
        out[size_t(i)] = uint8_t(mantissa >> (8 * i));
    const uint16_t top = uint16_t((negative ? 0x8000u : 0u) | (exponent & 0x7FFFu));
    out[8] = uint8_t(top);
    out[9] = uint8_t(top >> 8);
    return out;
}

}  // namespace

TExtended80 DoubleToExtended(double value) {
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    const bool negative = bits >> 63;
    const uint32_t exponent = uint32_t(bits >> 52) & 0x7FF;
    const uint64_t fraction = bits & kFractionMask;
    if (exponent == 0x7FF) {
        // Like the x87 load: a NaN becomes quiet (bit 62), its payload kept.
        const uint64_t quiet = fraction ? uint64_t(1) << 62 : 0;
        return Pack(negative, 0x7FFF, (uint64_t(1) << 63) | quiet | (fraction << 11));
    }
    if (exponent == 0) {
        if (fraction == 0) return Pack(negative, 0, 0);
        const int top = 63 - std::countl_zero(fraction);  // value = fraction * 2^-1074
        return Pack(negative, uint32_t(top - 1074 + kExtendedBias), fraction << (63 - top));
    }
    return Pack(negative, exponent - kDoubleBias + kExtendedBias, (uint64_t(1) << 63) | (fraction << 11));
}

double ExtendedToDouble(const TExtended80& bytes) {
    uint64_t mantissa = 0;
    for (int i = 0; i < 8; ++i)
        mantissa |= uint64_t(bytes[size_t(i)]) << (8 * i);
    const uint16_t top = uint16_t(bytes[8] | (bytes[9] << 8));
    const uint64_t sign = uint64_t(top >> 15) << 63;
    const int exponent = top & 0x7FFF;

    if (exponent == 0x7FFF) {
        uint64_t fraction = (mantissa >> 11) & kFractionMask;
        if ((mantissa << 1) == 0) return std::bit_cast<double>(sign | (uint64_t(0x7FF) << 52));  // infinity
        if (fraction == 0) fraction = uint64_t(1) << 51;  // a NaN whose payload lies below double precision
        return std::bit_cast<double>(sign | (uint64_t(0x7FF) << 52) | fraction);
    }
    if (mantissa == 0) return std::bit_cast<double>(sign);

    // Normalise so that the leading bit is bit 63; e is the power of two of that bit.
    const int shift = std::countl_zero(mantissa);
    mantissa <<= shift;
    const int e = (exponent == 0 ? 1 : exponent) - kExtendedBias - shift;
    const uint64_t infinity = sign | (uint64_t(0x7FF) << 52);
    if (e > kDoubleBias) return std::bit_cast<double>(infinity);

    uint64_t result;
    if (e >= 1 - kDoubleBias) {
        // Normal: 53 significant bits; a carry out of the mantissa moves into the exponent field.
        const uint64_t significand = ShiftRightRounded(mantissa, 11);
        result = (uint64_t(e + kDoubleBias - 1) << 52) + significand;
    } else {
        // Denormal: the unit is 2^-1074; rounding up to 2^52 gives the smallest normal naturally.
        result = ShiftRightRounded(mantissa, 11 + (1 - kDoubleBias - e));
    }
    if ((result >> 52) >= 0x7FF) return std::bit_cast<double>(infinity);
    return std::bit_cast<double>(sign | result);
}

}  // namespace vela::remote
