/*
 * Checks the status codes and pixel results of the Gaussian and mirror wrappers. The Gaussian test
 * follows the order the calls need: ask for the buffer sizes, allocate, initialise the state, then
 * filter with that state and work buffer. The mirror test flips copies of one small frame in place
 * and compares them with the source.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kernels/ipp/ipp_gauss.h"
#include "kernels/ipp/ipp_mirror.h"
#include "platform/aligned_buffer.h"

namespace {

using namespace lvx::ipp;

TEST(IppLayer, GaussianRefusesBadArgumentsAndForeignStates) {
    int filterState = 0, work = 0;
    EXPECT_EQ(IppGaussGetSize({0, 4}, 5, IppDepth::U8, 1, &filterState, &work), IppStatus::BadSize);
    EXPECT_EQ(IppGaussGetSize({4, 4}, 4, IppDepth::U8, 1, &filterState, &work), IppStatus::BadSize);
    EXPECT_EQ(IppGaussGetSize({4, 4}, 5, IppDepth::U8, 2, &filterState, &work), IppStatus::BadArgument);
    EXPECT_EQ(IppGaussGetSize({4, 4}, 5, IppDepth::U8, 1, nullptr, &work), IppStatus::NullPointer);
    ASSERT_EQ(IppGaussGetSize({8, 6}, 5, IppDepth::U16, 3, &filterState, &work), IppStatus::Ok);
    plat::AlignedBuffer s, w;
    ASSERT_TRUE(s.allocate(static_cast<std::size_t>(filterState)));
    ASSERT_TRUE(w.allocate(static_cast<std::size_t>(work)));
    EXPECT_EQ(IppGaussInit({8, 6}, 5, 1.1f, IppBorder::Constant, IppDepth::U16, 3, s.data(), w.data()),
              IppStatus::BadArgument);
    ASSERT_EQ(IppGaussInit({8, 6}, 5, 1.1f, IppBorder::Replicate, IppDepth::U16, 3, s.data(), w.data()),
              IppStatus::Ok);
    // Steps are in bytes: 8 pixels of 3 samples of 2 bytes make the 48 passed below.
    std::vector<std::uint16_t> a(8 * 6 * 3, 100), b(8 * 6 * 3, 0);
    // Wrong channel count or depth for this state, wrong size, short step.
    EXPECT_EQ(IppGaussFilter16uC1(a.data(), 48, b.data(), 48, {8, 6}, 0, s.data(), w.data()),
              IppStatus::BadArgument);
    EXPECT_EQ(IppGaussFilter16uC3(a.data(), 48, b.data(), 48, {8, 5}, 0, s.data(), w.data()),
              IppStatus::BadSize);
    // 46 bytes is one sample short of a full row.
    EXPECT_EQ(IppGaussFilter16uC3(a.data(), 46, b.data(), 48, {8, 6}, 0, s.data(), w.data()),
              IppStatus::BadStep);
    // Checked before the successful call, so it shows that none of the refused calls wrote to the
    // output.
    EXPECT_EQ(b, std::vector<std::uint16_t>(8 * 6 * 3, 0));
    // A flat frame stays flat with the edges repeated.
    ASSERT_EQ(IppGaussFilter16uC3(a.data(), 48, b.data(), 48, {8, 6}, 0, s.data(), w.data()), IppStatus::Ok);
    EXPECT_EQ(b, a);
}

TEST(IppLayer, MirrorAboutEachAxisMovesPixelsOnly) {
    // 3 x 3 pixels of 3 bytes at a step of 12 bytes (3 bytes of padding per row).
    std::vector<std::uint8_t> f(36);
    // Each byte holds its own index, so a moved pixel reveals where it came from.
    for (std::size_t i = 0; i < f.size(); ++i)
        f[i] = static_cast<std::uint8_t>(i);
    const auto px = [](const std::vector<std::uint8_t>& v, int x, int y) { return v[y * 12 + x * 3]; };
    auto h = f;
    ASSERT_EQ(IppMirror8uIR(h.data(), 12, {3, 3}, 3, IppAxis::Horizontal), IppStatus::Ok);
    auto v = f;
    ASSERT_EQ(IppMirror8uIR(v.data(), 12, {3, 3}, 3, IppAxis::Vertical), IppStatus::Ok);
    auto both = f;
    ASSERT_EQ(IppMirror8uIR(both.data(), 12, {3, 3}, 3, IppAxis::Both), IppStatus::Ok);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) {
            // The horizontal axis swaps rows: h at (0, 0) takes byte 24, the start of row 2.
            EXPECT_EQ(px(h, x, y), px(f, x, 2 - y));
            EXPECT_EQ(px(v, x, y), px(f, 2 - x, y));
            EXPECT_EQ(px(both, x, y), px(f, 2 - x, 2 - y));
        }
        // Bytes 9 to 11 of a row are padding and must stay behind when rows swap.
        for (int p = 9; p < 12; ++p) {
            EXPECT_EQ(h[y * 12 + p], f[y * 12 + p]);
            EXPECT_EQ(both[y * 12 + p], f[y * 12 + p]);
        }
    }
    // A row needs 9 bytes, so a step of 8 is too short.
    EXPECT_EQ(IppMirror8uIR(f.data(), 8, {3, 3}, 3, IppAxis::Both), IppStatus::BadStep);
    EXPECT_EQ(IppMirror8uIR(f.data(), 12, {3, 3}, 2, IppAxis::Both), IppStatus::BadArgument);
    EXPECT_EQ(IppMirror16uIR(nullptr, 12, {3, 3}, 1, IppAxis::Both), IppStatus::NullPointer);
}

} // namespace
