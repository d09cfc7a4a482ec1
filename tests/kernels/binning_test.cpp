/*
 * Checks the in-place binning kernels, which replace f x f windows of a frame with their average
 * or saturated sum and pack the results at the front of the same buffer. A slow direct sum gives
 * the expected output for random frames, and the kernels run on those under each processor
 * configuration the helper lists. Hand-worked frames pin down index mapping, saturation and
 * truncation, and frames too small for any output must stay unchanged. Expected values have to be
 * computed before the kernel call, because the call overwrites its input.
 */
#include "kernels/binning/software_binning.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/kernels/kernel_test_util.h"

namespace {

// Out-of-place reference: direct sum of each output's f x f input samples.
template <class T>
std::vector<T> Reference(const std::vector<T>& in, int w, int h, int f, bool avg, int bits, bool bayer) {
    // Both output sides are rounded down to even, so Bayer phases stay in pairs: w = 23 with f = 2
    // gives 11, then 10 columns.
    const int wo = (w / f) & ~1, ho = (h / f) & ~1;
    std::vector<T> out;
    const std::uint32_t maxval = (1u << bits) - 1;
    for (int i = 0; i < ho; ++i)
        for (int j = 0; j < wo; ++j) {
            std::uint32_t sum = 0;
            for (int k = 0; k < f; ++k)
                for (int l = 0; l < f; ++l) {
                    int r, c;
                    if (bayer) {
                        // Samples of one Bayer phase lie two apart. For f = 3, output row 1 sums
                        // input rows 1, 3, 5 and output row 2 sums rows 6, 8, 10. The last row
                        // read is f * ho - 1, inside the frame.
                        r = 2 * f * (i / 2) + (i % 2) + 2 * k;
                        c = 2 * f * (j / 2) + (j % 2) + 2 * l;
                    } else {
                        r = f * i + k;
                        c = f * j + l;
                    }
                    sum += in[r * w + c];
                }
            // An average cannot exceed the sample range, so only sums are limited to maxval.
            out.push_back(static_cast<T>(avg ? sum / (f * f) : std::min(sum, maxval)));
        }
    return out;
}

// The frame sizes binned for a factor: small, odd and wide ones; for the factor 2, whose kernels have vector
// bodies, also output rows (even, as every binned width) on both sides of one and two vectors of 8, 16 and 32
// samples.
std::vector<std::pair<int, int>> SizesFor(int f) {
    std::vector<std::pair<int, int>> sizes = {{2 * f, 2 * f}, {10 * f + 3, 4 * f + 1}, {70 * f + 5, 6 * f}};
    // An odd wo makes an odd input width: 7 gives 15 columns, which bin to 6. Heights cycle
    // through 6, 9 and 12, giving 2, 4 and 6 output rows.
    if (f == 2)
        for (int wo : {6, 7, 8, 9, 15, 16, 17, 18, 30, 31, 32, 33, 34, 63, 64, 66})
            sizes.push_back({2 * wo + wo % 2, 6 + 3 * (wo % 3)});
    return sizes;
}

TEST(Binning, EveryKernelAgainstADirectSum) {
    std::mt19937 rng(21);
    for (const auto& cfg : kt::CpuConfigs()) {
        kt::CpuScope scope(cfg);
        for (int f = 2; f <= 8; ++f)
            for (bool avg : {true, false})
                for (bool bayer : {false, true})
                    for (auto [w, h] : SizesFor(f)) {
                        SCOPED_TRACE(cfg.name + " f=" + std::to_string(f) + (avg ? " avg" : " sum") +
                                     (bayer ? " bayer " : " mono ") + std::to_string(w) + "x" +
                                     std::to_string(h));
                        const std::size_t n = std::size_t(w) * h;
                        std::vector<std::uint8_t> b(n);
                        // Sums draw samples up to 15: factors 2 to 4 reach at most 16 * 15 = 240
                        // and stay exact, while factor 8 can reach 960 and saturates.
                        for (auto& v : b)
                            v = static_cast<std::uint8_t>(avg ? rng() : rng() % 16);
                        const auto wantB = Reference(b, w, h, f, avg, 8, bayer);
                        BinKernelByte(f, avg)(b.data(), w, h, 8, bayer);
                        ASSERT_EQ(std::vector<std::uint8_t>(b.begin(), b.begin() + wantB.size()), wantB);

                        for (int bits : {12, 16}) {
                            std::vector<std::uint16_t> u(n);
                            for (auto& v : u)
                                v = static_cast<std::uint16_t>(rng() % (1u << bits));
                            const auto wantU = Reference(u, w, h, f, avg, bits, bayer);
                            BinKernelUshort(f, avg)(u.data(), w, h, static_cast<std::uint8_t>(bits), bayer);
                            ASSERT_EQ(std::vector<std::uint16_t>(u.begin(), u.begin() + wantU.size()), wantU);
                        }
                    }
    }
}

TEST(Binning, IndexMappingSaturationAndTruncation) {
    // w = 10, f = 3 on a Bayer frame: two output columns from input columns {0, 2, 4} and {1, 3, 5}.
    std::vector<std::uint8_t> f(10 * 6, 0);
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 10; ++c)
            f[r * 10 + c] = static_cast<std::uint8_t>(c < 6 ? (c % 2 ? 20 : 10) : 200);
    Bin3AvgByte(f.data(), 10, 6, 0, 1);
    EXPECT_EQ(f[0], 10);
    EXPECT_EQ(f[1], 20);
    EXPECT_EQ(f[2], 10); // second output row (rows 1, 3, 5)

    // h = 7, f = 2: 3 rounded down to 2 rows; 4 x 4 output from an 8 x 7 frame of ones summed.
    std::vector<std::uint8_t> g(8 * 7, 100);
    Bin2SumByte(g.data(), 8, 7, 8, 0);
    for (int i = 0; i < 2 * 4; ++i)
        EXPECT_EQ(g[i], 255); // four samples of 100 saturate
    // 4 * 2000 = 8000 fits the 16-bit type, so 4095 can only come from the depth argument of 12.
    std::vector<std::uint16_t> u(4 * 4, 2000);
    Bin2SumUshort(u.data(), 4, 4, 12, 1);
    EXPECT_EQ(u[0], 4095);

    std::vector<std::uint8_t> t4(4 * 4, 1);
    t4[1] = 2;
    Bin2AvgByte(t4.data(), 4, 4, 0, 0);
    EXPECT_EQ(t4[0], 1); // 1, 2, 1, 1 -> 5 / 4 truncated
}

TEST(Binning, FramesSmallerThanTwoWindowsWriteNothing) {
    for (int f = 2; f <= 8; ++f) {
        std::vector<std::uint8_t> b(std::size_t(2 * f - 1) * 40, 77);
        const auto before = b;
        // (2f - 1) / f is 1, which rounds down to 0 output columns; the second call does the same
        // with the height.
        BinKernelByte(f, true)(b.data(), 2 * f - 1, 40, 8, 1);
        EXPECT_EQ(b, before);
        std::vector<std::uint16_t> u(std::size_t(40) * (2 * f - 1), 77);
        const auto beforeU = u;
        BinKernelUshort(f, false)(u.data(), 40, 2 * f - 1, 12, 0);
        EXPECT_EQ(u, beforeU);
    }
    EXPECT_EQ(BinKernelByte(1, true), nullptr);
    EXPECT_EQ(BinKernelUshort(9, false), nullptr);
}

} // namespace
