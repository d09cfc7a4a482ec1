// The choice of level for the own blur of 16-bit samples through estimates in double: the 512-bit body
// (blur_wide_rows_avx512.cpp; the bodies: blur_wide_rows.h). The levels below take the integer estimates of
// WordRowFilter.
#include "kernels/common/simd_level.h"
#include "kernels/usm/separable_filter.h"

namespace blur_detail {

bool WideRowFilter(const std::uint16_t* src, std::size_t srcStride, std::uint16_t* dst, std::size_t dstStride,
                   std::size_t w, std::size_t h, std::size_t step, std::size_t nch, const BlurSpec& spec,
                   const RowSource& mid, std::size_t rowBegin, std::size_t rowEnd) {
    rowEnd = rowEnd < h ? rowEnd : h;
    if (rowBegin >= rowEnd || w == 0) return true;
    if (!UseAvx2Fma() || !UseAvx512() || spec.replicate || spec.intInterior || spec.n < 1) return false;
    if (!(nch == step || (step == 4 && nch == 3))) return false;
    WideRowFilterAvx512(src, srcStride, dst, dstStride, w, h, step, nch, spec, mid, rowBegin, rowEnd);
    return true;
}

} // namespace blur_detail
