// The bilinear interior on the 256-bit level (the body: demosaic_bilinear_body.h; BilinearInterior chooses
// it).
#include "kernels/demosaic/demosaic_bilinear_rows.h"

#include <immintrin.h>

#include "kernels/simd/avx2_region_begin.h"

#include "kernels/demosaic/demosaic_bilinear_body.h"
#include "kernels/simd/lanes256.h"

namespace lvx::demosaic {

using simd_detail::Lanes256;

// A step covers 32 columns. A shorter run returns c0 and is left to the scalar loop; otherwise an
// overlapping last step brings the result to c1, or to c1 - 1 when c1 - c0 is odd.
int BilinearRowAvx2_8(const std::uint8_t* above, const std::uint8_t* cur, const std::uint8_t* below,
                      std::uint8_t* out, int spp, int c0, int c1, int chA, bool greenEven) {
    return BilinearRow<BilinearLanes<Lanes256, std::uint8_t>>(above, cur, below, out, spp, c0, c1, chA,
                                                              greenEven);
}

// A step covers 16 columns, with sums in 32-bit lanes because four samples of 65535 do not fit in
// 16 bits.
int BilinearRowAvx2_16(const std::uint16_t* above, const std::uint16_t* cur, const std::uint16_t* below,
                       std::uint16_t* out, int spp, int c0, int c1, int chA, bool greenEven) {
    return BilinearRow<BilinearLanes<Lanes256, std::uint16_t>>(above, cur, below, out, spp, c0, c1, chA,
                                                               greenEven);
}

} // namespace lvx::demosaic

#include "kernels/simd/avx2_region_end.h"
