// Software binning kernels. Each factor has its own instantiation with the f x f window unrolled; the
// factor 2 kernels add a 128-bit and a 256-bit body (bin2_simd.h). Output samples are written front to back
// over the input: every store lands at or before the lowest input sample a later output still reads.
#include "kernels/binning/software_binning.h"

#include <cstddef>

#include "kernels/binning/bin2_simd.h"
#include "kernels/binning/bin_window.h"
#include "kernels/common/simd_level.h"

using binning_detail::BinnedSample;
using binning_detail::FirstInput;
using binning_detail::WindowSum;

namespace {

// Largest value of a sample with the given bit depth, used as the saturation limit of sums. Depths
// at or above the width of T are handled first, since a greater depth would make the shift count
// negative. For 12 bits in a 16-bit sample, 0xFFFF >> 4 gives 4095.
template <class T> constexpr std::uint32_t SumMax(std::uint8_t bits) {
    if constexpr (sizeof(T) == 1)
        return bits >= 8 ? 255u : (bits == 0 ? 0u : 255u >> (8 - bits));
    else
        return bits >= 16 ? 0xFFFFu : (bits == 0 ? 0u : 0xFFFFu >> (16 - bits));
}

// Bins output rows i0 to ho - 1 in place. Output rows are packed wo samples apart while input rows
// stay w apart, so the result is a smaller contiguous frame at the start of the buffer.
template <int F, bool Avg, bool Bayer, class T>
void BinPlain(T* frame, std::size_t w, std::size_t wo, std::size_t ho, std::uint32_t maxval, std::size_t i0) {
    constexpr int Step = Bayer ? 2 : 1;
    T* out = frame + i0 * wo;
    for (std::size_t i = i0; i < ho; ++i) {
        // For Bayer frames the windows of neighbouring outputs interleave, which keeps the mosaic.
        // With F = 3, output rows 0, 1, 2, 3 start at input rows 0, 1, 6, 7, and row 1 sums rows
        // 1, 3 and 5.
        const std::size_t r = FirstInput<F, Bayer>(i);
        // Left to right order matters because the output overwrites the input. The largest sum, 64
        // samples of 65535, is 4194240 and fits in 32 bits.
        for (std::size_t j = 0; j < wo; ++j)
            *out++ =
                BinnedSample<F, Avg, T>(WindowSum<F, Step, T>(frame, w, r, FirstInput<F, Bayer>(j)), maxval);
    }
}

template <int F, bool Avg, class T>
void Bin(T* frame, std::int32_t width, std::int32_t height, std::uint8_t bits, std::uint8_t bayer) {
    if (!frame || width <= 0 || height <= 0) return;
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t wo = static_cast<std::size_t>(BinnedExtent(width, std::int32_t{F})),
                      ho = static_cast<std::size_t>(BinnedExtent(height, std::int32_t{F}));
    // A frame too small to give any output is left untouched.
    if (wo == 0 || ho == 0) return;
    // Only the summing kernels use this limit: four 12-bit samples of 2000 add up to 8000 and are
    // stored as 4095, while their average stays 2000.
    const std::uint32_t maxval = SumMax<T>(bits);
    if constexpr (F == 2) {
        // The wider vector body wins when both levels are usable. Both take the averaging and
        // Bayer choices as run-time arguments, unlike BinPlain, which has them as template
        // parameters.
        const bool avx2 = UseAvx2();
        if (avx2 || UseSse41()) {
            if constexpr (sizeof(T) == 1)
                (avx2 ? binning_detail::Bin2ByteAvx2
                      : binning_detail::Bin2ByteSse41)(frame, w, wo, ho, maxval, Avg, bayer != 0);
            else
                (avx2 ? binning_detail::Bin2UshortAvx2
                      : binning_detail::Bin2UshortSse41)(frame, w, wo, ho, maxval, Avg, bayer != 0);
            // The frame is already binned here; falling through would bin it a second time.
            return;
        }
    }
    if (bayer)
        BinPlain<F, Avg, true, T>(frame, w, wo, ho, maxval, 0);
    else
        BinPlain<F, Avg, false, T>(frame, w, wo, ho, maxval, 0);
}

} // namespace

// Defines the four kernels of one factor: average or sum, for 8-bit or 16-bit samples. The factor
// is pasted into the function names, so it must be a plain number.
#define LVX_BIN_DEF(F)                                                                                       \
    void Bin##F##AvgByte(std::uint8_t* f, std::int32_t w, std::int32_t h, std::uint8_t b,                    \
                         std::uint8_t bayer) {                                                               \
        Bin<F, true, std::uint8_t>(f, w, h, b, bayer);                                                       \
    }                                                                                                        \
    void Bin##F##AvgUshort(std::uint16_t* f, std::int32_t w, std::int32_t h, std::uint8_t b,                 \
                           std::uint8_t bayer) {                                                             \
        Bin<F, true, std::uint16_t>(f, w, h, b, bayer);                                                      \
    }                                                                                                        \
    void Bin##F##SumByte(std::uint8_t* f, std::int32_t w, std::int32_t h, std::uint8_t b,                    \
                         std::uint8_t bayer) {                                                               \
        Bin<F, false, std::uint8_t>(f, w, h, b, bayer);                                                      \
    }                                                                                                        \
    void Bin##F##SumUshort(std::uint16_t* f, std::int32_t w, std::int32_t h, std::uint8_t b,                 \
                           std::uint8_t bayer) {                                                             \
        Bin<F, false, std::uint16_t>(f, w, h, b, bayer);                                                     \
    }
// Each factor from 2 to 8 needs its line here, because the tables below name all of these
// functions.
LVX_BIN_DEF(2)
LVX_BIN_DEF(3)
LVX_BIN_DEF(4)
LVX_BIN_DEF(5)
LVX_BIN_DEF(6)
LVX_BIN_DEF(7)
LVX_BIN_DEF(8)
#undef LVX_BIN_DEF

BinByteKernel BinKernelByte(int factor, bool average) {
    // Indexed by factor - 2, so the order must follow the factors: factor 5 reads entry 3,
    // Bin5AvgByte.
    static constexpr BinByteKernel avg[] = {Bin2AvgByte, Bin3AvgByte, Bin4AvgByte, Bin5AvgByte,
                                            Bin6AvgByte, Bin7AvgByte, Bin8AvgByte};
    static constexpr BinByteKernel sum[] = {Bin2SumByte, Bin3SumByte, Bin4SumByte, Bin5SumByte,
                                            Bin6SumByte, Bin7SumByte, Bin8SumByte};
    // Factor 1 has no kernel, so the caller must handle a null result before calling through it.
    if (factor < 2 || factor > 8) return nullptr;
    return average ? avg[factor - 2] : sum[factor - 2];
}

// The 16-bit counterpart of BinKernelByte, with the same index rule and the same null result
// outside 2 to 8.
BinUshortKernel BinKernelUshort(int factor, bool average) {
    static constexpr BinUshortKernel avg[] = {Bin2AvgUshort, Bin3AvgUshort, Bin4AvgUshort, Bin5AvgUshort,
                                              Bin6AvgUshort, Bin7AvgUshort, Bin8AvgUshort};
    static constexpr BinUshortKernel sum[] = {Bin2SumUshort, Bin3SumUshort, Bin4SumUshort, Bin5SumUshort,
                                              Bin6SumUshort, Bin7SumUshort, Bin8SumUshort};
    if (factor < 2 || factor > 8) return nullptr;
    return average ? avg[factor - 2] : sum[factor - 2];
}
