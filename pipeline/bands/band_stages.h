// The per-band stages that run after demosaic, on a band of rows of the working frame: vignetting
// correction, the colour stage, the level stage and the tone-mapping stage.
#pragma once

#include "pipeline/tables/table_set.h"

#include <cstdint>

// Where a band lies in the frame the vignetting tables were built for: the band's first frame row and the
// software binning factor of the frame (binned pixels read the distance of their unbinned position).
struct PLVignetPlace {
    std::int32_t firstRow = 0;
    std::int32_t binning = 1;
};

void VignetByte(const PLVignetTables& t, std::uint8_t* band, int width, int rows, PLVignetPlace place,
                int bitDepth, int spp, bool bgr);
void VignetUshort(const PLVignetTables& t, std::uint16_t* band, int width, int rows, PLVignetPlace place,
                  int bitDepth, int spp, bool bgr);

// Colour stage: the dispatch between the ISP variant, monochrome output, the colour matrix with or without
// the tone LUT and the tone LUT alone.
struct PLColorStageArgs {
    bool pipelineMatrix = true; // the PipelineMatrix switch
    bool mono = false;          // monochrome output of this frame
    bool cameraIsp = false;
    bool softGamma = false;
    int bitDepth = 8;
    int spp = 3;
    bool bgr = false;
    const double* luma[3] = {nullptr, nullptr, nullptr};
};
template <class S>
void ColorStage(const PLColorStageArgs& a, const PLColorTables& color, const PLToneLut<S>& tone, int width,
                int rows, S* band);
inline void ColorStageByte(const PLColorStageArgs& a, const PLColorTables& c,
                           const PLToneLut<std::uint8_t>& t, int w, int rows, std::uint8_t* band) {
    ColorStage(a, c, t, w, rows, band);
}
inline void ColorStageUshort(const PLColorStageArgs& a, const PLColorTables& c,
                             const PLToneLut<std::uint16_t>& t, int w, int rows, std::uint16_t* band) {
    ColorStage(a, c, t, w, rows, band);
}

// Level stage: LUT k on output sample k (k = 0..2); with mono, LUT 3 of sample 0 into every colour sample.
template <class S>
void LevelStage(bool mono, const PLLevelLuts<S>& luts, int width, int rows, S* band, int spp);
inline void LevelStageByte(bool mono, const PLLevelLuts<std::uint8_t>& l, int w, int rows, std::uint8_t* b,
                           int spp) {
    LevelStage(mono, l, w, rows, b, spp);
}
inline void LevelStageUshort(bool mono, const PLLevelLuts<std::uint16_t>& l, int w, int rows,
                             std::uint16_t* b, int spp) {
    LevelStage(mono, l, w, rows, b, spp);
}

// Tone-mapping stage: samples 0..2 through the curve; a sample beyond the curve reads its last entry.
template <class S>
void ToneCurveStage(const S* curve, std::size_t entries, int width, int rows, S* band, int spp);
inline void ToneCurveStageByte(const std::uint8_t* c, std::size_t n, int w, int rows, std::uint8_t* b,
                               int spp) {
    ToneCurveStage(c, n, w, rows, b, spp);
}
inline void ToneCurveStageUshort(const std::uint16_t* c, std::size_t n, int w, int rows, std::uint16_t* b,
                                 int spp) {
    ToneCurveStage(c, n, w, rows, b, spp);
}
