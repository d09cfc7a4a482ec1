// The vector bodies and reshaped loops of the band stages against the plain rules, byte for byte, at every
// vector level the processor has (forced in turn), widths 1 to 130 and odd heights; row padding and the
// fourth sample must come out untouched. Vignetting at unit gain keeps every pixel, and black under any gain.
#include "pipeline/bands/band_stages.h"
#include "pipeline/tables/builders.h"
#include "pipeline/tables/color_kernels.h"
#include "pipeline/util/numeric.h"
#include "tests/kernels/kernel_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// The vector covers whole strides, so the row padding is random too and a later comparison of
// whole vectors catches a write into it. The distribution runs on 32-bit numbers because the
// standard does not allow it an 8-bit type; maxval itself can occur.
template <class S> std::vector<S> randomBand(int w, int h, int spp, std::uint32_t maxval, std::mt19937& rng) {
    std::vector<S> f(RowStrideOf<S>(w, spp) * static_cast<std::size_t>(h));
    std::uniform_int_distribution<std::uint32_t> d(0, maxval);
    for (auto& v : f)
        v = static_cast<S>(d(rng));
    return f;
}

// The plain colour-matrix rule straight from the tables.
template <class S>
void matrixReference(const S* tone, const PLColorTables& t, int w, int h, S* band, int bits, int spp,
                     bool bgr) {
    // The top is 64 bits wide like the sum it limits, since std::min and std::max need both
    // arguments of one type.
    const std::int64_t top = SampleMaxOf<S>(bits);
    const int ri = bgr ? 2 : 0, bi = bgr ? 0 : 2;
    for (int y = 0; y < h; ++y) {
        S* p = band + RowStrideOf<S>(w, spp) * static_cast<std::size_t>(y);
        for (int x = 0; x < w; ++x, p += spp) {
            // All three inputs are read before anything is written back, because each output
            // depends on all of them.
            const S in[3] = {p[ri], p[1], p[bi]};
            std::uint32_t out[3];
            for (int r = 0; r < 3; ++r) {
                // The nine tables form a 3 by 3 matrix, row by row, each looked up by the input
                // sample. The sums carry 14 fraction bits: 3276800 >> 14 gives 200. A negative sum
                // shifts to a negative number and is raised to 0.
                const std::int64_t acc = t.T[3 * r][in[0]] + t.T[3 * r + 1][in[1]] + t.T[3 * r + 2][in[2]];
                out[r] = static_cast<std::uint32_t>(std::min(std::max(acc >> 14, std::int64_t{0}), top));
                // The tone table is read after the limit to 0..top, so its index is in range
                // whatever the matrix gave.
                if (tone) out[r] = tone[out[r]];
            }
            p[ri] = static_cast<S>(out[0]);
            p[1] = static_cast<S>(out[1]);
            p[bi] = static_cast<S>(out[2]);
        }
    }
}

struct Settings {
    const char* name;
    int hue, saturation;
    double U[9];
};

// Mild settings keep the sums in 32 bits at 8 bits; the strong ones do not (the double bodies run).
const Settings kSettings[] = {
    {"mild", 20, 150, {1.2, -0.1, -0.1, -0.1, 1.2, -0.1, -0.1, -0.1, 1.2}},
    {"strong", -120, 255, {900.0, -700.0, 3.5, -2.0, 1500.0, -800.0, 0.3, -600.0, 1100.0}},
    {"negative", 90, 0, {-1.0, 0.5, 0.25, 0.0, -2.0, 0.0, 0.125, 0.0, -0.75}},
};

// Runs each setting at each processor level through every width from 1 to 130, so that the vector
// body, its tail and rows too short for any vector all get their turn. Reference and tested
// function start from identical copies, with and without the tone table.
template <class S> void matrixAgainstPlain(int bits) {
    const std::uint32_t maxval = SampleMaxOf<S>(bits);
    std::vector<S> tone(kPLTableEntries<S>);
    CalcToneCurveLut(tone.data(), static_cast<std::uint8_t>(bits), 30, -5, 70, nullptr);
    // A seed fixed by the depth gives the same samples on each run, so a failure can be repeated.
    std::mt19937 rng(static_cast<std::uint32_t>(bits));
    // 16-bit frames also carry samples above the depth's top, which read the tables' last entry.
    const std::uint32_t sampleMax = sizeof(S) == 1 ? 255u : 0xFFFFu;
    for (const Settings& s : kSettings) {
        auto t = BuildColorTables(s.hue, s.saturation, s.U, maxval, kPLTableEntries<S>);
        for (const auto& level : kt::CpuConfigs()) {
            kt::CpuScope scope(level);
            for (int spp : {3, 4})
                for (int w = 1; w <= 130; ++w) {
                    // Heights go through 1, 3 and 5; more than one row is needed to show a wrong
                    // stride. A width of 5 gives 1 + 2 * 2 = 5 rows.
                    const int h = 1 + 2 * (w % 3);
                    const bool bgr = (w & 1) != 0;
                    // A null table means the matrix alone. The casts give both list elements the
                    // same pointer type, without which the list has no type to deduce.
                    for (const S* lut :
                         {static_cast<const S*>(nullptr), static_cast<const S*>(tone.data())}) {
                        auto got = randomBand<S>(w, h, spp, sampleMax, rng);
                        auto want = got;
                        matrixReference(lut, *t, w, h, want.data(), bits, spp, bgr);
                        // The branch has to be chosen while compiling, because the byte functions
                        // do not take 16-bit samples, nor the other way round.
                        if constexpr (sizeof(S) == 1) {
                            if (lut)
                                ColorMatrixLutByte(lut, *t, w, h, got.data(), bits, spp, bgr);
                            else
                                ColorMatrixByte(*t, w, h, got.data(), bits, spp, bgr);
                        } else {
                            if (lut)
                                ColorMatrixLutUshort(lut, *t, w, h, got.data(), bits, spp, bgr);
                            else
                                ColorMatrixUshort(*t, w, h, got.data(), bits, spp, bgr);
                        }
                        // The whole buffers are compared, including padding and the fourth sample.
                        // ASSERT leaves this helper at the first mismatch, so one fault does not
                        // report at every width; the calling test still goes on to its next depth.
                        ASSERT_EQ(got, want) << s.name << " " << level.name << " bits " << bits << " spp "
                                             << spp << " width " << w << (lut ? " with tone" : "");
                    }
                }
        }
    }
}

TEST(BandVector, ColorMatrixEightBit) {
    // At 6 bits the samples above the tables' top read its entry.
    for (int bits : {8, 6})
        matrixAgainstPlain<std::uint8_t>(bits);
}

TEST(BandVector, ColorMatrixSixteenBit) {
    // At 10 and 12 bits, samples reach 65535 although the top is 1023 or 4095; at 16 bits none can
    // exceed it.
    for (int bits : {10, 12, 16})
        matrixAgainstPlain<std::uint16_t>(bits);
}

// With the SIMD permission cleared the plain loop runs, with the same result.
TEST(BandVector, ColorMatrixWithoutPermission) {
    const Settings& s = kSettings[0];
    auto t = BuildColorTables(s.hue, s.saturation, s.U, 255, 256);
    std::mt19937 rng(5);
    auto got = randomBand<std::uint8_t>(77, 5, 3, 255, rng);
    auto want = got;
    matrixReference<std::uint8_t>(nullptr, *t, 77, 5, want.data(), 8, 3, false);
    // The flags are shared by the whole program, so they are saved, changed for this one call and
    // put back before the check.
    const std::uint32_t saved = g_optionFlags;
    g_optionFlags &= ~FLAG_SIMD;
    ColorMatrixByte(*t, 77, 5, got.data(), 8, 3, false);
    g_optionFlags = saved;
    EXPECT_EQ(got, want);
}

// The table stages: tone LUT, level LUTs (colour and mono) and the tone-mapping curve (whole and short).
template <class S> void tableStagesAgainstPlain(int bits) {
    const std::uint32_t maxval = SampleMaxOf<S>(bits);
    std::mt19937 rng(static_cast<std::uint32_t>(bits) + 100);
    std::vector<S> lut(kPLTableEntries<S>);
    // The entries are random over the whole sample type, not limited to the depth and not rising.
    // A wrong index therefore nearly always shows, and at 12 bits a stage that limited its output
    // to 4095 would fail.
    for (auto& v : lut)
        v = static_cast<S>(rng());
    // One pair of limits for each of the four level tables; the fourth serves single-sample frames
    // and the mono path, as the reference below shows. The second pair spans the full range.
    const std::uint8_t low[4] = {10, 0, 30, 5}, high[4] = {200, 255, 250, 128};
    auto levels = BuildLevelLuts<S>(low, high, bits);
    // Half the range: 128 entries at 8 bits and 2048 at 12 bits, so many samples lie beyond the
    // table's end.
    const std::size_t shortCurve = std::size_t{maxval} / 2 + 1;
    for (int spp : {1, 3, 4})
        for (int w = 1; w <= 130; ++w) {
            const int h = 1 + 2 * (w % 3);
            const std::size_t stride = RowStrideOf<S>(w, spp);
            const auto band = randomBand<S>(w, h, spp, sizeof(S) == 1 ? 255u : 0xFFFFu, rng);
            // Reference: each stage's rule pixel by pixel.
            auto each = [&](auto f) {
                auto out = band;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        f(out.data() + stride * static_cast<std::size_t>(y) +
                          static_cast<std::size_t>(x) * spp);
                return out;
            };
            // A fourth sample is never changed by the level and curve rules, so at most three are
            // worked on.
            const int comps = std::min(spp, 3);
            // The tone table stage is tried on colour frames alone; single-sample frames go
            // through the two stages below.
            if (spp >= 3) {
                auto got = band;
                if constexpr (sizeof(S) == 1)
                    ToneLutByte(lut.data(), w, h, got.data(), spp);
                else
                    ToneLutUshort(lut.data(), w, h, got.data(), spp);
                EXPECT_EQ(got, each([&](S* p) {
                              for (int c = 0; c < 3; ++c)
                                  p[c] = lut[p[c]];
                          }))
                    << "tone LUT spp " << spp << " width " << w;
            }
            // With mono set, the first sample is looked up in the fourth table and the result goes
            // to all three. With one sample per pixel both values of mono must give the same band.
            for (bool mono : {false, true}) {
                auto got = band;
                LevelStage<S>(mono, *levels, w, h, got.data(), spp);
                EXPECT_EQ(got, each([&](S* p) {
                              if (mono || spp < 3) {
                                  const S v = levels->lut[3][p[0]];
                                  for (int c = 0; c < comps; ++c)
                                      p[c] = v;
                              } else {
                                  for (int c = 0; c < 3; ++c)
                                      p[c] = levels->lut[c][p[c]];
                              }
                          }))
                    << "level mono " << mono << " spp " << spp << " width " << w;
            }
            // A sample past the end reads the last entry: at 8 bits with 128 entries, 200 reads
            // entry 127. With the whole table the limit has no effect.
            for (std::size_t entries : {kPLTableEntries<S>, shortCurve}) {
                auto got = band;
                ToneCurveStage<S>(lut.data(), entries, w, h, got.data(), spp);
                EXPECT_EQ(got, each([&](S* p) {
                              for (int c = 0; c < comps; ++c)
                                  p[c] = lut[std::min<std::size_t>(p[c], entries - 1)];
                          }))
                    << "curve entries " << entries << " spp " << spp << " width " << w;
            }
        }
}

TEST(BandVector, TableStagesEightBit) {
    tableStagesAgainstPlain<std::uint8_t>(8);
}

TEST(BandVector, TableStagesSixteenBit) {
    tableStagesAgainstPlain<std::uint16_t>(12);
}

// The vignetting rule for one band, straight from the tables in doubles.
template <class S>
void vignetReference(const PLVignetTables& t, S* band, int w, int rows, PLVignetPlace place, int bits,
                     int spp, bool bgr) {
    const double maxval = SampleMaxOf<S>(bits);
    const int ri = bgr ? 2 : 0, bi = bgr ? 0 : 2;
    for (int r = 0; r < rows; ++r) {
        // Band rows become map rows by adding the first row and then multiplying by the binning,
        // held at the map's last row. With first row 2, binning 3 and a map of 20 rows, band row 8
        // gives 30, which becomes 19.
        const std::int64_t fy =
            std::min<std::int64_t>((std::int64_t{place.firstRow} + r) * place.binning, t.height - 1);
        S* p = band + RowStrideOf<S>(w, spp) * static_cast<std::size_t>(r);
        for (int x = 0; x < w; ++x, p += spp) {
            // Columns follow the same rule without an offset. In a map 260 wide, column 127 at
            // binning 3 gives 381 and reads column 259.
            const std::int64_t fx = std::min<std::int64_t>(std::int64_t{x} * place.binning, t.width - 1);
            // The map holds an index into the gain table. A negative index takes the first gain
            // and one past the end takes the last.
            const std::int32_t m = t.map[static_cast<std::size_t>(fy * t.width + fx)];
            const double e =
                t.gain[std::min<std::size_t>(static_cast<std::size_t>(std::max(m, 0)), t.gain.size() - 1)];
            const double R = p[ri], G = p[1], B = p[bi];
            // Each colour sample plus (e - 1) times the luminance.
            const double lift = (e - 1.0) * (0.29901792 * R + 0.58697404 * G + 0.11399476 * B);
            const double v[3] = {R + lift, G + lift, B + lift};
            S o[3];
            // The limit comes before the conversion because converting a double outside the sample
            // type's range is undefined. The conversion cuts the fraction: 149.9993 becomes 149,
            // and the vector bodies have to cut the same way.
            for (int k = 0; k < 3; ++k)
                o[k] = static_cast<S>(std::min(std::max(v[k], 0.0), maxval));
            p[ri] = o[0];
            p[1] = o[1];
            p[bi] = o[2];
        }
    }
}

template <class S> void vignetAgainstPlain(int bits) {
    std::mt19937 rng(static_cast<std::uint32_t>(bits) + 7);
    const std::uint32_t maxval = SampleMaxOf<S>(bits);
    // Brightening and darkening tables as wide as the widest band binned twice.
    for (double amount : {1.2, -1.5}) {
        auto t = PL_CalcVignetTable(130 * 2, 9 * 2 + 2, amount, 0.1);
        // The helper has to stop here if there is no table, since the loops below dereference it.
        ASSERT_TRUE(t);
        for (const auto& level : kt::CpuConfigs()) {
            kt::CpuScope scope(level);
            for (int spp : {3, 4})
                for (int w = 1; w <= 130; ++w) {
                    // Heights 1, 3, 5, 7 and 9, the last being the row count the map above is
                    // sized for.
                    const int h = 1 + 2 * (w % 5);
                    const bool bgr = (w & 1) != 0;
                    const PLVignetPlace place{
                        w % 3, 1 + w % 3}; // binned reads past the map's width: its last column
                    // Samples stay within the depth here, unlike in the matrix test, where higher
                    // ones are mixed in.
                    auto got = randomBand<S>(w, h, spp, maxval, rng);
                    auto want = got;
                    if constexpr (sizeof(S) == 1)
                        VignetByte(*t, got.data(), w, h, place, bits, spp, bgr);
                    else
                        VignetUshort(*t, got.data(), w, h, place, bits, spp, bgr);
                    vignetReference(*t, want.data(), w, h, place, bits, spp, bgr);
                    ASSERT_EQ(got, want)
                        << level.name << " amount " << amount << " spp " << spp << " width " << w;
                }
        }
    }
}

TEST(BandVector, VignettingEightBit) {
    vignetAgainstPlain<std::uint8_t>(8);
}

TEST(BandVector, VignettingSixteenBit) {
    vignetAgainstPlain<std::uint16_t>(12);
    vignetAgainstPlain<std::uint16_t>(16);
}

// Where the gain is 1 (amount 0, or inside the start radius) every pixel comes out as it went in, and a black
// pixel stays black under any gain, brightening or darkening: at 8, 12 and 16 bits, on every vector level.
template <class S> void vignetKeepsUnitGainAndBlack(int bits) {
    std::mt19937 rng(static_cast<std::uint32_t>(bits) + 31);
    const std::uint32_t maxval = SampleMaxOf<S>(bits);
    const int w = 70, h = 9;
    const auto unit = PL_CalcVignetTable(w, h, 0.0, 0.125);
    const auto brighter = PL_CalcVignetTable(w, h, 1.2, 0.0);
    const auto darker = PL_CalcVignetTable(w, h, -1.5, 0.0);
    ASSERT_TRUE(unit && brighter && darker);
    // Makes sure that the brightening table really brightens, to more than double at its last
    // entry. Otherwise the check on black pixels could pass without testing anything.
    ASSERT_GT(brighter->gain.back(), 2.0);
    // The maps have exactly the band's size, so with the default placement pixel (x, y) uses map
    // entry y * w + x; the failure message further down relies on this too.
    auto run = [&](const PLVignetTables& t, std::vector<S>& band, int spp, bool bgr) {
        if constexpr (sizeof(S) == 1)
            VignetByte(t, band.data(), w, h, PLVignetPlace{}, bits, spp, bgr);
        else
            VignetUshort(t, band.data(), w, h, PLVignetPlace{}, bits, spp, bgr);
    };
    for (const auto& level : kt::CpuConfigs()) {
        kt::CpuScope scope(level);
        for (int spp : {3, 4})
            for (bool bgr : {false, true}) {
                SCOPED_TRACE(std::string(level.name) + " spp " + std::to_string(spp) + " bgr " +
                             std::to_string(bgr));
                auto band = randomBand<S>(w, h, spp, maxval, rng);
                // White shows rounding loss best: a result a trace under the maximum would be cut
                // to one less, and a trace above must not wrap round.
                band[0] = band[1] = band[2] = static_cast<S>(maxval); // white at the top-left corner
                const auto input = band;
                run(*unit, band, spp, bgr);
                EXPECT_EQ(band, input) << "unit gain";
                // Every third pixel black, the others random: the black ones stay 0 on all three samples.
                const std::size_t stride = RowStrideOf<S>(w, spp);
                // The starting column moves with the row: 0, 3, 6 in row 0 and 1, 4, 7 in row 1.
                // Black pixels thus fall on changing vector positions, each next to random
                // neighbours whose lift must not leak into them.
                for (int y = 0; y < h; ++y)
                    for (int x = y % 3; x < w; x += 3)
                        for (int c = 0; c < 3; ++c)
                            band[stride * static_cast<std::size_t>(y) +
                                 static_cast<std::size_t>(x * spp + c)] = 0;
                const auto withBlack = band;
                for (const PLVignetTables* t : {brighter.get(), darker.get()}) {
                    auto got = withBlack;
                    run(*t, got, spp, bgr);
                    // Some pixel has to change, or a stage that did nothing would pass the check
                    // on black below.
                    EXPECT_NE(got, withBlack);
                    for (int y = 0; y < h; ++y)
                        for (int x = y % 3; x < w; x += 3)
                            for (int c = 0; c < 3; ++c)
                                ASSERT_EQ(got[stride * static_cast<std::size_t>(y) +
                                              static_cast<std::size_t>(x * spp + c)],
                                          0)
                                    << "pixel " << x << ", " << y << " gain "
                                    << t->gain[static_cast<std::size_t>(
                                           t->map[static_cast<std::size_t>(y * w + x)])];
                }
            }
    }
}

TEST(BandVector, VignettingKeepsUnitGainAndBlack) {
    vignetKeepsUnitGainAndBlack<std::uint8_t>(8);
    vignetKeepsUnitGainAndBlack<std::uint16_t>(12);
    vignetKeepsUnitGainAndBlack<std::uint16_t>(16);
}

} // namespace
