// What the size pages decide without a window: which index a column of radio buttons stands for, the
// button labels, and the rule for the second still button of the two-by-two page.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace pages {

// The index of the first checked button of a column, or `current` when none is checked.
int ReadColumnSelection(std::span<const bool> checked, int current);

// "width * height" ("1920 * 1080").
std::string ResolutionLabel(std::int32_t width, std::int32_t height);

// The still column of the two-by-two page when the camera has one still resolution: the second still
// button is available only while the second preview resolution is chosen, and a still choice of the
// second button moves to the first when it becomes unavailable. Other still counts leave both as they are.
struct StillColumnState {
    bool secondEnabled = true;
    int stillIndex = 0;
};
StillColumnState Size22StillColumn(int previewIndex, int stillIndex, std::uint32_t stillCount);

// Trackbar range as TBM_SETRANGE takes it: MAKELONG(minimum, maximum) with 16-bit two's complement halves.
std::uint32_t PackTrackbarRange(int minimum, int maximum);

} // namespace pages
