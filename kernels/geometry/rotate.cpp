// Rotation by 90 and 270 degrees through the context's scratch buffer.
#include <tmmintrin.h>

#include <cstring>

#include "kernels/common/row_stride.h"
#include "kernels/common/simd_level.h"
#include "kernels/geometry/flip_rotate.h"
#include "kernels/simd/unpack.h"

#define LVX_SSSE3 __attribute__((target("ssse3")))

namespace {

std::size_t StrideBytes(std::size_t width, std::size_t spp, std::size_t sampleBytes) {
    const std::size_t n = width * spp;
    return sampleBytes == 1 ? RowStrideByte(n) : RowStrideUshort(n) * 2;
}

bool Alloc(RotateScratch& scratch, std::int32_t w1, std::int32_t h1, std::int32_t w2, std::int32_t h2,
           std::uint8_t spp, std::size_t sampleBytes) {
    if (scratch.buffer) return true;
    const std::size_t a = RotateScratchBytes(w1, h1, spp, sampleBytes);
    const std::size_t b = RotateScratchBytes(w2, h2, spp, sampleBytes);
    return scratch.buffer.allocate(a > b ? a : b);
}

// Input pixel (row y, column x) goes to output (row w-1-x, column y) for 90, (row x, column h-1-y) for 270.
// Tiles keep both the column reads and the row writes in cache.
template <class T, int Spp, bool Clockwise90>
void Scatter(const T* in, T* out, std::size_t w, std::size_t h, std::size_t inStride, std::size_t outStride) {
    constexpr std::size_t kTile = 64;
    for (std::size_t ty = 0; ty < h; ty += kTile) {
        const std::size_t yEnd = ty + kTile < h ? ty + kTile : h;
        for (std::size_t tx = 0; tx < w; tx += kTile) {
            const std::size_t xEnd = tx + kTile < w ? tx + kTile : w;
            for (std::size_t x = tx; x < xEnd; ++x) {
                T* o = Clockwise90 ? out + (w - 1 - x) * outStride : out + x * outStride;
                for (std::size_t y = ty; y < yEnd; ++y) {
                    std::memcpy(o + (Clockwise90 ? y : h - 1 - y) * Spp, in + y * inStride + x * Spp,
                                Spp * sizeof(T));
                }
            }
        }
    }
}

// 3-byte pixels moved as 4-byte words: each word store also writes the first byte of the next output pixel
// of the row, which is written after it (columns ascend for 90; for 270 the input rows are walked downward
// so the columns ascend too). The last output column and the last input pixel of a row move as 3 bytes.
template <bool Clockwise90>
void Scatter3(const std::uint8_t* in, std::uint8_t* out, std::size_t w, std::size_t h, std::size_t inStride,
              std::size_t outStride) {
    constexpr std::size_t kTile = 64;
    const std::size_t tiles = (h + kTile - 1) / kTile;
    for (std::size_t tyi = 0; tyi < tiles; ++tyi) {
        const std::size_t ty = (Clockwise90 ? tyi : tiles - 1 - tyi) * kTile;
        const std::size_t yEnd = ty + kTile < h ? ty + kTile : h;
        for (std::size_t tx = 0; tx < w; tx += kTile) {
            const std::size_t xEnd = tx + kTile < w ? tx + kTile : w;
            for (std::size_t x = tx; x < xEnd; ++x) {
                std::uint8_t* o = Clockwise90 ? out + (w - 1 - x) * outStride : out + x * outStride;
                const bool wideRead = x + 1 < w;
                for (std::size_t k = ty; k < yEnd; ++k) {
                    const std::size_t y = Clockwise90 ? k : ty + (yEnd - 1 - k);
                    const std::size_t col = Clockwise90 ? y : h - 1 - y;
                    const std::uint8_t* p = in + y * inStride + x * 3;
                    if (wideRead && col + 1 < h) {
                        std::uint32_t v;
                        std::memcpy(&v, p, 4);
                        std::memcpy(o + col * 3, &v, 4);
                    } else {
                        std::memcpy(o + col * 3, p, 3);
                    }
                }
            }
        }
    }
}

// Pixels of 1, 2, 4 or 8 bytes in square blocks of one 16-byte vector a row (16 x 16 bytes, 8 x 8 two-byte
// pixels, 4 x 4 or 2 x 2), turned by a transpose; 3-byte pixels in blocks of 4 x 4, widened to 4 bytes on the
// way in and narrowed on the way out. Leftover rows and columns move pixel by pixel. Input rows are walked in
// the order of the output columns they become (downward for 90, upward for 270), so a store that reaches past
// its block writes only output pixels of a later block or leftover row.
template <int Bytes> constexpr int kBlockPixels = Bytes == 3 ? 4 : 16 / Bytes;

template <int Bytes> LVX_SSSE3 inline __m128i LoadBlockRow(const std::uint8_t* p, bool wide) {
    if constexpr (Bytes != 3) {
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
        return _mm_shuffle_epi8(v, _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1));
    }
}
template <int Bytes> LVX_SSSE3 inline void StoreBlockRow(std::uint8_t* p, __m128i v, bool wide) {
    if constexpr (Bytes != 3) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    } else {
        v = _mm_shuffle_epi8(v, _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
        if (wide) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
        } else {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
            const auto tail = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
            std::memcpy(p + 8, &tail, 4);
        }
    }
}

// Transpose of N x N elements of 16 / N bytes, row i in v[i]: each round interleaves the rows 2i and 2i + 1
// into v[i] (low halves) and v[i + N / 2] (high halves) with twice the unit of the round before. Afterwards
// v[j] holds column BitReverse(j).
template <int N, int Unit = 16 / N>
LVX_SSSE3 __attribute__((always_inline)) inline void Transpose(__m128i* v) {
    if constexpr (Unit < 16) {
        __m128i t[N];
#pragma GCC unroll 16
        for (int i = 0; i < N / 2; ++i) {
            t[i] = simd_detail::Unpack<Unit, false>(v[2 * i], v[2 * i + 1]);
            t[i + N / 2] = simd_detail::Unpack<Unit, true>(v[2 * i], v[2 * i + 1]);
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

template <int Bytes, bool Clockwise90>
LVX_SSSE3 void ScatterBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t w, std::size_t h,
                             std::size_t inStride, std::size_t outStride) {
    constexpr std::size_t kTile = 64, kB = kBlockPixels<Bytes>;
    const auto outRow = [&](std::size_t x) { return out + (Clockwise90 ? w - 1 - x : x) * outStride; };
    // Output column k comes from input row inRow(k).
    const auto inRow = [&](std::size_t k) { return in + (Clockwise90 ? k : h - 1 - k) * inStride; };
    for (std::size_t tk = 0; tk < h; tk += kTile) {
        const std::size_t kEnd = tk + kTile < h ? tk + kTile : h;
        const std::size_t kBlocks = tk + (kEnd - tk) / kB * kB;
        for (std::size_t tx = 0; tx < w; tx += kTile) {
            const std::size_t xEnd = tx + kTile < w ? tx + kTile : w;
            const std::size_t xBlocks = tx + (xEnd - tx) / kB * kB;
            for (std::size_t k0 = tk; k0 < kBlocks; k0 += kB) {
                const std::uint8_t* r[kB];
#pragma GCC unroll 16
                for (std::size_t i = 0; i < kB; ++i)
                    r[i] = inRow(k0 + i);
                // 3-byte pixels: a 16-byte load or store reaches 4 bytes past the block's 12, which must lie
                // in the input row and in output pixels still to be written.
                const bool wideStore = Bytes != 3 || k0 + 6 <= h;
                for (std::size_t x0 = tx; x0 < xBlocks; x0 += kB) {
                    const bool wideLoad = Bytes != 3 || x0 + 6 <= w;
                    __m128i v[kB];
#pragma GCC unroll 16
                    for (std::size_t i = 0; i < kB; ++i)
                        v[i] = LoadBlockRow<Bytes>(r[i] + Bytes * x0, wideLoad);
                    Transpose<static_cast<int>(kB)>(v);
#pragma GCC unroll 16
                    for (std::size_t j = 0; j < kB; ++j)
                        StoreBlockRow<Bytes>(outRow(x0 + BitReverse<kB>(static_cast<int>(j))) + k0 * Bytes,
                                             v[j], wideStore);
                }
                for (std::size_t x = xBlocks; x < xEnd; ++x)
                    for (std::size_t k = k0; k < k0 + kB; ++k)
                        std::memcpy(outRow(x) + k * Bytes, inRow(k) + x * Bytes, Bytes);
            }
            for (std::size_t k = kBlocks; k < kEnd; ++k)
                for (std::size_t x = tx; x < xEnd; ++x)
                    std::memcpy(outRow(x) + k * Bytes, inRow(k) + x * Bytes, Bytes);
        }
    }
}

template <class T, bool Clockwise90>
bool Rotate(T* frame, const RotateScratch& scratch, std::int32_t width, std::int32_t height, std::uint8_t spp,
            std::size_t frameBytes) {
    if (!frame || width <= 0 || height <= 0 || (spp != 1 && spp != 3 && spp != 4) || !scratch.buffer)
        return false;
    const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    const std::size_t inBytes = StrideBytes(w, spp, sizeof(T)) * h;
    const std::size_t outBytes = StrideBytes(h, spp, sizeof(T)) * w;
    // Refuse a frame that does not fit the scratch or whose rotated size does not fit the frame buffer.
    if (inBytes > scratch.buffer.size() || inBytes > frameBytes || outBytes > frameBytes) return false;
    std::memcpy(scratch.buffer.data(), frame, inBytes);
    const T* in = scratch.buffer.as<const T>();
    const std::size_t inStride = StrideBytes(w, spp, sizeof(T)) / sizeof(T);
    const std::size_t outStride = StrideBytes(h, spp, sizeof(T)) / sizeof(T);
    if (UseSsse3()) {
        const auto* inBytes8 = reinterpret_cast<const std::uint8_t*>(in);
        auto* out = reinterpret_cast<std::uint8_t*>(frame);
        const std::size_t is = inStride * sizeof(T), os = outStride * sizeof(T);
        switch (spp * sizeof(T)) {
        case 1:
            ScatterBlocks<1, Clockwise90>(inBytes8, out, w, h, is, os);
            return true;
        case 2:
            ScatterBlocks<2, Clockwise90>(inBytes8, out, w, h, is, os);
            return true;
        case 3:
            ScatterBlocks<3, Clockwise90>(inBytes8, out, w, h, is, os);
            return true;
        case 4:
            ScatterBlocks<4, Clockwise90>(inBytes8, out, w, h, is, os);
            return true;
        case 8:
            ScatterBlocks<8, Clockwise90>(inBytes8, out, w, h, is, os);
            return true;
        default:
            break;
        }
    }
    switch (spp) {
    case 1:
        Scatter<T, 1, Clockwise90>(in, frame, w, h, inStride, outStride);
        break;
    case 3:
        if constexpr (sizeof(T) == 1)
            Scatter3<Clockwise90>(in, frame, w, h, inStride, outStride);
        else
            Scatter<T, 3, Clockwise90>(in, frame, w, h, inStride, outStride);
        break;
    default:
        Scatter<T, 4, Clockwise90>(in, frame, w, h, inStride, outStride);
        break;
    }
    return true;
}

} // namespace

std::size_t RotateScratchBytes(std::int32_t width, std::int32_t height, std::uint8_t spp,
                               std::size_t sampleBytes) {
    if (width <= 0 || height <= 0) return 0;
    const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    const std::size_t a = StrideBytes(h, spp, sampleBytes) * w, b = StrideBytes(w, spp, sampleBytes) * h;
    return a > b ? a : b;
}

bool AllocRotateBufferByte(RotateScratch& scratch, std::int32_t w1, std::int32_t h1, std::int32_t w2,
                           std::int32_t h2, std::uint8_t spp) {
    return Alloc(scratch, w1, h1, w2, h2, spp, 1);
}
bool AllocRotateBufferUshort(RotateScratch& scratch, std::int32_t w1, std::int32_t h1, std::int32_t w2,
                             std::int32_t h2, std::uint8_t spp) {
    return Alloc(scratch, w1, h1, w2, h2, spp, 2);
}

bool Rotate90Byte(std::uint8_t* frame, const RotateScratch& scratch, std::int32_t width, std::int32_t height,
                  std::uint8_t spp, std::size_t frameBytes) {
    return Rotate<std::uint8_t, true>(frame, scratch, width, height, spp, frameBytes);
}
bool Rotate270Byte(std::uint8_t* frame, const RotateScratch& scratch, std::int32_t width, std::int32_t height,
                   std::uint8_t spp, std::size_t frameBytes) {
    return Rotate<std::uint8_t, false>(frame, scratch, width, height, spp, frameBytes);
}
bool Rotate90Ushort(std::uint16_t* frame, const RotateScratch& scratch, std::int32_t width,
                    std::int32_t height, std::uint8_t spp, std::size_t frameBytes) {
    return Rotate<std::uint16_t, true>(frame, scratch, width, height, spp, frameBytes);
}
bool Rotate270Ushort(std::uint16_t* frame, const RotateScratch& scratch, std::int32_t width,
                     std::int32_t height, std::uint8_t spp, std::size_t frameBytes) {
    return Rotate<std::uint16_t, false>(frame, scratch, width, height, spp, frameBytes);
}
