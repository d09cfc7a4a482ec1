// YUV 4:2:2 to 3-byte pixels on the 256-bit level (the bodies: yuv_rows.h; yuv_to_rgb.cpp chooses it).
#include "kernels/color/yuv_simd.h"

#include <immintrin.h>

#include "kernels/simd/avx2_region_begin.h"

#include "kernels/color/yuv_rows.h"

namespace yuv_detail {
namespace {

// The low 128-bit lane converts pairs 0..7 of a step, the high lane pairs 8..15.
struct Lanes256 {
    using V = __m256i;
    static constexpr std::size_t kPairs = 16;
    static V two(const std::uint8_t* lo, const std::uint8_t* hi) {
        return _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
    }
    static void load2(const std::uint8_t* p, V& q0, V& q1) {
        q0 = two(p, p + 32);
        q1 = two(p + 16, p + 48);
    }
    static void store3(std::uint8_t* p, V a, V b, V c) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_permute2x128_si256(a, b, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32), _mm256_permute2x128_si256(c, a, 0x30));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 64), _mm256_permute2x128_si256(b, c, 0x31));
    }
    static V lanes16(const std::uint8_t* p) {
        return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(p)));
    }
    static V set16(std::int16_t x) { return _mm256_set1_epi16(x); }
    static V shuffle(V a, V m) { return _mm256_shuffle_epi8(a, m); }
    static V unlo64(V a, V b) { return _mm256_unpacklo_epi64(a, b); }
    static V unhi64(V a, V b) { return _mm256_unpackhi_epi64(a, b); }
    static V add16(V a, V b) { return _mm256_add_epi16(a, b); }
    static V sub16(V a, V b) { return _mm256_sub_epi16(a, b); }
    static V abs16(V a) { return _mm256_abs_epi16(a); }
    static V slli16(V a, int n) { return _mm256_slli_epi16(a, n); }
    static V mulhi(V a, V b) { return _mm256_mulhi_epu16(a, b); }
    static V sign16(V a, V b) { return _mm256_sign_epi16(a, b); }
    static V packus16(V a, V b) { return _mm256_packus_epi16(a, b); }
    static V or_(V a, V b) { return _mm256_or_si256(a, b); }
};

} // namespace

std::size_t PairsToRgb24Avx2(const std::uint8_t* src, std::uint8_t* dst, std::size_t pairs, PairOrder order,
                             bool colorBGR) {
    return PairsToRgb24<Lanes256>(src, dst, pairs, order, colorBGR);
}

} // namespace yuv_detail

#include "kernels/simd/avx2_region_end.h"
