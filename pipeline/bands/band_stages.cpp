/*
 * Runs the stages that follow demosaic in place on a band of rows, with one template per stage for
 * 8- and 16-bit samples. Vignetting adds a lift that depends on a pixel's distance entry, the
 * colour stage picks at most one kernel for the whole band, and the level and tone-curve stages
 * replace samples through tables. A stage whose table is missing leaves the band unchanged, and
 * the level and tone-curve stages do not touch a fourth sample.
 */
#include "pipeline/bands/band_stages.h"

#include "pipeline/bands/vignet_simd.h"
#include "pipeline/tables/color_kernels.h"
#include "pipeline/util/numeric.h"

#include <algorithm>
#include <cmath>

namespace {

template <class S>
void vignetImpl(const PLVignetTables& t, S* band, int width, int rows, PLVignetPlace place, int bits, int spp,
                bool bgr) {
    if (!band || width <= 0 || rows <= 0 || spp < 3 || t.map.empty() || t.gain.empty()) return;
    const double maxval = SampleMaxOf<S>(bits);
    const std::size_t stride = RowStrideOf<S>(width, spp);
    const int ri = bgr ? 2 : 0, bi = bgr ? 0 : 2;
    // A binning factor of 0 or less counts as 1.
    const std::int32_t f = std::max(place.binning, 1);
    const std::size_t top = t.gain.size() - 1;
    // The gain table holds finite values only, so every result is a finite number.
    auto out = [maxval](double v) -> S { return static_cast<S>(std::min(std::max(v, 0.0), maxval)); };
    for (int r = 0; r < rows; ++r) {
        // A binned row reads the map at its unbinned position: firstRow 100, r 5 and factor 2 give
        // map row 210. Positions past the map use its last row.
        const std::int64_t fy = std::min<std::int64_t>((std::int64_t{place.firstRow} + r) * f, t.height - 1);
        const std::int32_t* mapRow =
            t.map.data() + static_cast<std::size_t>(fy) * static_cast<std::size_t>(t.width);
        S* p = band + stride * static_cast<std::size_t>(r);
        // The vector routine returns how many pixels it finished from the left; the scalar loop
        // takes over at that pixel, and p must skip the same number.
        const int done =
            VignetRowVector(p, width, spp, ri, bi, mapRow, f, t.width, top, t.gain.data(), maxval);
        p += static_cast<std::size_t>(done) * static_cast<std::size_t>(spp);
        for (int x = done; x < width; ++x, p += spp) {
            const std::int64_t fx = std::min<std::int64_t>(std::int64_t{x} * f, t.width - 1);
            // A negative distance reads the first gain and one beyond the table reads the last.
            const std::size_t d =
                std::min<std::size_t>(static_cast<std::size_t>(std::max(mapRow[fx], 0)), top);
            const double R = p[ri], G = p[1], B = p[bi];
            // The three channels get the same lift, which keeps their differences until one is
            // clamped. In 8 bits, a lift of 12 turns 250, 100, 40 into 255, 112, 52.
            const double lift = VignetLift(t.gain[d], R, G, B);
            p[ri] = out(R + lift);
            p[1] = out(G + lift);
            p[bi] = out(B + lift);
        }
    }
}

} // namespace

void VignetByte(const PLVignetTables& t, std::uint8_t* band, int width, int rows, PLVignetPlace place,
                int bitDepth, int spp, bool bgr) {
    vignetImpl(t, band, width, rows, place, bitDepth, spp, bgr);
}
void VignetUshort(const PLVignetTables& t, std::uint16_t* band, int width, int rows, PLVignetPlace place,
                  int bitDepth, int spp, bool bgr) {
    vignetImpl(t, band, width, rows, place, bitDepth, spp, bgr);
}

// The order of the tests sets the priority: the ISP variant comes first and receives the mono flag
// itself, then monochrome output, then colour. With pipelineMatrix off none of them runs, and the
// tone LUT is skipped too.
template <class S>
void ColorStage(const PLColorStageArgs& a, const PLColorTables& color, const PLToneLut<S>& tone, int width,
                int rows, S* band) {
    if (!a.pipelineMatrix || tone.lut.empty()) return;
    const S* lut = tone.lut.data();
    if (a.cameraIsp) {
        // The constexpr test drops the branch for the other sample width, whose pointer types
        // would not compile with S.
        if constexpr (sizeof(S) == 1)
            IspColorByte(a.mono, a.softGamma, width, rows, band, a.luma, lut, a.bitDepth, a.spp, a.bgr);
        else
            IspColorUshort(a.mono, a.softGamma, width, rows, band, a.luma, lut, a.bitDepth, a.spp, a.bgr);
        return;
    }
    if (a.mono) {
        if constexpr (sizeof(S) == 1)
            GrayOutputByte(color.hue, color.saturation, width, rows, band, a.luma, color.H[0], lut,
                           a.bitDepth, a.spp, a.bgr);
        else
            GrayOutputUshort(color.hue, color.saturation, width, rows, band, a.luma, color.H[0], lut,
                             a.bitDepth, a.spp, a.bgr);
        return;
    }
    // Hue 0 and saturation 128 are the neutral settings; with no active matrix either, only the
    // tone LUT can change a pixel.
    const bool colourWork = color.matrixActive || color.hue != 0 || color.saturation != 128;
    // An identity LUT is left out of the work, and with no colour work either the band is already
    // final.
    if (tone.identity()) {
        if (!colourWork) return;
        if constexpr (sizeof(S) == 1)
            ColorMatrixByte(color, width, rows, band, a.bitDepth, a.spp, a.bgr);
        else
            ColorMatrixUshort(color, width, rows, band, a.bitDepth, a.spp, a.bgr);
    } else if (colourWork) {
        if constexpr (sizeof(S) == 1)
            ColorMatrixLutByte(lut, color, width, rows, band, a.bitDepth, a.spp, a.bgr);
        else
            ColorMatrixLutUshort(lut, color, width, rows, band, a.bitDepth, a.spp, a.bgr);
    } else {
        if constexpr (sizeof(S) == 1)
            ToneLutByte(lut, width, rows, band, a.spp);
        else
            ToneLutUshort(lut, width, rows, band, a.spp);
    }
}
// The header only declares the template, so its inline wrappers link against these two
// instantiations.
template void ColorStage<std::uint8_t>(const PLColorStageArgs&, const PLColorTables&,
                                       const PLToneLut<std::uint8_t>&, int, int, std::uint8_t*);
template void ColorStage<std::uint16_t>(const PLColorStageArgs&, const PLColorTables&,
                                        const PLToneLut<std::uint16_t>&, int, int, std::uint16_t*);

template <class S>
void LevelStage(bool mono, const PLLevelLuts<S>& luts, int width, int rows, S* band, int spp) {
    if (!band || width <= 0 || rows <= 0 || spp <= 0) return;
    // All four tables must be full size even though a call uses one or three of them. After this
    // check a sample can index its table without a bound.
    for (const auto& l : luts.lut)
        if (l.size() < kPLTableEntries<S>) return;
    const std::size_t stride = RowStrideOf<S>(width, spp);
    const int comps = std::min(spp, 3);
    const S* l0 = luts.lut[0].data();
    const S* l1 = luts.lut[1].data();
    const S* l2 = luts.lut[2].data();
    const S* l3 = luts.lut[3].data();
    for (int y = 0; y < rows; ++y) {
        S* p = band + stride * static_cast<std::size_t>(y);
        // A one-sample pixel goes through table 3 whatever the mono flag says, and the row is
        // handled as a single run.
        if (spp == 1) {
            LutRun(p, static_cast<std::size_t>(width), l3);
        } else if (mono || spp < 3) {
            // Sample 0 is looked up once and written to the first two or three samples, so a pixel
            // ends up grey even if its samples differed before.
            for (int x = 0; x < width; ++x, p += spp) {
                const S v = l3[p[0]];
                for (int c = 0; c < comps; ++c)
                    p[c] = v;
            }
        } else {
            for (int x = 0; x < width; ++x, p += spp) {
                const S a = l0[p[0]], b = l1[p[1]], c = l2[p[2]];
                p[0] = a;
                p[1] = b;
                p[2] = c;
            }
        }
    }
}
template void LevelStage<std::uint8_t>(bool, const PLLevelLuts<std::uint8_t>&, int, int, std::uint8_t*, int);
template void LevelStage<std::uint16_t>(bool, const PLLevelLuts<std::uint16_t>&, int, int, std::uint16_t*,
                                        int);

template <class S>
void ToneCurveStage(const S* curve, std::size_t entries, int width, int rows, S* band, int spp) {
    if (!curve || entries == 0 || !band || width <= 0 || rows <= 0 || spp <= 0) return;
    const std::size_t stride = RowStrideOf<S>(width, spp);
    const std::size_t last = entries - 1;
    const int comps = std::min(spp, 3);
    // A curve with an entry for every sample value needs no bound on the index.
    const bool whole = entries >= kPLTableEntries<S>;
    for (int y = 0; y < rows; ++y) {
        S* p = band + stride * static_cast<std::size_t>(y);
        // With up to three samples per pixel every sample goes through the curve, so the row is
        // one run. Four-sample pixels need the loop below to step over the last sample.
        if (whole && spp <= 3) {
            LutRun(p, static_cast<std::size_t>(width) * static_cast<std::size_t>(spp), curve);
        } else if (whole) {
            for (int x = 0; x < width; ++x, p += spp)
                for (int c = 0; c < 3; ++c)
                    p[c] = curve[p[c]];
        } else {
            // A short curve needs the bound: with 256 entries, a 16-bit sample of 300 reads entry
            // 255.
            for (int x = 0; x < width; ++x, p += spp)
                for (int c = 0; c < comps; ++c)
                    p[c] = curve[std::min<std::size_t>(p[c], last)];
        }
    }
}
template void ToneCurveStage<std::uint8_t>(const std::uint8_t*, std::size_t, int, int, std::uint8_t*, int);
template void ToneCurveStage<std::uint16_t>(const std::uint16_t*, std::size_t, int, int, std::uint16_t*, int);
