// Sizes and rates of the RGB24 video formats, kept within the widths of their fields.
#pragma once

#include <cstdint>

namespace dshow {

// Bytes of an RGB24 image, rows padded to 4 bytes; 0 when it would not fit 32 bits or a side is 0.
std::uint32_t Rgb24ImageSize(std::int64_t width, std::int64_t height);
// fps x size x 8, saturated at the 32-bit maximum.
std::uint32_t Rgb24BitRate(std::uint32_t fps, std::uint32_t imageSize);
// 10,000,000 / fps in 100-ns units; 30 fps when the rate is 0.
std::int64_t AverageTimePerFrame(std::uint32_t fps);
// size x 8 and size x 200 bits per second, saturated at the signed 32-bit maximum.
std::int32_t MinBitsPerSecond(std::uint32_t imageSize);
std::int32_t MaxBitsPerSecond(std::uint32_t imageSize);

} // namespace dshow
