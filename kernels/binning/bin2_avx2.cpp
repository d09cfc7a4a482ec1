// 2 x 2 binning on the 256-bit level (the bodies: bin2_rows.h; the binning kernels choose it).
#include "kernels/binning/bin2_simd.h"

#include <immintrin.h>

#include "kernels/simd/avx2_region_begin.h"

#include "kernels/binning/bin2_rows.h"

namespace binning_detail {
namespace {

// The packs work within 128-bit lanes; the 64-bit quarters are put back in order after them.
struct Lanes256 {
    using V = __m256i;
    static constexpr std::size_t kBytes = 32;
    static V load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
    static void store(void* p, V v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
    static V set8(std::int8_t x) { return _mm256_set1_epi8(x); }
    static V set16(std::int16_t x) { return _mm256_set1_epi16(x); }
    static V set32(std::int32_t x) { return _mm256_set1_epi32(x); }
    static V lanes16(const std::uint8_t* p) {
        return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    static V shuffle(V a, V m) { return _mm256_shuffle_epi8(a, m); }
    static V maddubs(V a, V b) { return _mm256_maddubs_epi16(a, b); }
    static V add16(V a, V b) { return _mm256_add_epi16(a, b); }
    static V add32(V a, V b) { return _mm256_add_epi32(a, b); }
    static V srli16(V a, int n) { return _mm256_srli_epi16(a, n); }
    static V srli32(V a, int n) { return _mm256_srli_epi32(a, n); }
    static V and_(V a, V b) { return _mm256_and_si256(a, b); }
    static V minu16(V a, V b) { return _mm256_min_epu16(a, b); }
    static V mini32(V a, V b) { return _mm256_min_epi32(a, b); }
    static V pack16(V a, V b) { return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8); }
    static V pack32(V a, V b) { return _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8); }
};

} // namespace

void Bin2ByteAvx2(std::uint8_t* frame, std::size_t w, std::size_t wo, std::size_t ho, std::uint32_t maxval,
                  bool avg, bool bayer) {
    Bin2Rows<Lanes256>(frame, w, wo, ho, maxval, avg, bayer);
}

void Bin2UshortAvx2(std::uint16_t* frame, std::size_t w, std::size_t wo, std::size_t ho, std::uint32_t maxval,
                    bool avg, bool bayer) {
    Bin2Rows<Lanes256>(frame, w, wo, ho, maxval, avg, bayer);
}

} // namespace binning_detail

#include "kernels/simd/avx2_region_end.h"
