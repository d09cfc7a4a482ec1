// Stores of the vector demosaic bodies: StorePixels interleaves planes of channels 0, 1, 2 (16 pixels of
// 8-bit samples or 8 of 16-bit samples a 128-bit vector, twice that a 256-bit one, in column order) into 3-
// or 4-sample pixels; with 4 samples the fourth sample of every pixel is kept.
#pragma once

#include <cstdint>
#include <immintrin.h>

#include "kernels/simd/unpack.h"

namespace lvx::demosaic::simd {

#ifndef LVX_SSSE3
#define LVX_SSSE3 __attribute__((target("ssse3"), always_inline)) inline
#define LVX_AVX2 __attribute__((target("avx2"), always_inline)) inline
#endif

struct ShuffleMasks {
    alignas(16) std::uint8_t rgb8[3][3][16]; // [output block][plane][byte]
    alignas(16) std::uint8_t rgb16[3][3][16];
    constexpr ShuffleMasks() : rgb8{}, rgb16{} {
        for (int b = 0; b < 3; ++b)
            for (int ch = 0; ch < 3; ++ch)
                for (int j = 0; j < 16; ++j) {
                    const int pos = 16 * b + j;
                    rgb8[b][ch][j] = static_cast<std::uint8_t>(pos % 3 == ch ? pos / 3 : 0x80);
                    const int word = 8 * b + j / 2;
                    rgb16[b][ch][j] =
                        static_cast<std::uint8_t>(word % 3 == ch ? 2 * (word / 3) + (j & 1) : 0x80);
                }
    }
};
inline constexpr ShuffleMasks kMasks{};

LVX_SSSE3 __m128i Shuffle3(__m128i p0, __m128i p1, __m128i p2, const std::uint8_t (*m)[16]) {
    const __m128i a = _mm_shuffle_epi8(p0, _mm_load_si128(reinterpret_cast<const __m128i*>(m[0])));
    const __m128i b = _mm_shuffle_epi8(p1, _mm_load_si128(reinterpret_cast<const __m128i*>(m[1])));
    const __m128i c = _mm_shuffle_epi8(p2, _mm_load_si128(reinterpret_cast<const __m128i*>(m[2])));
    return _mm_or_si128(_mm_or_si128(a, b), c);
}

LVX_SSSE3 __m128i Keep(__m128i fresh, __m128i mask, const void* dst) {
    const __m128i old = _mm_loadu_si128(static_cast<const __m128i*>(dst));
    return _mm_or_si128(_mm_and_si128(mask, fresh), _mm_andnot_si128(mask, old));
}

// 16 / sizeof(T) pixels of planes of samples T (8 or 16 bits) into the output.
template <typename T> LVX_SSSE3 void StorePixels(T* dst, int spp, __m128i p0, __m128i p1, __m128i p2) {
    using simd_detail::Unpack;
    constexpr int kUnit = sizeof(T);
    __m128i* d = reinterpret_cast<__m128i*>(dst);
    if (spp == 3) {
        const auto& m = kUnit == 1 ? kMasks.rgb8 : kMasks.rgb16;
        _mm_storeu_si128(d + 0, Shuffle3(p0, p1, p2, m[0]));
        _mm_storeu_si128(d + 1, Shuffle3(p0, p1, p2, m[1]));
        _mm_storeu_si128(d + 2, Shuffle3(p0, p1, p2, m[2]));
        return;
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i mask = kUnit == 1 ? _mm_set1_epi32(0x00FFFFFF) : _mm_set1_epi64x(0x0000FFFFFFFFFFFFLL);
    const __m128i lo01 = Unpack<kUnit, false>(p0, p1);
    const __m128i hi01 = Unpack<kUnit, true>(p0, p1);
    const __m128i lo2 = Unpack<kUnit, false>(p2, zero);
    const __m128i hi2 = Unpack<kUnit, true>(p2, zero);
    _mm_storeu_si128(d + 0, Keep(Unpack<2 * kUnit, false>(lo01, lo2), mask, d + 0));
    _mm_storeu_si128(d + 1, Keep(Unpack<2 * kUnit, true>(lo01, lo2), mask, d + 1));
    _mm_storeu_si128(d + 2, Keep(Unpack<2 * kUnit, false>(hi01, hi2), mask, d + 2));
    _mm_storeu_si128(d + 3, Keep(Unpack<2 * kUnit, true>(hi01, hi2), mask, d + 3));
}

// The 256-bit stores: each 128-bit half of the planes is interleaved in its own lane (masks of the 128-bit
// stores), then the halves are put in order.
LVX_AVX2 __m256i Shuffle(__m256i p, const std::uint8_t* mask) {
    return _mm256_shuffle_epi8(
        p, _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(mask))));
}
LVX_AVX2 __m256i Shuffle3(__m256i p0, __m256i p1, __m256i p2, const std::uint8_t (*m)[16]) {
    return _mm256_or_si256(_mm256_or_si256(Shuffle(p0, m[0]), Shuffle(p1, m[1])), Shuffle(p2, m[2]));
}

LVX_AVX2 __m256i Keep(__m256i fresh, __m256i mask, const void* dst) {
    return _mm256_blendv_epi8(_mm256_loadu_si256(static_cast<const __m256i*>(dst)), fresh, mask);
}

// Three-sample pixels: block b of the low half's pixels is output block b, of the high half's block b + 3.
LVX_AVX2 void Store3(__m256i* d, const std::uint8_t (*m)[3][16], __m256i p0, __m256i p1, __m256i p2) {
    const __m256i b03 = Shuffle3(p0, p1, p2, m[0]);
    const __m256i b14 = Shuffle3(p0, p1, p2, m[1]);
    const __m256i b25 = Shuffle3(p0, p1, p2, m[2]);
    _mm256_storeu_si256(d + 0, _mm256_permute2x128_si256(b03, b14, 0x20));
    _mm256_storeu_si256(d + 1, _mm256_permute2x128_si256(b25, b03, 0x30));
    _mm256_storeu_si256(d + 2, _mm256_permute2x128_si256(b14, b25, 0x31));
}

// Four-sample pixels from the in-lane interleave of the planes: q0..q3 are the quarters of each half.
LVX_AVX2 void Store4(__m256i* d, __m256i mask, __m256i q0, __m256i q1, __m256i q2, __m256i q3) {
    _mm256_storeu_si256(d + 0, Keep(_mm256_permute2x128_si256(q0, q1, 0x20), mask, d + 0));
    _mm256_storeu_si256(d + 1, Keep(_mm256_permute2x128_si256(q2, q3, 0x20), mask, d + 1));
    _mm256_storeu_si256(d + 2, Keep(_mm256_permute2x128_si256(q0, q1, 0x31), mask, d + 2));
    _mm256_storeu_si256(d + 3, Keep(_mm256_permute2x128_si256(q2, q3, 0x31), mask, d + 3));
}

// 32 / sizeof(T) pixels of planes of samples T (8 or 16 bits) into the output.
template <typename T> LVX_AVX2 void StorePixels(T* dst, int spp, __m256i p0, __m256i p1, __m256i p2) {
    using simd_detail::Unpack;
    constexpr int kUnit = sizeof(T);
    __m256i* d = reinterpret_cast<__m256i*>(dst);
    if (spp == 3) {
        Store3(d, kUnit == 1 ? kMasks.rgb8 : kMasks.rgb16, p0, p1, p2);
        return;
    }
    const __m256i zero = _mm256_setzero_si256();
    const __m256i lo01 = Unpack<kUnit, false>(p0, p1);
    const __m256i hi01 = Unpack<kUnit, true>(p0, p1);
    const __m256i lo2 = Unpack<kUnit, false>(p2, zero);
    const __m256i hi2 = Unpack<kUnit, true>(p2, zero);
    Store4(d, kUnit == 1 ? _mm256_set1_epi32(0x00FFFFFF) : _mm256_set1_epi64x(0x0000FFFFFFFFFFFFLL),
           Unpack<2 * kUnit, false>(lo01, lo2), Unpack<2 * kUnit, true>(lo01, lo2),
           Unpack<2 * kUnit, false>(hi01, hi2), Unpack<2 * kUnit, true>(hi01, hi2));
}

} // namespace lvx::demosaic::simd
