// Views of the raw mosaic and of the output image shared by the demosaic kernels. Kernels work in raw
// coordinates; the output view maps raw row r to its stored row (top-down or bottom-up) and may also be given
// any signed row step, which the IPP stand-ins use.
#pragma once

#include "kernels/common/row_stride.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace lvx::demosaic {

template <typename T> constexpr std::ptrdiff_t OutputStride(int width, int spp) {
    return static_cast<std::ptrdiff_t>(RowStrideSamples<T>(static_cast<std::size_t>(width) * spp));
}

// The arguments every kernel entry checks before touching a buffer: a Bayer pattern 0..3, a non-empty frame
// and 3 or 4 output samples per pixel.
constexpr bool ValidKernelArgs(int pattern, int width, int height, int spp) {
    return pattern >= 0 && pattern <= 3 && width > 0 && height > 0 && (spp == 3 || spp == 4);
}

constexpr int MaxValue(int sampleBytes, int bits) {
    return sampleBytes == 1 ? (255 >> (8 - std::clamp(bits, 1, 8)))
                            : (0xFFFF >> (16 - std::clamp(bits, 1, 16)));
}

template <typename T> struct RawView {
    const T* data;
    int width;
    int height;
    std::ptrdiff_t stride; // samples from one row to the next
    const T* row(int r) const { return data + stride * r; }
    int at(int r, int c) const { return data[stride * r + c]; }
};

template <typename T> struct OutView {
    T* row0;             // stored row of raw row 0
    std::ptrdiff_t step; // samples from one raw row to the next (negative when bottom-up)
    int spp;
    T* row(int r) const { return row0 + step * r; }
    T* px(int r, int c) const {
        T* const first = row0 + step * r;
        return &first[std::ptrdiff_t{c} * spp];
    }

    static OutView Make(T* out, int width, int height, int spp, bool topDown) {
        const std::ptrdiff_t stride = OutputStride<T>(width, spp);
        if (topDown) return OutView{out, stride, spp};
        return OutView{out + stride * (height - 1), -stride, spp};
    }
};

// Channel of the raw sample at (row, col).
inline int ChannelAt(const std::uint8_t* table, int pattern, int row, int col) {
    return table[pattern * 4 + (col & 1) * 2 + (row & 1)];
}

template <typename T> inline T ClampTo(int v, int maxval) {
    return static_cast<T>(v < 0 ? 0 : (v > maxval ? maxval : v));
}

// The border rule of every own kernel: the own sample, and for the other two colours the mean of the
// in-frame 3x3 neighbours of that colour (truncated, capped at maxval). everyPixel applies it to the whole
// frame whatever its size (the IPP stand-ins cover tiny frames this way; a colour missing from the window
// then takes the own sample); otherwise only the two-pixel ring of a frame at least 4 x 4.
template <typename T>
void BorderPass(int pattern, const std::uint8_t* table, const RawView<T>& raw, const OutView<T>& out,
                int maxval, bool everyPixel);

// The two-pixel ring of the border rule on raw rows rowBegin..rowEnd-1 only (frames at least 4 x 4).
template <typename T>
void BorderRing(int pattern, const std::uint8_t* table, const RawView<T>& raw, const OutView<T>& out,
                int maxval, int rowBegin, int rowEnd);

// The three samples of the border rule at raw (r, c), as BorderPass writes them: for kernels that need the
// ring's values without reading the output (rows of it may belong to another band).
template <typename T>
void BorderSamples(int pattern, const std::uint8_t* table, const RawView<T>& raw, int maxval, int r, int c,
                   T px[3]);

// A whole frame as blocks of rows, rows(rowBegin, rowEnd) for each in turn, for kernels whose band form gives
// the whole frame's bytes: each block's ring and interior are written while its output rows are in the cache
// (a ring pass over the whole frame first would fetch the ends of every output row twice).
template <class Rows> void InRowBlocks(int height, Rows rows) {
    constexpr int kBlock = 8;
    for (int r = 0; r < height; r += kBlock)
        rows(r, std::min(height, r + kBlock));
}

// The bilinear kernel (also the fallback of AHD when its work images cannot be made).
template <typename T>
void Bilinear(int pattern, const std::uint8_t* table, int w, int h, const T* raw, T* out, int bits, int spp,
              bool topDown);
// A frame under 4 pixels wide or high, which the ring does not cover: every pixel of raw rows
// rowBegin..rowEnd-1 by the border rule (a colour missing from a pixel's window takes its own sample).
// Answers whether the frame is that small; a larger frame is left alone.
template <typename T>
bool SmallFrameRows(int pattern, const std::uint8_t* table, const RawView<T>& raw, const OutView<T>& out,
                    int maxval, int rowBegin, int rowEnd);

// Raw rows rowBegin..rowEnd-1 of the bilinear kernel (also the fallback of the PPG and AHD bands).
template <typename T>
void BilinearRows(int pattern, const std::uint8_t* table, int w, int h, const T* raw, T* out, int bits,
                  int spp, bool topDown, int rowBegin, int rowEnd);
// A band of raw rows rowBegin..rowEnd-1 of a kernel that works on memory of the calling thread (memory(w):
// null when it cannot be had): the border ring alone on frames without an interior; the bilinear rule when
// the memory cannot be had (the band's rows then hold a picture, as a whole frame's fallback gives); else
// the ring, then body(raw, out, maxval, memory) for the interior rows among them.
template <typename T, class Memory, class Body>
void KernelBand(int pattern, const std::uint8_t* table, int w, int h, const T* rawData, T* outData, int bits,
                int spp, bool topDown, int rowBegin, int rowEnd, Memory memory, Body body) {
    if (!ValidKernelArgs(pattern, w, h, spp)) return;
    const RawView<T> raw{rawData, w, h, w};
    const OutView<T> out = OutView<T>::Make(outData, w, h, spp, topDown);
    const int maxval = MaxValue(sizeof(T), bits);
    if (w < 5 || h < 5) {
        BorderRing(pattern, table, raw, out, maxval, rowBegin, rowEnd);
        return;
    }
    T* const work = memory(w);
    if (!work) {
        BilinearRows(pattern, table, w, h, rawData, outData, bits, spp, topDown, rowBegin, rowEnd);
        return;
    }
    BorderRing(pattern, table, raw, out, maxval, rowBegin, rowEnd);
    body(raw, out, maxval, work);
}

// The kernels on views, for the IPP stand-ins: every pixel of the view is written (frames under 4 x 4 by the
// border rule alone).
template <typename T>
void BilinearInto(int pattern, const std::uint8_t* table, const RawView<T>& raw, const OutView<T>& out,
                  int maxval);
template <typename T>
void VngInto(int pattern, const std::uint8_t* table, const RawView<T>& raw, const OutView<T>& out,
             int maxval);

} // namespace lvx::demosaic
