// Module switches the transport reads.
#pragma once

#include <cstdint>

// Milliseconds slept before each bulk read is queued (the "SlowGrab" switch); 0xFFFFFFFF: off.
std::uint32_t UsbSlowGrabMs();
void SetUsbSlowGrabMs(std::uint32_t ms);
