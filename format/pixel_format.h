// Shapes of the data that flow through the library: camera pixel formats and raw frame layout, the Bayer
// pattern convention with its channel table and FourCC codes, the binning byte, the output modes and the
// layout of a processed frame.
#pragma once

#include <cstdint>

// Camera pixel formats 0..11.
constexpr int kPixelFormatCount = 12;
extern const std::uint8_t PixelFormatBits[kPixelFormatCount];
extern const std::uint8_t PixelFormatBytes[kPixelFormatCount];

enum PixelFormat : std::uint8_t {
    PIXELFORMAT_RAW8 = 0,
    PIXELFORMAT_RAW10 = 1,
    PIXELFORMAT_RAW12 = 2,
    PIXELFORMAT_RAW14 = 3,
    PIXELFORMAT_RAW16 = 4,
    PIXELFORMAT_YUV411 = 5,
    PIXELFORMAT_VUYY = 6,
    PIXELFORMAT_YUV444 = 7,
    PIXELFORMAT_RGB888 = 8,
    PIXELFORMAT_NATIVE8 = 9,
    PIXELFORMAT_NATIVE12 = 10,
    PIXELFORMAT_UYVY = 11,
};

// True for the formats handed to the 16-bit side of the pipeline (1..4 and 10).
constexpr bool PixelFormatIs16Bit(int format) {
    return (format >= 1 && format <= 4) || format == 10;
}

// Catalog flags of the high-bit-depth formats; a model with any of them uses PLContext16 for those formats.
constexpr std::uint64_t kModelFlagsHighBitDepth = 0x20000F000ull;
constexpr std::uint64_t kModelFlagMono = 0x10;

// The pipeline context a format runs in: PLContext16 for formats 1..4 and 10 on a model with a high-bit-depth
// format, PLContext8 in every other case.
constexpr bool PixelFormatUsesContext16(int format, std::uint64_t modelFlags) {
    return PixelFormatIs16Bit(format) && (modelFlags & kModelFlagsHighBitDepth) != 0;
}

// Size of a raw frame: rows packed, top row first, PixelFormatBytes per pixel; 0 for an unknown format.
std::int64_t RawFrameBytes(int width, int height, int format);

// Bayer pattern index: the colours of the top-left 2x2 cell read row by row. 4 = monochrome sensor.
enum BayerPattern : std::uint8_t {
    BAYER_GRBG = 0,
    BAYER_RGGB = 1,
    BAYER_BGGR = 2,
    BAYER_GBRG = 3,
    BAYER_MONO = 4,
};

// FourCC codes, first character in the low byte.
constexpr std::uint32_t MakeFourCC(char a, char b, char c, char d) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(a)) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b)) << 8) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(c)) << 16) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(d)) << 24);
}
// "GRBG", "RGGB", "BGGR", "GBRG" by pattern index 0..3; 0 for an index above 3.
std::uint32_t BayerPatternFourCC(int pattern);
// The FourCC a camera reports for a frame: "YYYY" on a monochrome camera, the fixed code of the packed and
// sensor-native formats, else the code of the pattern seen from the region origin (x, y).
std::uint32_t PixelFormatFourCC(int format, int pattern, bool mono, int roiX, int roiY);

// The pattern whose cell is the given pattern's cell seen from origin (x, y): odd x flips bit 0, odd y bit 1.
constexpr int BayerPatternAtOffset(int pattern, int x, int y) {
    return pattern ^ ((x & 1) | ((y & 1) << 1));
}

// Output channel (0, 1, 2) of the raw sample at (column, row) of a stored frame for each pattern: green 1,
// red 2 with BGR order and 0 with RGB order, blue the other way round. Index pattern*4 + (col&1)*2 + (row&1).
struct BayerChannelTable {
    std::uint8_t entry[16];
    std::uint8_t at(int pattern, int col, int row) const {
        return entry[pattern * 4 + (col & 1) * 2 + (row & 1)];
    }
};
BayerChannelTable MakeBayerChannelTable(bool colorBGR);

// Binning byte: bits 0..6 the factor 1..8, bit 7 set = average, clear = sum saturating at 2^bits - 1.
struct Binning {
    int factor;   // 1..8
    bool average; // true: average, false: saturating sum
};
constexpr bool BinningByteValid(std::uint8_t b) {
    return (b >= 1 && b <= 8) || (b >= 0x81 && b <= 0x88);
}
constexpr Binning SplitBinningByte(std::uint8_t b) {
    return Binning{b & 0x7F, (b & 0x80) != 0};
}
// Size of a binned frame: each dimension divided by the factor and rounded down to even.
constexpr int BinnedSize(int size, int factor) {
    return factor <= 1 ? size : (size / factor) & ~1;
}

// Output modes of a processed frame (camera option RGB).
constexpr int kOutputModeCount = 6;
extern const std::int32_t OutputModeBits[kOutputModeCount];
constexpr int OutputModeSamples(int mode) {
    return mode == 3 || mode == 4 ? 1 : (mode == 2 || mode == 5 ? 4 : 3);
}
constexpr bool OutputModeIs16Bit(int mode) {
    return mode == 1 || mode == 4 || mode == 5;
}

// Output modes a model may select: 0 and 2 everywhere, 1 and 5 with a high-bit-depth format, 3 on monochrome
// models, 4 on monochrome models with a high-bit-depth format.
constexpr bool OutputModeAllowed(int mode, bool mono, bool highBitDepth) {
    switch (mode) {
    case 0:
    case 2:
        return true;
    case 1:
    case 5:
        return highBitDepth;
    case 3:
        return mono;
    case 4:
        return mono && highBitDepth;
    default:
        return false;
    }
}

// Row size in bytes of a processed frame: width * bits per pixel rounded up to a multiple of 4 bytes.
constexpr std::int64_t ProcessedRowBytes(std::int64_t width, int bitsPerPixel) {
    return ((width * bitsPerPixel + 31) >> 3) & ~std::int64_t{3};
}
// A processed frame holds height such rows and nothing else.
constexpr std::int64_t ProcessedFrameBytes(std::int64_t width, std::int64_t height, int bitsPerPixel) {
    return ProcessedRowBytes(width, bitsPerPixel) * height;
}
// Stored row of image row y: the same row when the frame is top-down, else counted from the bottom.
constexpr int ProcessedRowIndex(int y, int height, bool topDown) {
    return topDown ? y : height - 1 - y;
}
