// The VNG interior on the 128-bit level, SSE4.1 (the body: demosaic_vng_body.h; VngPickRow chooses it).
#include "kernels/demosaic/demosaic_vng_rows.h"

#include <immintrin.h>

#include "kernels/simd/sse41_region_begin.h"

#include "kernels/demosaic/demosaic_vng_body.h"
#include "kernels/simd/lanes128.h"

namespace lvx::demosaic {

using simd_detail::Lanes128;

// Thin 8-bit entry: the column range and sites go to VngRow unchanged, and its return value is
// handed straight back to the caller.
int VngRowSse8(const std::uint8_t* const rows[5], std::uint8_t* out, int spp, int c0, int c1,
               const VngRowSites& s, int maxval) {
    // Byte samples use one lane type for both template parameters; the 16-bit entry passes two
    // different ones.
    return VngRow<VngBytes<Lanes128>, VngBytes<Lanes128>>(rows, out, spp, c0, c1, s, maxval);
}
int VngRowSse16(const std::uint16_t* const rows[5], std::uint16_t* out, int spp, int c0, int c1,
                const VngRowSites& s, int maxval) {
    // The order of the two lane types matters.
    return VngRow<VngWords12<Lanes128>, VngWords<Lanes128>>(rows, out, spp, c0, c1, s, maxval);
}

} // namespace lvx::demosaic

#include "kernels/simd/sse41_region_end.h"
