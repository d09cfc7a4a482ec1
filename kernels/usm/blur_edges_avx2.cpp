#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernels/usm/blur_fixed.h"

namespace blur_detail {

namespace {

// Edge pixel x: its in-frame taps and their weight sum are found once for all its samples; with three samples
// the three sums run in the lanes of one vector, each lane the plain loop's operations in its order
// (num += dw[i] * s over the in-frame taps, i ascending; floor(num / den + 0.5)), so the samples are its own.
template <class Out>
__attribute__((target("avx2"))) void EdgePixel(const std::uint8_t* src, Out* dst, std::size_t w,
                                               std::size_t step, std::size_t chans, const BlurSpec& b,
                                               std::size_t x) {
    const std::size_t r = static_cast<std::size_t>(b.r);
    // Taps i0..i1-1 fall inside the row.
    const int i0 = x < r ? static_cast<int>(r - x) : 0;
    const std::size_t last = x + r; // frame column of tap n - 1
    const int i1 = last < w ? b.n : b.n - static_cast<int>(last - (w - 1));
    double den = 0;
    for (int i = i0; i < i1; ++i)
        den += b.dw[i];
    const std::uint8_t* p = src + (x + static_cast<std::size_t>(i0) - r) * step;
    if (chans == 3) {
        // A tap's three samples in one load of four bytes wherever a fourth byte follows within the row (the
        // fourth lane's sum is not used); the row's last pixel of three samples is read byte by byte.
        const int whole = step == 4 || last + 1 < w ? i1 : i1 - 1;
        __m256d num = _mm256_setzero_pd();
        int i = i0;
        for (; i < whole; ++i, p += step) {
            std::uint32_t four;
            std::memcpy(&four, p, sizeof four);
            const __m256d v =
                _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(four))));
            num = _mm256_add_pd(num, _mm256_mul_pd(_mm256_set1_pd(b.dw[i]), v));
        }
        for (; i < i1; ++i, p += step) {
            const __m256d v = _mm256_cvtepi32_pd(_mm_setr_epi32(p[0], p[1], p[2], 0));
            num = _mm256_add_pd(num, _mm256_mul_pd(_mm256_set1_pd(b.dw[i]), v));
        }
        const __m128i q = _mm256_cvttpd_epi32(
            _mm256_floor_pd(_mm256_add_pd(_mm256_div_pd(num, _mm256_set1_pd(den)), _mm256_set1_pd(0.5))));
        alignas(16) std::int32_t out[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(out), q);
        for (std::size_t c = 0; c < 3; ++c)
            dst[x * step + c] = static_cast<Out>(out[c]);
        return;
    }
    for (std::size_t c = 0; c < chans; ++c) {
        double num = 0;
        const std::uint8_t* q = p + c;
        for (int i = i0; i < i1; ++i, q += step)
            num += b.dw[i] * *q;
        dst[x * step + c] = static_cast<Out>(std::floor(num / den + 0.5));
    }
}

} // namespace

template <class Out>
bool HorizontalEdgesByteAvx2(const std::uint8_t* src, Out* dst, std::size_t w, std::size_t step,
                             std::size_t chans, const BlurSpec& b) {
    const std::size_t r = static_cast<std::size_t>(b.r);
    if (w <= 2 * r) {
        for (std::size_t x = 0; x < w; ++x)
            EdgePixel(src, dst, w, step, chans, b, x);
        return false;
    }
    for (std::size_t x = 0; x < r; ++x)
        EdgePixel(src, dst, w, step, chans, b, x);
    for (std::size_t x = w - r; x < w; ++x)
        EdgePixel(src, dst, w, step, chans, b, x);
    return true;
}
template bool HorizontalEdgesByteAvx2<std::uint8_t>(const std::uint8_t*, std::uint8_t*, std::size_t,
                                                    std::size_t, std::size_t, const BlurSpec&);
template bool HorizontalEdgesByteAvx2<std::uint16_t>(const std::uint8_t*, std::uint16_t*, std::size_t,
                                                     std::size_t, std::size_t, const BlurSpec&);

} // namespace blur_detail
