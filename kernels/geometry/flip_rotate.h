// Mirror and rotation of a finished output frame: width w, height h, spp samples per pixel (1, 3 or 4),
// rows padded to 4 bytes (8-bit) or to an even sample count (16-bit). Pixels move as a whole.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/aligned_buffer.h"

constexpr std::uint8_t kMirrorLeftRight = 0x1;
constexpr std::uint8_t kMirrorTopBottom = 0x2;

// Mirror in place by the direction bits (bit 0 left-right, bit 1 top-bottom); with useIpp the left-right
// and the two-way mirror go through the IPP layer's in-place mirror.
void FlipByte(std::uint8_t direction, std::int32_t width, std::int32_t height, std::uint8_t* frame,
              std::uint8_t spp, bool useIpp);
void FlipUshort(std::uint8_t direction, std::int32_t width, std::int32_t height, std::uint16_t* frame,
                std::uint8_t spp, bool useIpp);
// Reverse the order of the rows in place (whole row strides, padding included).
void FlipVerticalByte(std::int32_t width, std::int32_t height, std::uint8_t* frame, std::uint8_t spp);
void FlipVerticalUshort(std::int32_t width, std::int32_t height, std::uint16_t* frame, std::uint8_t spp);

// The scratch buffer of the 90 and 270 rotations, owned by a pipeline context. Its size covers either
// orientation of the two frame sizes recorded in the context, for the sample width that allocated it.
struct RotateScratch {
    plat::AlignedBuffer buffer;
};
// Bytes needed for frames of w x h in either orientation: max(stride(h*spp) * w, stride(w*spp) * h).
std::size_t RotateScratchBytes(std::int32_t width, std::int32_t height, std::uint8_t spp,
                               std::size_t sampleBytes);
// Allocate the scratch once (nothing when it exists) for the two sizes (w1, h1) and (w2, h2); false when out
// of memory.
bool AllocRotateBufferByte(RotateScratch& scratch, std::int32_t w1, std::int32_t h1, std::int32_t w2,
                           std::int32_t h2, std::uint8_t spp);
bool AllocRotateBufferUshort(RotateScratch& scratch, std::int32_t w1, std::int32_t h1, std::int32_t w2,
                             std::int32_t h2, std::uint8_t spp);

// Rotate through the scratch: the frame becomes h wide and w high with its rows padded anew. 90: input
// (row y, column x) goes to output row w - 1 - x, column y; 270: to output row x, column h - 1 - y.
// frameBytes is the size of the caller's frame buffer; a rotation whose frame (either orientation) does
// not fit the frame buffer or the scratch is refused (false, frame unchanged).
bool Rotate90Byte(std::uint8_t* frame, const RotateScratch& scratch, std::int32_t width, std::int32_t height,
                  std::uint8_t spp, std::size_t frameBytes);
bool Rotate270Byte(std::uint8_t* frame, const RotateScratch& scratch, std::int32_t width, std::int32_t height,
                   std::uint8_t spp, std::size_t frameBytes);
bool Rotate90Ushort(std::uint16_t* frame, const RotateScratch& scratch, std::int32_t width,
                    std::int32_t height, std::uint8_t spp, std::size_t frameBytes);
bool Rotate270Ushort(std::uint16_t* frame, const RotateScratch& scratch, std::int32_t width,
                     std::int32_t height, std::uint8_t spp, std::size_t frameBytes);
// The turn of Rotate90 (clockwise) or Rotate270 from the frame `in` (w x h) into another buffer `out` that
// holds the turned frame (h wide and w high, rows padded anew); the two must not overlap. False (nothing
// written) for a null buffer, an empty frame or spp other than 1, 3 or 4.
bool TurnQuarterByte(const std::uint8_t* in, std::uint8_t* out, std::int32_t width, std::int32_t height,
                     std::uint8_t spp, bool clockwise);
bool TurnQuarterUshort(const std::uint16_t* in, std::uint16_t* out, std::int32_t width, std::int32_t height,
                       std::uint8_t spp, bool clockwise);
// Output rows rowBegin .. rowEnd - 1 of that turn alone (0 <= rowBegin < rowEnd <= width; false, nothing
// written, otherwise): the same bytes, so that parts of the turned frame can be written side by side.
bool TurnQuarterRowsByte(const std::uint8_t* in, std::uint8_t* out, std::int32_t width, std::int32_t height,
                         std::uint8_t spp, bool clockwise, std::int32_t rowBegin, std::int32_t rowEnd);
bool TurnQuarterRowsUshort(const std::uint16_t* in, std::uint16_t* out, std::int32_t width,
                           std::int32_t height, std::uint8_t spp, bool clockwise, std::int32_t rowBegin,
                           std::int32_t rowEnd);
// Input rows rowBegin .. rowEnd - 1 of that turn alone (0 <= rowBegin < rowEnd <= height; false, nothing
// written, otherwise), read from `rows` (input row rowBegin, the whole frame's row stride): the same bytes
// in the output columns those rows become, so that rows turned apart give the turned frame.
bool TurnQuarterInputRowsByte(const std::uint8_t* rows, std::uint8_t* out, std::int32_t width,
                              std::int32_t height, std::uint8_t spp, bool clockwise, std::int32_t rowBegin,
                              std::int32_t rowEnd);
bool TurnQuarterInputRowsUshort(const std::uint16_t* rows, std::uint16_t* out, std::int32_t width,
                                std::int32_t height, std::uint8_t spp, bool clockwise, std::int32_t rowBegin,
                                std::int32_t rowEnd);
// Rotate by 180 degrees in place: pixel (x, y) exchanged with (w - 1 - x, h - 1 - y); padding untouched.
void Rotate180Byte(std::uint8_t* frame, std::int32_t width, std::int32_t height, std::uint8_t spp);
void Rotate180Ushort(std::uint16_t* frame, std::int32_t width, std::int32_t height, std::uint8_t spp);
// Rows pairBegin .. pairEnd - 1 of that turn's pairs alone: pair i is rows i and h - 1 - i exchanged, each
// reversed (the middle row of an odd height, its own pair, reversed in place); pairs 0 .. (h + 1) / 2 - 1.
// Different pair ranges touch different rows.
void Rotate180PairsByte(std::uint8_t* frame, std::int32_t width, std::int32_t height, std::uint8_t spp,
                        std::int32_t pairBegin, std::int32_t pairEnd);
void Rotate180PairsUshort(std::uint16_t* frame, std::int32_t width, std::int32_t height, std::uint8_t spp,
                          std::int32_t pairBegin, std::int32_t pairEnd);
