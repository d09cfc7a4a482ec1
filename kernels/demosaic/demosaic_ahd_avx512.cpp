// 512-bit bodies of the AHD kernel: those in 32-bit lanes (demosaic_ahd_body.h) and the copies into and out
// of the median batch of sixteen rows (demosaic_ahd_batch.h, four groups of four lanes); the dispatcher that
// picks them lives in demosaic_ahd.cpp.
#include <immintrin.h>

#include "kernels/demosaic/demosaic_ahd_rows.h"
#include "kernels/demosaic/demosaic_simd_store.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

// Everything below is 512-bit code.
#include "kernels/simd/avx512_region_begin.h"

#include "kernels/demosaic/demosaic_ahd_batch.h"
#include "kernels/demosaic/demosaic_ahd_body.h"
#include "kernels/simd/lanes512.h"

namespace lvx::demosaic {

using simd_detail::Lanes512;

template <typename T> void AhdBodiesAvx512(AhdVectorBodies<T>& b) {
    AhdBody<Lanes512>::Fill(b);
    b.medianSkew = &MedianBatch<T, 16>::Skew;
    b.medianUnskew = &MedianBatch<T, 16>::Unskew;
}
template void AhdBodiesAvx512<std::uint8_t>(AhdVectorBodies<std::uint8_t>&);
template void AhdBodiesAvx512<std::uint16_t>(AhdVectorBodies<std::uint16_t>&);

} // namespace lvx::demosaic

#include "kernels/simd/avx512_region_end.h"
