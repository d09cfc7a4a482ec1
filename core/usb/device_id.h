// Camera ids and the device names built from them. An id names a kernel-driver device ("<index>-<pid>",
// decimal index, hex product id) or a WinUSB interface ("\\?\usb#vid_XXXX&pid_XXXX#<instance>"). Only an
// id that matches its whole form becomes a device name, rebuilt from the parsed fields.
#pragma once

#include "platform/text.h"
#include "platform/types.h"

#include <cstdint>

namespace usbid {

enum class DeviceKind { None, KernelDriver, WinUsb };

struct ParsedId {
    DeviceKind kind = DeviceKind::None;
    std::uint32_t index = 0; // kernel driver
    std::uint16_t vid = 0;   // WinUSB
    std::uint16_t pid = 0;
};

// The WinUSB device-interface class of the cameras, and its text in braces ("{...}", upper case).
extern const GUID kWinUsbInterfaceGuid;
plat::wstring16 winUsbGuidText();

// Parses "\\?\usb#vid_%04hx&pid_%04hx" (or the upper-case form) at the start of a path. Both ids nonzero.
bool parseVidPid(plat::wstring16_view path, std::uint16_t* vid, std::uint16_t* pid);

// Longest id: it fits the 64-character id field of a device record with its terminator.
constexpr std::size_t kMaxIdChars = 63;

// Parses a whole id. Kernel ids: 1..10 decimal digits, '-', 1..4 hex digits, nothing else. WinUSB ids: the
// vid/pid prefix (both nonzero), then '#' and an instance of the printable characters a Windows instance id
// holds ('+' among them), without blanks, control characters, '#', '\', '/', ';' or ','; at most
// kMaxIdChars characters in all.
ParsedId parseId(plat::wstring16_view id);

// "\\.\velkor-<index>-<pid as %04x>"
plat::wstring16 kernelDevicePath(std::uint32_t index, std::uint16_t pid);
// "velkor-<index>-<pid as %04x>" (the DOS device name)
plat::wstring16 kernelDosName(std::uint32_t index, std::uint16_t pid);
// "<id>#{GUID}"
plat::wstring16 winUsbDevicePath(plat::wstring16_view id);

} // namespace usbid
