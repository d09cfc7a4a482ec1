// The bilinear interior on the 128-bit level, which needs no more than SSSE3 (the body:
// demosaic_bilinear_body.h; BilinearInterior chooses it).
#include "kernels/demosaic/demosaic_bilinear_rows.h"

#include <immintrin.h>

#include "kernels/simd/ssse3_region_begin.h"

#include "kernels/demosaic/demosaic_bilinear_body.h"
#include "kernels/simd/lanes128_ssse3.h"

namespace lvx::demosaic {

using simd_detail::Lanes128Ssse3;

// Builds the shared row body for 8-bit samples on 16-byte vectors. The definition has to stay
// between the two region headers, because BilinearRow is instantiated here with SSSE3 lanes.
int BilinearRowSse8(const std::uint8_t* above, const std::uint8_t* cur, const std::uint8_t* below,
                    std::uint8_t* out, int spp, int c0, int c1, int chA, bool greenEven) {
    return BilinearRow<BilinearLanes<Lanes128Ssse3, std::uint8_t>>(above, cur, below, out, spp, c0, c1, chA,
                                                                   greenEven);
}

// The same body for 16-bit samples. Only the sample type given to BilinearLanes differs; the row
// pointers step in samples, not bytes, and the body's int result goes back unchanged.
int BilinearRowSse16(const std::uint16_t* above, const std::uint16_t* cur, const std::uint16_t* below,
                     std::uint16_t* out, int spp, int c0, int c1, int chA, bool greenEven) {
    return BilinearRow<BilinearLanes<Lanes128Ssse3, std::uint16_t>>(above, cur, below, out, spp, c0, c1, chA,
                                                                    greenEven);
}

} // namespace lvx::demosaic

#include "kernels/simd/ssse3_region_end.h"
