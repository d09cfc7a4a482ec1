/*
 * Limits speeds to 16 bits before narrowing, so that 65536 becomes 65535 instead of wrapping to 0.
 */
#include "pages/model/misc_model.h"

namespace pages {

std::uint16_t SpeedOfPosition(int position) {
    if (position < 0) return 0;
    if (position > 0xFFFF) return 0xFFFF;
    return static_cast<std::uint16_t>(position);
}

int SpeedTrackbarMaximum(std::uint32_t maxSpeed) {
    return maxSpeed > 0xFFFF ? 0xFFFF : static_cast<int>(maxSpeed);
}

} // namespace pages
