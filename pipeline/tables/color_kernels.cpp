/*
 * Rewrites a band of interleaved pixels in place: fixed-point colour matrix, grey output or tone
 * LUT. The exported functions at the end only pick the sample type and turn away a null tone LUT;
 * the templates above them do the work. The matrix path first offers the band to the vector code
 * and runs its own table loop only when that declines. Nothing is kept between calls, so a band's
 * result depends only on its samples and the arguments.
 */
#include "pipeline/tables/color_kernels.h"

#include "pipeline/tables/color_kernels_simd.h"
#include "pipeline/tables/table_set.h"
#include "pipeline/util/numeric.h"

#include <algorithm>

namespace {

// Calls f(pixel pointer) for every pixel of the band.
template <class S, class F> void forPixels(S* band, int width, int rows, int spp, F f) {
    if (!band || width <= 0 || rows <= 0 || spp < 3) return;
    // The stride includes the row padding, so each row start is computed from the band and not
    // carried on from the last pixel of the row before.
    const std::size_t stride = RowStrideOf<S>(width, spp);
    for (int y = 0; y < rows; ++y) {
        S* p = band + stride * static_cast<std::size_t>(y);
        for (int x = 0; x < width; ++x, p += spp)
            f(p);
    }
}

// Each output is the sum of three table reads, T[3r + j] holding input j's share of output r. Tone
// and byte order are template flags so that the pixel loop carries no branch for them. Samples
// index the tables directly, so the tables must cover every sample value that occurs.
template <class S, bool kTone, bool kBgr>
void matrixLoop(const S* tone, const std::int64_t* const* T, int width, int rows, S* band,
                std::uint32_t maxval, int spp) {
    // Only the positions in memory swap; the tables stay in R, G, B order for both byte orders.
    constexpr int ri = kBgr ? 2 : 0, bi = kBgr ? 0 : 2;
    const std::int64_t* T0 = T[0];
    const std::int64_t* T1 = T[1];
    const std::int64_t* T2 = T[2];
    const std::int64_t* T3 = T[3];
    const std::int64_t* T4 = T[4];
    const std::int64_t* T5 = T[5];
    const std::int64_t* T6 = T[6];
    const std::int64_t* T7 = T[7];
    const std::int64_t* T8 = T[8];
    const std::int64_t top = maxval;
    // Removes the 16384 scale, dropping the fraction: a coefficient of 8192 (0.5) on sample 101
    // sums to 827392, and the shift gives 50. The upper clamp also keeps the result a valid index
    // for the tone LUT.
    auto clampOut = [top](std::int64_t acc) -> std::uint32_t {
        // Arithmetic shift: a negative sum stays negative and becomes 0.
        return static_cast<std::uint32_t>(std::min(std::max(acc >> 14, std::int64_t{0}), top));
    };
    const std::size_t stride = RowStrideOf<S>(width, spp);
    for (int y = 0; y < rows; ++y) {
        S* p = band + stride * static_cast<std::size_t>(y);
        for (int x = 0; x < width; ++x, p += spp) {
            // All three inputs are copied before the first write, since every output needs the
            // original R, G and B.
            const S R = p[ri], G = p[1], B = p[bi];
            std::uint32_t r = clampOut(T0[R] + T1[G] + T2[B]);
            std::uint32_t g = clampOut(T3[R] + T4[G] + T5[B]);
            std::uint32_t b = clampOut(T6[R] + T7[G] + T8[B]);
            if constexpr (kTone) {
                r = tone[r];
                g = tone[g];
                b = tone[b];
            }
            p[ri] = static_cast<S>(r);
            p[1] = static_cast<S>(g);
            p[bi] = static_cast<S>(b);
        }
    }
}

template <class S>
void matrixImpl(const S* tone, const PLColorTables& t, int width, int rows, S* band, int bits, int spp,
                bool bgr) {
    // Empty tables leave the band as it is. With fewer than three samples a pixel, p[2] would
    // belong to a neighbour.
    if (t.T[0].empty() || !band || width <= 0 || rows <= 0 || spp < 3) return;
    const std::uint32_t maxval = SampleMaxOf<S>(bits);
    // False means that no pixel was written (tables not linear, no SSE4.1 or SSSE3, or a pixel
    // size other than 3 or 4), so the plain loop below still starts from the original samples.
    if (ColorMatrixVector(tone, t, width, rows, band, maxval, spp, bgr)) return;
    const std::int64_t* T[9];
    for (int k = 0; k < 9; ++k)
        T[k] = t.T[k].data();
    if (tone) {
        if (bgr)
            matrixLoop<S, true, true>(tone, T, width, rows, band, maxval, spp);
        else
            matrixLoop<S, true, false>(tone, T, width, rows, band, maxval, spp);
    } else {
        if (bgr)
            matrixLoop<S, false, true>(tone, T, width, rows, band, maxval, spp);
        else
            matrixLoop<S, false, false>(tone, T, width, rows, band, maxval, spp);
    }
}

// Weighs R, G and B into one luma through the per-channel tables. Unless hue and saturation are
// neutral, it scales luma by the sum of matrix row 0, which is what that row gives for a pixel
// with R = G = B.
template <class S>
void grayImpl(int hue, int sat, int width, int rows, S* band, const double* const luma[3], const double h0[3],
              const S* tone, int bits, int spp, bool bgr) {
    const std::uint32_t maxval = SampleMaxOf<S>(bits);
    const int ri = bgr ? 2 : 0, bi = bgr ? 0 : 2;
    const bool neutral = hue == 0 && sat == 128;
    const double scale = h0[0] + h0[1] + h0[2];
    forPixels(band, width, rows, spp, [&](S* p) {
        const double yd = luma[0][p[ri]] + luma[1][p[1]] + luma[2][p[bi]];
        // The fraction goes before scaling, which can change the result: 100.9 with scale 1.5
        // gives 150, not 151.
        const std::uint32_t Y = static_cast<std::uint32_t>(yd);
        std::uint32_t idx;
        if (neutral) {
            idx = std::min(Y, maxval);
        } else {
            const double y = Y * scale;
            // The negated test also sends NaN to 0, and both limits are applied before the cast
            // because converting a negative or too large double to an unsigned integer is
            // undefined.
            idx = !(y > 0.0) ? 0u : (y > maxval ? maxval : static_cast<std::uint32_t>(y));
        }
        const S v = tone[idx];
        p[0] = p[1] = p[2] = v;
    });
}

// With mono set, luma replaces all three samples, through the LUT only if soft is set; with soft
// alone, each sample goes through the LUT by itself.
template <class S>
void ispImpl(bool mono, bool soft, int width, int rows, S* band, const double* const luma[3], const S* tone,
             int bits, int spp, bool bgr) {
    if (!mono && !soft) return;
    const std::uint32_t maxval = SampleMaxOf<S>(bits);
    const int ri = bgr ? 2 : 0, bi = bgr ? 0 : 2;
    forPixels(band, width, rows, spp, [&](S* p) {
        if (mono) {
            const std::uint32_t Y =
                std::min(static_cast<std::uint32_t>(luma[0][p[ri]] + luma[1][p[1]] + luma[2][p[bi]]), maxval);
            const S v = soft ? tone[Y] : static_cast<S>(Y);
            p[0] = p[1] = p[2] = v;
        } else {
            // The raw sample is the index here, without a clamp, so the LUT must reach the largest
            // sample present.
            for (int c = 0; c < 3; ++c)
                p[c] = tone[p[c]];
        }
    });
}

template <class S> void toneImpl(const S* tone, int width, int rows, S* band, int spp) {
    if (!band || width <= 0 || rows <= 0 || spp < 3) return;
    const std::size_t stride = RowStrideOf<S>(width, spp);
    for (int y = 0; y < rows; ++y) {
        S* p = band + stride * static_cast<std::size_t>(y);
        // The run covers width x 3 samples, not the stride, so the padding is neither looked up
        // nor changed.
        if (spp == 3) {
            // Every sample of the row is a colour sample: one run through the LUT.
            LutRun(p, static_cast<std::size_t>(width) * 3, tone);
        } else {
            for (int x = 0; x < width; ++x, p += spp)
                for (int c = 0; c < 3; ++c)
                    p[c] = tone[p[c]];
        }
    }
}

} // namespace

void ColorMatrixByte(const PLColorTables& t, int w, int rows, std::uint8_t* band, int bits, int spp,
                     bool bgr) {
    // The sample type is spelled out because it cannot be deduced from nullptr.
    matrixImpl<std::uint8_t>(nullptr, t, w, rows, band, bits, spp, bgr);
}
void ColorMatrixUshort(const PLColorTables& t, int w, int rows, std::uint16_t* band, int bits, int spp,
                       bool bgr) {
    matrixImpl<std::uint16_t>(nullptr, t, w, rows, band, bits, spp, bgr);
}
void ColorMatrixLutByte(const std::uint8_t* tone, const PLColorTables& t, int w, int rows, std::uint8_t* band,
                        int bits, int spp, bool bgr) {
    // matrixImpl takes a null LUT as "matrix only", so without this test a missing LUT would give
    // untoned output instead of an unchanged band.
    if (tone) matrixImpl(tone, t, w, rows, band, bits, spp, bgr);
}
void ColorMatrixLutUshort(const std::uint16_t* tone, const PLColorTables& t, int w, int rows,
                          std::uint16_t* band, int bits, int spp, bool bgr) {
    if (tone) matrixImpl(tone, t, w, rows, band, bits, spp, bgr);
}
void GrayOutputByte(int hue, int sat, int w, int rows, std::uint8_t* band, const double* const luma[3],
                    const double h0[3], const std::uint8_t* tone, int bits, int spp, bool bgr) {
    // grayImpl reads the LUT for every pixel, even at neutral settings.
    if (tone) grayImpl(hue, sat, w, rows, band, luma, h0, tone, bits, spp, bgr);
}
void GrayOutputUshort(int hue, int sat, int w, int rows, std::uint16_t* band, const double* const luma[3],
                      const double h0[3], const std::uint16_t* tone, int bits, int spp, bool bgr) {
    if (tone) grayImpl(hue, sat, w, rows, band, luma, h0, tone, bits, spp, bgr);
}
void IspColorByte(bool mono, bool soft, int w, int rows, std::uint8_t* band, const double* const luma[3],
                  const std::uint8_t* tone, int bits, int spp, bool bgr) {
    if (tone) ispImpl(mono, soft, w, rows, band, luma, tone, bits, spp, bgr);
}
void IspColorUshort(bool mono, bool soft, int w, int rows, std::uint16_t* band, const double* const luma[3],
                    const std::uint16_t* tone, int bits, int spp, bool bgr) {
    if (tone) ispImpl(mono, soft, w, rows, band, luma, tone, bits, spp, bgr);
}
void ToneLutByte(const std::uint8_t* tone, int w, int rows, std::uint8_t* band, int spp) {
    if (tone) toneImpl(tone, w, rows, band, spp);
}
void ToneLutUshort(const std::uint16_t* tone, int w, int rows, std::uint16_t* band, int spp) {
    if (tone) toneImpl(tone, w, rows, band, spp);
}
