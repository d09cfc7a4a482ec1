// The VNG interior on the 512-bit level (the body: demosaic_vng_body.h; VngPickRow chooses it).
#include "kernels/demosaic/demosaic_vng_rows.h"

#include <immintrin.h>

#include "kernels/simd/avx512_region_begin.h"

// The 512-bit store before the body that calls it.
#include "kernels/demosaic/demosaic_simd_store512.h"

#include "kernels/demosaic/demosaic_vng_body.h"
#include "kernels/simd/lanes512.h"

namespace lvx::demosaic {

namespace {

// The 512-bit lanes with the operations of the 256-bit set the body uses, conditions as vectors (all ones
// where true), as the body takes them.
struct VngLanes512 : simd_detail::Lanes512 {
    using V = __m512i;
    static V andnot(V a, V b) { return _mm512_andnot_si512(a, b); }
    static bool testz(V a, V b) { return _mm512_test_epi32_mask(a, b) == 0; }
    static V shuffle8(V a, V idx) { return _mm512_shuffle_epi8(a, idx); }
    // The packs and zips with the 128-bit lanes they interleave within put back in order.
    static V packu16(V a, V b) {
        return _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7), _mm512_packus_epi16(a, b));
    }
    static V packu32(V a, V b) {
        return _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7), _mm512_packus_epi32(a, b));
    }
    static void zipped(V lo, V hi, V& first, V& second) {
        first = _mm512_permutex2var_epi64(lo, _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11), hi);
        second = _mm512_permutex2var_epi64(lo, _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15), hi);
    }
    static void zip16(V a, V b, V& first, V& second) {
        zipped(_mm512_unpacklo_epi16(a, b), _mm512_unpackhi_epi16(a, b), first, second);
    }
    static void zip32(V a, V b, V& first, V& second) {
        zipped(_mm512_unpacklo_epi32(a, b), _mm512_unpackhi_epi32(a, b), first, second);
    }
    static V set16(int x) { return _mm512_set1_epi16(static_cast<short>(x)); }
    static V set16x8(short a, short b, short c, short d, short e, short f, short g, short h) {
        return _mm512_broadcast_i32x4(_mm_setr_epi16(a, b, c, d, e, f, g, h));
    }
    static V add16(V a, V b) { return _mm512_add_epi16(a, b); }
    static V sub16(V a, V b) { return _mm512_sub_epi16(a, b); }
    static V abs16(V a) { return _mm512_abs_epi16(a); }
    static V min16(V a, V b) { return _mm512_min_epi16(a, b); }
    static V max16(V a, V b) { return _mm512_max_epi16(a, b); }
    static V srai16(V a, int n) { return _mm512_srai_epi16(a, static_cast<unsigned>(n)); }
    static V srli16(V a, int n) { return _mm512_srli_epi16(a, static_cast<unsigned>(n)); }
    static V gt16(V a, V b) { return _mm512_movm_epi16(_mm512_cmpgt_epi16_mask(a, b)); }
    static V gt32(V a, V b) { return _mm512_movm_epi32(_mm512_cmpgt_epi32_mask(a, b)); }
    static V mulhiu16(V a, V b) { return _mm512_mulhi_epu16(a, b); }
    static V mullo16(V a, V b) { return _mm512_mullo_epi16(a, b); }
    // a with the sign of b (zero where b is zero).
    static V sign16(V a, V b) {
        const V flipped = _mm512_mask_sub_epi16(a, _mm512_movepi16_mask(b), zero(), a);
        return _mm512_maskz_mov_epi16(_mm512_test_epi16_mask(b, b), flipped);
    }
    static V divf32(V x, V n) {
        return _mm512_cvttps_epi32(_mm512_div_ps(_mm512_cvtepi32_ps(x), _mm512_cvtepi32_ps(n)));
    }
};

} // namespace

int VngRowAvx512_8(const std::uint8_t* const rows[5], std::uint8_t* out, int spp, int c0, int c1,
                   const VngRowSites& s, int maxval) {
    return VngRow<VngBytes<VngLanes512>, VngBytes<VngLanes512>>(rows, out, spp, c0, c1, s, maxval);
}
int VngRowAvx512_16(const std::uint16_t* const rows[5], std::uint16_t* out, int spp, int c0, int c1,
                    const VngRowSites& s, int maxval) {
    return VngRow<VngWords12<VngLanes512>, VngWords<VngLanes512>>(rows, out, spp, c0, c1, s, maxval);
}

} // namespace lvx::demosaic

#include "kernels/simd/avx512_region_end.h"
