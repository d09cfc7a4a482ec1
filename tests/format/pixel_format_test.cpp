/*
 * Pins the pixel-format helpers to tables and sizes written out by hand, so that a changed entry
 * or rounding rule shows up as a failed comparison. The tests share no state and can run in any
 * order. They go from Bayer patterns and their codes, through sample depths and output modes, to
 * the byte sizes of rows and frames. Loops stream the failing index or case into the message where
 * the values alone would not identify it.
 */
#include "format/pixel_format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Takes the lowest byte as the first character: 0x42474752 reads "RGGB".
std::string fourcc(std::uint32_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
            static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
}

// Moving the origin by one column or row changes which colour comes first, so pattern 1 gives four
// codes for the four offsets. Mono takes precedence over the pattern, and the formats that aren't
// raw Bayer expect a fixed code.
TEST(PixelFormat, FourCCFollowsTheRegionOrigin) {
    struct Case {
        int format, pattern;
        bool mono;
        int x, y;
        const char* want;
    } cases[] = {
        {0, 1, false, 0, 0, "RGGB"},  {0, 1, false, 1, 0, "GRBG"},  {0, 1, false, 0, 1, "GBRG"},
        {0, 1, false, 1, 1, "BGGR"},  {2, 1, true, 0, 0, "YYYY"},   {0, 1, true, 0, 0, "YYYY"},
        {9, 2, false, 1, 1, "RGGB"},  {10, 0, false, 1, 0, "RGGB"}, {6, 1, false, 0, 0, "VUYY"},
        {11, 1, false, 0, 0, "UYVY"}, {5, 1, false, 0, 0, "Y411"},  {7, 1, false, 0, 0, "Y444"},
        {8, 1, false, 0, 0, "RGB8"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fourcc(PixelFormatFourCC(c.format, c.pattern, c.mono, c.x, c.y)), c.want)
            << c.format << " " << c.pattern << " " << c.x << "," << c.y;
}

// The expected values fit an exclusive-or of the pattern with x + 2y: pattern 3 moved one column
// gives 2, moved one row gives 1.
TEST(PixelFormat, PatternAtOffset) {
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(BayerPatternAtOffset(k, 0, 0), k);
    EXPECT_EQ(BayerPatternAtOffset(0, 1, 0), 1);
    EXPECT_EQ(BayerPatternAtOffset(0, 0, 1), 2);
    EXPECT_EQ(BayerPatternAtOffset(1, 1, 1), 2);
    EXPECT_EQ(BayerPatternAtOffset(3, 1, 0), 2);
    EXPECT_EQ(BayerPatternAtOffset(3, 0, 1), 1);
    EXPECT_EQ(BayerPatternAtOffset(2, 1, 1), 1);
}

TEST(PixelFormat, ChannelTablePlacesRedAndBlueByByteOrder) {
    const BayerChannelTable rgb = MakeBayerChannelTable(false);
    EXPECT_EQ(rgb.entry[4], 0);
    EXPECT_EQ(rgb.entry[5], 1);
    EXPECT_EQ(rgb.entry[6], 1);
    EXPECT_EQ(rgb.entry[7], 2);
    const BayerChannelTable bgr = MakeBayerChannelTable(true);
    EXPECT_EQ(bgr.at(BAYER_RGGB, 0, 0), 2);
    EXPECT_EQ(bgr.at(BAYER_RGGB, 1, 1), 0);
    EXPECT_EQ(bgr.at(BAYER_GRBG, 1, 0), 2); // red at column 1 of row 0
    EXPECT_EQ(bgr.at(BAYER_GBRG, 0, 1), 2); // red at column 0 of row 1
}

// Two bytes a pixel do not make a format deep: formats 5, 6 and 11 have them and still must not
// use the 16-bit context. Deep formats use it when one of the five listed flags is set, and not
// with 0x10 | 0x800 alone.
TEST(PixelFormat, DepthTablesAndContextChoice) {
    const int bits[12] = {8, 10, 12, 14, 16, 12, 16, 24, 24, 8, 12, 12};
    const int bytes[12] = {1, 2, 2, 2, 2, 2, 2, 3, 3, 1, 2, 2};
    for (int f = 0; f < kPixelFormatCount; ++f) {
        EXPECT_EQ(PixelFormatBits[f], bits[f]) << f;
        EXPECT_EQ(PixelFormatBytes[f], bytes[f]) << f;
        EXPECT_EQ(RawFrameBytes(10, 3, f), 30 * bytes[f]) << f;
    }
    // 12 is one past the last format, and the expected size is 0 rather than a read beyond the
    // table.
    EXPECT_EQ(RawFrameBytes(10, 3, 12), 0);
    for (int f = 0; f < kPixelFormatCount; ++f) {
        const bool deep = f == 1 || f == 2 || f == 3 || f == 4 || f == 10;
        for (std::uint64_t flag : {0x1000ull, 0x2000ull, 0x4000ull, 0x8000ull, 0x200000000ull})
            EXPECT_EQ(PixelFormatUsesContext16(f, flag | 0x10), deep) << f << " " << flag;
        EXPECT_FALSE(PixelFormatUsesContext16(f, 0x10 | 0x800)) << f;
    }
}

// Each pattern owns four entries, with the column stepping by two and the row by one. In pattern 0
// the BGR table has red, 2, at entry 2, which is column 1 of row 0. The two orders differ only by
// swapping 0 and 2.
TEST(PixelFormat, ChannelTableBothOrders) {
    const std::uint8_t bgr[16] = {1, 0, 2, 1, 2, 1, 1, 0, 0, 1, 1, 2, 1, 2, 0, 1};
    const std::uint8_t rgb[16] = {1, 2, 0, 1, 0, 1, 1, 2, 2, 1, 1, 0, 1, 0, 2, 1};
    const BayerChannelTable t1 = MakeBayerChannelTable(true), t0 = MakeBayerChannelTable(false);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(t1.entry[i], bgr[i]) << i;
        EXPECT_EQ(t0.entry[i], rgb[i]) << i;
    }
}

TEST(PixelFormat, OutputModes) {
    const int samples[6] = {3, 3, 4, 1, 1, 4};
    for (int m = 0; m < kOutputModeCount; ++m)
        EXPECT_EQ(OutputModeSamples(m), samples[m]);
    EXPECT_TRUE(OutputModeAllowed(0, false, false));
    EXPECT_TRUE(OutputModeAllowed(2, true, false));
    EXPECT_FALSE(OutputModeAllowed(1, false, false));
    EXPECT_TRUE(OutputModeAllowed(5, false, true));
    EXPECT_FALSE(OutputModeAllowed(3, false, true));
    EXPECT_TRUE(OutputModeAllowed(3, true, false));
    EXPECT_FALSE(OutputModeAllowed(4, true, false));
    EXPECT_TRUE(OutputModeAllowed(4, true, true));
    EXPECT_FALSE(OutputModeAllowed(6, true, true));
    // Rows are padded to four bytes: 5 pixels of 48 bits take 30 bytes, padded to 32, and three
    // rows make 96.
    EXPECT_EQ(ProcessedFrameBytes(5, 3, OutputModeBits(1)), 96);
    // Without the last argument set, rows are stored bottom-up, so row 0 of 10 lands at index 9.
    EXPECT_EQ(ProcessedRowIndex(0, 10, false), 9);
    EXPECT_EQ(ProcessedRowIndex(0, 10, true), 0);
}

// The bits a pull may ask of frames in each mode (48 and 64 from modes 1 and 5, 24 and 32 from 0 and 2, 16
// from 1, 4 and 5, 8 from 0, 2 and 3), and what a delivered frame holds: a 16-bit mode of an 8-bit format
// widens its samples, raw output is packed and never turned.
TEST(PixelFormat, OutputModeConversionsAndDeliveredLayouts) {
    const struct {
        std::int32_t bits;
        bool from[6];
    } conversions[] = {
        {48, {false, true, false, false, false, true}},  {64, {false, true, false, false, false, true}},
        {24, {true, false, true, false, false, false}},  {32, {true, false, true, false, false, false}},
        {16, {false, true, false, false, true, true}},   {8, {true, false, true, true, false, false}},
        {12, {false, false, false, false, false, false}}};
    for (const auto& c : conversions)
        for (int m = 0; m < kOutputModeCount; ++m)
            EXPECT_EQ(OutputBitsConvertible(m, c.bits), c.from[m]) << c.bits << " bits from mode " << m;
    EXPECT_FALSE(OutputBitsConvertible(6, 24));
    const std::uint64_t deep = 0x4000;
    EXPECT_TRUE(OutputModeWidens(1, PIXELFORMAT_RAW8, deep));
    EXPECT_TRUE(OutputModeWidens(4, PIXELFORMAT_RAW12, 0)); // no 16-bit context without a deep format
    EXPECT_FALSE(OutputModeWidens(5, PIXELFORMAT_RAW12, deep));
    EXPECT_FALSE(OutputModeWidens(0, PIXELFORMAT_RAW8, deep));
    const DeliveredLayout rgb48 = DeliveredLayoutOf(false, 1, PIXELFORMAT_RAW8);
    EXPECT_EQ(rgb48.bits, 48);
    EXPECT_EQ(rgb48.Bytes(5, 3), 96);
    // Turning swaps the sides before rows are padded: 3x5 turned is 5x3 and 96 bytes, whereas
    // unturned it would be 20 * 5 = 100.
    EXPECT_EQ(rgb48.Bytes(3, 5, true), ProcessedFrameBytes(5, 3, 48));
    const DeliveredLayout raw = DeliveredLayoutOf(true, 1, PIXELFORMAT_RAW12);
    EXPECT_EQ(raw.bits, 12);
    // Raw samples of 12 bits take two bytes each and rows have no padding: 5 * 3 * 2 = 30, where
    // padded rows would make 36.
    EXPECT_EQ(raw.Bytes(5, 3), 30);
    EXPECT_EQ(raw.Bytes(5, 3, true), 30);
    EXPECT_FALSE(raw.Turns());
}

TEST(PixelFormat, RowSizesAndBinning) {
    EXPECT_EQ(ProcessedRowBytes(1, OutputModeBits(0)), 4);
    EXPECT_EQ(ProcessedRowBytes(5, OutputModeBits(2)), 20);
    EXPECT_EQ(ProcessedRowBytes(5, OutputModeBits(1)), 32);
    // The top bit selects averaging and the low bits hold the factor, so 0x82 is 2 with averaging
    // and 3 is 3 without.
    const Binning b = SplitBinningByte(0x82);
    EXPECT_EQ(b.factor, 2);
    EXPECT_TRUE(b.average);
    EXPECT_EQ(BinnedSize(1000, 2), 500);
    // Binned sizes are rounded down to even: 602 / 2 = 301 becomes 300, and 1000 / 3 = 333 becomes
    // 332. Factor 1 leaves even an odd size such as 999 alone.
    EXPECT_EQ(BinnedSize(602, 2), 300);
    EXPECT_EQ(BinnedSize(1000, 3), 332);
    EXPECT_EQ(BinnedSize(600, 3), 200);
    EXPECT_FALSE(SplitBinningByte(3).average);
    EXPECT_EQ(SplitBinningByte(3).factor, 3);
    EXPECT_EQ(BinnedSize(999, 1), 999);
    // Factor 0 is refused and so is 9, while 8 with averaging is still accepted.
    EXPECT_FALSE(BinningByteValid(0));
    EXPECT_FALSE(BinningByteValid(0x89));
    EXPECT_TRUE(BinningByteValid(0x88));
}

} // namespace
