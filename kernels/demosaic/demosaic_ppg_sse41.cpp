// 128-bit row bodies of the PPG kernel (demosaic_ppg_body.h); the dispatcher that picks them lives in
// demosaic_ppg.cpp.
#include <immintrin.h>

#include "kernels/demosaic/demosaic_ppg_rows.h"

#include <cstdint>
#include <cstring>

// Everything below is 128-bit code.
#include "kernels/simd/sse41_region_begin.h"

#include "kernels/demosaic/demosaic_ppg_body.h"
#include "kernels/simd/lanes128.h"

namespace lvx::demosaic {

namespace {

// The lane set with the hue transit's own operations: a * b / d through single precision, rounded to the
// nearest integer (halves up; a, b and d not negative); the same through double precision, truncated toward
// zero (a, b and d of any sign below 2^17 in magnitude, d not zero); and a with the sign of b (zero where b
// is zero).
struct PpgLanes128 : simd_detail::Lanes128 {
    static V mulDivNearf32(V a, V b, V d) {
        const auto q = _mm_div_ps(_mm_mul_ps(_mm_cvtepi32_ps(a), _mm_cvtepi32_ps(b)), _mm_cvtepi32_ps(d));
        return _mm_cvttps_epi32(_mm_add_ps(q, _mm_set1_ps(0.5f)));
    }
    static V quotientTruncf64(V a, V b, V d) {
        const auto lo = [](V v) { return _mm_cvtepi32_pd(v); };
        const auto hi = [](V v) { return _mm_cvtepi32_pd(_mm_unpackhi_epi64(v, v)); };
        return _mm_unpacklo_epi64(_mm_cvttpd_epi32(_mm_div_pd(_mm_mul_pd(lo(a), lo(b)), lo(d))),
                                  _mm_cvttpd_epi32(_mm_div_pd(_mm_mul_pd(hi(a), hi(b)), hi(d))));
    }
    static V sign32(V a, V b) { return _mm_sign_epi32(a, b); }
};

} // namespace

template <typename T> PpgVectorBodies<T> PpgBodiesSse41() {
    return {&PpgBody<PpgLanes128>::GreenRow<T>, &PpgBody<PpgLanes128>::ColourRow<T>,
            &PpgBody<PpgLanes128>::Pixels<T>, PpgBody<PpgLanes128>::kColourPixels<T>,
            PpgBody<PpgLanes128>::kKeepsDiagonals};
}
template PpgVectorBodies<std::uint8_t> PpgBodiesSse41<std::uint8_t>();
template PpgVectorBodies<std::uint16_t> PpgBodiesSse41<std::uint16_t>();

} // namespace lvx::demosaic

#include "kernels/simd/sse41_region_end.h"
