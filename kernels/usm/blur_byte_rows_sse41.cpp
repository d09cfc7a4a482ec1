// The own blur of 8-bit samples on the 128-bit level (the bodies: blur_byte_rows.h; ByteRowFilter chooses
// it).
#include "kernels/usm/separable_filter.h"

#include <immintrin.h>

#include "kernels/simd/sse41_region_begin.h"

#include "kernels/usm/blur_byte_rows.h"
#include "kernels/usm/blur_word_rows.h"

namespace blur_detail {
namespace {

// Eight 16-bit samples a vector.
struct ByteLanes128 {
    using V = __m128i;
    static constexpr int kN = 8;
    static V ld(const std::uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void st16(std::uint16_t* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static void st8x2(std::uint8_t* d, V a, V b, bool keepFourth) {
        __m128i w8 = _mm_packus_epi16(a, b);
        __m128i* out = reinterpret_cast<__m128i*>(d);
        if (keepFourth)
            w8 = _mm_blendv_epi8(w8, _mm_loadu_si128(out), _mm_set1_epi32(static_cast<int>(0xFF000000u)));
        _mm_storeu_si128(out, w8);
    }
    static void widen(const std::uint8_t* s, std::uint16_t* d, std::size_t n) {
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8)
            st16(d + i, _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + i))));
        for (; i < n; ++i)
            d[i] = s[i];
    }
    static void st16k(std::uint16_t* p, V v, bool keepFourth) {
        if (keepFourth)
            v = _mm_blendv_epi8(v, ld(p), _mm_set1_epi64x(static_cast<long long>(0xFFFF000000000000ull)));
        st16(p, v);
    }
    static void flipRow(const std::uint16_t* s, std::uint16_t* d, std::size_t n) {
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8)
            st16(d + i, flip(ld(s + i)));
        for (; i < n; ++i)
            d[i] = static_cast<std::uint16_t>(s[i] ^ 0x8000);
    }
    static V flip(V a) { return _mm_xor_si128(a, _mm_set1_epi16(static_cast<short>(0x8000))); }
    static V zero() { return _mm_setzero_si128(); }
    static V sra(V a, int n) { return _mm_sra_epi32(a, _mm_cvtsi32_si128(n)); }
    static V set1(std::int32_t x) { return _mm_set1_epi32(x); }
    static V add16(V a, V b) { return _mm_add_epi16(a, b); }
    static V add32(V a, V b) { return _mm_add_epi32(a, b); }
    static V madd(V a, V b) { return _mm_madd_epi16(a, b); }
    static V unlo(V a, V b) { return _mm_unpacklo_epi16(a, b); }
    static V unhi(V a, V b) { return _mm_unpackhi_epi16(a, b); }
    static V and_(V a, V b) { return _mm_and_si128(a, b); }
    static V cmpgt(V a, V b) { return _mm_cmpgt_epi32(a, b); }
    static V srl(V a, int n) { return _mm_srl_epi32(a, _mm_cvtsi32_si128(n)); }
    static V pack(V a, V b) { return _mm_packus_epi32(a, b); }
    static std::uint32_t bits(V a, V b) {
        return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi32(a, b)));
    }
};

bool EdgesPlain(const std::uint8_t* src, std::uint16_t* dst, std::size_t w, std::size_t step,
                std::size_t chans, const BlurSpec& b) {
    return HorizontalEdges<std::uint8_t, std::uint16_t>(src, dst, w, step, chans, b);
}

} // namespace

bool ByteRowFilterSse41(const std::uint8_t* src, std::size_t srcStride, std::uint8_t* dst,
                        std::size_t dstStride, std::size_t w, std::size_t h, std::size_t step,
                        std::size_t nch, const BlurSpec& spec, std::size_t rowBegin, std::size_t rowEnd) {
    return Filter<ByteLanes128>(src, srcStride, dst, dstStride, w, h, step, nch, spec, rowBegin, rowEnd,
                                EdgesPlain);
}

bool WordRowFilterSse41(const std::uint16_t* src, std::size_t srcStride, std::uint16_t* dst,
                        std::size_t dstStride, std::size_t w, std::size_t h, std::size_t step,
                        std::size_t nch, const BlurSpec& spec, const RowSource& mid, std::size_t rowBegin,
                        std::size_t rowEnd) {
    return WordFilter<ByteLanes128>(src, srcStride, dst, dstStride, w, h, step, nch, spec, mid, rowBegin,
                                    rowEnd);
}

} // namespace blur_detail

#include "kernels/simd/sse41_region_end.h"
