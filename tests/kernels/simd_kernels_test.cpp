/*
 * Tests the pixel kernels for negation, subtraction, shifting to 8 bits, gain, unsharp combining
 * and clamping. The randomised tests walk the vector levels the processor can execute, set the
 * flags for one level with CpuScope, fill misaligned buffers, work out the expected samples in a
 * plain loop and compare the buffers after the call. CpuConfigs sets the detected flags itself, so
 * it has to run before a scope is opened, as the range loops do. Kernels that lack a body at some
 * level must return false there and leave their output alone. Seeds are fixed, so a failure
 * repeats on the same processor.
 */
#include "kernels/simd/pixel_kernels.h"

#include <gtest/gtest.h>

#include "tests/kernels/kernel_test_util.h"

namespace {

using kt::Buf;
using kt::CpuConfigs;
using kt::CpuScope;

// Narrow rows, rows on both sides of 32 samples, and rows of 67 and 130 that leave a remainder
// after whole blocks of 64.
const std::uint32_t kWidths[] = {1, 2, 3, 5, 8, 31, 33, 64, 67, 130};
const std::uint8_t kSpps[] = {1, 3, 4};
const std::uint32_t kHeights[] = {1, 3, 4};
// Byte offsets from a 64-byte boundary. Tests of 16-bit samples clear the lowest bit, so 17
// becomes 16 and the samples stay aligned to their type.
const std::size_t kOffsets[] = {0, 1, 2, 3, 5, 8, 16, 17, 30};

// Largest sample value for a bit depth: 10 gives 1023 and 12 gives 4095. Depths from 16 up take
// the fixed value, which also keeps the shift within the width of the type.
std::uint32_t MaxOf(unsigned bits) {
    return bits >= 16 ? 0xFFFFu : (1u << bits) - 1;
}

TEST(SimdKernels, NegativeInvertsEveryRowSampleAndKeepsPadding) {
    std::mt19937 rng(1);
    for (const auto& cfg : CpuConfigs()) {
        CpuScope scope(cfg);
        for (std::uint32_t w : kWidths)
            for (std::uint8_t spp : kSpps)
                for (std::uint32_t h : kHeights)
                    for (std::size_t off : kOffsets) {
                        SCOPED_TRACE(cfg.name + " w=" + std::to_string(w) + " spp=" + std::to_string(spp) +
                                     " h=" + std::to_string(h) + " off=" + std::to_string(off));
                        // Both strides count samples and round a row up to a multiple of four
                        // bytes. One pixel of 3 samples gives n = 3, s8 = 4 and s16 = 4, so one
                        // sample of padding follows each row.
                        const std::size_t n = std::size_t{w} * spp, s8 = kt::Stride8(n),
                                          s16 = kt::Stride16(n);
                        // Both entry points run at every level, so the one named Avx2 must also
                        // give the right result while the AVX2 flag is off.
                        for (int avx = 0; avx < 2; ++avx) {
                            // The padding is random too and is copied into the expected buffer, so
                            // a kernel that touches it fails the comparison.
                            Buf<std::uint8_t> b(s8 * h, off, rng);
                            auto want = b.copy();
                            for (std::size_t y = 0; y < h; ++y)
                                for (std::size_t i = 0; i < n; ++i)
                                    want[y * s8 + i] = static_cast<std::uint8_t>(255 - want[y * s8 + i]);
                            (avx ? SimdNegativeByteAvx2 : SimdNegativeByteSse)(b.data(), w, h, spp);
                            ASSERT_EQ(b.copy(), want);
                        }
                        for (unsigned bits : {10u, 12u, 16u})
                            for (int avx = 0; avx < 2; ++avx) {
                                Buf<std::uint16_t> b(s16 * h, off & ~std::size_t{1}, rng);
                                auto want = b.copy();
                                // Samples use the full 16 bits, so many exceed the maximum and
                                // wrap modulo 65536. At 10 bits a sample of 2000 becomes 1023 -
                                // 2000 = -977, stored as 64559.
                                for (std::size_t y = 0; y < h; ++y)
                                    for (std::size_t i = 0; i < n; ++i)
                                        want[y * s16 + i] =
                                            static_cast<std::uint16_t>(MaxOf(bits) - want[y * s16 + i]);
                                (avx ? SimdNegativeUshortAvx2 : SimdNegativeUshortSse)(
                                    b.data(), w, h, spp, static_cast<std::uint8_t>(bits));
                                ASSERT_EQ(b.copy(), want);
                            }
                    }
    }
}

// Runs long enough for the 8-bit bodies to walk them in parts side by side: one run of a frame without
// padding and rows of a frame with padding, each at buffer offsets around the vector sizes.
TEST(SimdKernels, NegativeOfLongRunsInvertsEverySample) {
    std::mt19937 rng(8);
    // The first frame has rows of 4097 * 4 = 16388 bytes, already a multiple of four, so its 81940
    // bytes form one run. The others have rows of 49233 and 90003 bytes, padded by 3 bytes and 1
    // byte.
    const struct {
        std::uint32_t w, h;
        std::uint8_t spp;
    } frames[] = {{4097, 5, 4}, {16411, 2, 3}, {30001, 2, 3}};
    for (const auto& cfg : CpuConfigs()) {
        CpuScope scope(cfg);
        for (const auto& f : frames)
            for (std::size_t off : {0, 1, 17, 63}) {
                SCOPED_TRACE(cfg.name + " w=" + std::to_string(f.w) + " off=" + std::to_string(off));
                const std::size_t n = std::size_t{f.w} * f.spp, s8 = kt::Stride8(n);
                for (int avx = 0; avx < 2; ++avx) {
                    Buf<std::uint8_t> b(s8 * f.h, off, rng);
                    auto want = b.copy();
                    for (std::size_t y = 0; y < f.h; ++y)
                        for (std::size_t i = 0; i < n; ++i)
                            want[y * s8 + i] = static_cast<std::uint8_t>(255 - want[y * s8 + i]);
                    (avx ? SimdNegativeByteAvx2 : SimdNegativeByteSse)(b.data(), f.w, f.h, f.spp);
                    ASSERT_EQ(b.copy(), want);
                }
            }
    }
}

// No CpuScope is opened here, so the calls use whatever flags are current. With a maximum of 4095,
// 4096 gives -1, stored as 65535, and 65535 gives -61440, stored as 4096. Clamping to zero would
// break both.
TEST(SimdKernels, NegativeOfSixteenBitSamplesWrapsAboveMaxval) {
    std::uint16_t f[4] = {0, 4095, 4096, 65535};
    SimdNegativeUshortSse(f, 4, 1, 1, 12);
    EXPECT_EQ(f[0], 4095);
    EXPECT_EQ(f[1], 0);
    EXPECT_EQ(f[2], 65535);
    EXPECT_EQ(f[3], 4096);
    std::uint16_t g[2] = {0, 1000};
    SimdNegativeUshortAvx2(g, 2, 1, 1, 16);
    EXPECT_EQ(g[0], 65535);
    EXPECT_EQ(g[1], 64535);
}

// This kernel takes no samples per pixel and its rows are packed: the buffer is exactly w * h
// samples, with no padding between rows.
TEST(SimdKernels, ConstantSubtractionSaturatesAtZero) {
    std::mt19937 rng(2);
    for (const auto& cfg : CpuConfigs()) {
        CpuScope scope(cfg);
        for (std::uint32_t w : kWidths)
            for (std::uint32_t h : kHeights)
                for (std::size_t off : kOffsets) {
                    SCOPED_TRACE(cfg.name + " w=" + std::to_string(w) + " off=" + std::to_string(off));
                    const std::size_t n = std::size_t{w} * h;
                    Buf<std::uint8_t> b(n, off, rng);
                    const auto c = static_cast<std::uint8_t>(rng());
                    auto want = b.copy();
                    // Subtracting 9 from 5 must give 0, not the wrapped 252.
                    for (auto& v : want)
                        v = v > c ? static_cast<std::uint8_t>(v - c) : 0;
                    SimdSubtractConstByte(w, h, b.data(), c);
                    ASSERT_EQ(b.copy(), want);

                    Buf<std::uint16_t> u(n, off & ~std::size_t{1}, rng);
                    const auto cu = static_cast<std::uint16_t>(rng());
                    auto wantU = u.copy();
                    for (auto& v : wantU)
                        v = v > cu ? static_cast<std::uint16_t>(v - cu) : 0;
                    SimdSubtractConstUshort(w, h, u.data(), cu);
                    ASSERT_EQ(u.copy(), wantU);
                }
    }
    // The corner case: a sample at or below the value becomes 0 (also above the signed range).
    std::uint16_t f[3] = {0x0100, 0x0180, 0x8000};
    // 0x8000 is the sample that catches a signed comparison, which would read it as negative and
    // give 0 instead of 0x7E80.
    SimdSubtractConstUshort(3, 1, f, 0x0180);
    EXPECT_EQ(f[0], 0);
    EXPECT_EQ(f[1], 0);
    EXPECT_EQ(f[2], 0x8000 - 0x0180);
}

TEST(SimdKernels, DarkFrameSubtractionWhenAlignedAlikeElseRefused) {
    std::mt19937 rng(3);
    for (const auto& cfg : CpuConfigs()) {
        CpuScope scope(cfg);
        for (std::uint32_t w : kWidths)
            for (std::size_t off : kOffsets) {
                SCOPED_TRACE(cfg.name + " w=" + std::to_string(w) + " off=" + std::to_string(off));
                const std::uint32_t h = 3;
                const std::size_t n = std::size_t{w} * h;
                // Buf counts its offset from a 64-byte boundary, so equal offsets put both buffers
                // at the same distance from any vector boundary up to 64 bytes. That is the
                // condition for the kernel to accept them.
                Buf<std::uint8_t> b(n, off, rng), d(n, off, rng);
                auto want = b.copy();
                for (std::size_t i = 0; i < n; ++i)
                    want[i] = want[i] > d[i] ? static_cast<std::uint8_t>(want[i] - d[i]) : 0;
                EXPECT_TRUE(SimdSubtractFrameByte(w, h, b.data(), d.data()));
                ASSERT_EQ(b.copy(), want);

                const std::size_t off16 = off & ~std::size_t{1};
                Buf<std::uint16_t> u(n, off16, rng), du(n, off16, rng);
                auto wantU = u.copy();
                for (std::size_t i = 0; i < n; ++i)
                    wantU[i] = wantU[i] > du[i] ? static_cast<std::uint16_t>(wantU[i] - du[i]) : 0;
                EXPECT_TRUE(SimdSubtractFrameUshort(w, h, u.data(), du.data()));
                ASSERT_EQ(u.copy(), wantU);

                // Buffers at different offsets from a vector boundary: nothing changes.
                Buf<std::uint8_t> m(n, off, rng), md(n, off + 1, rng);
                // The dark frame starts one byte further on, or two for 16-bit samples to keep
                // them aligned. The refusal must come before any write, and it applies at each
                // width, even to a single-sample row.
                const auto before = m.copy();
                EXPECT_FALSE(SimdSubtractFrameByte(w, h, m.data(), md.data()));
                EXPECT_EQ(m.copy(), before);
                Buf<std::uint16_t> mu(n, off16, rng), mdu(n, off16 + 2, rng);
                const auto beforeU = mu.copy();
                EXPECT_FALSE(SimdSubtractFrameUshort(w, h, mu.data(), mdu.data()));
                EXPECT_EQ(mu.copy(), beforeU);
            }
    }
}

TEST(SimdKernels, ShiftToByteMatchesTheRowRuleAlsoInPlace) {
    std::mt19937 rng(4);
    for (const auto& cfg : CpuConfigs()) {
        CpuScope scope(cfg);
        // At the plain SSE2 level neither flag is set, so the kernel must return false and leave
        // the destination as it was.
        const bool body = cfg.avx2 || cfg.ssse3;
        for (std::uint32_t w : kWidths)
            for (std::uint8_t spp : kSpps)
                for (unsigned bits : {10u, 12u, 16u}) {
                    SCOPED_TRACE(cfg.name + " w=" + std::to_string(w) + " spp=" + std::to_string(spp) +
                                 " bits=" + std::to_string(bits));
                    const std::uint32_t h = 5;
                    const std::size_t n = std::size_t{w} * spp, s8 = kt::Stride8(n), s16 = kt::Stride16(n);
                    // The offsets vary with the width so that source and destination are mostly
                    // misaligned differently: width 31 puts the source at 14 bytes and the
                    // destination at 15.
                    Buf<std::uint16_t> src(s16 * h, 2 * (w % 8), rng);
                    Buf<std::uint8_t> dst(s8 * h, w % 16, rng);
                    auto want = dst.copy();
                    // The shifted value is cut to its low byte, not saturated. At 10 bits the
                    // shift is 2, so 1023 becomes 255 but 1024 becomes 256 and is stored as 0.
                    for (std::size_t y = 0; y < h; ++y)
                        for (std::size_t i = 0; i < n; ++i)
                            want[y * s8 + i] = static_cast<std::uint8_t>(src[y * s16 + i] >> (bits - 8));
                    const auto untouched = dst.copy();
                    ASSERT_EQ(
                        SimdShiftToByte(src.data(), dst.data(), w, h, spp, static_cast<std::uint8_t>(bits)),
                        body);
                    ASSERT_EQ(dst.copy(), body ? want : untouched);

                    // In place: the bytes come out at the 8-bit stride from the start of the same buffer.
                    auto samples = src.copy();
                    // The samples were copied first because this call overwrites its own source.
                    // Output rows are never longer in bytes than source rows, so writing forwards
                    // stays at or behind the reading position: for one pixel of 3 samples, output
                    // row 1 starts at byte 4 and its source at byte 8. Only samples are compared,
                    // not the padding.
                    if (body) {
                        ASSERT_TRUE(SimdShiftToByte(src.data(), reinterpret_cast<std::uint8_t*>(src.data()),
                                                    w, h, spp, static_cast<std::uint8_t>(bits)));
                        const auto* bytes = reinterpret_cast<const std::uint8_t*>(src.data());
                        for (std::size_t y = 0; y < h; ++y)
                            for (std::size_t i = 0; i < n; ++i)
                                ASSERT_EQ(bytes[y * s8 + i],
                                          static_cast<std::uint8_t>(samples[y * s16 + i] >> (bits - 8)))
                                    << y << "," << i;
                    }
                }
    }
}

TEST(SimdKernels, GainsInQ12ClampedAndRefusedWithoutSse41) {
    std::mt19937 rng(5);
    for (const auto& cfg : CpuConfigs()) {
        CpuScope scope(cfg);
        // The 8-bit and 16-bit gain kernels share this condition: without AVX2 or SSE4.1 they
        // return false and change nothing.
        const bool body = cfg.avx2 || cfg.sse41;
        for (std::uint32_t w : kWidths)
            for (std::size_t off : kOffsets) {
                SCOPED_TRACE(cfg.name + " w=" + std::to_string(w) + " off=" + std::to_string(off));
                const std::uint32_t h = 3;
                const std::size_t n = std::size_t{w} * h;
                // Gains are 32-bit with 4096 standing for 1.0, so the random ones run from 0 to
                // 3.0. Their offset of 0 to 12 bytes is independent of the sample alignment.
                Buf<std::uint32_t> g(n, 4 * (off % 4), rng, 3 * 4096);
                g[0] = 0xFFFFFFFFu; // the product wraps in 32 bits
                Buf<std::uint8_t> b(n, off, rng);
                auto want = b.copy();
                for (std::size_t i = 0; i < n; ++i) {
                    // The product and shift are unsigned. Sample 100 with gain 6144 gives 614400
                    // >> 12 = 150, and 200 with gain 8192 gives 400, clamped to 255. With the gain
                    // set in g[0], sample 2 gives 0xFFFFFFFE, which a signed shift would turn
                    // negative instead of clamping to 255.
                    const std::uint32_t r = (std::uint32_t{want[i]} * g[i]) >> 12;
                    want[i] = static_cast<std::uint8_t>(r > 255 ? 255 : r);
                }
                const auto before = b.copy();
                ASSERT_EQ(SimdApplyGainByte(w, h, b.data(), 0, g.data()), body);
                ASSERT_EQ(b.copy(), body ? want : before);

                for (unsigned bits : {12u, 16u}) {
                    // Samples are kept within the bit depth. Even 65535 times the largest random
                    // gain, 12288, is 805294080 and fits in 32 bits, so only the gain in g[0] can
                    // wrap.
                    Buf<std::uint16_t> u(n, off & ~std::size_t{1}, rng, MaxOf(bits));
                    auto wantU = u.copy();
                    for (std::size_t i = 0; i < n; ++i) {
                        const std::uint32_t r = (std::uint32_t{wantU[i]} * g[i]) >> 12;
                        wantU[i] = static_cast<std::uint16_t>(r > MaxOf(bits) ? MaxOf(bits) : r);
                    }
                    const auto beforeU = u.copy();
                    ASSERT_EQ(SimdApplyGainUshort(w, h, u.data(), static_cast<std::uint8_t>(bits), g.data()),
                              body);
                    ASSERT_EQ(u.copy(), body ? wantU : beforeU);
                }
            }
    }
}

// Plain reference for one sample of the unsharp combine: add k/128 of the difference between
// sample and blur, then clamp to 0..maxval. With v = 100, b = 90 and k = 640, the difference 10
// gives 6400 / 128 = 50 and the result is 150.
template <class T>
T Sharpen(std::int32_t v, std::int32_t b, std::int32_t k, std::int32_t t, std::int32_t maxval) {
    const std::int64_t d = v - b;
    // Returns before the clamp, so a sample above maxval survives when its difference is within
    // the threshold. A negative threshold never matches: with maxval 4095 and v = b = 5000, t = 0
    // returns 5000 while t = -5 goes on and returns 4095.
    if ((d < 0 ? -d : d) <= t) return static_cast<T>(v);
    // The product is 64-bit because d is. Plain C++ division rounds towards zero, so negative
    // products need the adjustment below: -1 gives -1 instead of 0, and -129 gives -2 instead of
    // -1.
    const std::int64_t prod = k * d;
    // floor division by 128 (the arithmetic shift)
    const std::int64_t q = prod >= 0 ? prod / 128 : -((-prod + 127) / 128);
    const std::int64_t out = v + q;
    return static_cast<T>(out < 0 ? 0 : (out > maxval ? maxval : out));
}

// The vector combine writes exactly what the plain loop writes: the first `channels` samples of each pixel
// (grey frames stored 3 or 4 samples a pixel included), never the other samples or the row padding, and a
// 16-bit sample above maxval that the threshold leaves keeps its value.
TEST(SimdKernels, UnsharpCombineWritesThePlainLoopsSamplesOnly) {
    std::mt19937 rng(6);
    for (const auto& cfg : CpuConfigs()) {
        CpuScope scope(cfg);
        for (std::uint32_t w : kWidths)
            for (std::uint8_t spp : kSpps)
                for (std::uint8_t channels : {std::uint8_t{1}, std::uint8_t{3}}) {
                    // A pixel cannot have more channels written than it stores, so a single-sample
                    // pixel runs with one channel only.
                    if (channels > spp) continue;
                    // Strengths include zero, negative values and 40000, which does not fit a
                    // signed 16-bit lane.
                    for (std::int32_t k : {0, 1, 128, 640, -16000, 16000, 16001, 40000})
                        for (std::int32_t t : {-5, 0, 20, 300}) {
                            SCOPED_TRACE(cfg.name + " w=" + std::to_string(w) + " spp=" +
                                         std::to_string(spp) + " channels=" + std::to_string(channels) +
                                         " k=" + std::to_string(k) + " t=" + std::to_string(t));
                            const std::uint32_t h = 3;
                            const std::size_t n = std::size_t{w} * spp, s8 = kt::Stride8(n),
                                              s16 = kt::Stride16(n);
                            // True when index i lies inside the row and is one of the first
                            // `channels` samples of its pixel. With 4 samples per pixel and 3
                            // channels, index 3 is left alone, and so is all padding.
                            const auto written = [&](std::size_t i, std::size_t stride) {
                                return i % stride < n && i % stride % spp < channels;
                            };
                            // Source, blur and destination sit at offsets 1, 3 and 0. Unlike the
                            // dark frame subtraction, this kernel has to accept buffers that are
                            // aligned differently.
                            Buf<std::uint8_t> src(s8 * h, 1, rng), blur(s8 * h, 3, rng), dst(s8 * h, 0, rng);
                            auto want = dst.copy();
                            for (std::size_t i = 0; i < s8 * h; ++i)
                                if (written(i, s8))
                                    want[i] = Sharpen<std::uint8_t>(src[i], blur[i], k, t, 255);
                            const auto before = dst.copy();
                            // The result depends on the SSE4.1 flag alone; without it the call
                            // returns false and the destination keeps its random contents.
                            ASSERT_EQ(SimdUnsharpByte(src.data(), blur.data(), dst.data(), w, h, spp,
                                                      channels, k, t),
                                      cfg.sse41 != 0);
                            ASSERT_EQ(dst.copy(), cfg.sse41 ? want : before);

                            // 12-bit samples, about one in five above maxval and near its blur.
                            Buf<std::uint16_t> su(s16 * h, 2, rng, 4095), bu(s16 * h, 0, rng, 4095),
                                du(s16 * h, 6, rng);
                            for (std::size_t i = 0; i < s16 * h; ++i)
                                if (rng() % 5 == 0) {
                                    // Gives samples from 4096 to 65095 with a blur at most 40
                                    // away, so the thresholds split them. At t = 20 and k = 128, a
                                    // sample of 5000 keeps its value with a blur of 4990, but with
                                    // 4970 it reaches 5030 and is clamped to 4095.
                                    su[i] = static_cast<std::uint16_t>(4096 + rng() % 61000);
                                    bu[i] = static_cast<std::uint16_t>(su[i] - 40 + rng() % 81);
                                }
                            auto wantU = du.copy();
                            for (std::size_t i = 0; i < s16 * h; ++i)
                                if (written(i, s16))
                                    wantU[i] = Sharpen<std::uint16_t>(su[i], bu[i], k, t, 4095);
                            const auto beforeU = du.copy();
                            ASSERT_EQ(SimdUnsharpUshort(su.data(), bu.data(), du.data(), w, h, spp, channels,
                                                        12, k, t),
                                      cfg.sse41 != 0);
                            ASSERT_EQ(du.copy(), cfg.sse41 ? wantU : beforeU);
                        }
                }
    }
}

TEST(SimdKernels, ClampToTheBitDepthInHeadBodyAndTail) {
    std::mt19937 rng(7);
    for (const auto& cfg : CpuConfigs()) {
        CpuScope scope(cfg);
        for (std::uint32_t w : kWidths)
            for (std::uint8_t spp : kSpps)
                for (std::size_t off : {0u, 2u, 6u, 14u})
                    for (unsigned bits : {10u, 12u, 14u}) {
                        SCOPED_TRACE(cfg.name + " w=" + std::to_string(w) + " spp=" + std::to_string(spp));
                        const std::uint32_t h = 3;
                        const std::size_t n = std::size_t{w} * spp, s16 = kt::Stride16(n);
                        for (int avx = 0; avx < 2; ++avx) {
                            Buf<std::uint16_t> b(s16 * h, off, rng);
                            // Puts a sample that needs clamping at both ends of the first row, one
                            // of them just past the limit, such as 1024 at 10 bits. In a row of
                            // one sample the second write replaces the first, which still leaves a
                            // value to clamp.
                            b[0] = static_cast<std::uint16_t>(MaxOf(bits) + 1);
                            b[n - 1] = 65535;
                            auto want = b.copy();
                            // Only row samples are limited. Padding above the maximum must keep
                            // its value, and samples at or below the maximum do not change.
                            for (std::size_t y = 0; y < h; ++y)
                                for (std::size_t i = 0; i < n; ++i)
                                    if (want[y * s16 + i] > MaxOf(bits))
                                        want[y * s16 + i] = static_cast<std::uint16_t>(MaxOf(bits));
                            (avx ? SimdClampUshortAvx2 : SimdClampUshortSse)(b.data(), w, h, spp,
                                                                             static_cast<std::uint8_t>(bits));
                            ASSERT_EQ(b.copy(), want);
                            // The first sample started above the limit in each run, so this holds
                            // only if the kernel really clamped it, whatever the expected buffer
                            // says.
                            ASSERT_EQ(b[0], MaxOf(bits));
                        }
                    }
    }
}

} // namespace
