// YUV 4:2:2 pairs to packed 24-bit colour through the load-time tables.
#include "kernels/color/color_tables.h"
#include "kernels/color/format_convert.h"

namespace {

inline std::uint8_t Clamp255(std::int32_t v) {
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

inline void PutPixel(std::uint8_t* out, std::uint8_t y, std::int32_t redV, std::int32_t greenUV, std::int32_t blueU,
                     bool colorBGR) {
    const std::int32_t l = g_yuvLuma[y];
    const std::uint8_t r = Clamp255(l + redV), g = Clamp255(l - greenUV), b = Clamp255(l + blueU);
    out[0] = colorBGR ? b : r;
    out[1] = g;
    out[2] = colorBGR ? r : b;
}

// Byte positions of V, U and the two lumas inside a 4-byte group.
template <int kV, int kU, int kY0, int kY1>
void PairsToRgb24(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width, std::int32_t height,
                  bool colorBGR) {
    if (width <= 0 || height <= 0)
        return;
    const std::size_t pairs = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) / 2;
    for (std::size_t p = 0; p < pairs; ++p, src += 4, dst += 6) {
        const std::uint8_t v = src[kV], u = src[kU];
        const std::int32_t redV = g_yuvVToRed[v], greenUV = g_yuvVToGreen[v] + g_yuvUToGreen[u],
                           blueU = g_yuvUToBlue[u];
        PutPixel(dst, src[kY0], redV, greenUV, blueU, colorBGR);
        PutPixel(dst + 3, src[kY1], redV, greenUV, blueU, colorBGR);
    }
}

} // namespace

void VuyyToRgb24(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width, std::int32_t height,
                 bool colorBGR) {
    PairsToRgb24<0, 1, 3, 2>(src, dst, width, height, colorBGR);
}

void UyvyToRgb24(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width, std::int32_t height,
                 bool colorBGR) {
    PairsToRgb24<2, 0, 1, 3>(src, dst, width, height, colorBGR);
}
