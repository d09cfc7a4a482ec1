// Variable number of gradients: eight directional gradients from the raw 5x5 neighbourhood, a threshold of
// min + max/2, and the mean colour differences of the directions at or below it added to the own sample.
#include "kernels/common/simd_level.h"
#include "kernels/demosaic/demosaic.h"
#include "kernels/demosaic/demosaic_image.h"
#include "kernels/demosaic/demosaic_vng_rows.h"

#include <cstdlib>

namespace lvx::demosaic {

// Rebuilds three-channel pixels from a mosaic whose green sites alternate along every row, for 8-
// and 16-bit samples. The exported functions at the end enter through Vng, which splits the frame
// into row blocks, or VngRows, which takes one range; both do the border first, then VngInterior.
// VngInterior derives the colour layout of each row, lets the vector body picked here do as many
// columns as it can, and passes the column it returns to VngRowScalar. A null pick leaves the
// whole row to the scalar code, which gives the same samples.
VngRowFn8 VngPickRow(std::uint8_t) {
    if (UseAvx512()) return VngRowAvx512_8;
    if (UseAvx2()) return VngRowAvx2_8;
    if (UseSse41() && UseSsse3()) return VngRowSse8;
    return nullptr;
}
// Only the argument's type matters: it selects the overload, so VngInterior can ask with T{}.
// Wider levels are tested first.
VngRowFn16 VngPickRow(std::uint16_t) {
    if (UseAvx512()) return VngRowAvx512_16;
    if (UseAvx2()) return VngRowAvx2_16;
    if (UseSse41() && UseSsse3()) return VngRowSse16;
    return nullptr;
}

// Reads two columns either side of c in all five rows, so c0 must be at least 2 and c1 at most the
// width less 2. The vector bodies promise identical bits, so a change to the arithmetic here has
// to be made in VngCompute too.
template <typename T>
void VngRowScalar(const T* const rows[5], T* out, int spp, int c0, int c1, const VngRowSites& s, int maxval) {
    const T* const m2 = rows[0];
    const T* const m1 = rows[1];
    const T* const z0 = rows[2];
    const T* const p1 = rows[3];
    const T* const p2 = rows[4];
    for (int c = c0; c < c1; ++c) {
        // P(dr, dc) for dr -2..2 and dc -2..2.
        const int a00 = m2[c - 2], a01 = m2[c - 1], a02 = m2[c], a03 = m2[c + 1], a04 = m2[c + 2];
        const int a10 = m1[c - 2], a11 = m1[c - 1], a12 = m1[c], a13 = m1[c + 1], a14 = m1[c + 2];
        const int a20 = z0[c - 2], a21 = z0[c - 1], P = z0[c], a23 = z0[c + 1], a24 = z0[c + 2];
        const int a30 = p1[c - 2], a31 = p1[c - 1], a32 = p1[c], a33 = p1[c + 1], a34 = p1[c + 2];
        const int a40 = p2[c - 2], a41 = p2[c - 1], a42 = p2[c], a43 = p2[c + 1], a44 = p2[c + 2];
        auto d = [](int x, int y) { return std::abs(x - y); };
        // Each difference is halved before it is summed, and that rounding is part of the result:
        // two differences of 3 add 1 + 1 = 2, not 6 >> 1 = 3.
        auto h = [](int x, int y) { return std::abs(x - y) >> 1; };
        // With greenEven false, column 3 gives false == false, so odd columns are the green ones.
        const bool green = ((c & 1) == 0) == s.greenEven;
        int g[8];
        g[0] = d(a12, a32) + d(a02, P) + h(a11, a31) + h(a13, a33) + h(a01, a21) + h(a03, a23); // N
        g[1] = d(a23, a21) + d(a24, P) + h(a13, a11) + h(a33, a31) + h(a14, a12) + h(a34, a32); // E
        g[2] = d(a21, a23) + d(a20, P) + h(a11, a13) + h(a31, a33) + h(a10, a12) + h(a30, a32); // W
        g[3] = d(a32, a12) + d(a42, P) + h(a31, a11) + h(a33, a13) + h(a41, a21) + h(a43, a23); // S
        // Each gradient compares samples of one colour only. Around a red or blue site a12, a21,
        // a23 and a32 are all green and can be paired diagonally; around a green site a12 and a21
        // differ in colour, so the other branch pairs samples such as a14 with a32.
        if (!green) {
            g[4] = d(a13, a31) + d(a04, P) + h(a12, a21) + h(a23, a32) + h(a03, a12) + h(a14, a23); // NE
            g[5] = d(a33, a11) + d(a44, P) + h(a23, a12) + h(a32, a21) + h(a34, a23) + h(a43, a32); // SE
            g[6] = d(a11, a33) + d(a00, P) + h(a21, a32) + h(a12, a23) + h(a10, a21) + h(a01, a12); // NW
            g[7] = d(a31, a13) + d(a40, P) + h(a32, a23) + h(a21, a12) + h(a41, a32) + h(a30, a21); // SW
        } else {
            g[4] = d(a04, P) + d(a14, a32) + d(a03, a21) + d(a13, a31); // NE
            g[5] = d(a44, P) + d(a34, a12) + d(a43, a21) + d(a33, a11); // SE
            g[6] = d(a00, P) + d(a10, a32) + d(a01, a23) + d(a11, a33); // NW
            g[7] = d(a40, P) + d(a30, a12) + d(a41, a23) + d(a31, a13); // SW
        }
        int gmin = g[0], gmax = g[0];
        for (int i = 1; i < 8; ++i) {
            gmin = g[i] < gmin ? g[i] : gmin;
            gmax = g[i] > gmax ? g[i] : gmax;
        }
        // Gradients 10 to 60 give 10 + 30 = 40. As gmax is never negative, the smallest gradient
        // always passes, so n below is at least 1 and the divisions are defined. In a flat area
        // all eight are 0 and all pass.
        const int thr = gmin + (gmax >> 1);
        // Estimates per direction: own/green (e0), the second colour (e1), the third (e2).
        int e[8][3];
        // The three estimates of a direction all describe the same spot, the neighbour one step
        // that way. For N at a red or blue site that is a12: green is read there, the own colour
        // is the mean of P and a02, the third that of a11 and a13. This keeps their differences
        // free of an offset in position.
        if (!green) {
            e[0][0] = (P + a02) >> 1, e[0][1] = a12, e[0][2] = (a11 + a13) >> 1;
            e[1][0] = (P + a24) >> 1, e[1][1] = a23, e[1][2] = (a13 + a33) >> 1;
            e[2][0] = (P + a20) >> 1, e[2][1] = a21, e[2][2] = (a11 + a31) >> 1;
            e[3][0] = (P + a42) >> 1, e[3][1] = a32, e[3][2] = (a31 + a33) >> 1;
            e[4][0] = (P + a04) >> 1, e[4][1] = (a03 + a14 + a12 + a23) >> 2, e[4][2] = a13;
            e[5][0] = (P + a44) >> 1, e[5][1] = (a43 + a34 + a32 + a23) >> 2, e[5][2] = a33;
            e[6][0] = (P + a00) >> 1, e[6][1] = (a01 + a10 + a12 + a21) >> 2, e[6][2] = a11;
            e[7][0] = (P + a40) >> 1, e[7][1] = (a41 + a30 + a32 + a21) >> 2, e[7][2] = a31;
        } else {
            e[0][0] = (P + a02) >> 1, e[0][1] = (a21 + a23 + a01 + a03) >> 2, e[0][2] = a12;
            e[1][0] = (P + a24) >> 1, e[1][1] = a23, e[1][2] = (a12 + a32 + a14 + a34) >> 2;
            e[2][0] = (P + a20) >> 1, e[2][1] = a21, e[2][2] = (a12 + a32 + a10 + a30) >> 2;
            e[3][0] = (P + a42) >> 1, e[3][1] = (a21 + a23 + a41 + a43) >> 2, e[3][2] = a32;
            e[4][0] = a13, e[4][1] = (a03 + a23) >> 1, e[4][2] = (a12 + a14) >> 1;
            e[5][0] = a33, e[5][1] = (a23 + a43) >> 1, e[5][2] = (a32 + a34) >> 1;
            e[6][0] = a11, e[6][1] = (a01 + a21) >> 1, e[6][2] = (a10 + a12) >> 1;
            e[7][0] = a31, e[7][1] = (a21 + a41) >> 1, e[7][2] = (a30 + a32) >> 1;
        }
        int s0 = 0, s1 = 0, s2 = 0, n = 0;
        for (int i = 0; i < 8; ++i) {
            if (g[i] <= thr) {
                s0 += e[i][0];
                s1 += e[i][1];
                s2 += e[i][2];
                ++n;
            }
        }
        T* px = out + static_cast<std::ptrdiff_t>(c) * spp;
        // Division truncates toward zero: with P = 100, s1 - s0 = -7 and n = 3 the result is 98,
        // where a rounding down would give 97. The vector Div reproduces this.
        const int v1 = P + (s1 - s0) / n;
        const int v2 = P + (s2 - s0) / n;
        if (!green) {
            // e1 is green, e2 the third colour.
            px[s.chA] = static_cast<T>(P);
            // Adding a mean difference to P can leave the range 0..maxval, so the two formed
            // channels are clamped; the own sample is copied as it is.
            px[1] = ClampTo<T>(v1, maxval);
            px[s.chB] = ClampTo<T>(v2, maxval);
        } else {
            // e1 is the colour of the horizontal neighbours (chA), e2 that of the vertical ones (chB).
            px[1] = static_cast<T>(P);
            px[s.chA] = ClampTo<T>(v1, maxval);
            px[s.chB] = ClampTo<T>(v2, maxval);
        }
    }
}

// The header only declares the template, so these instantiations are what other files link
// against.
template void VngRowScalar<std::uint8_t>(const std::uint8_t* const[5], std::uint8_t*, int, int, int,
                                         const VngRowSites&, int);
template void VngRowScalar<std::uint16_t>(const std::uint16_t* const[5], std::uint16_t*, int, int, int,
                                          const VngRowSites&, int);

// Channel 1 is green. A row starting 0, 1 above a row starting 1, 2 gives greenEven false, chA 0
// and chB 2.
VngRowSites VngSitesOfRow(const std::uint8_t* table, int pattern, int r) {
    VngRowSites s;
    const int e0 = ChannelAt(table, pattern, r, 0);
    const int e1 = ChannelAt(table, pattern, r, 1);
    s.greenEven = e0 == 1;
    s.chA = e0 == 1 ? e1 : e0;
    const int n0 = ChannelAt(table, pattern, r + 1, 0);
    s.chB = n0 == 1 ? ChannelAt(table, pattern, r + 1, 1) : n0;
    return s;
}

template <typename T>
void VngInterior(int pattern, const std::uint8_t* table, const RawView<T>& raw, const OutView<T>& out,
                 int maxval, int rowBegin, int rowEnd) {
    const int w = raw.width;
    const int h = raw.height;
    // A side under 5 has no site with a full 5x5 neighbourhood.
    if (w < 5 || h < 5) return;
    const auto vector = VngPickRow(T{});
    // With h = 100, the ranges 0..50 and 50..100 become rows 2..49 and 50..97, so adjoining blocks
    // neither overlap nor leave a gap. Neighbour rows outside the range are still read from the
    // raw frame, which therefore must not share memory with the output.
    for (int r = std::max(2, rowBegin); r <= std::min(h - 3, rowEnd - 1); ++r) {
        const T* const rows[5] = {raw.row(r - 2), raw.row(r - 1), raw.row(r), raw.row(r + 1), raw.row(r + 2)};
        const VngRowSites s = VngSitesOfRow(table, pattern, r);
        int c = 2;
        // The vector body may stop short of w - 2, or return c unchanged on a narrow row. For
        // 8-bit samples on AVX2 with w = 41 it works columns 2..33, then 6..37 to keep the parity,
        // and returns 38 for the scalar call to finish.
        if (vector) c = vector(rows, out.row(r), out.spp, c, w - 2, s, maxval);
        VngRowScalar(rows, out.row(r), out.spp, c, w - 2, s, maxval);
    }
}

// Raw rows rowBegin..rowEnd-1 of the VNG kernel: border rule, then interior, row by row as the whole frame.
template <typename T>
void VngRows(int pattern, const std::uint8_t* table, int w, int h, const T* rawData, T* outData, int bits,
             int spp, bool topDown, int rowBegin, int rowEnd) {
    // Invalid arguments return with the output untouched. The check is needed here as well as in
    // Vng because the exported row functions enter directly.
    if (!ValidKernelArgs(pattern, w, h, spp)) return;
    const RawView<T> raw{rawData, w, h, w};
    const OutView<T> out = OutView<T>::Make(outData, w, h, spp, topDown);
    const int maxval = MaxValue(sizeof(T), bits);
    BorderRing(pattern, table, raw, out, maxval, rowBegin, rowEnd);
    VngInterior(pattern, table, raw, out, maxval, rowBegin, rowEnd);
}

template <typename T>
void Vng(int pattern, const std::uint8_t* table, int w, int h, const T* rawData, T* outData, int bits,
         int spp, bool topDown) {
    if (!ValidKernelArgs(pattern, w, h, spp)) return;
    // Each block writes only its own rows and reads the shared raw frame, so the result does not
    // depend on where the splits fall.
    InRowBlocks(h, [&](int rowBegin, int rowEnd) {
        VngRows(pattern, table, w, h, rawData, outData, bits, spp, topDown, rowBegin, rowEnd);
    });
}

// Works on views the caller has already built and does no argument check of its own. The interior
// call leaves the row range at its defaults, which VngInterior cuts to the frame's height.
template <typename T>
void VngInto(int pattern, const std::uint8_t* table, const RawView<T>& raw, const OutView<T>& out,
             int maxval) {
    BorderPass(pattern, table, raw, out, maxval, std::min(raw.width, raw.height) < 4);
    VngInterior(pattern, table, raw, out, maxval);
}
template void VngInto<std::uint8_t>(int, const std::uint8_t*, const RawView<std::uint8_t>&,
                                    const OutView<std::uint8_t>&, int);
template void VngInto<std::uint16_t>(int, const std::uint8_t*, const RawView<std::uint16_t>&,
                                     const OutView<std::uint16_t>&, int);

} // namespace lvx::demosaic

void DemosaicVngByte(int pattern, const std::uint8_t* channelTable, int width, int height,
                     const std::uint8_t* raw, std::uint8_t* out, std::uint8_t bits, std::uint8_t spp,
                     bool topDown) {
    lvx::demosaic::Vng(pattern, channelTable, width, height, raw, out, bits, spp, topDown);
}

void DemosaicVngUshort(int pattern, const std::uint8_t* channelTable, int width, int height,
                       const std::uint16_t* raw, std::uint16_t* out, std::uint8_t bits, std::uint8_t spp,
                       bool topDown) {
    lvx::demosaic::Vng(pattern, channelTable, width, height, raw, out, bits, spp, topDown);
}

// For callers that divide the frame themselves. The pointers and sizes still describe the whole
// frame, not the range, since rows are addressed by their frame index; the calls together must
// cover 0..height.
void DemosaicVngRowsByte(int pattern, const std::uint8_t* channelTable, int width, int height,
                         const std::uint8_t* raw, std::uint8_t* out, std::uint8_t bits, std::uint8_t spp,
                         bool topDown, int rowBegin, int rowEnd) {
    lvx::demosaic::VngRows(pattern, channelTable, width, height, raw, out, bits, spp, topDown, rowBegin,
                           rowEnd);
}

void DemosaicVngRowsUshort(int pattern, const std::uint8_t* channelTable, int width, int height,
                           const std::uint16_t* raw, std::uint16_t* out, std::uint8_t bits, std::uint8_t spp,
                           bool topDown, int rowBegin, int rowEnd) {
    lvx::demosaic::VngRows(pattern, channelTable, width, height, raw, out, bits, spp, topDown, rowBegin,
                           rowEnd);
}
