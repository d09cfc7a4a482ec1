// Stages on the raw frame before demosaic: defect-pixel repair (Bayer, monochrome and packed YUV frames),
// black-balance subtraction and the raw white-balance tables. Raw frames are top row first, width samples per
// row, rows not padded.
#pragma once

#include "pipeline/defect/defect_tables.h"
#include "platform/types.h"

#include <cstdint>

// Defect repair of a raw Bayer (neighbour distance 2) or monochrome (distance 1) frame in place: each entry
// becomes the mean of its four same-colour neighbours, or takes its one in-frame neighbour at the frame
// border. Entries are sensor coordinates; with a ROI (right and bottom exclusive) the frame holds only the
// ROI, entries outside it are skipped and the others are repaired at their place inside it. The frame is
// w x h samples (with a ROI, the ROI size held to w x h); no entry reads or writes outside it, whatever its
// interior flag says.
void RepairDefectsColorByte(std::int32_t count, const DefectEntry* entries, int width, int height,
                            std::uint8_t* frame, const RECT* roi);
void RepairDefectsMonoByte(std::int32_t count, const DefectEntry* entries, int width, int height,
                           std::uint8_t* frame, const RECT* roi);
void RepairDefectsColorUshort(std::int32_t count, const DefectEntry* entries, int width, int height,
                              std::uint16_t* frame, const RECT* roi);
void RepairDefectsMonoUshort(std::int32_t count, const DefectEntry* entries, int width, int height,
                             std::uint16_t* frame, const RECT* roi);

// Defect repair of a packed YUV frame (two bytes per pixel, rows of 2 x width bytes): the byte at 2x of row y
// becomes (above + below) >> 1 for odd x, (2 before + 2 after + above + below) >> 2 for even x. Only entries
// whose neighbours all lie inside the width x height frame (or, with a ROI, the ROI-sized frame) are
// repaired.
void RepairDefectsYuv(std::int32_t count, const DefectEntry* entries, int width, int height,
                      std::uint8_t* frame, const RECT* roi);

// Every red site loses the red offset, both green sites the green one, every blue site the blue one, floor 0.
// Pattern index 0..3 (0 GRBG, 1 RGGB, 2 BGGR, 3 GBRG); any other index changes nothing.
void SubtractBlackBalanceByte(std::uint32_t pattern, const std::uint8_t offsets[3], int width, int height,
                              std::uint8_t* raw);
void SubtractBlackBalanceUshort(std::uint32_t pattern, const std::uint16_t offsets[3], int width, int height,
                                std::uint16_t* raw);

// Every red site through the red table, green sites through the green one, blue through the blue one. The
// tables have 256 entries (8-bit) or 65536 (16-bit), so every sample indexes them.
void ApplyRawWBLutByte(std::uint32_t pattern, const std::uint8_t* red, const std::uint8_t* green,
                       const std::uint8_t* blue, int width, int height, std::uint8_t* raw);
void ApplyRawWBLutUshort(std::uint32_t pattern, const std::uint16_t* red, const std::uint16_t* green,
                         const std::uint16_t* blue, int width, int height, std::uint16_t* raw);

// Colour (0 red, 1 green, 2 blue) of the raw site at (row, column) for pattern 0..3.
constexpr int BayerSiteColour(std::uint32_t pattern, int row, int col) {
    constexpr std::uint8_t kRedAt[4][2] = {{0, 1}, {0, 0}, {1, 1}, {1, 0}}; // (row, column) of red
    const int rr = kRedAt[pattern & 3][0], rc = kRedAt[pattern & 3][1];
    const int r = row & 1, c = col & 1;
    if (r == rr && c == rc) return 0;
    if (r != rr && c != rc) return 2;
    return 1;
}
