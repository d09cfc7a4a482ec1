// The own blur of 8-bit samples on the 256-bit level (the bodies: blur_byte_rows.h), and the choice of level.
#include "kernels/common/simd_level.h"
#include "kernels/usm/blur_fixed.h"
#include "kernels/usm/separable_filter.h"

#include <immintrin.h>

#include "kernels/simd/avx2_region_begin.h"

#include "kernels/simd/lanes256.h"
#include "kernels/usm/blur_byte_rows.h"
#include "kernels/usm/blur_word_rows.h"

namespace blur_detail {
namespace {

bool EdgesAvx2(const std::uint8_t* src, std::uint16_t* dst, std::size_t w, std::size_t step,
               std::size_t chans, const BlurSpec& b) {
    return HorizontalEdgesByteAvx2(src, dst, w, step, chans, b);
}

} // namespace

bool ByteRowFilter(const std::uint8_t* src, std::size_t srcStride, std::uint8_t* dst, std::size_t dstStride,
                   std::size_t w, std::size_t h, std::size_t step, std::size_t nch, const BlurSpec& spec,
                   std::size_t rowBegin, std::size_t rowEnd) {
    rowEnd = rowEnd < h ? rowEnd : h;
    if (rowBegin >= rowEnd || w == 0) return true;
    if (spec.replicate || spec.n < 3 || UseAvx512()) return false;
    if (!(nch == step || (step == 4 && nch == 3))) return false;
    // The fixed rows (binary-fraction weights) have a faster 256-bit body of their own: the 16-bit integer
    // interior on the frame's rows; on the 128-bit level only the {1, 2, 1} kernel's averages are faster.
    if (UseAvx2() && !spec.intInterior)
        return Filter<BlurLanes<simd_detail::Lanes256>>(src, srcStride, dst, dstStride, w, h, step, nch, spec,
                                                        rowBegin, rowEnd, EdgesAvx2);
    if (!UseAvx2() && UseSse41() && !(spec.intInterior && spec.n == 3))
        return ByteRowFilterSse41(src, srcStride, dst, dstStride, w, h, step, nch, spec, rowBegin, rowEnd);
    return false;
}

bool WordRowFilter(const std::uint16_t* src, std::size_t srcStride, std::uint16_t* dst, std::size_t dstStride,
                   std::size_t w, std::size_t h, std::size_t step, std::size_t nch, const BlurSpec& spec,
                   const RowSource& mid, std::size_t rowBegin, std::size_t rowEnd) {
    rowEnd = rowEnd < h ? rowEnd : h;
    if (rowBegin >= rowEnd || w == 0) return true;
    // The {1, 2, 1} kernel keeps its averages.
    if (spec.replicate || spec.n < 5 || UseAvx512()) return false;
    if (!(nch == step || (step == 4 && nch == 3))) return false;
    if (UseAvx2() && !spec.intInterior)
        return WordFilter<BlurLanes<simd_detail::Lanes256>>(src, srcStride, dst, dstStride, w, h, step, nch,
                                                            spec, mid, rowBegin, rowEnd);
    if (!UseAvx2() && UseSse41())
        return WordRowFilterSse41(src, srcStride, dst, dstStride, w, h, step, nch, spec, mid, rowBegin,
                                  rowEnd);
    return false;
}

} // namespace blur_detail

#include "kernels/simd/avx2_region_end.h"
