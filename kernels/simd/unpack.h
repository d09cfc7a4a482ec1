// The interleave instructions chosen by element size, for code that picks the size at compile time:
// Unpack<Unit, High>(a, b) interleaves the Unit-byte elements (1, 2, 4 or 8) of the low halves of a and b, or
// of their high halves when High, within each 128-bit lane as the instructions do. Always inlined, into
// functions of any level for the 128-bit form (it asks for no more than the base level, in or out of a target
// region) and of AVX2 and above for the 256-bit one.
#pragma once

#include <immintrin.h>

namespace simd_detail {

template <int Unit, bool High>
__attribute__((target("sse2"), always_inline)) inline __m128i Unpack(__m128i a, __m128i b) {
    static_assert(Unit == 1 || Unit == 2 || Unit == 4 || Unit == 8, "elements of 1, 2, 4 or 8 bytes");
    if constexpr (Unit == 1) return High ? _mm_unpackhi_epi8(a, b) : _mm_unpacklo_epi8(a, b);
    if constexpr (Unit == 2) return High ? _mm_unpackhi_epi16(a, b) : _mm_unpacklo_epi16(a, b);
    if constexpr (Unit == 4) return High ? _mm_unpackhi_epi32(a, b) : _mm_unpacklo_epi32(a, b);
    if constexpr (Unit == 8) return High ? _mm_unpackhi_epi64(a, b) : _mm_unpacklo_epi64(a, b);
}

template <int Unit, bool High>
__attribute__((target("avx2"), always_inline)) inline __m256i Unpack(__m256i a, __m256i b) {
    static_assert(Unit == 1 || Unit == 2 || Unit == 4 || Unit == 8, "elements of 1, 2, 4 or 8 bytes");
    if constexpr (Unit == 1) return High ? _mm256_unpackhi_epi8(a, b) : _mm256_unpacklo_epi8(a, b);
    if constexpr (Unit == 2) return High ? _mm256_unpackhi_epi16(a, b) : _mm256_unpacklo_epi16(a, b);
    if constexpr (Unit == 4) return High ? _mm256_unpackhi_epi32(a, b) : _mm256_unpacklo_epi32(a, b);
    if constexpr (Unit == 8) return High ? _mm256_unpackhi_epi64(a, b) : _mm256_unpacklo_epi64(a, b);
}

} // namespace simd_detail
