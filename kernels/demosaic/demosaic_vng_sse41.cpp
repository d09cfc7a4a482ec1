// The VNG interior on the 128-bit level, SSE4.1 (the body: demosaic_vng_body.h; VngPickRow chooses it).
#include "kernels/demosaic/demosaic_simd_store.h"
#include "kernels/demosaic/demosaic_vng_rows.h"

#include <immintrin.h>

#include "kernels/simd/sse41_region_begin.h"

#include "kernels/demosaic/demosaic_vng_body.h"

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
    static bool TestZero(V a, V b) { return _mm_testz_si128(a, b) != 0; }
    static V Shuffle8(V a, V idx) { return _mm_shuffle_epi8(a, idx); }
    static V PackU16(V a, V b) { return _mm_packus_epi16(a, b); }
    static V PackU32(V a, V b) { return _mm_packus_epi32(a, b); }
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
    static void Store8(std::uint8_t* d, int spp, V p0, V p1, V p2) { simd::Store8(d, spp, p0, p1, p2); }
    static void Store16(std::uint16_t* d, int spp, V p0, V p1, V p2) { simd::Store16(d, spp, p0, p1, p2); }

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
    static V MulhiU16(V a, V b) { return _mm_mulhi_epu16(a, b); }
    static V Mullo16(V a, V b) { return _mm_mullo_epi16(a, b); }
    static V Sign16(V a, V b) { return _mm_sign_epi16(a, b); }

    static V Set32(int v) { return _mm_set1_epi32(v); }
    static V Add32(V a, V b) { return _mm_add_epi32(a, b); }
    static V Sub32(V a, V b) { return _mm_sub_epi32(a, b); }
    static V Abs32(V a) { return _mm_abs_epi32(a); }
    static V Half32(V a) { return _mm_srai_epi32(a, 1); }
    static V Quarter32(V a) { return _mm_srai_epi32(a, 2); }
    static V Min32(V a, V b) { return _mm_min_epi32(a, b); }
    static V Max32(V a, V b) { return _mm_max_epi32(a, b); }
    static V Gt32(V a, V b) { return _mm_cmpgt_epi32(a, b); }
    static V Srli32(V a, int n) { return _mm_srli_epi32(a, n); }
};

} // namespace

int VngRowSse8(const std::uint8_t* const rows[5], std::uint8_t* out, int spp, int c0, int c1,
               const VngRowSites& s, int maxval) {
    return VngRow<VngBytes<Vec128>, VngBytes<Vec128>>(rows, out, spp, c0, c1, s, maxval);
}
int VngRowSse16(const std::uint16_t* const rows[5], std::uint16_t* out, int spp, int c0, int c1,
                const VngRowSites& s, int maxval) {
    return VngRow<VngWords12<Vec128>, VngWords<Vec128>>(rows, out, spp, c0, c1, s, maxval);
}

} // namespace lvx::demosaic

#include "kernels/simd/sse41_region_end.h"
