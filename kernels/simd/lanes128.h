// The lane set of the 128-bit level: the operations the vector bodies of the kernels are written in, with one
// name for each operation on every level (lanes256.h and lanes512.h give the same names for 256 and 512
// bits). Included inside an SSE4.1 region by each file that builds a body for this level; its SSSE3 part is
// Lanes128Ssse3 (lanes128_ssse3.h). Every definition has internal linkage, so each file keeps its own
// instructions. A body that needs an operation of its own adds it in a lane set of its own deriving from
// this one.
//
// A lane set gives V (a vector of integers), M (a condition per 32-bit lane: all ones or zero lanes here and
// on 256 bits, a mask register on 512), D (half the 32-bit lanes as doubles), kBytes (bytes a vector) and
// kN16, kN32, kN64 (lanes of 16, 32 and 64 bits a vector). An operation whose result depends on the width of
// the lanes carries that width in its name: add16 adds 16-bit lanes, add32 32-bit ones.
//
// - Whole vectors: loadu and storeu (the bytes as they are, at any address), broadcast128 (16 bytes in every
//   128-bit lane), zero, and_, andnot (~a & b), or_, xor_, testz (a & b all zero), movemask8 (the top bit of
//   each byte), blend8 (the bytes of b where m's byte has its top bit set, else a's) and shuffle8 (bytes
//   picked within each 128-bit lane).
// - Order on the wider levels: unpacklo16, unpackhi16, unpacklo64, unpackhi64 and the operations named InLane
//   work within each 128-bit lane, as the instructions do; packu16 and packu32 (two vectors narrowed with
//   unsigned saturation into one) and zip16 and zip32 (two vectors interleaved, as two vectors) keep the
//   lanes in order across the whole vector.
// - 8-bit lanes: set8, maddubs8 (unsigned bytes of a times signed bytes of b, adjacent products summed into
//   16-bit lanes with saturation).
// - 16-bit lanes: load16 (kN16 samples of 8 or 16 bits into lanes, unsigned), store16 (kN16 lanes into
//   samples, each lane already in the sample's range), set16, set16x8 (eight values, in each 128-bit lane),
//   add16, sub16, abs16, min16 and max16 (signed), minu16, srai16, srli16, slli16, gt16 (signed), mulhiu16,
//   mullo16, sign16, madd16 (adjacent products summed into 32-bit lanes), packu16 and packu16InLane.
// - 32-bit lanes: load32 and store32 (as load16 and store16, samples of 8, 16 or 32 bits), set32, add32,
//   sub32, mullo32, min32 and max32 (signed), minu32, maxu32, abs32, srai32, srli32 and slli32 (the count as
//   an immediate), sra32 and srl32 (the count in a register), gt32 and le32 (signed) and leu32 (unsigned) as
//   conditions, mand, mandnot (not a, and b) and mor (conditions combined), blend32 (b where m, else a),
//   inc32 (one added where m), divf32 and
//   rootf32 (the truncated quotient and square root through single precision), rootLow32 (for unsigned lanes
//   below 2^32 - 2^17, the integer square root or one less, through single precision), packu32, packu32InLane
//   and packs32InLane (signed saturation), shiftUp32 (every lane moved to the next higher one across the
//   whole vector, x into lane 0), shiftIn32 (the same for b, with a's highest lane into lane 0). store32
//   narrows with saturation on every level: a lane below 0 stores 0, one above the sample's largest value
//   that value.
// - 64-bit lanes: set64.
// - Doubles: dlo and dhi (the lower and the upper half of the 32-bit lanes), dset1, dadd, dmul, ddiv, dsqrt,
//   dmin, dmax, each rounded on its own (never fused), and fromD (two halves truncated back into 32-bit
//   lanes).
#pragma once

#include "kernels/simd/lanes128_ssse3.h"

#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace simd_detail {
namespace {

struct Lanes128 : Lanes128Ssse3 {
    static V load16(const std::uint8_t* p) {
        return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    static V load16(const std::uint16_t* p) { return loadu(p); }
    static void store16(std::uint8_t* p, V v) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
    }
    static void store16(std::uint16_t* p, V v) { storeu(p, v); }
    static V load32(const std::uint8_t* p) {
        std::int32_t x;
        std::memcpy(&x, p, sizeof x);
        return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(x));
    }
    static V load32(const std::uint16_t* p) {
        return _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    static V load32(const std::int32_t* p) { return loadu(p); }
    static void store32(std::uint8_t* p, V v) {
        const __m128i w = _mm_packs_epi32(v, v);
        const std::int32_t x = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
        std::memcpy(p, &x, sizeof x);
    }
    static void store32(std::uint16_t* p, V v) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi32(v, v));
    }
    static void store32(std::int32_t* p, V v) { storeu(p, v); }

    static bool testz(V a, V b) { return _mm_testz_si128(a, b) != 0; }
    static V blend8(V m, V a, V b) { return _mm_blendv_epi8(a, b, m); }
    static V minu16(V a, V b) { return _mm_min_epu16(a, b); }
    static V mullo32(V a, V b) { return _mm_mullo_epi32(a, b); }
    static V min32(V a, V b) { return _mm_min_epi32(a, b); }
    static V max32(V a, V b) { return _mm_max_epi32(a, b); }
    static V minu32(V a, V b) { return _mm_min_epu32(a, b); }
    static V maxu32(V a, V b) { return _mm_max_epu32(a, b); }
    static M le32(V a, V b) { return _mm_cmpeq_epi32(_mm_min_epi32(a, b), a); }
    static M leu32(V a, V b) { return _mm_cmpeq_epi32(_mm_min_epu32(a, b), a); }
    static V blend32(M m, V a, V b) { return _mm_blendv_epi8(a, b, m); }
    static V shiftUp32(V v, int x) { return _mm_insert_epi32(_mm_slli_si128(v, 4), x, 0); }
    static V shiftIn32(V a, V b) { return _mm_alignr_epi8(b, a, 12); }
    // Half the lane in single precision, doubled: within one and a part in 2^24 of the lane; its root within
    // 0.53 of the lane's (from 2 on), less 0.03, is never above the lane's root and at most one below it.
    static V rootLow32(V a) {
        const __m128 half = _mm_cvtepi32_ps(_mm_srli_epi32(a, 1));
        return _mm_cvttps_epi32(_mm_sub_ps(_mm_sqrt_ps(_mm_add_ps(half, half)), _mm_set1_ps(0.03f)));
    }
    static V packu32(V a, V b) { return _mm_packus_epi32(a, b); }
    static V packu32InLane(V a, V b) { return _mm_packus_epi32(a, b); }
};

} // namespace
} // namespace simd_detail
