// The quarter turn by blocks on the 512-bit level (the body: rotate_body.h; the rotation chooses it).
#include "kernels/geometry/rotate_blocks.h"

#include <immintrin.h>

#include "kernels/simd/avx512_region_begin.h"

#include "kernels/geometry/rotate_body.h"

namespace geometry_detail {

void TurnBlocksAvx512(int bytes, bool clockwise, const std::uint8_t* in, std::uint8_t* out, std::size_t w,
                      std::size_t h, std::size_t inStride, std::size_t outStride) {
    TurnBlocksOf<512>(bytes, clockwise, in, out, w, h, inStride, outStride);
}

} // namespace geometry_detail

#include "kernels/simd/avx512_region_end.h"

// GCC for Win64 checks the body's 256-bit helpers once more as the file ends, outside the region, and takes
// them for calls across targets; they are all inlined into the 512-bit function above.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
