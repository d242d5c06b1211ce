// G.711 µ-law and A-law: table-driven in both directions (tables built once), law conversion tables.
#include "client/voice/CodecG711.h"

#include <array>
#include <cstdlib>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vela::voice {

namespace {

constexpr int kUlawBias = 0x84;
constexpr int kUlawClip = 32635;
constexpr int kUlawExpBase[8] = {0, 132, 396, 924, 1980, 4092, 8316, 16764};

// The µ-law code of a sample, with the zero-code trap (0x00 becomes 0x02).
uint8_t EncodeUlaw(int value) {
    int sign = 0;
    if (value < 0) {
        value = -value;
        sign = 0x80;
    }
    if (value > kUlawClip) value = kUlawClip;
    value += kUlawBias;
    int exponent = 7;
    for (int mask = 0x4000; exponent > 0 && !(value & mask); mask >>= 1)
        --exponent;
    int mantissa = (value >> (exponent + 3)) & 0x0F;
    auto code = static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
    return code == 0 ? 0x02 : code;
}

struct TG711Tables {
    std::array<uint8_t, 65536> linearToUlaw{};  // indexed by the sample as an unsigned 16-bit value
    std::array<int16_t, 256> ulawToLinear{};
    std::array<uint8_t, 256> alawToUlaw{};
    std::array<uint8_t, 256> ulawToAlaw{};

    TG711Tables() {
        for (int code = 0; code < 256; ++code) {
            int u = ~code & 0xFF;
            int exponent = (u >> 4) & 7;
            int value = kUlawExpBase[exponent] + ((u & 0x0F) << (exponent + 3));
            ulawToLinear[code] = static_cast<int16_t>((u & 0x80) ? -value : value);
        }
        // Nearest code of the other law with the same sign; ties go to the smaller magnitude.
        for (int a = 0; a < 256; ++a)
            alawToUlaw[a] = Nearest(AlawToLinear(static_cast<uint8_t>(a)), (a & 0x80) != 0, true);
        for (int u = 0; u < 256; ++u)
            ulawToAlaw[u] = Nearest(ulawToLinear[u], (u & 0x80) != 0, false);
        for (int x = -32768; x < 32768; ++x)
            linearToUlaw[static_cast<uint16_t>(x)] = EncodeUlaw(x);
    }

    uint8_t Nearest(int value, bool positive, bool toUlaw) const {
        int best = -1;
        int bestDistance = 1 << 30;
        int bestMagnitude = 1 << 30;
        for (int c = 0; c < 256; ++c) {
            if (((c & 0x80) != 0) != positive) continue;
            int v = toUlaw ? ulawToLinear[c] : AlawToLinear(static_cast<uint8_t>(c));
            int distance = std::abs(v - value);
            if (distance < bestDistance || (distance == bestDistance && std::abs(v) < bestMagnitude)) {
                best = c;
                bestDistance = distance;
                bestMagnitude = std::abs(v);
            }
        }
        return static_cast<uint8_t>(best);
    }
};

const TG711Tables& Tables() {
    static const TG711Tables tables;
    return tables;
}

// The µ-law decoding of ulawToLinear worked out per sample, eight at a time where the processor has
// AVX2: a table look-up per sample does not vectorise.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target("avx2"))) int DecodeUlawAvx2(const uint8_t* data, int16_t* samples, int length) {
    const __m256i bias = _mm256_set1_epi32(kUlawBias), low = _mm256_set1_epi32(0x0F),
                  seven = _mm256_set1_epi32(7);
    int i = 0;
    for (; i + 8 <= length; i += 8) {
        const __m256i u = _mm256_xor_si256(
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(data + i))),
            _mm256_set1_epi32(0xFF));
        const __m256i shifted =
            _mm256_sllv_epi32(_mm256_add_epi32(_mm256_slli_epi32(_mm256_and_si256(u, low), 3), bias),
                              _mm256_and_si256(_mm256_srli_epi32(u, 4), seven));
        const __m256i magnitude = _mm256_sub_epi32(shifted, bias);
        const __m256i negative =
            _mm256_srai_epi32(_mm256_slli_epi32(u, 24), 31);  // all ones for negative codes
        const __m256i value = _mm256_sub_epi32(_mm256_xor_si256(magnitude, negative), negative);
        const __m128i packed =
            _mm_packs_epi32(_mm256_castsi256_si128(value), _mm256_extracti128_si256(value, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + i), packed);
    }
    return i;
}

int DecodeUlawVector(const uint8_t* data, int16_t* samples, int length) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 ? DecodeUlawAvx2(data, samples, length) : 0;
}
#else
int DecodeUlawVector(const uint8_t*, int16_t*, int) {
    return 0;
}
#endif

}  // namespace

int16_t AlawToLinear(uint8_t code) {
    int a = code ^ 0x55;
    int t = (a & 0x0F) << 4;
    int segment = (a & 0x70) >> 4;
    if (segment == 0)
        t += 8;
    else
        t = (t + 0x108) << (segment - 1);
    return static_cast<int16_t>((a & 0x80) ? t : -t);
}

uint8_t LinearToUlaw(int16_t sample) {
    return Tables().linearToUlaw[static_cast<uint16_t>(sample)];
}

int16_t UlawToLinear(uint8_t code) {
    return Tables().ulawToLinear[code];
}
uint8_t AlawToUlaw(uint8_t code) {
    return Tables().alawToUlaw[code];
}
uint8_t UlawToAlaw(uint8_t code) {
    return Tables().ulawToAlaw[code];
}

int TCodecPCMU::Decode(const uint8_t* data, int16_t* samples, int length) {
    const auto& table = Tables().ulawToLinear;
    for (int i = DecodeUlawVector(data, samples, length); i < length; ++i)
        samples[i] = table[data[i]];
    return length * 2;
}

int TCodecPCMU::Encode(const int16_t* samples, uint8_t* data) {
    const auto& table = Tables().linearToUlaw;
    for (int i = 0; i < kFrameSamples; ++i)
        data[i] = table[static_cast<uint16_t>(samples[i])];
    return kFrameSamples;
}

int TCodecPCMA::Decode(const uint8_t* data, int16_t* samples, int length) {
    const auto& t = Tables();
    for (int i = 0; i < length; ++i)
        samples[i] = t.ulawToLinear[t.alawToUlaw[data[i]]];
    return length * 2;
}

int TCodecPCMA::Encode(const int16_t* samples, uint8_t* data) {
    const auto& t = Tables();
    for (int i = 0; i < kFrameSamples; ++i)
        data[i] = t.ulawToAlaw[t.linearToUlaw[static_cast<uint16_t>(samples[i])]];
    return kFrameSamples;
}

}  // namespace vela::voice
