// Clamp of 16-bit samples to the largest value of a bit depth.
#include <immintrin.h>

#include "core/runtime/cpu_features.h"
#include "kernels/simd/pixel_kernels.h"
#include "kernels/simd/simd_runs.h"

using simd_detail::AlignHead;
using simd_detail::ForEachRun;

namespace {

// Caps 16-bit samples in place at the largest value of the bit depth. The two entry points turn
// the depth into that limit, pick a run body by processor flags and hand it to ForEachRun, which
// calls it once per frame or once per row. Each body has the same shape: this scalar rule up to an
// aligned address, aligned vectors from there, and the scalar rule again for the rest. The Avx2
// entry falls back to the Sse one.
inline std::uint16_t Clamp(std::uint16_t v, std::uint16_t m) {
    return v > m ? m : v;
}

__attribute__((target("sse4.1"))) void ClampRunSse41(std::uint16_t* p, std::size_t n, std::uint16_t m) {
    std::size_t i = 0;
    // The aligned loads and stores below fault on other addresses. With p 6 bytes past a 16-byte
    // boundary, head is 5 samples (10 bytes). An odd address gives head = n, so the scalar loop
    // does the whole run.
    const std::size_t head = AlignHead(p, n, 16);
    for (; i < head; ++i)
        p[i] = Clamp(p[i], m);
    // The cast keeps the bits: 65535 becomes -1 as a short, but the unsigned minimum reads it as
    // 65535 again.
    const __m128i mv = _mm_set1_epi16(static_cast<short>(m));
    for (; i + 8 <= n; i += 8) {
        __m128i* q = reinterpret_cast<__m128i*>(p + i);
        _mm_store_si128(q, _mm_min_epu16(_mm_load_si128(q), mv));
    }
    for (; i < n; ++i)
        p[i] = Clamp(p[i], m);
}

// SSE2 only: min(v, m) = v - (v -sat m).
void ClampRunSse2(std::uint16_t* p, std::size_t n, std::uint16_t m) {
    std::size_t i = 0;
    const std::size_t head = AlignHead(p, n, 16);
    for (; i < head; ++i)
        p[i] = Clamp(p[i], m);
    const __m128i mv = _mm_set1_epi16(static_cast<short>(m));
    for (; i + 8 <= n; i += 8) {
        __m128i* q = reinterpret_cast<__m128i*>(p + i);
        const __m128i v = _mm_load_si128(q);
        // With m = 1023, a sample of 1100 has an excess of 77 and becomes 1023; a sample of 500
        // saturates to an excess of 0 and stays.
        _mm_store_si128(q, _mm_sub_epi16(v, _mm_subs_epu16(v, mv)));
    }
    for (; i < n; ++i)
        p[i] = Clamp(p[i], m);
}

__attribute__((target("avx2"))) void ClampRunAvx2(std::uint16_t* p, std::size_t n, std::uint16_t m) {
    std::size_t i = 0;
    const std::size_t head = AlignHead(p, n, 32);
    for (; i < head; ++i)
        p[i] = Clamp(p[i], m);
    const __m256i mv = _mm256_set1_epi16(static_cast<short>(m));
    for (; i + 16 <= n; i += 16) {
        __m256i* q = reinterpret_cast<__m256i*>(p + i);
        _mm256_store_si256(q, _mm256_min_epu16(_mm256_load_si256(q), mv));
    }
    for (; i < n; ++i)
        p[i] = Clamp(p[i], m);
}

// Two vectors a step, then single ones, on the 512-bit level.
#include "kernels/simd/avx512_region_begin.h"
void ClampRunAvx512(std::uint16_t* p, std::size_t n, std::uint16_t m) {
    std::size_t i = 0;
    const std::size_t head = AlignHead(p, n, 64);
    for (; i < head; ++i)
        p[i] = Clamp(p[i], m);
    const __m512i mv = _mm512_set1_epi16(static_cast<short>(m));
    // i counts samples, so 64 of them are two 64-byte vectors. At most one whole vector is left
    // for the next loop.
    for (; i + 64 <= n; i += 64) {
        __m512i* q = reinterpret_cast<__m512i*>(p + i);
        const __m512i a = _mm512_load_si512(q), b = _mm512_load_si512(q + 1);
        _mm512_store_si512(q, _mm512_min_epu16(a, mv));
        _mm512_store_si512(q + 1, _mm512_min_epu16(b, mv));
    }
    for (; i + 32 <= n; i += 32) {
        __m512i* q = reinterpret_cast<__m512i*>(p + i);
        _mm512_store_si512(q, _mm512_min_epu16(_mm512_load_si512(q), mv));
    }
    for (; i < n; ++i)
        p[i] = Clamp(p[i], m);
}
#include "kernels/simd/avx512_region_end.h"

} // namespace

void SimdClampUshortSse(std::uint16_t* frame, std::uint32_t width, std::uint32_t height, std::uint8_t spp,
                        std::uint8_t bitDepth) {
    // A depth of 12 gives 4095; depths of 8 and below all give 255, and at 16 the limit of 65535
    // changes no sample.
    const auto m = static_cast<std::uint16_t>(MaxSampleValue(bitDepth));
    if (g_cpuSSE41)
        ForEachRun(frame, width, height, spp,
                   [m](std::uint16_t* p, std::size_t n) { ClampRunSse41(p, n, m); });
    else
        ForEachRun(frame, width, height, spp,
                   [m](std::uint16_t* p, std::size_t n) { ClampRunSse2(p, n, m); });
}

void SimdClampUshortAvx2(std::uint16_t* frame, std::uint32_t width, std::uint32_t height, std::uint8_t spp,
                         std::uint8_t bitDepth) {
    if (!g_cpuAVX2) return SimdClampUshortSse(frame, width, height, spp, bitDepth);
    const auto m = static_cast<std::uint16_t>(MaxSampleValue(bitDepth));
    // Reached only with AVX2 present, so the 512-bit flag alone does not select the 512-bit body.
    if (g_cpuAVX512)
        ForEachRun(frame, width, height, spp,
                   [m](std::uint16_t* p, std::size_t n) { ClampRunAvx512(p, n, m); });
    else
        ForEachRun(frame, width, height, spp,
                   [m](std::uint16_t* p, std::size_t n) { ClampRunAvx2(p, n, m); });
}
