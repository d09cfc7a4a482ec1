// The quarter turn by blocks for one vector level: included, inside its target region, by each file that
// builds it for its level (rotate_ssse3.cpp for 128 bits, rotate_avx2.cpp for 256, rotate_avx512.cpp for
// 512), so every definition here has internal linkage and each file keeps its own instructions. It gives the
// pixel rule's bytes at every level.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/simd/unpack.h"

namespace geometry_detail {
namespace {

// Pixels of 1, 2, 4 or 8 bytes in square blocks of one 16-byte vector a row (16 x 16 bytes, 8 x 8 two-byte
// pixels, 4 x 4 or 2 x 2), turned by a transpose; 3-byte pixels in blocks of 4 x 4, widened to 4 bytes on the
// way in and narrowed on the way out, and 6-byte pixels in blocks of 2 x 2, widened to 8 bytes. The 256- and
// 512-bit bodies stack two or four blocks along the output row, one in each 128-bit lane, so that each
// transposed vector is a run of one output row (32 or 64 bytes; 24 or 48 of 3- and 6-byte pixels); 6- and
// 8-byte pixels on the 256-bit level go by 4 x 4 quads instead, and 3-byte pixels on the 512-bit level by
// the 256-bit stacks (see Run). Leftover rows and columns move by single
// blocks and pixel by pixel. Each output row's pixels are written in order (input rows walked downward for
// 90, upward for 270), so a store that reaches past its pixels writes only output pixels written later.
template <int Bytes> constexpr int kWideBytes = Bytes == 3 ? 4 : (Bytes == 6 ? 8 : Bytes);
template <int Bytes> constexpr std::size_t kBlockPixels = 16 / kWideBytes<Bytes>;
// The bytes a block row's load or store may touch past its own pixels (3- and 6-byte pixels only).
template <int Bytes> constexpr std::size_t kOverrun = 16 - kBlockPixels<Bytes>* Bytes;

// The byte shuffles that widen 3- and 6-byte pixels to 4 and 8 bytes in a 16-byte vector, and narrow them
// back.
template <int Bytes> inline __m128i WidenMask() {
    if constexpr (Bytes == 3)
        return _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    else
        return _mm_setr_epi8(0, 1, 2, 3, 4, 5, -1, -1, 6, 7, 8, 9, 10, 11, -1, -1);
}
template <int Bytes> inline __m128i NarrowMask() {
    if constexpr (Bytes == 3)
        return _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    else
        return _mm_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1);
}
template <int Bytes> inline __m128i Widen(__m128i v) {
    if constexpr (Bytes == 3 || Bytes == 6)
        return _mm_shuffle_epi8(v, WidenMask<Bytes>());
    else
        return v;
}
template <int Bytes> inline __m128i Narrow(__m128i v) {
    if constexpr (Bytes == 3 || Bytes == 6)
        return _mm_shuffle_epi8(v, NarrowMask<Bytes>());
    else
        return v;
}

template <int Bytes> inline __m128i LoadBlockRow(const std::uint8_t* p, bool wide) {
    if constexpr (kOverrun<Bytes> == 0) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    } else {
        __m128i v;
        if (wide) {
            v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        } else {
            std::uint32_t tail;
            std::memcpy(&tail, p + 8, 4);
            v = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                   _mm_cvtsi32_si128(static_cast<int>(tail)));
        }
        return Widen<Bytes>(v);
    }
}
template <int Bytes> inline void StoreBlockRow(std::uint8_t* p, __m128i v, bool wide) {
    if constexpr (kOverrun<Bytes> == 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    } else {
        v = Narrow<Bytes>(v);
        if (wide) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
        } else {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
            const auto tail = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
            std::memcpy(p + 8, &tail, 4);
        }
    }
}

// The interleaves of simd_detail::Unpack, and their 512-bit forms (used by the 512-bit body only).
template <int Unit, bool High, class V> __attribute__((always_inline)) inline V Interleave(V a, V b) {
    if constexpr (sizeof(V) == 64) {
        if constexpr (Unit == 1) return High ? _mm512_unpackhi_epi8(a, b) : _mm512_unpacklo_epi8(a, b);
        if constexpr (Unit == 2) return High ? _mm512_unpackhi_epi16(a, b) : _mm512_unpacklo_epi16(a, b);
        if constexpr (Unit == 4) return High ? _mm512_unpackhi_epi32(a, b) : _mm512_unpacklo_epi32(a, b);
        if constexpr (Unit == 8) return High ? _mm512_unpackhi_epi64(a, b) : _mm512_unpacklo_epi64(a, b);
    } else {
        return simd_detail::Unpack<Unit, High>(a, b);
    }
}

// Transpose of N x N elements of 16 / N bytes, row i in v[i] (in each 128-bit lane): each round interleaves
// the rows 2i and 2i + 1 into v[i] (low halves) and v[i + N / 2] (high halves) with twice the unit of the
// round before. Afterwards v[j] holds column BitReverse(j).
template <int N, int Unit = 16 / N, class V> __attribute__((always_inline)) inline void Transpose(V* v) {
    if constexpr (Unit < 16) {
        V t[N];
#pragma GCC unroll 16
        for (int i = 0; i < N / 2; ++i) {
            t[i] = Interleave<Unit, false>(v[2 * i], v[2 * i + 1]);
            t[i + N / 2] = Interleave<Unit, true>(v[2 * i], v[2 * i + 1]);
        }
#pragma GCC unroll 16
        for (int i = 0; i < N; ++i)
            v[i] = t[i];
        Transpose<N, Unit * 2>(v);
    }
}

// j with its log2(N) low bits in reverse order.
template <int N> constexpr int BitReverse(int j) {
    int r = 0;
    for (int n = N; n > 1; n /= 2, j >>= 1)
        r = 2 * r + (j & 1);
    return r;
}

template <int Bytes, bool Clockwise90> struct Turn {
    static constexpr std::size_t kB = kBlockPixels<Bytes>;
    // Bytes of each output row written by one strip of the stacked bodies.
    static constexpr std::size_t kStripBytes = 512;
    const std::uint8_t* in;
    std::uint8_t* out;
    std::size_t w, h, inStride, outStride;

    std::uint8_t* OutRow(std::size_t x) const { return out + (Clockwise90 ? w - 1 - x : x) * outStride; }
    // Output column k comes from input row InRow(k).
    const std::uint8_t* InRow(std::size_t k) const { return in + (Clockwise90 ? k : h - 1 - k) * inStride; }

    void Pixels(std::size_t k0, std::size_t k1, std::size_t x0, std::size_t x1) const {
        for (std::size_t k = k0; k < k1; ++k)
            for (std::size_t x = x0; x < x1; ++x)
                std::memcpy(OutRow(x) + k * Bytes, InRow(k) + x * Bytes, Bytes);
    }

    // One 128-bit block: input rows r[0..kB), columns x0.. ; output columns k0...
    __attribute__((always_inline)) void Block(const std::uint8_t* const* r, std::size_t k0, std::size_t x0,
                                              bool wideLoad, bool wideStore) const {
        __m128i v[kB];
#pragma GCC unroll 16
        for (std::size_t i = 0; i < kB; ++i)
            v[i] = LoadBlockRow<Bytes>(r[i] + Bytes * x0, wideLoad);
        Transpose<static_cast<int>(kB)>(v);
#pragma GCC unroll 16
        for (std::size_t j = 0; j < kB; ++j)
            StoreBlockRow<Bytes>(OutRow(x0 + BitReverse<kB>(static_cast<int>(j))) + k0 * Bytes, v[j],
                                 wideStore);
    }

    // Pixels of 6 or 8 bytes on the 256-bit level: blocks of 4 x 4 pixels, one row of 4 pixels (widened to 8
    // bytes) a vector, turned by a transpose of 64-bit elements, each output row's part stored whole.
    static __m256i LoadQuadRow(const std::uint8_t* p) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        if constexpr (Bytes == 8) {
            return v;
        } else {
            const __m256i halves = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 1, 2, 2, 3, 4, 5, 5));
            return _mm256_shuffle_epi8(halves, _mm256_setr_epi8(0, 1, 2, 3, 4, 5, -1, -1, 6, 7, 8, 9, 10, 11,
                                                                -1, -1, 0, 1, 2, 3, 4, 5, -1, -1, 6, 7, 8, 9,
                                                                10, 11, -1, -1));
        }
    }
    static void StoreQuadRow(std::uint8_t* p, __m256i v) {
        if constexpr (Bytes == 6) {
            const __m256i halves = _mm256_shuffle_epi8(
                v, _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1, 0, 1, 2, 3, 4, 5,
                                    8, 9, 10, 11, 12, 13, -1, -1, -1, -1));
            v = _mm256_permutevar8x32_epi32(halves, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
    __attribute__((always_inline)) void Quad(const std::uint8_t* const* r, std::size_t k0,
                                             std::size_t x0) const {
        __m256i v[4];
#pragma GCC unroll 4
        for (std::size_t i = 0; i < 4; ++i)
            v[i] = LoadQuadRow(r[i] + Bytes * x0);
        const __m256i t0 = _mm256_unpacklo_epi64(v[0], v[1]), t1 = _mm256_unpackhi_epi64(v[0], v[1]);
        const __m256i t2 = _mm256_unpacklo_epi64(v[2], v[3]), t3 = _mm256_unpackhi_epi64(v[2], v[3]);
        StoreQuadRow(OutRow(x0) + k0 * Bytes, _mm256_permute2x128_si256(t0, t2, 0x20));
        StoreQuadRow(OutRow(x0 + 1) + k0 * Bytes, _mm256_permute2x128_si256(t1, t3, 0x20));
        StoreQuadRow(OutRow(x0 + 2) + k0 * Bytes, _mm256_permute2x128_si256(t0, t2, 0x31));
        StoreQuadRow(OutRow(x0 + 3) + k0 * Bytes, _mm256_permute2x128_si256(t1, t3, 0x31));
    }
    // A load or store of a quad's row reaches this many bytes past its 4 pixels.
    static constexpr std::size_t kQuadOverrun = 32 - 4 * Bytes;
    void RunQuads() const {
        constexpr std::size_t kStrip = 64, kTile = 32;
        for (std::size_t tk = 0; tk < h; tk += kStrip) {
            const std::size_t kEnd = tk + kStrip < h ? tk + kStrip : h;
            const std::size_t kQuads = tk + (kEnd - tk) / 4 * 4;
            for (std::size_t tx = 0; tx < w; tx += kTile) {
                const std::size_t xEnd = tx + kTile < w ? tx + kTile : w;
                for (std::size_t k0 = tk; k0 < kQuads; k0 += 4) {
                    const std::uint8_t* r[4] = {InRow(k0), InRow(k0 + 1), InRow(k0 + 2), InRow(k0 + 3)};
                    std::size_t x0 = tx;
                    // Stores reaching past the quad land on output pixels still to be written, loads inside
                    // the input row.
                    if ((k0 + 4) * Bytes + kQuadOverrun <= h * Bytes)
                        for (; x0 + 4 <= xEnd && (x0 + 4) * Bytes + kQuadOverrun <= w * Bytes; x0 += 4)
                            Quad(r, k0, x0);
                    Pixels(k0, k0 + 4, x0, xEnd);
                }
                Pixels(kQuads, kEnd, tx, xEnd);
            }
        }
    }

    // The stacked bodies (256 and 512 bits): two or four blocks stacked along the output row, lane L turning
    // the input rows k0 + L kB .. k0 + (L + 1) kB - 1 (r[L kB ..]), so that each transposed vector is a run
    // of 2 kB or 4 kB pixels of one output row, stored whole. Pixels of 3 and 6 bytes are loaded and stored
    // by masks (12 bytes a block row; 24 or 48 bytes an output row's run): nothing past the stack's own
    // pixels is touched.
    template <class V> static constexpr std::size_t kLanes = sizeof(V) / 16;
    template <class V> static V LoadStackRows(const std::uint8_t* const* r, std::size_t offset) {
        const auto load = [offset](const std::uint8_t* p) {
            if constexpr (kOverrun<Bytes> == 0)
                return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + offset));
            else if constexpr (sizeof(V) == 64)
                return _mm_maskz_loadu_epi8(static_cast<__mmask16>((1u << (kB * Bytes)) - 1), p + offset);
            else
                return _mm_maskload_epi32(reinterpret_cast<const int*>(p + offset),
                                          _mm_setr_epi32(-1, -1, -1, 0));
        };
        if constexpr (sizeof(V) == 64) {
            __m512i v = _mm512_castsi128_si512(load(r[0]));
            v = _mm512_inserti32x4(v, load(r[kB]), 1);
            v = _mm512_inserti32x4(v, load(r[2 * kB]), 2);
            v = _mm512_inserti32x4(v, load(r[3 * kB]), 3);
            if constexpr (kOverrun<Bytes> == 0)
                return v;
            else
                return _mm512_shuffle_epi8(v, _mm512_broadcast_i32x4(WidenMask<Bytes>()));
        } else {
            const __m256i v = _mm256_set_m128i(load(r[kB]), load(r[0]));
            if constexpr (kOverrun<Bytes> == 0)
                return v;
            else
                return _mm256_shuffle_epi8(v, _mm256_broadcastsi128_si256(WidenMask<Bytes>()));
        }
    }
    // `wide`: the store may reach a quarter of the vector past the run (onto output pixels written later).
    static void StoreStackRow(std::uint8_t* p, __m512i v, bool wide) {
        if constexpr (kOverrun<Bytes> == 0) {
            _mm512_storeu_si512(p, v);
        } else {
            v = _mm512_shuffle_epi8(v, _mm512_broadcast_i32x4(NarrowMask<Bytes>()));
            v = _mm512_permutexvar_epi32(
                _mm512_setr_epi32(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 0, 0, 0, 0), v);
            if (wide)
                _mm512_storeu_si512(p, v);
            else
                _mm512_mask_storeu_epi8(p, (__mmask64{1} << 48) - 1, v);
        }
    }
    static void StoreStackRow(std::uint8_t* p, __m256i v, bool wide) {
        if constexpr (kOverrun<Bytes> == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
        } else {
            v = _mm256_shuffle_epi8(v, _mm256_broadcastsi128_si256(NarrowMask<Bytes>()));
            v = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 0, 0));
            if (wide) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
            } else {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm256_extracti128_si256(v, 1));
            }
        }
    }
    template <class V>
    __attribute__((always_inline)) void Stack(const std::uint8_t* const* r, std::size_t k0, std::size_t x0,
                                              bool wide) const {
        V v[kB];
#pragma GCC unroll 16
        for (std::size_t i = 0; i < kB; ++i)
            v[i] = LoadStackRows<V>(r + i, Bytes * x0);
        Transpose<static_cast<int>(kB)>(v);
#pragma GCC unroll 16
        for (std::size_t j = 0; j < kB; ++j)
            StoreStackRow(OutRow(x0 + BitReverse<kB>(static_cast<int>(j))) + k0 * Bytes, v[j], wide);
    }
    // Strips of input rows, kStripBytes of each output row; in each strip the columns kB at a time, each
    // column group walked down the strip by stacks, so that each output row's part of the strip is written in
    // one run of whole vectors. Rows and columns left over move by 128-bit blocks and pixel by pixel.
    template <class V> void RunStacks() const {
        constexpr std::size_t kS = kLanes<V> * kB;
        constexpr std::size_t kStrip = kS * ((kStripBytes / Bytes + kS - 1) / kS);
        const std::size_t xBlocks = w / kB * kB;
        for (std::size_t tk = 0; tk < h; tk += kStrip) {
            const std::size_t kEnd = tk + kStrip < h ? tk + kStrip : h;
            const std::size_t kStacks = tk + (kEnd - tk) / kS * kS;
            const std::size_t kBlocks = tk + (kEnd - tk) / kB * kB;
            for (std::size_t x0 = 0; x0 < xBlocks; x0 += kB) {
                std::size_t k0 = tk;
                for (; k0 < kStacks; k0 += kS) {
                    const std::uint8_t* r[kS];
#pragma GCC unroll 64
                    for (std::size_t i = 0; i < kS; ++i)
                        r[i] = InRow(k0 + i);
                    if constexpr (kLanes<V> == 1)
                        Block(r, k0, x0,
                              kOverrun<Bytes> == 0 || (x0 + kB) * Bytes + kOverrun<Bytes> <= w * Bytes,
                              kOverrun<Bytes> == 0 || (k0 + kB) * Bytes + kOverrun<Bytes> <= h * Bytes);
                    else
                        Stack<V>(r, k0, x0, (k0 + kS) * Bytes + sizeof(V) / 4 <= h * Bytes);
                }
                // A store reaching kOverrun bytes past its block lands on an output pixel written later (each
                // output row's pixels are written in order), a load inside the input row.
                for (; k0 < kBlocks; k0 += kB) {
                    const std::uint8_t* r[kB];
#pragma GCC unroll 16
                    for (std::size_t i = 0; i < kB; ++i)
                        r[i] = InRow(k0 + i);
                    Block(r, k0, x0, kOverrun<Bytes> == 0 || (x0 + kB) * Bytes + kOverrun<Bytes> <= w * Bytes,
                          kOverrun<Bytes> == 0 || (k0 + kB) * Bytes + kOverrun<Bytes> <= h * Bytes);
                }
                Pixels(kBlocks, kEnd, x0, x0 + kB);
            }
            Pixels(tk, kEnd, xBlocks, w);
        }
    }

    // 3-byte pixels on the 512-bit level take the 256-bit stacks: their masked 12-byte loads, four to a
    // vector, cost more than the wider stores save (twice the time of the 256-bit body when turning
    // clockwise).
    template <int Level> __attribute__((always_inline)) inline void Run() const {
        if constexpr (Level == 512 && Bytes != 3)
            RunStacks<__m512i>();
        else if constexpr (Level == 256 && (Bytes == 6 || Bytes == 8))
            RunQuads();
        else if constexpr (Level >= 256)
            RunStacks<__m256i>();
        else
            RunStacks<__m128i>();
    }
};

// The turn of a frame of `bytes`-byte pixels with the vectors of Level bits (128, 256 or 512).
template <int Level>
void TurnBlocksOf(int bytes, bool clockwise, const std::uint8_t* in, std::uint8_t* out, std::size_t w,
                  std::size_t h, std::size_t inStride, std::size_t outStride) {
    const auto run = [&]<int Bytes>() {
        if (clockwise)
            Turn<Bytes, true>{in, out, w, h, inStride, outStride}.template Run<Level>();
        else
            Turn<Bytes, false>{in, out, w, h, inStride, outStride}.template Run<Level>();
    };
    switch (bytes) {
    case 1:
        return run.template operator()<1>();
    case 2:
        return run.template operator()<2>();
    case 3:
        return run.template operator()<3>();
    case 4:
        return run.template operator()<4>();
    case 6:
        return run.template operator()<6>();
    case 8:
        return run.template operator()<8>();
    default:
        return;
    }
}

} // namespace
} // namespace geometry_detail
