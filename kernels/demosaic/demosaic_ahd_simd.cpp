// 256-bit bodies of the AHD kernel: those in 32-bit lanes (demosaic_ahd_body.h), the selection, which serves
// the 512-bit level too, and the copies into and out of the median batch of eight rows (demosaic_ahd_batch.h,
// two groups of four lanes); the dispatcher that picks them lives in demosaic_ahd.cpp.
#include <immintrin.h>

#include "kernels/demosaic/demosaic_ahd_rows.h"
#include "kernels/demosaic/demosaic_simd_store.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

// Everything below is 256-bit code.
#include "kernels/simd/avx2_region_begin.h"

#include "kernels/demosaic/demosaic_ahd_batch.h"
#include "kernels/demosaic/demosaic_ahd_body.h"
#include "kernels/simd/lanes256.h"

namespace lvx::demosaic {

using simd_detail::Lanes256;

namespace {

// Pixels a vector of samples holds.
template <typename T> constexpr int kPixels = 32 / static_cast<int>(sizeof(T));

inline __m256i Load(const void* p) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

// Sums of counts (at most 45) and their comparison in lanes of the sample size.
template <typename T> __m256i Add(__m256i a, __m256i b) {
    return sizeof(T) == 1 ? _mm256_add_epi8(a, b) : _mm256_add_epi16(a, b);
}
template <typename T> __m256i Greater(__m256i a, __m256i b) {
    return sizeof(T) == 1 ? _mm256_cmpgt_epi8(a, b) : _mm256_cmpgt_epi16(a, b);
}

// The selection of the 128-bit body (demosaic_ahd_sse41.cpp) on twice the pixels a vector.
template <typename T>
int Select(const T* const homo[2][3], const T* candH, const T* candV, T* out, int spp, int width) {
    const std::ptrdiff_t w = width;
    auto sum = [](const T* const h[3], int c) {
        __m256i s = _mm256_setzero_si256();
        for (int i = 0; i < 3; ++i)
            s = Add<T>(Add<T>(s, Load(h[i] + c - 1)), Add<T>(Load(h[i] + c), Load(h[i] + c + 1)));
        return s;
    };
    int c = 2;
    for (; c + kPixels<T> - 1 <= width - 3; c += kPixels<T>) {
        // The horizontal candidate where its sum is the larger; the vertical one on a tie.
        const __m256i horizontal = Greater<T>(sum(homo[0], c), sum(homo[1], c));
        __m256i p[3];
        for (int ch = 0; ch < 3; ++ch)
            p[ch] = _mm256_blendv_epi8(Load(candV + ch * w + c), Load(candH + ch * w + c), horizontal);
        simd::StorePixels(out + c * spp, spp, p[0], p[1], p[2]);
    }
    return c;
}

} // namespace

template <typename T> void AhdBodiesAvx2(AhdVectorBodies<T>& b) {
    AhdBody<Lanes256>::Fill(b);
    b.select = &Select<T>;
    b.medianSkew = &MedianBatch<T, 8>::Skew;
    b.medianUnskew = &MedianBatch<T, 8>::Unskew;
}
template void AhdBodiesAvx2<std::uint8_t>(AhdVectorBodies<std::uint8_t>&);
template void AhdBodiesAvx2<std::uint16_t>(AhdVectorBodies<std::uint16_t>&);

} // namespace lvx::demosaic

#include "kernels/simd/avx2_region_end.h"
