// Colour kernels of the band stages: colour matrix through the fixed-point tables (with or without the tone
// LUT), monochrome output of a colour frame, and the ISP-camera variant. They work on a band of processed
// pixels (rows padded as processed frames are) and write samples 0..2 of each pixel; a fourth sample is left
// alone. R, G, B are read at the positions the byte order gives (B, G, R when bgr is set).
#pragma once

#include <cstddef>
#include <cstdint>

struct PLColorTables;

void ColorMatrixByte(const PLColorTables& t, int width, int rows, std::uint8_t* band, int bitDepth, int spp,
                     bool bgr);
void ColorMatrixUshort(const PLColorTables& t, int width, int rows, std::uint16_t* band, int bitDepth,
                       int spp, bool bgr);
void ColorMatrixLutByte(const std::uint8_t* tone, const PLColorTables& t, int width, int rows,
                        std::uint8_t* band, int bitDepth, int spp, bool bgr);
void ColorMatrixLutUshort(const std::uint16_t* tone, const PLColorTables& t, int width, int rows,
                          std::uint16_t* band, int bitDepth, int spp, bool bgr);
void GrayOutputByte(int hue, int saturation, int width, int rows, std::uint8_t* band,
                    const double* const luma[3], const double hRow0[3], const std::uint8_t* tone,
                    int bitDepth, int spp, bool bgr);
void GrayOutputUshort(int hue, int saturation, int width, int rows, std::uint16_t* band,
                      const double* const luma[3], const double hRow0[3], const std::uint16_t* tone,
                      int bitDepth, int spp, bool bgr);
void IspColorByte(bool mono, bool softGamma, int width, int rows, std::uint8_t* band,
                  const double* const luma[3], const std::uint8_t* tone, int bitDepth, int spp, bool bgr);
void IspColorUshort(bool mono, bool softGamma, int width, int rows, std::uint16_t* band,
                    const double* const luma[3], const std::uint16_t* tone, int bitDepth, int spp, bool bgr);
// Each of the three colour samples through the tone LUT.
void ToneLutByte(const std::uint8_t* tone, int width, int rows, std::uint8_t* band, int spp);
void ToneLutUshort(const std::uint16_t* tone, int width, int rows, std::uint16_t* band, int spp);

// p[i] := lut[p[i]] for n samples (the LUT covers every value of the sample type that occurs).
template <class S> inline void LutRun(S* p, std::size_t n, const S* lut) {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const S a = lut[p[i]], b = lut[p[i + 1]], c = lut[p[i + 2]], d = lut[p[i + 3]];
        p[i] = a;
        p[i + 1] = b;
        p[i + 2] = c;
        p[i + 3] = d;
    }
    for (; i < n; ++i)
        p[i] = lut[p[i]];
}
