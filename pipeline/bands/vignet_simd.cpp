#include "pipeline/bands/vignet_simd.h"

#include "kernels/common/simd_level.h"

#include <immintrin.h>

#include <algorithm>
#include <cstddef>

#include "kernels/simd/avx2_region_begin.h"

namespace {

// The gains of pixels x .. x + 3.
[[gnu::always_inline]] inline __m256d gains(int x, const std::int32_t* mapRow, std::int64_t f,
                                            std::int64_t mapWidth, std::size_t top, const double* gain) {
    std::size_t idx[4];
    for (int i = 0; i < 4; ++i) {
        const std::int64_t fx = std::min<std::int64_t>(std::int64_t{x + i} * f, mapWidth - 1);
        idx[i] = std::min<std::size_t>(static_cast<std::size_t>(std::max(mapRow[fx], 0)), top);
    }
    return _mm256_set_pd(gain[idx[3]], gain[idx[2]], gain[idx[1]], gain[idx[0]]);
}

// Red, green and blue of four pixels from their gain, each clamped and truncated to int32 lanes: every
// sample plus (e - 1) ((wr R + wg G) + wb B), as VignetLift forms it.
struct Mixed {
    __m128i r, g, b;
};
[[gnu::always_inline]] inline Mixed mix(__m256d e, __m256d R, __m256d G, __m256d B, double maxval) {
    const __m256d zero = _mm256_setzero_pd(), hi = _mm256_set1_pd(maxval);
    auto clampTrunc = [&](__m256d v) {
        return _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(v, zero), hi));
    };
    const __m256d y = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(0.29901792), R),
                                                  _mm256_mul_pd(_mm256_set1_pd(0.58697404), G)),
                                    _mm256_mul_pd(_mm256_set1_pd(0.11399476), B));
    const __m256d lift = _mm256_mul_pd(_mm256_sub_pd(e, _mm256_set1_pd(1.0)), y);
    return Mixed{clampTrunc(_mm256_add_pd(R, lift)), clampTrunc(_mm256_add_pd(G, lift)),
                 clampTrunc(_mm256_add_pd(B, lift))};
}

// The byte shuffles of four 8-bit pixels at `spp` samples: pick[k] spreads sample k (red, green, blue) of
// each pixel into a 32-bit lane; the packed results hold r0..r3, g0..g3, b0..b3 and `place` puts entry 4 k +
// i back at byte i * spp + sample k, while `keep` marks the bytes that go back as they were read.
struct PickMasks {
    __m128i pick[3], place, keep;
};
inline PickMasks MakePickMasks(int spp, int ri, int bi) {
    alignas(16) std::int8_t pick[3][16], place[16], keep[16];
    const int sample[3] = {ri, 1, bi};
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                pick[k][4 * i + j] = static_cast<std::int8_t>(j == 0 ? i * spp + sample[k] : -1);
    for (int j = 0; j < 16; ++j) {
        place[j] = -1;
        keep[j] = -1;
    }
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 3; ++k) {
            place[i * spp + sample[k]] = static_cast<std::int8_t>(4 * k + i);
            keep[i * spp + sample[k]] = 0;
        }
    PickMasks m;
    for (int k = 0; k < 3; ++k)
        m.pick[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(pick[k]));
    m.place = _mm_load_si128(reinterpret_cast<const __m128i*>(place));
    m.keep = _mm_load_si128(reinterpret_cast<const __m128i*>(keep));
    return m;
}

// The colour samples of N pixels from q into lanes and back, for the layouts the byte shuffles do not serve.
template <int N, class S>
inline void GatherPixels(const S* q, int spp, int ri, int bi, std::int32_t* r, std::int32_t* g,
                         std::int32_t* b) {
    for (int i = 0; i < N; ++i) {
        const S* s = q + i * spp;
        r[i] = s[ri];
        g[i] = s[1];
        b[i] = s[bi];
    }
}
template <int N, class S>
inline void ScatterPixels(S* q, int spp, int ri, int bi, const std::int32_t* r, const std::int32_t* g,
                          const std::int32_t* b) {
    for (int i = 0; i < N; ++i) {
        S* s = q + i * spp;
        s[ri] = static_cast<S>(r[i]);
        s[1] = static_cast<S>(g[i]);
        s[bi] = static_cast<S>(b[i]);
    }
}

// 8-bit samples: four pixels loaded as one 16-byte vector, their samples picked out and put back by byte
// shuffles. With 3 samples a pixel the vector reaches 4 bytes past the four pixels, so the loop stops two
// pixels before the row's end; the bytes beyond the four pixels are written back as they were read.
int rowBytes(std::uint8_t* p, int from, int pixels, int spp, const PickMasks& masks,
             const std::int32_t* mapRow, std::int64_t f, std::int64_t mapWidth, std::size_t top,
             const double* gain, double maxval) {
    const __m128i pickR = masks.pick[0], pickG = masks.pick[1], pickB = masks.pick[2];
    const __m128i placeMask = masks.place, keepMask = masks.keep;
    const int last = spp == 3 ? pixels - 2 : pixels; // pixels x .. x + 3 may be done while x + 4 <= last
    int x = from;
    for (; x + 4 <= last; x += 4) {
        std::uint8_t* q = p + static_cast<std::size_t>(x) * static_cast<std::size_t>(spp);
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const __m256d R = _mm256_cvtepi32_pd(_mm_shuffle_epi8(v, pickR));
        const __m256d G = _mm256_cvtepi32_pd(_mm_shuffle_epi8(v, pickG));
        const __m256d B = _mm256_cvtepi32_pd(_mm_shuffle_epi8(v, pickB));
        const Mixed m = mix(gains(x, mapRow, f, mapWidth, top, gain), R, G, B, maxval);
        const __m128i packed = _mm_packus_epi16(_mm_packus_epi32(m.r, m.g), _mm_packus_epi32(m.b, m.b));
        const __m128i out = _mm_blendv_epi8(_mm_shuffle_epi8(packed, placeMask), v, keepMask);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q), out);
    }
    return x;
}

template <class S>
int rowAvx2(S* p, int pixels, int spp, int ri, int bi, const std::int32_t* mapRow, std::int64_t f,
            std::int64_t mapWidth, std::size_t top, const double* gain, double maxval) {
    const int n = pixels & ~3;
    alignas(16) std::int32_t r[4], g[4], b[4];
    for (int x = 0; x < n; x += 4) {
        S* q = p + static_cast<std::size_t>(x) * static_cast<std::size_t>(spp);
        GatherPixels<4>(q, spp, ri, bi, r, g, b);
        const __m256d R = _mm256_cvtepi32_pd(_mm_load_si128(reinterpret_cast<const __m128i*>(r)));
        const __m256d G = _mm256_cvtepi32_pd(_mm_load_si128(reinterpret_cast<const __m128i*>(g)));
        const __m256d B = _mm256_cvtepi32_pd(_mm_load_si128(reinterpret_cast<const __m128i*>(b)));
        const Mixed m = mix(gains(x, mapRow, f, mapWidth, top, gain), R, G, B, maxval);
        _mm_store_si128(reinterpret_cast<__m128i*>(r), m.r);
        _mm_store_si128(reinterpret_cast<__m128i*>(g), m.g);
        _mm_store_si128(reinterpret_cast<__m128i*>(b), m.b);
        ScatterPixels<4>(q, spp, ri, bi, r, g, b);
    }
    return n;
}

} // namespace

#include "kernels/simd/avx2_region_end.h"

// The 512-bit bodies: eight pixels a step, the same operations lane for lane.
#include "kernels/simd/avx512_region_begin.h"

namespace {

// The gains of pixels x .. x + 7: without binning, eight map entries in one load while they lie in the row.
[[gnu::always_inline]] inline __m512d gains8(int x, const std::int32_t* mapRow, std::int64_t f,
                                             std::int64_t mapWidth, std::size_t top, const double* gain) {
    __m256i idx;
    if (f == 1 && x + 8 <= mapWidth) {
        idx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mapRow + x));
        idx = _mm256_min_epi32(_mm256_max_epi32(idx, _mm256_setzero_si256()),
                               _mm256_set1_epi32(static_cast<std::int32_t>(top)));
    } else {
        alignas(32) std::int32_t d[8];
        for (int i = 0; i < 8; ++i) {
            const std::int64_t fx = std::min<std::int64_t>(std::int64_t{x + i} * f, mapWidth - 1);
            d[i] = static_cast<std::int32_t>(
                std::min<std::size_t>(static_cast<std::size_t>(std::max(mapRow[fx], 0)), top));
        }
        idx = _mm256_load_si256(reinterpret_cast<const __m256i*>(d));
    }
    return _mm512_i32gather_pd(idx, gain, 8);
}

struct Mixed8 {
    __m256i r, g, b;
};
[[gnu::always_inline]] inline Mixed8 mix8(__m512d e, __m512d R, __m512d G, __m512d B, double maxval) {
    const __m512d zero = _mm512_setzero_pd(), hi = _mm512_set1_pd(maxval);
    auto clampTrunc = [&](__m512d v) {
        return _mm512_cvttpd_epi32(_mm512_min_pd(_mm512_max_pd(v, zero), hi));
    };
    const __m512d y = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(_mm512_set1_pd(0.29901792), R),
                                                  _mm512_mul_pd(_mm512_set1_pd(0.58697404), G)),
                                    _mm512_mul_pd(_mm512_set1_pd(0.11399476), B));
    const __m512d lift = _mm512_mul_pd(_mm512_sub_pd(e, _mm512_set1_pd(1.0)), y);
    return Mixed8{clampTrunc(_mm512_add_pd(R, lift)), clampTrunc(_mm512_add_pd(G, lift)),
                  clampTrunc(_mm512_add_pd(B, lift))};
}

[[gnu::always_inline]] inline __m512d widen8(__m128i lo, __m128i hi) {
    return _mm512_cvtepi32_pd(_mm256_set_m128i(hi, lo));
}
[[gnu::always_inline]] inline __m128i put4(__m128i r, __m128i g, __m128i b, __m128i v, __m128i placeMask,
                                           __m128i keepMask) {
    const __m128i packed = _mm_packus_epi16(_mm_packus_epi32(r, g), _mm_packus_epi32(b, b));
    return _mm_blendv_epi8(_mm_shuffle_epi8(packed, placeMask), v, keepMask);
}

// 8-bit samples: two groups of four pixels, each picked out and put back by the byte shuffles of rowBytes.
int rowBytes512(std::uint8_t* p, int pixels, int spp, const PickMasks& masks, const std::int32_t* mapRow,
                std::int64_t f, std::int64_t mapWidth, std::size_t top, const double* gain, double maxval) {
    const __m128i pickR = masks.pick[0], pickG = masks.pick[1], pickB = masks.pick[2];
    const __m128i placeMask = masks.place, keepMask = masks.keep;
    const int last = spp == 3 ? pixels - 2 : pixels;
    int x = 0;
    for (; x + 8 <= last; x += 8) {
        std::uint8_t* q = p + static_cast<std::size_t>(x) * static_cast<std::size_t>(spp);
        std::uint8_t* q1 = q + 4 * spp;
        // Both groups are read before either is written: the first group's store carries the bytes after its
        // four pixels back as they were read, and the second group's store then writes its own.
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q1));
        const __m512d R = widen8(_mm_shuffle_epi8(v0, pickR), _mm_shuffle_epi8(v1, pickR));
        const __m512d G = widen8(_mm_shuffle_epi8(v0, pickG), _mm_shuffle_epi8(v1, pickG));
        const __m512d B = widen8(_mm_shuffle_epi8(v0, pickB), _mm_shuffle_epi8(v1, pickB));
        const Mixed8 m = mix8(gains8(x, mapRow, f, mapWidth, top, gain), R, G, B, maxval);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q),
                         put4(_mm256_castsi256_si128(m.r), _mm256_castsi256_si128(m.g),
                              _mm256_castsi256_si128(m.b), v0, placeMask, keepMask));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q1),
                         put4(_mm256_extracti128_si256(m.r, 1), _mm256_extracti128_si256(m.g, 1),
                              _mm256_extracti128_si256(m.b, 1), v1, placeMask, keepMask));
    }
    return x;
}

template <class S>
int row512(S* p, int pixels, int spp, int ri, int bi, const std::int32_t* mapRow, std::int64_t f,
           std::int64_t mapWidth, std::size_t top, const double* gain, double maxval) {
    const int n = pixels & ~7;
    alignas(32) std::int32_t r[8], g[8], b[8];
    for (int x = 0; x < n; x += 8) {
        S* q = p + static_cast<std::size_t>(x) * static_cast<std::size_t>(spp);
        GatherPixels<8>(q, spp, ri, bi, r, g, b);
        const __m512d R = _mm512_cvtepi32_pd(_mm256_load_si256(reinterpret_cast<const __m256i*>(r)));
        const __m512d G = _mm512_cvtepi32_pd(_mm256_load_si256(reinterpret_cast<const __m256i*>(g)));
        const __m512d B = _mm512_cvtepi32_pd(_mm256_load_si256(reinterpret_cast<const __m256i*>(b)));
        const Mixed8 m = mix8(gains8(x, mapRow, f, mapWidth, top, gain), R, G, B, maxval);
        _mm256_store_si256(reinterpret_cast<__m256i*>(r), m.r);
        _mm256_store_si256(reinterpret_cast<__m256i*>(g), m.g);
        _mm256_store_si256(reinterpret_cast<__m256i*>(b), m.b);
        ScatterPixels<8>(q, spp, ri, bi, r, g, b);
    }
    return n;
}

} // namespace

#include "kernels/simd/avx512_region_end.h"

int VignetRowVector(std::uint8_t* p, int pixels, int spp, int ri, int bi, const std::int32_t* mapRow,
                    std::int64_t f, std::int64_t mapWidth, std::size_t top, const double* gain,
                    double maxval) {
    if (!UseAvx2()) return 0;
    if (spp == 3 || spp == 4) {
        // Eight pixels a step on the 512-bit level, then the rest of the row by fours, so that only the last
        // few pixels fall to the plain rule.
        const PickMasks masks = MakePickMasks(spp, ri, bi);
        const int done =
            UseAvx512() ? rowBytes512(p, pixels, spp, masks, mapRow, f, mapWidth, top, gain, maxval) : 0;
        return rowBytes(p, done, pixels, spp, masks, mapRow, f, mapWidth, top, gain, maxval);
    }
    if (UseAvx512()) return row512(p, pixels, spp, ri, bi, mapRow, f, mapWidth, top, gain, maxval);
    return rowAvx2(p, pixels, spp, ri, bi, mapRow, f, mapWidth, top, gain, maxval);
}
int VignetRowVector(std::uint16_t* p, int pixels, int spp, int ri, int bi, const std::int32_t* mapRow,
                    std::int64_t f, std::int64_t mapWidth, std::size_t top, const double* gain,
                    double maxval) {
    if (UseAvx512()) return row512(p, pixels, spp, ri, bi, mapRow, f, mapWidth, top, gain, maxval);
    if (!UseAvx2()) return 0;
    return rowAvx2(p, pixels, spp, ri, bi, mapRow, f, mapWidth, top, gain, maxval);
}
