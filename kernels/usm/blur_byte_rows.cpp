// The own blur of 8-bit samples on the 256-bit level (the bodies: blur_byte_rows.h), and the choice of level.
#include "kernels/common/simd_level.h"
#include "kernels/usm/blur_fixed.h"
#include "kernels/usm/separable_filter.h"

#include <immintrin.h>

#include "kernels/simd/avx2_region_begin.h"

#include "kernels/usm/blur_byte_rows.h"
#include "kernels/usm/blur_word_rows.h"

namespace blur_detail {
namespace {

// Sixteen 16-bit samples a vector.
struct ByteLanes256 {
    using V = __m256i;
    static constexpr int kN = 16;
    static V ld(const std::uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void st16(std::uint16_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static void st8x2(std::uint8_t* d, V a, V b, bool keepFourth) {
        // The in-lane pack gives a's and b's halves crossed; the quadword permute puts them in order.
        __m256i w8 = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
        __m256i* out = reinterpret_cast<__m256i*>(d);
        if (keepFourth)
            w8 = _mm256_blendv_epi8(w8, _mm256_loadu_si256(out),
                                    _mm256_set1_epi32(static_cast<int>(0xFF000000u)));
        _mm256_storeu_si256(out, w8);
    }
    static void widen(const std::uint8_t* s, std::uint16_t* d, std::size_t n) {
        std::size_t i = 0;
        for (; i + 16 <= n; i += 16)
            st16(d + i, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i))));
        for (; i < n; ++i)
            d[i] = s[i];
    }
    static void st16k(std::uint16_t* p, V v, bool keepFourth) {
        if (keepFourth)
            v = _mm256_blendv_epi8(v, ld(p),
                                   _mm256_set1_epi64x(static_cast<long long>(0xFFFF000000000000ull)));
        st16(p, v);
    }
    static void flipRow(const std::uint16_t* s, std::uint16_t* d, std::size_t n) {
        std::size_t i = 0;
        for (; i + 16 <= n; i += 16)
            st16(d + i, flip(ld(s + i)));
        for (; i < n; ++i)
            d[i] = static_cast<std::uint16_t>(s[i] ^ 0x8000);
    }
    static V flip(V a) { return _mm256_xor_si256(a, _mm256_set1_epi16(static_cast<short>(0x8000))); }
    static V zero() { return _mm256_setzero_si256(); }
    static V sra(V a, int n) { return _mm256_sra_epi32(a, _mm_cvtsi32_si128(n)); }
    static V set1(std::int32_t x) { return _mm256_set1_epi32(x); }
    static V add16(V a, V b) { return _mm256_add_epi16(a, b); }
    static V add32(V a, V b) { return _mm256_add_epi32(a, b); }
    static V madd(V a, V b) { return _mm256_madd_epi16(a, b); }
    static V unlo(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
    static V unhi(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
    static V and_(V a, V b) { return _mm256_and_si256(a, b); }
    static V cmpgt(V a, V b) { return _mm256_cmpgt_epi32(a, b); }
    static V srl(V a, int n) { return _mm256_srl_epi32(a, _mm_cvtsi32_si128(n)); }
    static V pack(V a, V b) { return _mm256_packus_epi32(a, b); }
    static std::uint32_t bits(V a, V b) {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi32(a, b)));
    }
};

bool EdgesAvx2(const std::uint8_t* src, std::uint16_t* dst, std::size_t w, std::size_t step,
               std::size_t chans, const BlurSpec& b) {
    return HorizontalEdgesByteAvx2(src, dst, w, step, chans, b);
}

} // namespace

bool ByteRowFilter(const std::uint8_t* src, std::size_t srcStride, std::uint8_t* dst, std::size_t dstStride,
                   std::size_t w, std::size_t h, std::size_t step, std::size_t nch, const BlurSpec& spec,
                   std::size_t rowBegin, std::size_t rowEnd) {
    rowEnd = rowEnd < h ? rowEnd : h;
    if (rowBegin >= rowEnd || w == 0) return true;
    if (spec.replicate || spec.n < 3 || UseAvx512()) return false;
    if (!(nch == step || (step == 4 && nch == 3))) return false;
    // The fixed rows (binary-fraction weights) have a faster 256-bit body of their own: the 16-bit integer
    // interior on the frame's rows; on the 128-bit level only the {1, 2, 1} kernel's averages are faster.
    if (UseAvx2() && !spec.intInterior)
        return Filter<ByteLanes256>(src, srcStride, dst, dstStride, w, h, step, nch, spec, rowBegin, rowEnd,
                                    EdgesAvx2);
    if (!UseAvx2() && UseSse41() && !(spec.intInterior && spec.n == 3))
        return ByteRowFilterSse41(src, srcStride, dst, dstStride, w, h, step, nch, spec, rowBegin, rowEnd);
    return false;
}

bool WordRowFilter(const std::uint16_t* src, std::size_t srcStride, std::uint16_t* dst, std::size_t dstStride,
                   std::size_t w, std::size_t h, std::size_t step, std::size_t nch, const BlurSpec& spec,
                   const RowSource& mid, std::size_t rowBegin, std::size_t rowEnd) {
    rowEnd = rowEnd < h ? rowEnd : h;
    if (rowBegin >= rowEnd || w == 0) return true;
    // The {1, 2, 1} kernel keeps its averages.
    if (spec.replicate || spec.n < 5 || UseAvx512()) return false;
    if (!(nch == step || (step == 4 && nch == 3))) return false;
    if (UseAvx2() && !spec.intInterior)
        return WordFilter<ByteLanes256>(src, srcStride, dst, dstStride, w, h, step, nch, spec, mid, rowBegin,
                                        rowEnd);
    if (!UseAvx2() && UseSse41())
        return WordRowFilterSse41(src, srcStride, dst, dstStride, w, h, step, nch, spec, mid, rowBegin,
                                  rowEnd);
    return false;
}

} // namespace blur_detail

#include "kernels/simd/avx2_region_end.h"
