// YUV 4:2:2 to 3-byte pixels on the 128-bit level (the bodies: yuv_rows.h; yuv_to_rgb.cpp chooses it).
#include "kernels/color/yuv_simd.h"

#include <immintrin.h>

#include "kernels/simd/sse41_region_begin.h"

#include "kernels/color/yuv_rows.h"

namespace yuv_detail {
namespace {

struct Lanes128 {
    using V = __m128i;
    static constexpr std::size_t kPairs = 8;
    static void load2(const std::uint8_t* p, V& q0, V& q1) {
        q0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        q1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    }
    static void store3(std::uint8_t* p, V a, V b, V c) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 32), c);
    }
    static V lanes16(const std::uint8_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
    static V set16(std::int16_t x) { return _mm_set1_epi16(x); }
    static V shuffle(V a, V m) { return _mm_shuffle_epi8(a, m); }
    static V unlo64(V a, V b) { return _mm_unpacklo_epi64(a, b); }
    static V unhi64(V a, V b) { return _mm_unpackhi_epi64(a, b); }
    static V add16(V a, V b) { return _mm_add_epi16(a, b); }
    static V sub16(V a, V b) { return _mm_sub_epi16(a, b); }
    static V abs16(V a) { return _mm_abs_epi16(a); }
    static V slli16(V a, int n) { return _mm_slli_epi16(a, n); }
    static V mulhi(V a, V b) { return _mm_mulhi_epu16(a, b); }
    static V sign16(V a, V b) { return _mm_sign_epi16(a, b); }
    static V packus16(V a, V b) { return _mm_packus_epi16(a, b); }
    static V or_(V a, V b) { return _mm_or_si128(a, b); }
};

} // namespace

std::size_t PairsToRgb24Sse41(const std::uint8_t* src, std::uint8_t* dst, std::size_t pairs, PairOrder order,
                              bool colorBGR) {
    return PairsToRgb24<Lanes128>(src, dst, pairs, order, colorBGR);
}

} // namespace yuv_detail

#include "kernels/simd/sse41_region_end.h"
