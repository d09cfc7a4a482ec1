/*
 * Turns pixel format, pattern and output mode numbers into sizes, FourCC codes and channel
 * indices. Raw frame sizes and raw layouts read the same two tables, and a format outside them
 * yields 0 instead of an out-of-range read.
 */
#include "format/pixel_format.h"

// Both tables are indexed by the PixelFormat value, so their order must follow the enum: RAW12 (2)
// has 12 bits in 2 bytes.
const std::uint8_t PixelFormatBits[kPixelFormatCount] = {8, 10, 12, 14, 16, 12, 16, 24, 24, 8, 12, 12};
const std::uint8_t PixelFormatBytes[kPixelFormatCount] = {1, 2, 2, 2, 2, 2, 2, 3, 3, 1, 2, 2};

std::int64_t RawFrameBytes(int width, int height, int format) {
    if (format < 0 || format >= kPixelFormatCount || width <= 0 || height <= 0) return 0;
    // Widened before the first multiplication so a large frame cannot overflow int; 1920 x 1080 in
    // RAW12 gives 4147200.
    return std::int64_t{width} * height * PixelFormatBytes[format];
}

std::uint32_t BayerPatternFourCC(int pattern) {
    switch (pattern) {
    case BAYER_GRBG:
        return MakeFourCC('G', 'R', 'B', 'G');
    case BAYER_RGGB:
        return MakeFourCC('R', 'G', 'G', 'B');
    case BAYER_BGGR:
        return MakeFourCC('B', 'G', 'G', 'R');
    case BAYER_GBRG:
        return MakeFourCC('G', 'B', 'R', 'G');
    default:
        return 0;
    }
}

std::uint32_t PixelFormatFourCC(int format, int pattern, bool mono, int roiX, int roiY) {
    if (mono) return MakeFourCC('Y', 'Y', 'Y', 'Y');
    switch (format) {
    case PIXELFORMAT_YUV411:
        return MakeFourCC('Y', '4', '1', '1');
    case PIXELFORMAT_VUYY:
        return MakeFourCC('V', 'U', 'Y', 'Y');
    case PIXELFORMAT_YUV444:
        return MakeFourCC('Y', '4', '4', '4');
    case PIXELFORMAT_RGB888:
        return MakeFourCC('R', 'G', 'B', '8');
    case PIXELFORMAT_NATIVE8:
    case PIXELFORMAT_NATIVE12:
        return MakeFourCC('R', 'G', 'G', 'B');
    case PIXELFORMAT_UYVY:
        return MakeFourCC('U', 'Y', 'V', 'Y');
    default:
        // An odd region origin shifts the mosaic: RGGB (1) seen from x = 1, y = 0 is 1 ^ 1 = 0,
        // GRBG.
        return pattern >= 0 && pattern <= 3 ? BayerPatternFourCC(BayerPatternAtOffset(pattern, roiX, roiY))
                                            : 0;
    }
}

BayerChannelTable MakeBayerChannelTable(bool colorBGR) {
    // Colours of each pattern's cell, row by row: 'R', 'G', 'B'.
    static const char cells[4][4] = {
        {'G', 'R', 'B', 'G'}, {'R', 'G', 'G', 'B'}, {'B', 'G', 'G', 'R'}, {'G', 'B', 'R', 'G'}};
    BayerChannelTable t{};
    for (int p = 0; p < 4; ++p)
        for (int col = 0; col < 2; ++col)
            for (int row = 0; row < 2; ++row) {
                // Cells are stored by row but entries by column first: GRBG at column 1, row 0 is
                // cell 1, 'R', and lands in entry 2.
                const char c = cells[p][row * 2 + col];
                std::uint8_t ch = 1;
                if (c == 'R') ch = colorBGR ? 2 : 0;
                if (c == 'B') ch = colorBGR ? 0 : 2;
                t.entry[p * 4 + col * 2 + row] = ch;
            }
    return t;
}

DeliveredLayout DeliveredLayoutOf(bool raw, std::int64_t mode, int format) {
    DeliveredLayout l;
    l.raw = raw;
    if (raw) {
        const bool known = format >= 0 && format < kPixelFormatCount;
        l.bits = known ? PixelFormatBits[format] : 0;
        l.rawBytes = known ? PixelFormatBytes[format] : 0;
    } else {
        // rawBytes stays 0 here, and an invalid mode takes the 24 bits of mode 0.
        l.bits = OutputModeBits(mode);
    }
    return l;
}
