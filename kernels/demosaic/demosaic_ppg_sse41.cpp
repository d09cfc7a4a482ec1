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
// nearest integer (halves up; a, b and d not negative); the same truncated toward zero (a, b and d of any
// sign, d not zero), answered only where |a * d| is below 2^24 in every lane (false otherwise, q left as it
// was); and a with the sign of b (zero where b is zero).
struct PpgLanes128 : simd_detail::Lanes128 {
    static V mulDivNearf32(V a, V b, V d) {
        const auto q = _mm_div_ps(_mm_mul_ps(_mm_cvtepi32_ps(a), _mm_cvtepi32_ps(b)), _mm_cvtepi32_ps(d));
        return _mm_cvttps_epi32(_mm_add_ps(q, _mm_set1_ps(0.5f)));
    }
    static bool quotientTruncf32(V a, V b, V d, V& q) {
        const __m128 af = _mm_cvtepi32_ps(a), df = _mm_cvtepi32_ps(d);
        const __m128 ad = _mm_and_ps(_mm_mul_ps(af, df), _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
        if (_mm_movemask_ps(_mm_cmpge_ps(ad, _mm_set1_ps(16777216.0f))) != 0) return false;
        q = _mm_cvttps_epi32(_mm_div_ps(_mm_mul_ps(af, _mm_cvtepi32_ps(b)), df));
        return true;
    }
    static V sign32(V a, V b) { return _mm_sign_epi32(a, b); }
};

} // namespace

template <typename T> PpgVectorBodies<T> PpgBodiesSse41() {
    return {&PpgBody<PpgLanes128>::GreenRow<T>, &PpgBody<PpgLanes128>::ColourRow<T>,
            &PpgBody<PpgLanes128>::Pixels<T>};
}
template PpgVectorBodies<std::uint8_t> PpgBodiesSse41<std::uint8_t>();
template PpgVectorBodies<std::uint16_t> PpgBodiesSse41<std::uint16_t>();

} // namespace lvx::demosaic

#include "kernels/simd/sse41_region_end.h"
