// The VNG interior on the 256-bit level (the body: demosaic_vng_body.h; VngPickRow chooses it).
#include "kernels/demosaic/demosaic_vng_rows.h"

#include <immintrin.h>

#include "kernels/simd/avx2_region_begin.h"

#include "kernels/demosaic/demosaic_vng_body.h"
#include "kernels/simd/lanes256.h"

namespace lvx::demosaic {

using simd_detail::Lanes256;

// Builds the shared row body for 256-bit vectors, once per sample type. Bytes always fit 16-bit
// lanes, so the narrow and wide choices are the same here.
int VngRowAvx2_8(const std::uint8_t* const rows[5], std::uint8_t* out, int spp, int c0, int c1,
                 const VngRowSites& s, int maxval) {
    return VngRow<VngBytes<Lanes256>, VngBytes<Lanes256>>(rows, out, spp, c0, c1, s, maxval);
}
int VngRowAvx2_16(const std::uint16_t* const rows[5], std::uint16_t* out, int spp, int c0, int c1,
                  const VngRowSites& s, int maxval) {
    // A run of up to 256 columns uses 16-bit lanes if its samples are all below 4096, else 32-bit
    // lanes.
    return VngRow<VngWords12<Lanes256>, VngWords<Lanes256>>(rows, out, spp, c0, c1, s, maxval);
}

} // namespace lvx::demosaic

#include "kernels/simd/avx2_region_end.h"
