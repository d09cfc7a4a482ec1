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

using simd_detail::Lanes256;

template <typename T> PpgVectorBodies<T> PpgBodiesAvx2() {
    return {&PpgBody<Lanes256>::GreenRow<T>, &PpgBody<Lanes256>::ColourRow<T>, &PpgBody<Lanes256>::Pixels<T>};
}
template PpgVectorBodies<std::uint8_t> PpgBodiesAvx2<std::uint8_t>();
template PpgVectorBodies<std::uint16_t> PpgBodiesAvx2<std::uint16_t>();

} // namespace lvx::demosaic

#include "kernels/simd/avx2_region_end.h"
