// Conversion between IEEE double and the 80-bit x87 extended-precision format (10 bytes,
// little-endian: 64-bit mantissa with explicit integer bit, then sign and 15-bit exponent).
// Done on integers so it gives the same bytes on every platform.
#pragma once

#include <array>
#include <cstdint>

namespace vela::remote {

using TExtended80 = std::array<uint8_t, 10>;

// Exact for every number, denormals and infinities included; a NaN becomes quiet, as the x87 does.
TExtended80 DoubleToExtended(double value);
// Rounds to nearest, ties to even; too large gives infinity, too small a denormal or zero.
double ExtendedToDouble(const TExtended80& bytes);

}  // namespace vela::remote
