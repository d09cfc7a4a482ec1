// The 8-bit blur's vector bodies outside separable_filter.cpp: the fixed-point interior's shared weights, its
// 512-bit bodies (blur_fixed_avx512.cpp, and blur_fixed_vnni.cpp with VNNI) and the integer one, and the
// horizontal pass's edges (blur_edges_avx2.cpp).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "kernels/usm/separable_filter.h"

namespace blur_detail {

// Each weight w[i] / dsum as W = round(w x 2^30), split into 15-bit halves (W = Wh x 2^15 + Wl), mirror taps
// summed first and two terms per multiply-add, once with the high halves and once with the low ones.
// hi + (lo >> 15) is the sum in units of 2^-15 of a sample, off the exact sum by less than `band` units;
// wherever the rounded value lies farther than that from a rounding step its floor is the one the double
// sum gives, and the rare lanes closer to a step are done in double.
struct FixedWeights {
    int terms = 0; // mirror pairs, then the centre tap
    std::int32_t band = 0;
    // Wh and Wl of terms 2k and 2k + 1 as the two 16-bit factors of a multiply-add (0 past the last term).
    std::int32_t hiPair[kMaxTaps] = {}, loPair[kMaxTaps] = {};
};

// Sample k of the interior by the double rule: floor(sum_i dw[i] * s / dsum + 0.5), i ascending from 0.
inline std::uint8_t FixedRedo(const std::uint8_t* const* taps, std::size_t k, const BlurSpec& b) {
    double num = 0;
    for (int i = 0; i < b.n; ++i)
        num += b.dw[i] * taps[i][k];
    return static_cast<std::uint8_t>(std::floor(num / b.dsum + 0.5));
}

// Samples 0..count-1 of the interior, 32 at a time, on the 512-bit level (the caller checks UseAvx512()), and
// with VNNI's multiply-adds (the caller checks UseAvx512Vnni()): the same samples as the 256-bit body.
// Answers count.
std::size_t FixedInteriorAvx512(const std::uint8_t* const* taps, std::uint8_t* dst, std::size_t count,
                                const BlurSpec& b, const FixedWeights& f, bool keepFourth);
std::size_t FixedInteriorAvx512Vnni(const std::uint8_t* const* taps, std::uint8_t* dst, std::size_t count,
                                    const BlurSpec& b, const FixedWeights& f, bool keepFourth);

// The integer interior (BlurSpec::intInterior) of 8-bit samples 0..count-1, 64 at a time, on the 512-bit
// level: the same samples as the 256-bit body, mirror taps sharing one multiply when pairs > 0 (their weights
// are equal); samples with s % 4 == 3 kept when keepFourth. Answers count.
std::size_t IntInteriorAvx512(const std::uint8_t* const* taps, std::uint8_t* dst, std::size_t count,
                              const BlurSpec& b, int pairs, bool keepFourth);

// HorizontalEdges of an 8-bit row by the own blur's edge rule (not `replicate`) on the 256-bit level (the
// caller checks UseAvx2()): the same samples, the same answer; Out: 8-bit, or 16-bit work rows.
template <class Out>
bool HorizontalEdgesByteAvx2(const std::uint8_t* src, Out* dst, std::size_t w, std::size_t step,
                             std::size_t chans, const BlurSpec& b);

} // namespace blur_detail
