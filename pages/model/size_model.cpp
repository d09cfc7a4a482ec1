/*
 * Small stateless calculations for the size pages, covering radio button choice, label text, still
 * button availability and slider range.
 */
#include "pages/model/size_model.h"

#include <cstdio>

namespace pages {

int ReadColumnSelection(std::span<const bool> checked, int current) {
    for (std::size_t i = 0; i < checked.size(); ++i)
        if (checked[i]) return static_cast<int>(i);
    return current;
}

std::string ResolutionLabel(std::int32_t width, std::int32_t height) {
    // The longest result, two times -2147483648, takes 25 characters and the terminator.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d * %d", static_cast<int>(width), static_cast<int>(height));
    return buf;
}

StillColumnState Size22StillColumn(int previewIndex, int stillIndex, std::uint32_t stillCount) {
    if (stillCount != 1) return {true, stillIndex};
    // Only index 1 is moved, to 0; another index passes through unchanged.
    if (previewIndex == 0) return {false, stillIndex == 1 ? 0 : stillIndex};
    return {true, stillIndex};
}

// For example, -1 and 1 give 0x0001FFFF.
std::uint32_t PackTrackbarRange(int minimum, int maximum) {
    return static_cast<std::uint32_t>(static_cast<std::uint16_t>(minimum)) |
           (static_cast<std::uint32_t>(static_cast<std::uint16_t>(maximum)) << 16);
}

} // namespace pages
