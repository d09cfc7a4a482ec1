// 2 x 2 binning on the 256-bit level (the bodies: bin2_rows.h; the binning kernels choose it).
#include "kernels/binning/bin2_simd.h"

#include <immintrin.h>

#include "kernels/simd/avx2_region_begin.h"

#include "kernels/binning/bin2_rows.h"
#include "kernels/simd/lanes256.h"

namespace binning_detail {

using simd_detail::Lanes256;

void Bin2ByteAvx2(std::uint8_t* frame, std::size_t w, std::size_t wo, std::size_t ho, std::uint32_t maxval,
                  bool avg, bool bayer) {
    Bin2Rows<Lanes256>(frame, w, wo, ho, maxval, avg, bayer);
}

void Bin2UshortAvx2(std::uint16_t* frame, std::size_t w, std::size_t wo, std::size_t ho, std::uint32_t maxval,
                    bool avg, bool bayer) {
    Bin2Rows<Lanes256>(frame, w, wo, ho, maxval, avg, bayer);
}

} // namespace binning_detail

#include "kernels/simd/avx2_region_end.h"
