// YUV 4:2:2 pairs to packed 24-bit colour through the load-time tables, whole blocks of pairs in a vector
// body (yuv_simd.h) where the processor has one.
#include <cstddef>

#include "kernels/color/color_tables.h"
#include "kernels/color/format_convert.h"
#include "kernels/color/yuv_simd.h"
#include "kernels/common/simd_level.h"

using yuv_detail::PairOrder;

namespace {

inline std::uint8_t Clamp255(std::int32_t v) {
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

template <bool ColorBGR>
inline void PutPixel(std::uint8_t* out, std::uint8_t y, std::int32_t redV, std::int32_t greenUV,
                     std::int32_t blueU) {
    // With both chroma bytes at 128 the other terms are 0, so luma 16 gives 0 and 235 gives 254;
    // luma 255 gives 278, which the clamp cuts to 255.
    const std::int32_t l = g_yuvLuma[y];
    const std::uint8_t r = Clamp255(l + redV), g = Clamp255(l - greenUV), b = Clamp255(l + blueU);
    out[0] = ColorBGR ? b : r;
    out[1] = g;
    out[2] = ColorBGR ? r : b;
}

// Both pixels of a pair share one U and V, so the chroma terms are looked up once. Each pair reads
// 4 bytes and writes 6, so dst would overrun unread input if both started at the same address.
template <PairOrder Order, bool ColorBGR>
void Pairs(const std::uint8_t* src, std::uint8_t* dst, std::size_t pairs) {
    constexpr yuv_detail::PairBytes k = yuv_detail::BytesOf(Order);
    for (std::size_t p = 0; p < pairs; ++p, src += 4, dst += 6) {
        const std::uint8_t v = src[k.v], u = src[k.u];
        const std::int32_t redV = g_yuvVToRed[v], greenUV = g_yuvVToGreen[v] + g_yuvUToGreen[u],
                           blueU = g_yuvUToBlue[u];
        PutPixel<ColorBGR>(dst, src[k.y0], redV, greenUV, blueU);
        PutPixel<ColorBGR>(dst + 3, src[k.y1], redV, greenUV, blueU);
    }
}

template <PairOrder Order>
void PairsToRgb24(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width, std::int32_t height,
                  bool colorBGR) {
    if (width <= 0 || height <= 0) return;
    // Widened before multiplying, so a large frame can't overflow 32 bits. Pairs ignore row ends:
    // a 3 x 3 frame gives 4 pairs, the second joining the last pixel of row 0 to the first of row
    // 1.
    const std::size_t pairs = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) / 2;
    std::size_t done = 0;
    // Only one vector body runs; its return value counts the pairs converted, and done stays 0
    // when neither level is allowed.
    if (UseAvx2())
        done = yuv_detail::PairsToRgb24Avx2(src, dst, pairs, Order, colorBGR);
    else if (UseSse41())
        done = yuv_detail::PairsToRgb24Sse41(src, dst, pairs, Order, colorBGR);
    // The tables finish the tail: of 20 pairs the AVX2 body converts 16, leaving 4 from src + 64
    // and dst + 96.
    if (colorBGR)
        Pairs<Order, true>(src + 4 * done, dst + 6 * done, pairs - done);
    else
        Pairs<Order, false>(src + 4 * done, dst + 6 * done, pairs - done);
}

} // namespace

void VuyyToRgb24(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width, std::int32_t height,
                 bool colorBGR) {
    PairsToRgb24<PairOrder::Vuyy>(src, dst, width, height, colorBGR);
}

void UyvyToRgb24(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width, std::int32_t height,
                 bool colorBGR) {
    PairsToRgb24<PairOrder::Uyvy>(src, dst, width, height, colorBGR);
}
