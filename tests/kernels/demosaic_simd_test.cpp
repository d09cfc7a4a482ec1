// The vector bodies of the demosaic kernels against the plain code on random frames of many sizes, every
// pattern, byte order, row order and sample count: the outputs must be identical byte for byte.
#include "core/runtime/cpu_features.h"
#include "core/runtime/log.h"
#include "kernels/demosaic/demosaic.h"
#include "format/pixel_format.h"
#include "tests/kernels/demosaic_reference.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

struct Level {
    const char* name;
    bool simd;
    bool avx2;
};

template <typename T>
using Kernel = void (*)(int, const std::uint8_t*, int, int, const T*, T*, std::uint8_t, std::uint8_t, bool);

template <typename T>
std::vector<T> RunAt(const Level& lv, Kernel<T> k, int pattern, bool bgr, int w, int h,
                     const std::vector<T>& raw, int bits, int spp, bool topDown) {
    const std::uint32_t saved = g_optionFlags;
    DetectCpuFeatures();
    if (!lv.avx2) g_cpuAVX2 = 0;
    g_optionFlags = lv.simd ? (saved | FLAG_SIMD) : (saved & ~FLAG_SIMD);
    const std::size_t stride = demosaic_ref::OutStride<T>(w, spp);
    std::vector<T> out(stride * h, static_cast<T>(0x3C3C));
    k(pattern, MakeBayerChannelTable(bgr).entry, w, h, raw.data(), out.data(),
      static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(spp), topDown);
    g_optionFlags = saved;
    DetectCpuFeatures();
    return out;
}

template <typename T> void Compare(Kernel<T> kernel, int bits) {
    DetectCpuFeatures();
    std::vector<Level> levels;
    if (g_cpuSSSE3 && (sizeof(T) == 1 || g_cpuSSE41)) levels.push_back({"128-bit", true, false});
    if (g_cpuAVX2) levels.push_back({"256-bit", true, true});
    if (levels.empty()) GTEST_SKIP() << "no vector unit";
    std::mt19937 rng(11);
    const int maxval = (1 << bits) - 1;
    const int widths[] = {5, 6, 17, 18, 19, 20, 21, 33, 34, 35, 36, 37, 50, 64, 65, 66, 67, 100, 129, 257};
    for (int w : widths)
        for (int h : {5, 6, 9}) {
            std::vector<T> raw(static_cast<std::size_t>(w) * h);
            for (T& v : raw)
                v = static_cast<T>(rng() % (maxval + 1));
            for (int pattern = 0; pattern < 4; ++pattern)
                for (bool bgr : {true, false})
                    for (int spp : {3, 4})
                        for (bool topDown : {true, false}) {
                            const auto want = RunAt<T>({"plain", false, false}, kernel, pattern, bgr, w, h,
                                                       raw, bits, spp, topDown);
                            for (const Level& lv : levels)
                                ASSERT_EQ(RunAt<T>(lv, kernel, pattern, bgr, w, h, raw, bits, spp, topDown),
                                          want)
                                    << lv.name << " " << w << "x" << h << " pattern " << pattern << " spp "
                                    << spp;
                        }
        }
}

TEST(DemosaicSimd, Bilinear8) {
    Compare<std::uint8_t>(DemosaicBilinearByte, 8);
}
TEST(DemosaicSimd, Bilinear16) {
    Compare<std::uint16_t>(DemosaicBilinearUshort, 16);
}
TEST(DemosaicSimd, Bilinear12) {
    Compare<std::uint16_t>(DemosaicBilinearUshort, 12);
}
TEST(DemosaicSimd, Vng8) {
    Compare<std::uint8_t>(DemosaicVngByte, 8);
}
TEST(DemosaicSimd, Vng16) {
    Compare<std::uint16_t>(DemosaicVngUshort, 16);
}

} // namespace
