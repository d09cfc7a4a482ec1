// What the misc pages compute without a window.
#pragma once

#include <cstdint>

namespace pages {

// The speed a trackbar position asks the camera for: the whole position (levels above 255 included),
// within 0 .. 65535.
std::uint16_t SpeedOfPosition(int position);

// The upper end of the speed trackbar for the camera's highest level (0 gives the single position 0).
int SpeedTrackbarMaximum(std::uint32_t maxSpeed);

} // namespace pages
