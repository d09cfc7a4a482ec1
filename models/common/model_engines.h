// The arithmetic every model line shares, parameterised by the line's constants: shutter timing from an
// exposure line count, gain in decibels, and the alignment of a region of interest to the sensor's grid.
#pragma once

#include "platform/types.h"

#include <cstdint>

namespace mdl {

// Line count of an exposure: (numerator + hmax / 2) / hmax in 64-bit arithmetic; `overflow` when hmax is 0
// or the quotient does not fit 32 bits.
std::uint64_t RoundedLines(std::uint64_t numerator, std::uint32_t hmax, std::uint32_t overflow);

// Shutter timing of an exposure of `lines` lines in a frame of `vmax` lines: SHS lines of the frame pass
// before the exposure starts, at least `margin`; a longer exposure lengthens the frame to lines + margin
// (held at 0xFFFFFFFF rather than wrapping).
struct Shutter {
    std::uint32_t shs;
    std::uint32_t vmax;
};
Shutter ShutterFor(std::uint64_t lines, std::uint32_t vmax, std::uint32_t margin);

// Analog gain in decibels of a gain in percent (100 % = 0 dB).
double GainDb(std::uint16_t percent);

// The grid a model aligns a region of interest to.
struct RoiGrid {
    std::int32_t xAlign;    // left rounded down, right up to a multiple of this
    std::int32_t yAlign;    // top rounded down, bottom up
    std::int32_t minWidth;  // a narrower region grows to this width, away from the nearer edge
    std::int32_t minHeight; // the same for the height
};
// Aligns `in` inside a frame of `fullWidth` x `fullHeight`. The zero rectangle (before or after the
// alignment) stands for the whole frame. Edges are kept inside the frame: a right edge rounded past the
// frame's width is held at it.
RECT AlignToGrid(const RECT& in, std::int32_t fullWidth, std::int32_t fullHeight, const RoiGrid& grid);

} // namespace mdl
