// 16-bit samples to 8 bits: the low byte of v >> (bitDepth - 8).
#include <immintrin.h>

#include "core/runtime/cpu_features.h"
#include "kernels/common/row_stride.h"
#include "kernels/simd/pixel_kernels.h"

namespace {

// Block bodies convert whole blocks from the start of the run with unaligned loads and stores; the last
// samples take the plain rule. Each block is loaded before it is stored, and every output byte lies at or
// before its input sample, so src and dst may be the same buffer.
__attribute__((target("avx2"))) void ShiftRunAvx2(const std::uint16_t* src, std::uint8_t* dst, std::size_t n,
                                                  unsigned shift) {
    const __m128i cnt = _mm_cvtsi32_si128(static_cast<int>(shift));
    const __m256i low = _mm256_set1_epi16(0xFF);
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 16));
        // The mask has to come before the pack, which saturates: 0x0123 with shift 0 must give
        // 0x23, as the cast in the tail does, but packed unmasked it would give 0xFF.
        const __m256i pa = _mm256_and_si256(_mm256_srl_epi16(a, cnt), low);
        const __m256i pb = _mm256_and_si256(_mm256_srl_epi16(b, cnt), low);
        // The pack works inside each 128-bit lane and leaves the quarters as a0 b0 a1 b1; 0xD8
        // picks them as 0, 2, 1, 3, which is a0 a1 b0 b1, the order of the samples.
        const __m256i w = _mm256_permute4x64_epi64(_mm256_packus_epi16(pa, pb), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), w);
    }
    for (; i < n; ++i)
        dst[i] = static_cast<std::uint8_t>(src[i] >> shift);
}

#include "kernels/simd/avx512_region_begin.h"
void ShiftRunAvx512(const std::uint16_t* src, std::uint8_t* dst, std::size_t n, unsigned shift) {
    const __m128i cnt = _mm_cvtsi32_si128(static_cast<int>(shift));
    const __m512i low = _mm512_set1_epi16(0xFF);
    // The 512-bit pack leaves the quarters as a0 b0 a1 b1 a2 b2 a3 b3; taking the even ones and
    // then the odd ones puts all of a before b.
    const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m512i a = _mm512_loadu_si512(src + i);
        const __m512i b = _mm512_loadu_si512(src + i + 32);
        const __m512i pa = _mm512_and_si512(_mm512_srl_epi16(a, cnt), low);
        const __m512i pb = _mm512_and_si512(_mm512_srl_epi16(b, cnt), low);
        _mm512_storeu_si512(dst + i, _mm512_permutexvar_epi64(order, _mm512_packus_epi16(pa, pb)));
    }
    for (; i < n; ++i)
        dst[i] = static_cast<std::uint8_t>(src[i] >> shift);
}
#include "kernels/simd/avx512_region_end.h"

__attribute__((target("ssse3"))) void ShiftRunSsse3(const std::uint16_t* src, std::uint8_t* dst,
                                                    std::size_t n, unsigned shift) {
    const __m128i cnt = _mm_cvtsi32_si128(static_cast<int>(shift));
    // The shuffle copies the low byte of each 16-bit lane and drops the high one, so this body
    // needs no mask and nothing saturates. The -1 entries give zeros, which the 8-byte store
    // leaves out.
    const __m128i even = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, -1, -1, -1, -1, -1, -1, -1, -1);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_shuffle_epi8(_mm_srl_epi16(a, cnt), even));
    }
    for (; i < n; ++i)
        dst[i] = static_cast<std::uint8_t>(src[i] >> shift);
}

} // namespace

// False means that no body fits the CPU and nothing was written; the level is chosen before the
// size is checked, so this holds for an empty frame too.
bool SimdShiftToByte(const std::uint16_t* src, std::uint8_t* dst, std::uint32_t width, std::uint32_t height,
                     std::uint8_t spp, std::uint8_t bitDepth) {
    void (*run)(const std::uint16_t*, std::uint8_t*, std::size_t, unsigned);
    if (g_cpuAVX2 && g_cpuAVX512)
        run = ShiftRunAvx512;
    else if (g_cpuAVX2)
        run = ShiftRunAvx2;
    else if (g_cpuSSSE3)
        run = ShiftRunSsse3;
    else
        return false;
    // A depth of 12 shifts by 4, so 0x0ABC becomes 0xAB; depths of 8 or less shift by 0, and
    // depths above 16 are treated as 16.
    const unsigned shift = bitDepth > 16 ? 8u : (bitDepth > 8 ? bitDepth - 8u : 0u);
    const std::size_t n = static_cast<std::size_t>(width) * spp;
    const std::size_t stride8 = RowStrideByte(n), stride16 = RowStrideUshort(n);
    if (n == 0 || height == 0) return true;
    // With no padding in either buffer the frame is a single run, which leaves one scalar tail at
    // most instead of one per row.
    if (stride8 == n && stride16 == n) {
        run(src, dst, n * height, shift);
        return true;
    }
    // Each stride counts elements of its own buffer. Only n bytes are written per row, so the
    // output padding is not touched.
    for (std::uint32_t y = 0; y < height; ++y)
        run(src + y * stride16, dst + y * stride8, n, shift);
    return true;
}
