// Image negative: 255 - v at 8 bits, maxval - v (modulo 65536) at 16 bits.
#include <immintrin.h>

#include "core/runtime/cpu_features.h"
#include "kernels/simd/pixel_kernels.h"
#include "kernels/simd/simd_runs.h"

using simd_detail::AlignHead;
using simd_detail::ForEachRun;
using simd_detail::SplitStreams;
using simd_detail::StreamSplit;

namespace {

// The 8-bit bodies: the run in four parts side by side (simd_runs.h), then a cache line a step, then single
// vectors; the plain rule before the first aligned vector and after the last.
void NegByteRunSse(std::uint8_t* p, std::size_t n) {
    // The split needs at least 64 KiB after the head, four pages per part. For 1000000 aligned
    // bytes a part is 61 pages or 249856 bytes; the four parts cover 999424, and the 576 left make
    // nine 64-byte steps.
    const StreamSplit sp = SplitStreams(p, n, 16);
    std::size_t i = 0;
    for (; i < sp.head; ++i)
        p[i] = static_cast<std::uint8_t>(255 - p[i]);
    // Flipping all bits of a byte equals 255 - v, since no borrow can occur: 60 (0x3C) becomes 195
    // (0xC3).
    const __m128i ones = _mm_set1_epi8(-1);
    // A part of 0 skips this loop. Otherwise part is a multiple of 4096, so j ends exactly on it
    // and every q[k] keeps the alignment that the head gave to p + i.
    for (std::size_t j = 0; j < sp.part; j += 16) {
        __m128i* q[StreamSplit::kStreams];
        __m128i x[StreamSplit::kStreams];
#pragma GCC unroll 4
        // One vector is loaded from each part before any is stored. The parts do not overlap, so
        // the order of the stores has no effect on the result.
        for (std::size_t k = 0; k < StreamSplit::kStreams; ++k) {
            q[k] = reinterpret_cast<__m128i*>(p + i + k * sp.part + j);
            x[k] = _mm_load_si128(q[k]);
        }
#pragma GCC unroll 4
        for (std::size_t k = 0; k < StreamSplit::kStreams; ++k)
            _mm_store_si128(q[k], _mm_xor_si128(x[k], ones));
    }
    // i stood at the start of the first part all along; this moves it past the fourth, still on an
    // aligned address.
    i += StreamSplit::kStreams * sp.part;
    for (; i + 64 <= n; i += 64) {
        __m128i* q = reinterpret_cast<__m128i*>(p + i);
        const __m128i a = _mm_load_si128(q), b = _mm_load_si128(q + 1), c = _mm_load_si128(q + 2),
                      d = _mm_load_si128(q + 3);
        _mm_store_si128(q, _mm_xor_si128(a, ones));
        _mm_store_si128(q + 1, _mm_xor_si128(b, ones));
        _mm_store_si128(q + 2, _mm_xor_si128(c, ones));
        _mm_store_si128(q + 3, _mm_xor_si128(d, ones));
    }
    // At most three vectors are left here, and then fewer than 16 bytes for the scalar loop.
    for (; i + 16 <= n; i += 16) {
        __m128i* q = reinterpret_cast<__m128i*>(p + i);
        _mm_store_si128(q, _mm_xor_si128(_mm_load_si128(q), ones));
    }
    for (; i < n; ++i)
        p[i] = static_cast<std::uint8_t>(255 - p[i]);
}

__attribute__((target("avx2"))) void NegByteRunAvx2(std::uint8_t* p, std::size_t n) {
    // Split for 32-byte alignment; whole pages are also multiples of 32, so the aligned loads hold
    // in all four parts.
    const StreamSplit sp = SplitStreams(p, n, 32);
    std::size_t i = 0;
    for (; i < sp.head; ++i)
        p[i] = static_cast<std::uint8_t>(255 - p[i]);
    const __m256i ones = _mm256_set1_epi8(-1);
    for (std::size_t j = 0; j < sp.part; j += 32) {
        __m256i* q[StreamSplit::kStreams];
        __m256i x[StreamSplit::kStreams];
#pragma GCC unroll 4
        for (std::size_t k = 0; k < StreamSplit::kStreams; ++k) {
            q[k] = reinterpret_cast<__m256i*>(p + i + k * sp.part + j);
            x[k] = _mm256_load_si256(q[k]);
        }
#pragma GCC unroll 4
        for (std::size_t k = 0; k < StreamSplit::kStreams; ++k)
            _mm256_store_si256(q[k], _mm256_xor_si256(x[k], ones));
    }
    i += StreamSplit::kStreams * sp.part;
    // Two vectors a step. i is known to be aligned to 32 bytes only, which is what these loads
    // need.
    for (; i + 64 <= n; i += 64) {
        __m256i* q = reinterpret_cast<__m256i*>(p + i);
        const __m256i a = _mm256_load_si256(q), b = _mm256_load_si256(q + 1);
        _mm256_store_si256(q, _mm256_xor_si256(a, ones));
        _mm256_store_si256(q + 1, _mm256_xor_si256(b, ones));
    }
    for (; i + 32 <= n; i += 32) {
        __m256i* q = reinterpret_cast<__m256i*>(p + i);
        _mm256_store_si256(q, _mm256_xor_si256(_mm256_load_si256(q), ones));
    }
    for (; i < n; ++i)
        p[i] = static_cast<std::uint8_t>(255 - p[i]);
}

#include "kernels/simd/avx512_region_begin.h"
void NegByteRunAvx512(std::uint8_t* p, std::size_t n) {
    // The head can be up to 63 bytes here, as the first aligned address must be a multiple of 64.
    const StreamSplit sp = SplitStreams(p, n, 64);
    std::size_t i = 0;
    for (; i < sp.head; ++i)
        p[i] = static_cast<std::uint8_t>(255 - p[i]);
    const __m512i ones = _mm512_set1_epi8(-1);
    for (std::size_t j = 0; j < sp.part; j += 64) {
        __m512i* q[StreamSplit::kStreams];
        __m512i x[StreamSplit::kStreams];
#pragma GCC unroll 4
        for (std::size_t k = 0; k < StreamSplit::kStreams; ++k) {
            q[k] = reinterpret_cast<__m512i*>(p + i + k * sp.part + j);
            x[k] = _mm512_load_si512(q[k]);
        }
#pragma GCC unroll 4
        for (std::size_t k = 0; k < StreamSplit::kStreams; ++k)
            _mm512_store_si512(q[k], _mm512_xor_si512(x[k], ones));
    }
    i += StreamSplit::kStreams * sp.part;
    // One vector is already 64 bytes, so no smaller vector step follows and up to 63 bytes go to
    // the scalar loop.
    for (; i + 64 <= n; i += 64) {
        __m512i* q = reinterpret_cast<__m512i*>(p + i);
        _mm512_store_si512(q, _mm512_xor_si512(_mm512_load_si512(q), ones));
    }
    for (; i < n; ++i)
        p[i] = static_cast<std::uint8_t>(255 - p[i]);
}
#include "kernels/simd/avx512_region_end.h"

// Subtracts instead of flipping bits because a sample may exceed maxval and must then wrap: with
// maxval 1023, a sample of 1100 gives -77, stored as 65459. The scalar cast and the 16-bit vector
// subtraction wrap alike.
void NegUshortRunSse(std::uint16_t* p, std::size_t n, std::uint16_t maxval) {
    std::size_t i = 0;
    // For a buffer at an odd address head is n: the scalar loop does the whole run and the aligned
    // accesses below are not reached.
    const std::size_t head = AlignHead(p, n, 16);
    for (; i < head; ++i)
        p[i] = static_cast<std::uint16_t>(maxval - p[i]);
    const __m128i m = _mm_set1_epi16(static_cast<short>(maxval));
    for (; i + 8 <= n; i += 8) {
        __m128i* q = reinterpret_cast<__m128i*>(p + i);
        _mm_store_si128(q, _mm_sub_epi16(m, _mm_load_si128(q)));
    }
    for (; i < n; ++i)
        p[i] = static_cast<std::uint16_t>(maxval - p[i]);
}

__attribute__((target("avx2"))) void NegUshortRunAvx2(std::uint16_t* p, std::size_t n, std::uint16_t maxval) {
    std::size_t i = 0;
    const std::size_t head = AlignHead(p, n, 32);
    for (; i < head; ++i)
        p[i] = static_cast<std::uint16_t>(maxval - p[i]);
    const __m256i m = _mm256_set1_epi16(static_cast<short>(maxval));
    // Sixteen samples fill one 32-byte vector; the up to 15 samples after the last one take the
    // scalar rule.
    for (; i + 16 <= n; i += 16) {
        __m256i* q = reinterpret_cast<__m256i*>(p + i);
        _mm256_store_si256(q, _mm256_sub_epi16(m, _mm256_load_si256(q)));
    }
    for (; i < n; ++i)
        p[i] = static_cast<std::uint16_t>(maxval - p[i]);
}

} // namespace

void SimdNegativeByteSse(std::uint8_t* frame, std::uint32_t width, std::uint32_t height, std::uint8_t spp) {
    // A frame without row padding arrives as one run, so the four-part split can span many rows.
    // With padding each row is a run of its own, and only rows of 64 KiB or more are split.
    ForEachRun(frame, width, height, spp, [](std::uint8_t* p, std::size_t n) { NegByteRunSse(p, n); });
}

void SimdNegativeByteAvx2(std::uint8_t* frame, std::uint32_t width, std::uint32_t height, std::uint8_t spp) {
    if (!g_cpuAVX2) return SimdNegativeByteSse(frame, width, height, spp);
    // Tested after the AVX2 check above, so the 512-bit body needs both flags. All the bodies
    // produce the same bytes.
    if (g_cpuAVX512)
        ForEachRun(frame, width, height, spp, [](std::uint8_t* p, std::size_t n) { NegByteRunAvx512(p, n); });
    else
        ForEachRun(frame, width, height, spp, [](std::uint8_t* p, std::size_t n) { NegByteRunAvx2(p, n); });
}

void SimdNegativeUshortSse(std::uint16_t* frame, std::uint32_t width, std::uint32_t height, std::uint8_t spp,
                           std::uint8_t bitDepth) {
    // Always of the form 2^b - 1, from 255 for depths of 8 and below up to 65535 at 16.
    const auto maxval = static_cast<std::uint16_t>(MaxSampleValue(bitDepth));
    ForEachRun(frame, width, height, spp,
               [maxval](std::uint16_t* p, std::size_t n) { NegUshortRunSse(p, n, maxval); });
}

void SimdNegativeUshortAvx2(std::uint16_t* frame, std::uint32_t width, std::uint32_t height, std::uint8_t spp,
                            std::uint8_t bitDepth) {
    // Without AVX2 the call passes on with its arguments unchanged, since the Sse entry derives
    // maxval itself. The 512-bit flag plays no part for 16-bit samples.
    if (!g_cpuAVX2) return SimdNegativeUshortSse(frame, width, height, spp, bitDepth);
    const auto maxval = static_cast<std::uint16_t>(MaxSampleValue(bitDepth));
    ForEachRun(frame, width, height, spp,
               [maxval](std::uint16_t* p, std::size_t n) { NegUshortRunAvx2(p, n, maxval); });
}
