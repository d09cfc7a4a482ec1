// The 256-bit vector width of the demosaic bodies (what it gives: demosaic_vec128.h): included, inside an
// AVX2 target region, by each file that builds a body on it, so every definition here has internal linkage
// and each file keeps its own instructions.
#pragma once

#include "kernels/demosaic/demosaic_simd_store.h"

#include <cstdint>
#include <immintrin.h>

namespace lvx::demosaic {
namespace {

// Wraps AVX2 intrinsics as static calls, so that a body template written over a width works 32
// bytes at a time. It holds no state: vectors come in through LoadU, pass through the lane
// arithmetic and leave by StoreU or Store, with no alignment asked of LoadU and StoreU. The zips
// and packs work across both 128-bit halves and keep column order, while Shuffle8 stays within
// each half, so its indices must be given per half.
struct Vec256 {
    using V = __m256i;
    static constexpr int kBytes = 32;
    static V Zero() { return _mm256_setzero_si256(); }
    static V LoadU(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
    static void StoreU(void* p, V v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
    static V And(V a, V b) { return _mm256_and_si256(a, b); }
    static V AndNot(V a, V b) { return _mm256_andnot_si256(a, b); }
    static V Or(V a, V b) { return _mm256_or_si256(a, b); }
    // True only when a and b share no set bit, so a mask tested against itself tells whether no
    // lane is chosen.
    static bool TestZero(V a, V b) { return _mm256_testz_si256(a, b) != 0; }
    static V Shuffle8(V a, V idx) { return _mm256_shuffle_epi8(a, idx); }
    // The quadword permute puts the halves that the in-lane packs cross back in order.
    static V PackU16(V a, V b) { return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8); }
    // Lanes are read as signed and clamped to 0..65535: -5 gives 0 and 70000 gives 65535.
    static V PackU32(V a, V b) { return _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8); }
    static void Zip16(V a, V b, V& first, V& second) {
        const V lo = _mm256_unpacklo_epi16(a, b), hi = _mm256_unpackhi_epi16(a, b);
        // The unpacks leave pairs 0-3 and 8-11 in lo, 4-7 and 12-15 in hi; joining the low halves
        // gives pairs 0-7, the high halves 8-15.
        first = _mm256_permute2x128_si256(lo, hi, 0x20);
        second = _mm256_permute2x128_si256(lo, hi, 0x31);
    }
    static void Zip32(V a, V b, V& first, V& second) {
        const V lo = _mm256_unpacklo_epi32(a, b), hi = _mm256_unpackhi_epi32(a, b);
        first = _mm256_permute2x128_si256(lo, hi, 0x20);
        second = _mm256_permute2x128_si256(lo, hi, 0x31);
    }
    // Exact conversion needs magnitudes up to 2^24; a zero n yields no usable quotient but INT_MIN
    // in that lane.
    static V DivTrunc32(V x, V n) {
        return _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(x), _mm256_cvtepi32_ps(n)));
    }
    static void Store(std::uint8_t* d, int spp, V p0, V p1, V p2) { simd::Store8(d, spp, p0, p1, p2); }
    static void Store(std::uint16_t* d, int spp, V p0, V p1, V p2) { simd::Store16(d, spp, p0, p1, p2); }

    static V Set16(int v) { return _mm256_set1_epi16(static_cast<short>(v)); }
    static V Set16x8(short a, short b, short c, short d, short e, short f, short g, short h) {
        return _mm256_setr_epi16(a, b, c, d, e, f, g, h, a, b, c, d, e, f, g, h);
    }
    static V Add16(V a, V b) { return _mm256_add_epi16(a, b); }
    static V Sub16(V a, V b) { return _mm256_sub_epi16(a, b); }
    static V Abs16(V a) { return _mm256_abs_epi16(a); }
    // The shift rounds down, not toward zero: -3 gives -2, where a division would give -1.
    static V Half16(V a) { return _mm256_srai_epi16(a, 1); }
    static V Quarter16(V a) { return _mm256_srai_epi16(a, 2); }
    static V Min16(V a, V b) { return _mm256_min_epi16(a, b); }
    static V Max16(V a, V b) { return _mm256_max_epi16(a, b); }
    // A true lane is all ones, ready as a mask for And and AndNot; values above 32767 compare as
    // negative.
    static V Gt16(V a, V b) { return _mm256_cmpgt_epi16(a, b); }
    static V Srli16(V a, int n) { return _mm256_srli_epi16(a, n); }
    static V Slli16(V a, int n) { return _mm256_slli_epi16(a, n); }
    // Upper half of the unsigned product, a * b >> 16: 1000 * 16384 gives 250.
    static V MulhiU16(V a, V b) { return _mm256_mulhi_epu16(a, b); }
    static V Mullo16(V a, V b) { return _mm256_mullo_epi16(a, b); }
    static V Sign16(V a, V b) { return _mm256_sign_epi16(a, b); }

    static V Set32(int v) { return _mm256_set1_epi32(v); }
    static V Add32(V a, V b) { return _mm256_add_epi32(a, b); }
    static V Sub32(V a, V b) { return _mm256_sub_epi32(a, b); }
    static V Abs32(V a) { return _mm256_abs_epi32(a); }
    static V Half32(V a) { return _mm256_srai_epi32(a, 1); }
    static V Quarter32(V a) { return _mm256_srai_epi32(a, 2); }
    static V Min32(V a, V b) { return _mm256_min_epi32(a, b); }
    static V Max32(V a, V b) { return _mm256_max_epi32(a, b); }
    static V Gt32(V a, V b) { return _mm256_cmpgt_epi32(a, b); }
    static V Srli32(V a, int n) { return _mm256_srli_epi32(a, n); }
    static V Slli32(V a, int n) { return _mm256_slli_epi32(a, n); }
};

} // namespace
} // namespace lvx::demosaic
