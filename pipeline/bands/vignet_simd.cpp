#include "pipeline/bands/vignet_simd.h"

#include "kernels/common/simd_level.h"

#include <immintrin.h>

#include <algorithm>
#include <cstddef>

#include "kernels/simd/avx2_region_begin.h"

namespace {

template <class S>
int rowAvx2(S* p, int pixels, int spp, int ri, int bi, const std::int32_t* mapRow, std::int64_t f,
            std::int64_t mapWidth, std::size_t top, const double* gain, double maxval) {
    const __m256d c0 = _mm256_set1_pd(0.29901792), c1 = _mm256_set1_pd(0.58697404);
    const __m256d c2 = _mm256_set1_pd(0.11399476), c3 = _mm256_set1_pd(18.6304);
    const __m256d zero = _mm256_setzero_pd(), hi = _mm256_set1_pd(maxval);
    auto clampTrunc = [&](__m256d v) {
        return _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(v, zero), hi));
    };
    const int n = pixels & ~3;
    std::size_t idx[4];
    alignas(16) std::int32_t r[4], g[4], b[4];
    for (int x = 0; x < n; x += 4) {
        S* q = p + static_cast<std::size_t>(x) * static_cast<std::size_t>(spp);
        for (int i = 0; i < 4; ++i) {
            const std::int64_t fx = std::min<std::int64_t>(std::int64_t{x + i} * f, mapWidth - 1);
            idx[i] = std::min<std::size_t>(static_cast<std::size_t>(std::max(mapRow[fx], 0)), top);
            const S* s = q + i * spp;
            r[i] = s[ri];
            g[i] = s[1];
            b[i] = s[bi];
        }
        const __m256d e = _mm256_set_pd(gain[idx[3]], gain[idx[2]], gain[idx[1]], gain[idx[0]]);
        const __m256d R = _mm256_cvtepi32_pd(_mm_load_si128(reinterpret_cast<const __m128i*>(r)));
        const __m256d G = _mm256_cvtepi32_pd(_mm_load_si128(reinterpret_cast<const __m128i*>(g)));
        const __m256d B = _mm256_cvtepi32_pd(_mm_load_si128(reinterpret_cast<const __m128i*>(b)));
        const __m256d k0 = _mm256_mul_pd(c0, e), k1 = _mm256_mul_pd(c1, e);
        const __m256d k2 = _mm256_mul_pd(c2, e), k3 = _mm256_mul_pd(c3, e);
        // ((a R + b G) + c B) + d, each coefficient formed as the plain rule forms it.
        auto sum = [&](double a, double bb, double c, double d) {
            __m256d v = _mm256_mul_pd(_mm256_add_pd(k0, _mm256_set1_pd(a)), R);
            v = _mm256_add_pd(v, _mm256_mul_pd(_mm256_add_pd(k1, _mm256_set1_pd(bb)), G));
            v = _mm256_add_pd(v, _mm256_mul_pd(_mm256_add_pd(k2, _mm256_set1_pd(c)), B));
            return _mm256_add_pd(v, _mm256_add_pd(k3, _mm256_set1_pd(d)));
        };
        // k - c is computed by the plain rule as k + (-c), which is the same IEEE operation.
        _mm_store_si128(reinterpret_cast<__m128i*>(r), clampTrunc(sum(0.70096, -0.58701, -0.11395, -18.634)));
        _mm_store_si128(reinterpret_cast<__m128i*>(g), clampTrunc(sum(-0.299, 0.41304, -0.11403, -18.639)));
        _mm_store_si128(reinterpret_cast<__m128i*>(b), clampTrunc(sum(-0.29895, -0.58701, 0.88595, -18.635)));
        for (int i = 0; i < 4; ++i) {
            S* s = q + i * spp;
            s[ri] = static_cast<S>(r[i]);
            s[1] = static_cast<S>(g[i]);
            s[bi] = static_cast<S>(b[i]);
        }
    }
    return n;
}

} // namespace

#include "kernels/simd/avx2_region_end.h"

int VignetRowVector(std::uint8_t* p, int pixels, int spp, int ri, int bi, const std::int32_t* mapRow,
                    std::int64_t f, std::int64_t mapWidth, std::size_t top, const double* gain,
                    double maxval) {
    if (!UseAvx2()) return 0;
    return rowAvx2(p, pixels, spp, ri, bi, mapRow, f, mapWidth, top, gain, maxval);
}
int VignetRowVector(std::uint16_t* p, int pixels, int spp, int ri, int bi, const std::int32_t* mapRow,
                    std::int64_t f, std::int64_t mapWidth, std::size_t top, const double* gain,
                    double maxval) {
    if (!UseAvx2()) return 0;
    return rowAvx2(p, pixels, spp, ri, bi, mapRow, f, mapWidth, top, gain, maxval);
}
