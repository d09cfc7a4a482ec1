// The vector body of the bilinear interior for one vector width: included, inside its target region, by each
// file that builds it for its level (demosaic_bilinear_ssse3.cpp for 128 bits, demosaic_bilinear_avx2.cpp for
// 256), so every definition here has internal linkage and each file keeps its own instructions. It gives
// BilinearRowScalar's samples.
//
// Green and the other sites alternate along a row, so a vector holds the row's samples as lanes of two: the
// first sample of each lane (Even) is one site kind, the second (Odd) the other, each worked only by its own
// rule. Three loads of each row, one column apart, give every neighbour a lane needs.
//
// The lanes are BilinearLanes over a lane set W (kernels/simd/lanes128_ssse3.h, lanes256.h).
#pragma once

#include "kernels/demosaic/demosaic_simd_store.h"

#include <cstddef>

namespace lvx::demosaic {
namespace {

// Lanes of two samples of T on the lane set W: 16-bit lanes for 8-bit samples, 32-bit ones for 16-bit
// samples. kStep columns a step; Even and Odd give the first and the second sample of each lane, widened to
// it; Join puts the even and odd results back into samples in column order.
template <class W, typename Sample> struct BilinearLanes {
    using T = Sample;
    using V = typename W::V;
    static constexpr int kStep = W::kBytes / static_cast<int>(sizeof(T));
    static constexpr int kBits = 8 * static_cast<int>(sizeof(T));
    static V Load(const T* p) { return W::loadu(p); }
    static V Even(V v) { return W::and_(v, kBits == 8 ? W::set16(0x00FF) : W::set32(0xFFFF)); }
    static V Odd(V v) { return Shr(v, kBits); }
    static V Add(V a, V b) { return kBits == 8 ? W::add16(a, b) : W::add32(a, b); }
    static V Half(V v) { return Shr(v, 1); }
    static V Quarter(V v) { return Shr(v, 2); }
    static V Join(V e, V o) { return W::or_(e, kBits == 8 ? W::slli16(o, 8) : W::slli32(o, 16)); }
    static void Store(T* d, int spp, V p0, V p1, V p2) { simd::StorePixels(d, spp, p0, p1, p2); }
    static V Shr(V v, int n) { return kBits == 8 ? W::srli16(v, n) : W::srli32(v, n); }
};

// The green, the row's own colour (chA) and the other colour (chB) of one site kind.
template <class L> struct BilinearPlanes { typename L::V g, a, b; };

// A site's sample (j) and its left (l) and right (r) neighbours in one row.
template <class L> struct BilinearAround { typename L::V j, l, r; };

// The rule of one site kind from its neighbourhood in the rows above (a), at (p) and below (b).
template <class L, bool Green>
__attribute__((always_inline)) inline BilinearPlanes<L>
BilinearSite(const BilinearAround<L>& a, const BilinearAround<L>& p, const BilinearAround<L>& b) {
    if constexpr (Green)
        return {L::Half(L::Add(p.j, a.l)), L::Half(L::Add(p.l, p.r)), L::Half(L::Add(a.j, b.j))};
    else
        return {L::Quarter(L::Add(L::Add(p.l, p.r), L::Add(a.j, b.j))), p.j,
                L::Quarter(L::Add(L::Add(a.l, a.r), L::Add(b.l, b.r)))};
}

// kStep pixels from column c (the pointers are at c): the first sample of each lane is column c + 2k, green
// when GreenFirst.
template <class L, bool GreenFirst>
__attribute__((always_inline)) inline void BilinearStep(const typename L::T* above, const typename L::T* cur,
                                                        const typename L::T* below, typename L::T* dst,
                                                        int spp, int chA) {
    using T = typename L::T;
    using V = typename L::V;
    // Columns c + 2k (e), c + 2k + 1 (o), c + 2k - 1 (w) and c + 2k + 2 (x).
    struct Cols {
        V e, o, w, x;
    };
    auto cols = [](const T* s) {
        const V m = L::Load(s);
        return Cols{L::Even(m), L::Odd(m), L::Even(L::Load(s - 1)), L::Odd(L::Load(s + 1))};
    };
    const Cols a = cols(above), p = cols(cur), b = cols(below);
    const BilinearPlanes<L> ev =
        BilinearSite<L, GreenFirst>({a.e, a.w, a.o}, {p.e, p.w, p.o}, {b.e, b.w, b.o});
    const BilinearPlanes<L> od =
        BilinearSite<L, !GreenFirst>({a.o, a.e, a.x}, {p.o, p.e, p.x}, {b.o, b.e, b.x});
    const V g = L::Join(ev.g, od.g), own = L::Join(ev.a, od.a), other = L::Join(ev.b, od.b);
    if (chA == 0)
        L::Store(dst, spp, own, g, other);
    else
        L::Store(dst, spp, other, g, own);
}

template <class L, bool GreenFirst>
int BilinearRun(const typename L::T* above, const typename L::T* cur, const typename L::T* below,
                typename L::T* out, int spp, int c0, int c1, int chA) {
    constexpr int K = L::kStep;
    auto step = [&](int c) __attribute__((always_inline)) {
        BilinearStep<L, GreenFirst>(above + c, cur + c, below + c, out + static_cast<std::ptrdiff_t>(c) * spp,
                                    spp, chA);
    };
    int c = c0;
    for (; c + K <= c1; c += K)
        step(c);
    if (c < c1 && c > c0) {
        // The columns left: one more step that ends at c1 (or one before, to keep c0's parity) writes some
        // pixels of the last one again, with the same samples.
        const int s = c1 - K - ((c1 - K - c0) & 1);
        step(s);
        c = s + K;
    }
    return c;
}

// Columns [c0, c1) of an interior row as BilinearRowScalar with chB = 2 - chA; returns the first column left.
template <class L>
int BilinearRow(const typename L::T* above, const typename L::T* cur, const typename L::T* below,
                typename L::T* out, int spp, int c0, int c1, int chA, bool greenEven) {
    if (((c0 & 1) == 0) == greenEven) return BilinearRun<L, true>(above, cur, below, out, spp, c0, c1, chA);
    return BilinearRun<L, false>(above, cur, below, out, spp, c0, c1, chA);
}

} // namespace
} // namespace lvx::demosaic
