// The bodies of the own blur of 16-bit samples through widened rows, for one vector width: included, inside
// its target region, by each file that builds them for its level (blur_wide_rows.cpp for 256 bits,
// blur_wide_rows_avx512.cpp for 512), so every definition here has internal linkage and each file keeps its
// own instructions.
//
// The source row and the horizontal pass's rows are held as double, so that each tap costs one add and one
// multiply per lane instead of a widening per tap. The sums are estimates in another order (mirror taps added
// first, weights divided beforehand): their error stays below 1e-9 of a sample (at most 65 taps, weights
// summing to 1, samples below 65536), so wherever the rounded value lies farther than the band (BlurSpec::
// band, 1e-6) from a rounding step its floor is the one the rule's double sum gives; the rare lanes closer to
// a step are worked by the rule itself.
//
// A lane set L gives: V (kN doubles), load, set1, add, mul, floor, near(x, floor x, band) as a bit mask,
// put (two vectors of floors stored as doubles or as samples, the fourth sample of each pixel kept when
// asked) and widen (samples to doubles).
#pragma once

#include "kernels/common/thread_buffer.h"
#include "kernels/usm/separable_filter.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace blur_detail {
namespace {

template <class T> inline T RoundRule(double num, double den) {
    return static_cast<T>(std::floor(num / den + 0.5));
}

// The taps of one output row: the rule's weights in the rule's order and its divisor, and the same weights
// divided by it for the estimate. pairs > 0: tap i and tap m - 1 - i share a weight and one multiply.
template <class F> struct Taps {
    const F* row[kMaxTaps];
    double dw[kMaxTaps];
    F wn[kMaxTaps];
    int m = 0, pairs = 0;
    double den = 0;

    void finish(bool symmetric) {
        for (int i = 0; i < m; ++i)
            wn[i] = static_cast<F>(dw[i] / den);
        pairs = 0;
        if (!symmetric || !(m & 1)) return;
        for (int i = 0; i < m / 2; ++i)
            if (dw[i] != dw[m - 1 - i]) return;
        pairs = m / 2;
    }
    template <class Out> Out exact(std::size_t s) const {
        double num = 0;
        for (int i = 0; i < m; ++i)
            num += dw[i] * static_cast<double>(row[i][s]);
        return RoundRule<Out>(num, den);
    }
};

// dst[s] for s < count by the rule over the taps (samples with s % 4 == 3 kept when keepFourth). Out is the
// sample type, or the wide type for a horizontal pass's row (which holds the rule's rounded samples). Four
// vectors per step, so that the four sums' additions overlap.
template <class L, class T, class F, class Out>
void Pass(const Taps<F>& t, Out* dst, std::size_t count, bool keepFourth, double band) {
    using V = typename L::V;
    constexpr int kStep = 4 * L::kN;
    static_assert(kStep <= 32, "one bit per lane of a step");
    const V half = L::set1(static_cast<F>(0.5));
    std::size_t s = 0;
    for (; s + kStep <= count; s += kStep) {
        // Four named sums: an array of them would live in memory.
        V a0 = L::set1(0), a1 = a0, a2 = a0, a3 = a0;
        for (int i = 0; i < t.pairs; ++i) {
            const F* p = t.row[i] + s;
            const F* q = t.row[t.m - 1 - i] + s;
            const V wv = L::set1(t.wn[i]);
            a0 = L::add(a0, L::mul(wv, L::add(L::load(p), L::load(q))));
            a1 = L::add(a1, L::mul(wv, L::add(L::load(p + L::kN), L::load(q + L::kN))));
            a2 = L::add(a2, L::mul(wv, L::add(L::load(p + 2 * L::kN), L::load(q + 2 * L::kN))));
            a3 = L::add(a3, L::mul(wv, L::add(L::load(p + 3 * L::kN), L::load(q + 3 * L::kN))));
        }
        for (int i = t.pairs; i < t.m - t.pairs; ++i) {
            const F* p = t.row[i] + s;
            const V wv = L::set1(t.wn[i]);
            a0 = L::add(a0, L::mul(wv, L::load(p)));
            a1 = L::add(a1, L::mul(wv, L::load(p + L::kN)));
            a2 = L::add(a2, L::mul(wv, L::load(p + 2 * L::kN)));
            a3 = L::add(a3, L::mul(wv, L::load(p + 3 * L::kN)));
        }
        // Rounded and stored vector by vector (arrays of them would live in memory): bit k of near for
        // sample s + k within the band of a step.
        const auto round = [&](V a, V& f) {
            const V x = L::add(a, half);
            f = L::floor(x);
            return L::near(x, f, band);
        };
        V f0, f1;
        std::uint32_t near = static_cast<std::uint32_t>(round(a0, f0));
        near |= static_cast<std::uint32_t>(round(a1, f1)) << L::kN;
        L::put(dst + s, f0, f1, keepFourth);
        near |= static_cast<std::uint32_t>(round(a2, f0)) << (2 * L::kN);
        near |= static_cast<std::uint32_t>(round(a3, f1)) << (3 * L::kN);
        L::put(dst + s + 2 * L::kN, f0, f1, keepFourth);
        while (near) {
            const int k = __builtin_ctz(near);
            near &= near - 1;
            if (keepFourth && ((s + k) & 3) == 3) continue;
            dst[s + k] = static_cast<Out>(t.template exact<T>(s + k));
        }
    }
    for (; s < count; ++s)
        if (!keepFourth || (s & 3) != 3) dst[s] = static_cast<Out>(t.template exact<T>(s));
}

// Horizontal pass of one row into a wide row: every sample of the pixel (the fourth too, which no one reads
// but which is then defined), edges by the rule over the in-frame taps.
template <class L, class T, class F>
void HRowWide(const T* src, F* srcWide, F* mid, std::size_t w, std::size_t step, const BlurSpec& b) {
    const std::size_t r = static_cast<std::size_t>(b.r);
    if (!HorizontalEdges<T, F>(src, mid, w, step, step, b)) return;
    L::widen(src, srcWide, w * step);
    Taps<F> t;
    t.m = b.n;
    t.den = b.dsum;
    for (int i = 0; i < b.n; ++i) {
        t.row[i] = srcWide + static_cast<std::size_t>(i) * step;
        t.dw[i] = b.dw[i];
    }
    t.finish(true);
    Pass<L, T, F, F>(t, mid + r * step, (w - 2 * r) * step, false, b.band);
}

// The widened rows of the calling thread (see ThreadBuffer).
struct WideRowsTag;

template <class L, class T, class F>
bool Filter(const T* src, std::size_t srcStride, T* dst, std::size_t dstStride, std::size_t w, std::size_t h,
            std::size_t step, std::size_t nch, const BlurSpec& b) {
    const std::size_t n = static_cast<std::size_t>(b.n), r = static_cast<std::size_t>(b.r);
    const std::size_t ring = n < h ? n : h, rowLen = w * step;
    F* rows = ThreadBuffer<F, WideRowsTag>((ring + 1) * rowLen);
    if (!rows) return false;
    F* srcWide = rows + ring * rowLen;
    const auto midRow = [&](std::size_t k) { return rows + (k % ring) * rowLen; };
    for (std::size_t y = 0; y < h + r; ++y) {
        if (y < h) HRowWide<L, T, F>(src + y * srcStride, srcWide, midRow(y), w, step, b);
        if (y < r) continue;
        const std::size_t oy = y - r;
        Taps<F> t;
        bool full = true;
        for (int i = 0; i < b.n; ++i) {
            const std::int64_t k = static_cast<std::int64_t>(oy) + i - b.r;
            if (k < 0 || k >= static_cast<std::int64_t>(h)) {
                full = false;
                continue;
            }
            t.row[t.m] = midRow(static_cast<std::size_t>(k));
            t.dw[t.m] = b.dw[i];
            t.den += b.dw[i];
            ++t.m;
        }
        if (full) t.den = b.dsum;
        t.finish(full);
        Pass<L, T, F, T>(t, dst + oy * dstStride, rowLen, nch != step, b.band);
    }
    return true;
}

} // namespace
} // namespace blur_detail
