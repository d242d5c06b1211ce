// 80-bit extended <-> double: known encodings, rounding, edge values, and agreement with the
// x87 hardware conversion where long double is that format.
#include "client/remote/Extended80.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace vela::remote {
namespace {

TExtended80 Ext(uint16_t signExp, uint64_t mantissa) {
    TExtended80 e{};
    for (int i = 0; i < 8; ++i)
        e[size_t(i)] = uint8_t(mantissa >> (8 * i));
    e[8] = uint8_t(signExp);
    e[9] = uint8_t(signExp >> 8);
    return e;
}

TEST(Extended80, KnownEncodings) {
    const struct {
        double value;
        uint16_t signExp;
        uint64_t mantissa;
    } rows[] = {
        {0.0, 0x0000, 0},
        {-0.0, 0x8000, 0},
        {1.0, 0x3FFF, 0x8000000000000000ull},
        {-2.5, 0xC000, 0xA000000000000000ull},
        {0.1, 0x3FFB, 0xCCCCCCCCCCCCD000ull},
        {DBL_MAX, 0x43FE, 0xFFFFFFFFFFFFF800ull},
        {DBL_MIN, 0x3C01, 0x8000000000000000ull},
        {std::numeric_limits<double>::denorm_min(), 0x3BCD, 0x8000000000000000ull},
        {std::numeric_limits<double>::infinity(), 0x7FFF, 0x8000000000000000ull},
        {-std::numeric_limits<double>::infinity(), 0xFFFF, 0x8000000000000000ull},
        {std::numeric_limits<double>::quiet_NaN(), 0x7FFF, 0xC000000000000000ull},
        {-std::numeric_limits<double>::quiet_NaN(), 0xFFFF, 0xC000000000000000ull},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(DoubleToExtended(row.value), Ext(row.signExp, row.mantissa)) << row.value;
        const double back = ExtendedToDouble(Ext(row.signExp, row.mantissa));
        EXPECT_EQ(std::bit_cast<uint64_t>(back), std::bit_cast<uint64_t>(row.value)) << row.value;
    }
}

TEST(Extended80, NarrowingRoundsToNearestEven) {
    // 1 + 2^-53 is exactly between 1 and the next double: ties go to the even one (1.0).
    EXPECT_EQ(ExtendedToDouble(Ext(0x3FFF, 0x8000000000000400ull)), 1.0);
    // 1 + 3 * 2^-53 lies between 1 + 2^-52 (odd) and 1 + 2^-51 (even): rounds up to the even one.
    EXPECT_EQ(ExtendedToDouble(Ext(0x3FFF, 0x8000000000000C00ull)), 1.0 + 2 * DBL_EPSILON);
    // Just above the tie rounds up.
    EXPECT_EQ(ExtendedToDouble(Ext(0x3FFF, 0x8000000000000401ull)), 1.0 + DBL_EPSILON);
    // Beyond the double range: infinity; far below: zero with the sign kept.
    EXPECT_TRUE(std::isinf(ExtendedToDouble(Ext(0x7FFE, 0x8000000000000000ull))));
    EXPECT_EQ(std::bit_cast<uint64_t>(ExtendedToDouble(Ext(0x8001, 0x8000000000000000ull))),
              std::bit_cast<uint64_t>(-0.0));
    // The largest extended below double's max rounding up past it overflows.
    EXPECT_TRUE(std::isinf(ExtendedToDouble(Ext(0x43FE, 0xFFFFFFFFFFFFFC00ull))));
    // Half of the smallest denormal is a tie with zero (even); a bit more rounds up to it.
    EXPECT_EQ(ExtendedToDouble(Ext(0x3BCC, 0x8000000000000000ull)), 0.0);
    EXPECT_EQ(ExtendedToDouble(Ext(0x3BCC, 0x8000000000000001ull)),
              std::numeric_limits<double>::denorm_min());
    EXPECT_TRUE(std::isnan(ExtendedToDouble(Ext(0x7FFF, 0xC000000000000001ull))));
}

TEST(Extended80, EveryDoubleRoundTrips) {
    std::mt19937_64 random(12345);
    for (int i = 0; i < 200000; ++i) {
        const uint64_t bits = random();
        const double value = std::bit_cast<double>(bits);
        if (std::isnan(value)) continue;  // NaNs come back quiet, as the x87 makes them
        const double back = ExtendedToDouble(DoubleToExtended(value));
        ASSERT_EQ(std::bit_cast<uint64_t>(back), bits) << std::hex << bits;
    }
}

#if defined(__x86_64__) || defined(__i386__)
// On x86 long double is the x87 format itself: the hardware is the reference.
TEST(Extended80, AgreesWithTheX87Conversion) {
    static_assert(LDBL_MANT_DIG == 64);
    std::mt19937_64 random(777);
    for (int i = 0; i < 200000; ++i) {
        const double d = std::bit_cast<double>(random());
        const long double wide = d;
        TExtended80 hardware{};
        std::memcpy(hardware.data(), &wide, 10);
        ASSERT_EQ(DoubleToExtended(d), hardware) << d;

        // Random extended values (normal, denormal, any exponent) narrowed by the hardware.
        const uint64_t mantissa = random() | 0x8000000000000000ull;
        uint16_t signExp = uint16_t(random());
        if ((signExp & 0x7FFF) == 0x7FFF) continue;
        if (i % 2)
            signExp = uint16_t((signExp & 0x8000) | (0x3BB0 + random() % 0x860));  // near double's range
        const TExtended80 e = Ext(signExp, (signExp & 0x7FFF) == 0 ? mantissa >> 1 : mantissa);
        long double x;
        std::memset(&x, 0, sizeof x);
        std::memcpy(&x, e.data(), 10);
        const double expected = double(x);
        ASSERT_EQ(std::bit_cast<uint64_t>(ExtendedToDouble(e)), std::bit_cast<uint64_t>(expected))
            << std::hex << signExp << " " << mantissa;
    }
}
#endif

}  // namespace
}  // namespace vela::remote
