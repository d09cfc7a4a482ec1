// The vector bodies of the demosaic kernels against the plain code on random frames of many sizes, every
// pattern, byte order, row order and sample count: the outputs must be identical byte for byte.
#include "core/runtime/cpu_features.h"
#include "core/runtime/log.h"
#include "format/pixel_format.h"
#include "kernels/demosaic/demosaic.h"
#include "kernels/demosaic/demosaic_ahd.h"
#include "tests/kernels/demosaic_reference.h"
#include "tests/kernels/kernel_test_util.h"
#include "tests/support/watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Level {
    std::string name;
    bool simd; // false: the plain code (the SIMD permission cleared)
    kt::CpuConfig cpu;
};

// The plain code, then every vector level the processor has, widest first, down to plain SSE2
// (kt::CpuConfigs).
std::vector<Level> Levels() {
    std::vector<Level> levels{{"plain", false, kt::CpuConfigs().back()}};
    for (const kt::CpuConfig& c : kt::CpuConfigs())
        levels.push_back({c.name, true, c});
    return levels;
}

// The processor flags and the SIMD permission of a level while it lives.
class LevelScope {
  public:
    explicit LevelScope(const Level& lv) : cpu_(lv.cpu) {
        if (!lv.simd) g_optionFlags &= ~FLAG_SIMD;
    }

  private:
    kt::CpuScope cpu_;
};

template <typename T>
using Kernel = void (*)(int, const std::uint8_t*, int, int, const T*, T*, std::uint8_t, std::uint8_t, bool);

template <typename T>
std::vector<T> RunAt(const Level& lv, Kernel<T> k, int pattern, bool bgr, int w, int h,
                     const std::vector<T>& raw, int bits, int spp, bool topDown) {
    const LevelScope scope(lv);
    const std::size_t stride = demosaic_ref::OutStride<T>(w, spp);
    std::vector<T> out(stride * h, static_cast<T>(0x3C3C));
    k(pattern, MakeBayerChannelTable(bgr).entry, w, h, raw.data(), out.data(),
      static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(spp), topDown);
    return out;
}

// How a test frame's samples are drawn: uniform up to `top`, or (extremes) only 0 and `top`, which gives the
// largest gradients and sums, or (constant) `top` everywhere; with `peaks` set, about one sample in 2000 is
// drawn above `top` instead, up to the kernel's maxval.
struct Samples {
    const char* name;
    int bits;
    int top;
    bool extremes = false;
    bool peaks = false;
    bool constant = false;
};

// One frame at every level against the plain code, in every pattern, byte order, sample count and row order.
template <typename T>
void CompareFrame(Kernel<T> kernel, const std::vector<Level>& levels, const char* name, int w, int h,
                  const std::vector<T>& raw, int bits) {
    for (int pattern = 0; pattern < 4; ++pattern)
        for (bool bgr : {true, false})
            for (int spp : {3, 4})
                for (bool topDown : {true, false}) {
                    const auto want =
                        RunAt<T>(levels[0], kernel, pattern, bgr, w, h, raw, bits, spp, topDown);
                    for (std::size_t i = 1; i < levels.size(); ++i)
                        ASSERT_EQ(RunAt<T>(levels[i], kernel, pattern, bgr, w, h, raw, bits, spp, topDown),
                                  want)
                            << name << " " << levels[i].name << " " << w << "x" << h << " pattern " << pattern
                            << " spp " << spp;
                }
}

template <typename T>
void Compare(Kernel<T> kernel, const Samples& d, std::initializer_list<int> heights = {5, 6, 9}) {
    const std::vector<Level> levels = Levels();
    std::mt19937 rng(11);
    const int maxval = (1 << d.bits) - 1;
    auto draw = [&]() -> T {
        if (d.peaks && rng() % 2000 == 0) return static_cast<T>(d.top + 1 + rng() % (maxval - d.top));
        if (d.constant) return static_cast<T>(d.top);
        if (d.extremes) return static_cast<T>(rng() % 2 ? d.top : 0);
        return static_cast<T>(rng() % (d.top + 1));
    };
    const int widths[] = {5,  6,  17, 18, 19, 20, 21,  33,  34,  35,  36,
                          37, 50, 64, 65, 66, 67, 100, 129, 257, 292, 549};
    for (int w : widths)
        for (int h : heights) {
            std::vector<T> raw(static_cast<std::size_t>(w) * h);
            for (T& v : raw)
                v = draw();
            CompareFrame(kernel, levels, d.name, w, h, raw, d.bits);
            if (::testing::Test::HasFatalFailure()) return;
        }
}

const Samples kSamples8[] = {{"8-bit", 8, 255}, {"8-bit extremes", 8, 255, true}};
const Samples kSamples16[] = {
    {"16-bit", 16, 65535},
    {"16-bit extremes", 16, 65535, true},
    {"12-bit", 12, 4095},
    {"12-bit extremes", 12, 4095, true},
    // 12-bit samples in a 16-bit frame: the kernels may work them in narrower lanes, but not past a larger
    // one.
    {"12-bit extremes, maxval 65535", 16, 4095, true},
    {"12-bit with peaks", 16, 4095, false, true},
    {"12-bit extremes with peaks", 16, 4095, true, true},
    // 13-bit samples: one bit past what the narrower lanes hold, in a 13-bit and in a 16-bit frame.
    {"13-bit", 13, 8191},
    {"13-bit, maxval 65535", 16, 8191},
    {"13-bit extremes, maxval 65535", 16, 8191, true},
    {"constant 8191", 16, 8191, false, false, true},
};

TEST(DemosaicSimd, Bilinear8) {
    for (const Samples& d : kSamples8)
        Compare<std::uint8_t>(DemosaicBilinearByte, d);
}
TEST(DemosaicSimd, Vng8) {
    for (const Samples& d : kSamples8)
        Compare<std::uint8_t>(DemosaicVngByte, d);
}
TEST(DemosaicSimd, Ppg8) {
    for (const Samples& d : kSamples8)
        Compare<std::uint8_t>(DemosaicPpgByte, d);
}

// A 12-bit frame with one sample past 12 bits, at every place in turn: a vector body that works runs of
// columns in narrower lanes when their samples allow must see that sample from every pixel it reaches.
TEST(DemosaicSimd, Vng16OneLargeSampleAnywhere) {
    const std::vector<Level> levels = Levels();
    std::mt19937 rng(31);
    const int w = 300, h = 5;
    std::vector<std::uint16_t> raw(static_cast<std::size_t>(w) * h);
    for (auto& v : raw)
        v = static_cast<std::uint16_t>(rng() % 2 ? 4095 : 0);
    for (std::size_t at = 0; at < raw.size(); ++at) {
        std::vector<std::uint16_t> one = raw;
        one[at] = 0xFFFF;
        const auto want = RunAt<std::uint16_t>(levels[0], DemosaicVngUshort, 1, true, w, h, one, 16, 3, true);
        for (std::size_t i = 1; i < levels.size(); ++i)
            ASSERT_EQ(RunAt<std::uint16_t>(levels[i], DemosaicVngUshort, 1, true, w, h, one, 16, 3, true),
                      want)
                << levels[i].name << " row " << at / w << " column " << at % w;
    }
}

// PPG's hue transit x1 + (x3 - x1) * (g2 - g1) / (g3 - g1) where single precision alone is one off: each row
// of the table a quotient (x3 - x1) * b / d with b = g2 - g1, d = g3 - g1, put four ways (greens rising or
// falling, x rising or falling) at the green sites of a frame whose rows repeat every two, where the green
// found at each red or blue site is the green above and below it: just below 2^24 for |x3 - x1| * d, where
// single precision is exact, just above, and at the top of the 16-bit range.
TEST(DemosaicSimd, PpgHueTransitsWhereSinglePrecisionIsOneOff) {
    struct Transit {
        int a, b, d; // (x3 - x1) * b / d: a * d, then the quotient's remainder
    };
    const Transit kTransits[] = {
        {22764, 222, 737},     // 16777068, remainder d - 1
        {2571, 1893, 6524},    // 16773204, remainder d - 1
        {2511, 6689, 6740},    // 16924140: single precision gives 2492 for 2491
        {2049, 8191, 8195},    // 16791555, the least above 2^24 found to be one off: 2048 for 2047
        {65338, 45138, 57388}, // 3749617144: 51391 for 51390
        {64696, 56101, 64441}, // 4169074936: 56323 for 56322
    };
    // Per transit four columns from an even one, c: the other colour at c and c + 2 (x1, x3) in even rows and
    // the greens there (g1, g3) in odd rows; the green site c + 1 of even rows holds g2.
    constexpr int kMid = 30000;
    const int w = 8 + 4 * 4 * static_cast<int>(std::size(kTransits)), h = 8;
    std::vector<std::uint16_t> rows(2 * static_cast<std::size_t>(w), kMid);
    int c = 4;
    for (const Transit& t : kTransits)
        for (int way = 0; way < 4; ++way, c += 4) {
            const bool greensFall = way & 1, xFalls = way & 2;
            const int g1 = greensFall ? 65535 - (65535 - t.d) / 2 : (65535 - t.d) / 2;
            const int x1 = xFalls ? 65535 : 0;
            rows[c] = static_cast<std::uint16_t>(x1);
            rows[c + 2] = static_cast<std::uint16_t>(xFalls ? x1 - t.a : x1 + t.a);
            rows[c + 1] = static_cast<std::uint16_t>(greensFall ? g1 - t.b : g1 + t.b);
            rows[w + c] = static_cast<std::uint16_t>(g1);
            rows[w + c + 2] = static_cast<std::uint16_t>(greensFall ? g1 - t.d : g1 + t.d);
        }
    std::vector<std::uint16_t> raw(static_cast<std::size_t>(w) * h);
    for (int r = 0; r < h; ++r)
        std::copy_n(rows.begin() + (r % 2) * w, w, raw.begin() + static_cast<std::ptrdiff_t>(r) * w);
    CompareFrame<std::uint16_t>(DemosaicPpgUshort, Levels(), "hue transits", w, h, raw, 16);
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
    const std::vector<Level> levels = Levels();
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
            std::vector<T> got(want.size(), static_cast<T>(0x3C3C));
            const LevelScope scope(lv);
            // Bands of 1, 2 and 3 rows in turn, the last one taking the rest.
            for (int r = 0, n = 1; r < h; r += n, n = n % 3 + 1)
                rows(pattern, MakeBayerChannelTable(bgr).entry, w, h, raw.data(), got.data(),
                     static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(spp), topDown, r,
                     std::min(h, r + n));
            if (finish)
                finish(w, h, got.data(), static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(spp),
                       topDown);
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

// AHD's vector bodies, among them the median pass over batches of as many rows as a vector has 32-bit lanes:
// frames of several batches at every level, and of a batch and a part of one.
TEST(DemosaicSimd, Ahd8) {
    for (const Samples& d : kSamples8)
        Compare<std::uint8_t>(WholeAhd8, d, {7, 40});
}
// The 16-bit kernels take longest: each row of the sample table is a case of its own, so that a program run
// in shards runs them side by side.
class DemosaicSimd16 : public ::testing::TestWithParam<std::size_t> {};
TEST_P(DemosaicSimd16, Bilinear) {
    Compare<std::uint16_t>(DemosaicBilinearUshort, kSamples16[GetParam()]);
}
TEST_P(DemosaicSimd16, Vng) {
    Compare<std::uint16_t>(DemosaicVngUshort, kSamples16[GetParam()]);
}
TEST_P(DemosaicSimd16, Ppg) {
    Compare<std::uint16_t>(DemosaicPpgUshort, kSamples16[GetParam()]);
}
TEST_P(DemosaicSimd16, Ahd) {
    Compare<std::uint16_t>(WholeAhd16, kSamples16[GetParam()], {7, 40});
}
INSTANTIATE_TEST_SUITE_P(Samples, DemosaicSimd16, ::testing::Range<std::size_t>(0, std::size(kSamples16)));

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
