// The IPP stand-in and the IPP paths of VNG and AHD: grid codes and negative steps land the colours and rows
// as the own kernels do, tiny frames are covered without reads outside them, the copies keep the fourth
// sample, 16-bit output is capped at the context's depth, and bad arguments are refused.
#include "format/pixel_format.h"
#include "kernels/demosaic/demosaic.h"
#include "kernels/demosaic/demosaic_ahd.h"
#include "kernels/demosaic/demosaic_ipp.h"
#include "kernels/ipp/ipp_bayer.h"
#include "kernels/ipp/ipp_copy.h"
#include "tests/kernels/kernel_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <vector>

// Plain allocations of this program, counted (the AHD path must not allocate once its buffers are made). The
// replacements pair malloc with free, which the compiler cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<long> g_plainNews{0};
}
void* operator new(std::size_t n) {
    g_plainNews.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using namespace lvx::ipp;

std::vector<std::uint8_t> Random8(int n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& s : v)
        s = static_cast<std::uint8_t>(rng());
    return v;
}

TEST(DemosaicIpp, BilinearGridCodesMatchTheOwnKernel) {
    // The method-4 call: grid from the first table row with BGR order, the second with RGB order, bottom-up
    // through a negative step; it must equal the own bilinear kernel in the same layout.
    const int w = 13, h = 9;
    const auto raw = Random8(w * h, 1);
    for (int pattern = 0; pattern < 4; ++pattern)
        for (bool bgr : {true, false})
            for (bool topDown : {true, false}) {
                const int stride = static_cast<int>(DemosaicStrideByte(w, 3));
                std::vector<std::uint8_t> want(stride * h, 7), got(stride * h, 7);
                DemosaicBilinearByte(pattern, MakeBayerChannelTable(bgr).entry, w, h, raw.data(), want.data(),
                                     8, 3, topDown);
                std::uint8_t* dst = topDown ? got.data() : got.data() + stride * (h - 1);
                const auto grid = static_cast<IppBayerGrid>(IppBayerGridTable[bgr ? 0 : 1][pattern]);
                ASSERT_EQ(IppBayerToRgbBilinear8u(raw.data(), {0, 0, w, h}, {w, h}, w, dst,
                                                  topDown ? stride : -stride, grid, 0),
                          IppStatus::Ok);
                ASSERT_EQ(got, want) << "pattern " << pattern << " bgr " << bgr << " topDown " << topDown;
            }
}

TEST(DemosaicIpp, RegionInsideAWiderSource) {
    // A 10 x 8 region at (3, 2) of a 20 x 12 source, grid code of the region's origin.
    const auto src = Random8(20 * 12, 2);
    std::vector<std::uint8_t> packed(10 * 8);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 10; ++c)
            packed[r * 10 + c] = src[(r + 2) * 20 + c + 3];
    std::vector<std::uint8_t> want(32 * 8), got(32 * 8);
    DemosaicBilinearByte(BAYER_RGGB, MakeBayerChannelTable(false).entry, 10, 8, packed.data(), want.data(), 8,
                         3, true);
    ASSERT_EQ(
        IppBayerToRgbBilinear8u(src.data(), {3, 2, 10, 8}, {20, 12}, 20, got.data(), 32, kGridRedGreen, 0),
        IppStatus::Ok);
    EXPECT_EQ(got, want);
}

TEST(DemosaicIpp, TinyFramesAreCoveredWithoutReadingOutside) {
    for (int w = 1; w <= 4; ++w)
        for (int h = 1; h <= 4; ++h) {
            // Exact-size heap blocks: the sanitizer reports any access outside them.
            std::unique_ptr<std::uint8_t[]> raw(new std::uint8_t[w * h]);
            for (int i = 0; i < w * h; ++i)
                raw[i] = static_cast<std::uint8_t>(40 + 10 * i);
            std::unique_ptr<std::uint8_t[]> rgb(new std::uint8_t[w * 3 * h]);
            std::unique_ptr<std::uint8_t[]> bgra(new std::uint8_t[w * 4 * h]);
            std::fill_n(rgb.get(), w * 3 * h, 0xEE);
            std::fill_n(bgra.get(), w * 4 * h, 0xEE);
            const float one[4] = {1, 1, 1, 1};
            ASSERT_EQ(IppBayerToRgbBilinear8u(raw.get(), {0, 0, w, h}, {w, h}, w, rgb.get(), w * 3,
                                              kGridGreenRed, 0),
                      IppStatus::Ok);
            for (int i = 0; i < w * 3 * h; ++i)
                ASSERT_NE(rgb[i], 0xEE) << w << "x" << h;
            std::fill_n(rgb.get(), w * 3 * h, 0xEE);
            std::uint8_t tmp[64];
            ASSERT_EQ(IppDemosaicAhd8u(raw.get(), {0, 0, w, h}, {w, h}, w, rgb.get(), w * 3, kGridBlueGreen,
                                       tmp, 64),
                      IppStatus::Ok);
            for (int i = 0; i < w * 3 * h; ++i)
                ASSERT_NE(rgb[i], 0xEE) << w << "x" << h;
            ASSERT_EQ(IppDemosaicVngToBgra8u(raw.get(), {0, 0, w, h}, {w, h}, w, bgra.get(), w * 4,
                                             kGridRedGreen, one),
                      IppStatus::Ok);
            for (int i = 0; i < w * h; ++i) {
                ASSERT_NE(bgra[i * 4], 0xEE);
                ASSERT_EQ(bgra[i * 4 + 3], 0xEE); // the fourth sample is left as it was
            }
        }
    // A 1 x 1 frame takes its own sample in every colour.
    const std::uint8_t one = 90;
    std::uint8_t px[3] = {};
    ASSERT_EQ(IppBayerToRgbBilinear8u(&one, {0, 0, 1, 1}, {1, 1}, 1, px, 3, kGridRedGreen, 0), IppStatus::Ok);
    EXPECT_EQ(px[0], 90);
    EXPECT_EQ(px[1], 90);
    EXPECT_EQ(px[2], 90);
}

TEST(DemosaicIpp, VngPathMatchesTheOwnKernel) {
    const int w = 19, h = 11;
    const auto raw = Random8(w * h, 3);
    DemosaicIppBuffers buffers;
    buffers.Reserve(4, 4, false); // smaller than the frame: the path grows it
    for (int pattern = 0; pattern < 4; ++pattern)
        for (bool bgr : {true, false})
            for (bool topDown : {true, false})
                for (std::uint8_t spp : {3, 4}) {
                    const std::size_t size = DemosaicStrideByte(w, spp) * h;
                    std::vector<std::uint8_t> want(size, 0x11), got(size, 0x11);
                    DemosaicVngByte(pattern, MakeBayerChannelTable(bgr).entry, w, h, raw.data(), want.data(),
                                    8, spp, topDown);
                    DemosaicVngIppByte(buffers, {spp, topDown, bgr, 8}, pattern, w, h, raw.data(),
                                       got.data());
                    ASSERT_EQ(got, want) << "pattern " << pattern << " bgr " << bgr << " spp " << int(spp);
                }
}

TEST(DemosaicIpp, AhdPathMatchesTheOwnKernelAtEightBits) {
    // With BGR order the path hands IPP the mosaic with red and blue exchanged (pattern 3 - p) and takes its
    // red, green, blue output as blue, green, red; AHD's luma weights are not symmetric in red and blue, so
    // the expected image is the own kernel run that way.
    const int w = 16, h = 12;
    const auto raw = Random8(w * h, 4);
    DemosaicIppBuffers buffers;
    AhdWorkspaceByte ws;
    for (int pattern = 0; pattern < 4; ++pattern)
        for (bool bgr : {true, false})
            for (bool topDown : {true, false})
                for (std::uint8_t spp : {3, 4}) {
                    const std::size_t size = DemosaicStrideByte(w, spp) * h;
                    std::vector<std::uint8_t> want(size, 0x22), got(size, 0x22);
                    DemosaicAhdByte(ws, bgr ? 3 - pattern : pattern, MakeBayerChannelTable(false).entry, w, h,
                                    raw.data(), want.data(), 8, spp, topDown);
                    DemosaicAhdIppByte(buffers, {spp, topDown, bgr, 8}, pattern, w, h, raw.data(),
                                       got.data());
                    ASSERT_EQ(got, want) << "pattern " << pattern << " bgr " << bgr << " spp " << int(spp);
                }
}

// The IPP-layer AHD keeps its work rows in the context's buffers: after the first frame (which makes them), a
// frame allocates nothing, at either sample width and either output layout.
TEST(DemosaicIpp, AhdPathAllocatesNothingPerFrame) {
    const int w = 64, h = 33;
    const auto raw = Random8(w * h, 9);
    const std::vector<std::uint16_t> raw16(raw.begin(), raw.end());
    DemosaicIppBuffers buffers;
    std::vector<std::uint8_t> out(DemosaicStrideByte(w, 4) * h);
    std::vector<std::uint16_t> out16(DemosaicStrideUshort(w, 4) * h);
    for (std::uint8_t spp : {3, 4}) {
        DemosaicAhdIppByte(buffers, {spp, true, true, 8}, 1, w, h, raw.data(), out.data());
        DemosaicAhdIppUshort(buffers, {spp, false, false, 12}, 2, w, h, raw16.data(), out16.data());
    }
    const long before = g_plainNews.load();
    for (std::uint8_t spp : {3, 4}) {
        DemosaicAhdIppByte(buffers, {spp, true, true, 8}, 1, w, h, raw.data(), out.data());
        DemosaicAhdIppUshort(buffers, {spp, false, false, 12}, 2, w, h, raw16.data(), out16.data());
    }
    EXPECT_EQ(g_plainNews.load(), before);
}

// The colour samples are capped at the depth; the fourth sample of a four-sample pixel is left as it came
// (0xA5A5, above every depth but 16), as the own kernels leave it.
TEST(DemosaicIpp, SixteenBitOutputIsCappedAtTheDepth) {
    // Width 7 at three samples gives rows with a padding sample; at four, an odd count of pixels.
    const int h = 5;
    DemosaicIppBuffers buffers;
    std::vector<kt::CpuConfig> configs = kt::CpuConfigs();
    configs.insert(configs.begin(), kt::CpuConfig{"plain", 0, 0, 0});
    for (const kt::CpuConfig& config : configs) {
        kt::CpuScope scope(config);
        if (config.name == "plain") g_optionFlags &= ~FLAG_SIMD;
        for (int w : {8, 7})
            for (int bits : {12, 16})
                for (std::uint8_t spp : {3, 4}) {
                    const std::vector<std::uint16_t> raw(w * h, 4200);
                    const std::size_t size = DemosaicStrideUshort(w, spp) * h;
                    std::vector<std::uint16_t> vng(size, 0xA5A5), ahd(size, 0xA5A5);
                    DemosaicVngIppUshort(buffers, {spp, true, true, static_cast<std::uint8_t>(bits)}, 1, w, h,
                                         raw.data(), vng.data());
                    DemosaicAhdIppUshort(buffers, {spp, false, true, static_cast<std::uint8_t>(bits)}, 1, w,
                                         h, raw.data(), ahd.data());
                    for (int r = 0; r < h; ++r)
                        for (int i = 0; i < w * spp; ++i) {
                            const std::uint16_t want = spp == 4 && i % 4 == 3 ? 0xA5A5
                                                       : bits == 12           ? 4095
                                                                              : 4200;
                            const std::size_t at = r * DemosaicStrideUshort(w, spp) + i;
                            ASSERT_EQ(vng[at], want)
                                << config.name << " " << bits << " bits, width " << w << " spp " << int(spp)
                                << " row " << r << " sample " << i;
                            ASSERT_EQ(ahd[at], want)
                                << config.name << " " << bits << " bits, width " << w << " spp " << int(spp)
                                << " row " << r << " sample " << i;
                        }
                }
    }
}

TEST(DemosaicIpp, CopiesKeepTheFourthSample) {
    const std::uint16_t three[6] = {1, 2, 3, 4, 5, 6};
    std::uint16_t four[8] = {9, 9, 9, 77, 9, 9, 9, 88};
    ASSERT_EQ(IppCopyC3C4_16u(three, 6 * 2, four, 8 * 2, {2, 1}), IppStatus::Ok);
    const std::uint16_t want4[8] = {1, 2, 3, 77, 4, 5, 6, 88};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(four[i], want4[i]);
    std::uint8_t back[8] = {};
    const std::uint8_t src4[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(IppCopyC4C3_8u(src4, 8, back, 6, {2, 1}), IppStatus::Ok);
    const std::uint8_t want3[6] = {1, 2, 3, 5, 6, 7};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(back[i], want3[i]);
}

TEST(DemosaicIpp, BadArgumentsAreRefused) {
    std::uint8_t raw[16] = {}, out[64] = {};
    const float one[4] = {1, 1, 1, 1}, bad[4] = {1, -1, 1, 1};
    EXPECT_EQ(IppBayerToRgbBilinear8u(nullptr, {0, 0, 4, 4}, {4, 4}, 4, out, 12, kGridRedGreen, 0),
              IppStatus::NullPointer);
    EXPECT_EQ(IppBayerToRgbBilinear8u(raw, {0, 0, 4, 4}, {4, 4}, 4, out, 12, static_cast<IppBayerGrid>(4), 0),
              IppStatus::BadArgument);
    EXPECT_EQ(IppBayerToRgbBilinear8u(raw, {0, 0, 4, 4}, {4, 4}, 4, out, 12, kGridRedGreen, 1),
              IppStatus::BadArgument);
    EXPECT_EQ(IppBayerToRgbBilinear8u(raw, {1, 0, 4, 4}, {4, 4}, 4, out, 12, kGridRedGreen, 0),
              IppStatus::BadSize);
    EXPECT_EQ(IppBayerToRgbBilinear8u(raw, {0, 0, 4, 4}, {4, 4}, 3, out, 12, kGridRedGreen, 0),
              IppStatus::BadStep);
    EXPECT_EQ(IppBayerToRgbBilinear8u(raw, {0, 0, 4, 4}, {4, 4}, 4, out, -11, kGridRedGreen, 0),
              IppStatus::BadStep);
    EXPECT_EQ(IppDemosaicVngToBgra8u(raw, {0, 0, 4, 4}, {4, 4}, 4, out, 16, kGridRedGreen, bad),
              IppStatus::BadArgument);
    EXPECT_EQ(IppDemosaicVngToBgra8u(raw, {0, 0, 4, 4}, {4, 4}, 4, out, 16, kGridRedGreen, nullptr),
              IppStatus::NullPointer);
    EXPECT_EQ(IppDemosaicAhd8u(raw, {0, 0, 4, 4}, {4, 4}, 4, out, 12, kGridRedGreen, nullptr, 100),
              IppStatus::NullPointer);
    EXPECT_EQ(IppDemosaicVngToBgra8u(raw, {0, 0, 4, 4}, {4, 4}, 4, out, 16, kGridRedGreen, one),
              IppStatus::Ok);
}

TEST(DemosaicIpp, VngScalePerSample) {
    const std::vector<std::uint8_t> raw(36, 100);
    std::vector<std::uint8_t> out(6 * 4 * 6, 0);
    const float scale[4] = {0.5f, 1.0f, 3.0f, 1.0f};
    ASSERT_EQ(
        IppDemosaicVngToBgra8u(raw.data(), {0, 0, 6, 6}, {6, 6}, 6, out.data(), 24, kGridRedGreen, scale),
        IppStatus::Ok);
    EXPECT_EQ(out[0], 50);
    EXPECT_EQ(out[1], 100);
    EXPECT_EQ(out[2], 255); // 300 saturates
}

} // namespace

namespace {

TEST(DemosaicIpp, SixteenBitPathsMatchTheOwnKernelsAtSixteenBits) {
    const int w = 21, h = 9;
    std::mt19937 rng(9);
    std::vector<std::uint16_t> raw(w * h);
    for (auto& v : raw)
        v = static_cast<std::uint16_t>(rng());
    DemosaicIppBuffers buffers;
    AhdWorkspaceUshort ws;
    for (int pattern = 0; pattern < 4; ++pattern)
        for (bool topDown : {true, false})
            for (std::uint8_t spp : {3, 4}) {
                const std::size_t size = DemosaicStrideUshort(w, spp) * h;
                std::vector<std::uint16_t> want(size, 0x3333), got(size, 0x3333);
                DemosaicVngUshort(pattern, MakeBayerChannelTable(true).entry, w, h, raw.data(), want.data(),
                                  16, spp, topDown);
                DemosaicVngIppUshort(buffers, {spp, topDown, true, 16}, pattern, w, h, raw.data(),
                                     got.data());
                ASSERT_EQ(got, want) << "VNG pattern " << pattern << " spp " << int(spp);
                // RGB order: the grid code names the pattern as it is.
                std::fill(want.begin(), want.end(), 0x3333);
                std::fill(got.begin(), got.end(), 0x3333);
                DemosaicAhdUshort(ws, pattern, MakeBayerChannelTable(false).entry, w, h, raw.data(),
                                  want.data(), 16, spp, topDown);
                DemosaicAhdIppUshort(buffers, {spp, topDown, false, 16}, pattern, w, h, raw.data(),
                                     got.data());
                ASSERT_EQ(got, want) << "AHD pattern " << pattern << " spp " << int(spp);
            }
}

} // namespace
