/*
 * Encodes a guide pulse for a camera or a guide box, checking direction and duration first so that
 * a refused pulse leaves the output untouched.
 */
#include "dshow/logic/st4_coding.h"

namespace dshow {

bool St4CameraPulse(unsigned direction, unsigned durationMs, St4Request* out) {
    if (direction > kSt4LastDirection || durationMs / 30 > 0xFFFF) return false;
    out->request = static_cast<std::uint8_t>(direction + 0x82);
    // 1,000 ms becomes value 33 and index 10, since 33 x 30 + 10 = 1,000.
    out->value = static_cast<std::uint16_t>(durationMs / 30);
    out->index = static_cast<std::uint16_t>(durationMs % 30);
    return true;
}

bool St4HidPulse(unsigned direction, unsigned durationMs, std::uint8_t report[4]) {
    if (direction > kSt4LastDirection || durationMs > 0xFFFF) return false;
    report[0] = 3;
    report[1] = static_cast<std::uint8_t>(direction + 0x82);
    report[2] = static_cast<std::uint8_t>(durationMs & 0xFF);
    report[3] = static_cast<std::uint8_t>(durationMs >> 8);
    return true;
}

} // namespace dshow
