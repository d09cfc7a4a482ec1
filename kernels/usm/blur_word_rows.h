// The bodies of the own blur of 16-bit samples in integers, for one vector width: included after
// blur_byte_rows.h (whose lane sets, RuleTaps and NearBlock they use), inside its target region, by each file
// that builds them for its level (blur_byte_rows.cpp for 256 bits, blur_byte_rows_sse41.cpp for 128).
//
// The rows the multiply-adds read hold each sample less 32768 (its top bit flipped), a signed 16-bit factor:
// the source row is copied so once, and the horizontal pass writes its rounded samples so into the caller's
// ring. Each weight is taken at the scale 2^(14 + m), W = round(w x 2^(14 + m)), and split into
// H = round(W / 2^m) and L = W - H x 2^m (|L| <= 2^(m - 1)); two taps go into one multiply-add with each
// half. The sums A = sum H s' and B = sum L s' give the estimate A + (B >> m) + 32768 x sum W / 2^m in units
// of 2^-14 of a sample, m the largest (at most 15) for which B stays within 32 bits (m = 0, no B, when the
// weights are exact at 2^-14). As in the 8-bit bodies, the error bound of the weights' rounding tells which
// lanes lie near a rounding step; those are worked again with weights of 2^-40 in 64-bit integers, and those
// still near one by the rule itself. Kernels whose rule is exact (binary-fraction weights summing to 1) need
// no check.
//
// The bodies are templates over BlurLanes (blur_byte_rows.h).
#pragma once

#include "kernels/usm/separable_filter.h"

#include <immintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "kernels/common/thread_buffer.h"

namespace blur_detail {
namespace {

constexpr std::uint16_t kFlip = 0x8000;

// The estimate's terms: one tap each (term t reads row p[t], flipped samples), term pair k (2k and 2k + 1,
// the second 0 past the last term) packed as weight halves hi[k] and lo[k].
struct WordTerms {
    const std::uint16_t* p[kMaxTaps];
    std::int32_t hi[kMaxTaps / 2 + 1], lo[kMaxTaps / 2 + 1];
    int count = 0, loBits = 0;
    std::int32_t first = 0;   // the sums' start: the offset of the flipped samples, half a step, less lowB
    std::int32_t safeTop = 0; // fractions (units of 2^-14) above this lie near a rounding step
    bool exact = false;
    std::int64_t fine[kMaxTaps];
    std::int64_t fineLow = 0, fineHigh = 0;

    void bind(const RuleTaps& r) {
        for (int t = 0; t < count; ++t)
            p[t] = r.row[t];
    }

    // exactRule: the rule's double sum is exact (binary-fraction weights summing to 1). band: a distance from
    // a rounding step (in samples) within which lanes are sent on in any case.
    void make(const RuleTaps& r, bool exactRule, double band) {
        count = r.m;
        bind(r);
        double e[kMaxTaps];
        for (int t = 0; t < count; ++t)
            e[t] = r.dw[t] / r.den;
        std::int64_t w[kMaxTaps], h[kMaxTaps];
        double over = 0, under = 0;
        const auto split = [&](int m) {
            std::int64_t sumL = 0;
            over = under = 0;
            for (int t = 0; t < count; ++t) {
                const double x = std::ldexp(e[t], 14 + m);
                w[t] = std::llround(x);
                h[t] = m ? (w[t] + (std::int64_t{1} << (m - 1))) >> m : w[t];
                const std::int64_t l = w[t] - (h[t] << m);
                sumL += l < 0 ? -l : l;
                const double d = std::ldexp(static_cast<double>(w[t]) - x, -m) * 65535.0;
                (d > 0 ? over : under) += std::fabs(d);
            }
            return sumL;
        };
        loBits = 15;
        while (loBits > 0 && split(loBits) > 65535)
            --loBits;
        if (split(0) == 0 && over == 0 && under == 0) loBits = 0; // exact at 2^-14: no low halves
        split(loBits);
        if (loBits) under += 1; // B >> m drops its fraction
        exact = exactRule && over == 0 && under == 0;
        const auto pack = [](std::int64_t a, std::int64_t b) {
            return static_cast<std::int32_t>((static_cast<std::uint32_t>(b) << 16) |
                                             (static_cast<std::uint32_t>(a) & 0xFFFFu));
        };
        std::int64_t sumW = 0;
        for (int k = 0; 2 * k < count; ++k) {
            const bool second = 2 * k + 1 < count;
            const std::int64_t l0 = w[2 * k] - (h[2 * k] << loBits);
            const std::int64_t l1 = second ? w[2 * k + 1] - (h[2 * k + 1] << loBits) : 0;
            hi[k] = pack(h[2 * k], second ? h[2 * k + 1] : 0);
            lo[k] = pack(l0, l1);
        }
        for (int t = 0; t < count; ++t)
            sumW += w[t];
        // One more unit each side covers the rule's own rounding, far below 2^-22 of a sample.
        const double wide = std::ceil(band * 16384.0);
        const std::int32_t lowB = exact ? 0 : static_cast<std::int32_t>(std::ceil(over) + wide) + 1;
        const std::int32_t highB =
            exact ? 16383 : 16384 - static_cast<std::int32_t>(std::ceil(under) + wide) - 2;
        // A bound too wide for the estimate sends every lane on.
        safeTop = highB > lowB && lowB < 4096 ? highB - lowB : -1;
        first = static_cast<std::int32_t>((sumW << (15 - loBits)) + 8192 - (safeTop < 0 ? 0 : lowB));
        double most[kMaxTaps];
        for (int t = 0; t < count; ++t)
            most[t] = 65535;
        MakeFineWeights(e, most, count, band, fine, fineLow, fineHigh);
    }

    // Sample s of a lane found near a step.
    std::uint16_t redo(const RuleTaps& r, std::size_t s) const {
        std::int64_t a = std::int64_t{1} << 39;
        for (int t = 0; t < count; ++t)
            a += fine[t] * (p[t][s] ^ kFlip);
        const std::int64_t f = a & ((std::int64_t{1} << 40) - 1);
        if (f < fineLow || f > fineHigh) return r.exact(s);
        return static_cast<std::uint16_t>(a >> 40);
    }
};

// out[s] for s < count (flipped when flipOut; samples with s % 4 == 3 kept when keepFourth): blocks of
// 2 x kN samples, the last block moved back to end at count. list: room for count / (2 kN) + 1 blocks. ahead:
// the source row the next pass reads, fetched into the cache meanwhile, or null. kLow: the terms have low
// halves.
template <class L, bool kLow>
void WordPass(const WordTerms& t, const RuleTaps& rule, std::uint16_t* out, std::size_t count,
              bool keepFourth, bool flipOut, NearBlock* list, const std::uint16_t* ahead) {
    using V = typename L::V;
    constexpr int kN = L::kN16, kB = 2 * kN;
    const std::uint16_t outFlip = flipOut ? kFlip : 0;
    if (count < static_cast<std::size_t>(kB)) {
        for (std::size_t s = 0; s < count; ++s)
            if (!keepFourth || (s & 3) != 3) out[s] = static_cast<std::uint16_t>(rule.exact(s) ^ outFlip);
        return;
    }
    const int pairs = t.count / 2;
    const bool odd = t.count & 1;
    V wh[kMaxTaps / 2 + 1], wl[kMaxTaps / 2 + 1];
    for (int k = 0; 2 * k < t.count; ++k) {
        wh[k] = L::set32(t.hi[k]);
        wl[k] = L::set32(t.lo[k]);
    }
    const V start = L::set32(t.first), frac = L::set32(16383), safe = L::set32(t.safeTop), zero = L::zero();
    std::size_t listed = 0;
    for (std::size_t s = 0;; s += kB) {
        if (s + kB > count) s = count - kB;
        if (ahead) _mm_prefetch(reinterpret_cast<const char*>(ahead + s), _MM_HINT_T0);
        V a[4] = {start, start, start, start}, b[4] = {zero, zero, zero, zero};
        const auto add = [&](V x0, V y0, V x1, V y1, int k) {
            const V p0 = L::unpacklo16(x0, y0), q0 = L::unpackhi16(x0, y0), p1 = L::unpacklo16(x1, y1),
                    q1 = L::unpackhi16(x1, y1);
            a[0] = L::add32(a[0], L::madd16(p0, wh[k]));
            a[1] = L::add32(a[1], L::madd16(q0, wh[k]));
            a[2] = L::add32(a[2], L::madd16(p1, wh[k]));
            a[3] = L::add32(a[3], L::madd16(q1, wh[k]));
            if constexpr (kLow) {
                b[0] = L::add32(b[0], L::madd16(p0, wl[k]));
                b[1] = L::add32(b[1], L::madd16(q0, wl[k]));
                b[2] = L::add32(b[2], L::madd16(p1, wl[k]));
                b[3] = L::add32(b[3], L::madd16(q1, wl[k]));
            }
        };
        for (int k = 0; k < pairs; ++k) {
            const std::uint16_t *x = t.p[2 * k] + s, *y = t.p[2 * k + 1] + s;
            add(L::loadu(x), L::loadu(y), L::loadu(x + kN), L::loadu(y + kN), k);
        }
        if (odd) {
            const std::uint16_t* x = t.p[t.count - 1] + s;
            add(L::loadu(x), zero, L::loadu(x + kN), zero, pairs);
        }
        if constexpr (kLow)
#pragma GCC unroll 4
            for (int u = 0; u < 4; ++u)
                a[u] = L::add32(a[u], L::sra32(b[u], t.loBits));
#pragma GCC unroll 2
        for (int u = 0; u < 2; ++u) {
            V v = L::packu32InLane(L::srl32(a[2 * u], 14), L::srl32(a[2 * u + 1], 14));
            if (flipOut) v = L::flip(v);
            L::st16k(out + s + u * kN, v, keepFourth);
        }
        if (!t.exact) {
            const std::uint64_t near =
                NearBits<L>(a[0], a[1], frac, safe) | NearBits<L>(a[2], a[3], frac, safe) << (2 * kN);
            list[listed] = NearBlock{s, near};
            listed += near != 0;
        }
        if (s + kB == count) break;
    }
    RedoNear(list, listed, out, keepFourth, [&](std::size_t k) { return t.redo(rule, k) ^ outFlip; });
}

template <class L>
void WordRowPass(const WordTerms& t, const RuleTaps& rule, std::uint16_t* out, std::size_t count,
                 bool keepFourth, bool flipOut, NearBlock* list, const std::uint16_t* ahead = nullptr) {
    if (t.loBits)
        WordPass<L, true>(t, rule, out, count, keepFourth, flipOut, list, ahead);
    else
        WordPass<L, false>(t, rule, out, count, keepFourth, flipOut, list, ahead);
}

// Output rows rowBegin..rowEnd-1 (rowEnd at most h) from the source rows within r of them, the horizontal
// pass into `mid` (the caller's ring, flipped samples). False when the work rows cannot be had (nothing
// written).
template <class L>
bool WordFilter(const std::uint16_t* src, std::size_t srcStride, std::uint16_t* dst, std::size_t dstStride,
                std::size_t w, std::size_t h, std::size_t step, std::size_t nch, const BlurSpec& b,
                const RowSource& mid, std::size_t rowBegin, std::size_t rowEnd) {
    struct RowTag {};
    struct NearTag {};
    const std::size_t r = static_cast<std::size_t>(b.r), rowLen = w * step;
    std::uint16_t* const flipped = ThreadBuffer<std::uint16_t, RowTag>(rowLen);
    NearBlock* const near = ThreadBuffer<NearBlock, NearTag>(rowLen / 16 + 1);
    if (!flipped || !near) return false;
    const auto midRow = [&](std::size_t k) { return mid.row<std::uint16_t>(k); };
    RuleTaps hr;
    hr.m = b.n;
    hr.den = b.dsum;
    hr.bias = kFlip;
    for (int i = 0; i < b.n; ++i) {
        hr.row[i] = flipped + static_cast<std::size_t>(i) * step;
        hr.dw[i] = b.dw[i];
    }
    WordTerms ht, fullTerms, edgeTerms;
    ht.make(hr, b.intInterior, b.band);
    bool fullMade = false;
    for (std::size_t y = rowBegin > r ? rowBegin - r : 0; y < rowEnd + r; ++y) {
        if (y < h) {
            std::uint16_t* m = midRow(y);
            const std::uint16_t* in = src + y * srcStride;
            // Every sample of the pixel (the fourth too, which no one reads but which is then defined).
            const bool interior = HorizontalEdges<std::uint16_t, std::uint16_t>(in, m, w, step, step, b);
            if (interior) {
                L::flipRow(in, flipped, rowLen);
                WordRowPass<L>(ht, hr, m + r * step, (w - 2 * r) * step, false, true, near);
            }
            for (std::size_t x = 0; x < w; x = x + 1 == r && interior ? w - r : x + 1)
                for (std::size_t c = 0; c < step; ++c)
                    m[x * step + c] ^= kFlip;
        }
        if (y < r + rowBegin) continue;
        const std::size_t oy = y - r;
        RuleTaps vr;
        vr.bias = kFlip;
        const bool full = InFrameTaps(vr, b, oy, h, midRow);
        // Every row with all its taps in the frame has the same terms: they are made once, then bound.
        WordTerms& vt = full ? fullTerms : edgeTerms;
        if (full && fullMade) {
            vt.bind(vr);
        } else {
            vt.make(vr, full && b.intInterior, b.band);
            fullMade = fullMade || full;
        }
        WordRowPass<L>(vt, vr, dst + oy * dstStride, rowLen, nch != step, false, near,
                       y + 1 < h ? src + (y + 1) * srcStride : nullptr);
    }
    return true;
}

} // namespace
} // namespace blur_detail
