// The separable filter engine behind the own Gaussian blur and the IPP layer's Gaussian filter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace blur_detail {

constexpr int kMaxTaps = 65;

struct BlurSpec {
    int n = 0, r = 0;
    // Interior in integers: weights summing to 1 << shift, out = (sum + half) >> shift.
    bool intInterior = false;
    std::int32_t iw[kMaxTaps] = {};
    int shift = 0;
    // Double weights: the own blur's edges (taps renormalised over the samples inside the frame) and its
    // interior when the weights are not exact binary fractions.
    double dw[kMaxTaps] = {};
    double dsum = 0;
    // Edges: repeat the edge samples (IPP layer) instead of renormalising (own blur).
    bool replicate = false;
    // The widened-row bodies' estimates: a lane whose rounded value lies within `band` of a rounding step
    // is worked by the rule itself (sound from 1e-9 up; tests widen it to send many lanes that way).
    double band = 1e-6;
};

// Own blur spec from GaussianKernel(n); false for an even n or one outside 1..kMaxTaps.
bool MakeOwnSpec(BlurSpec& spec, int n);
// IPP layer spec: Gaussian weights of sigma in integers (8 fractional bits for 8-bit data, 14 for 16-bit).
bool MakeReplicateSpec(BlurSpec& spec, int n, float sigma, bool sixteenBit);

// Row accessor for the vertical pass: the buffer row of frame row k.
struct RowSource {
    std::uint8_t* base;
    std::size_t strideBytes;
    std::size_t ringRows; // 0: a full frame; else a ring of that many rows
    template <class T> T* row(std::size_t k) const {
        return reinterpret_cast<T*>(base + (ringRows ? k % ringRows : k) * strideBytes);
    }
};

// The vertical pass's taps of output row oy by the own blur's rule: t.row, t.dw (the in-frame rows from
// rowOf(k) and their weights, in order), t.m (their number) and t.den (their weights' sum, or spec.dsum when
// all are in the frame); answers whether all are.
template <class Taps, class RowOf>
bool InFrameTaps(Taps& t, const BlurSpec& b, std::size_t oy, std::size_t h, RowOf rowOf) {
    bool full = true;
    for (int i = 0; i < b.n; ++i) {
        const long long k = static_cast<long long>(oy) + i - b.r;
        if (k < 0 || k >= static_cast<long long>(h)) {
            full = false;
            continue;
        }
        t.row[t.m] = rowOf(static_cast<std::size_t>(k));
        t.dw[t.m] = b.dw[i];
        t.den += b.dw[i];
        ++t.m;
    }
    if (full) t.den = b.dsum;
    return full;
}

// Filter a frame of w x h pixels at pixel step `step`, computing the first `nch` samples of each pixel:
// horizontal pass from src into the intermediate rows, vertical pass into dst. Strides in samples.
template <class T>
void SeparableFilter(const T* src, std::size_t srcStride, T* dst, std::size_t dstStride, std::size_t w,
                     std::size_t h, std::size_t step, std::size_t nch, const BlurSpec& spec,
                     const RowSource& mid);

// Rows rowBegin..rowEnd-1 of what SeparableFilter writes, the same samples: the horizontal pass of the src
// rows within r of them, into `mid` (a ring of the caller's own).
template <class T>
void SeparableFilterRows(const T* src, std::size_t srcStride, T* dst, std::size_t dstStride, std::size_t w,
                         std::size_t h, std::size_t step, std::size_t nch, const BlurSpec& spec,
                         const RowSource& mid, std::size_t rowBegin, std::size_t rowEnd);

// The horizontal pass's edge pixels of one row (the first and last r, or all of a row not wider than 2r),
// samples 0..chans-1 of each, by the kernel's edge rule (renormalised or repeated); false when the row has
// no interior left.
template <class T, class Out>
bool HorizontalEdges(const T* src, Out* dst, std::size_t w, std::size_t step, std::size_t chans,
                     const BlurSpec& spec);

// The own blur's rule (edges renormalised, weights that are not binary fractions) on 16-bit samples through
// vector estimates in double on the 512-bit level (blur_wide_rows.h), rows rowBegin..rowEnd-1
// sample for sample what SeparableFilter gives, the horizontal pass into `mid` as there; false when it does
// not apply (another level, kernel or layout), with dst not written.
bool WideRowFilter(const std::uint16_t* src, std::size_t srcStride, std::uint16_t* dst, std::size_t dstStride,
                   std::size_t w, std::size_t h, std::size_t step, std::size_t nch, const BlurSpec& spec,
                   const RowSource& mid, std::size_t rowBegin, std::size_t rowEnd);
// Its 512-bit body, for WideRowFilter only (which checks the level, kernel and layout).
void WideRowFilterAvx512(const std::uint16_t* src, std::size_t srcStride, std::uint16_t* dst,
                         std::size_t dstStride, std::size_t w, std::size_t h, std::size_t step,
                         std::size_t nch, const BlurSpec& spec, const RowSource& mid, std::size_t rowBegin,
                         std::size_t rowEnd);

// The own blur's rule on 8-bit samples through rows of 16-bit samples on the 256-bit and 128-bit levels
// (blur_byte_rows.h), rows rowBegin..rowEnd-1 sample for sample what SeparableFilter gives, with work rows of
// its own; false when it does not apply (another level, kernel or layout), with dst not written.
bool ByteRowFilter(const std::uint8_t* src, std::size_t srcStride, std::uint8_t* dst, std::size_t dstStride,
                   std::size_t w, std::size_t h, std::size_t step, std::size_t nch, const BlurSpec& spec,
                   std::size_t rowBegin, std::size_t rowEnd);
// Its 128-bit body, for ByteRowFilter only (which checks the level, kernel and layout).
bool ByteRowFilterSse41(const std::uint8_t* src, std::size_t srcStride, std::uint8_t* dst,
                        std::size_t dstStride, std::size_t w, std::size_t h, std::size_t step,
                        std::size_t nch, const BlurSpec& spec, std::size_t rowBegin, std::size_t rowEnd);

// The own blur's rule on 16-bit samples through integer estimates on the 256-bit and 128-bit levels
// (blur_word_rows.h), rows rowBegin..rowEnd-1 sample for sample what SeparableFilter gives, the horizontal
// pass into `mid` as there; false when it does not apply (another level, kernel or layout), with dst not
// written.
bool WordRowFilter(const std::uint16_t* src, std::size_t srcStride, std::uint16_t* dst, std::size_t dstStride,
                   std::size_t w, std::size_t h, std::size_t step, std::size_t nch, const BlurSpec& spec,
                   const RowSource& mid, std::size_t rowBegin, std::size_t rowEnd);
// Its 128-bit body, for WordRowFilter only (which checks the level, kernel and layout).
bool WordRowFilterSse41(const std::uint16_t* src, std::size_t srcStride, std::uint16_t* dst,
                        std::size_t dstStride, std::size_t w, std::size_t h, std::size_t step,
                        std::size_t nch, const BlurSpec& spec, const RowSource& mid, std::size_t rowBegin,
                        std::size_t rowEnd);

// body(std::integral_constant<int, K>{}) for the mirror-pair counts K whose integer interiors have a body of
// their own, with the loops over the pairs unrolled; body(std::integral_constant<int, -1>{}) for any others.
template <class Body> auto WithUnrolledPairs(int pairs, Body body) {
    switch (pairs) {
    case 2:
        return body(std::integral_constant<int, 2>{});
    case 3:
        return body(std::integral_constant<int, 3>{});
    case 4:
        return body(std::integral_constant<int, 4>{});
    default:
        return body(std::integral_constant<int, -1>{});
    }
}

// The integer interior of 16-bit samples on the 512-bit level: dst[s] = (sum_i iw[i] * taps[i][s] + half) >>
// shift for s below a multiple of 32 (answered) within count, mirror taps sharing one multiply when pairs > 0
// (their weights are equal); samples with s % 4 == 3 kept when keepFourth.
std::size_t IntInteriorAvx512(const std::uint16_t* const* taps, std::uint16_t* dst, std::size_t count,
                              const BlurSpec& spec, int pairs, bool keepFourth);

// The integer interior on the 128-bit level (separable_filter_sse41.cpp; the caller checks UseSse41()): what
// IntInteriorAvx512 gives, for s below the answered count (a multiple of 16; 0 for weights beyond its sums).
std::size_t IntInteriorSse41(const std::uint8_t* const* taps, std::uint8_t* dst, std::size_t count,
                             const BlurSpec& spec, int pairs, bool keepFourth);
std::size_t IntInteriorSse41(const std::uint16_t* const* taps, std::uint16_t* dst, std::size_t count,
                             const BlurSpec& spec, int pairs, bool keepFourth);
// The {1, 2, 1} / 4 interior on the 128-bit level, samples below the answered count (a multiple of 32 bytes).
template <class T>
std::size_t RadiusOneSse41(const T* const* taps, T* dst, std::size_t count, bool keepFourth);

} // namespace blur_detail
