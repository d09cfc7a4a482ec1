// YUV 4:2:2 to 3-byte pixels on the 256-bit level (the bodies: yuv_rows.h; yuv_to_rgb.cpp chooses it).
#include "kernels/color/yuv_simd.h"

#include <immintrin.h>

#include "kernels/simd/avx2_region_begin.h"

#include "kernels/color/yuv_rows.h"
#include "kernels/simd/lanes256.h"

namespace yuv_detail {
namespace {

// The low 128-bit lane converts pairs 0..7 of a step, the high lane pairs 8..15.
struct YuvLanes256 : simd_detail::Lanes256 {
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
        storeu(p, _mm256_permute2x128_si256(a, b, 0x20));
        storeu(p + 32, _mm256_permute2x128_si256(c, a, 0x30));
        storeu(p + 64, _mm256_permute2x128_si256(b, c, 0x31));
    }
};

} // namespace

std::size_t PairsToRgb24Avx2(const std::uint8_t* src, std::uint8_t* dst, std::size_t pairs, PairOrder order,
                             bool colorBGR) {
    return PairsToRgb24<YuvLanes256>(src, dst, pairs, order, colorBGR);
}

} // namespace yuv_detail

#include "kernels/simd/avx2_region_end.h"
