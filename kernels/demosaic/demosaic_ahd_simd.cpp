// 256-bit order statistics of the AHD median pass: eight columns at a time, sorted by odd-even
// transposition networks (seven rounds for seven values, three for three) of min/max pairs.
#include <immintrin.h>

#include "kernels/demosaic/demosaic_ahd_rows.h"

// Everything below is 256-bit code; the dispatcher that picks it lives in demosaic_ahd.cpp.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#pragma GCC diagnostic ignored "-Wpsabi" // 256-bit values passed between the helpers of this file only
#endif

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
void Sort7(__m256i* v) {
    for (int round = 0; round < 7; ++round)
        for (int i = round & 1; i + 1 < 7; i += 2)
            Exchange(v[i], v[i + 1]);
}
void Sort3(__m256i* v) {
    Exchange(v[0], v[1]);
    Exchange(v[1], v[2]);
    Exchange(v[0], v[1]);
}

} // namespace

int AhdMedianStatsAvx2(const std::int32_t* const d[6], int width, std::int32_t* const S[12]) {
    int c = 2;
    for (; c + 7 <= width - 3; c += 8) {
        for (int k = 0; k < 2; ++k) {
            const std::int32_t* up = d[k] + c;
            const std::int32_t* mid = d[2 + k] + c;
            const std::int32_t* down = d[4 + k] + c;
            __m256i v[7] = {Load(up - 1), Load(up), Load(up + 1), Load(mid + 1),
                            Load(down - 1), Load(down), Load(down + 1)};
            __m256i u[3] = {_mm256_sub_epi32(_mm256_setzero_si256(), v[1]),
                            _mm256_sub_epi32(_mm256_setzero_si256(), v[3]),
                            _mm256_sub_epi32(_mm256_setzero_si256(), v[5])};
            Sort7(v);
            Sort3(u);
            for (int i = 0; i < 3; ++i) {
                Store(S[3 * k + i] + c, v[2 + i]);
                Store(S[6 + 3 * k + i] + c, u[i]);
            }
        }
    }
    return c;
}

} // namespace lvx::demosaic

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
