// Patterned pixel grouping: green at red and blue sites along the flattest of four directions, then the
// missing colours by hue transit guided by the greens.
#include "kernels/demosaic/demosaic_ppg.h"
#include "kernels/common/simd_level.h"
#include "kernels/demosaic/demosaic.h"
#include "kernels/demosaic/demosaic_image.h"
#include "kernels/demosaic/demosaic_ppg_rows.h"

#include <cstdlib>
#include <memory>
#include <new>

namespace lvx::demosaic {

int HueTransit(int g1, int g2, int g3, int x1, int x3) {
    if ((g1 < g2 && g2 < g3) || (g1 > g2 && g2 > g3)) {
        // The product may leave 32 bits with 16-bit samples.
        const std::int64_t num = static_cast<std::int64_t>(x3 - x1) * (g2 - g1);
        return x1 + static_cast<int>(num / (g3 - g1));
    }
    return ((x1 + x3) >> 1) + (2 * g2 - g1 - g3) / 4;
}

// Pass 1 on columns from .. to of one row: the green of every site.
template <typename T> void PpgGreenRow(const PpgRowSet<T>& s, T* g, int from, int to, int gp, int maxval) {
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
void PpgColourRow(const PpgRowSet<T>& s, const T* gU, const T* g, const T* gD, T* A, T* B, int from, int to,
                  int gp, int maxval) {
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

// The three passes one after the other over the whole frame: the way without row buffers.
template <typename T>
void PpgWholeFrame(int pattern, const std::uint8_t* table, int w, int h, const RawView<T>& raw, const OutView<T>& out,
                   int maxval) {
    auto isGreen = [&](int r, int c) { return ChannelAt(table, pattern, r, c) == 1; };

    // Pass 1: green.
    for (int r = 2; r <= h - 3; ++r) {
        const T* m2 = raw.row(r - 2);
        const T* m1 = raw.row(r - 1);
        const T* z = raw.row(r);
        const T* p1 = raw.row(r + 1);
        const T* p2 = raw.row(r + 2);
        for (int c = 2; c <= w - 3; ++c) {
            T* px = out.px(r, c);
            const int P = z[c];
            const int k = ChannelAt(table, pattern, r, c);
            if (k == 1) {
                px[1] = static_cast<T>(P);
                continue;
            }
            px[k] = static_cast<T>(P);
            const int grad[4] = {2 * std::abs(m2[c] - P) + std::abs(m1[c] - p1[c]),
                                 2 * std::abs(z[c + 2] - P) + std::abs(z[c - 1] - z[c + 1]),
                                 2 * std::abs(z[c - 2] - P) + std::abs(z[c - 1] - z[c + 1]),
                                 2 * std::abs(p2[c] - P) + std::abs(m1[c] - p1[c])};
            const int est[4] = {3 * m1[c] + p1[c] - m2[c], 3 * z[c + 1] + z[c - 1] - z[c + 2],
                                3 * z[c - 1] + z[c + 1] - z[c - 2], 3 * p1[c] + m1[c] - p2[c]};
            int best = 0;
            for (int i = 1; i < 4; ++i)
                if (grad[i] < grad[best]) best = i;
            px[1] = ClampTo<T>((P + est[best]) / 4, maxval);
        }
    }
    const std::ptrdiff_t sp = out.spp;
    // Pass 2: red and blue at green sites.
    for (int r = 2; r <= h - 3; ++r) {
        const int chH = ChannelAt(table, pattern, r, 1) == 1 ? ChannelAt(table, pattern, r, 0)
                                                             : ChannelAt(table, pattern, r, 1);
        const int chV = 2 - chH;
        const T* up = raw.row(r - 1);
        const T* z = raw.row(r);
        const T* down = raw.row(r + 1);
        const T* gUp = out.row(r - 1) + 1;
        T* o = out.row(r);
        const T* gDown = out.row(r + 1) + 1;
        for (int c = isGreen(r, 2) ? 2 : 3; c <= w - 3; c += 2) {
            const int g = z[c];
            T* px = o + c * sp;
            px[chH] = ClampTo<T>(HueTransit(o[(c - 1) * sp + 1], g, o[(c + 1) * sp + 1], z[c - 1], z[c + 1]),
                                 maxval);
            px[chV] = ClampTo<T>(HueTransit(gUp[c * sp], g, gDown[c * sp], up[c], down[c]), maxval);
        }
    }
    // Pass 3: the third colour at red and blue sites.
    for (int r = 2; r <= h - 3; ++r) {
        const T* m2 = raw.row(r - 2);
        const T* m1 = raw.row(r - 1);
        const T* z = raw.row(r);
        const T* p1 = raw.row(r + 1);
        const T* p2 = raw.row(r + 2);
        const T* gUp = out.row(r - 1) + 1;
        T* o = out.row(r);
        const T* gDown = out.row(r + 1) + 1;
        for (int c = isGreen(r, 2) ? 3 : 2; c <= w - 3; c += 2) {
            const int k = ChannelAt(table, pattern, r, c);
            const int P = z[c];
            const int g = o[c * sp + 1];
            const int gNE = gUp[(c + 1) * sp], gNW = gUp[(c - 1) * sp];
            const int gSE = gDown[(c + 1) * sp], gSW = gDown[(c - 1) * sp];
            const int nesw = std::abs(p2[c - 2] - P) + std::abs(m2[c + 2] - P) +
                             std::abs(m1[c + 1] - p1[c - 1]) + std::abs(g - gSW) + std::abs(gNE - g);
            const int nwse = std::abs(p2[c + 2] - P) + std::abs(m2[c - 2] - P) +
                             std::abs(m1[c - 1] - p1[c + 1]) + std::abs(g - gSE) + std::abs(gNW - g);
            const int x = nwse < nesw ? HueTransit(gNW, g, gSE, m1[c - 1], p1[c + 1])
                                      : HueTransit(gNE, g, gSW, m1[c + 1], p1[c - 1]);
            o[c * sp + (2 - k)] = ClampTo<T>(x, maxval);
        }
    }
}


// The three passes row by row: green of row r + 1, then the other colours of row r, which read only the
// greens of rows r - 1 .. r + 1 and the raw rows. The greens and the two other colours of a row are kept in
// row buffers (G in a ring of three rows, A the row's own non-green colour, B the other one) and written to
// the output once per row. The result is that of the whole-frame passes.
template <typename T>
void PpgRows(int pattern, const std::uint8_t* table, int w, int h, const RawView<T>& raw, const OutView<T>& out,
             int maxval, T* buf) {
    const std::ptrdiff_t sp = out.spp;
    T* const A = buf + 3 * std::ptrdiff_t{w};
    T* const B = buf + 4 * std::ptrdiff_t{w};
    auto G = [&](int r) { return buf + (r % 3) * std::ptrdiff_t{w}; };
    const bool vec = UseAvx2();
    auto greenFromOut = [&](int r, int from, int to) {
        const T* o = out.row(r);
        T* g = G(r);
        for (int c = from; c <= to; ++c)
            g[c] = o[c * sp + 1];
    };
    auto greens = [&](int r) {
        greenFromOut(r, 0, 1);
        greenFromOut(r, w - 2, w - 1);
        const int gp = ChannelAt(table, pattern, r, 0) == 1 ? 0 : 1;
        const PpgRowSet<T> s{raw.row(r - 2), raw.row(r - 1), raw.row(r), raw.row(r + 1), raw.row(r + 2)};
        const int done = vec ? PpgGreenRowAvx2(s, G(r), w, gp, maxval) : 2;
        PpgGreenRow(s, G(r), done, w - 3, gp, maxval);
    };
    greenFromOut(1, 0, w - 1);
    greens(2);
    for (int r = 2; r <= h - 3; ++r) {
        if (r + 1 <= h - 3)
            greens(r + 1);
        else
            greenFromOut(r + 1, 0, w - 1);
        const int gp = ChannelAt(table, pattern, r, 0) == 1 ? 0 : 1;
        const int own = ChannelAt(table, pattern, r, 1 - gp);
        const PpgRowSet<T> s{raw.row(r - 2), raw.row(r - 1), raw.row(r), raw.row(r + 1), raw.row(r + 2)};
        const int done = vec ? PpgColourRowAvx2(s, G(r - 1), G(r), G(r + 1), A, B, w, gp, maxval) : 2;
        PpgColourRow(s, G(r - 1), G(r), G(r + 1), A, B, done, w - 3, gp, maxval);
        const T* g = G(r);
        T* o = out.row(r);
        for (int c = 2; c <= w - 3; ++c) {
            T* px = o + c * sp;
            px[own] = A[c];
            px[1] = g[c];
            px[2 - own] = B[c];
        }
    }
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
    std::unique_ptr<T[]> buf(new (std::nothrow) T[5 * static_cast<std::size_t>(w)]);
    if (buf)
        PpgRows(pattern, table, w, h, raw, out, maxval, buf.get());
    else
        PpgWholeFrame(pattern, table, w, h, raw, out, maxval);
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
