// The lane set of the 128-bit level for the vector bodies of the demosaic kernels (demosaic_ppg_body.h,
// demosaic_ahd_body.h, demosaic_vng_body.h, demosaic_bilinear_body.h): included inside an SSE4.1 region by
// each file that builds those bodies for that level; its SSSE3 part is Lanes128Ssse3
// (demosaic_lanes128_ssse3.h). demosaic_lanes256.h and demosaic_lanes512.h give the same names for the wider
// levels.
//
// A lane set L gives: V (kN 32-bit lanes) and M (a per-lane condition); load (kN samples of 8, 16 or 32 bits
// into lanes, unsigned), store (kN lanes into samples, each lane already in the sample's range); set1, zero,
// add, sub, mullo, min, max, minu, maxu, abs, and_, or_, srai, srli, slli; gt and le (signed), leu
// (unsigned), mand, blend (b where m, else a) and inc (one added where m); D (half the lanes in doubles), dlo
// and dhi (the lower and upper half), dset1, dadd, dmul, ddiv, dsqrt, dmin, dmax, each rounded on its own
// (never fused), and fromD (two halves truncated back into lanes). For PPG's parity split also even (2 kN
// samples, the even ones in lanes), pairs (2 kN samples in 16-bit halves of the lanes) and storePairs.
// For the bodies that work whole vectors (not the 512-bit level): loadu and storeu (the vector's bytes as
// they are), storePixels (three planes of samples in column order into 3- or 4-sample pixels,
// demosaic_simd_store.h), andnot (~a & b), testz (a & b all zero), divf (the truncated quotient of 32-bit
// lanes through single precision), shuffle8 (bytes picked within each 128-bit lane), packu16 and packu32 (two
// vectors narrowed with unsigned saturation, in order), zip16 and zip32 (two vectors interleaved, in order,
// as two vectors), and 16-bit lanes: set16, set16x8 (eight values, in each 128-bit lane), add16, sub16,
// abs16, min16, max16 (signed), srai16, srli16, slli16, gt16 (signed), mulhiu16, mullo16 and sign16.
#pragma once

#include "kernels/demosaic/demosaic_lanes128_ssse3.h"

#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace lvx::demosaic {
namespace {

struct Lanes128 : Lanes128Ssse3 {
    using M = __m128i;
    using D = __m128d;

    static V load(const std::uint8_t* p) {
        std::int32_t x;
        std::memcpy(&x, p, sizeof x);
        return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(x));
    }
    static V load(const std::uint16_t* p) {
        return _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    static V load(const std::int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store(std::uint8_t* p, V v) {
        const __m128i w = _mm_packus_epi32(v, v);
        const std::int32_t x = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
        std::memcpy(p, &x, sizeof x);
    }
    static void store(std::uint16_t* p, V v) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi32(v, v));
    }
    static void store(std::int32_t* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

    static V mullo(V a, V b) { return _mm_mullo_epi32(a, b); }
    static V min(V a, V b) { return _mm_min_epi32(a, b); }
    static V max(V a, V b) { return _mm_max_epi32(a, b); }
    static V minu(V a, V b) { return _mm_min_epu32(a, b); }
    static V maxu(V a, V b) { return _mm_max_epu32(a, b); }
    static V packu32(V a, V b) { return _mm_packus_epi32(a, b); }
    static bool testz(V a, V b) { return _mm_testz_si128(a, b) != 0; }

    static M le(V a, V b) { return _mm_cmpeq_epi32(_mm_min_epi32(a, b), a); }
    static M leu(V a, V b) { return _mm_cmpeq_epi32(_mm_min_epu32(a, b), a); }
    static M mand(M a, M b) { return _mm_and_si128(a, b); }
    static M mor(M a, M b) { return _mm_or_si128(a, b); }
    static V blend(M m, V a, V b) { return _mm_blendv_epi8(a, b, m); }
    static V inc(V a, M m) { return _mm_sub_epi32(a, m); }
    static M parity(int p) { return p == 0 ? _mm_setr_epi32(-1, 0, -1, 0) : _mm_setr_epi32(0, -1, 0, -1); }
    static V rootf(V a) { return _mm_cvttps_epi32(_mm_sqrt_ps(_mm_cvtepi32_ps(a))); }

    static D dlo(V a) { return _mm_cvtepi32_pd(a); }
    static D dhi(V a) { return _mm_cvtepi32_pd(_mm_unpackhi_epi64(a, a)); }
    static D dset1(double x) { return _mm_set1_pd(x); }
    static D dadd(D a, D b) { return _mm_add_pd(a, b); }
    static D dmul(D a, D b) { return _mm_mul_pd(a, b); }
    static D ddiv(D a, D b) { return _mm_div_pd(a, b); }
    static D dsqrt(D a) { return _mm_sqrt_pd(a); }
    static D dmin(D a, D b) { return _mm_min_pd(a, b); }
    static D dmax(D a, D b) { return _mm_max_pd(a, b); }
    static V fromD(D lo, D hi) { return _mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi)); }

    static V even(const std::uint8_t* p) {
        return _mm_and_si128(_mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))),
                             _mm_set1_epi32(0xFFFF));
    }
    static V even(const std::uint16_t* p) {
        return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi32(0xFFFF));
    }
    static V pairs(const std::uint8_t* p) {
        return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    static V pairs(const std::uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void storePairs(std::uint8_t* p, V v) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
    }
    static void storePairs(std::uint16_t* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
};

} // namespace
} // namespace lvx::demosaic
