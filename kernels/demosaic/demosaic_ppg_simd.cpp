// 256-bit row bodies of the PPG kernel (demosaic_ppg_body.h); the dispatcher that picks them lives in
// demosaic_ppg.cpp.
#include <immintrin.h>

#include "kernels/demosaic/demosaic_ppg_rows.h"

#include <cstdint>
#include <cstring>

// Everything below is 256-bit code.
#include "kernels/simd/avx2_region_begin.h"

#include "kernels/demosaic/demosaic_ppg_body.h"
#include "kernels/simd/lanes256.h"

namespace lvx::demosaic {

namespace {

// The lane set with the hue transit's own operations: a * b / d through single precision, rounded to the
// nearest integer (halves up; a, b and d not negative), and a with the sign of b (zero where b is zero).
struct PpgLanes256 : simd_detail::Lanes256 {
    static V mulDivNearf32(V a, V b, V d) {
        const auto q =
            _mm256_div_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(a), _mm256_cvtepi32_ps(b)), _mm256_cvtepi32_ps(d));
        return _mm256_cvttps_epi32(_mm256_add_ps(q, _mm256_set1_ps(0.5f)));
    }
    static V sign32(V a, V b) { return _mm256_sign_epi32(a, b); }
};

} // namespace

template <typename T> PpgVectorBodies<T> PpgBodiesAvx2() {
    return {&PpgBody<PpgLanes256>::GreenRow<T>, &PpgBody<PpgLanes256>::ColourRow<T>,
            &PpgBody<PpgLanes256>::Pixels<T>, PpgBody<PpgLanes256>::kColourPixels<T>,
            PpgBody<PpgLanes256>::kKeepsDiagonals};
}
template PpgVectorBodies<std::uint8_t> PpgBodiesAvx2<std::uint8_t>();
template PpgVectorBodies<std::uint16_t> PpgBodiesAvx2<std::uint16_t>();

} // namespace lvx::demosaic

#include "kernels/simd/avx2_region_end.h"
