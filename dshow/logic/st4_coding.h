// The ST4 guide pulse as a vendor request of a camera and as the HID reports of the guide box.
#pragma once

#include <cstdint>

namespace dshow {

// Directions 0 to 3, and 4 to stop.
constexpr unsigned kSt4LastDirection = 4;

struct St4Request {
    std::uint8_t request;
    std::uint16_t value;
    std::uint16_t index;
};

// OUT request (direction + 0x82), value duration / 30, index duration % 30. False for a direction past 4 or a
// duration whose value does not fit 16 bits.
bool St4CameraPulse(unsigned direction, unsigned durationMs, St4Request* out);
// The state request: IN 0x81, value and index 0, one byte back.
constexpr std::uint8_t kSt4StateRequest = 0x81;

// Output report {3, direction + 0x82, duration low byte, duration high byte}. False for a direction past 4 or
// a duration past 65,535 ms.
bool St4HidPulse(unsigned direction, unsigned durationMs, std::uint8_t report[4]);
constexpr std::uint8_t kSt4HidStateReport = 5;

} // namespace dshow
