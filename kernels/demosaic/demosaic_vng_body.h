// The vector body of the VNG interior for one vector width: included, inside its target region, by each file
// that builds it for its level (demosaic_vng_sse41.cpp for 128 bits, demosaic_vng_avx2.cpp for 256,
// demosaic_vng_avx512.cpp for 512), so every definition here has internal linkage and each file keeps its own
// instructions. It gives VngRowScalar's samples.
//
// Green and red/blue sites alternate along a row, so even and odd columns are worked apart: each half of a
// row has one kind of site, and only its own variant of the diagonal gradients and estimates is formed. The
// five raw rows of a run of columns are split once into even and odd planes of lane-wide samples in a small
// buffer, from which every 5 x 5 neighbourhood is read with plain loads; the halves are interleaved again for
// the store.
//
// The bodies are templates over a lane set W (kernels/simd/lanes128.h, lanes256.h, and lanes512.h with the
// operations demosaic_vng_avx512.cpp adds).
#pragma once

#include "kernels/demosaic/demosaic_simd_store.h"
#include "kernels/demosaic/demosaic_vng_rows.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace lvx::demosaic {
namespace {

// Lanes of Bits bits on the lane set W. 16-bit lanes hold 8-bit samples, and 16-bit samples below 4096: with
// such samples every gradient, threshold, sum of estimates and difference of sums stays within
// 8 x 4095 = 32760. 32-bit lanes hold 16-bit samples of any size.
template <class W, int Bits> struct VngLanes : W {
    using V = typename W::V;
    using Lane = std::conditional_t<Bits == 16, std::int16_t, std::int32_t>;
    static constexpr int kPixels = W::kBytes * 8 / Bits;
    static constexpr bool k16 = Bits == 16;
    static V Set(int v) { return k16 ? W::set16(v) : W::set32(v); }
    static V Add(V a, V b) { return k16 ? W::add16(a, b) : W::add32(a, b); }
    static V Sub(V a, V b) { return k16 ? W::sub16(a, b) : W::sub32(a, b); }
    static V Abs(V a) { return k16 ? W::abs16(a) : W::abs32(a); }
    static V Half(V a) { return k16 ? W::srai16(a, 1) : W::srai32(a, 1); }
    static V Quarter(V a) { return k16 ? W::srai16(a, 2) : W::srai32(a, 2); }
    static V Min(V a, V b) { return k16 ? W::min16(a, b) : W::min32(a, b); }
    static V Max(V a, V b) { return k16 ? W::max16(a, b) : W::max32(a, b); }
    static V Gt(V a, V b) { return k16 ? W::gt16(a, b) : W::gt32(a, b); }
    static V Srli(V a, int n) { return k16 ? W::srli16(a, n) : W::srli32(a, n); }
    static V Pack(V a, V b) { return k16 ? W::packu16(a, b) : W::packu32(a, b); }
    static void Merge(V even, V odd, V& first, V& second) {
        if constexpr (k16)
            W::zip16(even, odd, first, second);
        else
            W::zip32(even, odd, first, second);
    }
    // The clamp's top: in 16-bit lanes the samples formed never pass 2 x 4095, so a larger maxval clamps
    // nothing.
    static V Top(int maxval) { return Set(k16 ? std::min(maxval, 0x7FFF) : maxval); }
    // x / n truncated toward zero. In 16-bit lanes (|x| <= 32767, n 1..8): q = (|x| * floor(65536 / n)) >> 16
    // (65535 for n = 1) is the quotient or one below it, and the remainder |x| - q n says which. In 32-bit
    // lanes (|x| < 2^20): the correctly rounded single-precision quotient never crosses an integer, so
    // truncating it is the exact truncated quotient.
    static V Div(V x, V n) {
        if constexpr (k16) {
            const V table = W::set16x8(-1, -32768, 21845, 16384, 13107, 10922, 9362, 8192);
            const V n1 = W::sub16(n, W::set16(1));
            const V m = W::shuffle8(table, W::add16(W::mullo16(n1, W::set16(0x202)), W::set16(0x100)));
            const V ax = W::abs16(x);
            const V q = W::mulhiu16(ax, m);
            const V r = W::sub16(ax, W::mullo16(q, n));
            return W::sign16(W::sub16(q, W::gt16(r, n1)), x);
        } else {
            return W::divf32(x, n);
        }
    }
};

// The sample types on those lanes. Each gives T, Split (2 kPixels samples from p: the even ones to
// even[0..kPixels), the odd ones to odd[0..kPixels)), Store (two vectors of pixels, first and second, of each
// plane into the output) and Fits (whether the samples [from, to) of the five rows may be worked in these
// lanes; to - from is more than kPixels).

// Samples in lanes twice their width: 8-bit samples in 16-bit lanes, 16-bit samples of any size in 32-bit
// ones.
template <class Lanes, typename Sample> struct VngPairs : Lanes {
    using T = Sample;
    using V = typename Lanes::V;
    using Lane = typename Lanes::Lane;
    static constexpr int kBits = 8 * static_cast<int>(sizeof(T));
    static void Split(const T* p, Lane* even, Lane* odd) {
        const V v = Lanes::loadu(p);
        Lanes::storeu(even, Lanes::and_(v, Lanes::Set((1 << kBits) - 1)));
        Lanes::storeu(odd, Lanes::Srli(v, kBits));
    }
    static void Store(T* dst, int spp, V f0, V f1, V f2, V s0, V s1, V s2) {
        simd::StorePixels(dst, spp, Lanes::Pack(f0, s0), Lanes::Pack(f1, s1), Lanes::Pack(f2, s2));
    }
    static bool Fits(const T* const[5], int, int) { return true; }
};
template <class W> using VngBytes = VngPairs<VngLanes<W, 16>, std::uint8_t>;
template <class W> using VngWords = VngPairs<VngLanes<W, 32>, std::uint16_t>;

// 16-bit samples below 4096 (the common 12-bit frames) in 16-bit lanes: twice the pixels of VngWords a step.
template <class W> struct VngWords12 : VngLanes<W, 16> {
    using T = std::uint16_t;
    using V = typename W::V;
    using Lane = std::int16_t;
    using VngLanes<W, 16>::kPixels;
    static void Split(const T* p, Lane* even, Lane* odd) {
        const V a = W::loadu(p), b = W::loadu(p + kPixels);
        const V low = W::set32(0xFFFF);
        W::storeu(even, W::packu32(W::and_(a, low), W::and_(b, low)));
        W::storeu(odd, W::packu32(W::srli32(a, 16), W::srli32(b, 16)));
    }
    static void Store(T* dst, int spp, V f0, V f1, V f2, V s0, V s1, V s2) {
        simd::StorePixels(dst, spp, f0, f1, f2);
        simd::StorePixels(dst + static_cast<std::ptrdiff_t>(kPixels) * spp, spp, s0, s1, s2);
    }
    static bool Fits(const T* const rows[5], int from, int to) {
        V any = W::zero();
        for (int i = 0; i < 5; ++i) {
            for (int c = from; c < to - kPixels; c += kPixels)
                any = W::or_(any, W::loadu(rows[i] + c));
            any = W::or_(any, W::loadu(rows[i] + to - kPixels));
        }
        return W::testz(any, W::set16(0xF000));
    }
};

template <class L> struct VngPlanes {
    typename L::V a, g, b; // the row's non-green colour, green, the other colour
};

// One vector of pixels of one site kind (Green or red/blue) from its 5 x 5 neighbourhood a[row][column].
template <class L, bool Green>
__attribute__((always_inline)) inline VngPlanes<L> VngCompute(const typename L::V (&a)[5][5],
                                                              typename L::V top) {
    using V = typename L::V;
    const V P = a[2][2];
    auto d = [](V x, V y) { return L::Abs(L::Sub(x, y)); };
    auto h = [](V x, V y) { return L::Half(L::Abs(L::Sub(x, y))); };
    auto add = [](auto... v) {
        V r = L::zero();
        ((r = L::Add(r, v)), ...);
        return r;
    };
    auto site = [](V rb, V g) {
        if constexpr (Green)
            return g;
        else
            return rb;
    };
    const V v2 = add(d(a[1][2], a[3][2]), h(a[1][1], a[3][1]), h(a[1][3], a[3][3]));
    const V h2 = add(d(a[2][3], a[2][1]), h(a[1][3], a[1][1]), h(a[3][3], a[3][1]));
    const V dNE = d(a[0][4], P), dSE = d(a[4][4], P), dNW = d(a[0][0], P), dSW = d(a[4][0], P);
    const V d13 = d(a[1][3], a[3][1]), d11 = d(a[3][3], a[1][1]);
    V g[8];
    g[0] = add(v2, d(a[0][2], P), h(a[0][1], a[2][1]), h(a[0][3], a[2][3]));
    g[1] = add(h2, d(a[2][4], P), h(a[1][4], a[1][2]), h(a[3][4], a[3][2]));
    g[2] = add(h2, d(a[2][0], P), h(a[1][0], a[1][2]), h(a[3][0], a[3][2]));
    g[3] = add(v2, d(a[4][2], P), h(a[4][1], a[2][1]), h(a[4][3], a[2][3]));
    if constexpr (Green) {
        g[4] = add(dNE, d(a[1][4], a[3][2]), d(a[0][3], a[2][1]), d13);
        g[5] = add(dSE, d(a[3][4], a[1][2]), d(a[4][3], a[2][1]), d11);
        g[6] = add(dNW, d(a[1][0], a[3][2]), d(a[0][1], a[2][3]), d11);
        g[7] = add(dSW, d(a[3][0], a[1][2]), d(a[4][1], a[2][3]), d13);
    } else {
        const V x1 = add(d13, h(a[1][2], a[2][1]), h(a[2][3], a[3][2]));
        const V x2 = add(d11, h(a[2][3], a[1][2]), h(a[3][2], a[2][1]));
        g[4] = add(x1, dNE, h(a[0][3], a[1][2]), h(a[1][4], a[2][3]));
        g[5] = add(x2, dSE, h(a[3][4], a[2][3]), h(a[4][3], a[3][2]));
        g[6] = add(x2, dNW, h(a[1][0], a[2][1]), h(a[0][1], a[1][2]));
        g[7] = add(x1, dSW, h(a[4][1], a[3][2]), h(a[3][0], a[2][1]));
    }
    V mn = g[0], mx = g[0];
    for (int i = 1; i < 8; ++i)
        mn = L::Min(mn, g[i]), mx = L::Max(mx, g[i]);
    const V thr = L::Add(mn, L::Half(mx));
    auto avg2 = [](V x, V y) { return L::Half(L::Add(x, y)); };
    auto avg4 = [](V x, V y, V z, V w) { return L::Quarter(L::Add(L::Add(x, y), L::Add(z, w))); };
    // Each direction's three estimates are added as soon as they are formed (fewer values live at once).
    V s0 = L::zero(), s1 = s0, s2 = s0, n = L::Set(8);
    auto take = [&](int i, V e0, V e1, V e2) {
        const V out = L::Gt(g[i], thr); // all ones where the direction is left out
        s0 = L::Add(s0, L::andnot(out, e0));
        s1 = L::Add(s1, L::andnot(out, e1));
        s2 = L::Add(s2, L::andnot(out, e2));
        n = L::Add(n, out);
    };
    take(0, avg2(P, a[0][2]), site(a[1][2], avg4(a[2][1], a[2][3], a[0][1], a[0][3])),
         site(avg2(a[1][1], a[1][3]), a[1][2]));
    take(1, avg2(P, a[2][4]), a[2][3],
         site(avg2(a[1][3], a[3][3]), avg4(a[1][2], a[3][2], a[1][4], a[3][4])));
    take(2, avg2(P, a[2][0]), a[2][1],
         site(avg2(a[1][1], a[3][1]), avg4(a[1][2], a[3][2], a[1][0], a[3][0])));
    take(3, avg2(P, a[4][2]), site(a[3][2], avg4(a[2][1], a[2][3], a[4][1], a[4][3])),
         site(avg2(a[3][1], a[3][3]), a[3][2]));
    take(4, site(avg2(P, a[0][4]), a[1][3]),
         site(avg4(a[0][3], a[1][4], a[1][2], a[2][3]), avg2(a[0][3], a[2][3])),
         site(a[1][3], avg2(a[1][2], a[1][4])));
    take(5, site(avg2(P, a[4][4]), a[3][3]),
         site(avg4(a[4][3], a[3][4], a[3][2], a[2][3]), avg2(a[2][3], a[4][3])),
         site(a[3][3], avg2(a[3][2], a[3][4])));
    take(6, site(avg2(P, a[0][0]), a[1][1]),
         site(avg4(a[0][1], a[1][0], a[1][2], a[2][1]), avg2(a[0][1], a[2][1])),
         site(a[1][1], avg2(a[1][0], a[1][2])));
    take(7, site(avg2(P, a[4][0]), a[3][1]),
         site(avg4(a[4][1], a[3][0], a[3][2], a[2][1]), avg2(a[2][1], a[4][1])),
         site(a[3][1], avg2(a[3][0], a[3][2])));
    const V zero = L::zero();
    const V v1 = L::Min(L::Max(L::Add(P, L::Div(L::Sub(s1, s0), n)), zero), top);
    const V v2s = L::Min(L::Max(L::Add(P, L::Div(L::Sub(s2, s0), n)), zero), top);
    if constexpr (Green)
        return {v1, P, v2s};
    else
        return {P, v1, v2s};
}

// Columns [cs, ce) of the row (ce - cs a multiple of 2 kPixels), the sites of even offsets from cs green when
// GreenFirst.
template <class L, bool GreenFirst>
void VngRun(const typename L::T* const rows[5], typename L::T* out, int spp, int cs, int ce, int chA,
            int maxval) {
    using T = typename L::T;
    using V = typename L::V;
    using Lane = typename L::Lane;
    constexpr int K = L::kPixels; // pixels of one half
    constexpr int kRun = 16 * K;  // columns a buffer holds
    constexpr int kPlane = kRun / 2 + 2 + K;
    alignas(32) Lane ev[5][kPlane];
    alignas(32) Lane od[5][kPlane];
    const V top = L::Top(maxval);
    for (; cs < ce; cs += kRun) {
        const int end = std::min(ce, cs + kRun);
        // Columns cs - 2 .. end + 1: even plane entry k is column cs - 2 + 2k, odd plane entry k column
        // cs - 1 + 2k.
        for (int i = 0; i < 5; ++i) {
            const T* src = rows[i];
            int col = cs - 2, k = 0;
            for (; col + 2 * K - 1 <= end + 1; col += 2 * K, k += K)
                L::Split(src + col, ev[i] + k, od[i] + k);
            for (; col <= end + 1; col += 2, ++k) {
                ev[i][k] = static_cast<Lane>(src[col]);
                if (col + 1 <= end + 1) od[i][k] = static_cast<Lane>(src[col + 1]);
            }
        }
        for (int c = cs; c < end; c += 2 * K) {
            const int b = (c - cs) / 2;
            V ae[5][5], ao[5][5];
            for (int i = 0; i < 5; ++i) {
                const V e0 = L::loadu(ev[i] + b), e1 = L::loadu(ev[i] + b + 1), e2 = L::loadu(ev[i] + b + 2);
                const V o0 = L::loadu(od[i] + b), o1 = L::loadu(od[i] + b + 1), o2 = L::loadu(od[i] + b + 2);
                ae[i][0] = e0, ae[i][1] = o0, ae[i][2] = e1, ae[i][3] = o1, ae[i][4] = e2;
                ao[i][0] = o0, ao[i][1] = e1, ao[i][2] = o1, ao[i][3] = e2, ao[i][4] = o2;
            }
            const VngPlanes<L> pe = VngCompute<L, GreenFirst>(ae, top);
            const VngPlanes<L> po = VngCompute<L, !GreenFirst>(ao, top);
            VngPlanes<L> lo, hi;
            L::Merge(pe.a, po.a, lo.a, hi.a);
            L::Merge(pe.g, po.g, lo.g, hi.g);
            L::Merge(pe.b, po.b, lo.b, hi.b);
            T* dst = out + static_cast<std::ptrdiff_t>(c) * spp;
            if (chA == 0)
                L::Store(dst, spp, lo.a, lo.g, lo.b, hi.a, hi.g, hi.b);
            else
                L::Store(dst, spp, lo.b, lo.g, lo.a, hi.b, hi.g, hi.a);
        }
    }
}

template <class L>
void VngRunOfSites(const typename L::T* const rows[5], typename L::T* out, int spp, int cs, int ce,
                   bool greenFirst, int chA, int maxval) {
    if (greenFirst)
        VngRun<L, true>(rows, out, spp, cs, ce, chA, maxval);
    else
        VngRun<L, false>(rows, out, spp, cs, ce, chA, maxval);
}

// Columns [c0, c1) of an interior row as VngRowScalar; returns the first column left. Each run of columns is
// worked in Narrow's lanes when its samples fit them, else in Wide's (whose step divides Narrow's).
template <class Narrow, class Wide>
int VngRow(const typename Narrow::T* const rows[5], typename Narrow::T* out, int spp, int c0, int c1,
           const VngRowSites& s, int maxval) {
    constexpr int kStep = 2 * Narrow::kPixels;
    constexpr int kRun = 16 * Narrow::kPixels;
    if (c1 - c0 < kStep) return c0;
    const bool greenFirst = ((c0 & 1) == 0) == s.greenEven;
    auto run = [&](int cs, int ce) {
        if (Narrow::Fits(rows, cs - 2, ce + 2))
            VngRunOfSites<Narrow>(rows, out, spp, cs, ce, greenFirst, s.chA, maxval);
        else
            VngRunOfSites<Wide>(rows, out, spp, cs, ce, greenFirst, s.chA, maxval);
    };
    int c = c0;
    while (c + kStep <= c1) {
        const int ce = c + std::min(kRun, (c1 - c) / kStep * kStep);
        run(c, ce);
        c = ce;
    }
    if (c < c1) {
        // The columns left: one more step that ends at c1 (or one before, to keep c0's parity) writes some
        // pixels of the last one again, with the same samples.
        const int cs = c1 - kStep - ((c1 - kStep - c0) & 1);
        run(cs, cs + kStep);
        c = cs + kStep;
    }
    return c;
}

} // namespace
} // namespace lvx::demosaic
