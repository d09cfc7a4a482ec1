// The own blur of 16-bit samples on the 256-bit level with fused multiply-add (the bodies: blur_wide_rows.h),
// and the choice of level. Each product is added with one rounding instead of two, which keeps the estimate's
// error within its bound.
#include "kernels/common/simd_level.h"
#include "kernels/usm/separable_filter.h"

#include <immintrin.h>

#include "kernels/simd/avx2_fma_region_begin.h"

#include "kernels/usm/blur_wide_rows.h"

namespace blur_detail {
namespace {

// Four lanes of double; a unit is eight samples, four units a step (sixteen sums in flight hide the
// latency of the additions).
struct DoubleLanes {
    using V = __m256d;
    static constexpr int kN = 4, kUnits = 4;
    static V set1(double x) { return _mm256_set1_pd(x); }
    static V madd(V w, V x, V a) { return _mm256_fmadd_pd(w, x, a); }
    static V floor(V a) { return _mm256_floor_pd(a); }
    static int below(V x, V f, V limit) {
        return _mm256_movemask_pd(_mm256_cmp_pd(_mm256_sub_pd(x, f), limit, _CMP_LT_OQ));
    }
    static __m256i load(const std::uint16_t* p) {
        return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    static void split(__m256i v, V& lo, V& hi) {
        lo = _mm256_cvtepi32_pd(_mm256_castsi256_si128(v));
        hi = _mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1));
    }
    static void widen(const std::uint16_t* p, V& lo, V& hi) { split(load(p), lo, hi); }
    static void pairSum(const std::uint16_t* p, const std::uint16_t* q, V& lo, V& hi) {
        split(_mm256_add_epi32(load(p), load(q)), lo, hi);
    }
    static void put(std::uint16_t* d, V f0, V f1, bool keepFourth) {
        __m128i o = _mm_packus_epi32(_mm256_cvttpd_epi32(f0), _mm256_cvttpd_epi32(f1));
        __m128i* out = reinterpret_cast<__m128i*>(d);
        if (keepFourth)
            o = _mm_blendv_epi8(o, _mm_loadu_si128(out),
                                _mm_set1_epi64x(static_cast<long long>(0xFFFF000000000000ull)));
        _mm_storeu_si128(out, o);
    }
};

} // namespace

bool WideRowFilter(const std::uint16_t* src, std::size_t srcStride, std::uint16_t* dst, std::size_t dstStride,
                   std::size_t w, std::size_t h, std::size_t step, std::size_t nch, const BlurSpec& spec,
                   const RowSource& mid, std::size_t rowBegin, std::size_t rowEnd) {
    rowEnd = rowEnd < h ? rowEnd : h;
    if (rowBegin >= rowEnd || w == 0) return true;
    if (!UseAvx2Fma() || spec.replicate || spec.intInterior || spec.n < 1) return false;
    if (!(nch == step || (step == 4 && nch == 3))) return false;
    if (UseAvx512())
        WideRowFilterAvx512(src, srcStride, dst, dstStride, w, h, step, nch, spec, mid, rowBegin, rowEnd);
    else
        Filter<DoubleLanes>(src, srcStride, dst, dstStride, w, h, step, nch, spec, mid, rowBegin, rowEnd);
    return true;
}

} // namespace blur_detail

#include "kernels/simd/avx2_fma_region_end.h"
