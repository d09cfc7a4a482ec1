// The lane set of the 512-bit level: included inside an AVX-512 region by each file that builds a vector body
// for that level. The names and what they do are those of lanes128.h, for the operations on 32-bit lanes and
// on doubles that the 512-bit bodies use; conditions are mask registers.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace simd_detail {
namespace {

// Wraps AVX-512 intrinsics as static functions, so a vector body can be written against the names
// V, M and D. Samples come in through load16 or load32, widened to 16- or 32-bit lanes, and go
// back through store16 or store32, which saturate when they narrow. Comparisons yield an M with
// one bit per 32-bit lane, which blend32 and inc32 consume. Double arithmetic splits one V into
// two D halves with dlo and dhi, and fromD joins them again. There is no state.
struct Lanes512 {
    using V = __m512i;
    using M = __mmask16;
    using D = __m512d;
    static constexpr int kBytes = 64, kN16 = 32, kN32 = 16, kN64 = 8;
    // The rounding of the current mode for the double forms that take one (they are never fused).
    static constexpr int kRound = _MM_FROUND_CUR_DIRECTION;

    static V loadu(const void* p) { return _mm512_loadu_si512(p); }
    static void storeu(void* p, V v) { _mm512_storeu_si512(p, v); }
    static V zero() { return _mm512_setzero_si512(); }
    static V and_(V a, V b) { return _mm512_and_si512(a, b); }
    static V or_(V a, V b) { return _mm512_or_si512(a, b); }

    // Reads 32 bytes, one per 16-bit lane, not kBytes; load32 from bytes reads just 16.
    static V load16(const std::uint8_t* p) {
        return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    }
    static V load16(const std::uint16_t* p) { return _mm512_loadu_si512(p); }
    // The narrowing reads lanes as unsigned: 300 is stored as 255, and so is a lane holding -1.
    static void store16(std::uint8_t* p, V v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_cvtusepi16_epi8(v));
    }
    static void store16(std::uint16_t* p, V v) { _mm512_storeu_si512(p, v); }
    static V load32(const std::uint8_t* p) {
        return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    static V load32(const std::uint16_t* p) {
        return _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    }
    static V load32(const std::int32_t* p) { return _mm512_loadu_si512(p); }
    // The narrowing is unsigned, so negative lanes are raised to zero first; without that, -5
    // would be stored as 255 instead of 0.
    static void store32(std::uint8_t* p, V v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm512_cvtusepi32_epi8(_mm512_max_epi32(v, zero())));
    }
    static void store32(std::uint16_t* p, V v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p),
                            _mm512_cvtusepi32_epi16(_mm512_max_epi32(v, zero())));
    }
    static void store32(std::int32_t* p, V v) { _mm512_storeu_si512(p, v); }
    static V set32(int x) { return _mm512_set1_epi32(x); }
    static V add32(V a, V b) { return _mm512_add_epi32(a, b); }
    static V sub32(V a, V b) { return _mm512_sub_epi32(a, b); }
    static V mullo32(V a, V b) { return _mm512_mullo_epi32(a, b); }
    static V min32(V a, V b) { return _mm512_min_epi32(a, b); }
    static V max32(V a, V b) { return _mm512_max_epi32(a, b); }
    static V minu32(V a, V b) { return _mm512_min_epu32(a, b); }
    static V maxu32(V a, V b) { return _mm512_max_epu32(a, b); }
    static V abs32(V a) { return _mm512_abs_epi32(a); }
    static V srai32(V a, int n) { return _mm512_srai_epi32(a, static_cast<unsigned>(n)); }
    static V srli32(V a, int n) { return _mm512_srli_epi32(a, static_cast<unsigned>(n)); }
    static V slli32(V a, int n) { return _mm512_slli_epi32(a, static_cast<unsigned>(n)); }
    static M gt32(V a, V b) { return _mm512_cmpgt_epi32_mask(a, b); }
    static M le32(V a, V b) { return _mm512_cmple_epi32_mask(a, b); }
    static M leu32(V a, V b) { return _mm512_cmple_epu32_mask(a, b); }
    static M mand(M a, M b) { return static_cast<M>(a & b); }
    // The first operand is the inverted one: a = 0x00FF with b = 0xFFFF gives 0xFF00.
    static M mandnot(M a, M b) { return static_cast<M>(~a & b); }
    static M mor(M a, M b) { return static_cast<M>(a | b); }
    // A set bit picks the lane of b, a clear bit that of a.
    static V blend32(M m, V a, V b) { return _mm512_mask_blend_epi32(m, a, b); }
    // Moves each lane up by one, drops lane 15 and puts x in lane 0. The full mask keeps every
    // lane.
    static V shiftUp32(V v, int x) { return _mm512_maskz_alignr_epi32(0xFFFF, v, _mm512_set1_epi32(x), 15); }
    // Lane 0 is the last lane of a, lanes 1 to 15 are the first fifteen of b: each lane's left
    // neighbour when a precedes b.
    static V shiftIn32(V a, V b) { return _mm512_alignr_epi32(b, a, 15); }
    static V inc32(V a, M m) { return _mm512_mask_add_epi32(a, m, a, _mm512_set1_epi32(1)); }
    // Single precision limits this: 16785408, one below 4097 squared, gives 4097.
    static V rootf32(V a) { return _mm512_cvttps_epi32(_mm512_sqrt_ps(_mm512_cvtepi32_ps(a))); }
    // Takes a as unsigned: halving first makes it fit the signed conversion, and adding the halves
    // restores it without bit 0. Taking off 0.03 keeps rounding from pushing the result above the
    // true root, so it may be one low: 100 gives 9.97, hence 9.
    static V rootLow32(V a) {
        const __m512 half = _mm512_cvtepi32_ps(_mm512_srli_epi32(a, 1));
        return _mm512_cvttps_epi32(
            _mm512_sub_ps(_mm512_sqrt_ps(_mm512_add_ps(half, half)), _mm512_set1_ps(0.03f)));
    }

    static D dlo(V a) { return _mm512_cvtepi32_pd(_mm512_castsi512_si256(a)); }
    static D dhi(V a) { return _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(a, 1)); }
    static D dset1(double x) { return _mm512_set1_pd(x); }
    static D dadd(D a, D b) { return _mm512_add_round_pd(a, b, kRound); }
    static D dmul(D a, D b) { return _mm512_mul_round_pd(a, b, kRound); }
    static D ddiv(D a, D b) { return _mm512_div_round_pd(a, b, kRound); }
    static D dsqrt(D a) { return _mm512_sqrt_round_pd(a, kRound); }
    static D dmin(D a, D b) { return _mm512_min_pd(a, b); }
    static D dmax(D a, D b) { return _mm512_max_pd(a, b); }
    // Truncates toward zero whatever the rounding mode; lo fills lanes 0 to 7. The cast leaves the
    // upper half undefined until the insert fills it.
    static V fromD(D lo, D hi) {
        return _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvttpd_epi32(lo)), _mm512_cvttpd_epi32(hi),
                                  1);
    }
};

} // namespace
} // namespace simd_detail
