// The quarter turn by blocks on the 256-bit level (the body: rotate_body.h; the rotation chooses it).
#include "kernels/geometry/rotate_blocks.h"

#include <immintrin.h>

#include "kernels/simd/avx2_region_begin.h"

#include "kernels/geometry/rotate_body.h"

namespace geometry_detail {

void TurnBlocksAvx2(int bytes, bool clockwise, const std::uint8_t* in, std::uint8_t* out, std::size_t w,
                    std::size_t h, std::size_t inStride, std::size_t outStride) {
    TurnBlocksOf<256>(bytes, clockwise, in, out, w, h, inStride, outStride);
}

} // namespace geometry_detail

#include "kernels/simd/avx2_region_end.h"
