// Patterned pixel grouping: green at red and blue sites along the flattest of four directions, then the
// missing colours by hue transit guided by the greens.
#include "kernels/demosaic/demosaic_ppg.h"
#include "kernels/common/simd_level.h"
#include "kernels/common/thread_buffer.h"
#include "kernels/demosaic/demosaic.h"
#include "kernels/demosaic/demosaic_image.h"
#include "kernels/demosaic/demosaic_ppg_rows.h"

#include <algorithm>
#include <cstdlib>

namespace lvx::demosaic {

int HueTransit(int g1, int g2, int g3, int x1, int x3) {
    if ((g1 < g2 && g2 < g3) || (g1 > g2 && g2 > g3)) {
        // The product may leave 32 bits with 16-bit samples.
        const std::int64_t num = static_cast<std::int64_t>(x3 - x1) * (g2 - g1);
        return x1 + static_cast<int>(num / (g3 - g1));
    }
    return ((x1 + x3) >> 1) + (2 * g2 - g1 - g3) / 4;
}

// A row of one sample of each pixel: packed (step 1) in the row buffers, or one channel of an output row.
template <typename T> struct Line {
    T* p;
    std::ptrdiff_t step;
    T& operator[](int c) const { return p[c * step]; }
};

// Pass 1 on columns from .. to of one row: the green of every site.
template <typename T>
void PpgGreenRow(const PpgRowSet<T>& s, Line<T> g, int from, int to, int gp, int maxval) {
    const T *m2 = s.m2, *m1 = s.m1, *z = s.z, *p1 = s.p1, *p2 = s.p2;
    for (int c = from; c <= to; ++c) {
        const int P = z[c];
        if ((c & 1) == gp) {
            g[c] = static_cast<T>(P);
            continue;
        }
        const int grad[4] = {2 * std::abs(m2[c] - P) + std::abs(m1[c] - p1[c]),
                             2 * std::abs(z[c + 2] - P) + std::abs(z[c - 1] - z[c + 1]),
                             2 * std::abs(z[c - 2] - P) + std::abs(z[c - 1] - z[c + 1]),
                             2 * std::abs(p2[c] - P) + std::abs(m1[c] - p1[c])};
        const int est[4] = {3 * m1[c] + p1[c] - m2[c], 3 * z[c + 1] + z[c - 1] - z[c + 2],
                            3 * z[c - 1] + z[c + 1] - z[c - 2], 3 * p1[c] + m1[c] - p2[c]};
        int best = 0;
        for (int i = 1; i < 4; ++i)
            if (grad[i] < grad[best]) best = i;
        g[c] = ClampTo<T>((P + est[best]) / 4, maxval);
    }
}

// Passes 2 and 3 on columns from .. to of one row: at green sites both colours by hue transit along the row
// (A) and the column (B); at the other sites the own sample (A) and the third colour along the flatter
// diagonal (B).
template <typename T>
void PpgColourRow(const PpgRowSet<T>& s, Line<T> gU, Line<T> g, Line<T> gD, Line<T> A, Line<T> B, int from,
                  int to, int gp, int maxval) {
    const T *m2 = s.m2, *m1 = s.m1, *z = s.z, *p1 = s.p1, *p2 = s.p2;
    for (int c = from; c <= to; ++c) {
        const int P = z[c];
        if ((c & 1) == gp) {
            A[c] = ClampTo<T>(HueTransit(g[c - 1], P, g[c + 1], z[c - 1], z[c + 1]), maxval);
            B[c] = ClampTo<T>(HueTransit(gU[c], P, gD[c], m1[c], p1[c]), maxval);
            continue;
        }
        const int gc = g[c];
        const int gNE = gU[c + 1], gNW = gU[c - 1], gSE = gD[c + 1], gSW = gD[c - 1];
        const int nesw = std::abs(p2[c - 2] - P) + std::abs(m2[c + 2] - P) + std::abs(m1[c + 1] - p1[c - 1]) +
                         std::abs(gc - gSW) + std::abs(gNE - gc);
        const int nwse = std::abs(p2[c + 2] - P) + std::abs(m2[c - 2] - P) + std::abs(m1[c - 1] - p1[c + 1]) +
                         std::abs(gc - gSE) + std::abs(gNW - gc);
        const int x = nwse < nesw ? HueTransit(gNW, gc, gSE, m1[c - 1], p1[c + 1])
                                  : HueTransit(gNE, gc, gSW, m1[c + 1], p1[c - 1]);
        A[c] = static_cast<T>(P);
        B[c] = ClampTo<T>(x, maxval);
    }
}

// The diagonal differences (PpgDiagonals) of row r at its other sites in columns from .. to: those along the
// raw rows r and r + 2 (z, p2), and with `greens` those along the greens of rows r and r + 1 (g, gD).
template <typename T>
void PpgDiagonalSites(const T* z, const T* p2, const T* g, const T* gD, const PpgDiagonals& d, int q, int w,
                      int from, int to, bool greens) {
    for (int c = from + ((from ^ q) & 1); c <= to; c += 2) {
        const int k = c / 2;
        d.ne[k] = c >= 2 ? std::abs(z[c] - p2[c - 2]) : 0;
        d.nw[k] = c + 2 <= w - 1 ? std::abs(z[c] - p2[c + 2]) : 0;
        if (!greens) continue;
        d.gne[k] = c >= 1 ? std::abs(g[c] - gD[c - 1]) : 0;
        d.gnw[k] = c + 1 <= w - 1 ? std::abs(g[c] - gD[c + 1]) : 0;
    }
}

// The three passes row by row: green of row r + 1, then the other colours of row r, which read only the
// greens of rows r - 1 .. r + 1 and the raw rows. With row buffers (buf, 5 w samples) the greens and the two
// other colours of a row are kept packed (G in a ring of three rows, A the row's own non-green colour, B the
// other one), worked by the vector bodies vec where it has them, and written to the output once per row; the
// greens of the border ring are then the border rule's, found from the raw rows, so that the output is read
// nowhere and bands of rows (rowBegin..rowEnd-1) may run apart. The vector colour body takes the diagonal
// differences of a row and of the two above it from diag (PpgDiagonalBuffers), those of the rows above the
// first found before it. Without buffers the plain passes write the output's channels directly, over the
// whole frame. Either way the result is that of three passes over the whole frame.
template <typename T>
void PpgRows(int pattern, const std::uint8_t* table, int w, int h, const RawView<T>& raw,
             const OutView<T>& out, int maxval, T* buf, std::int32_t* diag, PpgVectorBodies<T> vec,
             int rowBegin, int rowEnd) {
    const std::ptrdiff_t sp = out.spp;
    const bool packed = buf != nullptr;
    auto G = [&](int r) {
        return packed ? Line<T>{buf + (r % 3) * std::ptrdiff_t{w}, 1} : Line<T>{out.row(r) + 1, sp};
    };
    auto borderGreens = [&](int r, int from, int to) {
        if (!packed) return; // the greens are the output's own
        const Line<T> g = G(r);
        for (int c = from; c <= to; ++c) {
            T px[3];
            BorderSamples(pattern, table, raw, maxval, r, c, px);
            g[c] = px[1];
        }
    };
    auto rowSet = [&](int r) {
        return PpgRowSet<T>{raw.row(r - 2), raw.row(r - 1), raw.row(r), raw.row(r + 1), raw.row(r + 2)};
    };
    auto greens = [&](int r) {
        if (r < 2 || r > h - 3) {
            borderGreens(r, 0, w - 1);
            return;
        }
        borderGreens(r, 0, 1);
        borderGreens(r, w - 2, w - 1);
        const int gp = ChannelAt(table, pattern, r, 0) == 1 ? 0 : 1;
        const int done = vec.green ? vec.green(rowSet(r), G(r).p, w, gp, maxval) : 2;
        PpgGreenRow(rowSet(r), G(r), done, w - 3, gp, maxval);
    };
    // The diagonal differences of row r: along the raw rows in a ring of three rows, along the greens in a
    // ring of two.
    const std::ptrdiff_t sites = PpgDiagonalSitesPerRow(w);
    auto diagonals = [&](int r) {
        std::int32_t* const p = diag + 2 * sites * (r % 3);
        std::int32_t* const pg = diag + 2 * sites * (3 + r % 2);
        return PpgDiagonals{p, p + sites, pg, pg + sites};
    };
    auto diagonalSites = [&](int r, int from, int to, bool withGreens) {
        const int q = ChannelAt(table, pattern, r, 0) == 1 ? 1 : 0;
        PpgDiagonalSites(raw.row(r), raw.row(r + 2), G(r).p, G(r + 1).p, diagonals(r), q, w, from, to,
                         withGreens);
    };
    const int first = std::max(2, rowBegin), last = std::min(h - 3, rowEnd - 1);
    if (first > last) return;
    greens(first - 1);
    greens(first);
    if (vec.colourDiagonals) {
        diagonalSites(first - 2, 0, w - 1, false);
        diagonalSites(first - 1, 0, w - 1, true);
    }
    for (int r = first; r <= last; ++r) {
        greens(r + 1);
        const int gp = ChannelAt(table, pattern, r, 0) == 1 ? 0 : 1;
        const int own = ChannelAt(table, pattern, r, 1 - gp);
        T* o = out.row(r);
        const Line<T> A = packed ? Line<T>{buf + 3 * std::ptrdiff_t{w}, 1} : Line<T>{o + own, sp};
        const Line<T> B = packed ? Line<T>{buf + 4 * std::ptrdiff_t{w}, 1} : Line<T>{o + 2 - own, sp};
        int done = 2;
        if (vec.colour) {
            done = vec.colour(rowSet(r), G(r - 1).p, G(r).p, G(r + 1).p, A.p, B.p, w, gp, maxval,
                              diagonals(r), diagonals(r - 1), diagonals(r - 2), o, static_cast<int>(sp), own);
            if (vec.colourDiagonals) {
                diagonalSites(r, 0, 1, true);
                diagonalSites(r, done, w - 1, true);
            }
        }
        PpgColourRow(rowSet(r), G(r - 1), G(r), G(r + 1), A, B, done, w - 3, gp, maxval);
        if (!packed) continue;
        const Line<T> g = G(r);
        const T* const planes[3] = {own == 0 ? A.p : B.p, g.p, own == 0 ? B.p : A.p};
        const int from = vec.colourPixels ? done : 2; // the colour body's columns are written
        for (int c = vec.pixels ? vec.pixels(planes, o, static_cast<int>(sp), from, w - 3) : from; c <= w - 3;
             ++c) {
            T* px = o + c * sp;
            px[own] = A[c];
            px[1] = g[c];
            px[2 - own] = B[c];
        }
    }
}

// The vector bodies of the level the processor and the SIMD permission allow (none for the plain code).
template <typename T> PpgVectorBodies<T> PpgVector() {
    if (UseAvx512()) return PpgBodiesAvx512<T>();
    if (UseAvx2()) return PpgBodiesAvx2<T>();
    if (UseSse41()) return PpgBodiesSse41<T>();
    return {};
}

// The five row buffers of the calling thread.
struct PpgRowsTag;
template <typename T> T* PpgRowBuffers(int w) {
    return ThreadBuffer<T, PpgRowsTag>(5 * static_cast<std::size_t>(w));
}
// The diagonal differences of five rows (PpgRows) of the calling thread.
struct PpgDiagonalsTag;
std::int32_t* PpgDiagonalBuffers(int w) {
    return ThreadBuffer<std::int32_t, PpgDiagonalsTag>(10 *
                                                       static_cast<std::size_t>(PpgDiagonalSitesPerRow(w)));
}

template <typename T>
void Ppg(int pattern, const std::uint8_t* table, int w, int h, const T* rawData, T* outData, int bits,
         int spp, bool topDown) {
    if (!ValidKernelArgs(pattern, w, h, spp)) return;
    const RawView<T> raw{rawData, w, h, w};
    const OutView<T> out = OutView<T>::Make(outData, w, h, spp, topDown);
    const int maxval = MaxValue(sizeof(T), bits);
    BorderPass(pattern, table, raw, out, maxval, false);
    if (w < 5 || h < 5) return;
    // The plain code works in the output itself, and so does the vector code when the row buffers cannot be
    // had.
    const PpgVectorBodies<T> vec = PpgVector<T>();
    T* const buf = vec.green ? PpgRowBuffers<T>(w) : nullptr;
    std::int32_t* const diag = buf ? PpgDiagonalBuffers(w) : nullptr;
    PpgRows(pattern, table, w, h, raw, out, maxval, diag ? buf : nullptr, diag,
            diag ? vec : PpgVectorBodies<T>{}, 0, h);
}

// Raw rows rowBegin..rowEnd-1 on row buffers of the calling thread (KernelBand), the greens of the rows just
// above and below found again from the raw rows, so that bands of rows run apart give the whole frame's
// bytes.
template <typename T>
void PpgBand(int pattern, const std::uint8_t* table, int w, int h, const T* rawData, T* outData, int bits,
             int spp, bool topDown, int rowBegin, int rowEnd) {
    KernelBand(pattern, table, w, h, rawData, outData, bits, spp, topDown, rowBegin, rowEnd, PpgRowBuffers<T>,
               [&](const RawView<T>& raw, const OutView<T>& out, int maxval, T* buf) {
                   // Without the diagonal buffers the packed rows take the plain code.
                   const PpgVectorBodies<T> vec = PpgVector<T>();
                   std::int32_t* const diag = vec.colour ? PpgDiagonalBuffers(w) : nullptr;
                   PpgRows(pattern, table, w, h, raw, out, maxval, buf, diag,
                           diag ? vec : PpgVectorBodies<T>{}, rowBegin, rowEnd);
               });
}

} // namespace lvx::demosaic

void DemosaicPpgByte(int pattern, const std::uint8_t* channelTable, int width, int height,
                     const std::uint8_t* raw, std::uint8_t* out, std::uint8_t bits, std::uint8_t spp,
                     bool topDown) {
    lvx::demosaic::Ppg(pattern, channelTable, width, height, raw, out, bits, spp, topDown);
}

void DemosaicPpgUshort(int pattern, const std::uint8_t* channelTable, int width, int height,
                       const std::uint16_t* raw, std::uint16_t* out, std::uint8_t bits, std::uint8_t spp,
                       bool topDown) {
    lvx::demosaic::Ppg(pattern, channelTable, width, height, raw, out, bits, spp, topDown);
}

void DemosaicPpgRowsByte(int pattern, const std::uint8_t* channelTable, int width, int height,
                         const std::uint8_t* raw, std::uint8_t* out, std::uint8_t bits, std::uint8_t spp,
                         bool topDown, int rowBegin, int rowEnd) {
    lvx::demosaic::PpgBand(pattern, channelTable, width, height, raw, out, bits, spp, topDown, rowBegin,
                           rowEnd);
}

void DemosaicPpgRowsUshort(int pattern, const std::uint8_t* channelTable, int width, int height,
                           const std::uint16_t* raw, std::uint16_t* out, std::uint8_t bits, std::uint8_t spp,
                           bool topDown, int rowBegin, int rowEnd) {
    lvx::demosaic::PpgBand(pattern, channelTable, width, height, raw, out, bits, spp, topDown, rowBegin,
                           rowEnd);
}
