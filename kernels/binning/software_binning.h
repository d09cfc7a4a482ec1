// Software binning by a whole factor f (2..8), in place. Output w' = floor(w / f) and h' = floor(h / f),
// each rounded down to even, packed at a stride of w'. With the Bayer flag the f x f same-colour samples
// of the mosaic are combined and its phase is kept; without it plain f x f blocks. Average: sum / f^2
// truncated (bits ignored); sum: min(sum, (1 << bits) - 1).
#pragma once

#include <cstdint>

// One side of a frame binned by `factor`: side / factor, rounded down to even; the side as it is for a factor
// below 2. The size every binned frame has, and the size calibration data must have to fit such frames.
template <class T> constexpr T BinnedExtent(T side, T factor) {
    if (factor < 2) return side;
    const T v = side / factor;
    return v - (v & 1);
}

#define LVX_BIN_DECL(F)                                                                                      \
    void Bin##F##AvgByte(std::uint8_t* frame, std::int32_t width, std::int32_t height, std::uint8_t bits,    \
                         std::uint8_t bayer);                                                                \
    void Bin##F##AvgUshort(std::uint16_t* frame, std::int32_t width, std::int32_t height, std::uint8_t bits, \
                           std::uint8_t bayer);                                                              \
    void Bin##F##SumByte(std::uint8_t* frame, std::int32_t width, std::int32_t height, std::uint8_t bits,    \
                         std::uint8_t bayer);                                                                \
    void Bin##F##SumUshort(std::uint16_t* frame, std::int32_t width, std::int32_t height, std::uint8_t bits, \
                           std::uint8_t bayer);
LVX_BIN_DECL(2)
LVX_BIN_DECL(3)
LVX_BIN_DECL(4)
LVX_BIN_DECL(5)
LVX_BIN_DECL(6)
LVX_BIN_DECL(7)
LVX_BIN_DECL(8)
#undef LVX_BIN_DECL

using BinByteKernel = void (*)(std::uint8_t*, std::int32_t, std::int32_t, std::uint8_t, std::uint8_t);
using BinUshortKernel = void (*)(std::uint16_t*, std::int32_t, std::int32_t, std::uint8_t, std::uint8_t);
// The kernel for a factor and mode; null for a factor outside 2..8.
BinByteKernel BinKernelByte(int factor, bool average);
BinUshortKernel BinKernelUshort(int factor, bool average);
