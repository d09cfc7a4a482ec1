// Flat-field gains in Q12, one unsigned 32-bit gain per sample.
#include <immintrin.h>

#include "core/runtime/cpu_features.h"
#include "kernels/simd/pixel_kernels.h"

namespace {

// Scales each sample in place by its own gain, where 4096 stands for 1.0, and caps the result. The
// entry points count the samples, choose an AVX2 or SSE4.1 body and report false if neither can
// run. The bodies widen samples to 32 bits, multiply, shift, cap and pack back to the sample
// width, then finish the remainder with this scalar rule. Product bits above 32 are dropped here
// exactly as the vector multiply drops them, so a sample's result does not depend on which path
// handles it.
template <class T> inline T GainOne(T v, std::uint32_t g, std::uint32_t maxval) {
    // A byte of 200 with gain 6144 (1.5) gives 1228800 >> 12 = 300, which is capped to 255. The
    // wrap comes before the cap: 16 times 2^28 is 0 modulo 2^32, so the result is 0.
    const std::uint32_t r = (static_cast<std::uint32_t>(v) * g) >> 12;
    return static_cast<T>(r < maxval ? r : maxval);
}

__attribute__((target("avx2"))) void GainByteAvx2(std::uint8_t* p, const std::uint32_t* g, std::size_t n) {
    const __m256i maxv = _mm256_set1_epi32(255);
    // The 256-bit packs work inside each 128-bit half, so w holds the low halves of q[0] to q[3]
    // and then their high halves. This order interleaves them back into sample order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i q[4];
        for (int k = 0; k < 4; ++k) {
            // Loads just 8 bytes, one for each 32-bit lane, so the four rounds read exactly the 32
            // bytes that are stored afterwards.
            const __m256i v =
                _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + i + 8 * k)));
            const __m256i gv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g + i + 8 * k));
            // The logical shift leaves at most 2^20 - 1, so no lane is negative and the signed
            // minimum agrees with the unsigned compare in GainOne.
            q[k] = _mm256_min_epi32(_mm256_srli_epi32(_mm256_mullo_epi32(v, gv), 12), maxv);
        }
        // Lanes are at most 255 by now, so neither pack saturates.
        const __m256i w =
            _mm256_packus_epi16(_mm256_packus_epi32(q[0], q[1]), _mm256_packus_epi32(q[2], q[3]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i), _mm256_permutevar8x32_epi32(w, order));
    }
    // Up to 31 samples remain: with n = 37 the vectors do 32 and this loop 5.
    for (; i < n; ++i)
        p[i] = GainOne<std::uint8_t>(p[i], g[i], 255);
}

__attribute__((target("sse4.1"))) void GainByteSse41(std::uint8_t* p, const std::uint32_t* g, std::size_t n) {
    const __m128i maxv = _mm_set1_epi32(255);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        __m128i q[4];
        const __m128i x0 = _mm_cvtepu8_epi32(v);
        // The conversion widens the lowest four bytes, so each byte shift brings the next four
        // down.
        const __m128i x1 = _mm_cvtepu8_epi32(_mm_srli_si128(v, 4));
        const __m128i x2 = _mm_cvtepu8_epi32(_mm_srli_si128(v, 8));
        const __m128i x3 = _mm_cvtepu8_epi32(_mm_srli_si128(v, 12));
        const __m128i* gv = reinterpret_cast<const __m128i*>(g + i);
        q[0] = _mm_min_epi32(_mm_srli_epi32(_mm_mullo_epi32(x0, _mm_loadu_si128(gv)), 12), maxv);
        q[1] = _mm_min_epi32(_mm_srli_epi32(_mm_mullo_epi32(x1, _mm_loadu_si128(gv + 1)), 12), maxv);
        q[2] = _mm_min_epi32(_mm_srli_epi32(_mm_mullo_epi32(x2, _mm_loadu_si128(gv + 2)), 12), maxv);
        q[3] = _mm_min_epi32(_mm_srli_epi32(_mm_mullo_epi32(x3, _mm_loadu_si128(gv + 3)), 12), maxv);
        // On 128-bit vectors the packs already keep sample order, so no permute follows.
        const __m128i w = _mm_packus_epi16(_mm_packus_epi32(q[0], q[1]), _mm_packus_epi32(q[2], q[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), w);
    }
    for (; i < n; ++i)
        p[i] = GainOne<std::uint8_t>(p[i], g[i], 255);
}

__attribute__((target("avx2"))) void GainUshortAvx2(std::uint16_t* p, const std::uint32_t* g, std::size_t n,
                                                    std::uint32_t maxval) {
    const __m256i maxv = _mm256_set1_epi32(static_cast<int>(maxval));
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i a = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
        const __m256i b = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 8)));
        const __m256i ga = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g + i));
        const __m256i gb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g + i + 8));
        const __m256i qa = _mm256_min_epi32(_mm256_srli_epi32(_mm256_mullo_epi32(a, ga), 12), maxv);
        const __m256i qb = _mm256_min_epi32(_mm256_srli_epi32(_mm256_mullo_epi32(b, gb), 12), maxv);
        // The pack leaves the 64-bit quarters as low a, low b, high a, high b; 0xD8 selects 0, 2,
        // 1, 3 and so puts both halves of a before those of b.
        const __m256i w = _mm256_permute4x64_epi64(_mm256_packus_epi32(qa, qb), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i), w);
    }
    for (; i < n; ++i)
        p[i] = GainOne<std::uint16_t>(p[i], g[i], maxval);
}

__attribute__((target("sse4.1"))) void GainUshortSse41(std::uint16_t* p, const std::uint32_t* g,
                                                       std::size_t n, std::uint32_t maxval) {
    // maxval is at most 65535, so the capped lanes pass the unsigned pack below unchanged.
    const __m128i maxv = _mm_set1_epi32(static_cast<int>(maxval));
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i a = _mm_cvtepu16_epi32(v);
        const __m128i b = _mm_cvtepu16_epi32(_mm_srli_si128(v, 8));
        const __m128i* gv = reinterpret_cast<const __m128i*>(g + i);
        const __m128i qa = _mm_min_epi32(_mm_srli_epi32(_mm_mullo_epi32(a, _mm_loadu_si128(gv)), 12), maxv);
        const __m128i qb =
            _mm_min_epi32(_mm_srli_epi32(_mm_mullo_epi32(b, _mm_loadu_si128(gv + 1)), 12), maxv);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), _mm_packus_epi32(qa, qb));
    }
    for (; i < n; ++i)
        p[i] = GainOne<std::uint16_t>(p[i], g[i], maxval);
}

} // namespace

bool SimdApplyGainByte(std::uint32_t width, std::uint32_t height, std::uint8_t* frame, std::uint32_t,
                       const std::uint32_t* gains) {
    // Widened before multiplying, so that a 64-bit size_t holds products past 32 bits. The frame
    // is taken as packed, without row padding, and gains must hold n entries.
    const std::size_t n = static_cast<std::size_t>(width) * height;
    if (g_cpuAVX2)
        GainByteAvx2(frame, gains, n);
    else if (g_cpuSSE41)
        GainByteSse41(frame, gains, n);
    else
        return false;
    // An empty frame also answers true, with nothing read or written.
    return true;
}

bool SimdApplyGainUshort(std::uint32_t width, std::uint32_t height, std::uint16_t* frame,
                         std::uint8_t bitDepth, const std::uint32_t* gains) {
    const std::size_t n = static_cast<std::size_t>(width) * height;
    // The cap follows the bit depth: 1023 at 10 bits, and 255 for depths of 8 and below.
    const std::uint32_t maxval = MaxSampleValue(bitDepth);
    if (g_cpuAVX2)
        GainUshortAvx2(frame, gains, n, maxval);
    else if (g_cpuSSE41)
        GainUshortSse41(frame, gains, n, maxval);
    else
        return false;
    return true;
}
