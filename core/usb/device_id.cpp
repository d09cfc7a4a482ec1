/*
 * Parses camera ids and builds device names. parseId looks at the first character: a backslash
 * leads to parseVidPid and the instance check, anything else to the "<index>-<pid>" form. Its
 * result is filled in only after the last check, so a refused id comes back with kind None. The
 * name builders check nothing themselves and rely on parseId having accepted the id.
 */
#include "core/usb/device_id.h"

#include <cstdio>

namespace usbid {

const GUID kWinUsbInterfaceGuid = {
    0x7D6A3C52, 0x1E94, 0x4B7F, {0x9C, 0x2D, 0x5A, 0x18, 0xE0, 0xF3, 0xB6, 0xC4}};

namespace {

// Returns -1 for a character that is no hex digit, which callers must test before using the value.
int hexValue(plat::wchar16 c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The comparison is case-sensitive, and a text shorter than the prefix does not match.
bool startsWith(plat::wstring16_view s, const char* prefix) {
    std::size_t i = 0;
    for (; prefix[i]; ++i)
        if (i >= s.size() || s[i] != static_cast<plat::wchar16>(prefix[i])) return false;
    return true;
}

// Reads exactly four hex digits.
bool hex4(plat::wstring16_view s, std::size_t at, std::uint16_t* out) {
    // A text that is too short fails before it is indexed; *out is written only after all four
    // digits were read.
    if (at + 4 > s.size()) return false;
    unsigned v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const int d = hexValue(s[at + i]);
        if (d < 0) return false;
        v = v * 16 + static_cast<unsigned>(d);
    }
    *out = static_cast<std::uint16_t>(v);
    return true;
}

// Widens each char by itself, which is right only for ASCII text.
plat::wstring16 ascii(const char* s) {
    plat::wstring16 w;
    for (; *s; ++s)
        w.push_back(static_cast<plat::wchar16>(*s));
    return w;
}

// The printable characters of a Windows device instance id, without the ones that would change what the id
// names as a path ('#' separates the parts of an interface path, '\' and '/' folders) or as an open text
// (';' starts the open parameters), and the comma, which no instance id holds.
bool instanceChar(plat::wchar16 c) {
    return c > ' ' && c < 0x7F && c != '#' && c != '\\' && c != '/' && c != ';' && c != ',';
}

} // namespace

plat::wstring16 winUsbGuidText() {
    const GUID& g = kWinUsbInterfaceGuid;
    char text[40];
    // The text is 38 characters long, so it fits the buffer with its terminator.
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return ascii(text);
}

// The vid digits stand at 12 to 15, "&pid_" at 16 to 20 and the pid digits at 21 to 24. Nothing
// after them is looked at, and the outputs stay untouched on failure.
bool parseVidPid(plat::wstring16_view path, std::uint16_t* vid, std::uint16_t* pid) {
    // "\\?\usb#vid_" is 12 characters, "&pid_" 5.
    const bool lower = startsWith(path, "\\\\?\\usb#vid_");
    const bool upper = startsWith(path, "\\\\?\\USB#VID_");
    if (!lower && !upper) return false;
    std::uint16_t v = 0, p = 0;
    if (!hex4(path, 12, &v)) return false;
    // The read above proved at least 16 characters, without which substr would throw. The case
    // must match the start: "usb#vid_" followed by "&PID_" is refused.
    if (!startsWith(path.substr(16), lower ? "&pid_" : "&PID_")) return false;
    if (!hex4(path, 21, &p)) return false;
    if (v == 0 || p == 0) return false;
    *vid = v;
    *pid = p;
    return true;
}

ParsedId parseId(plat::wstring16_view id) {
    ParsedId r;
    if (!id.empty() && id[0] == '\\') {
        std::uint16_t vid = 0, pid = 0;
        if (id.size() > kMaxIdChars || !parseVidPid(id, &vid, &pid)) return r;
        // After the 25-character prefix: '#' and a non-empty instance.
        if (id.size() < 27 || id[25] != '#') return r;
        // The instance starts at 26, and the length test above ensures it has at least one
        // character.
        for (std::size_t i = 26; i < id.size(); ++i)
            if (!instanceChar(id[i])) return r;
        r.kind = DeviceKind::WinUsb;
        r.vid = vid;
        r.pid = pid;
        return r;
    }
    std::size_t i = 0;
    std::uint64_t index = 0;
    while (i < id.size() && id[i] >= '0' && id[i] <= '9') {
        index = index * 10 + static_cast<std::uint64_t>(id[i] - '0');
        // Ten digits at most keep the 64-bit sum from wrapping, so the range test below sees the
        // true number: 4294967296 has ten digits and is refused there.
        if (++i > 10) return r;
    }
    if (i == 0 || index > 0xFFFFFFFFu || i >= id.size() || id[i] != '-') return r;
    ++i;
    const std::size_t start = i;
    unsigned pid = 0;
    while (i < id.size()) {
        const int d = hexValue(id[i]);
        // A fifth digit is refused, so the pid always fits 16 bits. So is any trailing character
        // that is not hex.
        if (d < 0 || i - start >= 4) return r;
        pid = pid * 16 + static_cast<unsigned>(d);
        ++i;
    }
    // Refuses an id that ends at the dash, such as "12-".
    if (i == start) return r;
    r.kind = DeviceKind::KernelDriver;
    r.index = static_cast<std::uint32_t>(index);
    r.pid = static_cast<std::uint16_t>(pid);
    return r;
}

// Different spellings of an id give one name: "007-A1F" parses to index 7 and pid 0xA1F, which
// becomes "velkor-7-0a1f".
plat::wstring16 kernelDosName(std::uint32_t index, std::uint16_t pid) {
    char text[40];
    std::snprintf(text, sizeof text, "velkor-%u-%04x", index, static_cast<unsigned>(pid));
    return ascii(text);
}

plat::wstring16 kernelDevicePath(std::uint32_t index, std::uint16_t pid) {
    return ascii("\\\\.\\") + kernelDosName(index, pid);
}

// The id goes in unchanged, so it must be one that parseId accepted as WinUsb.
plat::wstring16 winUsbDevicePath(plat::wstring16_view id) {
    plat::wstring16 p(id);
    p.push_back('#');
    p += winUsbGuidText();
    return p;
}

} // namespace usbid
