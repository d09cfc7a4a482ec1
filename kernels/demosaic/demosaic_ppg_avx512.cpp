// 512-bit row bodies of the PPG kernel (demosaic_ppg_body.h); the dispatcher that picks them lives in
// demosaic_ppg.cpp.
#include <immintrin.h>

#include "kernels/demosaic/demosaic_ppg_rows.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Everything below is 512-bit code.
#include "kernels/simd/avx512_region_begin.h"

// The 512-bit store before the body that calls it.
#include "kernels/demosaic/demosaic_simd_store512.h"

#include "kernels/demosaic/demosaic_ppg_body.h"
#include "kernels/simd/lanes512.h"

namespace lvx::demosaic {

namespace {

// The lane set with the hue transit's own operations: a * b / d through single precision, rounded to the
// nearest integer (halves up; a, b and d not negative); in place of sign32, its uses under masks: a negated
// where b is negative (a being zero wherever b is), and where a and b are both positive or both negative.
struct PpgLanes512 : simd_detail::Lanes512 {
    static V mulDivNearf32(V a, V b, V d) {
        const auto q =
            _mm512_div_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(a), _mm512_cvtepi32_ps(b)), _mm512_cvtepi32_ps(d));
        return _mm512_cvttps_epi32(_mm512_add_ps(q, _mm512_set1_ps(0.5f)));
    }
    static V withSign32(V a, V b) { return _mm512_mask_sub_epi32(a, _mm512_movepi32_mask(b), zero(), a); }
    static M sameSign32(V a, V b) {
        return static_cast<M>(_mm512_mask_cmpgt_epi32_mask(_mm512_cmpgt_epi32_mask(a, zero()), b, zero()) |
                              _mm512_mask_cmplt_epi32_mask(_mm512_cmplt_epi32_mask(a, zero()), b, zero()));
    }
};

} // namespace

template <typename T> PpgVectorBodies<T> PpgBodiesAvx512() {
    return {&PpgBody<PpgLanes512>::GreenRow<T>, &PpgBody<PpgLanes512>::ColourRow<T>,
            &PpgBody<PpgLanes512>::Pixels<T>, PpgBody<PpgLanes512>::kColourPixels<T>,
            PpgBody<PpgLanes512>::kKeepsDiagonals};
}
template PpgVectorBodies<std::uint8_t> PpgBodiesAvx512<std::uint8_t>();
template PpgVectorBodies<std::uint16_t> PpgBodiesAvx512<std::uint16_t>();

} // namespace lvx::demosaic

#include "kernels/simd/avx512_region_end.h"
