// Black-level and dark-frame subtraction, saturating at 0.
#include <immintrin.h>

#include "core/runtime/cpu_features.h"
#include "kernels/simd/pixel_kernels.h"
#include "kernels/simd/simd_runs.h"

using simd_detail::AlignHead;

namespace {

template <class T> inline T SubSat(T v, T c) {
    // The test is needed because v - c is computed as int: for bytes, 5 - 9 is -4, which the cast
    // alone would turn into 252.
    return v > c ? static_cast<T>(v - c) : T{0};
}

// Saturating subtraction of a constant, SSE2 (the unsigned saturating subtract gives the rule exactly).
template <class T> void SubConstSse(T* p, std::size_t n, T c) {
    std::size_t i = 0;
    // The scalar head runs first because the aligned loads and stores below fault on an address
    // that is not a multiple of 16.
    const std::size_t head = AlignHead(p, n, 16);
    for (; i < head; ++i)
        p[i] = SubSat(p[i], c);
    // The casts only suit the signed parameters of the intrinsics and keep the bits: the byte 200
    // goes in as -56, which is 0xC8 either way.
    const __m128i cv =
        sizeof(T) == 1 ? _mm_set1_epi8(static_cast<char>(c)) : _mm_set1_epi16(static_cast<short>(c));
    for (; i + 16 / sizeof(T) <= n; i += 16 / sizeof(T)) {
        __m128i* q = reinterpret_cast<__m128i*>(p + i);
        const __m128i v = _mm_load_si128(q);
        _mm_store_si128(q, sizeof(T) == 1 ? _mm_subs_epu8(v, cv) : _mm_subs_epu16(v, cv));
    }
    for (; i < n; ++i)
        p[i] = SubSat(p[i], c);
}

template <class T> __attribute__((target("avx2"))) void SubConstAvx2(T* p, std::size_t n, T c) {
    std::size_t i = 0;
    // The boundary asked for is 32 here, the alignment that _mm256_load_si256 and
    // _mm256_store_si256 require; 16 is enough only for the 128-bit bodies.
    const std::size_t head = AlignHead(p, n, 32);
    for (; i < head; ++i)
        p[i] = SubSat(p[i], c);
    const __m256i cv =
        sizeof(T) == 1 ? _mm256_set1_epi8(static_cast<char>(c)) : _mm256_set1_epi16(static_cast<short>(c));
    for (; i + 32 / sizeof(T) <= n; i += 32 / sizeof(T)) {
        __m256i* q = reinterpret_cast<__m256i*>(p + i);
        const __m256i v = _mm256_load_si256(q);
        _mm256_store_si256(q, sizeof(T) == 1 ? _mm256_subs_epu8(v, cv) : _mm256_subs_epu16(v, cv));
    }
    for (; i < n; ++i)
        p[i] = SubSat(p[i], c);
}

// 16-bit SSE4.1 body: v - min(v, c).
__attribute__((target("sse4.1"))) void SubConstUshortSse41(std::uint16_t* p, std::size_t n, std::uint16_t c) {
    std::size_t i = 0;
    const std::size_t head = AlignHead(p, n, 16);
    for (; i < head; ++i)
        p[i] = SubSat(p[i], c);
    const __m128i cv = _mm_set1_epi16(static_cast<short>(c));
    for (; i + 8 <= n; i += 8) {
        __m128i* q = reinterpret_cast<__m128i*>(p + i);
        const __m128i v = _mm_load_si128(q);
        // With c = 30, v = 100 gives 100 - 30 = 70, while v = 20 gives 20 - 20 = 0: the minimum is
        // never above v, so the plain subtraction cannot wrap.
        _mm_store_si128(q, _mm_sub_epi16(v, _mm_min_epu16(v, cv)));
    }
    for (; i < n; ++i)
        p[i] = SubSat(p[i], c);
}

// Dark-frame subtraction over a run whose two buffers share their alignment (aligned to the frame).
template <class T> void SubFrameSse2(T* p, const T* d, std::size_t n) {
    std::size_t i = 0;
    const std::size_t head = AlignHead(p, n, 16);
    for (; i < head; ++i)
        p[i] = SubSat(p[i], d[i]);
    for (; i + 16 / sizeof(T) <= n; i += 16 / sizeof(T)) {
        __m128i* q = reinterpret_cast<__m128i*>(p + i);
        const __m128i v = _mm_load_si128(q);
        // The head aligns p alone. The dark samples are loaded unaligned because the 16-bit caller
        // accepts buffers whose addresses differ in the lowest bit.
        const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        if constexpr (sizeof(T) == 1) {
            _mm_store_si128(q, _mm_subs_epu8(v, dv));
        } else {
            // Unsigned compare by biasing both operands into the signed range.
            const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
            // Taken as signed, 0x9000 against 0x1000 would compare as -28672 < 4096; with the top
            // bits flipped it compares as 4096 > -28672, the unsigned answer.
            const __m128i gt = _mm_cmpgt_epi16(_mm_xor_si128(v, bias), _mm_xor_si128(dv, bias));
            // gt is all ones where v > dv; in the other lanes the difference is 0 or has wrapped,
            // and the mask stores 0 there.
            _mm_store_si128(q, _mm_and_si128(gt, _mm_sub_epi16(v, dv)));
        }
    }
    for (; i < n; ++i)
        p[i] = SubSat(p[i], d[i]);
}

__attribute__((target("sse4.1"))) void SubFrameUshortSse41(std::uint16_t* p, const std::uint16_t* d,
                                                           std::size_t n) {
    std::size_t i = 0;
    const std::size_t head = AlignHead(p, n, 16);
    for (; i < head; ++i)
        p[i] = SubSat(p[i], d[i]);
    for (; i + 8 <= n; i += 8) {
        __m128i* q = reinterpret_cast<__m128i*>(p + i);
        const __m128i v = _mm_load_si128(q);
        const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        // For v = 80 and dv = 50 this is 80 - 50 = 30; for v = 50 and dv = 80 it is 80 - 80 = 0,
        // so no lane wraps.
        _mm_store_si128(q, _mm_sub_epi16(_mm_max_epu16(v, dv), dv));
    }
    for (; i < n; ++i)
        p[i] = SubSat(p[i], d[i]);
}

template <class T> __attribute__((target("avx2"))) void SubFrameAvx2(T* p, const T* d, std::size_t n) {
    std::size_t i = 0;
    const std::size_t head = AlignHead(p, n, 32);
    for (; i < head; ++i)
        p[i] = SubSat(p[i], d[i]);
    for (; i + 32 / sizeof(T) <= n; i += 32 / sizeof(T)) {
        __m256i* q = reinterpret_cast<__m256i*>(p + i);
        const __m256i v = _mm256_load_si256(q);
        const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
        _mm256_store_si256(q, sizeof(T) == 1 ? _mm256_subs_epu8(v, dv) : _mm256_subs_epu16(v, dv));
    }
    for (; i < n; ++i)
        p[i] = SubSat(p[i], d[i]);
}

// Both buffers at the same offset from a vector boundary (the lowest address bit of 16-bit buffers is not
// compared).
bool SameVectorOffset(const void* a, const void* b, std::uintptr_t ignoredBits) {
    // This width has to match the body the frame functions pick afterwards: 32 bytes for the AVX2
    // one, 16 for the others. A new level there needs its width here.
    const std::uintptr_t vec = g_cpuAVX2 ? 32 : 16;
    // XOR leaves the address bits that differ, and vec - 1 keeps those inside one vector. 0x1010
    // and 0x2000 give 0x3010, which is 0 under the mask 15 but 0x10 under 31, so the pair passes
    // with 16-byte vectors and fails with 32-byte ones.
    const std::uintptr_t diff = reinterpret_cast<std::uintptr_t>(a) ^ reinterpret_cast<std::uintptr_t>(b);
    return (diff & (vec - 1) & ~ignoredBits) == 0;
}

} // namespace

void SimdSubtractConstByte(std::uint32_t width, std::uint32_t height, std::uint8_t* frame,
                           std::uint8_t value) {
    // One factor is widened first so that the product is formed in size_t. The frame is one run
    // without a stride, so width has to count every sample of a row.
    const std::size_t n = static_cast<std::size_t>(width) * height;
    if (g_cpuAVX2)
        SubConstAvx2<std::uint8_t>(frame, n, value);
    else
        SubConstSse<std::uint8_t>(frame, n, value);
}

// The bodies differ only in instructions: each follows the rule of SubSat in its head, vector
// steps and tail, so the level does not change the result.
void SimdSubtractConstUshort(std::uint32_t width, std::uint32_t height, std::uint16_t* frame,
                             std::uint16_t value) {
    const std::size_t n = static_cast<std::size_t>(width) * height;
    if (g_cpuAVX2)
        SubConstAvx2<std::uint16_t>(frame, n, value);
    else if (g_cpuSSE41)
        SubConstUshortSse41(frame, n, value);
    else
        SubConstSse<std::uint16_t>(frame, n, value);
}

// The offset check comes before any write, so on false the frame is unchanged and the caller can
// still subtract by other means. On true the frame has been changed in place; dark is only read.
bool SimdSubtractFrameByte(std::uint32_t width, std::uint32_t height, std::uint8_t* frame,
                           const std::uint8_t* dark) {
    if (!SameVectorOffset(frame, dark, 0)) return false;
    const std::size_t n = static_cast<std::size_t>(width) * height;
    if (g_cpuAVX2)
        SubFrameAvx2<std::uint8_t>(frame, dark, n);
    else
        SubFrameSse2<std::uint8_t>(frame, dark, n);
    return true;
}

bool SimdSubtractFrameUshort(std::uint32_t width, std::uint32_t height, std::uint16_t* frame,
                             const std::uint16_t* dark) {
    // Ignoring bit 0 makes addresses such as 0x1000 and 0x2001 count as the same offset.
    if (!SameVectorOffset(frame, dark, 1)) return false;
    const std::size_t n = static_cast<std::size_t>(width) * height;
    if (g_cpuAVX2)
        SubFrameAvx2<std::uint16_t>(frame, dark, n);
    else if (g_cpuSSE41)
        SubFrameUshortSse41(frame, dark, n);
    else
        SubFrameSse2<std::uint16_t>(frame, dark, n);
    return true;
}
