// The VNG interior on the 128-bit level, SSE4.1 (the body: demosaic_vng_body.h; VngPickRow chooses it).
#include "kernels/demosaic/demosaic_vng_rows.h"

#include <immintrin.h>

#include "kernels/simd/sse41_region_begin.h"

#include "kernels/demosaic/demosaic_vec128.h"
#include "kernels/demosaic/demosaic_vng_body.h"

namespace lvx::demosaic {
namespace {

struct Vec128Sse41 : Vec128 {
    static V Min32(V a, V b) { return _mm_min_epi32(a, b); }
    static V Max32(V a, V b) { return _mm_max_epi32(a, b); }
    static V PackU32(V a, V b) { return _mm_packus_epi32(a, b); }
    static bool TestZero(V a, V b) { return _mm_testz_si128(a, b) != 0; }
};

} // namespace

int VngRowSse8(const std::uint8_t* const rows[5], std::uint8_t* out, int spp, int c0, int c1,
               const VngRowSites& s, int maxval) {
    return VngRow<VngBytes<Vec128Sse41>, VngBytes<Vec128Sse41>>(rows, out, spp, c0, c1, s, maxval);
}
int VngRowSse16(const std::uint16_t* const rows[5], std::uint16_t* out, int spp, int c0, int c1,
                const VngRowSites& s, int maxval) {
    return VngRow<VngWords12<Vec128Sse41>, VngWords<Vec128Sse41>>(rows, out, spp, c0, c1, s, maxval);
}

} // namespace lvx::demosaic

#include "kernels/simd/sse41_region_end.h"
