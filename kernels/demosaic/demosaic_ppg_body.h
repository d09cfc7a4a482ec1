// The vector row bodies of the PPG kernel for one lane set L (kernels/simd/lanes128.h, lanes256.h,
// lanes512.h, with the hue transit's mulDivNearf32 and sign32 (or withSign32 and sameSign32), and where it
// pays quotientTruncf64, added by each file that builds them): included, inside its target region and after
// its lane set, by each file that builds them for its level (demosaic_ppg_sse41.cpp for 128 bits,
// demosaic_ppg_simd.cpp for 256, demosaic_ppg_avx512.cpp for 512), so every definition here has internal
// linkage and each file keeps its own instructions. Conditions are what the lane set's comparisons give
// (vectors, or mask registers at 512 bits).
//
// A block is kN16 columns from an even column c0; the sites of one parity (kN32 of them) are worked in 32-bit
// lanes: Even of kN16 samples from c0 + parity + d gives, in each lane, the sample at c + d of those sites.
#pragma once

#include "kernels/demosaic/demosaic_ppg_rows.h"
#include "kernels/demosaic/demosaic_simd_store.h"

namespace lvx::demosaic {
namespace {

template <class L> struct PpgBody {
    using V = typename L::V;
    static constexpr int kBlock = L::kN16; // columns of a block

    // The kN16 samples from p, the even ones in the 32-bit lanes (the odd ones cleared).
    template <typename T> static V Even(const T* p) { return L::and_(L::load16(p), L::set32(0xFFFF)); }
    // Two parities' results (each in 32-bit lanes, below 2^16) as one block of kN16 columns.
    static V Merge(V even, V odd) { return L::or_(even, L::slli32(odd, 16)); }
    // Whether the lane set narrows two vectors of 32-bit lanes within each 128-bit lane (packu32InLane) and
    // picks bytes within them (shuffle8): then the two parities' results are merged by a narrowing that
    // clamps them below at 0 on the way.
    static constexpr bool kPacks = requires(V v) {
        L::packu32InLane(v, v);
        L::shuffle8(v, v);
        L::minu16(v, v);
    };
    // Two parities' results (each in 32-bit lanes) as one block of kN16 columns, each clamped to 0 .. 65535.
    static V PackMerge(V even, V odd) {
        // In each 128-bit lane the narrowing gives the even sites' four samples, then the odd ones'.
        alignas(16) static constexpr std::uint8_t kInterleave[16] = {0, 1, 8,  9,  2, 3, 10, 11,
                                                                     4, 5, 12, 13, 6, 7, 14, 15};
        return L::shuffle8(L::packu32InLane(even, odd), L::broadcast128(kInterleave));
    }
    // The block with the sites of one parity replaced.
    static V Put(V block, V v, int parity) {
        return parity == 0 ? L::or_(L::and_(block, L::set32(static_cast<int>(0xFFFF0000u))), v)
                           : L::or_(L::and_(block, L::set32(0xFFFF)), L::slli32(v, 16));
    }
    static V Clamp(V v, V maxval) { return L::min32(L::max32(v, L::zero()), maxval); }
    // v with the sign of s, where v is zero wherever s is: the lane set's own form of it if it has one (at
    // 512 bits a negation under a mask), else sign32.
    static V WithSign(V v, V s) {
        if constexpr (requires { L::withSign32(v, s); })
            return L::withSign32(v, s);
        else
            return L::sign32(v, s);
    }
    // Where b and e are both positive or both negative.
    static auto SameSign(V b, V e) {
        if constexpr (requires { L::sameSign32(b, e); })
            return L::sameSign32(b, e);
        else
            return L::gt32(L::sign32(b, e), L::zero());
    }
    // a / 4 truncated toward zero.
    static V Div4(V a) { return WithSign(L::srli32(L::abs32(a), 2), a); }
    static V AbsDiff(V a, V b) { return L::abs32(L::sub32(a, b)); }
    static V Times3(V a) { return L::add32(L::add32(a, a), a); }
    // The truncated quotient a * b / d of lanes with a, b below 2^16 and 0 <= b < d < 2^17. Rounded to the
    // nearest integer in single precision (within 2^-7 of the quotient before rounding) it is the quotient
    // or one more; the remainder against it, exact in 32 bits although a * b may not be (below 2^17 in
    // magnitude), is negative in the second case.
    static V MulDiv(V a, V b, V d) {
        const V q = L::mulDivNearf32(a, b, d);
        return L::add32(q, L::srai32(L::sub32(L::mullo32(a, b), L::mullo32(q, d)), 31));
    }
    static V HueTransit(V g1, V g2, V g3, V x1, V x3) {
        const V b = L::sub32(g2, g1), e = L::sub32(g3, g2), a = L::sub32(x3, x1);
        // g1 < g2 < g3 or g1 > g2 > g3: b and e of one sign, neither zero, and the transit adds to x1 the
        // quotient a * b / (b + e) truncated toward zero, below |a| in magnitude.
        const auto mono = SameSign(b, e);
        const V mean = L::add32(L::srai32(L::add32(x1, x3), 1), Div4(L::sub32(b, e)));
        // Where the lane set divides in double precision (quotientTruncf64), the quotient is exact there: the
        // product is, and the rounded quotient (within 2^-36 of it) stays short of the next integer in
        // magnitude, which is at least 1 / |b + e| away; other lanes divide by 1.
        if constexpr (requires { L::quotientTruncf64(a, b, e); })
            return L::blend32(
                mono, mean,
                L::add32(x1, L::quotientTruncf64(a, b, L::blend32(mono, L::set32(1), L::add32(b, e)))));
        // Else b / (b + e) = |b| / (|b| + |e|), so the transit is a * |b| / (|b| + |e|) with the sign of a;
        // other lanes divide by at least 1 and more than |b|, which keeps every step in range.
        const V ub = L::abs32(b);
        const V ud = L::add32(ub, L::max32(L::abs32(e), L::set32(1)));
        const V transit = L::add32(x1, WithSign(MulDiv(L::abs32(a), ub, ud), a));
        return L::blend32(mono, mean, transit);
    }
    // Calls block(c0) for blocks from column 2 on, the last one at the last even column where every load (up
    // to kN16 samples from c0 + 3) stays in the row and the block's last column is interior, so that it may
    // cover columns of the one before it again: a block reads the raw rows, the greens and the diagonal
    // differences of the rows above, none of which a block writes. Answers the first column after the blocks
    // (2 if none fits).
    template <class Block> static int Blocks(int width, const Block& block) {
        const int last = (width - 4 - kBlock) & ~1;
        if (last < 2) return 2;
        for (int c0 = 2;; c0 = c0 + kBlock < last ? c0 + kBlock : last) {
            block(c0);
            if (c0 == last) return last + kBlock;
        }
    }

    template <typename T> static int GreenRow(const PpgRowSet<T>& s, T* g, int width, int gp, int maxval) {
        return gp == 0 ? GreenRowOf<0>(s, g, width, maxval) : GreenRowOf<1>(s, g, width, maxval);
    }
    // Whether the colour body keeps the diagonal differences of each row for the two rows below
    // (PpgDiagonals): at 512 bits the loads of the kept rows cost more than finding them again.
    static constexpr bool kKeepsDiagonals = L::kBytes < 64;
    // Whether the colour body writes the output pixels itself: with 16-bit samples, whose block of kN16
    // columns is a vector of each plane.
    template <typename T> static constexpr bool kColourPixels = sizeof(T) == 2;
    // Where the colour body puts a block's two other colours (A and B, each a block of kN16 columns).
    template <typename T> struct Output {
        T* A;
        T* B;
        T* out;
        int spp;
        int own;
        void Put(int c0, V a, V b, const T* g) const {
            if constexpr (kColourPixels<T>) {
                const V green = L::load16(g + c0);
                if (own == 0)
                    simd::StorePixels(out + c0 * spp, spp, a, green, b);
                else
                    simd::StorePixels(out + c0 * spp, spp, b, green, a);
            } else {
                L::store16(A + c0, a);
                L::store16(B + c0, b);
            }
        }
    };
    template <typename T>
    static int ColourRow(const PpgRowSet<T>& s, const T* gU, const T* g, const T* gD, T* A, T* B, int width,
                         int gp, int maxval, const PpgDiagonals& d0, const PpgDiagonals& d1,
                         const PpgDiagonals& d2, T* out, int spp, int own) {
        const Output<T> o{A, B, out, spp, own};
        return gp == 0 ? ColourRowOf<0>(s, gU, g, gD, o, width, maxval, d0, d1, d2)
                       : ColourRowOf<1>(s, gU, g, gD, o, width, maxval, d0, d1, d2);
    }

    // The rows with the green sites' column parity gp fixed, so that the blocks' loads at equal columns are
    // one load.
    template <int gp, typename T> static int GreenRowOf(const PpgRowSet<T>& s, T* g, int width, int maxval) {
        const V mx = L::set32(maxval);
        constexpr int q = 1 - gp;
        // The rows in locals: the stores into g could otherwise be taken to change them.
        const T *const m2 = s.m2, *const m1 = s.m1, *const z = s.z, *const p1 = s.p1, *const p2 = s.p2;
        return Blocks(width, [&](int c0) {
            const int b = c0 + q;
            const V P = Even(z + b);
            const V zl = Even(z + b - 1), zr = Even(z + b + 1), zll = Even(z + b - 2), zrr = Even(z + b + 2);
            const V M2 = Even(m2 + b), M1 = Even(m1 + b), P1 = Even(p1 + b), P2 = Even(p2 + b);
            const V vert = AbsDiff(M1, P1), horz = AbsDiff(zl, zr);
            V bestGrad = L::add32(L::slli32(AbsDiff(M2, P), 1), vert);
            V bestEst = L::sub32(L::add32(Times3(M1), P1), M2);
            // The first direction of the least gradient.
            const auto pick = [&](V grad, V est) {
                bestEst = L::blend32(L::gt32(bestGrad, grad), bestEst, est);
                bestGrad = L::min32(bestGrad, grad);
            };
            pick(L::add32(L::slli32(AbsDiff(zrr, P), 1), horz), L::sub32(L::add32(Times3(zr), zl), zrr));
            pick(L::add32(L::slli32(AbsDiff(zll, P), 1), horz), L::sub32(L::add32(Times3(zl), zr), zll));
            pick(L::add32(L::slli32(AbsDiff(P2, P), 1), vert), L::sub32(L::add32(Times3(P1), M1), P2));
            const V green = Clamp(Div4(L::add32(P, bestEst)), mx);
            L::store16(g + c0, Put(L::load16(z + c0), green, q));
        });
    }

    template <int gp, typename T>
    static int ColourRowOf(const PpgRowSet<T>& s, const T* gU, const T* g, const T* gD, const Output<T>& o,
                           int width, int maxval, const PpgDiagonals& d0, const PpgDiagonals& d1,
                           const PpgDiagonals& d2) {
        const V mx = L::set32(maxval);
        constexpr int q = 1 - gp;
        // The rows in locals: the stores into the output and d0 could otherwise be taken to change them.
        const T *const m2 = s.m2, *const m1 = s.m1, *const z = s.z, *const p1 = s.p1, *const p2 = s.p2;
        std::int32_t *const ne = d0.ne, *const nw = d0.nw, *const gne = d0.gne, *const gnw = d0.gnw;
        const std::int32_t *const ne1 = d1.ne, *const nw1 = d1.nw, *const gne1 = d1.gne, *const gnw1 = d1.gnw,
                                  *const ne2 = d2.ne, *const nw2 = d2.nw;
        return Blocks(width, [&](int c0) {
            // Green sites: along the row (into A, beside the other sites' own samples) and along the column.
            int b = c0 + gp;
            V P = Even(z + b);
            const V own = Even(z + c0 + q);
            const V rowTransit =
                HueTransit(Even(g + b - 1), P, Even(g + b + 1), Even(z + b - 1), Even(z + b + 1));
            V blockA;
            if constexpr (kPacks) {
                const V alongRow = L::min32(rowTransit, mx);
                blockA = gp == 0 ? PackMerge(alongRow, own) : PackMerge(own, alongRow);
            } else {
                const V alongRow = Clamp(rowTransit, mx);
                blockA = gp == 0 ? Merge(alongRow, own) : Merge(own, alongRow);
            }
            const V alongCol = HueTransit(Even(gU + b), P, Even(gD + b), Even(m1 + b), Even(p1 + b));
            // The other sites: the third colour along the flatter diagonal.
            b = c0 + q;
            P = own;
            const V gc = Even(g + b);
            const V gNE = Even(gU + b + 1), gNW = Even(gU + b - 1), gSE = Even(gD + b + 1),
                    gSW = Even(gD + b - 1);
            const V m1r = Even(m1 + b + 1), m1l = Even(m1 + b - 1), p1r = Even(p1 + b + 1),
                    p1l = Even(p1 + b - 1);
            V nesw, nwse;
            if constexpr (kKeepsDiagonals) {
                // This row's diagonal differences (sites k from c0 / 2), then the sums with the two rows
                // above: columns c + 1 and c - 1 of row r - 1 are its sites k + q and k + q - 1, columns
                // c + 2 and c - 2 of row r - 2 its sites k + 1 and k - 1.
                const int k = c0 / 2;
                const V dne = AbsDiff(Even(p2 + b - 2), P), dnw = AbsDiff(Even(p2 + b + 2), P);
                const V dgne = AbsDiff(gc, gSW), dgnw = AbsDiff(gc, gSE);
                L::storeu(ne + k, dne);
                L::storeu(nw + k, dnw);
                L::storeu(gne + k, dgne);
                L::storeu(gnw + k, dgnw);
                nesw = L::add32(
                    L::add32(L::add32(dne, L::loadu(ne2 + k + 1)), L::add32(L::loadu(ne1 + k + q), dgne)),
                    L::loadu(gne1 + k + q));
                nwse = L::add32(
                    L::add32(L::add32(dnw, L::loadu(nw2 + k - 1)), L::add32(L::loadu(nw1 + k + q - 1), dgnw)),
                    L::loadu(gnw1 + k + q - 1));
            } else {
                nesw = L::add32(L::add32(L::add32(AbsDiff(Even(p2 + b - 2), P), AbsDiff(Even(m2 + b + 2), P)),
                                         L::add32(AbsDiff(m1r, p1l), AbsDiff(gc, gSW))),
                                AbsDiff(gNE, gc));
                nwse = L::add32(L::add32(L::add32(AbsDiff(Even(p2 + b + 2), P), AbsDiff(Even(m2 + b - 2), P)),
                                         L::add32(AbsDiff(m1l, p1r), AbsDiff(gc, gSE))),
                                AbsDiff(gNW, gc));
            }
            const auto nw = L::gt32(nesw, nwse);
            const V third = HueTransit(L::blend32(nw, gNE, gNW), gc, L::blend32(nw, gSW, gSE),
                                       L::blend32(nw, m1r, m1l), L::blend32(nw, p1l, p1r));
            if constexpr (kPacks)
                o.Put(c0, blockA,
                      L::minu16(gp == 0 ? PackMerge(alongCol, third) : PackMerge(third, alongCol),
                                L::set16(maxval)),
                      g);
            else
                o.Put(c0, blockA,
                      gp == 0 ? Merge(Clamp(alongCol, mx), Clamp(third, mx))
                              : Merge(Clamp(third, mx), Clamp(alongCol, mx)),
                      g);
        });
    }

    template <typename T> static int Pixels(const T* const planes[3], T* out, int spp, int from, int to) {
        constexpr int kPixels = L::kBytes / static_cast<int>(sizeof(T));
        const auto store = [&](int c) {
            simd::StorePixels(out + c * spp, spp, L::loadu(planes[0] + c), L::loadu(planes[1] + c),
                              L::loadu(planes[2] + c));
        };
        if (to - from + 1 < kPixels) return from;
        for (int c = from; c + kPixels - 1 < to; c += kPixels)
            store(c);
        store(to - kPixels + 1); // the last run of pixels may cover some of the one before it again
        return to + 1;
    }
};

} // namespace
} // namespace lvx::demosaic
