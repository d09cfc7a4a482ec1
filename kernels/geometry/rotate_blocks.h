// The quarter turn by blocks at each vector level (rotate_body.h), for pixels of 1, 2, 3, 4, 6 or 8 bytes:
// input (row y, column x) to output row w - 1 - x, column y when clockwise, else row x, column h - 1 - y.
#pragma once

#include <cstddef>
#include <cstdint>

namespace geometry_detail {

// Whether a body exists for pixels of this many bytes.
constexpr bool TurnBlocksFit(std::size_t bytes) {
    return bytes == 1 || bytes == 2 || bytes == 3 || bytes == 4 || bytes == 6 || bytes == 8;
}
void TurnBlocksSsse3(int bytes, bool clockwise, const std::uint8_t* in, std::uint8_t* out, std::size_t w,
                     std::size_t h, std::size_t inStride, std::size_t outStride);
void TurnBlocksAvx2(int bytes, bool clockwise, const std::uint8_t* in, std::uint8_t* out, std::size_t w,
                    std::size_t h, std::size_t inStride, std::size_t outStride);
void TurnBlocksAvx512(int bytes, bool clockwise, const std::uint8_t* in, std::uint8_t* out, std::size_t w,
                      std::size_t h, std::size_t inStride, std::size_t outStride);

} // namespace geometry_detail
