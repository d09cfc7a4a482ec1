// The bodies of the own blur of 8-bit samples for one vector width: included, inside its target region, by
// each file that builds them for its level (blur_byte_rows.cpp for 256 bits, blur_byte_rows_sse41.cpp for
// 128), so every definition here has internal linkage and each file keeps its own instructions.
//
// Both passes read rows of 16-bit samples: the source row widened once, and a ring of kernel-size rows that
// the horizontal pass writes its rounded samples into (the caller's 8-bit ring is not used). A tap is then
// one load, with no widening per tap: the taps of mirror pairs are added first, two such terms go into one
// 16-bit multiply-add with integer weights of 2^K (K as large as the weights allow), the centre tap alone
// (beside the last mirror pair when their number is odd), and the sum with half a step added is split into
// the sample (>> K) and its fraction. The weights' rounding bounds the estimate's error (lowB and highB
// below; except in rows of few terms, the leading terms, whose weights are small, may be summed apart at a
// finer scale and added in shifted down, which narrows it); a lane whose fraction lies within that error of a
// rounding step is worked by the rule itself (num += dw[i] * s over the in-frame taps, i ascending,
// floor(num / den + 0.5)). Kernels whose weights are binary fractions summing to 1 (the fixed rows) give the
// rule's sum exactly and need no check. The check costs no branch per block (whether a block has such lanes
// is as good as random): each block's lanes near a step are listed, and worked once the row's vectors are
// stored.
//
// The bodies are templates over BlurLanes (below) on a lane set (kernels/simd/lanes128.h, lanes256.h), a
// vector holding kN16 16-bit samples: the sums of the 16-bit pairs that unpacklo16 and unpackhi16 take within
// each 128-bit lane come back in order through packu32InLane.
#pragma once

#include "kernels/usm/separable_filter.h"

#include <immintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "kernels/common/thread_buffer.h"

namespace blur_detail {
namespace {

// The blur's own operations on the lane set W: st8x2 (two vectors' 2 kN16 samples stored as bytes) and st16k
// (kN16 samples stored), each keeping the fourth sample of every pixel when asked; widen (a row of bytes into
// 16-bit samples); flip (the top bit of each 16-bit sample) and flipRow (a row of samples copied so); bits
// (two bits per sample, in order, of two masks of 32-bit lanes split as unpacklo16 and unpackhi16 split
// them).
template <class W> struct BlurLanes : W {
    using V = typename W::V;
    static constexpr std::size_t kStep = W::kN16;
    static void st8x2(std::uint8_t* d, V a, V b, bool keepFourth) {
        V w8 = W::packu16(a, b);
        if (keepFourth) w8 = W::blend8(W::set32(static_cast<int>(0xFF000000u)), w8, W::loadu(d));
        W::storeu(d, w8);
    }
    static void st16k(std::uint16_t* p, V v, bool keepFourth) {
        if (keepFourth)
            v = W::blend8(W::set64(static_cast<long long>(0xFFFF000000000000ull)), v, W::loadu(p));
        W::storeu(p, v);
    }
    static void widen(const std::uint8_t* s, std::uint16_t* d, std::size_t n) {
        std::size_t i = 0;
        for (; i + kStep <= n; i += kStep)
            W::storeu(d + i, W::load16(s + i));
        for (; i < n; ++i)
            d[i] = s[i];
    }
    static V flip(V a) { return W::xor_(a, W::set16(0x8000)); }
    static void flipRow(const std::uint16_t* s, std::uint16_t* d, std::size_t n) {
        std::size_t i = 0;
        for (; i + kStep <= n; i += kStep)
            W::storeu(d + i, flip(W::loadu(s + i)));
        for (; i < n; ++i)
            d[i] = static_cast<std::uint16_t>(s[i] ^ 0x8000);
    }
    static std::uint32_t bits(V a, V b) {
        return static_cast<std::uint32_t>(W::movemask8(W::packs32InLane(a, b)));
    }
};

// Rows of at most this many mirror pairs and the centre tap run a body with the terms unrolled (RowPass).
constexpr int kUnrolledPairs = 32;
// Of those, rows of fewer mirror pairs keep one scale for all their terms (Terms::tailPairs): with so few
// terms the finer scale of the leading ones costs more than the lanes it spares.
constexpr int kTailFromPairs = 7;

// The rule over one output row's taps: rows in the rule's order, their weights and the divisor. The rows'
// samples are the tap's samples xor bias.
struct RuleTaps {
    const std::uint16_t* row[kMaxTaps];
    double dw[kMaxTaps];
    int m = 0;
    double den = 0;
    std::uint16_t bias = 0;

    std::uint16_t exact(std::size_t s) const {
        double num = 0;
        for (int i = 0; i < m; ++i)
            num += dw[i] * static_cast<double>(row[i][s] ^ bias);
        return static_cast<std::uint16_t>(std::floor(num / den + 0.5));
    }
};

// The weights of the second look at lanes near a step: fine[t] = round(e[t] x 2^40), and the fractions
// (units of 2^-40) fineLow..fineHigh within which its sum's floor is the rule's; most[t]: the largest sample
// (or sample sum) term t takes.
inline void MakeFineWeights(const double* e, const double* most, int count, double band, std::int64_t* fine,
                            std::int64_t& fineLow, std::int64_t& fineHigh) {
    constexpr double kFine = 1099511627776.0; // 2^40
    double fineOver = 0, fineUnder = 0;
    for (int t = 0; t < count; ++t) {
        const double x = e[t] * kFine;
        fine[t] = std::llround(x);
        const double d = static_cast<double>(fine[t]) - x;
        (d > 0 ? fineOver : fineUnder) += std::fabs(d) * most[t];
    }
    // The rule's own rounding (some 1e-12 of a sample) within 2^12 units.
    const double fineWide = std::ceil(band * kFine) + 4096;
    fineLow = static_cast<std::int64_t>(std::ceil(fineOver) + fineWide);
    fineHigh = (std::int64_t{1} << 40) - static_cast<std::int64_t>(std::ceil(fineUnder) + fineWide) - 1;
}

// The estimate's terms: terms 0..mirrors-1 are p[t][s] + q[t][s] (a mirror pair), the others p[t][s] alone,
// each times w[t]; term pair k (2k and 2k + 1, the second 0 past the last term) packed as w[2k] | w[2k + 1]
// << 16.
struct Terms {
    const std::uint16_t* p[kMaxTaps];
    const std::uint16_t* q[kMaxTaps];
    std::int32_t packed[kMaxTaps / 2 + 1];
    int count = 0, mirrors = 0, shift = 0;
    // Term pairs 0..tailPairs-1 (small weights) are summed apart at the finer scale 2^(shift + tailShift).
    int tailPairs = 0, tailShift = 0;
    std::int32_t lowB = 0, highB = 0; // fractions (units of 2^-shift) within these are safe
    bool exact = false;
    // The lanes near a step again, with the weights in units of 2^-40 in 64-bit integers (an error bound
    // thousands of times smaller); those still near one are worked by the rule.
    std::int64_t fine[kMaxTaps];
    std::int64_t fineLow = 0, fineHigh = 0;

    // The terms' rows: those of r, which has the taps and weights these terms were made for.
    void bind(const RuleTaps& r) {
        int t = 0;
        for (int i = 0; i < mirrors; ++i, ++t) {
            p[t] = r.row[i];
            q[t] = r.row[r.m - 1 - i];
        }
        for (int i = mirrors; i < r.m - mirrors; ++i, ++t)
            p[t] = q[t] = r.row[i];
    }

    // Terms of the rule's taps: mirror pairs when `symmetric` (equal weights of tap i and m - 1 - i), else
    // each tap alone. exactRule: the rule's double sum is exact (binary-fraction weights summing to 1).
    // band: a distance from a rounding step (in samples) within which lanes are sent on in any case.
    void make(const RuleTaps& r, bool symmetric, bool exactRule, double band) {
        double e[kMaxTaps], most[kMaxTaps]; // weights, and the largest sample sum they take
        if (symmetric && (r.m & 1)) {
            for (int i = 0; i < r.m / 2; ++i)
                if (r.dw[i] != r.dw[r.m - 1 - i]) symmetric = false;
        } else {
            symmetric = false;
        }
        mirrors = symmetric ? r.m / 2 : 0;
        bind(r);
        count = 0;
        for (int i = 0; i < mirrors; ++i, ++count) {
            e[count] = r.dw[i] / r.den;
            most[count] = 510;
        }
        for (int i = mirrors; i < r.m - mirrors; ++i, ++count) {
            e[count] = r.dw[i] / r.den;
            most[count] = 255;
        }
        // The largest scale whose weights fit the signed 16-bit factors; the sums (at most 255 x 2^shift and
        // the weights' rounding) then stay far within 32 bits.
        double top = 0;
        for (int t = 0; t < count; ++t)
            top = e[t] > top ? e[t] : top;
        shift = 22;
        while (shift > 1 && std::llround(top * static_cast<double>(1 << shift)) > 32767)
            --shift;
        // The most the estimate can lie above or below the exact sum (units of 2^-shift) when the first m
        // terms take the scale 2^(shift + j): their rounding then weighs 2^-j as much, and their sum, shifted
        // down when it is added in, loses less than a unit. w: the weights at their scales.
        std::int32_t w[kMaxTaps + 1] = {};
        const auto bound = [&](int m, int j, double& over, double& under) {
            over = under = 0;
            for (int t = 0; t < count; ++t) {
                const int k = t < m ? j : 0;
                const double x = e[t] * static_cast<double>(std::int64_t{1} << (shift + k));
                w[t] = static_cast<std::int32_t>(std::llround(x));
                const double d = (static_cast<double>(w[t]) - x) / static_cast<double>(1 << k);
                (d > 0 ? over : under) += std::fabs(d) * most[t];
            }
            if (m > 0) under += 1;
        };
        double over = 0, under = 0;
        bound(0, 0, over, under);
        tailPairs = tailShift = 0;
        // The split with the smallest bound: an even number of leading terms whose weights fit the finer
        // scale (kernels whose rule is exact keep one scale, and so do the small unrolled rows).
        const bool fewTerms = count == mirrors + 1 && mirrors < kTailFromPairs;
        for (int j = 1; j <= 5 && !exactRule && !fewTerms; ++j) {
            int m = 0;
            while (m < count &&
                   std::llround(e[m] * static_cast<double>(std::int64_t{1} << (shift + j))) <= 32767)
                ++m;
            m &= ~1;
            double o = 0, u = 0;
            if (m > 0) bound(m, j, o, u);
            if (m > 0 && o + u < over + under) {
                over = o;
                under = u;
                tailPairs = m / 2;
                tailShift = j;
            }
        }
        bound(2 * tailPairs, tailShift, over, under);
        for (int k = 0; 2 * k < count; ++k)
            packed[k] = static_cast<std::int32_t>((static_cast<std::uint32_t>(w[2 * k + 1]) << 16) |
                                                  static_cast<std::uint32_t>(w[2 * k]));
        exact = exactRule && over == 0 && under == 0;
        // One more unit each side covers the rule's own rounding, far below 2^-22 of a sample.
        const double wide = std::ceil(band * static_cast<double>(1 << shift));
        lowB = static_cast<std::int32_t>(std::ceil(over) + wide) + 1;
        highB = (std::int32_t{1} << shift) - static_cast<std::int32_t>(std::ceil(under) + wide) - 2;
        MakeFineWeights(e, most, count, band, fine, fineLow, fineHigh);
    }

    // Sample s of a lane found near a step; kM >= 0: the terms are kM mirror pairs and the centre tap.
    template <int kM> std::uint16_t redo(const RuleTaps& r, std::size_t s) const {
        std::int64_t a = std::int64_t{1} << 39;
        if constexpr (kM >= 0) {
#pragma GCC unroll 8
            for (int t = 0; t < kM; ++t)
                a += fine[t] * (p[t][s] + q[t][s]);
            a += fine[kM] * p[kM][s];
        } else {
            for (int t = 0; t < count; ++t)
                a += fine[t] * (t < mirrors ? p[t][s] + q[t][s] : p[t][s]);
        }
        const std::int64_t f = a & ((std::int64_t{1} << 40) - 1);
        if (f < fineLow || f > fineHigh) return r.exact(s);
        return static_cast<std::uint16_t>(a >> 40);
    }
};

// Adds term pair k's products to the sums of kU vectors of samples from s: x and y give the two terms'
// vectors of samples (y answers zero past the last term).
template <class L, int kU, class X, class Y>
inline void AddPair(typename L::V* a, typename L::V wv, X x, Y y) {
#pragma GCC unroll 4
    for (int u = 0; u < kU; ++u) {
        const typename L::V xv = x(u), yv = y(u);
        a[2 * u] = L::add32(a[2 * u], L::madd16(L::unpacklo16(xv, yv), wv));
        a[2 * u + 1] = L::add32(a[2 * u + 1], L::madd16(L::unpackhi16(xv, yv), wv));
    }
}

// A block whose lanes lie near a step: its first sample and two bits per such lane.
struct NearBlock {
    std::size_t s;
    std::uint64_t lanes;
};

// Two bits per sample for the kN samples whose sums a0 and a1 hold (as unpacklo16 and unpackhi16 split them),
// set where the sum's fraction (its bits in frac) lies above safe.
template <class L>
inline std::uint64_t NearBits(typename L::V a0, typename L::V a1, typename L::V frac, typename L::V safe) {
    return static_cast<std::uint64_t>(
        L::bits(L::gt32(L::and_(a0, frac), safe), L::gt32(L::and_(a1, frac), safe)));
}

// The lanes of the listed blocks again: out[k] = redo(k), the fourth sample of each pixel kept when asked.
template <class Out, class Redo>
void RedoNear(const NearBlock* list, std::size_t listed, Out* out, bool keepFourth, Redo redo) {
    for (std::size_t i = 0; i < listed; ++i)
        for (std::uint64_t near = list[i].lanes; near; near &= near - 1, near &= near - 1) {
            const std::size_t k = list[i].s + static_cast<std::size_t>(__builtin_ctzll(near)) / 2;
            if (!keepFourth || (k & 3) != 3) out[k] = static_cast<Out>(redo(k));
        }
}

// out[s] for s < count (samples with s % 4 == 3 kept when keepFourth): blocks of kU x kN samples, the last
// block moved back to end at count (its samples are the same whichever block gives them). list: room for
// count / (kU x kN) + 1 blocks. ahead: the source row the next pass reads (at least count bytes), fetched
// into the cache meanwhile, or null. kM >= 0: the terms are kM mirror pairs and the centre tap (RowPass
// checks).
template <class L, class Out, int kM>
void Pass(const Terms& t, const RuleTaps& rule, Out* out, std::size_t count, bool keepFourth, NearBlock* list,
          const std::uint8_t* ahead = nullptr) {
    using V = typename L::V;
    constexpr int kU = 2, kN = L::kN16, kB = kU * kN;
    static_assert(2 * kB <= 64, "two bits per lane of a block");
    if (count < static_cast<std::size_t>(kB)) {
        for (std::size_t s = 0; s < count; ++s)
            if (!keepFourth || (s & 3) != 3) out[s] = static_cast<Out>(rule.exact(s));
        return;
    }
    std::size_t listed = 0;
    // The sums start at half a step less lowB: a lane's fraction then lies outside lowB..highB exactly when
    // it lies above highB - lowB, and the sample (the sum >> shift) is the same wherever it does not.
    const std::int32_t half = std::int32_t{1} << (t.shift - 1);
    std::int32_t first = t.exact ? half : half - t.lowB, safeTop = t.highB - t.lowB;
    // With an even number of mirror pairs the centre tap's term has a free slot, which carries the start: in
    // units of c16, the start rounded down to a multiple of it (which only moves lowB up by less than c16),
    // so that term sets the sums instead of adding to them.
    constexpr bool kCentreFirst = kM >= 0 && kM % 2 == 0;
    const std::int32_t c16 = t.shift > 15 ? std::int32_t{1} << (t.shift - 15) : 1;
    if constexpr (kCentreFirst) {
        safeTop -= first % c16;
        first -= first % c16;
    }
    const V start = L::set32(first), frac = L::set32((std::int32_t{1} << t.shift) - 1);
    const V safe = L::set32(safeTop), zero = L::set32(0), units = L::set32(c16 << 16 | c16);
    // A known term structure keeps every weight in a register; any other has them broadcast once, beside.
    V wv[kM < 0 ? kMaxTaps / 2 + 1 : (kM + 2) / 2];
    if constexpr (kM >= 0) {
#pragma GCC unroll 8
        for (int k = 0; k < (kM + 2) / 2; ++k)
            wv[k] = L::set32(kCentreFirst && k == kM / 2 ? t.packed[k] | (first / c16) << 16 : t.packed[k]);
    } else {
        for (int k = 0; 2 * k < t.count; ++k)
            wv[k] = L::set32(t.packed[k]);
    }
    for (std::size_t s = 0;; s += kB) {
        if (s + kB > count) s = count - kB;
        if (ahead) _mm_prefetch(reinterpret_cast<const char*>(ahead + s), _MM_HINT_T0);
        V a[2 * kU];
        if constexpr (kCentreFirst) {
#pragma GCC unroll 4
            for (int u = 0; u < kU; ++u) {
                const V c = L::loadu(t.p[kM] + s + u * kN);
                a[2 * u] = L::madd16(L::unpacklo16(c, units), wv[kM / 2]);
                a[2 * u + 1] = L::madd16(L::unpackhi16(c, units), wv[kM / 2]);
            }
        } else {
#pragma GCC unroll 4
            for (int u = 0; u < 2 * kU; ++u)
                a[u] = start;
        }
        const auto mirror = [&](int i) {
            const std::uint16_t *p = t.p[i] + s, *q = t.q[i] + s;
            return [p, q](int u) { return L::add16(L::loadu(p + u * kN), L::loadu(q + u * kN)); };
        };
        const auto single = [&](int i) {
            const std::uint16_t* p = t.p[i] + s;
            return [p](int u) { return L::loadu(p + u * kN); };
        };
        const auto none = [&](int) { return zero; };
        // The tail's pairs into sums of their own (b), the others into a.
        V b[2 * kU];
        const int tail = kM >= 0 && kM < kTailFromPairs ? 0 : t.tailPairs;
#pragma GCC unroll 4
        for (int u = 0; u < 2 * kU; ++u)
            b[u] = zero;
        if constexpr (kM >= 0) {
#pragma GCC unroll 8
            for (int i = 0; i + 1 < kM; i += 2) {
                if (i / 2 < tail)
                    AddPair<L, kU>(b, wv[i / 2], mirror(i), mirror(i + 1));
                else
                    AddPair<L, kU>(a, wv[i / 2], mirror(i), mirror(i + 1));
            }
            if constexpr (kM & 1) AddPair<L, kU>(a, wv[kM / 2], mirror(kM - 1), single(kM));
        } else {
            // The tail's pair k: terms 2k and 2k + 1, each a mirror pair or a single tap.
            for (int k = 0; k < tail; ++k) {
                const int i = 2 * k;
                const V wk = wv[k];
                if (i + 1 < t.mirrors)
                    AddPair<L, kU>(b, wk, mirror(i), mirror(i + 1));
                else if (i < t.mirrors)
                    AddPair<L, kU>(b, wk, mirror(i), single(i + 1));
                else
                    AddPair<L, kU>(b, wk, single(i), single(i + 1));
            }
            int i = 2 * tail;
            for (; i + 1 < t.mirrors; i += 2)
                AddPair<L, kU>(a, wv[i / 2], mirror(i), mirror(i + 1));
            if (i < t.mirrors) {
                if (i + 1 < t.count)
                    AddPair<L, kU>(a, wv[i / 2], mirror(i), single(i + 1));
                else
                    AddPair<L, kU>(a, wv[i / 2], mirror(i), none);
                i += 2;
            }
            for (; i + 1 < t.count; i += 2)
                AddPair<L, kU>(a, wv[i / 2], single(i), single(i + 1));
            if (i < t.count) AddPair<L, kU>(a, wv[i / 2], single(i), none);
        }
        if (tail > 0)
#pragma GCC unroll 4
            for (int u = 0; u < 2 * kU; ++u)
                a[u] = L::add32(a[u], L::srl32(b[u], t.tailShift));
        V v[kU];
#pragma GCC unroll 4
        for (int u = 0; u < kU; ++u)
            v[u] = L::packu32InLane(L::srl32(a[2 * u], t.shift), L::srl32(a[2 * u + 1], t.shift));
        if constexpr (sizeof(Out) == 1) {
            static_assert(kU == 2, "two vectors of samples to one store of bytes");
            L::st8x2(out + s, v[0], v[1], keepFourth);
        } else {
#pragma GCC unroll 4
            for (int u = 0; u < kU; ++u)
                L::storeu(out + s + u * kN, v[u]);
        }
        if (t.exact) {
            if (s + kB == count) break;
            continue;
        }
        std::uint64_t near = 0;
#pragma GCC unroll 4
        for (int u = 0; u < kU; ++u)
            near |= NearBits<L>(a[2 * u], a[2 * u + 1], frac, safe) << (2 * u * kN);
        list[listed] = NearBlock{s, near};
        listed += near != 0;
        if (s + kB == count) break;
    }
    RedoNear(list, listed, out, keepFourth, [&](std::size_t k) { return t.template redo<kM>(rule, k); });
}

// Pass of one row: the body with the loops over the terms unrolled for a full row of a small kernel (1 to
// kUnrolledPairs mirror pairs and the centre tap), else the body for any terms.
template <class L, class Out, int... kIndex>
void RowPass(std::integer_sequence<int, kIndex...>, const Terms& t, const RuleTaps& rule, Out* out,
             std::size_t count, bool keepFourth, NearBlock* list, const std::uint8_t* ahead) {
    const bool unrolled = t.count == t.mirrors + 1 &&
                          ((t.mirrors == kIndex + 1 &&
                            (Pass<L, Out, kIndex + 1>(t, rule, out, count, keepFourth, list, ahead), true)) ||
                           ...);
    if (!unrolled) Pass<L, Out, -1>(t, rule, out, count, keepFourth, list, ahead);
}
template <class L, class Out>
void RowPass(const Terms& t, const RuleTaps& rule, Out* out, std::size_t count, bool keepFourth,
             NearBlock* list, const std::uint8_t* ahead = nullptr) {
    RowPass<L, Out>(std::make_integer_sequence<int, kUnrolledPairs>{}, t, rule, out, count, keepFourth, list,
                    ahead);
}

// Output rows rowBegin..rowEnd-1 (rowEnd at most h) from the source rows within r of them. False when the
// work rows cannot be had (nothing written).
template <class L>
bool Filter(const std::uint8_t* src, std::size_t srcStride, std::uint8_t* dst, std::size_t dstStride,
            std::size_t w, std::size_t h, std::size_t step, std::size_t nch, const BlurSpec& b,
            std::size_t rowBegin, std::size_t rowEnd,
            bool (*edges)(const std::uint8_t*, std::uint16_t*, std::size_t, std::size_t, std::size_t,
                          const BlurSpec&)) {
    struct RowsTag {};
    const std::size_t r = static_cast<std::size_t>(b.r), rowLen = w * step;
    const std::size_t ringRows = static_cast<std::size_t>(b.n) < h ? static_cast<std::size_t>(b.n) : h;
    struct NearTag {};
    std::uint16_t* const wide = ThreadBuffer<std::uint16_t, RowsTag>(rowLen * (ringRows + 1));
    NearBlock* const near = ThreadBuffer<NearBlock, NearTag>(rowLen / 16 + 1);
    if (!wide || !near) return false;
    std::uint16_t* const ring = wide + rowLen;
    const auto ringRow = [&](std::size_t k) { return ring + (k % ringRows) * rowLen; };
    RuleTaps hr;
    Terms ht;
    hr.m = b.n;
    hr.den = b.dsum;
    for (int i = 0; i < b.n; ++i) {
        hr.row[i] = wide + static_cast<std::size_t>(i) * step;
        hr.dw[i] = b.dw[i];
    }
    ht.make(hr, true, b.intInterior, b.band);
    Terms fullTerms, edgeTerms;
    bool fullMade = false;
    for (std::size_t y = rowBegin > r ? rowBegin - r : 0; y < rowEnd + r; ++y) {
        if (y < h) {
            std::uint16_t* mid = ringRow(y);
            const std::uint8_t* in = src + y * srcStride;
            if (edges(in, mid, w, step, nch, b)) {
                L::widen(in, wide, rowLen);
                RowPass<L, std::uint16_t>(ht, hr, mid + r * step, (w - 2 * r) * step, false, near);
            }
            if (nch != step) // the fourth sample of the edge pixels, which no one reads, defined too
                for (std::size_t x = 0; x < w; ++x)
                    if (x < r || x + r >= w) mid[x * step + 3] = 0;
        }
        if (y < r + rowBegin) continue;
        const std::size_t oy = y - r;
        RuleTaps vr;
        const bool full = InFrameTaps(vr, b, oy, h, ringRow);
        // Every row with all its taps in the frame has the same terms: they are made once, then bound.
        Terms& vt = full ? fullTerms : edgeTerms;
        if (full && fullMade) {
            vt.bind(vr);
        } else {
            vt.make(vr, full, full && b.intInterior, b.band);
            fullMade = fullMade || full;
        }
        RowPass<L, std::uint8_t>(vt, vr, dst + oy * dstStride, rowLen, nch != step, near,
                                 y + 1 < h ? src + (y + 1) * srcStride : nullptr);
    }
    return true;
}

} // namespace
} // namespace blur_detail
