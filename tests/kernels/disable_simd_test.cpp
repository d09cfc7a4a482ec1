// With the SIMD permission cleared (the DisableSIMD switch) every kernel takes its plain body whatever the
// processor offers: the dispatch answers no vector level, and each kernel that chooses a body by the
// processor flags (binning, YUV conversion, the own blur, the mirror, the demosaic bodies) gives the plain
// result.
#include "core/runtime/cpu_features.h"
#include "core/runtime/log.h"
#include "format/pixel_format.h"
#include "kernels/binning/software_binning.h"
#include "kernels/color/format_convert.h"
#include "kernels/common/simd_level.h"
#include "kernels/demosaic/demosaic.h"
#include "kernels/demosaic/demosaic_ahd.h"
#include "kernels/geometry/flip_rotate.h"
#include "kernels/usm/gauss_blur.h"
#include "tests/kernels/kernel_test_util.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

constexpr int kW = 67, kH = 21;

std::vector<std::uint8_t> Random(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& x : v)
        x = static_cast<std::uint8_t>(rng());
    return v;
}

// Every kernel of the list on the same inputs, outputs concatenated.
std::vector<std::uint8_t> RunAll() {
    std::vector<std::uint8_t> all;
    auto add = [&all](const std::vector<std::uint8_t>& v) { all.insert(all.end(), v.begin(), v.end()); };
    const std::size_t stride3 = kt::Stride8(std::size_t{kW} * 3);
    auto bin = Random(std::size_t{kW + 1} * kH, 1);
    Bin2AvgByte(bin.data(), kW + 1, kH, 0, 1);
    add(bin);
    const auto uyvy = Random(std::size_t{kW + 1} * kH * 2, 2);
    std::vector<std::uint8_t> rgb(std::size_t{kW + 1} * kH * 3);
    UyvyToRgb24(uyvy.data(), rgb.data(), kW + 1, kH, true);
    add(rgb);
    const auto src = Random(stride3 * kH, 3);
    for (int n : {5, 11}) {
        std::vector<std::uint8_t> dst(stride3 * kH), work(stride3 * kH);
        GaussBlurColorByte(src.data(), dst.data(), work.data(), 3, kW, kH, n);
        add(dst);
    }
    for (std::uint8_t spp : {1, 3, 4}) {
        auto frame = Random(kt::Stride8(std::size_t{kW} * spp) * kH, 4);
        FlipByte(kMirrorLeftRight | kMirrorTopBottom, kW, kH, frame.data(), spp, false);
        add(frame);
    }
    const auto raw = Random(std::size_t{kW} * kH, 5);
    const BayerChannelTable t = MakeBayerChannelTable(true);
    std::vector<std::uint8_t> out(stride3 * kH);
    for (auto k : {DemosaicBilinearByte, DemosaicVngByte, DemosaicPpgByte}) {
        k(1, t.entry, kW, kH, raw.data(), out.data(), 8, 3, true);
        add(out);
    }
    AhdWorkspaceByte ws;
    DemosaicAhdByte(ws, 1, t.entry, kW, kH, raw.data(), out.data(), 8, 3, true);
    add(out);
    return all;
}

TEST(DisableSimd, EveryVectorBodyFollowsThePermission) {
    const std::uint32_t saved = g_optionFlags;
    DetectCpuFeatures();
    const std::uint8_t s3 = g_cpuSSSE3, s41 = g_cpuSSE41, a2 = g_cpuAVX2;
    // The processor's flags stay as detected; only the permission goes.
    g_optionFlags = saved & ~FLAG_SIMD;
    EXPECT_FALSE(UseAvx512Vnni() || UseAvx512() || UseAvx2() || UseSse41() || UseSsse3());
    const auto disabled = RunAll();
    EXPECT_EQ(g_cpuSSSE3, s3);
    EXPECT_EQ(g_cpuAVX2, a2);
    // The plain bodies by the processor flags, for comparison; then everything the processor has.
    g_cpuSSSE3 = g_cpuSSE41 = g_cpuAVX2 = 0;
    g_optionFlags = saved | FLAG_SIMD;
    const auto plain = RunAll();
    g_cpuSSSE3 = s3;
    g_cpuSSE41 = s41;
    g_cpuAVX2 = a2;
    EXPECT_EQ(UseAvx2(), a2 != 0);
    const auto vector = RunAll();
    g_optionFlags = saved;
    EXPECT_EQ(disabled, plain);
    EXPECT_EQ(vector, plain);
}

} // namespace
