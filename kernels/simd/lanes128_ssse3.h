// The part of the 128-bit lane set that needs no more than SSSE3; Lanes128 (lanes128.h, where the names are
// described) adds the SSE4.1 forms to it. Included inside a target region of at least SSSE3 by each file that
// builds a vector body on it (a body whose 128-bit form runs on SSSE3 includes this part alone); every
// definition here has internal linkage, so each file keeps its own instructions.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace simd_detail {
namespace {

// Holds no state, just types, constants and static functions. Byte shuffle, maddubs, abs and sign
// are the SSSE3 instructions here and the rest is SSE2; an SSE4.1 form belongs in Lanes128, or
// bodies built for SSSE3 alone would no longer compile.
struct Lanes128Ssse3 {
    using V = __m128i;
    using M = __m128i;
    using D = __m128d;
    static constexpr int kBytes = 16, kN16 = 8, kN32 = 4, kN64 = 2;

    static V loadu(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
    static void storeu(void* p, V v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
    // A vector is a single 128-bit lane at this level, so a plain load already fills every lane.
    static V broadcast128(const void* p) { return loadu(p); }
    static V zero() { return _mm_setzero_si128(); }
    static V and_(V a, V b) { return _mm_and_si128(a, b); }
    static V andnot(V a, V b) { return _mm_andnot_si128(a, b); }
    static V or_(V a, V b) { return _mm_or_si128(a, b); }
    static V xor_(V a, V b) { return _mm_xor_si128(a, b); }
    // An index byte with its top bit set yields 0; otherwise its low four bits pick the byte.
    static V shuffle8(V a, V idx) { return _mm_shuffle_epi8(a, idx); }
    static int movemask8(V a) { return _mm_movemask_epi8(a); }
    static V unpacklo16(V a, V b) { return _mm_unpacklo_epi16(a, b); }
    static V unpackhi16(V a, V b) { return _mm_unpackhi_epi16(a, b); }
    static V unpacklo64(V a, V b) { return _mm_unpacklo_epi64(a, b); }
    static V unpackhi64(V a, V b) { return _mm_unpackhi_epi64(a, b); }
    // The inputs are taken by value, so first and second may be the same variables as a and b.
    static void zip16(V a, V b, V& first, V& second) {
        first = _mm_unpacklo_epi16(a, b);
        second = _mm_unpackhi_epi16(a, b);
    }
    static void zip32(V a, V b, V& first, V& second) {
        first = _mm_unpacklo_epi32(a, b);
        second = _mm_unpackhi_epi32(a, b);
    }
    // The 16-bit lanes are read as signed: 300 stores 255 and -5 stores 0, but a lane meant as
    // unsigned 40000 counts as negative and also gives 0.
    static V packu16(V a, V b) { return _mm_packus_epi16(a, b); }
    static V packu16InLane(V a, V b) { return _mm_packus_epi16(a, b); }
    static V packs32InLane(V a, V b) { return _mm_packs_epi32(a, b); }

    static V set8(int x) { return _mm_set1_epi8(static_cast<char>(x)); }
    // The sum saturates: 255 x 127 twice is 64770 and comes out as 32767.
    static V maddubs8(V a, V b) { return _mm_maddubs_epi16(a, b); }

    static V set16(int x) { return _mm_set1_epi16(static_cast<short>(x)); }
    static V set16x8(short a, short b, short c, short d, short e, short f, short g, short h) {
        return _mm_setr_epi16(a, b, c, d, e, f, g, h);
    }
    static V add16(V a, V b) { return _mm_add_epi16(a, b); }
    static V sub16(V a, V b) { return _mm_sub_epi16(a, b); }
    // A lane of -32768 has no positive counterpart and stays as it is.
    static V abs16(V a) { return _mm_abs_epi16(a); }
    static V min16(V a, V b) { return _mm_min_epi16(a, b); }
    static V max16(V a, V b) { return _mm_max_epi16(a, b); }
    static V srai16(V a, int n) { return _mm_srai_epi16(a, n); }
    static V srli16(V a, int n) { return _mm_srli_epi16(a, n); }
    static V slli16(V a, int n) { return _mm_slli_epi16(a, n); }
    static V gt16(V a, V b) { return _mm_cmpgt_epi16(a, b); }
    // Keeps the upper half of the 32-bit product, which makes it a scaled multiply: 1000 times
    // 16384 gives 250.
    static V mulhiu16(V a, V b) { return _mm_mulhi_epu16(a, b); }
    static V mullo16(V a, V b) { return _mm_mullo_epi16(a, b); }
    // Negates a where b is negative, clears it where b is 0 and keeps it where b is positive.
    static V sign16(V a, V b) { return _mm_sign_epi16(a, b); }
    static V madd16(V a, V b) { return _mm_madd_epi16(a, b); }

    static V set32(int x) { return _mm_set1_epi32(x); }
    static V add32(V a, V b) { return _mm_add_epi32(a, b); }
    static V sub32(V a, V b) { return _mm_sub_epi32(a, b); }
    static V abs32(V a) { return _mm_abs_epi32(a); }
    static V srai32(V a, int n) { return _mm_srai_epi32(a, n); }
    static V srli32(V a, int n) { return _mm_srli_epi32(a, n); }
    static V slli32(V a, int n) { return _mm_slli_epi32(a, n); }
    // The count may be a run-time value; above 31 every bit becomes the sign bit, while srl32
    // gives 0.
    static V sra32(V a, int n) { return _mm_sra_epi32(a, _mm_cvtsi32_si128(n)); }
    static V srl32(V a, int n) { return _mm_srl_epi32(a, _mm_cvtsi32_si128(n)); }
    static M gt32(V a, V b) { return _mm_cmpgt_epi32(a, b); }
    // Truncates toward zero, so -7 by 2 gives -3. A zero divisor gives 0x80000000, and operands
    // beyond 2^24 may already be rounded by the conversion.
    static V divf32(V x, V n) { return _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(x), _mm_cvtepi32_ps(n))); }
    static V rootf32(V a) { return _mm_cvttps_epi32(_mm_sqrt_ps(_mm_cvtepi32_ps(a))); }
    static M mand(M a, M b) { return _mm_and_si128(a, b); }
    static M mandnot(M a, M b) { return _mm_andnot_si128(a, b); }
    static M mor(M a, M b) { return _mm_or_si128(a, b); }
    // A true lane is all ones, which is -1 as an integer, so subtracting the mask adds one.
    static V inc32(V a, M m) { return _mm_sub_epi32(a, m); }

    static V set64(long long x) { return _mm_set1_epi64x(x); }

    static D dlo(V a) { return _mm_cvtepi32_pd(a); }
    // The conversion reads the two lowest lanes, so the upper two are moved down first.
    static D dhi(V a) { return _mm_cvtepi32_pd(_mm_unpackhi_epi64(a, a)); }
    static D dset1(double x) { return _mm_set1_pd(x); }
    static D dadd(D a, D b) { return _mm_add_pd(a, b); }
    static D dmul(D a, D b) { return _mm_mul_pd(a, b); }
    static D ddiv(D a, D b) { return _mm_div_pd(a, b); }
    static D dsqrt(D a) { return _mm_sqrt_pd(a); }
    static D dmin(D a, D b) { return _mm_min_pd(a, b); }
    static D dmax(D a, D b) { return _mm_max_pd(a, b); }
    // Each conversion leaves its two integers in the low 64 bits, and the unpack joins them with
    // lo first. 2.9 becomes 2 and -2.9 becomes -2.
    static V fromD(D lo, D hi) { return _mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi)); }
};

} // namespace
} // namespace simd_detail
