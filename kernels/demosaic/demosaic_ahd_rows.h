// The row steps of the AHD kernel and their vector bodies. The median pass is split for speed: the order
// statistics of the seven neighbours that do not depend on the pass itself (all but the left one) are found
// for a whole row first, in any order; the pass then runs left to right, inserting each pixel's refined left
// neighbour into them.
#pragma once

#include <cstddef>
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

// The tie bit of the median pass at raw row r, column c (its halves and its quarter go up where it is set):
// the top bit of r kAhdTieRow + c kAhdTieColumn modulo 2^32, which scatters over the frame like noise, with
// no short period along rows, columns or diagonals, and is set at half the pixels of each colour.
constexpr std::uint32_t kAhdTieRow = 0x9E3779B9u, kAhdTieColumn = 0x7F4A7C15u;
inline int AhdMedianTie(int r, int c) {
    return static_cast<int>(
        (static_cast<std::uint32_t>(r) * kAhdTieRow + static_cast<std::uint32_t>(c) * kAhdTieColumn) >> 31);
}

// The work rows of the median pass over a batch of `lanes` rows at once (AhdVectorBodies::medianSweep). Lane
// j of the batch (0 <= j <= lanes; the last one is only read, as the row below the batch) is row r + j, and
// its column c lies at step c + 2 j: entry (c + 2 j) (lanes + 1) + j of the three skewed rows, which hold
// sample 2 - sample 1, sample 0 - sample 1 and sample 1 of columns 1 .. width - 2. The sweep leaves there, in
// the same entries, the refined samples 2, 0 and 1 of the batch's interior pixels. Two plain rows follow:
// sample 2 - sample 1 and sample 0 - sample 1 of row r - 1, refined.
struct AhdMedianSweep {
    static constexpr std::size_t Steps(int width, int lanes) {
        return static_cast<std::size_t>(width) + 2 * static_cast<std::size_t>(lanes) + 4;
    }
    static constexpr std::size_t Skewed(int width, int lanes) {
        return Steps(width, lanes) * (static_cast<std::size_t>(lanes) + 1);
    }
    static constexpr std::size_t Ints(int width, int lanes) {
        return 3 * Skewed(width, lanes) + 2 * Steps(width, lanes);
    }
};

// The vector bodies of one level. Each does columns from its first one (2 unless it takes `from`) up, as many
// as its vectors take, and answers the first column it did not write; the plain code does the rest. A null
// body leaves every column to the plain code.
template <typename T> struct AhdVectorBodies {
    // The greens of both candidates of one row: raw[0..4] the raw rows r - 2 .. r + 2, gH and gV the
    // candidates' green rows, gp the parity of the row's green columns.
    int (*greens)(const T* const raw[5], T* gH, T* gV, int width, int gp, int maxval) = nullptr;
    // The two other colours of one row of a candidate (three planar rows of width samples: samples 0, 1 and 2
    // of its pixels) from its greens: up, z, down the raw rows around it, gu and gd the candidate's green
    // rows above and below it; gp as above, own the sample of the row's own colour.
    int (*colours)(const T* up, const T* z, const T* down, const T* gu, T* cand, const T* gd, int width,
                   int gp, int own, int maxval) = nullptr;
    // Studio-range Y, Cb, Cr of columns from .. to of planar red, green, blue rows, as the plain conversion
    // gives them (the same doubles, summed in the same order).
    int (*lumaChroma)(const T* const rgb[3], int from, int to, T* const ycc[3], int maxval) = nullptr;
    // The thresholds and homogeneity counts of one row, both candidates: yc[k][0..2] are candidate k's planar
    // Y, Cb, Cr rows (Cb and Cr following Y at width and 2 width) above, at and below the row.
    int (*counts)(const T* const yc[2][3], int width, T* homoH, T* homoV) = nullptr;
    // The selection of one row: homo[k][0..2] candidate k's counts above, at and below it, out the output row
    // (spp samples a pixel, 3 or 4; the fourth is left alone).
    int (*select)(const T* const homo[2][3], const T* candH, const T* candV, T* out, int spp,
                  int width) = nullptr;
    // The differences sample 2 - sample 1 and sample 0 - sample 1 of pixels from .. to of a row of spp (3 or
    // 4) samples a pixel.
    int (*differences)(const T* row, int spp, int from, int to, std::int32_t* d2, std::int32_t* d0) = nullptr;
    // The order statistics of the median pass: d[0..5] the differences sample 2 - sample 1 and sample 0 -
    // sample 1 of the row above (refined), the row itself and the row below. S[0..2] and S[3..5] receive the
    // sorted ranks 2, 3, 4 of the seven neighbours' d2 and d0 (all but the left one); S[6..8] and S[9..11]
    // the sorted -d2 and -d0 of the pixels above, right and below. Columns from .. to (each reads its
    // neighbours on both sides).
    int (*medianStats)(const std::int32_t* const d[6], int from, int to, std::int32_t* const S[12]) = nullptr;
    // The median pass over a batch of medianLanes rows (AhdMedianSweep): skewed[0..2] the skewed rows, above
    // the two plain rows of the row above the batch, row the batch's first (raw) row.
    void (*medianSweep)(const std::int32_t* const above[2], std::int32_t* const skewed[3], int row, int width,
                        int maxval) = nullptr;
    int medianLanes = 0;
    // A sweep over batches of medianNarrowLanes rows in lanes of 16 bits, with its own copies into and out of
    // the batch (as medianSkew and medianUnskew for its lanes), rows the batch's rows: it refuses a batch
    // (false) whose differences, given or refined, leave the range of its lanes (beyond +-32767), having
    // written nothing of the output rows, and medianSweep does that batch in batches of its own.
    bool (*medianSweepNarrow)(const std::int32_t* const above[2], std::int32_t* const skewed[3], int row,
                              int rows, int width, int maxval) = nullptr;
    int medianNarrowLanes = 0;
    // The skewed rows of a batch (AhdMedianSweep) filled from `rows` output rows (lanes 0 .. rows - 1, at
    // most medianLanes: the batch's and, after a short batch, the one below it), the first at `first`, each
    // next `step` samples on (spp samples a pixel): every entry of columns 1 .. width - 2; the other entries
    // of the steps it writes may take any value, as the sweep reads none of them.
    void (*medianSkew)(const T* first, std::ptrdiff_t step, int spp, int rows, int width,
                       std::int32_t* const skewed[3]) = nullptr;
    // The refined samples back from the skewed rows into the pixels of `rows` output rows (as above) from
    // column 2 on, as many columns as its vectors take; answers the first column it did not write.
    int (*medianUnskew)(const std::int32_t* const skewed[3], T* first, std::ptrdiff_t step, int spp, int rows,
                        int width) = nullptr;
    void (*medianNarrowSkew)(const T* first, std::ptrdiff_t step, int spp, int rows, int width,
                             std::int32_t* const skewed[3]) = nullptr;
    int (*medianNarrowUnskew)(const std::int32_t* const skewed[3], T* first, std::ptrdiff_t step, int spp,
                              int rows, int width) = nullptr;
};

// The bodies of each level written into b over those of the level below it; called only at their level. The
// bodies that read or write whole pixels serve the levels above their own: the 128-bit differences every
// level, the 256-bit selection the 512-bit level too.
template <typename T> void AhdBodiesSse41(AhdVectorBodies<T>& b);
template <typename T> void AhdBodiesAvx2(AhdVectorBodies<T>& b);
template <typename T> void AhdBodiesAvx512(AhdVectorBodies<T>& b);

} // namespace lvx::demosaic
