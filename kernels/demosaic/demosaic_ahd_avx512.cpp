// 512-bit bodies of the AHD kernel: sixteen columns at a time (eight for the double-precision conversion),
// the last ones of a row under masks instead of a plain tail.
#include <immintrin.h>

#include "kernels/demosaic/demosaic_ahd_rows.h"

#include <cstddef>
#include <utility>

// Everything below is 512-bit code; the dispatcher that picks it lives in demosaic_ahd.cpp.
#include "kernels/simd/avx512_region_begin.h"

#include "kernels/demosaic/demosaic_ahd_networks.h"

namespace lvx::demosaic {
namespace {

// The first n (at most 16) lanes.
inline __mmask16 Lanes16(int n) {
    return n >= 16 ? __mmask16(0xFFFF) : static_cast<__mmask16>((1u << n) - 1u);
}
inline __m512i Load(const std::int32_t* p, __mmask16 m) {
    return _mm512_maskz_loadu_epi32(m, p);
}
inline void Exchange(__m512i& a, __m512i& b) {
    const __m512i lo = _mm512_min_epi32(a, b);
    b = _mm512_max_epi32(a, b);
    a = lo;
}
} // namespace

int AhdMedianStatsAvx512(const std::int32_t* const d[6], int from, int to, std::int32_t* const S[12]) {
    for (int c = from; c <= to; c += 16) {
        const __mmask16 m = Lanes16(to + 1 - c);
        for (int k = 0; k < 2; ++k) {
            const std::int32_t* up = d[k] + c;
            const std::int32_t* mid = d[2 + k] + c;
            const std::int32_t* down = d[4 + k] + c;
            __m512i v[7] = {Load(up - 1, m),   Load(up, m),   Load(up + 1, m),  Load(mid + 1, m),
                            Load(down - 1, m), Load(down, m), Load(down + 1, m)};
            const __m512i zero = _mm512_setzero_si512();
            __m512i u[3] = {_mm512_sub_epi32(zero, v[1]), _mm512_sub_epi32(zero, v[3]),
                            _mm512_sub_epi32(zero, v[5])};
            const auto exchange = [](__m512i& a, __m512i& b) { Exchange(a, b); };
            Select7(v, exchange);
            Sort3(u, exchange);
            for (int i = 0; i < 3; ++i) {
                _mm512_mask_storeu_epi32(S[3 * k + i] + c, m, v[2 + i]);
                _mm512_mask_storeu_epi32(S[6 + 3 * k + i] + c, m, u[i]);
            }
        }
    }
    return to < from ? from : to + 1;
}

namespace {

// Entries p[0..15] of an 8-bit row in 32-bit lanes (lanes outside m read nothing and hold zero).
inline __m512i Load8(const std::uint8_t* p, __mmask16 m) {
    return _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(m, p));
}
inline __m512i AbsDiff(__m512i a, __m512i b) {
    return _mm512_abs_epi32(_mm512_sub_epi32(a, b));
}
// Squared chroma distance between entry i of row a and entry j of row b (Cb at +w, Cr at +2w).
inline __m512i Dist(const std::uint8_t* a, std::ptrdiff_t i, const std::uint8_t* b, std::ptrdiff_t j,
                    std::ptrdiff_t w, __mmask16 m) {
    const __m512i db = _mm512_sub_epi32(Load8(a + w + i, m), Load8(b + w + j, m));
    const __m512i dr = _mm512_sub_epi32(Load8(a + 2 * w + i, m), Load8(b + 2 * w + j, m));
    return _mm512_add_epi32(_mm512_mullo_epi32(db, db), _mm512_mullo_epi32(dr, dr));
}

} // namespace

int AhdCountsAvx512(const std::uint8_t* const yc[2][3], int width, std::uint8_t* homoH, std::uint8_t* homoV) {
    const std::ptrdiff_t w = width;
    const std::uint8_t* hY = yc[0][1];
    const std::uint8_t* vU = yc[1][0];
    const std::uint8_t* vY = yc[1][1];
    const std::uint8_t* vD = yc[1][2];
    std::uint8_t* homo[2] = {homoH, homoV};
    const int last = width - 3;
    int c = 2;
    // Sums of two squared 8-bit differences stay below 2^17: their float roots truncate to the integer roots.
    for (; c <= last; c += 16) {
        const __mmask16 m = Lanes16(last + 1 - c);
        const __m512i y0 = Load8(hY + c, m);
        const __m512i lh =
            _mm512_max_epi32(AbsDiff(Load8(hY + c - 1, m), y0), AbsDiff(Load8(hY + c + 1, m), y0));
        const __m512i v0 = Load8(vY + c, m);
        const __m512i lv = _mm512_max_epi32(AbsDiff(Load8(vU + c, m), v0), AbsDiff(Load8(vD + c, m), v0));
        const __m512i L = _mm512_min_epi32(lh, lv);
        const __m512i dh = _mm512_max_epi32(Dist(hY, c - 1, hY, c, w, m), Dist(hY, c + 1, hY, c, w, m));
        const __m512i dv = _mm512_max_epi32(Dist(vU, c, vY, c, w, m), Dist(vD, c, vY, c, w, m));
        const __m512i root =
            _mm512_cvttps_epi32(_mm512_sqrt_ps(_mm512_cvtepi32_ps(_mm512_min_epi32(dh, dv))));
        const __m512i chroma = _mm512_min_epi32(root, _mm512_set1_epi32(255));
        const __m512i T2 = _mm512_mullo_epi32(chroma, chroma);
        const __m512i one = _mm512_set1_epi32(1);
        for (int k = 0; k < 2; ++k) {
            const std::uint8_t* up = yc[k][0];
            const std::uint8_t* mid = yc[k][1];
            const std::uint8_t* down = yc[k][2];
            const __m512i ctr = Load8(mid + c, m);
            const std::pair<const std::uint8_t*, std::ptrdiff_t> nb[4] = {
                {down, c}, {mid, c + 1}, {mid, c - 1}, {up, c}};
            __m512i count = one;
            for (const auto& [row, i] : nb) {
                const __mmask16 near = _mm512_cmple_epi32_mask(AbsDiff(Load8(row + i, m), ctr), L) &
                                       _mm512_cmple_epi32_mask(Dist(row, i, mid, c, w, m), T2);
                count = _mm512_mask_add_epi32(count, near, count, one);
            }
            _mm_mask_storeu_epi8(homo[k] + c, m, _mm512_cvtepi32_epi8(count));
        }
    }
    return c > last ? (last < 2 ? 2 : last + 1) : c;
}

namespace {

// Sample ch of pixels p[0..15] of a row of three 8-bit samples a pixel, one pixel a 32-bit lane (four loads
// of twelve bytes, one to each 128-bit lane, none past the sixteenth pixel).
inline __m512i Sample(const std::uint8_t* p, int ch) {
    __m512i v = _mm512_castsi128_si512(_mm_maskz_loadu_epi8(0x0FFF, p));
    v = _mm512_inserti32x4(v, _mm_maskz_loadu_epi8(0x0FFF, p + 12), 1);
    v = _mm512_inserti32x4(v, _mm_maskz_loadu_epi8(0x0FFF, p + 24), 2);
    v = _mm512_inserti32x4(v, _mm_maskz_loadu_epi8(0x0FFF, p + 36), 3);
    const char z = -128;
    const char c0 = static_cast<char>(ch);
    const __m512i pick = _mm512_broadcast_i32x4(_mm_setr_epi8(c0, z, z, z, static_cast<char>(c0 + 3), z, z, z,
                                                              static_cast<char>(c0 + 6), z, z, z,
                                                              static_cast<char>(c0 + 9), z, z, z));
    return _mm512_shuffle_epi8(v, pick);
}
// Pixels p[0..15] whole, samples 0, 1 and 2 in bytes 0, 1 and 2 of their lanes (byte 3 zero).
inline __m512i Pixels(const std::uint8_t* p) {
    __m512i v = _mm512_castsi128_si512(_mm_maskz_loadu_epi8(0x0FFF, p));
    v = _mm512_inserti32x4(v, _mm_maskz_loadu_epi8(0x0FFF, p + 12), 1);
    v = _mm512_inserti32x4(v, _mm_maskz_loadu_epi8(0x0FFF, p + 24), 2);
    v = _mm512_inserti32x4(v, _mm_maskz_loadu_epi8(0x0FFF, p + 36), 3);
    const char z = -128;
    return _mm512_shuffle_epi8(
        v, _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 2, z, 3, 4, 5, z, 6, 7, 8, z, 9, 10, 11, z)));
}
// Pixels p[0..15] from 32-bit lanes holding samples 0, 1 and 2 in their bytes 0, 1 and 2; of each pixel only
// the samples in `samples` (a mask of twelve bytes: 0x0FFF all, 0x0492 the middle ones).
inline void StorePixels(std::uint8_t* p, __m512i v, __mmask16 samples = 0x0FFF) {
    const char z = -128;
    const __m512i pack =
        _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, z, z, z, z));
    v = _mm512_shuffle_epi8(v, pack);
    _mm_mask_storeu_epi8(p, samples, _mm512_castsi512_si128(v));
    _mm_mask_storeu_epi8(p + 12, samples, _mm512_extracti32x4_epi32(v, 1));
    _mm_mask_storeu_epi8(p + 24, samples, _mm512_extracti32x4_epi32(v, 2));
    _mm_mask_storeu_epi8(p + 36, samples, _mm512_extracti32x4_epi32(v, 3));
}
// Truncating divisions by 4 and 2 of possibly negative values.
inline __m512i Div4(__m512i x) {
    return _mm512_srai_epi32(_mm512_add_epi32(x, _mm512_srli_epi32(_mm512_srai_epi32(x, 31), 30)), 2);
}
inline __m512i Div2(__m512i x) {
    return _mm512_srai_epi32(_mm512_add_epi32(x, _mm512_srli_epi32(x, 31)), 1);
}

} // namespace

int AhdColoursAvx512(const std::uint8_t* up, const std::uint8_t* z, const std::uint8_t* down,
                     const std::uint8_t* gu, std::uint8_t* o, const std::uint8_t* gd, int width, int gp,
                     int own, int maxval) {
    const __m512i zero = _mm512_setzero_si512(), top = _mm512_set1_epi32(maxval);
    auto clamp = [&](__m512i v) { return _mm512_min_epi32(_mm512_max_epi32(v, zero), top); };
    // Columns start even: lanes of green pixels alternate from lane gp.
    const __mmask16 green = gp == 0 ? __mmask16(0x5555) : __mmask16(0xAAAA);
    const __mmask16 all = 0xFFFF;
    int c = 2;
    for (; c + 15 <= width - 3; c += 16) {
        const __m512i P = Load8(z + c, all);
        const __m512i gu0 = Sample(gu + 3 * (c - 1), 1), gu1 = Sample(gu + 3 * c, 1),
                      gu2 = Sample(gu + 3 * (c + 1), 1);
        const __m512i gd0 = Sample(gd + 3 * (c - 1), 1), gd1 = Sample(gd + 3 * c, 1),
                      gd2 = Sample(gd + 3 * (c + 1), 1);
        const __m512i g0 = Sample(o + 3 * (c - 1), 1), g1 = Sample(o + 3 * c, 1),
                      g2 = Sample(o + 3 * (c + 1), 1);
        const __m512i u0 = Load8(up + c - 1, all), u1 = Load8(up + c, all), u2 = Load8(up + c + 1, all);
        const __m512i d0 = Load8(down + c - 1, all), d1 = Load8(down + c, all), d2 = Load8(down + c + 1, all);
        // Colour pixels: the other colour from the four diagonal neighbours' differences to their greens.
        __m512i x = _mm512_add_epi32(g1, Div4(_mm512_sub_epi32(u0, gu0)));
        x = _mm512_add_epi32(x, Div4(_mm512_sub_epi32(u2, gu2)));
        x = _mm512_add_epi32(x, Div4(_mm512_sub_epi32(d0, gd0)));
        x = _mm512_add_epi32(x, Div4(_mm512_sub_epi32(d2, gd2)));
        // Green pixels: the row's colour from the left and right, the other from above and below.
        const __m512i hv =
            _mm512_add_epi32(_mm512_add_epi32(P, Div2(_mm512_sub_epi32(Load8(z + c + 1, all), g2))),
                             Div2(_mm512_sub_epi32(Load8(z + c - 1, all), g0)));
        const __m512i vv = _mm512_add_epi32(_mm512_add_epi32(P, Div2(_mm512_sub_epi32(u1, gu1))),
                                            Div2(_mm512_sub_epi32(d1, gd1)));
        const __m512i a = _mm512_mask_blend_epi32(green, P, clamp(hv));
        const __m512i b = _mm512_mask_blend_epi32(green, clamp(x), clamp(vv));
        const __m512i lo = own == 0 ? a : b, hi = own == 0 ? b : a;
        StorePixels(o + 3 * c, _mm512_or_si512(_mm512_or_si512(lo, _mm512_slli_epi32(g1, 8)),
                                               _mm512_slli_epi32(hi, 16)));
    }
    return c;
}

int AhdGreensAvx512(const std::uint8_t* const raw[5], std::uint8_t* H, std::uint8_t* V, int width, int gp,
                    int maxval) {
    const std::uint8_t* m2 = raw[0];
    const std::uint8_t* m1 = raw[1];
    const std::uint8_t* z = raw[2];
    const std::uint8_t* p1 = raw[3];
    const std::uint8_t* p2 = raw[4];
    const __m512i zero = _mm512_setzero_si512(), top = _mm512_set1_epi32(maxval);
    auto clamp = [&](__m512i v) { return _mm512_min_epi32(_mm512_max_epi32(v, zero), top); };
    auto half = [](__m512i v) { return _mm512_srli_epi32(v, 1); };
    auto quarter = [](__m512i v) { return _mm512_srli_epi32(v, 2); };
    const __mmask16 green = gp == 0 ? __mmask16(0x5555) : __mmask16(0xAAAA);
    const __mmask16 all = 0xFFFF;
    int c = 2;
    for (; c + 15 <= width - 3; c += 16) {
        const __m512i P = Load8(z + c, all);
        const __m512i gh =
            _mm512_sub_epi32(_mm512_sub_epi32(_mm512_add_epi32(_mm512_add_epi32(half(Load8(z + c - 1, all)),
                                                                                half(Load8(z + c + 1, all))),
                                                               half(P)),
                                              quarter(Load8(z + c + 2, all))),
                             quarter(Load8(z + c - 2, all)));
        const __m512i gv =
            _mm512_sub_epi32(_mm512_sub_epi32(_mm512_add_epi32(_mm512_add_epi32(half(Load8(m1 + c, all)),
                                                                                half(Load8(p1 + c, all))),
                                                               half(P)),
                                              quarter(Load8(m2 + c, all))),
                             quarter(Load8(p2 + c, all)));
        // Only the middle sample of each pixel is written.
        StorePixels(H + 3 * c, _mm512_slli_epi32(_mm512_mask_blend_epi32(green, clamp(gh), P), 8), 0x0492);
        StorePixels(V + 3 * c, _mm512_slli_epi32(_mm512_mask_blend_epi32(green, clamp(gv), P), 8), 0x0492);
    }
    return c;
}

int AhdSelectAvx512(const std::uint8_t* const homo[2][3], const std::uint8_t* candH,
                    const std::uint8_t* candV, std::uint8_t* out, int spp, int width) {
    const __mmask16 all = 0xFFFF;
    auto columns = [&](const std::uint8_t* const h[3], int c) {
        return _mm512_add_epi32(_mm512_add_epi32(Load8(h[0] + c, all), Load8(h[1] + c, all)),
                                Load8(h[2] + c, all));
    };
    int c = 2;
    for (; c + 15 <= width - 3; c += 16) {
        const __m512i sh = _mm512_add_epi32(_mm512_add_epi32(columns(homo[0], c - 1), columns(homo[0], c)),
                                            columns(homo[0], c + 1));
        const __m512i sv = _mm512_add_epi32(_mm512_add_epi32(columns(homo[1], c - 1), columns(homo[1], c)),
                                            columns(homo[1], c + 1));
        const __m512i px = _mm512_mask_blend_epi32(_mm512_cmplt_epi32_mask(sh, sv), Pixels(candV + 3 * c),
                                                   Pixels(candH + 3 * c));
        if (spp == 3)
            StorePixels(out + 3 * c, px);
        else
            _mm512_mask_storeu_epi8(out + 4 * c, 0x7777777777777777ull, px);
    }
    return c;
}

int AhdSpreadAvx512(const std::uint8_t* cand, int red, int width, std::int32_t* const rgb[3]) {
    const int blue = 2 - red;
    const __m512i low = _mm512_set1_epi32(0xFF);
    int x = 1;
    for (; x + 15 <= width - 2; x += 16) {
        const __m512i px = Pixels(cand + 3 * x);
        _mm512_storeu_si512(rgb[0] + x, _mm512_and_si512(_mm512_srli_epi32(px, 8 * red), low));
        _mm512_storeu_si512(rgb[1] + x, _mm512_and_si512(_mm512_srli_epi32(px, 8), low));
        _mm512_storeu_si512(rgb[2] + x, _mm512_and_si512(_mm512_srli_epi32(px, 8 * blue), low));
    }
    return x;
}

int AhdDifferencesAvx512(const std::uint8_t* row, int spp, int from, int to, std::int32_t* d2,
                         std::int32_t* d0) {
    const __m512i low = _mm512_set1_epi32(0xFF);
    int c = from;
    for (; c + 15 <= to; c += 16) {
        const __m512i px = spp == 3 ? Pixels(row + 3 * c) : _mm512_loadu_si512(row + 4 * c);
        const __m512i s0 = _mm512_and_si512(px, low);
        const __m512i s1 = _mm512_and_si512(_mm512_srli_epi32(px, 8), low);
        const __m512i s2 = _mm512_and_si512(_mm512_srli_epi32(px, 16), low);
        _mm512_storeu_si512(d2 + c, _mm512_sub_epi32(s2, s1));
        _mm512_storeu_si512(d0 + c, _mm512_sub_epi32(s0, s1));
    }
    return c;
}

namespace {

inline void StoreQuad(std::uint8_t* p, __mmask8 m, __m256i v) {
    _mm_mask_storeu_epi8(p, m, _mm256_cvtepi32_epi8(v));
}
inline void StoreQuad(std::uint16_t* p, __mmask8 m, __m256i v) {
    _mm_mask_storeu_epi16(p, m, _mm256_cvtepi32_epi16(v));
}

} // namespace

template <typename T>
int AhdLumaChromaAvx512(const std::int32_t* const rgb[3], int from, int to, T* const ycc[3], int maxval) {
    // The coefficients and the order of the sums of the plain conversion (ToYCbCr), in the same doubles; each
    // product and sum rounded on its own (rounding-mode forms, which are never fused into one operation).
    const AhdYccCoefficients coeff = AhdYcc(maxval);
    const auto& m = coeff.m;
    const auto& add = coeff.offset;
    constexpr int kRound = _MM_FROUND_CUR_DIRECTION;
    const __m512d zero = _mm512_setzero_pd(), top = _mm512_set1_pd(maxval);
    for (int c = from; c <= to; c += 8) {
        const int n = to + 1 - c;
        const __mmask8 lanes = n >= 8 ? __mmask8(0xFF) : static_cast<__mmask8>((1u << n) - 1u);
        __m512d in[3];
        for (int i = 0; i < 3; ++i)
            in[i] = _mm512_cvtepi32_pd(_mm256_maskz_loadu_epi32(lanes, rgb[i] + c));
        for (int o = 0; o < 3; ++o) {
            __m512d v =
                _mm512_add_round_pd(_mm512_mul_round_pd(in[0], _mm512_set1_pd(m[o][0]), kRound),
                                    _mm512_mul_round_pd(in[1], _mm512_set1_pd(m[o][1]), kRound), kRound);
            v = _mm512_add_round_pd(v, _mm512_mul_round_pd(in[2], _mm512_set1_pd(m[o][2]), kRound), kRound);
            v = _mm512_add_round_pd(v, _mm512_set1_pd(add[o]), kRound);
            StoreQuad(ycc[o] + c, lanes, _mm512_cvttpd_epi32(_mm512_min_pd(_mm512_max_pd(v, zero), top)));
        }
    }
    return to < from ? from : to + 1;
}
template int AhdLumaChromaAvx512<std::uint8_t>(const std::int32_t* const[3], int, int, std::uint8_t* const[3],
                                               int);
template int AhdLumaChromaAvx512<std::uint16_t>(const std::int32_t* const[3], int, int,
                                                std::uint16_t* const[3], int);

} // namespace lvx::demosaic

#include "kernels/simd/avx512_region_end.h"
