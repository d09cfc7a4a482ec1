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

using simd_detail::Lanes128;

template <typename T> PpgVectorBodies<T> PpgBodiesSse41() {
    return {&PpgBody<Lanes128>::GreenRow<T>, &PpgBody<Lanes128>::ColourRow<T>, &PpgBody<Lanes128>::Pixels<T>};
}
template PpgVectorBodies<std::uint8_t> PpgBodiesSse41<std::uint8_t>();
template PpgVectorBodies<std::uint16_t> PpgBodiesSse41<std::uint16_t>();

} // namespace lvx::demosaic

#include "kernels/simd/sse41_region_end.h"
