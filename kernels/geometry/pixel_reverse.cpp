// Pixel reversal. Pixels of 1, 2, 4 or 8 bytes turn round in one vector (16, 32 or 64 bytes) by one shuffle
// or permute; pixels of 3 or 6 bytes in blocks of 48 bytes: with SSSE3 each 16-byte output vector from two
// 16-byte loads of the span it takes, each turned by a byte shuffle; from AVX2 on as four 12-byte groups,
// moved by permutes of 32-bit words and turned round in their lanes by byte shuffles.
#include "kernels/geometry/pixel_reverse.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "kernels/common/prefetch.h"
#include "kernels/common/simd_level.h"

namespace geometry_detail {
namespace {

// How the 128-bit body turns 48 bytes of pixels of 3 or 6 bytes round: each 16-byte output vector takes its
// bytes from a span of at most 32 input bytes, read as two 16-byte loads (at offset[k][0] and offset[k][1]
// of the block), each turned by a byte shuffle (mask[k][0], mask[k][1]; 0x80 for the bytes of the other).
struct Block48 {
    int offset[3][2];
    alignas(16) std::uint8_t mask[3][2][16];
};

constexpr Block48 MakeBlock48(int ps) {
    Block48 b{};
    const int pixels = 48 / ps;
    const auto from = [&](int o) { return (pixels - 1 - o / ps) * ps + o % ps; };
    for (int k = 0; k < 3; ++k) {
        int lo = 47, hi = 0;
        for (int o = 16 * k; o < 16 * k + 16; ++o) {
            lo = std::min(lo, from(o));
            hi = std::max(hi, from(o));
        }
        b.offset[k][0] = std::min(lo, 32);
        b.offset[k][1] = std::max(hi - 15, 0);
        for (int o = 16 * k; o < 16 * k + 16; ++o) {
            const int in = from(o), first = in - b.offset[k][0], second = in - b.offset[k][1];
            if (first >= 0 && first < 16) {
                b.mask[k][0][o % 16] = static_cast<std::uint8_t>(first);
                b.mask[k][1][o % 16] = 0x80;
            } else {
                if (second < 0 || second >= 16) throw "a span wider than two loads";
                b.mask[k][0][o % 16] = 0x80;
                b.mask[k][1][o % 16] = static_cast<std::uint8_t>(second);
            }
        }
    }
    return b;
}

template <int PS> inline constexpr Block48 kBlock48 = MakeBlock48(PS);

// The 128-bit turns: kVectors 16-byte vectors of pixels at p, in reverse pixel order. TurnVectors: N vectors
// of pixels of 1, 2, 4 or 8 bytes, one shuffle each. TurnBlock: 48 bytes of pixels of 3 or 6 bytes, two
// shuffles and an or for each output vector.
template <int PS, int N> struct TurnVectors {
    static constexpr int kVectors = N;
    __attribute__((target("ssse3"), always_inline)) static __m128i Turn(__m128i v) {
        if constexpr (PS == 1)
            return _mm_shuffle_epi8(v, _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
        else if constexpr (PS == 2)
            return _mm_shuffle_epi8(v, _mm_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1));
        else if constexpr (PS == 4)
            return _mm_shuffle_epi32(v, 0x1B);
        else
            return _mm_shuffle_epi32(v, 0x4E);
    }
    __attribute__((target("ssse3"), always_inline)) void operator()(const std::uint8_t* p,
                                                                    __m128i* out) const {
#pragma GCC unroll 4
        for (int v = 0; v < N; ++v)
            out[v] = Turn(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * (N - 1 - v))));
    }
};

template <int PS> struct TurnBlock {
    static constexpr int kVectors = 3;
    template <int K>
    __attribute__((target("ssse3"), always_inline)) static __m128i Out(const std::uint8_t* p) {
        constexpr const Block48& b = kBlock48<PS>;
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + b.offset[K][0]));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + b.offset[K][1]));
        return _mm_or_si128(
            _mm_shuffle_epi8(first, _mm_load_si128(reinterpret_cast<const __m128i*>(b.mask[K][0]))),
            _mm_shuffle_epi8(second, _mm_load_si128(reinterpret_cast<const __m128i*>(b.mask[K][1]))));
    }
    __attribute__((target("ssse3"), always_inline)) void operator()(const std::uint8_t* p,
                                                                    __m128i* out) const {
        out[0] = Out<0>(p);
        out[1] = Out<1>(p);
        out[2] = Out<2>(p);
    }
};

// Turns from the outside in, PS-byte pixels, from pixel x of each end on; for one row, stops before the two
// ends would meet.
template <int PS, class Turn>
__attribute__((target("ssse3"))) std::size_t
SwapReversedSsse3(std::uint8_t* a, std::uint8_t* b, std::size_t count, bool sameRow, std::size_t x = 0) {
    constexpr int kV = Turn::kVectors;
    constexpr std::size_t per = 16 * kV / PS;
    const Turn turn{};
    while (sameRow ? 2 * (x + per) <= count : x + per <= count) {
        std::uint8_t* pa = a + x * PS;
        std::uint8_t* pb = b + (count - x - per) * PS;
        PrefetchAhead(pa);
        PrefetchAhead<true>(pb);
        __m128i ra[kV], rb[kV];
        turn(pa, ra);
        turn(pb, rb);
#pragma GCC unroll 4
        for (int v = 0; v < kV; ++v) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pa + 16 * v), rb[v]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pb + 16 * v), ra[v]);
        }
        x += per;
    }
    return x;
}

// 256-bit reversal of one 32-byte block of pixels of 1, 2, 4 or 8 bytes.
template <int PS> __attribute__((target("avx2"), always_inline)) inline __m256i Reverse32(__m256i v) {
    if constexpr (PS == 1) {
        const __m256i m = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13,
                                           12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
        return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, m), 0x4E);
    } else if constexpr (PS == 2) {
        const __m256i m = _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1, 14, 15, 12,
                                           13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
        return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, m), 0x4E);
    } else if constexpr (PS == 4) {
        return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
    } else {
        return _mm256_permute4x64_epi64(v, 0x1B);
    }
}

template <int PS>
__attribute__((target("avx2"))) std::size_t SwapReversedAvx2(std::uint8_t* a, std::uint8_t* b,
                                                             std::size_t count, bool sameRow) {
    constexpr std::size_t per = 32 / PS;
    std::size_t x = 0;
    while (sameRow ? 2 * (x + per) <= count : x + per <= count) {
        std::uint8_t* pa = a + x * PS;
        std::uint8_t* pb = b + (count - x - per) * PS;
        PrefetchAhead(pa);
        PrefetchAhead<true>(pb);
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pa));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pb));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pa), Reverse32<PS>(vb));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pb), Reverse32<PS>(va));
        x += per;
    }
    return x;
}

// 256-bit reversal of 48 bytes of pixels of 3 or 6 bytes at p, as 12-byte groups (4 or 2 pixels): each
// lane takes its group by a permute of 32-bit words and turns its pixels round with a byte shuffle, and a
// second permute packs the groups; first 32 bytes in `low`, the last 16 in `high`.
template <int PS>
__attribute__((target("avx2"), always_inline)) inline void Reverse48(const std::uint8_t* p, __m256i& low,
                                                                     __m128i& high) {
    const __m256i m = PS == 3 ? _mm256_setr_epi8(9, 10, 11, 6, 7, 8, 3, 4, 5, 0, 1, 2, -1, -1, -1, -1, 9, 10,
                                                 11, 6, 7, 8, 3, 4, 5, 0, 1, 2, -1, -1, -1, -1)
                              : _mm256_setr_epi8(6, 7, 8, 9, 10, 11, 0, 1, 2, 3, 4, 5, -1, -1, -1, -1, 6, 7,
                                                 8, 9, 10, 11, 0, 1, 2, 3, 4, 5, -1, -1, -1, -1);
    // Bytes 0..31 (groups 0 and 1) and 16..47 (groups 2 and 3).
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16));
    // Lanes: groups 3 and 2, then groups 1 and 0, each turned round at the start of its lane.
    const __m256i t0 =
        _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(v1, _mm256_setr_epi32(5, 6, 7, 7, 2, 3, 4, 4)), m);
    const __m256i t1 =
        _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(v0, _mm256_setr_epi32(3, 4, 5, 5, 0, 1, 2, 2)), m);
    const __m256i a = _mm256_permutevar8x32_epi32(t0, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 6, 6));
    const __m256i b = _mm256_permutevar8x32_epi32(t1, _mm256_setr_epi32(2, 4, 5, 6, 6, 6, 0, 1));
    low = _mm256_blend_epi32(a, b, 0xC0);
    high = _mm256_castsi256_si128(b);
}

template <int PS>
__attribute__((target("avx2"))) std::size_t SwapReversed48Avx2(std::uint8_t* a, std::uint8_t* b,
                                                               std::size_t count, bool sameRow) {
    constexpr std::size_t per = 48 / PS;
    std::size_t x = 0;
    while (sameRow ? 2 * (x + per) <= count : x + per <= count) {
        std::uint8_t* pa = a + x * PS;
        std::uint8_t* pb = b + (count - x - per) * PS;
        PrefetchAhead(pa);
        PrefetchAhead<true>(pb);
        __m256i la, lb;
        __m128i ha, hb;
        Reverse48<PS>(pa, la, ha);
        Reverse48<PS>(pb, lb, hb);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pa), lb);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pa + 32), hb);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pb), la);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pb + 32), ha);
        x += per;
    }
    return x;
}

} // namespace
} // namespace geometry_detail

#include "kernels/simd/avx512_region_begin.h"

namespace geometry_detail {
namespace {

// 512-bit reversal of 64 bytes of pixels of 1, 2, 4 or 8 bytes by one permute (bytes: a shuffle in each lane
// and the lanes in reverse order).
template <int PS> inline __m512i Reverse512(__m512i v) {
    if constexpr (PS == 1) {
        const __m512i m =
            _mm512_broadcast_i32x4(_mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
        return _mm512_shuffle_i64x2(_mm512_shuffle_epi8(v, m), _mm512_shuffle_epi8(v, m), 0x1B);
    } else if constexpr (PS == 2) {
        return _mm512_permutexvar_epi16(_mm512_set_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                                         16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,
                                                         29, 30, 31),
                                        v);
    } else if constexpr (PS == 4) {
        return _mm512_permutexvar_epi32(
            _mm512_set_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15), v);
    } else {
        return _mm512_permutexvar_epi64(_mm512_set_epi64(0, 1, 2, 3, 4, 5, 6, 7), v);
    }
}

template <int PS>
std::size_t SwapReversedAvx512(std::uint8_t* a, std::uint8_t* b, std::size_t count, bool sameRow) {
    constexpr std::size_t per = 64 / PS;
    std::size_t x = 0;
    while (sameRow ? 2 * (x + per) <= count : x + per <= count) {
        std::uint8_t* pa = a + x * PS;
        std::uint8_t* pb = b + (count - x - per) * PS;
        PrefetchAhead(pa);
        PrefetchAhead<true>(pb);
        const __m512i va = _mm512_loadu_si512(pa), vb = _mm512_loadu_si512(pb);
        _mm512_storeu_si512(pa, Reverse512<PS>(vb));
        _mm512_storeu_si512(pb, Reverse512<PS>(va));
        x += per;
    }
    return x;
}

} // namespace
} // namespace geometry_detail

#include "kernels/simd/avx512_region_end.h"

namespace geometry_detail {
namespace {

// body.template operator()<PS>() for the pixel size ps as a constant (1, 2, 3, 4, 6 or 8); 0 for another.
template <class Body> std::size_t ByPixelSize(std::size_t ps, Body body) {
    switch (ps) {
    case 1:
        return body.template operator()<1>();
    case 2:
        return body.template operator()<2>();
    case 3:
        return body.template operator()<3>();
    case 4:
        return body.template operator()<4>();
    case 6:
        return body.template operator()<6>();
    case 8:
        return body.template operator()<8>();
    default:
        return 0;
    }
}

// The widest body for this pixel size; the number of pixels it handled.
std::size_t SwapReversedVector(std::uint8_t* a, std::uint8_t* b, std::size_t count, std::size_t ps,
                               bool sameRow) {
    // Pixels of 3 or 6 bytes take the 256-bit body on the 512-bit level too: its 48-byte step by whole
    // vectors is faster than the masked one of 512 bits.
    if (UseAvx512())
        return ByPixelSize(ps, [&]<int PS>() {
            if constexpr (PS == 3 || PS == 6)
                return SwapReversed48Avx2<PS>(a, b, count, sameRow);
            else
                return SwapReversedAvx512<PS>(a, b, count, sameRow);
        });
    if (UseAvx2())
        return ByPixelSize(ps, [&]<int PS>() {
            if constexpr (PS == 3 || PS == 6)
                return SwapReversed48Avx2<PS>(a, b, count, sameRow);
            else
                return SwapReversedAvx2<PS>(a, b, count, sameRow);
        });
    if (!UseSsse3()) return 0;
    return ByPixelSize(ps, [&]<int PS>() {
        if constexpr (PS == 3 || PS == 6)
            return SwapReversedSsse3<PS, TurnBlock<PS>>(a, b, count, sameRow);
        else
            return SwapReversedSsse3<PS, TurnVectors<PS, 1>>(
                a, b, count, sameRow, SwapReversedSsse3<PS, TurnVectors<PS, 4>>(a, b, count, sameRow));
    });
}

inline void SwapPixel(std::uint8_t* p, std::uint8_t* q, std::size_t ps) {
    std::uint8_t t[16];
    std::memcpy(t, p, ps);
    std::memmove(p, q, ps);
    std::memcpy(q, t, ps);
}

} // namespace

void SwapReversed(std::uint8_t* a, std::uint8_t* b, std::size_t count, std::size_t ps) {
    std::size_t x = SwapReversedVector(a, b, count, ps, false);
    for (; x < count; ++x)
        SwapPixel(a + x * ps, b + (count - 1 - x) * ps, ps);
}

void ReverseRow(std::uint8_t* row, std::size_t count, std::size_t ps) {
    std::size_t x = SwapReversedVector(row, row, count, ps, true);
    for (; x < count / 2; ++x)
        SwapPixel(row + x * ps, row + (count - 1 - x) * ps, ps);
}

namespace {

__attribute__((target("avx2"))) std::size_t SwapBytesAvx2(std::uint8_t* a, std::uint8_t* b, std::size_t n) {
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        PrefetchAhead(a + i);
        PrefetchAhead(b + i);
        auto* pa = reinterpret_cast<__m256i*>(a + i);
        auto* pb = reinterpret_cast<__m256i*>(b + i);
        const __m256i a0 = _mm256_loadu_si256(pa), a1 = _mm256_loadu_si256(pa + 1);
        const __m256i b0 = _mm256_loadu_si256(pb), b1 = _mm256_loadu_si256(pb + 1);
        _mm256_storeu_si256(pa, b0);
        _mm256_storeu_si256(pa + 1, b1);
        _mm256_storeu_si256(pb, a0);
        _mm256_storeu_si256(pb + 1, a1);
    }
    return i;
}

} // namespace

void SwapBytes(std::uint8_t* a, std::uint8_t* b, std::size_t n) {
    // Straight through registers: each byte is read once and written once, with no copy through a buffer.
    std::size_t i = UseAvx2() ? SwapBytesAvx2(a, b, n) : 0;
    for (; i + 64 <= n; i += 64) {
        PrefetchAhead(a + i);
        PrefetchAhead(b + i);
        auto* pa = reinterpret_cast<__m128i*>(a + i);
        auto* pb = reinterpret_cast<__m128i*>(b + i);
        for (int k = 0; k < 4; ++k) {
            const __m128i va = _mm_loadu_si128(pa + k), vb = _mm_loadu_si128(pb + k);
            _mm_storeu_si128(pa + k, vb);
            _mm_storeu_si128(pb + k, va);
        }
    }
    for (; i + 16 <= n; i += 16) {
        auto* pa = reinterpret_cast<__m128i*>(a + i);
        auto* pb = reinterpret_cast<__m128i*>(b + i);
        const __m128i va = _mm_loadu_si128(pa), vb = _mm_loadu_si128(pb);
        _mm_storeu_si128(pa, vb);
        _mm_storeu_si128(pb, va);
    }
    for (; i < n; ++i)
        std::swap(a[i], b[i]);
}

void SwapRowOrder(std::uint8_t* frame, std::size_t stride, std::size_t height) {
    for (std::size_t i = 0; i < height / 2; ++i)
        SwapBytes(frame + i * stride, frame + (height - 1 - i) * stride, stride);
}

} // namespace geometry_detail
