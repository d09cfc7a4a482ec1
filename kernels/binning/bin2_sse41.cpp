// 2 x 2 binning on the 128-bit level (the bodies: bin2_rows.h; the binning kernels choose it).
#include "kernels/binning/bin2_simd.h"

#include <immintrin.h>

#include "kernels/simd/sse41_region_begin.h"

#include "kernels/binning/bin2_rows.h"
#include "kernels/simd/lanes128.h"

namespace binning_detail {

using simd_detail::Lanes128;

void Bin2ByteSse41(std::uint8_t* frame, std::size_t w, std::size_t wo, std::size_t ho, std::uint32_t maxval,
                   bool avg, bool bayer) {
    Bin2Rows<Lanes128>(frame, w, wo, ho, maxval, avg, bayer);
}

void Bin2UshortSse41(std::uint16_t* frame, std::size_t w, std::size_t wo, std::size_t ho,
                     std::uint32_t maxval, bool avg, bool bayer) {
    Bin2Rows<Lanes128>(frame, w, wo, ho, maxval, avg, bayer);
}

} // namespace binning_detail

#include "kernels/simd/sse41_region_end.h"
