/*
 * Crops a raw frame inside its own buffer by packing the region's rows together at the front and
 * closing the gap before the trailer. Rows move in ascending order and the trailer goes last,
 * because its new place can overlap region rows that have not been moved yet.
 */
#include "kernels/geometry/crop.h"

#include <cstring>

bool CropRoiInPlace(std::uint8_t* frame, std::int32_t frameWidth, std::int32_t frameHeight,
                    std::int32_t regionWidth, std::int32_t regionHeight, std::int32_t x, std::int32_t y,
                    std::uint8_t bytesPerPixel, std::uint32_t trailerBytes) {
    // A region outside the frame would read and write past the buffer: refuse it.
    if (!frame || frameWidth <= 0 || frameHeight <= 0 || regionWidth <= 0 || regionHeight <= 0 || x < 0 ||
        y < 0 || bytesPerPixel == 0)
        return false;
    // Summed in 64 bits, since x + regionWidth can exceed the 32-bit range and wrap past the
    // check.
    if (static_cast<std::int64_t>(x) + regionWidth > frameWidth ||
        static_cast<std::int64_t>(y) + regionHeight > frameHeight)
        return false;
    const std::size_t p = bytesPerPixel, fw = static_cast<std::size_t>(frameWidth);
    const std::size_t rowBytes = static_cast<std::size_t>(regionWidth) * p;
    // Each destination lies at or before its source; memmove keeps overlapping rows intact.
    for (std::int32_t r = 0; r < regionHeight; ++r) {
        // With a 4 x 4 frame of 1 byte and a 2 x 2 region at (1, 1), rows move from 5 to 0 and
        // from 9 to 2, the trailer from 16 to 4.
        const std::size_t from = ((static_cast<std::size_t>(y) + r) * fw + static_cast<std::size_t>(x)) * p;
        const std::size_t to = static_cast<std::size_t>(r) * rowBytes;
        if (from != to) std::memmove(frame + to, frame + from, rowBytes);
    }
    if (trailerBytes != 0) {
        const std::size_t from = fw * static_cast<std::size_t>(frameHeight) * p;
        const std::size_t to = static_cast<std::size_t>(regionHeight) * rowBytes;
        if (from != to) std::memmove(frame + to, frame + from, trailerBytes);
    }
    return true;
}
