// The own blur of 8-bit samples on the 128-bit level (the bodies: blur_byte_rows.h; ByteRowFilter chooses
// it).
#include "kernels/usm/separable_filter.h"

#include <immintrin.h>

#include "kernels/simd/sse41_region_begin.h"

#include "kernels/simd/lanes128.h"
#include "kernels/usm/blur_byte_rows.h"
#include "kernels/usm/blur_word_rows.h"

namespace blur_detail {
namespace {

// Serves as the edge callback of Filter: it writes the border pixels into a 16-bit ring row, and
// its answer decides whether Filter then widens the source row and runs the interior pass over the
// columns between.
bool EdgesPlain(const std::uint8_t* src, std::uint16_t* dst, std::size_t w, std::size_t step,
                std::size_t chans, const BlurSpec& b) {
    return HorizontalEdges<std::uint8_t, std::uint16_t>(src, dst, w, step, chans, b);
}

} // namespace

// Answers false, with dst untouched, when the work rows cannot be allocated. A band of rows stands
// alone, since the horizontal pass starts b.r rows early: with radius 3 and rowBegin 10 it begins
// at source row 7.
bool ByteRowFilterSse41(const std::uint8_t* src, std::size_t srcStride, std::uint8_t* dst,
                        std::size_t dstStride, std::size_t w, std::size_t h, std::size_t step,
                        std::size_t nch, const BlurSpec& spec, std::size_t rowBegin, std::size_t rowEnd) {
    // Eight 16-bit samples per vector make blocks of 16, which the near list's rowLen / 16 + 1
    // entries cover; shorter runs go sample by sample through the rule.
    return Filter<BlurLanes<simd_detail::Lanes128>>(src, srcStride, dst, dstStride, w, h, step, nch, spec,
                                                    rowBegin, rowEnd, EdgesPlain);
}

bool WordRowFilterSse41(const std::uint16_t* src, std::size_t srcStride, std::uint16_t* dst,
                        std::size_t dstStride, std::size_t w, std::size_t h, std::size_t step,
                        std::size_t nch, const BlurSpec& spec, const RowSource& mid, std::size_t rowBegin,
                        std::size_t rowEnd) {
    // No edge callback is passed here, unlike the byte filter; mid goes through unchanged.
    return WordFilter<BlurLanes<simd_detail::Lanes128>>(src, srcStride, dst, dstStride, w, h, step, nch, spec,
                                                        mid, rowBegin, rowEnd);
}

} // namespace blur_detail

#include "kernels/simd/sse41_region_end.h"
