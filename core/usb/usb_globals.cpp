/*
 * Holds one process-wide delay in a relaxed atomic, which orders no other memory accesses.
 */
#include "core/usb/usb_globals.h"

#include <atomic>

namespace {
std::atomic<std::uint32_t> g_usbSlowGrab{0xFFFFFFFFu};
}

std::uint32_t UsbSlowGrabMs() {
    return g_usbSlowGrab.load(std::memory_order_relaxed);
}
void SetUsbSlowGrabMs(std::uint32_t ms) {
    g_usbSlowGrab.store(ms, std::memory_order_relaxed);
}
