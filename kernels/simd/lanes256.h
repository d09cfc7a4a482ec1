// The lane set of the 256-bit level: included inside an AVX2 region by each file that builds a vector body
// for that level. The names and what they do are those of lanes128.h.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace simd_detail {
namespace {

// Many AVX2 instructions work on two separate 128-bit halves. The pack and zip operations without
// InLane in their name therefore spend extra permutes to give results in whole-vector order; the
// InLane forms skip that step.
struct Lanes256 {
    using V = __m256i;
    using M = __m256i;
    using D = __m256d;
    static constexpr int kBytes = 32, kN16 = 16, kN32 = 8, kN64 = 4;

    static V loadu(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
    static void storeu(void* p, V v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
    // Reads 16 bytes, not 32. This fits tables for shuffle8, whose indices count from the start of
    // each 128-bit half.
    static V broadcast128(const void* p) {
        return _mm256_broadcastsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(p)));
    }
    static V zero() { return _mm256_setzero_si256(); }
    static V and_(V a, V b) { return _mm256_and_si256(a, b); }
    static V andnot(V a, V b) { return _mm256_andnot_si256(a, b); }
    static V or_(V a, V b) { return _mm256_or_si256(a, b); }
    static V xor_(V a, V b) { return _mm256_xor_si256(a, b); }
    static bool testz(V a, V b) { return _mm256_testz_si256(a, b) != 0; }
    // All 32 bits of the int are in use, so a mask with every byte set reads as -1; the 128-bit
    // level gives 0xFFFF for the same condition.
    static int movemask8(V a) { return _mm256_movemask_epi8(a); }
    // The mask comes first here but last in the intrinsic.
    static V blend8(V m, V a, V b) { return _mm256_blendv_epi8(a, b, m); }
    // An index cannot reach the other half: index 0 in the upper half picks byte 16 of a.
    static V shuffle8(V a, V idx) { return _mm256_shuffle_epi8(a, idx); }
    static V unpacklo16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
    static V unpackhi16(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
    static V unpacklo64(V a, V b) { return _mm256_unpacklo_epi64(a, b); }
    static V unpackhi64(V a, V b) { return _mm256_unpackhi_epi64(a, b); }
    // The quadword permute puts the halves that the in-lane packs cross back in order.
    static V packu16(V a, V b) { return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8); }
    // The in-lane pack leaves the quadwords as a low, b low, a high, b high. 0xD8 picks them in
    // the order 0, 2, 1, 3, which puts all of a before all of b.
    static V packu32(V a, V b) { return _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8); }
    // The bytes come out as a 0-7, b 0-7, a 8-15, b 8-15, so a caller has to allow for that order
    // or undo it later.
    static V packu16InLane(V a, V b) { return _mm256_packus_epi16(a, b); }
    static V packu32InLane(V a, V b) { return _mm256_packus_epi32(a, b); }
    static V packs32InLane(V a, V b) { return _mm256_packs_epi32(a, b); }
    static void zip16(V a, V b, V& first, V& second) {
        // The unpacks interleave within halves: lo holds the pairs 0-3 and 8-11, hi the pairs 4-7
        // and 12-15. Taking both lower halves (0x20) gives pairs 0-7, and both upper halves (0x31)
        // gives pairs 8-15.
        const V lo = _mm256_unpacklo_epi16(a, b), hi = _mm256_unpackhi_epi16(a, b);
        first = _mm256_permute2x128_si256(lo, hi, 0x20);
        second = _mm256_permute2x128_si256(lo, hi, 0x31);
    }
    static void zip32(V a, V b, V& first, V& second) {
        // As in zip16, with pairs 0, 1, 4, 5 in lo and 2, 3, 6, 7 in hi before the halves are
        // joined.
        const V lo = _mm256_unpacklo_epi32(a, b), hi = _mm256_unpackhi_epi32(a, b);
        first = _mm256_permute2x128_si256(lo, hi, 0x20);
        second = _mm256_permute2x128_si256(lo, hi, 0x31);
    }

    static V set8(int x) { return _mm256_set1_epi8(static_cast<char>(x)); }
    static V maddubs8(V a, V b) { return _mm256_maddubs_epi16(a, b); }

    static V load16(const std::uint8_t* p) {
        return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    static V load16(const std::uint16_t* p) { return loadu(p); }
    static void store16(std::uint8_t* p, V v) {
        // Packing v with itself puts its two halves in quadwords 0 and 2. 0x08 brings those two
        // together in the low 128 bits, and just these 16 bytes are written.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(packed));
    }
    static void store16(std::uint16_t* p, V v) { storeu(p, v); }
    static V set16(int x) { return _mm256_set1_epi16(static_cast<short>(x)); }
    // The setr form lists the lowest lane first, so a lands in lane 0 and again in lane 8.
    static V set16x8(short a, short b, short c, short d, short e, short f, short g, short h) {
        return _mm256_setr_epi16(a, b, c, d, e, f, g, h, a, b, c, d, e, f, g, h);
    }
    static V add16(V a, V b) { return _mm256_add_epi16(a, b); }
    static V sub16(V a, V b) { return _mm256_sub_epi16(a, b); }
    static V abs16(V a) { return _mm256_abs_epi16(a); }
    static V min16(V a, V b) { return _mm256_min_epi16(a, b); }
    static V max16(V a, V b) { return _mm256_max_epi16(a, b); }
    static V minu16(V a, V b) { return _mm256_min_epu16(a, b); }
    static V srai16(V a, int n) { return _mm256_srai_epi16(a, n); }
    static V srli16(V a, int n) { return _mm256_srli_epi16(a, n); }
    static V slli16(V a, int n) { return _mm256_slli_epi16(a, n); }
    static V gt16(V a, V b) { return _mm256_cmpgt_epi16(a, b); }
    static V mulhiu16(V a, V b) { return _mm256_mulhi_epu16(a, b); }
    static V mullo16(V a, V b) { return _mm256_mullo_epi16(a, b); }
    static V sign16(V a, V b) { return _mm256_sign_epi16(a, b); }
    static V madd16(V a, V b) { return _mm256_madd_epi16(a, b); }

    // Reads exactly 8 bytes, so it can be used up to the last eight samples of a buffer.
    static V load32(const std::uint8_t* p) {
        return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    static V load32(const std::uint16_t* p) {
        return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    static V load32(const std::int32_t* p) { return loadu(p); }
    static void store32(std::uint8_t* p, V v) {
        // Packing the two extracted halves keeps the lanes in order without a permute. The signed
        // step comes first and the unsigned one finishes the clamp: 70000 becomes 32767 and then
        // 255, while -5 stays -5 and then becomes 0.
        const __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(w, w));
    }
    // A single unsigned pack is enough for 16-bit samples: 70000 stores 65535 and -1 stores 0.
    static void store32(std::uint16_t* p, V v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                         _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
    }
    static void store32(std::int32_t* p, V v) { storeu(p, v); }
    static V set32(int x) { return _mm256_set1_epi32(x); }
    static V add32(V a, V b) { return _mm256_add_epi32(a, b); }
    static V sub32(V a, V b) { return _mm256_sub_epi32(a, b); }
    static V mullo32(V a, V b) { return _mm256_mullo_epi32(a, b); }
    static V min32(V a, V b) { return _mm256_min_epi32(a, b); }
    static V max32(V a, V b) { return _mm256_max_epi32(a, b); }
    static V minu32(V a, V b) { return _mm256_min_epu32(a, b); }
    static V maxu32(V a, V b) { return _mm256_max_epu32(a, b); }
    static V abs32(V a) { return _mm256_abs_epi32(a); }
    static V srai32(V a, int n) { return _mm256_srai_epi32(a, n); }
    static V srli32(V a, int n) { return _mm256_srli_epi32(a, n); }
    static V slli32(V a, int n) { return _mm256_slli_epi32(a, n); }
    static V sra32(V a, int n) { return _mm256_sra_epi32(a, _mm_cvtsi32_si128(n)); }
    static V srl32(V a, int n) { return _mm256_srl_epi32(a, _mm_cvtsi32_si128(n)); }
    static M gt32(V a, V b) { return _mm256_cmpgt_epi32(a, b); }
    // AVX2 has no less-or-equal compare for integers; the minimum of a and b equals a exactly when
    // a <= b.
    static M le32(V a, V b) { return _mm256_cmpeq_epi32(_mm256_min_epi32(a, b), a); }
    // The unsigned minimum makes this an unsigned test: 0xFFFFFFFF is the largest value here,
    // whereas le32 takes it as -1.
    static M leu32(V a, V b) { return _mm256_cmpeq_epi32(_mm256_min_epu32(a, b), a); }
    static M mand(M a, M b) { return _mm256_and_si256(a, b); }
    static M mandnot(M a, M b) { return _mm256_andnot_si256(a, b); }
    static M mor(M a, M b) { return _mm256_or_si256(a, b); }
    // The blend works on bytes, so each lane of m must be all ones or all zero; a partly set lane
    // would mix bytes of a and b.
    static V blend32(M m, V a, V b) { return _mm256_blendv_epi8(a, b, m); }
    static V shiftUp32(V v, int x) {
        // Lane 0 is a placeholder in this permute and is replaced by x on the next line: lanes 0
        // to 7 become x, 0, 1, 2, 3, 4, 5, 6.
        const V up = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6));
        return _mm256_blend_epi32(up, _mm256_set1_epi32(x), 1);
    }
    // The byte align works within halves, so the permute first builds a vector of a's upper half
    // and b's lower half. Shifting by 12 bytes then gives a7, b0, b1, b2 in the lower half and b3,
    // b4, b5, b6 in the upper.
    static V shiftIn32(V a, V b) { return _mm256_alignr_epi8(b, _mm256_permute2x128_si256(a, b, 0x21), 12); }
    static V inc32(V a, M m) { return _mm256_sub_epi32(a, m); }
    // As at the 128-bit level, the quotient is truncated toward zero and a zero divisor gives
    // 0x80000000.
    static V divf32(V x, V n) {
        return _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(x), _mm256_cvtepi32_ps(n)));
    }
    static V rootf32(V a) { return _mm256_cvttps_epi32(_mm256_sqrt_ps(_mm256_cvtepi32_ps(a))); }
    static V rootLow32(V a) {
        // The conversion takes lanes as signed, so a lane of 2^31 or more would turn negative.
        // Halving first keeps it positive, and adding the half to itself restores the scale
        // without the lowest bit.
        const __m256 half = _mm256_cvtepi32_ps(_mm256_srli_epi32(a, 1));
        // The small subtraction keeps the result from ending above the true root, at the price of
        // one less on exact squares: 16 gives 3.97 and so 3, while 20 gives 4. A lane of 0 becomes
        // -0.03, which truncates to 0.
        return _mm256_cvttps_epi32(
            _mm256_sub_ps(_mm256_sqrt_ps(_mm256_add_ps(half, half)), _mm256_set1_ps(0.03f)));
    }

    static V set64(long long x) { return _mm256_set1_epi64x(x); }

    static D dlo(V a) { return _mm256_cvtepi32_pd(_mm256_castsi256_si128(a)); }
    // The conversion takes four integers from a 128-bit register, so the upper half is extracted
    // first; dlo can use the lower half as it stands.
    static D dhi(V a) { return _mm256_cvtepi32_pd(_mm256_extracti128_si256(a, 1)); }
    static D dset1(double x) { return _mm256_set1_pd(x); }
    static D dadd(D a, D b) { return _mm256_add_pd(a, b); }
    static D dmul(D a, D b) { return _mm256_mul_pd(a, b); }
    static D ddiv(D a, D b) { return _mm256_div_pd(a, b); }
    static D dsqrt(D a) { return _mm256_sqrt_pd(a); }
    static D dmin(D a, D b) { return _mm256_min_pd(a, b); }
    static D dmax(D a, D b) { return _mm256_max_pd(a, b); }
    // The intrinsic takes the upper half as its first argument, hence hi before lo; lanes 0 to 3
    // come from lo, so this reverses the split made by dlo and dhi.
    static V fromD(D lo, D hi) { return _mm256_set_m128i(_mm256_cvttpd_epi32(hi), _mm256_cvttpd_epi32(lo)); }
};

} // namespace
} // namespace simd_detail
