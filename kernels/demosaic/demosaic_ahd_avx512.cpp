// 512-bit bodies of the AHD kernel: sixteen columns at a time (eight for the double-precision conversion),
// the last ones of a row under masks instead of a plain tail.
#include <immintrin.h>

#include "kernels/demosaic/demosaic_ahd_rows.h"

#include <cstddef>
#include <utility>

// Everything below is 512-bit code; the dispatcher that picks it lives in demosaic_ahd.cpp.
#include "kernels/simd/avx512_region_begin.h"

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
// Ranks 2, 3 and 4 of seven values (the network of the 256-bit body).
void Select7(__m512i* v) {
    // Written out, so that the seven values stay in registers.
    Exchange(v[0], v[6]);
    Exchange(v[2], v[3]);
    Exchange(v[4], v[5]);
    Exchange(v[0], v[2]);
    Exchange(v[1], v[4]);
    Exchange(v[3], v[6]);
    Exchange(v[0], v[1]);
    Exchange(v[2], v[5]);
    Exchange(v[3], v[4]);
    Exchange(v[1], v[2]);
    Exchange(v[4], v[6]);
    Exchange(v[2], v[3]);
    Exchange(v[4], v[5]);
    Exchange(v[1], v[2]);
    Exchange(v[3], v[4]);
}
void Sort3(__m512i* v) {
    Exchange(v[0], v[1]);
    Exchange(v[1], v[2]);
    Exchange(v[0], v[1]);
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
            Select7(v);
            Sort3(u);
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
    constexpr double s = 0.00392156862745098;
    const double m[3][3] = {{65.481 * s, 128.553 * s, 24.966 * s},
                            {-37.797 * s, -74.203 * s, 112 * s},
                            {112 * s, -93.786 * s, -18.214 * s}};
    const int k = maxval / 255;
    const double add[3] = {16.0 * k, 128.0 * k, 128.0 * k};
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
