// The own blur of 16-bit samples through widened rows on the 256-bit level (the bodies: blur_wide_rows.h),
// and the choice of level.
#include "kernels/common/simd_level.h"
#include "kernels/usm/separable_filter.h"

#include <immintrin.h>

#include "kernels/simd/avx2_region_begin.h"

#include "kernels/usm/blur_wide_rows.h"

namespace blur_detail {
namespace {

// Four lanes of double.
struct DoubleLanes {
    using V = __m256d;
    static constexpr int kN = 4;
    static V load(const double* p) { return _mm256_loadu_pd(p); }
    static V set1(double x) { return _mm256_set1_pd(x); }
    static V add(V a, V b) { return _mm256_add_pd(a, b); }
    static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
    static V floor(V a) { return _mm256_floor_pd(a); }
    static int near(V x, V f, double band) {
        const V r = _mm256_sub_pd(x, f);
        return _mm256_movemask_pd(_mm256_or_pd(_mm256_cmp_pd(r, set1(band), _CMP_LT_OQ),
                                               _mm256_cmp_pd(r, set1(1 - band), _CMP_GT_OQ)));
    }
    static void put(double* d, V f0, V f1, bool) {
        _mm256_storeu_pd(d, f0);
        _mm256_storeu_pd(d + 4, f1);
    }
    static void put(std::uint16_t* d, V f0, V f1, bool keepFourth) {
        __m128i o = _mm_packus_epi32(_mm256_cvttpd_epi32(f0), _mm256_cvttpd_epi32(f1));
        __m128i* out = reinterpret_cast<__m128i*>(d);
        if (keepFourth)
            o = _mm_blendv_epi8(o, _mm_loadu_si128(out),
                                _mm_set1_epi64x(static_cast<long long>(0xFFFF000000000000ull)));
        _mm_storeu_si128(out, o);
    }
    static void widen(const std::uint16_t* src, double* d, std::size_t n) {
        std::size_t x = 0;
        for (; x + 4 <= n; x += 4)
            _mm256_storeu_pd(d + x, _mm256_cvtepi32_pd(_mm_cvtepu16_epi32(
                                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + x)))));
        for (; x < n; ++x)
            d[x] = src[x];
    }
};

} // namespace

bool WideRowFilter(const std::uint16_t* src, std::size_t srcStride, std::uint16_t* dst, std::size_t dstStride,
                   std::size_t w, std::size_t h, std::size_t step, std::size_t nch, const BlurSpec& spec) {
    if (!UseAvx2() || spec.replicate || spec.intInterior || spec.n < 1 || w == 0 || h == 0) return false;
    if (!(nch == step || (step == 4 && nch == 3))) return false;
    if (UseAvx512()) return WideRowFilterAvx512(src, srcStride, dst, dstStride, w, h, step, nch, spec);
    return Filter<DoubleLanes, std::uint16_t, double>(src, srcStride, dst, dstStride, w, h, step, nch, spec);
}

} // namespace blur_detail

#include "kernels/simd/avx2_region_end.h"
