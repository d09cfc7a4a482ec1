// In-place crop of a raw frame to its region of interest.
#pragma once

#include <cstdint>

// Moves the region's rows (regionWidth x bytesPerPixel bytes each, from column x of row y on) to the start
// of the frame, then the trailer (trailerBytes found right after the full frame) directly behind them.
// Refuses (false, nothing moved) when the region does not lie inside the frame or a size is not positive.
bool CropRoiInPlace(std::uint8_t* frame, std::int32_t frameWidth, std::int32_t frameHeight,
                    std::int32_t regionWidth, std::int32_t regionHeight, std::int32_t x, std::int32_t y,
                    std::uint8_t bytesPerPixel, std::uint32_t trailerBytes);
