// Row bodies of the PPG kernel. A row r of the mosaic is worked with the raw rows r - 2 .. r + 2; gp is the
// column parity of its green sites. Columns 2 .. width - 3 are the interior.
#pragma once

#include <cstdint>

namespace lvx::demosaic {

template <typename T> struct PpgRowSet {
    const T* m2; // raw row r - 2
    const T* m1;
    const T* z; // raw row r
    const T* p1;
    const T* p2;
};

// The absolute differences along the two diagonals at the other sites (not green) of a row r, for the choice
// of the flatter diagonal: site k of the row is column c = 2 k + 1 - gp, and
//   ne[k] = |raw(r, c) - raw(r + 2, c - 2)|,   nw[k] = |raw(r, c) - raw(r + 2, c + 2)|,
//   gne[k] = |G(r, c) - G(r + 1, c - 1)|,      gnw[k] = |G(r, c) - G(r + 1, c + 1)|
// (G the greens), each where its columns are in the frame. A site's sums along each diagonal take these of
// its own row and of the two rows above, so that each difference is found once.
struct PpgDiagonals {
    std::int32_t* ne;
    std::int32_t* nw;
    std::int32_t* gne;
    std::int32_t* gnw;
};

// Sites of one parity a row, with one to spare.
inline int PpgDiagonalSitesPerRow(int width) {
    return width / 2 + 1;
}

// The vector bodies of one level: the greens of row r into g, or the two other colours into A (the row's own
// non-green colour) and B (the other one) from the greens of rows r - 1 .. r + 1; both start at column 2 and
// answer the first column they did not write. Null for the plain code.
template <typename T> struct PpgVectorBodies {
    int (*green)(const PpgRowSet<T>& s, T* g, int width, int gp, int maxval) = nullptr;
    // With colourDiagonals the colour body also writes the diagonal differences of row r (d0) at the sites it
    // works, and reads those of rows r - 1 (d1) and r - 2 (d2) at sites up to one beyond them. With
    // colourPixels it writes the pixels of its columns into the output row `out` (spp samples a pixel, A's
    // colour the sample `own`) in place of A and B.
    int (*colour)(const PpgRowSet<T>& s, const T* gU, const T* g, const T* gD, T* A, T* B, int width, int gp,
                  int maxval, const PpgDiagonals& d0, const PpgDiagonals& d1, const PpgDiagonals& d2, T* out,
                  int spp, int own) = nullptr;
    // Rows of samples 0, 1 and 2 into the pixels of an output row (spp samples a pixel, 3 or 4; the fourth is
    // left alone), columns from .. to, as many as its vectors take; answers the first column it did not
    // write.
    int (*pixels)(const T* const planes[3], T* out, int spp, int from, int to) = nullptr;
    bool colourPixels = false;
    // Whether the colour body takes the diagonal differences of the rows above from d1 and d2 (and leaves its
    // own in d0); else it finds every one itself.
    bool colourDiagonals = false;
};
// The bodies of the 128-bit (SSE4.1), 256-bit (AVX2) and 512-bit (AVX-512) levels; called only at their
// level.
template <typename T> PpgVectorBodies<T> PpgBodiesSse41();
template <typename T> PpgVectorBodies<T> PpgBodiesAvx2();
template <typename T> PpgVectorBodies<T> PpgBodiesAvx512();

} // namespace lvx::demosaic
