/*
 * Does the size and bit-rate arithmetic in 64 bits before narrowing: a size that does not fit
 * becomes 0, whereas a bit rate stops at its field's maximum.
 */
#include "dshow/logic/rgb24_math.h"

#include <algorithm>
#include <cstdlib>

namespace dshow {

std::uint32_t Rgb24ImageSize(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height == 0 || width > 0x7FFFFFFF || std::llabs(height) > 0x7FFFFFFF) return 0;
    // A row's bits are rounded up to whole 32-bit words: width 5 gives (120 + 31) / 32 = 4 words,
    // 16 bytes for 15 of pixels. A negative height counts by its magnitude.
    const std::uint64_t size = static_cast<std::uint64_t>((width * 24 + 31) / 32) * 4 *
                               static_cast<std::uint64_t>(std::llabs(height));
    return size > 0xFFFFFFFFull ? 0 : static_cast<std::uint32_t>(size);
}

std::uint32_t Rgb24BitRate(std::uint32_t fps, std::uint32_t imageSize) {
    const std::uint64_t rate = static_cast<std::uint64_t>(fps) * imageSize * 8;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(rate, 0xFFFFFFFFull));
}

std::int64_t AverageTimePerFrame(std::uint32_t fps) {
    // 30 fps gives 333,333; the division drops the fraction.
    return static_cast<std::int64_t>(10000000u / (fps ? fps : 30u));
}

std::int32_t MinBitsPerSecond(std::uint32_t imageSize) {
    return static_cast<std::int32_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(imageSize) * 8, 0x7FFFFFFF));
}

std::int32_t MaxBitsPerSecond(std::uint32_t imageSize) {
    return static_cast<std::int32_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(imageSize) * 200, 0x7FFFFFFF));
}

} // namespace dshow
