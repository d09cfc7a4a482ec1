// The vector bodies of the demosaic kernels against the plain code on random frames of many sizes, every
// pattern, byte order, row order and sample count: the outputs must be identical byte for byte.
#include "core/runtime/cpu_features.h"
#include "core/runtime/log.h"
#include "format/pixel_format.h"
#include "kernels/demosaic/demosaic.h"
#include "kernels/demosaic/demosaic_ahd.h"
#include "tests/kernels/demosaic_reference.h"
#include "tests/support/watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

namespace {

struct Level {
    const char* name;
    bool simd;
    bool avx2;
    bool avx512 = false;
};

// Every vector level the processor has, widest last.
template <typename T> void AddVectorLevels(std::vector<Level>& levels) {
    if (g_cpuSSSE3 && (sizeof(T) == 1 || g_cpuSSE41)) levels.push_back({"128-bit", true, false});
    if (g_cpuAVX2) levels.push_back({"256-bit", true, true});
    if (g_cpuAVX2 && g_cpuAVX512) levels.push_back({"512-bit", true, true, true});
}

// Sets the processor flags and the SIMD permission of a level (DetectCpuFeatures restores them).
void SetLevel(const Level& lv, std::uint32_t saved) {
    DetectCpuFeatures();
    if (!lv.avx2) g_cpuAVX2 = 0;
    if (!lv.avx512) g_cpuAVX512 = 0;
    g_optionFlags = lv.simd ? (saved | FLAG_SIMD) : (saved & ~FLAG_SIMD);
}

template <typename T>
using Kernel = void (*)(int, const std::uint8_t*, int, int, const T*, T*, std::uint8_t, std::uint8_t, bool);

template <typename T>
std::vector<T> RunAt(const Level& lv, Kernel<T> k, int pattern, bool bgr, int w, int h,
                     const std::vector<T>& raw, int bits, int spp, bool topDown) {
    const std::uint32_t saved = g_optionFlags;
    SetLevel(lv, saved);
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
    AddVectorLevels<T>(levels);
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

// The bilinear, VNG and PPG kernels cut into row bands (as the band workers cut a frame) against the
// whole-frame run, at every vector level, widths 1 to 130 and odd heights: each band writes its own rows
// only, and all of them.
template <typename T>
using RowsFn = void (*)(int, const std::uint8_t*, int, int, const T*, T*, std::uint8_t, std::uint8_t, bool,
                        int, int);

// A pass over the whole frame once every band is done (AHD's median pass).
template <typename T> using FinishFn = void (*)(int, int, T*, std::uint8_t, std::uint8_t, bool);

template <typename T>
void BandsAgainstWhole(RowsFn<T> rows, Kernel<T> whole, int bits, FinishFn<T> finish = nullptr) {
    DetectCpuFeatures();
    std::vector<Level> levels{{"plain", false, false}};
    AddVectorLevels<T>(levels);
    std::mt19937 rng(23);
    const int maxval = (1 << bits) - 1;
    for (int w = 1; w <= 130; ++w) {
        const int h = 1 + 2 * (w % 7) + (w > 100 ? 20 : 0);
        std::vector<T> raw(static_cast<std::size_t>(w) * h);
        for (T& v : raw)
            v = static_cast<T>(rng() % (maxval + 1));
        const int pattern = w & 3, spp = 3 + (w & 1);
        const bool bgr = (w & 2) != 0, topDown = (w & 4) != 0;
        for (const Level& lv : levels) {
            const auto want = RunAt<T>(lv, whole, pattern, bgr, w, h, raw, bits, spp, topDown);
            const std::uint32_t saved = g_optionFlags;
            SetLevel(lv, saved);
            std::vector<T> got(want.size(), static_cast<T>(0x3C3C));
            // Bands of 1, 2 and 3 rows in turn, the last one taking the rest.
            for (int r = 0, n = 1; r < h; r += n, n = n % 3 + 1)
                rows(pattern, MakeBayerChannelTable(bgr).entry, w, h, raw.data(), got.data(),
                     static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(spp), topDown, r,
                     std::min(h, r + n));
            if (finish)
                finish(w, h, got.data(), static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(spp),
                       topDown);
            g_optionFlags = saved;
            DetectCpuFeatures();
            ASSERT_EQ(got, want) << lv.name << " " << w << "x" << h;
        }
    }
}

TEST(DemosaicSimd, RowBandsGiveTheWholeFrame) {
    BandsAgainstWhole<std::uint8_t>(DemosaicBilinearRowsByte, DemosaicBilinearByte, 8);
    BandsAgainstWhole<std::uint16_t>(DemosaicBilinearRowsUshort, DemosaicBilinearUshort, 12);
    BandsAgainstWhole<std::uint8_t>(DemosaicVngRowsByte, DemosaicVngByte, 8);
    BandsAgainstWhole<std::uint16_t>(DemosaicVngRowsUshort, DemosaicVngUshort, 16);
    BandsAgainstWhole<std::uint8_t>(DemosaicPpgRowsByte, DemosaicPpgByte, 8);
    BandsAgainstWhole<std::uint16_t>(DemosaicPpgRowsUshort, DemosaicPpgUshort, 14);
}

// AHD: the steps up to the selection in bands, then the median pass over the whole frame.
AhdWorkspaceByte g_ahd8;
AhdWorkspaceUshort g_ahd16;
void WholeAhd8(int p, const std::uint8_t* t, int w, int h, const std::uint8_t* raw, std::uint8_t* out,
               std::uint8_t bits, std::uint8_t spp, bool topDown) {
    DemosaicAhdByte(g_ahd8, p, t, w, h, raw, out, bits, spp, topDown);
}
void WholeAhd16(int p, const std::uint8_t* t, int w, int h, const std::uint16_t* raw, std::uint16_t* out,
                std::uint8_t bits, std::uint8_t spp, bool topDown) {
    DemosaicAhdUshort(g_ahd16, p, t, w, h, raw, out, bits, spp, topDown);
}
void Median8(int w, int h, std::uint8_t* out, std::uint8_t bits, std::uint8_t spp, bool topDown) {
    DemosaicAhdMedianByte(g_ahd8, w, h, out, bits, spp, topDown);
}
void Median16(int w, int h, std::uint16_t* out, std::uint8_t bits, std::uint8_t spp, bool topDown) {
    DemosaicAhdMedianUshort(g_ahd16, w, h, out, bits, spp, topDown);
}

// The median pass shared by 1 to 4 threads (by the width), each waiting on the rows of the others.
template <typename T, typename Ws, typename Prepare, typename Part>
void MedianParts(Ws& ws, Prepare prepare, Part part, int w, int h, T* out, std::uint8_t bits,
                 std::uint8_t spp, bool topDown) {
    const int parts = 1 + w % 4;
    if (!prepare(ws, w, h, parts)) {
        // Frames too small for the pass: nothing to refine.
        ASSERT_TRUE(w < 5 || h < 5) << w << "x" << h;
        return;
    }
    std::vector<std::thread> threads;
    for (int k = 0; k < parts; ++k)
        threads.emplace_back([&, k] { part(ws, w, h, out, bits, spp, topDown, k, parts); });
    for (auto& t : threads)
        lvxtest::Join(t, "a demosaic part's thread to end");
}
void MedianParts8(int w, int h, std::uint8_t* out, std::uint8_t bits, std::uint8_t spp, bool topDown) {
    MedianParts(g_ahd8, DemosaicAhdMedianPrepareByte, DemosaicAhdMedianPartByte, w, h, out, bits, spp,
                topDown);
}
void MedianParts16(int w, int h, std::uint16_t* out, std::uint8_t bits, std::uint8_t spp, bool topDown) {
    MedianParts(g_ahd16, DemosaicAhdMedianPrepareUshort, DemosaicAhdMedianPartUshort, w, h, out, bits, spp,
                topDown);
}

TEST(DemosaicSimd, AhdRowBandsThenTheMedianPassGiveTheWholeFrame) {
    BandsAgainstWhole<std::uint8_t>(DemosaicAhdRowsByte, WholeAhd8, 8, Median8);
    BandsAgainstWhole<std::uint16_t>(DemosaicAhdRowsUshort, WholeAhd16, 12, Median16);
}

TEST(DemosaicSimd, AhdMedianPassSharedByThreadsGivesTheWholeFrame) {
    BandsAgainstWhole<std::uint8_t>(DemosaicAhdRowsByte, WholeAhd8, 8, MedianParts8);
    BandsAgainstWhole<std::uint16_t>(DemosaicAhdRowsUshort, WholeAhd16, 16, MedianParts16);
}

} // namespace
