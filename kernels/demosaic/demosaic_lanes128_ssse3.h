// The part of the 128-bit lane set (demosaic_lanes128.h) that needs no more than SSSE3: Lanes128 adds the
// SSE4.1 forms to it. Included inside a target region of at least SSSE3 (the bilinear body, whose 128-bit
// form runs on SSSE3, includes it alone); every definition here has internal linkage, so each file keeps its
// own instructions.
#pragma once

#include "kernels/demosaic/demosaic_simd_store.h"

#include <immintrin.h>

#include <cstdint>

namespace lvx::demosaic {
namespace {

struct Lanes128Ssse3 {
    using V = __m128i;
    static constexpr int kN = 4;

    static V loadu(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
    static void storeu(void* p, V v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
    static void storePixels(std::uint8_t* p, int spp, V p0, V p1, V p2) { simd::Store8(p, spp, p0, p1, p2); }
    static void storePixels(std::uint16_t* p, int spp, V p0, V p1, V p2) {
        simd::Store16(p, spp, p0, p1, p2);
    }

    static V set1(int x) { return _mm_set1_epi32(x); }
    static V zero() { return _mm_setzero_si128(); }
    static V add(V a, V b) { return _mm_add_epi32(a, b); }
    static V sub(V a, V b) { return _mm_sub_epi32(a, b); }
    static V abs(V a) { return _mm_abs_epi32(a); }
    static V and_(V a, V b) { return _mm_and_si128(a, b); }
    static V andnot(V a, V b) { return _mm_andnot_si128(a, b); }
    static V or_(V a, V b) { return _mm_or_si128(a, b); }
    static V srai(V a, int n) { return _mm_srai_epi32(a, n); }
    static V srli(V a, int n) { return _mm_srli_epi32(a, n); }
    static V slli(V a, int n) { return _mm_slli_epi32(a, n); }
    static V gt(V a, V b) { return _mm_cmpgt_epi32(a, b); }
    static V divf(V x, V n) { return _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(x), _mm_cvtepi32_ps(n))); }

    static V shuffle8(V a, V idx) { return _mm_shuffle_epi8(a, idx); }
    static V packu16(V a, V b) { return _mm_packus_epi16(a, b); }
    static void zip16(V a, V b, V& first, V& second) {
        first = _mm_unpacklo_epi16(a, b);
        second = _mm_unpackhi_epi16(a, b);
    }
    static void zip32(V a, V b, V& first, V& second) {
        first = _mm_unpacklo_epi32(a, b);
        second = _mm_unpackhi_epi32(a, b);
    }

    static V set16(int x) { return _mm_set1_epi16(static_cast<short>(x)); }
    static V set16x8(short a, short b, short c, short d, short e, short f, short g, short h) {
        return _mm_setr_epi16(a, b, c, d, e, f, g, h);
    }
    static V add16(V a, V b) { return _mm_add_epi16(a, b); }
    static V sub16(V a, V b) { return _mm_sub_epi16(a, b); }
    static V abs16(V a) { return _mm_abs_epi16(a); }
    static V min16(V a, V b) { return _mm_min_epi16(a, b); }
    static V max16(V a, V b) { return _mm_max_epi16(a, b); }
    static V srai16(V a, int n) { return _mm_srai_epi16(a, n); }
    static V srli16(V a, int n) { return _mm_srli_epi16(a, n); }
    static V slli16(V a, int n) { return _mm_slli_epi16(a, n); }
    static V gt16(V a, V b) { return _mm_cmpgt_epi16(a, b); }
    static V mulhiu16(V a, V b) { return _mm_mulhi_epu16(a, b); }
    static V mullo16(V a, V b) { return _mm_mullo_epi16(a, b); }
    static V sign16(V a, V b) { return _mm_sign_epi16(a, b); }
};

} // namespace
} // namespace lvx::demosaic
