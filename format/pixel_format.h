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

// Output modes of a processed frame (camera option RGB), one row each: the only place that says what a mode
// holds and where it may be chosen. Every path that sizes, renders, finishes, converts or checks a processed
// frame asks this table.
struct OutputModeRow {
    std::int32_t bits;       // bits per pixel (the bitmap header's bit count)
    std::uint8_t samples;    // samples per pixel: 3 colour, 4 colour and a fourth, 1 grey
    std::uint8_t sampleBits; // 8 or 16; also which members finish the frame (mirror, negative, turn)
    bool grey;               // one grey sample per pixel: monochrome models only
    bool deep;               // 16-bit samples: models with a high-bit-depth format only
};
inline constexpr OutputModeRow kOutputModes[] = {
    {24, 3, 8, false, false}, // 0 colour, 24-bit
    {48, 3, 16, false, true}, // 1 colour, 48-bit
    {32, 4, 8, false, false}, // 2 colour, 32-bit
    {8, 1, 8, true, false},   // 3 grey, 8-bit
    {16, 1, 16, true, true},  // 4 grey, 16-bit
    {64, 4, 16, false, true}, // 5 colour, 64-bit
};
constexpr int kOutputModeCount = static_cast<int>(sizeof kOutputModes / sizeof kOutputModes[0]);

constexpr bool OutputModeValid(std::int64_t mode) {
    return mode >= 0 && mode < kOutputModeCount;
}
// The row of a mode; mode 0's for a value outside the table.
constexpr const OutputModeRow& OutputModeOf(std::int64_t mode) {
    return kOutputModes[OutputModeValid(mode) ? mode : 0];
}
constexpr std::int32_t OutputModeBits(std::int64_t mode) {
    return OutputModeOf(mode).bits;
}
constexpr int OutputModeSamples(std::int64_t mode) {
    return OutputModeOf(mode).samples;
}
constexpr bool OutputModeIs16Bit(std::int64_t mode) {
    return OutputModeOf(mode).sampleBits == 16;
}
// Whether a model may select the mode: grey modes on monochrome models, 16-bit modes on models with a
// high-bit-depth format. A 16-bit mode goes with every pixel format of such a model: a format rendered in the
// 8-bit context fills its 16-bit samples with the 8-bit values (the samples keep the context's bit depth).
constexpr bool OutputModeAllowed(std::int64_t mode, bool mono, bool highBitDepth) {
    return OutputModeValid(mode) && (!OutputModeOf(mode).grey || mono) &&
           (!OutputModeOf(mode).deep || highBitDepth);
}
// Whether a frame of `format` in `mode` is rendered with 8-bit samples and then widened to the mode's 16-bit
// ones.
constexpr bool OutputModeWidens(std::int64_t mode, int format, std::uint64_t modelFlags) {
    return OutputModeIs16Bit(mode) && !PixelFormatUsesContext16(format, modelFlags);
}
// Whether a frame whose pixels take `bits` can be given as `request` bits by the pulls' conversions: the
// same sample width (8 or 16 bits), or a grey request from colour pixels of the same width.
constexpr bool OutputBitsConvertible(std::int64_t mode, std::int32_t request) {
    for (const OutputModeRow& to : kOutputModes)
        if (to.bits == request)
            return to.sampleBits == OutputModeOf(mode).sampleBits && (!OutputModeOf(mode).grey || to.grey) &&
                   OutputModeValid(mode);
    return false;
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

// What one delivered frame holds: the raw samples of its pixel format (option RAW: packed rows, never turned,
// since a turned mosaic is no longer the pattern its FourCC names) or the processed pixels of the output mode
// (rows padded to 4 bytes, turned with the picture).
struct DeliveredLayout {
    bool raw = false;
    std::int32_t bits = 24;    // the bitmap header's bit count: the format's sample depth, or the mode's bits
    std::int32_t rawBytes = 0; // bytes per raw pixel
    // Bytes of a w x h frame as it is stored.
    constexpr std::int64_t Bytes(std::int64_t w, std::int64_t h) const {
        return raw ? w * h * rawBytes : ProcessedFrameBytes(w, h, bits);
    }
    // Whether the frame turns with a picture turned by 90 or 270 degrees.
    constexpr bool Turns() const { return !raw; }
    // Bytes of the frame of a w x h image as delivered while the picture is turned by 90 or 270 degrees
    // (`turned90`) or not.
    constexpr std::int64_t Bytes(std::int64_t w, std::int64_t h, bool turned90) const {
        return turned90 && Turns() ? Bytes(h, w) : Bytes(w, h);
    }
};
DeliveredLayout DeliveredLayoutOf(bool raw, std::int64_t mode, int format);
