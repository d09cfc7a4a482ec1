// Rotation by 90 and 270 degrees through the context's scratch buffer.
#include <cstring>

#include "kernels/common/row_stride.h"
#include "kernels/common/simd_level.h"
#include "kernels/geometry/flip_rotate.h"
#include "kernels/geometry/rotate_blocks.h"

namespace {

std::size_t StrideBytes(std::size_t width, std::size_t spp, std::size_t sampleBytes) {
    const std::size_t n = width * spp;
    return sampleBytes == 1 ? RowStrideByte(n) : RowStrideUshort(n) * 2;
}

bool Alloc(RotateScratch& scratch, std::int32_t w1, std::int32_t h1, std::int32_t w2, std::int32_t h2,
           std::uint8_t spp, std::size_t sampleBytes) {
    if (scratch.buffer) return true;
    const std::size_t a = RotateScratchBytes(w1, h1, spp, sampleBytes);
    const std::size_t b = RotateScratchBytes(w2, h2, spp, sampleBytes);
    return scratch.buffer.allocate(a > b ? a : b);
}

// Input pixel (row y, column x) goes to output (row w-1-x, column y) for 90, (row x, column h-1-y) for 270.
// Tiles keep both the column reads and the row writes in cache.
template <class T, int Spp, bool Clockwise90>
void Scatter(const T* in, T* out, std::size_t w, std::size_t h, std::size_t inStride, std::size_t outStride) {
    constexpr std::size_t kTile = 64;
    for (std::size_t ty = 0; ty < h; ty += kTile) {
        const std::size_t yEnd = ty + kTile < h ? ty + kTile : h;
        for (std::size_t tx = 0; tx < w; tx += kTile) {
            const std::size_t xEnd = tx + kTile < w ? tx + kTile : w;
            for (std::size_t x = tx; x < xEnd; ++x) {
                T* o = Clockwise90 ? out + (w - 1 - x) * outStride : out + x * outStride;
                for (std::size_t y = ty; y < yEnd; ++y) {
                    std::memcpy(o + (Clockwise90 ? y : h - 1 - y) * Spp, in + y * inStride + x * Spp,
                                Spp * sizeof(T));
                }
            }
        }
    }
}

// 3-byte pixels moved as 4-byte words: each word store also writes the first byte of the next output pixel
// of the row, which is written after it (columns ascend for 90; for 270 the input rows are walked downward
// so the columns ascend too). The last output column and the last input pixel of a row move as 3 bytes.
template <bool Clockwise90>
void Scatter3(const std::uint8_t* in, std::uint8_t* out, std::size_t w, std::size_t h, std::size_t inStride,
              std::size_t outStride) {
    constexpr std::size_t kTile = 64;
    const std::size_t tiles = (h + kTile - 1) / kTile;
    for (std::size_t tyi = 0; tyi < tiles; ++tyi) {
        const std::size_t ty = (Clockwise90 ? tyi : tiles - 1 - tyi) * kTile;
        const std::size_t yEnd = ty + kTile < h ? ty + kTile : h;
        for (std::size_t tx = 0; tx < w; tx += kTile) {
            const std::size_t xEnd = tx + kTile < w ? tx + kTile : w;
            for (std::size_t x = tx; x < xEnd; ++x) {
                std::uint8_t* o = Clockwise90 ? out + (w - 1 - x) * outStride : out + x * outStride;
                const bool wideRead = x + 1 < w;
                for (std::size_t k = ty; k < yEnd; ++k) {
                    const std::size_t y = Clockwise90 ? k : ty + (yEnd - 1 - k);
                    const std::size_t col = Clockwise90 ? y : h - 1 - y;
                    const std::uint8_t* p = in + y * inStride + x * 3;
                    if (wideRead && col + 1 < h) {
                        std::uint32_t v;
                        std::memcpy(&v, p, 4);
                        std::memcpy(o + col * 3, &v, 4);
                    } else {
                        std::memcpy(o + col * 3, p, 3);
                    }
                }
            }
        }
    }
}

// The turn of a part of a frame (w x h pixels at `in`, its output at `out`), with the whole frame's strides.
template <class T, bool Clockwise90>
void TurnPart(const T* in, T* out, std::size_t w, std::size_t h, std::uint8_t spp, std::size_t inStride,
              std::size_t outStride) {
    const std::size_t pixelBytes = spp * sizeof(T);
    if (UseSsse3() && geometry_detail::TurnBlocksFit(pixelBytes)) {
        const auto* in8 = reinterpret_cast<const std::uint8_t*>(in);
        auto* out8 = reinterpret_cast<std::uint8_t*>(out);
        const std::size_t is = inStride * sizeof(T), os = outStride * sizeof(T);
        const int bytes = static_cast<int>(pixelBytes);
        if (UseAvx512())
            geometry_detail::TurnBlocksAvx512(bytes, Clockwise90, in8, out8, w, h, is, os);
        else if (UseAvx2())
            geometry_detail::TurnBlocksAvx2(bytes, Clockwise90, in8, out8, w, h, is, os);
        else
            geometry_detail::TurnBlocksSsse3(bytes, Clockwise90, in8, out8, w, h, is, os);
        return;
    }
    switch (spp) {
    case 1:
        Scatter<T, 1, Clockwise90>(in, out, w, h, inStride, outStride);
        break;
    case 3:
        if constexpr (sizeof(T) == 1)
            Scatter3<Clockwise90>(in, out, w, h, inStride, outStride);
        else
            Scatter<T, 3, Clockwise90>(in, out, w, h, inStride, outStride);
        break;
    default:
        Scatter<T, 4, Clockwise90>(in, out, w, h, inStride, outStride);
        break;
    }
}

// The turn from `in` into `out` (different buffers), rows padded anew: output rows r0 .. r1 - 1, which come
// from the input columns w - r1 .. w - r0 - 1 when clockwise, else r0 .. r1 - 1 (a frame of those columns
// alone, with the whole frame's strides, turns into exactly those rows).
template <class T, bool Clockwise90>
void TurnInto(const T* in, T* out, std::size_t w, std::size_t h, std::uint8_t spp, std::size_t r0,
              std::size_t r1) {
    const std::size_t inStride = StrideBytes(w, spp, sizeof(T)) / sizeof(T);
    const std::size_t outStride = StrideBytes(h, spp, sizeof(T)) / sizeof(T);
    in += (Clockwise90 ? w - r1 : r0) * spp;
    out += r0 * outStride;
    TurnPart<T, Clockwise90>(in, out, r1 - r0, h, spp, inStride, outStride);
}

bool TurnFits(const void* frame, std::int32_t width, std::int32_t height, std::uint8_t spp) {
    return frame && width > 0 && height > 0 && (spp == 1 || spp == 3 || spp == 4);
}

template <class T, bool Clockwise90>
bool Rotate(T* frame, const RotateScratch& scratch, std::int32_t width, std::int32_t height, std::uint8_t spp,
            std::size_t frameBytes) {
    if (!TurnFits(frame, width, height, spp) || !scratch.buffer) return false;
    const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    const std::size_t inBytes = StrideBytes(w, spp, sizeof(T)) * h;
    const std::size_t outBytes = StrideBytes(h, spp, sizeof(T)) * w;
    // Refuse a frame that does not fit the scratch or whose rotated size does not fit the frame buffer.
    if (inBytes > scratch.buffer.size() || inBytes > frameBytes || outBytes > frameBytes) return false;
    std::memcpy(scratch.buffer.data(), frame, inBytes);
    TurnInto<T, Clockwise90>(scratch.buffer.as<const T>(), frame, w, h, spp, 0, w);
    return true;
}

template <class T>
bool TurnQuarter(const T* in, T* out, std::int32_t width, std::int32_t height, std::uint8_t spp,
                 bool clockwise, std::int32_t rowBegin, std::int32_t rowEnd) {
    if (!TurnFits(in, width, height, spp) || !out || rowBegin < 0 || rowBegin >= rowEnd || rowEnd > width)
        return false;
    const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    const auto r0 = static_cast<std::size_t>(rowBegin), r1 = static_cast<std::size_t>(rowEnd);
    if (clockwise)
        TurnInto<T, true>(in, out, w, h, spp, r0, r1);
    else
        TurnInto<T, false>(in, out, w, h, spp, r0, r1);
    return true;
}

// Input rows rowBegin .. rowEnd - 1 (at `rows`) into their output columns: rowBegin .. rowEnd - 1 when
// clockwise, else height - rowEnd .. height - rowBegin - 1. A frame of those rows alone, with the whole
// frame's strides, turns into exactly those columns.
template <class T>
bool TurnInputRows(const T* rows, T* out, std::int32_t width, std::int32_t height, std::uint8_t spp,
                   bool clockwise, std::int32_t rowBegin, std::int32_t rowEnd) {
    if (!TurnFits(rows, width, height, spp) || !out || rowBegin < 0 || rowBegin >= rowEnd || rowEnd > height)
        return false;
    const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    const std::size_t inStride = StrideBytes(w, spp, sizeof(T)) / sizeof(T);
    const std::size_t outStride = StrideBytes(h, spp, sizeof(T)) / sizeof(T);
    const auto r0 = static_cast<std::size_t>(rowBegin), r1 = static_cast<std::size_t>(rowEnd);
    if (clockwise)
        TurnPart<T, true>(rows, out + r0 * spp, w, r1 - r0, spp, inStride, outStride);
    else
        TurnPart<T, false>(rows, out + (h - r1) * spp, w, r1 - r0, spp, inStride, outStride);
    return true;
}

} // namespace

std::size_t RotateScratchBytes(std::int32_t width, std::int32_t height, std::uint8_t spp,
                               std::size_t sampleBytes) {
    if (width <= 0 || height <= 0) return 0;
    const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    const std::size_t a = StrideBytes(h, spp, sampleBytes) * w, b = StrideBytes(w, spp, sampleBytes) * h;
    return a > b ? a : b;
}

bool AllocRotateBufferByte(RotateScratch& scratch, std::int32_t w1, std::int32_t h1, std::int32_t w2,
                           std::int32_t h2, std::uint8_t spp) {
    return Alloc(scratch, w1, h1, w2, h2, spp, 1);
}
bool AllocRotateBufferUshort(RotateScratch& scratch, std::int32_t w1, std::int32_t h1, std::int32_t w2,
                             std::int32_t h2, std::uint8_t spp) {
    return Alloc(scratch, w1, h1, w2, h2, spp, 2);
}

bool Rotate90Byte(std::uint8_t* frame, const RotateScratch& scratch, std::int32_t width, std::int32_t height,
                  std::uint8_t spp, std::size_t frameBytes) {
    return Rotate<std::uint8_t, true>(frame, scratch, width, height, spp, frameBytes);
}
bool Rotate270Byte(std::uint8_t* frame, const RotateScratch& scratch, std::int32_t width, std::int32_t height,
                   std::uint8_t spp, std::size_t frameBytes) {
    return Rotate<std::uint8_t, false>(frame, scratch, width, height, spp, frameBytes);
}
bool Rotate90Ushort(std::uint16_t* frame, const RotateScratch& scratch, std::int32_t width,
                    std::int32_t height, std::uint8_t spp, std::size_t frameBytes) {
    return Rotate<std::uint16_t, true>(frame, scratch, width, height, spp, frameBytes);
}
bool Rotate270Ushort(std::uint16_t* frame, const RotateScratch& scratch, std::int32_t width,
                     std::int32_t height, std::uint8_t spp, std::size_t frameBytes) {
    return Rotate<std::uint16_t, false>(frame, scratch, width, height, spp, frameBytes);
}
bool TurnQuarterByte(const std::uint8_t* in, std::uint8_t* out, std::int32_t width, std::int32_t height,
                     std::uint8_t spp, bool clockwise) {
    return TurnQuarter(in, out, width, height, spp, clockwise, 0, width);
}
bool TurnQuarterUshort(const std::uint16_t* in, std::uint16_t* out, std::int32_t width, std::int32_t height,
                       std::uint8_t spp, bool clockwise) {
    return TurnQuarter(in, out, width, height, spp, clockwise, 0, width);
}
bool TurnQuarterRowsByte(const std::uint8_t* in, std::uint8_t* out, std::int32_t width, std::int32_t height,
                         std::uint8_t spp, bool clockwise, std::int32_t rowBegin, std::int32_t rowEnd) {
    return TurnQuarter(in, out, width, height, spp, clockwise, rowBegin, rowEnd);
}
bool TurnQuarterRowsUshort(const std::uint16_t* in, std::uint16_t* out, std::int32_t width,
                           std::int32_t height, std::uint8_t spp, bool clockwise, std::int32_t rowBegin,
                           std::int32_t rowEnd) {
    return TurnQuarter(in, out, width, height, spp, clockwise, rowBegin, rowEnd);
}
bool TurnQuarterInputRowsByte(const std::uint8_t* rows, std::uint8_t* out, std::int32_t width,
                              std::int32_t height, std::uint8_t spp, bool clockwise, std::int32_t rowBegin,
                              std::int32_t rowEnd) {
    return TurnInputRows(rows, out, width, height, spp, clockwise, rowBegin, rowEnd);
}
bool TurnQuarterInputRowsUshort(const std::uint16_t* rows, std::uint16_t* out, std::int32_t width,
                                std::int32_t height, std::uint8_t spp, bool clockwise, std::int32_t rowBegin,
                                std::int32_t rowEnd) {
    return TurnInputRows(rows, out, width, height, spp, clockwise, rowBegin, rowEnd);
}
