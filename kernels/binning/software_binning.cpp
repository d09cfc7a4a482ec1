// Software binning kernels. Each factor has its own instantiation with the f x f window unrolled; the
// factor 2 kernels add a 256-bit body. Output samples are written front to back over the input: every
// store lands at or before the lowest input sample a later output still reads.
#include "kernels/binning/software_binning.h"

#include <immintrin.h>

#include <cstddef>

#include "kernels/common/simd_level.h"

namespace {

template <class T> constexpr std::uint32_t SumMax(std::uint8_t bits) {
    if constexpr (sizeof(T) == 1)
        return bits >= 8 ? 255u : (bits == 0 ? 0u : 255u >> (8 - bits));
    else
        return bits >= 16 ? 0xFFFFu : (bits == 0 ? 0u : 0xFFFFu >> (16 - bits));
}

// Window sum at (row0, col0) with the sample step (1 for plain blocks, 2 for same-colour Bayer samples).
template <int F, int Step, class T>
__attribute__((always_inline)) inline std::uint32_t WindowSum(const T* frame, std::size_t w, std::size_t row0,
                                                              std::size_t col0) {
    std::uint32_t sum = 0;
    const T* p = frame + row0 * w + col0;
#pragma GCC unroll 8
    for (int k = 0; k < F; ++k) {
#pragma GCC unroll 8
        for (int l = 0; l < F; ++l)
            sum += p[l * Step];
        p += Step * w;
    }
    return sum;
}

// First input row (or column) of output row (or column) i.
template <int F, bool Bayer> constexpr std::size_t FirstInput(std::size_t i) {
    if constexpr (Bayer)
        return (i & 1) ? F * i - (F - 1) : F * i;
    else
        return F * i;
}

template <int F, bool Avg, bool Bayer, class T>
void BinPlain(T* frame, std::size_t w, std::size_t wo, std::size_t ho, std::uint32_t maxval, std::size_t i0) {
    constexpr int Step = Bayer ? 2 : 1;
    T* out = frame + i0 * wo;
    for (std::size_t i = i0; i < ho; ++i) {
        const std::size_t r = FirstInput<F, Bayer>(i);
        for (std::size_t j = 0; j < wo; ++j) {
            const std::uint32_t s = WindowSum<F, Step, T>(frame, w, r, FirstInput<F, Bayer>(j));
            *out++ = static_cast<T>(Avg ? s / (F * F) : (s < maxval ? s : maxval));
        }
    }
}

// Factor 2, 8-bit, 32 outputs per step: pairs of adjacent (or, for Bayer, every other) columns summed with
// a byte multiply-add, then the two rows.
template <bool Avg, bool Bayer>
__attribute__((target("avx2"))) void Bin2ByteAvx2(std::uint8_t* frame, std::size_t w, std::size_t wo,
                                                  std::size_t ho, std::uint32_t maxval) {
    const __m256i ones = _mm256_set1_epi8(1);
    const __m256i cell = _mm256_setr_epi8(0, 2, 1, 3, 4, 6, 5, 7, 8, 10, 9, 11, 12, 14, 13, 15, 0, 2, 1, 3, 4,
                                          6, 5, 7, 8, 10, 9, 11, 12, 14, 13, 15);
    const __m256i maxv = _mm256_set1_epi16(static_cast<short>(maxval));
    for (std::size_t i = 0; i < ho; ++i) {
        const std::size_t r = FirstInput<2, Bayer>(i);
        const std::uint8_t* a = frame + r * w;
        const std::uint8_t* b = a + (Bayer ? 2 : 1) * w;
        std::uint8_t* out = frame + i * wo;
        std::size_t j = 0;
        for (; j + 32 <= wo; j += 32) {
            __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 2 * j));
            __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 2 * j + 32));
            __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 2 * j));
            __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 2 * j + 32));
            if (Bayer) {
                a0 = _mm256_shuffle_epi8(a0, cell);
                a1 = _mm256_shuffle_epi8(a1, cell);
                b0 = _mm256_shuffle_epi8(b0, cell);
                b1 = _mm256_shuffle_epi8(b1, cell);
            }
            __m256i s0 = _mm256_add_epi16(_mm256_maddubs_epi16(a0, ones), _mm256_maddubs_epi16(b0, ones));
            __m256i s1 = _mm256_add_epi16(_mm256_maddubs_epi16(a1, ones), _mm256_maddubs_epi16(b1, ones));
            if (Avg) {
                s0 = _mm256_srli_epi16(s0, 2);
                s1 = _mm256_srli_epi16(s1, 2);
            } else {
                s0 = _mm256_min_epu16(s0, maxv);
                s1 = _mm256_min_epu16(s1, maxv);
            }
            const __m256i o = _mm256_permute4x64_epi64(_mm256_packus_epi16(s0, s1), 0xD8);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), o);
        }
        for (; j < wo; ++j) {
            const std::uint32_t s = WindowSum < 2, Bayer ? 2 : 1,
                                std::uint8_t > (frame, w, r, FirstInput<2, Bayer>(j));
            out[j] = static_cast<std::uint8_t>(Avg ? s / 4 : (s < maxval ? s : maxval));
        }
    }
}

// Factor 2, 16-bit, 16 outputs per step in 32-bit lanes.
template <bool Avg, bool Bayer>
__attribute__((target("avx2"))) void Bin2UshortAvx2(std::uint16_t* frame, std::size_t w, std::size_t wo,
                                                    std::size_t ho, std::uint32_t maxval) {
    const __m256i cell = _mm256_setr_epi8(0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15, 0, 1, 4, 5, 2,
                                          3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15);
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    const __m256i maxv = _mm256_set1_epi32(static_cast<int>(maxval));
    for (std::size_t i = 0; i < ho; ++i) {
        const std::size_t r = FirstInput<2, Bayer>(i);
        const std::uint16_t* a = frame + r * w;
        const std::uint16_t* b = a + (Bayer ? 2 : 1) * w;
        std::uint16_t* out = frame + i * wo;
        std::size_t j = 0;
        for (; j + 16 <= wo; j += 16) {
            __m256i s[2];
            for (int h = 0; h < 2; ++h) {
                __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 2 * j + 16 * h));
                __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 2 * j + 16 * h));
                if (Bayer) {
                    x = _mm256_shuffle_epi8(x, cell);
                    y = _mm256_shuffle_epi8(y, cell);
                }
                const __m256i sx = _mm256_add_epi32(_mm256_and_si256(x, low), _mm256_srli_epi32(x, 16));
                const __m256i sy = _mm256_add_epi32(_mm256_and_si256(y, low), _mm256_srli_epi32(y, 16));
                const __m256i t = _mm256_add_epi32(sx, sy);
                s[h] = Avg ? _mm256_srli_epi32(t, 2) : _mm256_min_epi32(t, maxv);
            }
            const __m256i o = _mm256_permute4x64_epi64(_mm256_packus_epi32(s[0], s[1]), 0xD8);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), o);
        }
        for (; j < wo; ++j) {
            const std::uint32_t s = WindowSum < 2, Bayer ? 2 : 1,
                                std::uint16_t > (frame, w, r, FirstInput<2, Bayer>(j));
            out[j] = static_cast<std::uint16_t>(Avg ? s / 4 : (s < maxval ? s : maxval));
        }
    }
}

template <int F, bool Avg, class T>
void Bin(T* frame, std::int32_t width, std::int32_t height, std::uint8_t bits, std::uint8_t bayer) {
    if (!frame || width <= 0 || height <= 0) return;
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t wo = static_cast<std::size_t>(BinnedExtent(width, std::int32_t{F})),
                      ho = static_cast<std::size_t>(BinnedExtent(height, std::int32_t{F}));
    if (wo == 0 || ho == 0) return;
    const std::uint32_t maxval = SumMax<T>(bits);
    if constexpr (F == 2) {
        if (UseAvx2()) {
            if constexpr (sizeof(T) == 1) {
                if (bayer)
                    Bin2ByteAvx2<Avg, true>(frame, w, wo, ho, maxval);
                else
                    Bin2ByteAvx2<Avg, false>(frame, w, wo, ho, maxval);
            } else {
                if (bayer)
                    Bin2UshortAvx2<Avg, true>(frame, w, wo, ho, maxval);
                else
                    Bin2UshortAvx2<Avg, false>(frame, w, wo, ho, maxval);
            }
            return;
        }
    }
    if (bayer)
        BinPlain<F, Avg, true, T>(frame, w, wo, ho, maxval, 0);
    else
        BinPlain<F, Avg, false, T>(frame, w, wo, ho, maxval, 0);
}

} // namespace

#define LVX_BIN_DEF(F)                                                                                       \
    void Bin##F##AvgByte(std::uint8_t* f, std::int32_t w, std::int32_t h, std::uint8_t b,                    \
                         std::uint8_t bayer) {                                                               \
        Bin<F, true, std::uint8_t>(f, w, h, b, bayer);                                                       \
    }                                                                                                        \
    void Bin##F##AvgUshort(std::uint16_t* f, std::int32_t w, std::int32_t h, std::uint8_t b,                 \
                           std::uint8_t bayer) {                                                             \
        Bin<F, true, std::uint16_t>(f, w, h, b, bayer);                                                      \
    }                                                                                                        \
    void Bin##F##SumByte(std::uint8_t* f, std::int32_t w, std::int32_t h, std::uint8_t b,                    \
                         std::uint8_t bayer) {                                                               \
        Bin<F, false, std::uint8_t>(f, w, h, b, bayer);                                                      \
    }                                                                                                        \
    void Bin##F##SumUshort(std::uint16_t* f, std::int32_t w, std::int32_t h, std::uint8_t b,                 \
                           std::uint8_t bayer) {                                                             \
        Bin<F, false, std::uint16_t>(f, w, h, b, bayer);                                                     \
    }
LVX_BIN_DEF(2)
LVX_BIN_DEF(3)
LVX_BIN_DEF(4)
LVX_BIN_DEF(5)
LVX_BIN_DEF(6)
LVX_BIN_DEF(7)
LVX_BIN_DEF(8)
#undef LVX_BIN_DEF

BinByteKernel BinKernelByte(int factor, bool average) {
    static constexpr BinByteKernel avg[] = {Bin2AvgByte, Bin3AvgByte, Bin4AvgByte, Bin5AvgByte,
                                            Bin6AvgByte, Bin7AvgByte, Bin8AvgByte};
    static constexpr BinByteKernel sum[] = {Bin2SumByte, Bin3SumByte, Bin4SumByte, Bin5SumByte,
                                            Bin6SumByte, Bin7SumByte, Bin8SumByte};
    if (factor < 2 || factor > 8) return nullptr;
    return average ? avg[factor - 2] : sum[factor - 2];
}

BinUshortKernel BinKernelUshort(int factor, bool average) {
    static constexpr BinUshortKernel avg[] = {Bin2AvgUshort, Bin3AvgUshort, Bin4AvgUshort, Bin5AvgUshort,
                                              Bin6AvgUshort, Bin7AvgUshort, Bin8AvgUshort};
    static constexpr BinUshortKernel sum[] = {Bin2SumUshort, Bin3SumUshort, Bin4SumUshort, Bin5SumUshort,
                                              Bin6SumUshort, Bin7SumUshort, Bin8SumUshort};
    if (factor < 2 || factor > 8) return nullptr;
    return average ? avg[factor - 2] : sum[factor - 2];
}
