#include "kernels/geometry/flip_rotate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "tests/kernels/kernel_test_util.h"

namespace {

// A frame with its geometry, and pixel access that ignores the padding.
template <class T> struct Frame {
    int w, h, spp;
    std::vector<T> data;
    std::size_t stride() const {
        return sizeof(T) == 1 ? kt::Stride8(std::size_t(w) * spp) : kt::Stride16(std::size_t(w) * spp);
    }
    T at(int x, int y, int c) const { return data[y * stride() + x * spp + c]; }
};

template <class T> Frame<T> Random(int w, int h, int spp, std::mt19937& rng, std::size_t capacity = 0) {
    Frame<T> f{w, h, spp, {}};
    f.data.resize(std::max(capacity, f.stride() * h));
    for (auto& v : f.data)
        v = static_cast<T>(rng());
    return f;
}

const std::pair<int, int> kSizes[] = {{1, 1},  {3, 2},  {5, 7},   {17, 4}, {33, 9},
                                      {64, 3}, {2, 31}, {200, 3}, {97, 2}, {70, 67}};

template <class T> void RotateAll(const char* name) {
    SCOPED_TRACE(name);
    std::mt19937 rng(31);
    for (const auto& cfg : kt::CpuConfigs()) {
        kt::CpuScope scope(cfg);
        for (auto [w, h] : kSizes)
            for (int spp : {1, 3, 4}) {
                SCOPED_TRACE(cfg.name + " " + std::to_string(w) + "x" + std::to_string(h) + " spp " +
                             std::to_string(spp));
                RotateScratch scratch;
                const std::size_t cap = RotateScratchBytes(w, h, static_cast<std::uint8_t>(spp), sizeof(T));
                ASSERT_TRUE(
                    sizeof(T) == 1
                        ? AllocRotateBufferByte(scratch, w, h, 1, 1, static_cast<std::uint8_t>(spp))
                        : AllocRotateBufferUshort(scratch, w, h, 1, 1, static_cast<std::uint8_t>(spp)));
                auto f = Random<T>(w, h, spp, rng, cap / sizeof(T));
                const auto orig = f;
                auto rot90 = [&](Frame<T>& g) {
                    bool ok;
                    if constexpr (sizeof(T) == 1)
                        ok = Rotate90Byte(g.data.data(), scratch, g.w, g.h, static_cast<std::uint8_t>(spp),
                                          cap);
                    else
                        ok = Rotate90Ushort(g.data.data(), scratch, g.w, g.h, static_cast<std::uint8_t>(spp),
                                            cap);
                    ASSERT_TRUE(ok);
                    std::swap(g.w, g.h);
                };
                auto rot270 = [&](Frame<T>& g) {
                    bool ok;
                    if constexpr (sizeof(T) == 1)
                        ok = Rotate270Byte(g.data.data(), scratch, g.w, g.h, static_cast<std::uint8_t>(spp),
                                           cap);
                    else
                        ok = Rotate270Ushort(g.data.data(), scratch, g.w, g.h, static_cast<std::uint8_t>(spp),
                                             cap);
                    ASSERT_TRUE(ok);
                    std::swap(g.w, g.h);
                };
                // One turn: input (row y, column x) lands at output row w-1-x, column y.
                rot90(f);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        for (int c = 0; c < spp; ++c)
                            ASSERT_EQ(f.at(y, w - 1 - x, c), orig.at(x, y, c));
                // Three more turns give the input back (pixels; padding is rewritten by the rotation).
                rot90(f);
                rot90(f);
                rot90(f);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        for (int c = 0; c < spp; ++c)
                            ASSERT_EQ(f.at(x, y, c), orig.at(x, y, c));
                // 270 lands at row x, column h-1-y, and undoes 90.
                rot270(f);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        for (int c = 0; c < spp; ++c)
                            ASSERT_EQ(f.at(h - 1 - y, x, c), orig.at(x, y, c));
                rot90(f);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        for (int c = 0; c < spp; ++c)
                            ASSERT_EQ(f.at(x, y, c), orig.at(x, y, c));

                // 180 in place: pixel (x, y) from (w-1-x, h-1-y); padding untouched. Twice is the identity.
                auto g = Random<T>(w, h, spp, rng);
                const auto g0 = g;
                if constexpr (sizeof(T) == 1)
                    Rotate180Byte(g.data.data(), w, h, static_cast<std::uint8_t>(spp));
                else
                    Rotate180Ushort(g.data.data(), w, h, static_cast<std::uint8_t>(spp));
                for (int y = 0; y < h; ++y) {
                    for (int x = 0; x < w; ++x)
                        for (int c = 0; c < spp; ++c)
                            ASSERT_EQ(g.at(x, y, c), g0.at(w - 1 - x, h - 1 - y, c));
                    for (std::size_t p = std::size_t(w) * spp; p < g.stride(); ++p)
                        ASSERT_EQ(g.data[y * g.stride() + p], g0.data[y * g.stride() + p]);
                }
                // Both mirror bits without IPP equal the 180 turn; with IPP too.
                for (bool ipp : {false, true}) {
                    auto m = g0;
                    if constexpr (sizeof(T) == 1)
                        FlipByte(3, w, h, m.data.data(), static_cast<std::uint8_t>(spp), ipp);
                    else
                        FlipUshort(3, w, h, m.data.data(), static_cast<std::uint8_t>(spp), ipp);
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x)
                            for (int c = 0; c < spp; ++c)
                                ASSERT_EQ(m.at(x, y, c), g.at(x, y, c)) << "ipp " << ipp;
                }
            }
    }
}

TEST(Rotation, TurnsComposeAndMatchTheirPixelRule) {
    RotateAll<std::uint8_t>("8-bit");
    RotateAll<std::uint16_t>("16-bit");
}

// The plain rule of a quarter turn over the frame's buffer: input (row y, column x) lands at output row
// w-1-x, column y for 90 and at row x, column h-1-y for 270; every other element of the buffer stays as it
// was.
template <class T> std::vector<T> QuarterTurnRule(const Frame<T>& f, bool clockwise) {
    Frame<T> out{f.h, f.w, f.spp, f.data};
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x)
            for (int c = 0; c < f.spp; ++c)
                out.data[(clockwise ? f.w - 1 - x : x) * out.stride() +
                         (clockwise ? y : f.h - 1 - y) * f.spp + c] = f.at(x, y, c);
    return out.data;
}

// Every element of the buffer against the rule (so nothing is written outside the output pixels), at every
// vector level, widths 1 to 130, heights up to a few 16-row blocks, around a 64-row strip and (every seventh
// width) a few strips high, both depths.
template <class T> void QuarterTurnsAgainstTheRule() {
    std::mt19937 rng(53);
    for (const auto& cfg : kt::CpuConfigs()) {
        kt::CpuScope scope(cfg);
        for (int spp : {1, 3, 4})
            for (int w = 1; w <= 130; ++w)
                for (int h : {1 + 3 * (w % 13), 65 + 2 * (w % 3), w % 7 == 0 ? 253 + w % 9 : 0}) {
                    if (h == 0) continue;
                    const auto spp8 = static_cast<std::uint8_t>(spp);
                    const std::size_t cap = RotateScratchBytes(w, h, spp8, sizeof(T));
                    RotateScratch scratch;
                    ASSERT_TRUE(sizeof(T) == 1 ? AllocRotateBufferByte(scratch, w, h, 1, 1, spp8)
                                               : AllocRotateBufferUshort(scratch, w, h, 1, 1, spp8));
                    for (bool clockwise : {true, false}) {
                        auto f = Random<T>(w, h, spp, rng, cap / sizeof(T));
                        const auto want = QuarterTurnRule(f, clockwise);
                        bool ok;
                        if constexpr (sizeof(T) == 1)
                            ok = clockwise ? Rotate90Byte(f.data.data(), scratch, w, h, spp8, cap)
                                           : Rotate270Byte(f.data.data(), scratch, w, h, spp8, cap);
                        else
                            ok = clockwise ? Rotate90Ushort(f.data.data(), scratch, w, h, spp8, cap)
                                           : Rotate270Ushort(f.data.data(), scratch, w, h, spp8, cap);
                        ASSERT_TRUE(ok);
                        ASSERT_EQ(f.data, want) << cfg.name << " " << w << "x" << h << " spp " << spp
                                                << (clockwise ? " 90" : " 270");
                    }
                }
    }
}

TEST(Rotation, QuarterTurnsAtEveryVectorLevel) {
    QuarterTurnsAgainstTheRule<std::uint8_t>();
    QuarterTurnsAgainstTheRule<std::uint16_t>();
}

// Parts of a turn written one at a time (as the band workers write them side by side): any cut of the output
// rows of a quarter turn, and of the row pairs of the 180 degree turn, gives the whole turn's bytes, and a
// part writes nothing outside its own rows.
template <class T> void TurnsInPartsAgainstTheWhole() {
    std::mt19937 rng(59);
    for (const auto& cfg : kt::CpuConfigs()) {
        kt::CpuScope scope(cfg);
        for (auto [w, h] : {std::pair{37, 70}, std::pair{130, 33}, std::pair{97, 253}, std::pair{5, 3}})
            for (int spp : {1, 3, 4}) {
                const auto spp8 = static_cast<std::uint8_t>(spp);
                const auto f = Random<T>(w, h, spp, rng);
                const Frame<T> blank{h, w, spp, std::vector<T>(Frame<T>{h, w, spp, {}}.stride() * w, T{7})};
                for (bool clockwise : {true, false}) {
                    auto whole = blank;
                    if constexpr (sizeof(T) == 1)
                        ASSERT_TRUE(TurnQuarterByte(f.data.data(), whole.data.data(), w, h, spp8, clockwise));
                    else
                        ASSERT_TRUE(
                            TurnQuarterUshort(f.data.data(), whole.data.data(), w, h, spp8, clockwise));
                    auto parts = blank;
                    for (int r0 = 0, r1; r0 < w; r0 = r1) {
                        r1 = std::min(w, r0 + 1 + (r0 * 7 + 3) % 29);
                        const auto before = parts.data;
                        if constexpr (sizeof(T) == 1) {
                            ASSERT_TRUE(TurnQuarterRowsByte(f.data.data(), parts.data.data(), w, h, spp8,
                                                            clockwise, r0, r1));
                        } else {
                            ASSERT_TRUE(TurnQuarterRowsUshort(f.data.data(), parts.data.data(), w, h, spp8,
                                                              clockwise, r0, r1));
                        }
                        const std::size_t s = parts.stride();
                        for (std::size_t i = 0; i < parts.data.size(); ++i)
                            if (i / s < std::size_t(r0) || i / s >= std::size_t(r1)) {
                                ASSERT_EQ(parts.data[i], before[i])
                                    << cfg.name << " rows " << r0 << ".." << r1;
                            }
                    }
                    ASSERT_EQ(parts.data, whole.data)
                        << cfg.name << " " << w << "x" << h << " spp " << spp << (clockwise ? " 90" : " 270");
                    // Input rows turned apart (each range read from its own first row) fill their output
                    // columns alone.
                    auto columns = blank;
                    for (int r0 = 0, r1; r0 < h; r0 = r1) {
                        r1 = std::min(h, r0 + 1 + (r0 * 5 + 2) % 23);
                        const auto before = columns.data;
                        const T* rows = f.data.data() + f.stride() * static_cast<std::size_t>(r0);
                        if constexpr (sizeof(T) == 1) {
                            ASSERT_TRUE(TurnQuarterInputRowsByte(rows, columns.data.data(), w, h, spp8,
                                                                 clockwise, r0, r1));
                        } else {
                            ASSERT_TRUE(TurnQuarterInputRowsUshort(rows, columns.data.data(), w, h, spp8,
                                                                   clockwise, r0, r1));
                        }
                        const int c0 = clockwise ? r0 : h - r1, c1 = clockwise ? r1 : h - r0;
                        const std::size_t s = columns.stride();
                        for (std::size_t i = 0; i < columns.data.size(); ++i) {
                            const auto c = static_cast<int>(i % s / static_cast<std::size_t>(spp));
                            if (c < c0 || c >= c1) {
                                ASSERT_EQ(columns.data[i], before[i])
                                    << cfg.name << " input rows " << r0 << ".." << r1;
                            }
                        }
                    }
                    ASSERT_EQ(columns.data, whole.data)
                        << cfg.name << " " << w << "x" << h << " spp " << spp << (clockwise ? " 90" : " 270");
                }
                auto half = f;
                if constexpr (sizeof(T) == 1)
                    Rotate180Byte(half.data.data(), w, h, spp8);
                else
                    Rotate180Ushort(half.data.data(), w, h, spp8);
                auto pairs = f;
                for (int p0 = 0, p1; p0 < (h + 1) / 2; p0 = p1) {
                    p1 = p0 + 1 + p0 % 5;
                    if constexpr (sizeof(T) == 1)
                        Rotate180PairsByte(pairs.data.data(), w, h, spp8, p0, p1);
                    else
                        Rotate180PairsUshort(pairs.data.data(), w, h, spp8, p0, p1);
                }
                ASSERT_EQ(pairs.data, half.data) << cfg.name << " " << w << "x" << h << " spp " << spp;
            }
    }
}

TEST(Rotation, TurnsInPartsGiveTheWholeTurn) {
    TurnsInPartsAgainstTheWhole<std::uint8_t>();
    TurnsInPartsAgainstTheWhole<std::uint16_t>();
}

TEST(Rotation, ThreeByTwoExample) {
    // 3 x 2 frame, spp 3, 8-bit: stride 12 bytes; rotated it is 2 x 3 with stride 8 bytes.
    std::vector<std::uint8_t> f(24, 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < 3; ++c)
                f[y * 12 + x * 3 + c] = static_cast<std::uint8_t>(10 * (y * 3 + x) + c + 1);
    RotateScratch s;
    ASSERT_TRUE(AllocRotateBufferByte(s, 3, 2, 3, 2, 3));
    EXPECT_EQ(s.buffer.size(), 24u); // max(stride(6) * 3, stride(9) * 2) = max(24, 24)
    ASSERT_TRUE(Rotate90Byte(f.data(), s, 3, 2, 3, f.size()));
    EXPECT_EQ(f[2 * 8 + 0], 1);          // input (row 0, column 0) at output row 2, column 0
    EXPECT_EQ(f[0 * 8 + 3], 10 * 5 + 1); // input (row 1, column 2) at output row 0, column 1
}

TEST(Rotation, RefusesFramesThatDoNotFitTheirBuffers) {
    // 3 x 1 at spp 1 is 4 bytes; turned it is 1 x 3 at a 4-byte stride: 12 bytes.
    std::vector<std::uint8_t> f(4, 5);
    RotateScratch s;
    ASSERT_TRUE(AllocRotateBufferByte(s, 3, 1, 3, 1, 1));
    EXPECT_FALSE(Rotate90Byte(f.data(), s, 3, 1, 1, f.size()));
    EXPECT_FALSE(Rotate270Byte(f.data(), s, 3, 1, 1, f.size()));
    EXPECT_EQ(f, std::vector<std::uint8_t>(4, 5));
    // A frame larger than the scratch was made for.
    std::vector<std::uint16_t> big(64 * 64 * 3, 1);
    RotateScratch small;
    ASSERT_TRUE(AllocRotateBufferUshort(small, 8, 8, 4, 4, 3));
    EXPECT_FALSE(Rotate90Ushort(big.data(), small, 64, 64, 3, big.size() * 2));
    // No scratch at all.
    RotateScratch none;
    EXPECT_FALSE(Rotate270Ushort(big.data(), none, 4, 4, 3, big.size() * 2));
    // The allocation happens once: a second call keeps the first buffer.
    const auto* first = small.buffer.data();
    ASSERT_TRUE(AllocRotateBufferUshort(small, 100, 100, 100, 100, 3));
    EXPECT_EQ(small.buffer.data(), first);
}

template <class T> void MirrorAll() {
    std::mt19937 rng(41);
    for (const auto& cfg : kt::CpuConfigs()) {
        kt::CpuScope scope(cfg);
        for (auto [w, h] : kSizes)
            for (int spp : {1, 3, 4})
                for (bool ipp : {false, true}) {
                    SCOPED_TRACE(cfg.name + " " + std::to_string(w) + "x" + std::to_string(h) + " spp " +
                                 std::to_string(spp) + " ipp " + std::to_string(ipp));
                    const auto f0 = Random<T>(w, h, spp, rng);
                    auto flip = [&, w = w, h = h](std::uint8_t dir, Frame<T>& g) {
                        if constexpr (sizeof(T) == 1)
                            FlipByte(dir, w, h, g.data.data(), static_cast<std::uint8_t>(spp), ipp);
                        else
                            FlipUshort(dir, w, h, g.data.data(), static_cast<std::uint8_t>(spp), ipp);
                    };
                    auto none = f0;
                    flip(0, none);
                    ASSERT_EQ(none.data, f0.data);
                    // Left-right: each row reversed by pixels, the padding stays.
                    auto lr = f0;
                    flip(1, lr);
                    for (int y = 0; y < h; ++y) {
                        for (int x = 0; x < w; ++x)
                            for (int c = 0; c < spp; ++c)
                                ASSERT_EQ(lr.at(x, y, c), f0.at(w - 1 - x, y, c));
                        for (std::size_t p = std::size_t(w) * spp; p < lr.stride(); ++p)
                            ASSERT_EQ(lr.data[y * lr.stride() + p], f0.data[y * f0.stride() + p]);
                    }
                    // Top-bottom: whole strides, padding included.
                    auto tb = f0;
                    flip(2, tb);
                    for (int y = 0; y < h; ++y)
                        for (std::size_t p = 0; p < tb.stride(); ++p)
                            ASSERT_EQ(tb.data[y * tb.stride() + p], f0.data[(h - 1 - y) * f0.stride() + p]);
                    // Both ways: the left-right mirror then the top-bottom flip, so the padding of each row
                    // travels with its row (without IPP; the IPP mirror moves pixels only).
                    auto both = f0;
                    flip(3, both);
                    for (int y = 0; y < h; ++y) {
                        for (int x = 0; x < w; ++x)
                            for (int c = 0; c < spp; ++c)
                                ASSERT_EQ(both.at(x, y, c), f0.at(w - 1 - x, h - 1 - y, c));
                        const int from = ipp ? y : h - 1 - y;
                        for (std::size_t p = std::size_t(w) * spp; p < both.stride(); ++p)
                            ASSERT_EQ(both.data[y * both.stride() + p], f0.data[from * f0.stride() + p]);
                    }
                }
    }
}

TEST(Flip, MirrorsByDirectionBits) {
    MirrorAll<std::uint8_t>();
    MirrorAll<std::uint16_t>();
}

// The left-right mirror at every width from 1 to 160 (rows on both sides of one and two vectors of every
// pixel size, rows starting at every offset from a vector boundary), every level, with and without IPP,
// against the rule over the whole buffer: pixels reversed, padding in place.
template <class T> void MirrorEveryWidth() {
    std::mt19937 rng(43);
    for (const auto& cfg : kt::CpuConfigs()) {
        kt::CpuScope scope(cfg);
        for (int spp : {1, 3, 4})
            for (int w = 1; w <= 160; ++w)
                for (bool ipp : {false, true}) {
                    const int h = 1 + w % 3;
                    const auto f0 = Random<T>(w, h, spp, rng);
                    auto want = f0;
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x)
                            for (int c = 0; c < spp; ++c)
                                want.data[y * want.stride() + x * spp + c] = f0.at(w - 1 - x, y, c);
                    auto f = f0;
                    if constexpr (sizeof(T) == 1)
                        FlipByte(kMirrorLeftRight, w, h, f.data.data(), static_cast<std::uint8_t>(spp), ipp);
                    else
                        FlipUshort(kMirrorLeftRight, w, h, f.data.data(), static_cast<std::uint8_t>(spp),
                                   ipp);
                    ASSERT_EQ(f.data, want.data)
                        << cfg.name << " " << w << "x" << h << " spp " << spp << " ipp " << ipp;
                }
    }
}

TEST(Flip, LeftRightAtEveryWidthAndLevel) {
    MirrorEveryWidth<std::uint8_t>();
    MirrorEveryWidth<std::uint16_t>();
}

} // namespace
