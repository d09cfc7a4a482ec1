// YUV 4:2:2 pairs to packed 24-bit colour through the load-time tables.
#include <immintrin.h>

#include <array>

#include "kernels/color/color_tables.h"
#include "kernels/color/format_convert.h"
#include "kernels/common/simd_level.h"

namespace {

inline std::uint8_t Clamp255(std::int32_t v) {
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

template <bool ColorBGR>
inline void PutPixel(std::uint8_t* out, std::uint8_t y, std::int32_t redV, std::int32_t greenUV,
                     std::int32_t blueU) {
    const std::int32_t l = g_yuvLuma[y];
    const std::uint8_t r = Clamp255(l + redV), g = Clamp255(l - greenUV), b = Clamp255(l + blueU);
    out[0] = ColorBGR ? b : r;
    out[1] = g;
    out[2] = ColorBGR ? r : b;
}

// Byte positions of V, U and the two lumas inside a 4-byte group.
template <int kV, int kU, int kY0, int kY1, bool ColorBGR>
void Pairs(const std::uint8_t* src, std::uint8_t* dst, std::size_t pairs) {
    for (std::size_t p = 0; p < pairs; ++p, src += 4, dst += 6) {
        const std::uint8_t v = src[kV], u = src[kU];
        const std::int32_t redV = g_yuvVToRed[v], greenUV = g_yuvVToGreen[v] + g_yuvUToGreen[u],
                           blueU = g_yuvUToBlue[u];
        PutPixel<ColorBGR>(dst, src[kY0], redV, greenUV, blueU);
        PutPixel<ColorBGR>(dst + 3, src[kY1], redV, greenUV, blueU);
    }
}

// Byte shuffles that interleave six 8-byte channel rows (first pixel c0 c1 c2, second pixel c0 c1 c2 of
// 8 pairs) held in three vectors: q0 = [A0 | C0], q1 = [B0 | A1], q2 = [B1 | C1] into 48 output bytes.
struct InterleaveMasks {
    alignas(16) std::uint8_t m[3][3][16]; // [output vector][source vector][byte]
};

constexpr InterleaveMasks MakeInterleave() {
    // Where channel row j (A0, B0, C0, A1, B1, C1) lives: source vector and byte offset.
    const int where[6][2] = {{0, 0}, {1, 0}, {0, 8}, {1, 8}, {2, 0}, {2, 8}};
    InterleaveMasks r{};
    for (int o = 0; o < 48; ++o) {
        const int k = o / 6, j = o % 6;
        for (int q = 0; q < 3; ++q)
            r.m[o / 16][q][o % 16] = where[j][0] == q ? static_cast<std::uint8_t>(where[j][1] + k) : 0x80;
    }
    return r;
}

constexpr InterleaveMasks g_interleave = MakeInterleave();

__attribute__((target("avx2"), always_inline)) inline __m256i Term(__m256i v, __m256i bias, __m256 k) {
    return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(v, bias)), k));
}

// 16 pixels per step with the table formulas computed lane by lane in single precision (the tables hold
// the same truncated products), clamped by the saturating packs.
template <int kV, int kU, int kY0, int kY1, bool ColorBGR>
__attribute__((target("avx2"))) std::size_t PairsAvx2(const std::uint8_t* src, std::uint8_t* dst,
                                                      std::size_t pairs) {
    const __m256i byte = _mm256_set1_epi32(0xFF);
    const __m256 kLuma = _mm256_set1_ps(1.164f), kUG = _mm256_set1_ps(0.391f), kVG = _mm256_set1_ps(0.813f),
                 kVR = _mm256_set1_ps(1.596f), kUB = _mm256_set1_ps(2.018f);
    const __m256i c16 = _mm256_set1_epi32(16), c128 = _mm256_set1_epi32(128);
    std::size_t p = 0;
    for (; p + 8 <= pairs; p += 8, src += 32, dst += 48) {
        const __m256i g = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
        const __m256i v = _mm256_and_si256(_mm256_srli_epi32(g, 8 * kV), byte);
        const __m256i u = _mm256_and_si256(_mm256_srli_epi32(g, 8 * kU), byte);
        const __m256i y0 = _mm256_and_si256(_mm256_srli_epi32(g, 8 * kY0), byte);
        const __m256i y1 = _mm256_and_si256(_mm256_srli_epi32(g, 8 * kY1), byte);
        const __m256i red = Term(v, c128, kVR), blue = Term(u, c128, kUB);
        const __m256i green = _mm256_add_epi32(Term(v, c128, kVG), Term(u, c128, kUG));
        const __m256i l0 = Term(y0, c16, kLuma), l1 = Term(y1, c16, kLuma);
        const __m256i r0 = _mm256_add_epi32(l0, red), g0 = _mm256_sub_epi32(l0, green),
                      b0 = _mm256_add_epi32(l0, blue);
        const __m256i r1 = _mm256_add_epi32(l1, red), g1 = _mm256_sub_epi32(l1, green),
                      b1 = _mm256_add_epi32(l1, blue);
        const __m256i a0 = ColorBGR ? b0 : r0, c0 = ColorBGR ? r0 : b0, a1 = ColorBGR ? b1 : r1,
                      c1 = ColorBGR ? r1 : b1;
        // 16-bit [A0 | B0], [C0 | A1], [B1 | C1] in order, then bytes lane by lane.
        const __m256i t0 = _mm256_permute4x64_epi64(_mm256_packus_epi32(a0, g0), 0xD8);
        const __m256i t1 = _mm256_permute4x64_epi64(_mm256_packus_epi32(c0, a1), 0xD8);
        const __m256i t2 = _mm256_permute4x64_epi64(_mm256_packus_epi32(g1, c1), 0xD8);
        const __m256i p01 = _mm256_packus_epi16(t0, t1); // lane 0 [A0 | C0], lane 1 [B0 | A1]
        const __m256i p22 = _mm256_packus_epi16(t2, t2); // lane 0 [B1 | B1], lane 1 [C1 | C1]
        __m128i q[3];
        q[0] = _mm256_castsi256_si128(p01);
        q[1] = _mm256_extracti128_si256(p01, 1);
        q[2] = _mm_unpacklo_epi64(_mm256_castsi256_si128(p22), _mm256_extracti128_si256(p22, 1));
        for (int o = 0; o < 3; ++o) {
            __m128i acc = _mm_setzero_si128();
            for (int s = 0; s < 3; ++s)
                acc = _mm_or_si128(
                    acc, _mm_shuffle_epi8(
                             q[s], _mm_load_si128(reinterpret_cast<const __m128i*>(g_interleave.m[o][s]))));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * o), acc);
        }
    }
    return p;
}

template <int kV, int kU, int kY0, int kY1, bool ColorBGR>
void PairsAll(const std::uint8_t* src, std::uint8_t* dst, std::size_t pairs) {
    std::size_t done = 0;
    if (UseAvx2()) done = PairsAvx2<kV, kU, kY0, kY1, ColorBGR>(src, dst, pairs);
    Pairs<kV, kU, kY0, kY1, ColorBGR>(src + 4 * done, dst + 6 * done, pairs - done);
}

template <int kV, int kU, int kY0, int kY1>
void PairsToRgb24(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width, std::int32_t height,
                  bool colorBGR) {
    if (width <= 0 || height <= 0) return;
    const std::size_t pairs = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) / 2;
    if (colorBGR)
        PairsAll<kV, kU, kY0, kY1, true>(src, dst, pairs);
    else
        PairsAll<kV, kU, kY0, kY1, false>(src, dst, pairs);
}

} // namespace

void VuyyToRgb24(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width, std::int32_t height,
                 bool colorBGR) {
    PairsToRgb24<0, 1, 3, 2>(src, dst, width, height, colorBGR);
}

void UyvyToRgb24(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width, std::int32_t height,
                 bool colorBGR) {
    PairsToRgb24<2, 0, 1, 3>(src, dst, width, height, colorBGR);
}
