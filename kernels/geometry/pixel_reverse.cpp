// Pixel reversal in blocks of 48 bytes: three 16-byte vectors, each output vector gathered from the input
// vectors with byte shuffles, which serves every pixel size that divides 48 (1, 2, 3, 4, 6, 8 bytes).
#include "kernels/geometry/pixel_reverse.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "core/runtime/cpu_features.h"

namespace geometry_detail {
namespace {

constexpr std::size_t kBlock = 48;

struct ReverseMasks {
    alignas(16) std::uint8_t m[3][3][16]; // [output vector][input vector][byte]
};

ReverseMasks MakeMasks(std::size_t ps) {
    ReverseMasks r{};
    const std::size_t pixels = kBlock / ps;
    for (std::size_t o = 0; o < kBlock; ++o) {
        const std::size_t in = (pixels - 1 - o / ps) * ps + o % ps;
        for (std::size_t v = 0; v < 3; ++v)
            r.m[o / 16][v][o % 16] = (in / 16 == v) ? static_cast<std::uint8_t>(in % 16) : 0x80;
    }
    return r;
}

const ReverseMasks* MasksFor(std::size_t ps) {
    static const std::array<ReverseMasks, 9> table = [] {
        std::array<ReverseMasks, 9> t{};
        for (std::size_t ps : {1, 2, 3, 4, 6, 8})
            t[ps] = MakeMasks(ps);
        return t;
    }();
    return (ps <= 8 && kBlock % ps == 0 && ps != 5 && ps != 7) ? &table[ps] : nullptr;
}

__attribute__((target("ssse3"), always_inline)) inline void ReverseBlock(const ReverseMasks& mk, const __m128i in[3],
                                                                         __m128i out[3]) {
    for (int o = 0; o < 3; ++o) {
        __m128i acc = _mm_setzero_si128();
        for (int v = 0; v < 3; ++v)
            acc = _mm_or_si128(acc, _mm_shuffle_epi8(in[v], _mm_load_si128(reinterpret_cast<const __m128i*>(mk.m[o][v]))));
        out[o] = acc;
    }
}

__attribute__((target("ssse3"))) std::size_t SwapReversedSsse3(std::uint8_t* a, std::uint8_t* b, std::size_t count,
                                                               std::size_t ps, const ReverseMasks& mk,
                                                               bool sameRow) {
    // Blocks from the outside in; for one row, stop before the two blocks would meet.
    const std::size_t per = kBlock / ps;
    std::size_t x = 0;
    while (sameRow ? 2 * (x + per) <= count : x + per <= count) {
        std::uint8_t* pa = a + x * ps;
        std::uint8_t* pb = b + (count - x - per) * ps;
        __m128i va[3], vb[3], ra[3], rb[3];
        for (int v = 0; v < 3; ++v) {
            va[v] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pa + 16 * v));
            vb[v] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb + 16 * v));
        }
        ReverseBlock(mk, va, ra);
        ReverseBlock(mk, vb, rb);
        for (int v = 0; v < 3; ++v) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pa + 16 * v), rb[v]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pb + 16 * v), ra[v]);
        }
        x += per;
    }
    return x;
}

inline void SwapPixel(std::uint8_t* p, std::uint8_t* q, std::size_t ps) {
    std::uint8_t t[16];
    std::memcpy(t, p, ps);
    std::memmove(p, q, ps);
    std::memcpy(q, t, ps);
}

} // namespace

void SwapReversed(std::uint8_t* a, std::uint8_t* b, std::size_t count, std::size_t ps) {
    std::size_t x = 0;
    const ReverseMasks* mk = MasksFor(ps);
    if (mk && g_cpuSSSE3)
        x = SwapReversedSsse3(a, b, count, ps, *mk, false);
    for (; x < count; ++x)
        SwapPixel(a + x * ps, b + (count - 1 - x) * ps, ps);
}

void ReverseRow(std::uint8_t* row, std::size_t count, std::size_t ps) {
    std::size_t x = 0;
    const ReverseMasks* mk = MasksFor(ps);
    if (mk && g_cpuSSSE3)
        x = SwapReversedSsse3(row, row, count, ps, *mk, true);
    for (; x < count / 2; ++x)
        SwapPixel(row + x * ps, row + (count - 1 - x) * ps, ps);
}

void SwapRowOrder(std::uint8_t* frame, std::size_t stride, std::size_t height) {
    for (std::size_t i = 0; i < height / 2; ++i)
        std::swap_ranges(frame + i * stride, frame + (i + 1) * stride, frame + (height - 1 - i) * stride);
}

} // namespace geometry_detail
