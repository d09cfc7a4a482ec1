// The 128-bit vector width of the demosaic bodies, with no more than SSSE3: included, inside a target region
// of at least SSSE3, by each file that builds a body on it, so every definition here has internal linkage and
// each file keeps its own instructions (demosaic_vec256.h is the 256-bit width). The bodies are templates
// over such a width W: V, kBytes, Zero, LoadU, StoreU, And, AndNot (~a & b), Or, Shuffle8 (bytes of a picked
// within each 128-bit lane), PackU16 (two vectors of 16-bit lanes narrowed to bytes with unsigned saturation,
// in order), Zip16 and Zip32 (two vectors interleaved, in order, as two vectors), DivTrunc32 (the truncated
// quotient of 32-bit lanes through single precision), Store (three planes into 3- or 4-sample pixels: Store8
// or Store16 of demosaic_simd_store.h), and for 16-bit and 32-bit lanes (suffix 16, 32): Set, Add, Sub, Abs,
// Half and Quarter (arithmetic >> 1, >> 2), Gt (signed), Srli, Slli; for 16-bit lanes also Set16x8 (eight
// values, in each 128-bit lane), Min, Max (signed), MulhiU, Mullo and Sign. The SSE4.1 level adds Min32,
// Max32, PackU32 and TestZero (a & b == 0), which the 256-bit width has too.
#pragma once

#include "kernels/demosaic/demosaic_simd_store.h"

#include <cstdint>
#include <immintrin.h>

namespace lvx::demosaic {
namespace {

struct Vec128 {
    using V = __m128i;
    static constexpr int kBytes = 16;
    static V Zero() { return _mm_setzero_si128(); }
    static V LoadU(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
    static void StoreU(void* p, V v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
    static V And(V a, V b) { return _mm_and_si128(a, b); }
    static V AndNot(V a, V b) { return _mm_andnot_si128(a, b); }
    static V Or(V a, V b) { return _mm_or_si128(a, b); }
    static V Shuffle8(V a, V idx) { return _mm_shuffle_epi8(a, idx); }
    static V PackU16(V a, V b) { return _mm_packus_epi16(a, b); }
    static void Zip16(V a, V b, V& first, V& second) {
        first = _mm_unpacklo_epi16(a, b);
        second = _mm_unpackhi_epi16(a, b);
    }
    static void Zip32(V a, V b, V& first, V& second) {
        first = _mm_unpacklo_epi32(a, b);
        second = _mm_unpackhi_epi32(a, b);
    }
    static V DivTrunc32(V x, V n) {
        return _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(x), _mm_cvtepi32_ps(n)));
    }
    static void Store(std::uint8_t* d, int spp, V p0, V p1, V p2) { simd::Store8(d, spp, p0, p1, p2); }
    static void Store(std::uint16_t* d, int spp, V p0, V p1, V p2) { simd::Store16(d, spp, p0, p1, p2); }

    static V Set16(int v) { return _mm_set1_epi16(static_cast<short>(v)); }
    static V Set16x8(short a, short b, short c, short d, short e, short f, short g, short h) {
        return _mm_setr_epi16(a, b, c, d, e, f, g, h);
    }
    static V Add16(V a, V b) { return _mm_add_epi16(a, b); }
    static V Sub16(V a, V b) { return _mm_sub_epi16(a, b); }
    static V Abs16(V a) { return _mm_abs_epi16(a); }
    static V Half16(V a) { return _mm_srai_epi16(a, 1); }
    static V Quarter16(V a) { return _mm_srai_epi16(a, 2); }
    static V Min16(V a, V b) { return _mm_min_epi16(a, b); }
    static V Max16(V a, V b) { return _mm_max_epi16(a, b); }
    static V Gt16(V a, V b) { return _mm_cmpgt_epi16(a, b); }
    static V Srli16(V a, int n) { return _mm_srli_epi16(a, n); }
    static V Slli16(V a, int n) { return _mm_slli_epi16(a, n); }
    static V MulhiU16(V a, V b) { return _mm_mulhi_epu16(a, b); }
    static V Mullo16(V a, V b) { return _mm_mullo_epi16(a, b); }
    static V Sign16(V a, V b) { return _mm_sign_epi16(a, b); }

    static V Set32(int v) { return _mm_set1_epi32(v); }
    static V Add32(V a, V b) { return _mm_add_epi32(a, b); }
    static V Sub32(V a, V b) { return _mm_sub_epi32(a, b); }
    static V Abs32(V a) { return _mm_abs_epi32(a); }
    static V Half32(V a) { return _mm_srai_epi32(a, 1); }
    static V Quarter32(V a) { return _mm_srai_epi32(a, 2); }
    static V Gt32(V a, V b) { return _mm_cmpgt_epi32(a, b); }
    static V Srli32(V a, int n) { return _mm_srli_epi32(a, n); }
    static V Slli32(V a, int n) { return _mm_slli_epi32(a, n); }
};

} // namespace
} // namespace lvx::demosaic
