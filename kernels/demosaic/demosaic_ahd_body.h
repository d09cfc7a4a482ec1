// The vector bodies of the AHD kernel that work in 32-bit lanes, for one lane set L (demosaic_lanes128.h):
// included, inside its target region and after its lane set, by each file that builds them for its level
// (demosaic_ahd_sse41.cpp for 128 bits, demosaic_ahd_simd.cpp for 256, demosaic_ahd_avx512.cpp for 512), so
// every definition here has internal linkage and each file keeps its own instructions. Each body does the
// columns of whole vectors and answers the first column it did not write; the plain code does the rest. What
// each body computes: AhdVectorBodies (demosaic_ahd_rows.h).
#pragma once

#include "kernels/demosaic/demosaic_ahd_networks.h"
#include "kernels/demosaic/demosaic_ahd_rows.h"

namespace lvx::demosaic {
namespace {

template <class L> struct AhdBody {
    using V = typename L::V;
    static constexpr int kN = L::kN;

    static V Clamp(V v, V top) { return L::min(L::max(v, L::zero()), top); }
    static V AbsDiff(V a, V b) { return L::abs(L::sub(a, b)); }
    // Truncating divisions by 4 and 2 of possibly negative values.
    static V Div4(V x) { return L::srai(L::add(x, L::srli(L::srai(x, 31), 30)), 2); }
    static V Div2(V x) { return L::srai(L::add(x, L::srli(x, 31)), 1); }

    template <typename T>
    static int Greens(const T* const raw[5], T* gH, T* gV, int width, int gp, int maxval) {
        const T* m2 = raw[0];
        const T* m1 = raw[1];
        const T* z = raw[2];
        const T* p1 = raw[3];
        const T* p2 = raw[4];
        const V top = L::set1(maxval);
        // Blocks start at even columns: the green lanes are those of the parity gp.
        const auto green = L::parity(gp);
        auto half = [](V v) { return L::srli(v, 1); };
        auto quarter = [](V v) { return L::srli(v, 2); };
        int c = 2;
        for (; c + kN - 1 <= width - 3; c += kN) {
            const V P = L::load(z + c);
            const V gh =
                L::sub(L::sub(L::add(L::add(half(L::load(z + c - 1)), half(L::load(z + c + 1))), half(P)),
                              quarter(L::load(z + c + 2))),
                       quarter(L::load(z + c - 2)));
            const V gv = L::sub(L::sub(L::add(L::add(half(L::load(m1 + c)), half(L::load(p1 + c))), half(P)),
                                       quarter(L::load(m2 + c))),
                                quarter(L::load(p2 + c)));
            L::store(gH + c, L::blend(green, Clamp(gh, top), P));
            L::store(gV + c, L::blend(green, Clamp(gv, top), P));
        }
        return c;
    }

    template <typename T>
    static int Colours(const T* up, const T* z, const T* down, const T* gu, T* o, const T* gd, int width,
                       int gp, int own, int maxval) {
        const std::ptrdiff_t w = width;
        const T* g = o + w;
        T* ownPlane = o + own * w;
        T* otherPlane = o + (2 - own) * w;
        const V top = L::set1(maxval);
        const auto green = L::parity(gp);
        int c = 2;
        for (; c + kN - 1 <= width - 3; c += kN) {
            const V P = L::load(z + c);
            const V u0 = L::load(up + c - 1), u1 = L::load(up + c), u2 = L::load(up + c + 1);
            const V d0 = L::load(down + c - 1), d1 = L::load(down + c), d2 = L::load(down + c + 1);
            // Colour pixels: the other colour from the four diagonal neighbours' differences to their greens.
            V x = L::add(L::load(g + c), Div4(L::sub(u0, L::load(gu + c - 1))));
            x = L::add(x, Div4(L::sub(u2, L::load(gu + c + 1))));
            x = L::add(x, Div4(L::sub(d0, L::load(gd + c - 1))));
            x = L::add(x, Div4(L::sub(d2, L::load(gd + c + 1))));
            // Green pixels: the row's colour from the left and right, the other from above and below.
            const V hv = L::add(L::add(P, Div2(L::sub(L::load(z + c + 1), L::load(g + c + 1)))),
                                Div2(L::sub(L::load(z + c - 1), L::load(g + c - 1))));
            const V vv =
                L::add(L::add(P, Div2(L::sub(u1, L::load(gu + c)))), Div2(L::sub(d1, L::load(gd + c))));
            L::store(ownPlane + c, L::blend(green, P, Clamp(hv, top)));
            L::store(otherPlane + c, L::blend(green, Clamp(x, top), Clamp(vv, top)));
        }
        return c;
    }

    // The coefficients and the order of the sums of the plain conversion, in the same doubles, each product
    // and sum rounded on its own.
    template <typename T>
    static int LumaChroma(const T* const rgb[3], int from, int to, T* const ycc[3], int maxval) {
        const AhdYccCoefficients coeff = AhdYcc(maxval);
        const auto& m = coeff.m;
        const auto& add = coeff.offset;
        const typename L::D zero = L::dset1(0), top = L::dset1(maxval);
        auto convert = [&](typename L::D r, typename L::D g, typename L::D b, int o) {
            typename L::D v = L::dadd(L::dmul(r, L::dset1(m[o][0])), L::dmul(g, L::dset1(m[o][1])));
            v = L::dadd(v, L::dmul(b, L::dset1(m[o][2])));
            v = L::dadd(v, L::dset1(add[o]));
            return L::dmin(L::dmax(v, zero), top);
        };
        int c = from;
        for (; c + kN - 1 <= to; c += kN) {
            const V r = L::load(rgb[0] + c), g = L::load(rgb[1] + c), b = L::load(rgb[2] + c);
            for (int o = 0; o < 3; ++o)
                L::store(ycc[o] + c, L::fromD(convert(L::dlo(r), L::dlo(g), L::dlo(b), o),
                                              convert(L::dhi(r), L::dhi(g), L::dhi(b), o)));
        }
        return c;
    }

    // The integer square root of unsigned lanes: an 8-bit sum (below 2^17) in floats, a 16-bit one in
    // doubles; either correctly rounded root of an integer that small truncates to the integer root.
    template <typename T> static V Root(V v) {
        if constexpr (sizeof(T) == 1) {
            return L::rootf(v);
        } else {
            // Unsigned lanes as doubles: the lane less 2^31 (signed), then 2^31 added back.
            const V biased = L::sub(v, L::set1(static_cast<int>(0x80000000u)));
            const typename L::D shift = L::dset1(2147483648.0);
            return L::fromD(L::dsqrt(L::dadd(L::dlo(biased), shift)),
                            L::dsqrt(L::dadd(L::dhi(biased), shift)));
        }
    }

    template <typename T> static int Counts(const T* const yc[2][3], int width, T* homoH, T* homoV) {
        const std::ptrdiff_t w = width;
        const T* hY = yc[0][1];
        const T* vU = yc[1][0];
        const T* vY = yc[1][1];
        const T* vD = yc[1][2];
        T* homo[2] = {homoH, homoV};
        // The squared chroma distance between entry i of row a and entry j of row b (Cb at +w, Cr at +2w), an
        // unsigned lane: the chroma of two colours of the RGB cube lie at most 0.88 * 2^32 apart squared at
        // 16 bits.
        auto dist = [w](const T* a, std::ptrdiff_t i, const T* b, std::ptrdiff_t j) {
            const V db = L::sub(L::load(a + w + i), L::load(b + w + j));
            const V dr = L::sub(L::load(a + 2 * w + i), L::load(b + 2 * w + j));
            return L::add(L::mullo(db, db), L::mullo(dr, dr));
        };
        const V most = L::set1(sizeof(T) == 1 ? 0xFF : 0xFFFF);
        int c = 2;
        for (; c + kN - 1 <= width - 3; c += kN) {
            const V y0 = L::load(hY + c);
            const V lh = L::max(AbsDiff(L::load(hY + c - 1), y0), AbsDiff(L::load(hY + c + 1), y0));
            const V v0 = L::load(vY + c);
            const V lv = L::max(AbsDiff(L::load(vU + c), v0), AbsDiff(L::load(vD + c), v0));
            const V luma = L::min(lh, lv);
            const V dh = L::maxu(dist(hY, c - 1, hY, c), dist(hY, c + 1, hY, c));
            const V dv = L::maxu(dist(vU, c, vY, c), dist(vD, c, vY, c));
            const V chroma = L::min(Root<T>(L::minu(dh, dv)), most);
            const V t2 = L::mullo(chroma, chroma);
            for (int k = 0; k < 2; ++k) {
                const T* above = yc[k][0];
                const T* mid = yc[k][1];
                const T* below = yc[k][2];
                const V ctr = L::load(mid + c);
                const std::pair<const T*, std::ptrdiff_t> nb[4] = {
                    {below, c}, {mid, c + 1}, {mid, c - 1}, {above, c}};
                V count = L::set1(1);
                for (const auto& [row, i] : nb)
                    count = L::inc(count, L::mand(L::le(AbsDiff(L::load(row + i), ctr), luma),
                                                  L::leu(dist(row, i, mid, c), t2)));
                L::store(homo[k] + c, count);
            }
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
    }

    static int MedianStats(const std::int32_t* const d[6], int from, int to, std::int32_t* const S[12]) {
        const auto exchange = [](V& a, V& b) {
            const V lo = L::min(a, b);
            b = L::max(a, b);
            a = lo;
        };
        int c = from;
        for (; c + kN - 1 <= to; c += kN) {
            for (int k = 0; k < 2; ++k) {
                const std::int32_t* up = d[k] + c;
                const std::int32_t* mid = d[2 + k] + c;
                const std::int32_t* down = d[4 + k] + c;
                V v[7] = {L::load(up - 1),   L::load(up),   L::load(up + 1),  L::load(mid + 1),
                          L::load(down - 1), L::load(down), L::load(down + 1)};
                V u[3] = {L::sub(L::zero(), v[1]), L::sub(L::zero(), v[3]), L::sub(L::zero(), v[5])};
                Select7(v, exchange);
                Sort3(u, exchange);
                for (int i = 0; i < 3; ++i) {
                    L::store(S[3 * k + i] + c, v[2 + i]);
                    L::store(S[6 + 3 * k + i] + c, u[i]);
                }
            }
        }
        return c;
    }
};

} // namespace
} // namespace lvx::demosaic
