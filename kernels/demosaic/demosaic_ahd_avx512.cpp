// 512-bit bodies of the AHD kernel (demosaic_ahd_body.h); the dispatcher that picks them lives in
// demosaic_ahd.cpp.
#include <immintrin.h>

#include "kernels/demosaic/demosaic_ahd_rows.h"

#include <cstddef>
#include <cstdint>
#include <utility>

// Everything below is 512-bit code.
#include "kernels/simd/avx512_region_begin.h"

#include "kernels/demosaic/demosaic_ahd_body.h"
#include "kernels/simd/lanes512.h"

namespace lvx::demosaic {

using simd_detail::Lanes512;

template <typename T> void AhdBodiesAvx512(AhdVectorBodies<T>& b) {
    AhdBody<Lanes512>::Fill(b);
}
template void AhdBodiesAvx512<std::uint8_t>(AhdVectorBodies<std::uint8_t>&);
template void AhdBodiesAvx512<std::uint16_t>(AhdVectorBodies<std::uint16_t>&);

} // namespace lvx::demosaic

#include "kernels/simd/avx512_region_end.h"
