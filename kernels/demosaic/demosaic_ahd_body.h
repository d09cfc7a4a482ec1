// The vector bodies of the AHD kernel that work in 32-bit lanes, for one lane set L
// (kernels/simd/lanes128.h): included, inside its target region and after its lane set, by each file that
// builds them for its level (demosaic_ahd_sse41.cpp for 128 bits, demosaic_ahd_simd.cpp for 256,
// demosaic_ahd_avx512.cpp for 512), so every definition here has internal linkage and each file keeps its own
// instructions. Each body does the columns of whole vectors and answers the first column it did not write;
// the plain code does the rest. What each body computes: AhdVectorBodies (demosaic_ahd_rows.h).
#pragma once

#include "kernels/demosaic/demosaic_ahd_networks.h"
#include "kernels/demosaic/demosaic_ahd_rows.h"

namespace lvx::demosaic {
namespace {

// The steps 1 .. width - 3 + 2 (lanes - 1) of a median sweep of `lanes` lanes (AhdMedianSweep) in order, each
// told whether a lane may lie outside the interior at it (std::true_type: its column t - 2 j below 2 or above
// width - 3), which the steps 2 lanes .. width - 3 leave out.
template <typename Step>
__attribute__((always_inline)) inline void MedianSweepSteps(int lanes, int width, Step&& step) {
    const int last = width - 3 + 2 * (lanes - 1);
    int t = 1;
    for (; t <= last && t < 2 * lanes; ++t)
        step(t, std::true_type{});
    for (; t <= width - 3; ++t)
        step(t, std::false_type{});
    for (; t <= last; ++t)
        step(t, std::true_type{});
}

template <class L> struct AhdBody {
    using V = typename L::V;
    static constexpr int kN = L::kN32;

    static V Clamp(V v, V top) { return L::min32(L::max32(v, L::zero()), top); }
    static V AbsDiff(V a, V b) { return L::abs32(L::sub32(a, b)); }
    // A quarter and a half of possibly negative sums, rounded to the nearest integer with ties to even, as
    // the plain interpolation divides each sum once: a quarter as (x + 1 + bit 2 of x) >> 2.
    static V RoundQuarter(V x) {
        const V one = L::set32(1);
        return L::srai32(L::add32(L::add32(x, one), L::and_(L::srai32(x, 2), one)), 2);
    }
    // The halving of the interpolation: ties to even (one more than the floor where the two lowest bits are
    // set), the test of the bits beside the shift.
    static V HalfToEven(V x) {
        return L::inc32(L::srai32(x, 1), L::gt32(L::and_(x, L::set32(3)), L::set32(2)));
    }
    static V RoundHalf(V x) { return HalfToEven(x); }

    // Blocks of 2 kN columns, the green pixels' lanes apart from the others (LoadPairs): at the others,
    // the greens of both candidates from the green columns beside them (in the block and in the one two
    // columns after, gp 0, or before, gp 1) and the pixels two columns away (the other pixels of the blocks
    // two columns before and after), or the rows above and below.
    template <typename T>
    static int Greens(const T* const raw[5], T* gH, T* gV, int width, int gp, int maxval) {
        const T* m2 = raw[0];
        const T* m1 = raw[1];
        const T* z = raw[2];
        const T* p1 = raw[3];
        const T* p2 = raw[4];
        const V top = L::set32(maxval);
        // 2 (a + b + P) - c - d, divided once.
        auto green = [](V a, V b, V P, V c, V d) {
            return RoundQuarter(L::sub32(L::sub32(L::slli32(L::add32(L::add32(a, b), P), 1), c), d));
        };
        const std::ptrdiff_t greenShift = gp == 0 ? 2 : -2;
        int c = 2;
        for (; c + 2 * kN - 1 <= width - 3; c += 2 * kN) {
            V G, P, G2, ignore, before, after, up, down, up2, down2;
            GreenLanes(z + c, gp, G, P);
            GreenLanes(z + c + greenShift, gp, G2, ignore);
            GreenLanes(z + c - 2, gp, ignore, before);
            GreenLanes(z + c + 2, gp, ignore, after);
            GreenLanes(m1 + c, gp, ignore, up);
            GreenLanes(p1 + c, gp, ignore, down);
            GreenLanes(m2 + c, gp, ignore, up2);
            GreenLanes(p2 + c, gp, ignore, down2);
            // Left and right: the block's own green lanes and those of the shifted block.
            const V left = gp == 0 ? G : G2, right = gp == 0 ? G2 : G;
            const V gh = green(left, right, P, after, before);
            const V gv = green(up, down, P, up2, down2);
            StoreGreenLanes(gH + c, gp, G, Clamp(gh, top));
            StoreGreenLanes(gV + c, gp, G, Clamp(gv, top));
        }
        return c;
    }

    // The samples of 2 kN columns from p: those of the even columns (p[0], p[2], ...) and of the odd ones in
    // 32-bit lanes; and back.
    template <typename T> static void LoadPairs(const T* p, V& even, V& odd) {
        const V v = L::load16(p);
        even = L::and_(v, L::set32(0xFFFF));
        odd = L::srli32(v, 16);
    }
    template <typename T> static void StorePairs(T* p, V even, V odd) {
        L::store16(p, L::or_(even, L::slli32(odd, 16)));
    }

    // The same with the lanes of the green columns (those of parity gp) first.
    template <typename T> static void GreenLanes(const T* p, int gp, V& green, V& other) {
        if (gp == 0)
            LoadPairs(p, green, other);
        else
            LoadPairs(p, other, green);
    }
    template <typename T> static void StoreGreenLanes(T* p, int gp, V green, V other) {
        if (gp == 0)
            StorePairs(p, green, other);
        else
            StorePairs(p, other, green);
    }

    // 2 kN columns a block, the green pixels' lanes apart from the colour pixels' ones, so that each lane
    // computes only its own pixel's rule. A colour pixel's diagonal neighbours are the green columns beside
    // it in the rows above and below, a green pixel's left and right neighbours the colour columns beside
    // it: the lanes of the block two columns before or after.
    template <typename T>
    static int Colours(const T* up, const T* z, const T* down, const T* gu, T* o, const T* gd, int width,
                       int gp, int own, int maxval) {
        const std::ptrdiff_t w = width;
        const T* g = o + w;
        T* ownPlane = o + own * w;
        T* otherPlane = o + (2 - own) * w;
        const V top = L::set32(maxval);
        // The colour pixels' neighbours on the other side than the block's own green lanes: the green
        // lanes of the block two columns after (gp 0) or before (gp 1); and the green pixels' likewise.
        const std::ptrdiff_t greenShift = gp == 0 ? 2 : -2;
        int c = 2;
        for (; c + 2 * kN - 1 <= width - 3; c += 2 * kN) {
            V Pg, Pc, ug, uc, dg, dc, gug, guc, gdg, gdc, gg, gc;
            GreenLanes(z + c, gp, Pg, Pc);
            GreenLanes(up + c, gp, ug, uc);
            GreenLanes(down + c, gp, dg, dc);
            GreenLanes(gu + c, gp, gug, guc);
            GreenLanes(gd + c, gp, gdg, gdc);
            GreenLanes(g + c, gp, gg, gc);
            // Above and below each green pixel: the raw sample less the candidate's green.
            const V du = L::sub32(ug, gug), dd = L::sub32(dg, gdg);
            V ug2, gug2, dg2, gdg2, ignore;
            GreenLanes(up + c + greenShift, gp, ug2, ignore);
            GreenLanes(gu + c + greenShift, gp, gug2, ignore);
            GreenLanes(down + c + greenShift, gp, dg2, ignore);
            GreenLanes(gd + c + greenShift, gp, gdg2, ignore);
            const V du2 = L::sub32(ug2, gug2), dd2 = L::sub32(dg2, gdg2);
            // Left and right of each green pixel: the colour lanes of this block and of the one two columns
            // before (gp 0) or after (gp 1).
            V zc2, gc2;
            GreenLanes(z + c - greenShift, gp, ignore, zc2);
            GreenLanes(g + c - greenShift, gp, ignore, gc2);
            const V zgc = L::sub32(Pc, gc), zgc2 = L::sub32(zc2, gc2);
            // Colour pixels: the other colour from the four diagonal neighbours' differences to their greens
            // (left above, right above, left below, right below).
            const V duLeft = gp == 0 ? du : du2, duRight = gp == 0 ? du2 : du;
            const V ddLeft = gp == 0 ? dd : dd2, ddRight = gp == 0 ? dd2 : dd;
            const V x =
                L::add32(gc, RoundQuarter(L::add32(L::add32(duLeft, duRight), L::add32(ddLeft, ddRight))));
            // Green pixels: the row's colour from the right and the left, the other from above and below.
            const V hv = L::add32(Pg, RoundHalf(L::add32(zgc, zgc2)));
            const V vv = L::add32(Pg, RoundHalf(L::add32(du, dd)));
            const V ownGreen = Clamp(hv, top), otherGreen = Clamp(vv, top), otherColour = Clamp(x, top);
            StoreGreenLanes(ownPlane + c, gp, ownGreen, Pc);
            StoreGreenLanes(otherPlane + c, gp, otherGreen, otherColour);
        }
        return c;
    }

    // The coefficients and the order of the sums of the plain conversion, in the same doubles, each product
    // and sum rounded on its own. The sums are truncated first and clamped as integers: a sum above maxval
    // truncates to maxval or more, one below 0 to 0 or less, so the samples are those of the sums clamped
    // and then truncated. Where maxval is the sample's largest value the narrowing store's saturation is that
    // clamp.
    template <typename T>
    static int LumaChroma(const T* const rgb[3], int from, int to, T* const ycc[3], int maxval) {
        return maxval == (sizeof(T) == 1 ? 0xFF : 0xFFFF) ? LumaChromaOf<false>(rgb, from, to, ycc, maxval)
                                                          : LumaChromaOf<true>(rgb, from, to, ycc, maxval);
    }
    template <bool kClamp, typename T>
    static int LumaChromaOf(const T* const rgb[3], int from, int to, T* const ycc[3], int maxval) {
        const AhdYccCoefficients coeff = AhdYcc(maxval);
        const auto& m = coeff.m;
        const auto& add = coeff.offset;
        const V top = L::set32(maxval);
        auto convert = [&](typename L::D r, typename L::D g, typename L::D b, int o) {
            typename L::D v = L::dadd(L::dmul(r, L::dset1(m[o][0])), L::dmul(g, L::dset1(m[o][1])));
            v = L::dadd(v, L::dmul(b, L::dset1(m[o][2])));
            return L::dadd(v, L::dset1(add[o]));
        };
        int c = from;
        for (; c + kN - 1 <= to; c += kN) {
            const V r = L::load32(rgb[0] + c), g = L::load32(rgb[1] + c), b = L::load32(rgb[2] + c);
            for (int o = 0; o < 3; ++o) {
                const V v = L::fromD(convert(L::dlo(r), L::dlo(g), L::dlo(b), o),
                                     convert(L::dhi(r), L::dhi(g), L::dhi(b), o));
                L::store32(ycc[o] + c, kClamp ? Clamp(v, top) : v);
            }
        }
        return c;
    }

    // The integer square root of unsigned lanes: an 8-bit sum (below 2^17) in floats, whose correctly rounded
    // root of an integer that small truncates to the integer root; a 16-bit one (at most 0.88 * 2^32) from an
    // estimate at most one below it, one added where the next integer's square is still within the lane.
    template <typename T> static V Root(V v) {
        if constexpr (sizeof(T) == 1) {
            return L::rootf32(v);
        } else {
            const V low = L::rootLow32(v), next = L::add32(low, L::set32(1));
            return L::inc32(low, L::leu32(L::mullo32(next, next), v));
        }
    }

    template <typename T> static int Counts(const T* const yc[2][3], int width, T* homoH, T* homoV) {
        const std::ptrdiff_t w = width;
        const T* hY = yc[0][1];
        const T* vY = yc[1][1];
        // The squared chroma distance between entry i of row a and entry j of row b (Cb at +w, Cr at +2w), an
        // unsigned lane: the chroma of two colours of the RGB cube lie at most 0.88 * 2^32 apart squared at
        // 16 bits.
        auto dist = [w](const T* a, std::ptrdiff_t i, const T* b, std::ptrdiff_t j) {
            const V db = L::sub32(L::load32(a + w + i), L::load32(b + w + j));
            const V dr = L::sub32(L::load32(a + 2 * w + i), L::load32(b + 2 * w + j));
            return L::add32(L::mullo32(db, db), L::mullo32(dr, dr));
        };
        const V most = L::set32(sizeof(T) == 1 ? 0xFF : 0xFFFF);
        // The luma step and the squared chroma distance from entry c of row mid (luma ctr there) to entry i
        // of row `row`.
        struct Step {
            V luma, dist;
        };
        auto step = [&](const T* row, std::ptrdiff_t i, const T* mid, int c, V ctr) {
            return Step{AbsDiff(L::load32(row + i), ctr), dist(row, i, mid, c)};
        };
        // Each candidate's steps to the right of the previous vector's columns.
        Step lastRight[2] = {{L::zero(), L::zero()}, {L::zero(), L::zero()}};
        // Candidate k's step to the left of columns x.. (luma ctr there), given its step to their right: the
        // step to the right of the column before, which the previous vector found (the first vector finds
        // it).
        auto leftStep = [&](int k, int x, V ctr, const Step& right) {
            const T* mid = yc[k][1];
            const Step left = x == 2 ? step(mid, x - 1, mid, x, ctr)
                                     : Step{L::shiftIn32(lastRight[k].luma, right.luma),
                                            L::shiftIn32(lastRight[k].dist, right.dist)};
            lastRight[k] = right;
            return left;
        };
        // Chunks of columns in two passes, the thresholds first (their square roots overlap from one vector
        // to the next), then the counts.
        constexpr int kChunk = 8;
        V lumaThr[kChunk], chromaThr[kChunk];
        Step along[kChunk][2][2];
        int c = 2;
        while (c + kN - 1 <= width - 3) {
            const int n = (width - 2 - c) / kN < kChunk ? (width - 2 - c) / kN : kChunk;
            for (int j = 0; j < n; ++j) {
                const int x = c + j * kN;
                const V ctr[2] = {L::load32(hY + x), L::load32(vY + x)};
                Step* a[2] = {along[j][0], along[j][1]};
                a[0][1] = step(hY, x + 1, hY, x, ctr[0]);
                a[0][0] = leftStep(0, x, ctr[0], a[0][1]);
                a[1][0] = step(yc[1][0], x, vY, x, ctr[1]);
                a[1][1] = step(yc[1][2], x, vY, x, ctr[1]);
                lumaThr[j] =
                    L::min32(L::max32(a[0][0].luma, a[0][1].luma), L::max32(a[1][0].luma, a[1][1].luma));
                const V dh = L::maxu32(a[0][0].dist, a[0][1].dist);
                const V dv = L::maxu32(a[1][0].dist, a[1][1].dist);
                const V chroma = L::min32(Root<T>(L::minu32(dh, dv)), most);
                chromaThr[j] = L::mullo32(chroma, chroma);
            }
            for (int j = 0; j < n; ++j) {
                const int x = c + j * kN;
                const V ctr[2] = {L::load32(hY + x), L::load32(vY + x)};
                const V luma = lumaThr[j], t2 = chromaThr[j];
                // A neighbour counts when neither step exceeds its threshold.
                auto counted = [&](V count, const Step& s) {
                    return L::inc32(count, L::mandnot(L::gt32(s.luma, luma), L::leu32(s.dist, t2)));
                };
                V count[2];
                for (int k = 0; k < 2; ++k)
                    count[k] = counted(counted(L::set32(1), along[j][k][0]), along[j][k][1]);
                count[0] = counted(count[0], step(yc[0][0], x, hY, x, ctr[0]));
                count[0] = counted(count[0], step(yc[0][2], x, hY, x, ctr[0]));
                const Step right = step(vY, x + 1, vY, x, ctr[1]);
                count[1] = counted(counted(count[1], leftStep(1, x, ctr[1], right)), right);
                L::store32(homoH + x, count[0]);
                L::store32(homoV + x, count[1]);
            }
            c += n * kN;
        }
        return c;
    }

    // These bodies into b.
    template <typename T> static void Fill(AhdVectorBodies<T>& b) {
        b.greens = &Greens<T>;
        b.colours = &Colours<T>;
        b.lumaChroma = &LumaChroma<T>;
        b.counts = &Counts<T>;
        b.medianStats = &MedianStats;
        b.medianSweep = &MedianSweep;
        b.medianLanes = kN;
        // The copies into and out of the batch follow its lanes: each level gives its own, or none.
        b.medianSkew = nullptr;
        b.medianUnskew = nullptr;
        b.medianSweepNarrow = nullptr;
        b.medianNarrowLanes = 0;
        b.medianNarrowSkew = nullptr;
        b.medianNarrowUnskew = nullptr;
    }

    // The median pass over a batch of kN rows (AhdMedianSweep), lane j refining row r + j: at step t lane j
    // refines column t - 2 j, so the lane above has refined the columns up to the one after it, and the
    // lane's previous step is its left neighbour. A lane outside the interior keeps its pixel's differences
    // as they are, for the lanes and steps that read them. Ranks as the plain pass takes them
    // (MedianRowRanked): ranks 2..4 of the seven neighbours other than the left one; and the sorted
    // differences of those above, right and below, the left one placed among them: the middle two of the
    // four, which are the negated middle two of the negated differences the green takes.
    static void MedianSweep(const std::int32_t* const above[2], std::int32_t* const skewed[3], int row,
                            int width, int maxval) {
        constexpr std::ptrdiff_t S = kN + 1;
        alignas(64) static constexpr std::int32_t kSkew[16] = {0,  2,  4,  6,  8,  10, 12, 14,
                                                               16, 18, 20, 22, 24, 26, 28, 30};
        const V skew = L::load32(kSkew);
        const V top = L::set32(maxval), one = L::set32(1), end = L::set32(width - 2);
        const auto exchange = [](V& a, V& b) {
            const V lo = L::min32(a, b);
            b = L::max32(a, b);
            a = lo;
        };
        const auto rank34 = [](V x, const V* s) {
            return L::add32(L::min32(L::max32(x, s[0]), s[1]), L::min32(L::max32(x, s[1]), s[2]));
        };
        // Per difference (sample 2, sample 0): the refined ones above at the columns left of and at each
        // lane's own, and the lane's refined left one, carried from step to step; the unrefined ones (the
        // lane's own, right of it and the row below) are read from the skewed rows, which the sweep
        // overwrites only at the step it is at.
        V up[2][2], left[2];
        for (int k = 0; k < 2; ++k) {
            up[k][0] = L::shiftUp32(L::zero(), above[k][0]);
            up[k][1] = L::shiftUp32(L::zero(), above[k][1]);
            left[k] = L::zero();
        }
        // Per lane, (row + j) kAhdTieRow + (t - 2 j) kAhdTieColumn at step t, whose top bit is the tie bit of
        // its pixel (AhdMedianTie).
        alignas(64) std::int32_t start[16] = {};
        for (int j = 0; j < kN; ++j)
            start[j] = static_cast<std::int32_t>(static_cast<std::uint32_t>(row + j) * kAhdTieRow +
                                                 static_cast<std::uint32_t>(1 - 2 * j) * kAhdTieColumn);
        V place = L::load32(start);
        const V along = L::set32(static_cast<std::int32_t>(kAhdTieColumn));
        // Step t; kEdge where a lane may lie outside the interior (its column t - 2 j below 2 or above
        // width - 3), which the steps 2 kN .. width - 3 leave out.
        const auto step = [&](int t, auto edge) __attribute__((always_inline)) {
            const V tie = L::srli32(place, 31), tieOne = L::add32(tie, one);
            place = L::add32(place, along);
            const V green = L::load32(skewed[2] + t * S);
            // Per difference: the refined sample (s2 or s0) and the negated share of the refined green.
            V refined[2], share[2];
#pragma GCC unroll 2
            for (int k = 0; k < 2; ++k) {
                const V right = L::load32(skewed[k] + (t + 1) * S);
                const V down = L::load32(skewed[k] + (t + 2) * S + 1);
                const V upRight = L::shiftUp32(left[k], above[k][t + 1]);
                V v[7] = {up[k][0],
                          up[k][1],
                          upRight,
                          right,
                          L::load32(skewed[k] + (t + 1) * S + 1),
                          down,
                          L::load32(skewed[k] + (t + 3) * S + 1)};
                V u[3] = {up[k][1], right, down};
                Select7(v, exchange);
                Sort3(u, exchange);
                refined[k] = Clamp(L::add32(green, L::srai32(L::add32(rank34(left[k], v + 2), tie), 1)), top);
                share[k] = rank34(left[k], u);
                up[k][0] = up[k][1];
                up[k][1] = upRight;
            }
            const V s2 = refined[0], s0 = refined[1];
            const V sum = L::sub32(L::slli32(L::add32(s0, s2), 1), L::add32(share[0], share[1]));
            const V g = Clamp(L::srai32(L::add32(sum, tieOne), 2), top);
            if constexpr (decltype(edge)::value) {
                const V column = L::sub32(L::set32(t), skew);
                const auto inside = L::mand(L::gt32(column, one), L::gt32(end, column));
                left[0] = L::blend32(inside, L::load32(skewed[0] + t * S), L::sub32(s2, g));
                left[1] = L::blend32(inside, L::load32(skewed[1] + t * S), L::sub32(s0, g));
            } else {
                left[0] = L::sub32(s2, g);
                left[1] = L::sub32(s0, g);
            }
            L::store32(skewed[0] + t * S, s2);
            L::store32(skewed[1] + t * S, s0);
            L::store32(skewed[2] + t * S, g);
        };
        MedianSweepSteps(kN, width, step);
    }

    static int MedianStats(const std::int32_t* const d[6], int from, int to, std::int32_t* const S[12]) {
        const auto exchange = [](V& a, V& b) {
            const V lo = L::min32(a, b);
            b = L::max32(a, b);
            a = lo;
        };
        int c = from;
        for (; c + kN - 1 <= to; c += kN) {
            for (int k = 0; k < 2; ++k) {
                const std::int32_t* up = d[k] + c;
                const std::int32_t* mid = d[2 + k] + c;
                const std::int32_t* down = d[4 + k] + c;
                V v[7] = {L::load32(up - 1),   L::load32(up),   L::load32(up + 1),  L::load32(mid + 1),
                          L::load32(down - 1), L::load32(down), L::load32(down + 1)};
                V u[3] = {L::sub32(L::zero(), v[1]), L::sub32(L::zero(), v[3]), L::sub32(L::zero(), v[5])};
                Select7(v, exchange);
                Sort3(u, exchange);
                for (int i = 0; i < 3; ++i) {
                    L::store32(S[3 * k + i] + c, v[2 + i]);
                    L::store32(S[6 + 3 * k + i] + c, u[i]);
                }
            }
        }
        return c;
    }
};

} // namespace
} // namespace lvx::demosaic
