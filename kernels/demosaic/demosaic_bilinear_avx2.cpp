// The bilinear interior on the 256-bit level (the body: demosaic_bilinear_body.h; BilinearInterior chooses
// it).
#include "kernels/demosaic/demosaic_bilinear_rows.h"
#include "kernels/demosaic/demosaic_simd_store.h"

#include <immintrin.h>

#include "kernels/simd/avx2_region_begin.h"

#include "kernels/demosaic/demosaic_bilinear_body.h"

namespace lvx::demosaic {
namespace {

// Thirty-two 8-bit samples a vector, in sixteen lanes of two.
struct BilinearBytes256 {
    using T = std::uint8_t;
    using V = __m256i;
    static constexpr int kStep = 32;
    static V Load(const T* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static V Even(V v) { return _mm256_and_si256(v, _mm256_set1_epi16(0x00FF)); }
    static V Odd(V v) { return _mm256_srli_epi16(v, 8); }
    static V Add(V a, V b) { return _mm256_add_epi16(a, b); }
    static V Half(V v) { return _mm256_srli_epi16(v, 1); }
    static V Quarter(V v) { return _mm256_srli_epi16(v, 2); }
    static V Join(V e, V o) { return _mm256_or_si256(e, _mm256_slli_epi16(o, 8)); }
    static void Store(T* d, int spp, V p0, V p1, V p2) { simd::Store8(d, spp, p0, p1, p2); }
};

// Sixteen 16-bit samples a vector, in eight lanes of two.
struct BilinearWords256 {
    using T = std::uint16_t;
    using V = __m256i;
    static constexpr int kStep = 16;
    static V Load(const T* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static V Even(V v) { return _mm256_and_si256(v, _mm256_set1_epi32(0xFFFF)); }
    static V Odd(V v) { return _mm256_srli_epi32(v, 16); }
    static V Add(V a, V b) { return _mm256_add_epi32(a, b); }
    static V Half(V v) { return _mm256_srli_epi32(v, 1); }
    static V Quarter(V v) { return _mm256_srli_epi32(v, 2); }
    static V Join(V e, V o) { return _mm256_or_si256(e, _mm256_slli_epi32(o, 16)); }
    static void Store(T* d, int spp, V p0, V p1, V p2) { simd::Store16(d, spp, p0, p1, p2); }
};

} // namespace

int BilinearRowAvx2_8(const std::uint8_t* above, const std::uint8_t* cur, const std::uint8_t* below,
                      std::uint8_t* out, int spp, int c0, int c1, int chA, bool greenEven) {
    return BilinearRow<BilinearBytes256>(above, cur, below, out, spp, c0, c1, chA, greenEven);
}

int BilinearRowAvx2_16(const std::uint16_t* above, const std::uint16_t* cur, const std::uint16_t* below,
                       std::uint16_t* out, int spp, int c0, int c1, int chA, bool greenEven) {
    return BilinearRow<BilinearWords256>(above, cur, below, out, spp, c0, c1, chA, greenEven);
}

} // namespace lvx::demosaic

#include "kernels/simd/avx2_region_end.h"
