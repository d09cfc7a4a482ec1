/*
 * Tests colour tables, YUV to RGB conversion, 12-bit word rotation, mosaic conversion and in-place
 * cropping. Small inputs with hand-computed results fix byte order, rounding and clamping, while
 * random frames are compared with plain reference functions that evaluate the same formulas one
 * pixel at a time. The YUV references start from the output buffer's prior contents, so they must
 * run before the kernel; this makes bytes that should stay untouched part of the comparison.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "kernels/color/color_tables.h"
#include "kernels/color/format_convert.h"
#include "kernels/geometry/crop.h"
#include "tests/kernels/kernel_test_util.h"

namespace {

// Table entries are truncated toward zero, not floored: (0 - 16) * 1.164 = -18.6 is stored as -18,
// and (235 - 16) * 1.164 = 254.9 as 254.
TEST(ColorTables, SpotValuesAndLumaBound) {
    EXPECT_EQ(g_yuvLuma[255], 278);
    EXPECT_EQ(g_yuvLuma[0], -18);
    EXPECT_EQ(g_yuvLuma[16], 0);
    EXPECT_EQ(g_yuvLuma[235], 254);
    EXPECT_EQ(g_yuvUToBlue[0], -258);
    EXPECT_EQ(g_yuvUToBlue[128], 0);
    EXPECT_EQ(g_yuvVToRed[255], 202);  // 127 * 1.596 = 202.69
    EXPECT_EQ(g_yuvVToGreen[0], -104); // -128 * 0.813 = -104.06
    EXPECT_EQ(g_yuvUToGreen[255], 49); // 127 * 0.391 = 49.66
    EXPECT_EQ(g_lumaTR[255], 76);      // 76.245
    EXPECT_EQ(g_lumaTG[255], 149);     // 149.685
    EXPECT_EQ(g_lumaTB[255], 29);      // 29.07
    // White gives 76 + 149 + 29 = 254 rather than 255 because each product loses its fraction
    // before the addition.
    EXPECT_EQ(LumaOfRgb(255, 255, 255), 254);
    for (int i = 0; i < 256; ++i)
        EXPECT_LE(g_lumaTR[i] + g_lumaTG[i] + g_lumaTB[i], 254);
}

TEST(YuvToRgb, GroupsFromTheTableInBothByteOrders) {
    // Format 6 group (V, U, y, y) = (128, 128, 235, 16): first pixel luma 16 -> black, second 235 -> 254
    // grey.
    const std::uint8_t vuyy[4] = {128, 128, 235, 16};
    std::uint8_t out[6];
    VuyyToRgb24(vuyy, out, 2, 1, true);
    EXPECT_EQ(std::vector<int>(out, out + 6), (std::vector<int>{0, 0, 0, 254, 254, 254}));
    // Format 11 group U = 0, y = 128, V = 128, y = 128: Y 130, B clamps to 0, G 180, R 130.
    const std::uint8_t uyvy[4] = {0, 128, 128, 128};
    // The last argument selects blue first when true and red first when false. Here luma is 112 *
    // 1.164 -> 130, blue 130 - 258 clamps to 0, and green is 130 + 50 = 180.
    UyvyToRgb24(uyvy, out, 2, 1, true);
    EXPECT_EQ(std::vector<int>(out, out + 6), (std::vector<int>{0, 180, 130, 0, 180, 130}));
    UyvyToRgb24(uyvy, out, 2, 1, false);
    EXPECT_EQ(std::vector<int>(out, out + 6), (std::vector<int>{130, 180, 0, 130, 180, 0}));
    // Distinct lumas show which byte feeds which pixel.
    const std::uint8_t v2[4] = {128, 128, 100, 200}; // second pixel luma b2 = 100, first b3 = 200
    // Neutral chroma of 128 adds nothing, so each channel equals the luma table entry: 214 for the
    // first pixel and 97 for the second.
    VuyyToRgb24(v2, out, 2, 1, false);
    EXPECT_EQ(out[0], g_yuvLuma[200]);
    EXPECT_EQ(out[3], g_yuvLuma[100]);
}

// One group carries two pixels, so three pixels hold a single full pair. The 0xEE fill shows that
// the third pixel is not written, although the source has bytes for it.
TEST(YuvToRgb, OddPixelCountLeavesTheLastPixel) {
    const std::uint8_t src[8] = {128, 128, 128, 128, 128, 128, 128, 128};
    std::vector<std::uint8_t> out(9, 0xEE);
    UyvyToRgb24(src, out.data(), 3, 1, true);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(out[i], 130);
    for (int i = 6; i < 9; ++i)
        EXPECT_EQ(out[i], 0xEE);
}

TEST(Unpack12, NibbleRotation) {
    std::uint8_t bytes[4] = {0xAB, 0xC0, 0xFF, 0xF0};
    std::uint16_t words[2];
    // Read as a little-endian word, AB C0 is 0xC0AB; rotating left by 4 brings the top nibble C
    // round to the bottom and gives 0x0ABC.
    std::memcpy(words, bytes, 4);
    RotateWordsLeft4(words, 2, 1);
    EXPECT_EQ(words[0], 0xABC);
    EXPECT_EQ(words[1], 0xFFF);
}

// Direct evaluation of the mosaic rule, for comparison.
template <class T> std::vector<T> MosaicReference(const std::vector<T>& src, int w, int h, int maxval) {
    std::vector<T> d(src.size());
    auto s = [&](int r, int c) { return static_cast<int>(src[r * w + c]); };
    // Rounds toward minus infinity, where plain integer division would round toward zero: -3 / 2
    // becomes -((3 + 1) / 2) = -2. The differences below can be negative, so this matters.
    auto floorDiv = [](int v, int p) { return v >= 0 ? v / p : -((-v + p - 1) / p); };
    // The rule reads row i + 2 and columns j - 1 and j + 1, which sets these loop bounds; the
    // border is filled by copying afterwards.
    for (int i = 2; i <= h - 3; ++i) {
        for (int j = 1; j <= w - 2; ++j) {
            const int o = floorDiv(s(i, j) + s(i, j + 1) + s(i + 2, j) + s(i + 2, j + 1), 4);
            const int p = floorDiv(s(i, j - 1) + s(i, j + 1), 2) - s(i, j);
            const int q = floorDiv(s(i + 2, j - 1) + s(i + 2, j + 1), 2) - s(i + 2, j);
            // p and q are the horizontal differences of rows i and i + 2. Which one acts as a and
            // which as b depends on the row modulo 4: rows 0 and 3 take (p, q), rows 1 and 2 take
            // (q, p).
            int a = (i % 4 == 0 || i % 4 == 3) ? p : q, b = (i % 4 == 0 || i % 4 == 3) ? q : p;
            // Neighbouring columns hold the opposite mosaic phase, so the sign of both differences
            // flips on odd columns.
            if (j % 2) {
                a = -a;
                b = -b;
            }
            int v;
            if (i % 2 == 0 && j % 2 == 0)
                v = o + floorDiv(a, 2) + 2 * b;
            else if (i % 2 == 1 && j % 2 == 1)
                v = o - 2 * a - floorDiv(b, 2);
            else
                v = 2 * o + a - b;
            d[i * w + j] = static_cast<T>(v < 0 ? 0 : (v > maxval ? maxval : v));
        }
        // Edge columns copy from two columns further in, which keeps the column parity of the
        // mosaic. Both sources are computed only if w is at least 4.
        d[i * w] = d[i * w + 2];
        d[i * w + w - 1] = d[i * w + w - 3];
    }
    // Whole rows are copied, edge columns included, so this must follow the main loop. The sources
    // are rows 2, 3, h - 4 and h - 3; all are computed only if h is at least 6.
    for (int c = 0; c < w; ++c) {
        d[c] = d[2 * w + c];
        d[w + c] = d[3 * w + c];
        d[(h - 2) * w + c] = d[(h - 4) * w + c];
        d[(h - 1) * w + c] = d[(h - 3) * w + c];
    }
    return d;
}

// With a flat input both differences are 0 and o is the input value, so sites whose row and column
// parity agree give o and the others give 2 * o.
TEST(MosaicConversion, UniformFrameGivesVAndTwiceV) {
    const int w = 8, h = 8;
    std::vector<std::uint16_t> src(w * h, 1000), dst(w * h);
    ConvertToBayerUshort(src.data(), dst.data(), w, h);
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j)
            EXPECT_EQ(dst[i * w + j], (i % 2) == (j % 2) ? 1000 : 2000) << i << "," << j;
    std::vector<std::uint8_t> b(w * h, 200), bd(w * h);
    ConvertToBayerByte(b.data(), bd.data(), w, h);
    EXPECT_EQ(bd[2 * w + 2], 200);
    EXPECT_EQ(bd[2 * w + 3], 255); // 400 clamps
}

TEST(MosaicConversion, RandomFramesAgainstTheRule) {
    std::mt19937 rng(11);
    // 4 x 6 is the smallest frame whose border copies have computed sources; the odd sizes
    // exercise the last column and row.
    for (auto [w, h] : {std::pair{4, 6}, {9, 7}, {16, 12}, {33, 10}}) {
        std::vector<std::uint16_t> src(w * h), dst(w * h);
        for (auto& v : src)
            v = static_cast<std::uint16_t>(rng() % 4096);
        ConvertToBayerUshort(src.data(), dst.data(), w, h);
        EXPECT_EQ(dst, MosaicReference(src, w, h, 4095)) << w << "x" << h;
        std::vector<std::uint8_t> sb(w * h), db(w * h);
        for (auto& v : sb)
            v = static_cast<std::uint8_t>(rng());
        ConvertToBayerByte(sb.data(), db.data(), w, h);
        EXPECT_EQ(db, MosaicReference(sb, w, h, 255)) << w << "x" << h;
    }
}

// Each size is below 4 columns or 6 rows. The copy still limits 16-bit samples, 5000 becoming
// 4095, and the fill of 1 in dst exposes samples that were not written.
TEST(MosaicConversion, FramesTooSmallForTheNeighbourhoodAreCopiedWithinBounds) {
    for (auto [w, h] : {std::pair{3, 8}, {8, 5}, {1, 1}, {2, 3}}) {
        // Exact-size heap buffers: any read or write outside shows under the address sanitizer.
        std::vector<std::uint16_t> src(w * h, 5000), dst(w * h, 1);
        ConvertToBayerUshort(src.data(), dst.data(), w, h);
        for (auto v : dst)
            EXPECT_EQ(v, 4095);
        std::vector<std::uint8_t> sb(w * h, 7), db(w * h, 1);
        ConvertToBayerByte(sb.data(), db.data(), w, h);
        EXPECT_EQ(db, sb);
    }
}

TEST(CropRoiInPlace, RowsAndTrailerMoveToTheFront) {
    struct Case {
        int fw, fh, rw, rh, x, y, bpp;
        unsigned trailer;
    } cases[] = {
        {6, 4, 6, 4, 0, 0, 1, 3}, // full frame: only the trailer moves (to where it already is)
        {6, 4, 6, 2, 0, 0, 1, 3}, // full width, fewer rows: trailer right behind them
        {6, 5, 3, 2, 2, 1, 1, 2}, // interior region
        {5, 4, 2, 3, 3, 1, 2, 4}, // two bytes per pixel, right edge
        {4, 3, 1, 1, 3, 2, 3, 0}, // last pixel, three bytes, no trailer
    };
    for (const Case& c : cases) {
        const std::size_t frameBytes = std::size_t(c.fw) * c.fh * c.bpp;
        std::vector<std::uint8_t> buf(frameBytes + c.trailer);
        // 7 is odd and the buffers are shorter than 256 bytes, so no two bytes of a buffer are
        // equal and a misplaced one is detected.
        for (std::size_t i = 0; i < buf.size(); ++i)
            buf[i] = static_cast<std::uint8_t>(i * 7 + 1);
        const auto orig = buf;
        ASSERT_TRUE(CropRoiInPlace(buf.data(), c.fw, c.fh, c.rw, c.rh, c.x, c.y,
                                   static_cast<std::uint8_t>(c.bpp), c.trailer));
        std::size_t k = 0;
        for (int r = 0; r < c.rh; ++r)
            for (int b = 0; b < c.rw * c.bpp; ++b, ++k)
                ASSERT_EQ(buf[k], orig[((c.y + r) * c.fw + c.x) * c.bpp + b]) << r << "," << b;
        // k now equals rw * rh * bpp, the end of the packed region. For the 3 x 2 region of the 6
        // x 5 frame, trailer bytes 30 and 31 move to 6 and 7.
        for (unsigned t = 0; t < c.trailer; ++t)
            ASSERT_EQ(buf[k + t], orig[frameBytes + t]);
    }
}

TEST(CropRoiInPlace, RegionsOutsideTheFrameAreRefused) {
    std::vector<std::uint8_t> buf(6 * 4 + 2, 9);
    const auto orig = buf;
    // The cases cover too wide, too tall, past the right edge (4 + 3 > 6), past the bottom (3 + 2
    // > 4), negative and zero sizes or offsets, and an x whose sum with the width overflows int.
    struct Case {
        int rw, rh, x, y;
    } bad[] = {{7, 1, 0, 0},  {1, 5, 0, 0},  {3, 1, 4, 0}, {1, 2, 0, 3},
               {-1, 1, 0, 0}, {1, 1, -1, 0}, {0, 1, 0, 0}, {2, 2, 0x7FFFFFFF, 0}};
    for (const Case& c : bad) {
        EXPECT_FALSE(CropRoiInPlace(buf.data(), 6, 4, c.rw, c.rh, c.x, c.y, 1, 2));
        EXPECT_EQ(buf, orig);
    }
    EXPECT_FALSE(CropRoiInPlace(buf.data(), 6, 4, 1, 1, 0, 0, 0, 2));
}

} // namespace

namespace {

// Expected pixels straight from the table formulas.
std::vector<std::uint8_t> YuvReference(const std::vector<std::uint8_t>& src, int w, int h, bool uyvy,
                                       bool bgr, std::vector<std::uint8_t> out) {
    auto clamp = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
    // Each product is truncated on its own before the terms are added; truncating the final sum
    // instead would give different pixels.
    auto t = [](int i, int bias, float k) { return static_cast<int>(static_cast<float>(i - bias) * k); };
    // Pairs run through the frame without regard to row ends: 3 x 3 has 9 pixels, so 4 pairs, the
    // second one spanning rows 0 and 1, and the ninth pixel keeps its old value.
    const std::size_t pairs = std::size_t(w) * h / 2;
    for (std::size_t p = 0; p < pairs; ++p) {
        const std::uint8_t* g = &src[4 * p];
        const int v = uyvy ? g[2] : g[0], u = uyvy ? g[0] : g[1];
        // In the V, U, y, y layout the first pixel's luma is the last byte of the group; in U, y,
        // V, y the lumas come in pixel order.
        const int ys[2] = {uyvy ? g[1] : g[3], uyvy ? g[3] : g[2]};
        for (int k = 0; k < 2; ++k) {
            const int l = t(ys[k], 16, 1.164f);
            const int r = clamp(l + t(v, 128, 1.596f)), gr = clamp(l - t(v, 128, 0.813f) - t(u, 128, 0.391f)),
                      b = clamp(l + t(u, 128, 2.018f));
            std::uint8_t* o = &out[6 * p + 3 * k];
            o[0] = static_cast<std::uint8_t>(bgr ? b : r);
            o[1] = static_cast<std::uint8_t>(gr);
            o[2] = static_cast<std::uint8_t>(bgr ? r : b);
        }
    }
    return out;
}

TEST(YuvToRgb, RandomFramesUnderEveryProcessorConfiguration) {
    std::mt19937 rng(81);
    for (const auto& cfg : kt::CpuConfigs()) {
        kt::CpuScope scope(cfg);
        for (auto [w, h] : {std::pair{1, 1}, {3, 3}, {16, 1}, {17, 5}, {64, 4}, {101, 7}})
            for (bool uyvy : {false, true})
                for (bool bgr : {false, true}) {
                    std::vector<std::uint8_t> src(std::size_t(w) * h * 2), out(std::size_t(w) * h * 3);
                    for (auto& v : src)
                        v = static_cast<std::uint8_t>(rng());
                    // Random prior contents make a write to the odd last pixel visible; the 1 x 1
                    // frame has no pair and must come back unchanged.
                    for (auto& v : out)
                        v = static_cast<std::uint8_t>(rng());
                    const auto want = YuvReference(src, w, h, uyvy, bgr, out);
                    (uyvy ? UyvyToRgb24 : VuyyToRgb24)(src.data(), out.data(), w, h, bgr);
                    ASSERT_EQ(out, want)
                        << cfg.name << " " << w << "x" << h << " uyvy " << uyvy << " bgr " << bgr;
                }
    }
}

// Every U and V combination once, with every luma value in both places, in buffers off any vector boundary:
// the vector bodies compute the table products in integers, which must give every table entry.
TEST(YuvToRgb, EveryChromaPairAndLumaUnderEveryProcessorConfiguration) {
    constexpr int kW = 512, kH = 256; // 65536 pairs
    std::mt19937 rng(82);
    for (const auto& cfg : kt::CpuConfigs()) {
        kt::CpuScope scope(cfg);
        for (bool uyvy : {false, true})
            for (bool bgr : {false, true}) {
                kt::Buf<std::uint8_t> src(std::size_t(kW) * kH * 2, 3, rng),
                    out(std::size_t(kW) * kH * 3, 5, rng);
                // The low byte of p is U and the high byte V, so each chroma pair occurs once. As
                // 7 and 13 are odd, both lumas pass through all 256 values while U runs from 0 to
                // 255.
                for (int p = 0; p < kW * kH / 2; ++p) {
                    const auto u = static_cast<std::uint8_t>(p & 255), v = static_cast<std::uint8_t>(p >> 8),
                               y0 = static_cast<std::uint8_t>(p * 7),
                               y1 = static_cast<std::uint8_t>(p * 13 + 5);
                    std::uint8_t* g = &src[4 * std::size_t(p)];
                    if (uyvy) {
                        g[0] = u, g[1] = y0, g[2] = v, g[3] = y1;
                    } else {
                        g[0] = v, g[1] = u, g[2] = y1, g[3] = y0;
                    }
                }
                const auto want = YuvReference(src.copy(), kW, kH, uyvy, bgr, out.copy());
                (uyvy ? UyvyToRgb24 : VuyyToRgb24)(src.data(), out.data(), kW, kH, bgr);
                ASSERT_EQ(out.copy(), want) << cfg.name << " uyvy " << uyvy << " bgr " << bgr;
            }
    }
}

} // namespace
