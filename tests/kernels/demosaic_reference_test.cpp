// The own demosaic kernels against the reference rules on small frames: every pattern, both byte orders, both
// row orders, 3 and 4 samples, 8 and 16 bits, sizes from 1 x 1 up; untouched samples (fourth sample, row
// padding, frames too small to demosaic) must keep what the buffer held.
#include "core/runtime/cpu_features.h"
#include "core/runtime/log.h"
#include "format/pixel_format.h"
#include "kernels/demosaic/demosaic.h"
#include "kernels/demosaic/demosaic_ahd.h"
#include "kernels/demosaic/demosaic_ppg.h"
#include "tests/kernels/demosaic_reference.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <tuple>

namespace {

using demosaic_ref::Image;
using demosaic_ref::Raw;

// Runs the bilinear, VNG and PPG kernels on random frames and on small hand-made ones. For random
// frames, Check feeds the same samples to a kernel and to its reference and returns the first
// difference as text; RunAll and PpgEveryWidth drive it over sizes, layouts and depths at three
// vector levels. SimdGuard switches those levels through global state, so it must be alive while
// the kernels run. The hand-made cases pin single values that can be worked out on paper.
enum class Method { Bilinear, Vng, Ppg };

// Arguments in order: pattern, channel table, width, height, raw samples, output, bits, samples
// per pixel, top-down flag.
template <typename T>
using Kernel = void (*)(int, const std::uint8_t*, int, int, const T*, T*, std::uint8_t, std::uint8_t, bool);

// The byte and 16-bit kernels take different pointer types, so the branch for the other size has
// to be discarded at compile time.
template <typename T> Kernel<T> KernelOf(Method m) {
    if constexpr (sizeof(T) == 1) {
        return m == Method::Bilinear ? DemosaicBilinearByte
                                     : (m == Method::Vng ? DemosaicVngByte : DemosaicPpgByte);
    } else {
        return m == Method::Bilinear ? DemosaicBilinearUshort
                                     : (m == Method::Vng ? DemosaicVngUshort : DemosaicPpgUshort);
    }
}

Image Reference(Method m, const Raw& p, int maxval) {
    switch (m) {
    case Method::Bilinear:
        return demosaic_ref::Bilinear(p, maxval);
    case Method::Vng:
        return demosaic_ref::Vng(p, maxval);
    default:
        return demosaic_ref::Ppg(p, maxval);
    }
}

// Vector levels: 0 plain code, 1 the 128-bit bodies (256-bit ones off), 2 everything the processor has.
struct SimdGuard {
    // Saved by the member initialiser, before the constructor body changes the global.
    std::uint32_t flags = g_optionFlags;
    // Detection runs first, so that it cannot undo the cleared AVX2 flag of level 1.
    explicit SimdGuard(int level) {
        DetectCpuFeatures();
        g_optionFlags = level > 0 ? (flags | FLAG_SIMD) : (flags & ~FLAG_SIMD);
        if (level == 1) g_cpuAVX2 = 0;
    }
    ~SimdGuard() {
        // Nothing else here restores g_cpuAVX2, so detection runs again once the flags are back.
        g_optionFlags = flags;
        DetectCpuFeatures();
    }
};

// Runs one kernel and compares every sample of the buffer with the reference; returns the failures.
template <typename T>
std::string Check(Method m, int w, int h, int pattern, bool bgr, bool topDown, int spp, int bits, int rawMax,
                  std::uint32_t seed) {
    // The standard fixes this generator's output, and a plain remainder is used instead of a
    // library distribution, so a seed gives the same frame on any platform.
    std::mt19937 rng(seed);
    std::vector<int> samples(static_cast<std::size_t>(w) * h);
    for (int& s : samples)
        s = static_cast<int>(rng() % (rawMax + 1));
    std::vector<T> raw(samples.begin(), samples.end());
    const std::size_t stride = demosaic_ref::OutStride<T>(w, spp);
    const T sentinel = static_cast<T>(sizeof(T) == 1 ? 0xA5 : 0xA5A5);
    // The 8 extra samples let the comparison notice writes past the last row.
    std::vector<T> out(stride * h + 8, sentinel);
    const BayerChannelTable table = MakeBayerChannelTable(bgr);
    KernelOf<T>(m)(pattern, table.entry, w, h, raw.data(), out.data(), static_cast<std::uint8_t>(bits),
                   static_cast<std::uint8_t>(spp), topDown);
    const int maxval = (1 << bits) - 1;
    const Image ref = Reference(m, Raw{w, h, pattern, samples}, maxval);
    return demosaic_ref::CompareWithReference(out, ref, spp, bgr, topDown, sentinel);
}

struct Size {
    int w, h;
};
// Covers frames under 4 pixels, 4 x 4 where the ring is everything, 5 x 5 with a single pixel
// inside it, and odd sides. Widths 20, 37 and 42 leave 16, 33 and 38 columns inside the ring.
const Size kSizes[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {1, 5}, {5, 1},  {3, 6},  {4, 5},  {5, 4},
                       {5, 5}, {6, 5}, {5, 6}, {7, 7}, {8, 6}, {9, 11}, {20, 7}, {37, 9}, {42, 10}};

template <typename T> void RunAll(Method m, std::initializer_list<std::pair<int, int>> depths) {
    std::uint32_t seed = 1;
    for (int simd : {0, 1, 2}) {
        // Scoped to one pass of the loop, so its destructor restores the flags before the next
        // level is set.
        SimdGuard guard(simd);
        for (const auto& [bits, rawMax] : depths)
            for (const Size& s : kSizes)
                for (int pattern = 0; pattern < 4; ++pattern)
                    for (bool bgr : {true, false})
                        for (bool topDown : {true, false})
                            for (int spp : {3, 4}) {
                                const std::string err =
                                    Check<T>(m, s.w, s.h, pattern, bgr, topDown, spp, bits, rawMax, ++seed);
                                // Stops at the first mismatch by returning from RunAll; the
                                // guard's destructor still runs.
                                ASSERT_TRUE(err.empty())
                                    << err << " | " << s.w << "x" << s.h << " pattern " << pattern << " bgr "
                                    << bgr << " topDown " << topDown << " spp " << spp << " bits " << bits
                                    << " simd " << simd;
                            }
    }
}

TEST(DemosaicReference, Bilinear8) {
    RunAll<std::uint8_t>(Method::Bilinear, {{8, 255}});
}
TEST(DemosaicReference, Bilinear16) {
    // Samples up to 5000 at 12 bits exceed 4095, so the caps on the means come into play.
    RunAll<std::uint16_t>(Method::Bilinear, {{12, 5000}, {16, 65535}, {10, 1023}});
}
TEST(DemosaicReference, Vng8) {
    RunAll<std::uint8_t>(Method::Vng, {{8, 255}});
}
TEST(DemosaicReference, Vng16) {
    RunAll<std::uint16_t>(Method::Vng, {{12, 5000}, {16, 65535}});
}
TEST(DemosaicReference, Ppg8) {
    RunAll<std::uint8_t>(Method::Ppg, {{8, 255}});
}
TEST(DemosaicReference, Ppg16) {
    RunAll<std::uint16_t>(Method::Ppg, {{12, 5000}, {16, 65535}});
}

// PPG's row bodies work in blocks of 16 columns with a plain tail: every width from 1 to 130 (odd heights),
// every pattern, at each vector level.
TEST(DemosaicReference, PpgEveryWidth) {
    std::uint32_t seed = 7;
    for (int simd : {0, 1, 2}) {
        SimdGuard guard(simd);
        for (int w = 1; w <= 130; ++w) {
            // Gives 5, 7 or 9 rows, so there is a row inside the ring at every width.
            const int h = 5 + 2 * (w % 3);
            const int pattern = w % 4;
            const bool bgr = (w & 1) != 0;
            // Changes every four widths while the pattern changes at each one, so every pattern
            // meets both sample counts.
            const int spp = 3 + (w / 4) % 2;
            std::string err =
                Check<std::uint8_t>(Method::Ppg, w, h, pattern, bgr, w % 3 != 0, spp, 8, 255, ++seed);
            ASSERT_TRUE(err.empty()) << err << " | 8-bit width " << w << " simd " << simd;
            const int bits = w % 2 ? 16 : 12;
            err = Check<std::uint16_t>(Method::Ppg, w, h, pattern, bgr, true, spp, bits, (1 << bits) - 1,
                                       ++seed);
            ASSERT_TRUE(err.empty()) << err << " | 16-bit width " << w << " simd " << simd;
        }
    }
}

// Frames made for the named cases below: w x h samples, BGR order, top-down, 3 samples.
template <typename T>
std::vector<T> RunKernel(Method m, int pattern, int w, int h, const std::vector<T>& raw, int bits) {
    std::vector<T> out(demosaic_ref::OutStride<T>(w, 3) * h, 0);
    // The table is a temporary that lives until the end of this statement, so the pointer is valid
    // throughout the call.
    KernelOf<T>(m)(pattern, MakeBayerChannelTable(true).entry, w, h, raw.data(), out.data(),
                   static_cast<std::uint8_t>(bits), 3, true);
    return out;
}

TEST(DemosaicReference, FlatMosaicStaysFlat) {
    for (Method m : {Method::Bilinear, Method::Vng, Method::Ppg})
        for (int pattern = 0; pattern < 4; ++pattern) {
            // Nine pixels make 27 samples, padded to 28, so the loops step by 28 and leave out the
            // padding.
            const auto out = RunKernel<std::uint8_t>(m, pattern, 9, 7, std::vector<std::uint8_t>(63, 77), 8);
            for (int r = 0; r < 7; ++r)
                for (int i = 0; i < 27; ++i)
                    ASSERT_EQ(out[r * 28 + i], 77) << static_cast<int>(m);
        }
}

TEST(DemosaicReference, BayerPlacementOfPatternZero) {
    // Pattern 0 with BGR order: the red sample at row 0, column 1 lands in sample 2, the blue one at row 1,
    // column 0 in sample 0.
    std::vector<std::uint8_t> raw(36, 10);
    // Index 1 is (0, 1) and index 6 is (1, 0) in a frame 6 wide. Both lie in the ring, where the
    // own sample is copied unaveraged.
    raw[1] = 200;
    raw[6] = 99;
    const auto out = RunKernel<std::uint8_t>(Method::Bilinear, 0, 6, 6, raw, 8);
    const int stride = 20;
    EXPECT_EQ(out[0 * stride + 1 * 3 + 2], 200);
    EXPECT_EQ(out[1 * stride + 0 * 3 + 0], 99);
}

TEST(DemosaicReference, BilinearGreenAveragesWithUpperLeftGreen) {
    // Pattern 1 (RGGB): (2, 3) is a green site; its upper-left neighbour (1, 2) is green too.
    std::vector<std::uint8_t> raw(49, 60);
    raw[2 * 7 + 3] = 100;
    raw[1 * 7 + 2] = 50;
    const auto out = RunKernel<std::uint8_t>(Method::Bilinear, 1, 7, 7, raw, 8);
    // (100 + 50) >> 1 = 75; the row stride is 21 samples padded to 24.
    EXPECT_EQ(out[2 * 24 + 3 * 3 + 1], 75);
}

TEST(DemosaicReference, RingCopiesOwnSampleAndCapsMeans) {
    // 12-bit samples of 5000 at every site: the own sample is copied, the means are capped at 4095.
    const auto out =
        RunKernel<std::uint16_t>(Method::Bilinear, 1, 6, 6, std::vector<std::uint16_t>(36, 5000), 12);
    EXPECT_EQ(out[0], 4095); // blue at the red site (0, 0)
    EXPECT_EQ(out[1], 4095); // green
    EXPECT_EQ(out[2], 5000); // red, its own sample
}

// The height of 9 is ample, so the width of 3 alone must stop the kernels. Bilinear is left out
// because it fills such frames.
TEST(DemosaicReference, FramesUnderFourPixelsStayUntouchedByVngAndPpg) {
    for (Method m : {Method::Vng, Method::Ppg}) {
        std::vector<std::uint8_t> raw(3 * 9, 50);
        std::vector<std::uint8_t> out(12 * 9, 0xEE);
        KernelOf<std::uint8_t>(m)(1, MakeBayerChannelTable(true).entry, 3, 9, raw.data(), out.data(), 8, 3,
                                  true);
        for (auto v : out)
            ASSERT_EQ(v, 0xEE);
    }
}

TEST(DemosaicReference, HueTransit) {
    using lvx::demosaic::HueTransit;
    EXPECT_EQ(HueTransit(10, 20, 30, 100, 200), 150);
    // Green peaks in the middle, so the mean branch applies: 150 + (80 - 40) / 4 = 160.
    EXPECT_EQ(HueTransit(10, 40, 30, 100, 200), 160);
    EXPECT_EQ(HueTransit(30, 30, 30, 100, 201), 150); // equal end greens: the mean branch
    EXPECT_EQ(HueTransit(10, 5, 10, 0, 0), -2);       // (2*5 - 20) / 4 rounds toward zero
    // The product -59908 * -38627 is 2314066316, above the 32-bit signed limit of 2147483647, so
    // this case fails if the arithmetic is done in 32 bits.
    EXPECT_EQ(HueTransit(53554, 14927, 7982, 62070, 2162), 11292);
}

} // namespace

namespace {

TEST(DemosaicReference, BorderPassAloneFillsAFourByFourFrame) {
    std::vector<std::uint8_t> raw(16);
    for (int i = 0; i < 16; ++i)
        raw[i] = static_cast<std::uint8_t>(i * 13);
    const BayerChannelTable t = MakeBayerChannelTable(true);
    // The different fill values make a colour sample that both kernels skip show up as a mismatch.
    // The fourth samples keep their fill, so the loop passes over them.
    std::vector<std::uint8_t> border(16 * 4, 1), bilinear(16 * 4, 2);
    DemosaicBorderByte(2, t.entry, raw.data(), border.data(), 4, 4, 8, 4, false);
    DemosaicBilinearByte(2, t.entry, 4, 4, raw.data(), bilinear.data(), 8, 4, false);
    for (int i = 0; i < 64; ++i)
        if (i % 4 != 3) {
            EXPECT_EQ(border[i], bilinear[i]) << i;
        }
    // The largest sample is 15 * 13 = 195, below the cap at 8 and at 12 bits, so both depths must
    // agree. The index maps 3 samples per pixel onto 4.
    std::vector<std::uint16_t> raw16(raw.begin(), raw.end()), b16(16 * 3, 9);
    DemosaicBorderUshort(2, t.entry, raw16.data(), b16.data(), 4, 4, 12, 3, false);
    for (int i = 0; i < 48; ++i)
        EXPECT_EQ(b16[i], border[(i / 3) * 4 + i % 3]) << i;
}

TEST(DemosaicReference, ArgumentsOutsideTheContractWriteNothing) {
    const std::vector<std::uint8_t> raw(64, 50);
    std::vector<std::uint8_t> out(8 * 4 * 8, 0xEE);
    const BayerChannelTable t = MakeBayerChannelTable(true);
    AhdWorkspaceByte ws;
    // Steps just outside each limit: patterns 4 and -1, 2 and 5 samples per pixel, a zero width
    // and a negative height. One scan after the four calls is enough, as none may write.
    for (auto [pattern, w, h, spp] :
         {std::tuple{4, 8, 8, 3}, std::tuple{-1, 8, 8, 3}, std::tuple{1, 8, 8, 2}, std::tuple{1, 8, 8, 5},
          std::tuple{1, 0, 8, 3}, std::tuple{1, 8, -3, 3}}) {
        const auto s = static_cast<std::uint8_t>(spp);
        DemosaicBilinearByte(pattern, t.entry, w, h, raw.data(), out.data(), 8, s, true);
        DemosaicVngByte(pattern, t.entry, w, h, raw.data(), out.data(), 8, s, true);
        DemosaicPpgByte(pattern, t.entry, w, h, raw.data(), out.data(), 8, s, true);
        DemosaicAhdByte(ws, pattern, t.entry, w, h, raw.data(), out.data(), 8, s, true);
        for (auto v : out)
            ASSERT_EQ(v, 0xEE) << pattern << " " << w << "x" << h << " spp " << spp;
    }
}

} // namespace
