// The vector row bodies of the PPG kernel for one lane set L (demosaic_lanes128.h): included, inside its
// target region and after its lane set, by each file that builds them for its level (demosaic_ppg_sse41.cpp
// for 128 bits, demosaic_ppg_simd.cpp for 256), so every definition here has internal linkage and each file
// keeps its own instructions.
//
// A block is 2 kN columns from an even column c0; the sites of one parity (kN of them) are worked in 32-bit
// lanes: L::even of 2 kN samples from c0 + parity + d gives, in each lane, the sample at c + d of those
// sites. The hue transit divides in doubles, where the truncated quotient of two integers below 2^53 equals
// the integer quotient.
#pragma once

#include "kernels/demosaic/demosaic_ppg_rows.h"

namespace lvx::demosaic {
namespace {

template <class L> struct PpgBody {
    using V = typename L::V;
    static constexpr int kBlock = 2 * L::kN; // columns of a block

    // Two parities' results (each in 32-bit lanes, below 2^16) as one block of 2 kN columns.
    static V Merge(V even, V odd) { return L::or_(even, L::slli(odd, 16)); }
    // The block with the sites of one parity replaced.
    static V Put(V block, V v, int parity) {
        return parity == 0 ? L::or_(L::and_(block, L::set1(static_cast<int>(0xFFFF0000u))), v)
                           : L::or_(L::and_(block, L::set1(0xFFFF)), L::slli(v, 16));
    }
    static V Clamp(V v, V maxval) { return L::min(L::max(v, L::zero()), maxval); }
    // a / 4 truncated toward zero.
    static V Div4(V a) { return L::srai(L::add(a, L::and_(L::srai(a, 31), L::set1(3))), 2); }
    static V AbsDiff(V a, V b) { return L::abs(L::sub(a, b)); }
    // Truncated a * b / d for lanes where d is not zero (others give a value the caller discards).
    static V MulDiv(V a, V b, V d) {
        return L::fromD(L::ddiv(L::dmul(L::dlo(a), L::dlo(b)), L::dlo(d)),
                        L::ddiv(L::dmul(L::dhi(a), L::dhi(b)), L::dhi(d)));
    }
    static V HueTransit(V g1, V g2, V g3, V x1, V x3) {
        const auto mono =
            L::mor(L::mand(L::gt(g2, g1), L::gt(g3, g2)), L::mand(L::gt(g1, g2), L::gt(g2, g3)));
        const V a = L::sub(x3, x1), b = L::sub(g2, g1), d = L::sub(g3, g1);
        // Lanes off the monotone branch divide by a harmless 1.
        const V transit = L::add(x1, MulDiv(a, b, L::blend(mono, L::set1(1), d)));
        const V mean = L::add(L::srai(L::add(x1, x3), 1), Div4(L::sub(L::sub(L::add(g2, g2), g1), g3)));
        return L::blend(mono, mean, transit);
    }
    // Blocks may start at c0 while every load (up to 2 kN samples from c0 + 3) stays in the row and the
    // block's last column is interior.
    static bool BlockFits(int c0, int width) { return c0 + kBlock + 3 <= width - 1; }

    template <typename T> static int GreenRow(const PpgRowSet<T>& s, T* g, int width, int gp, int maxval) {
        const V mx = L::set1(maxval);
        const V three = L::set1(3);
        const int q = 1 - gp;
        int c0 = 2;
        for (; BlockFits(c0, width); c0 += kBlock) {
            const int b = c0 + q;
            const V P = L::even(s.z + b);
            const V zl = L::even(s.z + b - 1), zr = L::even(s.z + b + 1), zll = L::even(s.z + b - 2),
                    zrr = L::even(s.z + b + 2);
            const V M2 = L::even(s.m2 + b), M1 = L::even(s.m1 + b), P1 = L::even(s.p1 + b),
                    P2 = L::even(s.p2 + b);
            const V vert = AbsDiff(M1, P1), horz = AbsDiff(zl, zr);
            V bestGrad = L::add(L::slli(AbsDiff(M2, P), 1), vert);
            V bestEst = L::sub(L::add(L::mullo(M1, three), P1), M2);
            const V grad[3] = {L::add(L::slli(AbsDiff(zrr, P), 1), horz),
                               L::add(L::slli(AbsDiff(zll, P), 1), horz),
                               L::add(L::slli(AbsDiff(P2, P), 1), vert)};
            const V est[3] = {L::sub(L::add(L::mullo(zr, three), zl), zrr),
                              L::sub(L::add(L::mullo(zl, three), zr), zll),
                              L::sub(L::add(L::mullo(P1, three), M1), P2)};
            for (int i = 0; i < 3; ++i) {
                const auto less = L::gt(bestGrad, grad[i]);
                bestGrad = L::blend(less, bestGrad, grad[i]);
                bestEst = L::blend(less, bestEst, est[i]);
            }
            const V green = Clamp(Div4(L::add(P, bestEst)), mx);
            L::storePairs(g + c0, Put(L::pairs(s.z + c0), green, q));
        }
        return c0;
    }

    template <typename T>
    static int ColourRow(const PpgRowSet<T>& s, const T* gU, const T* g, const T* gD, T* A, T* B, int width,
                         int gp, int maxval) {
        const V mx = L::set1(maxval);
        const int q = 1 - gp;
        int c0 = 2;
        for (; BlockFits(c0, width); c0 += kBlock) {
            // Green sites: along the row and along the column.
            int b = c0 + gp;
            V P = L::even(s.z + b);
            const V alongRow = Clamp(HueTransit(L::even(g + b - 1), P, L::even(g + b + 1),
                                                L::even(s.z + b - 1), L::even(s.z + b + 1)),
                                     mx);
            const V alongCol = Clamp(
                HueTransit(L::even(gU + b), P, L::even(gD + b), L::even(s.m1 + b), L::even(s.p1 + b)), mx);
            // The other sites: the third colour along the flatter diagonal.
            b = c0 + q;
            P = L::even(s.z + b);
            const V gc = L::even(g + b);
            const V gNE = L::even(gU + b + 1), gNW = L::even(gU + b - 1), gSE = L::even(gD + b + 1),
                    gSW = L::even(gD + b - 1);
            const V m1r = L::even(s.m1 + b + 1), m1l = L::even(s.m1 + b - 1), p1r = L::even(s.p1 + b + 1),
                    p1l = L::even(s.p1 + b - 1);
            const V nesw =
                L::add(L::add(L::add(AbsDiff(L::even(s.p2 + b - 2), P), AbsDiff(L::even(s.m2 + b + 2), P)),
                              L::add(AbsDiff(m1r, p1l), AbsDiff(gc, gSW))),
                       AbsDiff(gNE, gc));
            const V nwse =
                L::add(L::add(L::add(AbsDiff(L::even(s.p2 + b + 2), P), AbsDiff(L::even(s.m2 + b - 2), P)),
                              L::add(AbsDiff(m1l, p1r), AbsDiff(gc, gSE))),
                       AbsDiff(gNW, gc));
            const auto nw = L::gt(nesw, nwse);
            const V third = Clamp(HueTransit(L::blend(nw, gNE, gNW), gc, L::blend(nw, gSW, gSE),
                                             L::blend(nw, m1r, m1l), L::blend(nw, p1l, p1r)),
                                  mx);
            L::storePairs(A + c0, Put(L::pairs(s.z + c0), alongRow, gp));
            L::storePairs(B + c0, gp == 0 ? Merge(alongCol, third) : Merge(third, alongCol));
        }
        return c0;
    }
};

} // namespace
} // namespace lvx::demosaic
