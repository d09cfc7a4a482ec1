// The bodies of the own blur of 16-bit samples whose weights are not binary fractions, for one vector width
// given by a lane set: included, inside its target region, by the file that builds them for its level
// (blur_wide_rows_avx512.cpp for 512 bits), so every definition here has internal linkage.
//
// Both passes read and write 16-bit rows (the horizontal pass's into a ring of kernel-size rows): rows of
// double would be four times the memory, and at large radius the ring would fall out of the caches. Each
// tap's samples are widened to double once per mirror pair (the pair summed in 32-bit integers first, which
// is exact). The sums are estimates in another order (mirror taps added first, weights divided beforehand):
// their error stays below 1e-9 of a sample (at most 65 taps, weights summing to 1, samples below 65536), so
// wherever the rounded value lies farther than the band (BlurSpec::band, 1e-6) from a rounding step its floor
// is the one the rule's double sum gives; the rare lanes closer to a step are worked by the rule itself.
//
// The sums start at half a step plus the band, so that one comparison finds the lanes near a step: those
// whose fraction lies below twice the band (within the band above a step, or within it below the next one);
// elsewhere the floor is the rounded sample.
//
// The bodies are templates over a lane set L (kernels/simd/lanes512.h) that adds kUnits (units a step; a unit
// is 2 kN64 samples, two D), madd (a + w x, fused), floor, below(x, floor x, limit) as a bit mask (fraction
// below limit), widen and pairSum (a unit of samples, or of mirror pair sums, as two D) and put (two D of
// floors stored as samples, the fourth sample of each pixel kept when asked).
#pragma once

#include "kernels/usm/separable_filter.h"

#include <immintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace blur_detail {
namespace {

inline std::uint16_t RoundRule(double num, double den) {
    return static_cast<std::uint16_t>(std::floor(num / den + 0.5));
}

// The taps of one output row: the rule's weights in the rule's order and its divisor, and the same weights
// divided by it for the estimate. pairs > 0: tap i and tap m - 1 - i share a weight and one multiply.
struct Taps {
    const std::uint16_t* row[kMaxTaps];
    double dw[kMaxTaps];
    double wn[kMaxTaps];
    int m = 0, pairs = 0;
    double den = 0;

    void finish(bool symmetric) {
        for (int i = 0; i < m; ++i)
            wn[i] = dw[i] / den;
        pairs = 0;
        if (!symmetric || !(m & 1)) return;
        for (int i = 0; i < m / 2; ++i)
            if (dw[i] != dw[m - 1 - i]) return;
        pairs = m / 2;
    }
    std::uint16_t exact(std::size_t s) const {
        double num = 0;
        for (int i = 0; i < m; ++i)
            num += dw[i] * static_cast<double>(row[i][s]);
        return RoundRule(num, den);
    }
};

// dst[s] for s < count by the rule over the taps (samples with s % 4 == 3 kept when keepFourth). kUnits units
// of 2 kN64 samples per step, each unit's samples (or mirror pair sums, exact in 32 bits) widened once per
// tap, two sums per unit so that their additions overlap. (The loops over the units are unrolled, so the sums
// stay in registers.) ahead: the source row the next pass reads (at least count samples), fetched into the
// cache meanwhile, or null.
template <class L>
void Pass(const Taps& t, std::uint16_t* dst, std::size_t count, bool keepFourth, double band,
          const std::uint16_t* ahead = nullptr) {
    using D = typename L::D;
    constexpr int kU = L::kUnits, kUnit = 2 * L::kN64, kStep = kU * kUnit;
    static_assert(kStep <= 64, "one bit per lane of a step");
    const D start = L::dset1(0.5 + band), limit = L::dset1(2 * band);
    std::size_t s = 0;
    for (; s + kStep <= count; s += kStep) {
        if (ahead) _mm_prefetch(reinterpret_cast<const char*>(ahead + s), _MM_HINT_T0);
        D a[2 * kU], lo, hi;
#pragma GCC unroll 16
        for (int u = 0; u < 2 * kU; ++u)
            a[u] = start;
        for (int i = 0; i < t.pairs; ++i) {
            const std::uint16_t* p = t.row[i] + s;
            const std::uint16_t* q = t.row[t.m - 1 - i] + s;
            const D wv = L::dset1(t.wn[i]);
#pragma GCC unroll 8
            for (int u = 0; u < kU; ++u) {
                L::pairSum(p + u * kUnit, q + u * kUnit, lo, hi);
                a[2 * u] = L::madd(wv, lo, a[2 * u]);
                a[2 * u + 1] = L::madd(wv, hi, a[2 * u + 1]);
            }
        }
        for (int i = t.pairs; i < t.m - t.pairs; ++i) {
            const std::uint16_t* p = t.row[i] + s;
            const D wv = L::dset1(t.wn[i]);
#pragma GCC unroll 8
            for (int u = 0; u < kU; ++u) {
                L::widen(p + u * kUnit, lo, hi);
                a[2 * u] = L::madd(wv, lo, a[2 * u]);
                a[2 * u + 1] = L::madd(wv, hi, a[2 * u + 1]);
            }
        }
        // Bit k of near for sample s + k within the band of a step.
        std::uint64_t near = 0;
#pragma GCC unroll 8
        for (int u = 0; u < kU; ++u) {
            const D x0 = a[2 * u], x1 = a[2 * u + 1];
            const D f0 = L::floor(x0), f1 = L::floor(x1);
            near |= static_cast<std::uint64_t>(L::below(x0, f0, limit) | (L::below(x1, f1, limit) << L::kN64))
                    << (u * kUnit);
            L::put(dst + s + u * kUnit, f0, f1, keepFourth);
        }
        while (near) {
            const int k = __builtin_ctzll(near);
            near &= near - 1;
            if (keepFourth && ((s + k) & 3) == 3) continue;
            dst[s + k] = t.exact(s + k);
        }
    }
    for (; s < count; ++s)
        if (!keepFourth || (s & 3) != 3) dst[s] = t.exact(s);
}

// Horizontal pass of one row: every sample of the pixel (the fourth too, which no one reads but which is
// then defined), edges by the rule over the in-frame taps.
template <class L>
void HRow(const std::uint16_t* src, std::uint16_t* mid, std::size_t w, std::size_t step, const BlurSpec& b) {
    const std::size_t r = static_cast<std::size_t>(b.r);
    if (!HorizontalEdges<std::uint16_t, std::uint16_t>(src, mid, w, step, step, b)) return;
    Taps t;
    t.m = b.n;
    t.den = b.dsum;
    for (int i = 0; i < b.n; ++i) {
        t.row[i] = src + static_cast<std::size_t>(i) * step;
        t.dw[i] = b.dw[i];
    }
    t.finish(true);
    Pass<L>(t, mid + r * step, (w - 2 * r) * step, false, b.band);
}

// Output rows rowBegin..rowEnd-1 (rowEnd at most h), reading the source rows within r of them; the horizontal
// pass goes into `mid`, the caller's ring (or frame) of rows.
template <class L>
void Filter(const std::uint16_t* src, std::size_t srcStride, std::uint16_t* dst, std::size_t dstStride,
            std::size_t w, std::size_t h, std::size_t step, std::size_t nch, const BlurSpec& b,
            const RowSource& mid, std::size_t rowBegin, std::size_t rowEnd) {
    const std::size_t r = static_cast<std::size_t>(b.r), rowLen = w * step;
    const auto midRow = [&](std::size_t k) { return mid.row<std::uint16_t>(k); };
    for (std::size_t y = rowBegin > r ? rowBegin - r : 0; y < rowEnd + r; ++y) {
        if (y < h) HRow<L>(src + y * srcStride, midRow(y), w, step, b);
        if (y < r + rowBegin) continue;
        const std::size_t oy = y - r;
        Taps t;
        const bool full = InFrameTaps(t, b, oy, h, midRow);
        t.finish(full);
        Pass<L>(t, dst + oy * dstStride, rowLen, nch != step, b.band,
                y + 1 < h ? src + (y + 1) * srcStride : nullptr);
    }
}

} // namespace
} // namespace blur_detail
