// YUV 4:2:2 to 3-byte pixels on the 128-bit level (the bodies: yuv_rows.h; yuv_to_rgb.cpp chooses it).
#include "kernels/color/yuv_simd.h"

#include <immintrin.h>

#include "kernels/simd/sse41_region_begin.h"

#include "kernels/color/yuv_rows.h"
#include "kernels/simd/lanes128.h"

namespace yuv_detail {
namespace {

// A step of 8 pairs: two vectors in, three out.
struct YuvLanes128 : simd_detail::Lanes128 {
    static constexpr std::size_t kPairs = 8;
    static void load2(const std::uint8_t* p, V& q0, V& q1) {
        q0 = loadu(p);
        q1 = loadu(p + 16);
    }
    static void store3(std::uint8_t* p, V a, V b, V c) {
        storeu(p, a);
        storeu(p + 16, b);
        storeu(p + 32, c);
    }
};

} // namespace

std::size_t PairsToRgb24Sse41(const std::uint8_t* src, std::uint8_t* dst, std::size_t pairs, PairOrder order,
                              bool colorBGR) {
    return PairsToRgb24<YuvLanes128>(src, dst, pairs, order, colorBGR);
}

} // namespace yuv_detail

#include "kernels/simd/sse41_region_end.h"
