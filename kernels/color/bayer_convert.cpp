// The camera's own mosaic formats (9: bytes, 10: 12-bit values in words) to a plain RGGB Bayer mosaic.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "kernels/color/format_convert.h"

namespace {

template <class T>
void ConvertToBayer(const T* src, T* dst, std::int32_t width, std::int32_t height, std::int32_t maxval) {
    if (width <= 0 || height <= 0) return;
    const std::size_t w = static_cast<std::size_t>(width);
    const auto clampv = [maxval](std::int32_t v) {
        return static_cast<T>(v < 0 ? 0 : (v > maxval ? maxval : v));
    };
    // The neighbourhood reaches two rows down and one column to each side, and the edges copy rows 2, 3,
    // h - 4, h - 3 and columns 2, w - 3: a smaller frame would be read outside. Pass it through clamped.
    if (width < 4 || height < 6) {
        const std::size_t n = w * static_cast<std::size_t>(height);
        for (std::size_t i = 0; i < n; ++i)
            dst[i] = clampv(src[i]);
        return;
    }
    const auto s = [src, w](std::int32_t r, std::int32_t c) -> std::int32_t { return src[r * w + c]; };
    for (std::int32_t i = 2; i <= height - 3; ++i) {
        T* out = dst + i * w;
        const bool swap = (i & 3) == 1 || (i & 3) == 2;
        for (std::int32_t j = 1; j <= width - 2; ++j) {
            const std::int32_t o = (s(i, j) + s(i, j + 1) + s(i + 2, j) + s(i + 2, j + 1)) >> 2;
            const std::int32_t p = ((s(i, j - 1) + s(i, j + 1)) >> 1) - s(i, j);
            const std::int32_t q = ((s(i + 2, j - 1) + s(i + 2, j + 1)) >> 1) - s(i + 2, j);
            std::int32_t a = swap ? q : p, b = swap ? p : q;
            if (j & 1) {
                a = -a;
                b = -b;
            }
            const std::int32_t m = a, t = b;
            std::int32_t v;
            if (!(i & 1) && !(j & 1))
                v = o + (m >> 1) + 2 * t;
            else if ((i & 1) && (j & 1))
                v = o - 2 * m - (t >> 1);
            else
                v = 2 * o + m - t;
            out[j] = clampv(v);
        }
        out[0] = out[2];
        out[width - 1] = out[width - 3];
    }
    const std::size_t rowBytes = w * sizeof(T);
    std::memcpy(dst, dst + 2 * w, rowBytes);
    std::memcpy(dst + w, dst + 3 * w, rowBytes);
    std::memcpy(dst + (height - 2) * w, dst + (height - 4) * w, rowBytes);
    std::memcpy(dst + (height - 1) * w, dst + (height - 3) * w, rowBytes);
}

} // namespace

void ConvertToBayerUshort(const std::uint16_t* src, std::uint16_t* dst, std::int32_t width,
                          std::int32_t height) {
    ConvertToBayer<std::uint16_t>(src, dst, width, height, 4095);
}

void ConvertToBayerByte(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width, std::int32_t height) {
    ConvertToBayer<std::uint8_t>(src, dst, width, height, 255);
}
