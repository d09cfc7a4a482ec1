// The median pass of the AHD kernel, split for speed: the order statistics of the seven neighbours that do
// not depend on the pass itself (all but the left one) are found for a whole row first, in any order; the
// pass then runs left to right, inserting each pixel's refined left neighbour into them.
#pragma once

#include <cstdint>

namespace lvx::demosaic {

// The luma/chroma conversion of the candidates: output o (Y, Cb, Cr) = R m[o][0] + G m[o][1] + B m[o][2] +
// offset[o], summed in that order in double, then clamped to 0..maxval and truncated. The plain conversion
// and its vector bodies take the coefficients from here.
struct AhdYccCoefficients {
    double m[3][3];
    double offset[3];
};
inline AhdYccCoefficients AhdYcc(int maxval) {
    constexpr double s = 0.00392156862745098;
    const double k = maxval / 255;
    return AhdYccCoefficients{{{65.481 * s, 128.553 * s, 24.966 * s},
                               {-37.797 * s, -74.203 * s, 112 * s},
                               {112 * s, -93.786 * s, -18.214 * s}},
                              {16.0 * k, 128.0 * k, 128.0 * k}};
}

// d[0..5]: the differences sample 2 - sample 1 and sample 0 - sample 1 of the row above (refined), the row
// itself and the row below, one int32 per pixel. S[0..2] and S[3..5] receive the sorted ranks 2, 3, 4 of the
// seven neighbours' d2 and d0; S[6..8] and S[9..11] the sorted -d2 and -d0 of the pixels above, right and
// below. Columns from .. to (each reads its neighbours on both sides); answers the first column not written.
// The 512-bit forms (here and below) do every column of the range.
int AhdMedianStatsAvx2(const std::int32_t* const d[6], int from, int to, std::int32_t* const S[12]);
int AhdMedianStatsAvx512(const std::int32_t* const d[6], int from, int to, std::int32_t* const S[12]);

// The thresholds and homogeneity counts of one row of 8-bit luma/chroma, both candidates: yc[k][0..2] are
// candidate k's planar Y, Cb, Cr rows (each w entries, Cb and Cr following Y at w and 2w) above, at and below
// the row. Columns from 2 up; answers the first column not written.
int AhdCountsAvx2(const std::uint8_t* const yc[2][3], int width, std::uint8_t* homoH, std::uint8_t* homoV);
int AhdCountsAvx512(const std::uint8_t* const yc[2][3], int width, std::uint8_t* homoH, std::uint8_t* homoV);

// The two colours of each pixel of one row of an 8-bit candidate (rows of three samples a pixel) from its
// greens: up, z, down the raw rows around it, gu, o, gd the candidate's rows above, at and below it; gp the
// parity of the row's green columns, own the sample of the row's own colour. Columns from 2 up in blocks of
// sixteen; answers the first column not written.
int AhdColoursAvx512(const std::uint8_t* up, const std::uint8_t* z, const std::uint8_t* down,
                     const std::uint8_t* gu, std::uint8_t* o, const std::uint8_t* gd, int width, int gp,
                     int own, int maxval);

// The greens of both candidates of one 8-bit row: raw[0..4] the raw rows r - 2 .. r + 2, H and V the
// candidates' rows (only the middle sample of each pixel written), gp the parity of the green columns.
int AhdGreensAvx512(const std::uint8_t* const raw[5], std::uint8_t* H, std::uint8_t* V, int width, int gp,
                    int maxval);
// The selection of one 8-bit row: homo[k][0..2] candidate k's counts above, at and below it, out the output
// row (spp samples a pixel; the fourth is left alone).
int AhdSelectAvx512(const std::uint8_t* const homo[2][3], const std::uint8_t* candH,
                    const std::uint8_t* candV, std::uint8_t* out, int spp, int width);
// Red, green and blue of one 8-bit candidate row in int32 rows, columns from 1 up.
int AhdSpreadAvx512(const std::uint8_t* cand, int red, int width, std::int32_t* const rgb[3]);

// The differences sample 2 - sample 1 and sample 0 - sample 1 of pixels from .. to of an 8-bit row of spp
// (3 or 4) samples a pixel.
int AhdDifferencesAvx512(const std::uint8_t* row, int spp, int from, int to, std::int32_t* d2,
                         std::int32_t* d0);

// Studio-range Y, Cb, Cr of columns from .. to of planar red, green, blue rows, as the plain conversion gives
// them (the same doubles, summed in the same order); answers the first column not written.
template <typename T>
int AhdLumaChromaAvx2(const std::int32_t* const rgb[3], int from, int to, T* const ycc[3], int maxval);
template <typename T>
int AhdLumaChromaAvx512(const std::int32_t* const rgb[3], int from, int to, T* const ycc[3], int maxval);

} // namespace lvx::demosaic
