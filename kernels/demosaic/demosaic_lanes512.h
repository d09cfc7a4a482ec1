// The lane set of the 512-bit level for the vector bodies of the AHD kernel: included inside an AVX-512
// region by each file that builds those bodies for that level. The names are those of demosaic_lanes128.h
// (without PPG's parity split); conditions are mask registers.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace lvx::demosaic {
namespace {

// Wraps AVX-512 intrinsics as stateless static functions, so that a vector body written against
// these names works on sixteen 32-bit integer lanes. Samples of 8 or 16 bits are widened by the
// loads and narrowed again by the stores. Comparisons give one bit per lane, which blend and inc
// consume. Double-precision work splits a vector with dlo and dhi into two halves of eight lanes,
// and fromD joins the results in the same order.
struct Lanes512 {
    using V = __m512i;
    using M = __mmask16;
    using D = __m512d;
    static constexpr int kN = 16;
    // The rounding of the current mode for the double forms that take one (they are never fused).
    static constexpr int kRound = _MM_FROUND_CUR_DIRECTION;

    // Reads sixteen samples whatever the caller needs, so all of them must lie in readable memory;
    // zero extension keeps 255 as 255.
    static V load(const std::uint8_t* p) {
        return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    static V load(const std::uint16_t* p) {
        return _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    }
    static V load(const std::int32_t* p) { return _mm512_loadu_si512(p); }
    // Keeps the low 8 bits of each lane without saturating: 256 would be stored as 0, so values
    // must be clamped beforehand.
    static void store(std::uint8_t* p, V v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm512_cvtepi32_epi8(v));
    }
    static void store(std::uint16_t* p, V v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_cvtepi32_epi16(v));
    }
    static void store(std::int32_t* p, V v) { _mm512_storeu_si512(p, v); }

    static V set1(int x) { return _mm512_set1_epi32(x); }
    static V zero() { return _mm512_setzero_si512(); }
    static V add(V a, V b) { return _mm512_add_epi32(a, b); }
    static V sub(V a, V b) { return _mm512_sub_epi32(a, b); }
    static V mullo(V a, V b) { return _mm512_mullo_epi32(a, b); }
    static V min(V a, V b) { return _mm512_min_epi32(a, b); }
    static V max(V a, V b) { return _mm512_max_epi32(a, b); }
    // Compares the lanes as unsigned, so a negative lane counts as a very large value.
    static V minu(V a, V b) { return _mm512_min_epu32(a, b); }
    static V maxu(V a, V b) { return _mm512_max_epu32(a, b); }
    static V abs(V a) { return _mm512_abs_epi32(a); }
    static V and_(V a, V b) { return _mm512_and_si512(a, b); }
    static V or_(V a, V b) { return _mm512_or_si512(a, b); }
    // Rounds toward minus infinity, unlike a division: -3 shifted by 1 gives -2.
    static V srai(V a, int n) { return _mm512_srai_epi32(a, static_cast<unsigned>(n)); }
    static V srli(V a, int n) { return _mm512_srli_epi32(a, static_cast<unsigned>(n)); }
    static V slli(V a, int n) { return _mm512_slli_epi32(a, static_cast<unsigned>(n)); }

    static M gt(V a, V b) { return _mm512_cmpgt_epi32_mask(a, b); }
    static M le(V a, V b) { return _mm512_cmple_epi32_mask(a, b); }
    static M leu(V a, V b) { return _mm512_cmple_epu32_mask(a, b); }
    static M mand(M a, M b) { return static_cast<M>(a & b); }
    static M mor(M a, M b) { return static_cast<M>(a | b); }
    // Takes b where the mask bit is set and a elsewhere.
    static V blend(M m, V a, V b) { return _mm512_mask_blend_epi32(m, a, b); }
    static V inc(V a, M m) { return _mm512_mask_add_epi32(a, m, a, _mm512_set1_epi32(1)); }
    // Bit i stands for lane i, so 0x5555 selects lanes 0, 2, 4 and so on; a nonzero p selects the
    // odd ones.
    static M parity(int p) { return p == 0 ? M(0x5555) : M(0xAAAA); }
    // The root is truncated, so 15 gives 3; lanes must not be negative, and those beyond 2^24 may
    // be rounded on conversion to float.
    static V rootf(V a) { return _mm512_cvttps_epi32(_mm512_sqrt_ps(_mm512_cvtepi32_ps(a))); }

    static D dlo(V a) { return _mm512_cvtepi32_pd(_mm512_castsi512_si256(a)); }
    static D dhi(V a) { return _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(a, 1)); }
    static D dset1(double x) { return _mm512_set1_pd(x); }
    static D dadd(D a, D b) { return _mm512_add_round_pd(a, b, kRound); }
    static D dmul(D a, D b) { return _mm512_mul_round_pd(a, b, kRound); }
    static D ddiv(D a, D b) { return _mm512_div_round_pd(a, b, kRound); }
    static D dsqrt(D a) { return _mm512_sqrt_round_pd(a, kRound); }
    static D dmin(D a, D b) { return _mm512_min_pd(a, b); }
    static D dmax(D a, D b) { return _mm512_max_pd(a, b); }
    // The cast leaves the upper half undefined until the insert fills it with hi; both halves
    // truncate toward zero, so -2.7 becomes -2.
    static V fromD(D lo, D hi) {
        return _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvttpd_epi32(lo)), _mm512_cvttpd_epi32(hi),
                                  1);
    }
};

} // namespace
} // namespace lvx::demosaic
