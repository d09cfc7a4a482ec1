// The own blur of 16-bit samples through widened rows: the source row and the horizontal pass's rows held as
// double, so that each tap costs one add and one multiply per lane instead of a widening per tap. The sums
// are estimates in another order (mirror taps added first, weights divided beforehand): their error stays
// below 1e-9 of a sample (at most 65 taps, weights summing to 1, samples below 65536), so wherever the
// rounded value lies farther than kBand from a rounding step its floor is the one the rule's double sum
// gives; the rare lanes closer to a step are worked by the rule itself.
#include "kernels/common/simd_level.h"
#include "kernels/common/thread_buffer.h"
#include "kernels/usm/separable_filter.h"

#include <immintrin.h>

#include <cmath>

#include "kernels/simd/avx2_region_begin.h"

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

// The 256-bit estimate body: four lanes of double, four vectors per step.
struct DoubleLanes {
    using V = __m256d;
    static constexpr int kN = 4;
    static constexpr double kBand = 1e-6;
    static V load(const double* p) { return _mm256_loadu_pd(p); }
    static V set1(double x) { return _mm256_set1_pd(x); }
    static V add(V a, V b) { return _mm256_add_pd(a, b); }
    static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
    static V floor(V a) { return _mm256_floor_pd(a); }
    static int near(V x, V f) {
        const V r = _mm256_sub_pd(x, f);
        return _mm256_movemask_pd(_mm256_or_pd(_mm256_cmp_pd(r, set1(kBand), _CMP_LT_OQ),
                                               _mm256_cmp_pd(r, set1(1 - kBand), _CMP_GT_OQ)));
    }
};

// Four vectors of floors into dst: as the wide type itself (a horizontal pass's row) or packed to samples.
inline void Put(double* d, const __m256d* f, bool) {
    for (int v = 0; v < 4; ++v)
        _mm256_storeu_pd(d + 4 * v, f[v]);
}
inline void Put(std::uint16_t* d, const __m256d* f, bool keepFourth) {
    for (int v = 0; v < 4; v += 2) {
        __m128i o = _mm_packus_epi32(_mm256_cvttpd_epi32(f[v]), _mm256_cvttpd_epi32(f[v + 1]));
        __m128i* out = reinterpret_cast<__m128i*>(d + 4 * v);
        if (keepFourth)
            o = _mm_blendv_epi8(o, _mm_loadu_si128(out),
                                _mm_set1_epi64x(static_cast<long long>(0xFFFF000000000000ull)));
        _mm_storeu_si128(out, o);
    }
}

// dst[s] for s < count by the rule over the taps (samples with s % 4 == 3 kept when keepFourth). Out is the
// sample type, or the wide type for a horizontal pass's row (which holds the rule's rounded samples). Four
// vectors per step, so that the four sums' additions overlap.
template <class T, class F, class Out>
void Pass(const Taps<F>& t, Out* dst, std::size_t count, bool keepFourth) {
    using L = DoubleLanes;
    using V = typename L::V;
    constexpr int kStep = 4 * L::kN;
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
        const V x[4] = {L::add(a0, half), L::add(a1, half), L::add(a2, half), L::add(a3, half)};
        V f[4];
        unsigned near = 0;
        for (int v = 0; v < 4; ++v) {
            f[v] = L::floor(x[v]);
            near |= static_cast<unsigned>(L::near(x[v], f[v])) << (v * L::kN);
        }
        Put(dst + s, f, keepFourth);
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

inline void Widen(const std::uint16_t* src, double* d, std::size_t n) {
    std::size_t x = 0;
    for (; x + 4 <= n; x += 4)
        _mm256_storeu_pd(d + x, _mm256_cvtepi32_pd(_mm_cvtepu16_epi32(
                                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + x)))));
    for (; x < n; ++x)
        d[x] = src[x];
}

// Horizontal pass of one row into a wide row: every sample of the pixel (the fourth too, which no one reads
// but which is then defined), edges by the rule over the in-frame taps.
template <class T, class F>
void HRowWide(const T* src, F* srcWide, F* mid, std::size_t w, std::size_t step, const BlurSpec& b) {
    const std::size_t r = static_cast<std::size_t>(b.r);
    if (!HorizontalEdges<T, F>(src, mid, w, step, step, b)) return;
    Widen(src, srcWide, w * step);
    Taps<F> t;
    t.m = b.n;
    t.den = b.dsum;
    for (int i = 0; i < b.n; ++i) {
        t.row[i] = srcWide + static_cast<std::size_t>(i) * step;
        t.dw[i] = b.dw[i];
    }
    t.finish(true);
    Pass<T, F, F>(t, mid + r * step, (w - 2 * r) * step, false);
}

// The widened rows of the calling thread (see ThreadBuffer).
struct WideRowsTag;

template <class T, class F>
bool Filter(const T* src, std::size_t srcStride, T* dst, std::size_t dstStride, std::size_t w, std::size_t h,
            std::size_t step, std::size_t nch, const BlurSpec& b) {
    const std::size_t n = static_cast<std::size_t>(b.n), r = static_cast<std::size_t>(b.r);
    const std::size_t ring = n < h ? n : h, rowLen = w * step;
    F* rows = ThreadBuffer<F, WideRowsTag>((ring + 1) * rowLen);
    if (!rows) return false;
    F* srcWide = rows + ring * rowLen;
    const auto midRow = [&](std::size_t k) { return rows + (k % ring) * rowLen; };
    for (std::size_t y = 0; y < h + r; ++y) {
        if (y < h) HRowWide<T, F>(src + y * srcStride, srcWide, midRow(y), w, step, b);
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
        Pass<T, F, T>(t, dst + oy * dstStride, rowLen, nch != step);
    }
    return true;
}

} // namespace

bool WideRowFilter(const std::uint16_t* src, std::size_t srcStride, std::uint16_t* dst, std::size_t dstStride,
                   std::size_t w, std::size_t h, std::size_t step, std::size_t nch, const BlurSpec& spec) {
    if (!UseAvx2() || spec.replicate || spec.intInterior || spec.n < 1 || w == 0 || h == 0) return false;
    if (!(nch == step || (step == 4 && nch == 3))) return false;
    return Filter<std::uint16_t, double>(src, srcStride, dst, dstStride, w, h, step, nch, spec);
}

} // namespace blur_detail

#include "kernels/simd/avx2_region_end.h"
