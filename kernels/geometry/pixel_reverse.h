// Reversal of the pixel order of rows, shared by the mirror, the 180 degree turn and the IPP layer's mirror.
#pragma once

#include <cstddef>
#include <cstdint>

namespace geometry_detail {

// Swap pixels: a[x] <-> b[count - 1 - x] for x in 0..count-1 (a and b are different rows), pixel size in
// bytes.
void SwapReversed(std::uint8_t* a, std::uint8_t* b, std::size_t count, std::size_t pixelBytes);
// Reverse the pixel order of one row in place.
void ReverseRow(std::uint8_t* row, std::size_t count, std::size_t pixelBytes);
// Exchange n bytes between two places that do not overlap.
void SwapBytes(std::uint8_t* a, std::uint8_t* b, std::size_t n);
// Reverse the order of the rows (whole strides) in place.
void SwapRowOrder(std::uint8_t* frame, std::size_t strideBytes, std::size_t height);

} // namespace geometry_detail
