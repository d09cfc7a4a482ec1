// 256-bit order statistics of the AHD median pass: eight columns at a time, ranked by networks of min/max
// pairs.
#include <immintrin.h>

#include "kernels/demosaic/demosaic_ahd_rows.h"

#include <cstddef>
#include <utility>

// Everything below is 256-bit code; the dispatcher that picks it lives in demosaic_ahd.cpp.
#include "kernels/simd/avx2_region_begin.h"

#include "kernels/demosaic/demosaic_ahd_networks.h"

namespace lvx::demosaic {
namespace {

inline __m256i Load(const std::int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void Store(std::int32_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
inline void Exchange(__m256i& a, __m256i& b) {
    const __m256i lo = _mm256_min_epi32(a, b);
    b = _mm256_max_epi32(a, b);
    a = lo;
}
} // namespace

int AhdMedianStatsAvx2(const std::int32_t* const d[6], int from, int to, std::int32_t* const S[12]) {
    int c = from;
    for (; c + 7 <= to; c += 8) {
        for (int k = 0; k < 2; ++k) {
            const std::int32_t* up = d[k] + c;
            const std::int32_t* mid = d[2 + k] + c;
            const std::int32_t* down = d[4 + k] + c;
            __m256i v[7] = {Load(up - 1),   Load(up),   Load(up + 1),  Load(mid + 1),
                            Load(down - 1), Load(down), Load(down + 1)};
            __m256i u[3] = {_mm256_sub_epi32(_mm256_setzero_si256(), v[1]),
                            _mm256_sub_epi32(_mm256_setzero_si256(), v[3]),
                            _mm256_sub_epi32(_mm256_setzero_si256(), v[5])};
            const auto exchange = [](__m256i& a, __m256i& b) { Exchange(a, b); };
            Select7(v, exchange);
            Sort3(u, exchange);
            for (int i = 0; i < 3; ++i) {
                Store(S[3 * k + i] + c, v[2 + i]);
                Store(S[6 + 3 * k + i] + c, u[i]);
            }
        }
    }
    return c;
}

namespace {

// Entries p[0..7] of an 8-bit row in 32-bit lanes.
inline __m256i Load8(const std::uint8_t* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}
inline __m256i AbsDiff(__m256i a, __m256i b) {
    return _mm256_abs_epi32(_mm256_sub_epi32(a, b));
}
// Squared chroma distance between entry i of row a and entry j of row b (Cb at +w, Cr at +2w).
inline __m256i Dist(const std::uint8_t* a, std::ptrdiff_t i, const std::uint8_t* b, std::ptrdiff_t j,
                    std::ptrdiff_t w) {
    const __m256i db = _mm256_sub_epi32(Load8(a + w + i), Load8(b + w + j));
    const __m256i dr = _mm256_sub_epi32(Load8(a + 2 * w + i), Load8(b + 2 * w + j));
    return _mm256_add_epi32(_mm256_mullo_epi32(db, db), _mm256_mullo_epi32(dr, dr));
}
inline void Store8(std::uint8_t* p, __m256i v) {
    const __m128i w16 = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(w16, w16));
}

} // namespace

int AhdCountsAvx2(const std::uint8_t* const yc[2][3], int width, std::uint8_t* homoH, std::uint8_t* homoV) {
    const std::ptrdiff_t w = width;
    const std::uint8_t* hY = yc[0][1];
    const std::uint8_t* vU = yc[1][0];
    const std::uint8_t* vY = yc[1][1];
    const std::uint8_t* vD = yc[1][2];
    std::uint8_t* homo[2] = {homoH, homoV};
    int c = 2;
    // Sums of two squared 8-bit differences stay below 2^17: their float roots truncate to the integer roots.
    for (; c + 7 <= width - 3; c += 8) {
        const __m256i y0 = Load8(hY + c);
        const __m256i lh = _mm256_max_epi32(AbsDiff(Load8(hY + c - 1), y0), AbsDiff(Load8(hY + c + 1), y0));
        const __m256i v0 = Load8(vY + c);
        const __m256i lv = _mm256_max_epi32(AbsDiff(Load8(vU + c), v0), AbsDiff(Load8(vD + c), v0));
        const __m256i L = _mm256_min_epi32(lh, lv);
        const __m256i dh = _mm256_max_epi32(Dist(hY, c - 1, hY, c, w), Dist(hY, c + 1, hY, c, w));
        const __m256i dv = _mm256_max_epi32(Dist(vU, c, vY, c, w), Dist(vD, c, vY, c, w));
        const __m256i root =
            _mm256_cvttps_epi32(_mm256_sqrt_ps(_mm256_cvtepi32_ps(_mm256_min_epi32(dh, dv))));
        const __m256i chroma = _mm256_min_epi32(root, _mm256_set1_epi32(255));
        const __m256i T2 = _mm256_mullo_epi32(chroma, chroma);
        for (int k = 0; k < 2; ++k) {
            const std::uint8_t* up = yc[k][0];
            const std::uint8_t* mid = yc[k][1];
            const std::uint8_t* down = yc[k][2];
            const __m256i ctr = Load8(mid + c);
            const std::pair<const std::uint8_t*, std::ptrdiff_t> nb[4] = {
                {down, c}, {mid, c + 1}, {mid, c - 1}, {up, c}};
            __m256i count = _mm256_set1_epi32(1);
            for (const auto& [row, i] : nb) {
                const __m256i far = _mm256_or_si256(_mm256_cmpgt_epi32(AbsDiff(Load8(row + i), ctr), L),
                                                    _mm256_cmpgt_epi32(Dist(row, i, mid, c, w), T2));
                count = _mm256_add_epi32(count, _mm256_andnot_si256(far, _mm256_set1_epi32(1)));
            }
            Store8(homo[k] + c, count);
        }
    }
    return c;
}

template <typename T>
int AhdLumaChromaAvx2(const std::int32_t* const rgb[3], int from, int to, T* const ycc[3], int maxval) {
    // The coefficients and the order of the sums of the plain conversion (ToYCbCr), in the same doubles.
    const AhdYccCoefficients coeff = AhdYcc(maxval);
    const auto& m = coeff.m;
    const auto& add = coeff.offset;
    const __m256d zero = _mm256_setzero_pd(), top = _mm256_set1_pd(maxval);
    int c = from;
    for (; c + 3 <= to; c += 4) {
        __m256d in[3];
        for (int i = 0; i < 3; ++i)
            in[i] = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb[i] + c)));
        for (int o = 0; o < 3; ++o) {
            __m256d v = _mm256_add_pd(_mm256_mul_pd(in[0], _mm256_set1_pd(m[o][0])),
                                      _mm256_mul_pd(in[1], _mm256_set1_pd(m[o][1])));
            v = _mm256_add_pd(v, _mm256_mul_pd(in[2], _mm256_set1_pd(m[o][2])));
            v = _mm256_add_pd(v, _mm256_set1_pd(add[o]));
            alignas(16) std::int32_t q[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(q),
                            _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(v, zero), top)));
            for (int j = 0; j < 4; ++j)
                ycc[o][c + j] = static_cast<T>(q[j]);
        }
    }
    return c;
}
template int AhdLumaChromaAvx2<std::uint8_t>(const std::int32_t* const[3], int, int, std::uint8_t* const[3],
                                             int);
template int AhdLumaChromaAvx2<std::uint16_t>(const std::int32_t* const[3], int, int, std::uint16_t* const[3],
                                              int);

} // namespace lvx::demosaic

#include "kernels/simd/avx2_region_end.h"
