/*
 * Rotates the words of a frame in place, treating it as one run without row padding.
 */
#include "kernels/color/format_convert.h"

#include <cstddef>

void RotateWordsLeft4(std::uint16_t* frame, std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0) return;
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint16_t v = frame[i];
        // Bytes AB C0 load as 0xC0AB and become 0x0ABC.
        frame[i] = static_cast<std::uint16_t>((v << 4) | (v >> 12));
    }
}
