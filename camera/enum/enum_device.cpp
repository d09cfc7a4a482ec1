/*
 * Lists connected cameras from two sources, kernel device names probed index by index and WinUSB
 * interface paths, and turns a text of id and parameters into a camera object. Both sources give
 * the same intermediate record; the display names are worked out over the finished list, and only
 * then are the texts cut to the fixed-size output records. Opening takes the opposite path: the
 * text is split into defaults, id and parameters, the id is parsed, and its product id picks the
 * catalog row whose factory makes the camera. The work is done against a catalog passed in, and
 * thin wrappers supply the global one.
 */
#include "camera/enum/enum_device.h"

#include "core/config/implcfg.h"
#include "core/runtime/log.h"
#include "core/usb/device_id.h"
#include "platform/usb.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kKernelIndices = 20;
constexpr std::size_t kFieldChars = 64;      // each text field holds 63 characters and the terminator
constexpr std::size_t kPathChars = 263;      // longest device path looked at
constexpr std::size_t kOpenTextChars = 4096; // longest open text looked at

// Widens character by character without decoding, so it suits ASCII only; the callers here pass
// literals and formatted numbers.
plat::wstring16 ascii(const char* s) {
    plat::wstring16 w;
    for (; *s; ++s)
        w.push_back(static_cast<plat::wchar16>(*s));
    return w;
}

plat::wstring16 modelName(const ModelInfo* info) {
    return info && info->name ? plat::wstring16(info->name, plat::wideLength(info->name, 1024))
                              : plat::wstring16();
}

// Texts stay at full length here and are cut in fill, so two names that differ only beyond the
// field size still count as different when names are numbered.
struct Found {
    plat::wstring16 name;
    plat::wstring16 id;
    const ModelInfo* model;
};

bool isFilterWheel(const ModelInfo* info) {
    return info && (info->flags & ModelFlag::FilterWheel) != 0;
}

// The record of a WinUSB path, or false.
bool parsePath(const ModelCatalog& catalog, plat::wstring16_view whole, Found& f) {
    // A longer path loses its tail, and with it normally the closing GUID that the check below
    // needs, so it is refused rather than listed under a shortened id.
    const plat::wstring16_view path = whole.substr(0, std::min(whole.size(), kPathChars));
    std::uint16_t vid = 0, pid = 0;
    if (!usbid::parseVidPid(path, &vid, &pid)) return false;
    const ModelTableEntry* row = catalog.FindByProductId(pid);
    if (!row || !row->info) return false;
    // The path holds several '#' characters and the last one starts the GUID, hence the search
    // from the end. The GUID text is compared exactly, letter case included.
    const std::size_t hash = path.rfind(u'#');
    if (hash == plat::wstring16_view::npos || path.substr(hash + 1) != usbid::winUsbGuidText()) return false;
    // Listed only as an id the open takes again.
    const plat::wstring16_view id = path.substr(0, hash);
    if (usbid::parseId(id).kind != usbid::DeviceKind::WinUsb) return false;
    f = {modelName(row->info), plat::wstring16(id), row->info};
    return true;
}

void fill(const Found& f, plat::wstring16_view name, DeviceEntry& e) {
    // Clearing the record first leaves no characters of an earlier use behind the new texts.
    e = DeviceEntry{};
    plat::wideCopy(e.displayName, kFieldChars, name);
    plat::wideCopy(e.id, kFieldChars, f.id);
    e.model = f.model;
}

// Display names: the model name, and " #n" (n counted from 1 in list order among the records of the same
// name) when it occurs more than once. A long name is cut so that the number stays.
std::vector<plat::wstring16> displayNames(const std::vector<Found>& list) {
    std::vector<plat::wstring16> names;
    for (std::size_t i = 0; i < list.size(); ++i) {
        std::size_t same = 0, ordinal = 0;
        // The inner loop runs over the whole list because a later record of the same name also
        // makes the suffix necessary. Names A, B, A become "A #1", "B", "A #2".
        for (std::size_t j = 0; j < list.size(); ++j) {
            if (list[j].name != list[i].name) continue;
            ++same;
            if (j <= i) ++ordinal;
        }
        plat::wstring16 name = list[i].name;
        if (same > 1) {
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, " #%zu", ordinal);
            const plat::wstring16 s = ascii(suffix);
            // With " #12" as the suffix, a name longer than 59 characters is cut to 59, which
            // makes 63 in all and leaves room for the terminator.
            if (name.size() + s.size() > kFieldChars - 1) name.resize(kFieldChars - 1 - s.size());
            name += s;
        }
        names.push_back(std::move(name));
    }
    return names;
}

} // namespace

// Kernel devices come first, in catalog order and then by index, and WinUSB devices follow. This
// order decides both the numbers in the names and which records are dropped when there are too
// many.
std::uint32_t EnumDeviceIn(const ModelCatalog& catalog, DeviceEntry* out, bool skipFilterWheels) {
    std::vector<Found> list;
    try {
        plat::UsbHost& host = plat::usbHost();
        catalog.ForEachProductId([&](const ModelTableEntry& row, std::uint16_t pid) {
            if (skipFilterWheels && isFilterWheel(row.info)) return;
            for (std::uint32_t i = 0; i < kKernelIndices; ++i) {
                if (!host.dosDeviceExists(usbid::kernelDosName(i, pid))) continue;
                char id[32];
                // Index 3 with product id 0x0a1b gives "3-0a1b": the index in decimal, the product
                // id as at least four hex digits.
                std::snprintf(id, sizeof id, "%u-%04x", i, static_cast<unsigned>(pid));
                list.push_back({modelName(row.info), ascii(id), row.info});
            }
        });
        for (const plat::wstring16& path : host.interfacePaths(usbid::kWinUsbInterfaceGuid)) {
            Found f;
            if (!parsePath(catalog, path, f)) continue;
            if (skipFilterWheels && isFilterWheel(f.model)) continue;
            list.push_back(std::move(f));
        }
        // Names are numbered over every camera found, then the list is cut to what the records hold.
        const std::vector<plat::wstring16> names = displayNames(list);
        const std::size_t n = std::min(list.size(), kDeviceEntryMax);
        // Without an array only the count is answered. Cameras can come and go between two calls,
        // so an array must have room for kDeviceEntryMax records whatever an earlier count said.
        if (out)
            for (std::size_t i = 0; i < n; ++i)
                fill(list[i], names[i], out[i]);
        return static_cast<std::uint32_t>(n);
    } catch (...) {
        return 0; // enumeration never fails; out of memory finds nothing
    }
}

std::uint32_t EnumDevice(DeviceEntry* out) {
    return EnumDeviceIn(g_modelCatalog, out, false);
}

std::uint32_t EnumCamera(DeviceEntry* out) {
    return EnumDeviceIn(g_modelCatalog, out, true);
}

std::uint32_t EnumDeviceV1(DeviceEntryV1* out) {
    // EnumDevice may write up to kDeviceEntryMax records, so the scratch array has the full size
    // even if few cameras are connected. The records are then converted one by one, because the
    // model pointer is of another type.
    std::vector<DeviceEntry> all(kDeviceEntryMax);
    const std::uint32_t n = EnumDevice(all.data());
    if (out)
        for (std::uint32_t i = 0; i < n; ++i) {
            std::copy(std::begin(all[i].displayName), std::end(all[i].displayName), out[i].displayName);
            std::copy(std::begin(all[i].id), std::end(all[i].id), out[i].id);
            out[i].model = FindModelInfoV1(all[i].model);
        }
    return n;
}

bool ParseDevicePathIn(const ModelCatalog& catalog, const plat::wchar16* path, DeviceEntry* entry) {
    if (!path || !entry) return false;
    try {
        Found f;
        if (!parsePath(catalog, plat::wstring16_view(path, plat::wideLength(path, kPathChars)), f))
            return false;
        // A single path has no list to be numbered in, so the name goes in without a suffix. A
        // path that was refused above leaves the caller's record untouched.
        fill(f, f.name, *entry);
        return true;
    } catch (...) {
        return false;
    }
}

bool ParseDevicePath(const plat::wchar16* path, DeviceEntry* entry) {
    return ParseDevicePathIn(g_modelCatalog, path, entry);
}

BaseImpl* OpenInternalIn(const ModelCatalog& catalog, const plat::wchar16* text) {
    try {
        const plat::wstring16 whole =
            text ? plat::wstring16(text, plat::wideLength(text, kOpenTextChars)) : plat::wstring16();
        if (LogInfo()) LogPrint("%s: %s", "OpenInternal", plat::toUtf8(whole).c_str());
        if (whole.empty()) return nullptr;
        plat::wstring16 rest = whole;
        // The first character only chooses the default parameters and is not part of the id.
        // "$3-0a1b;ae=true" gives the id "3-0a1b" and the parameters "wb=rgb;ae=false;ae=true".
        plat::wstring16 params = ascii("wb=temptint;ae=true");
        if (rest[0] == u'$') {
            params = ascii("wb=rgb;ae=false");
            rest.erase(0, 1);
        } else if (rest[0] == u'@') {
            params = ascii("wb=rgb;ae=true");
            rest.erase(0, 1);
        }
        plat::wstring16 id = rest;
        const std::size_t semi = rest.find(u';');
        if (semi != plat::wstring16::npos) {
            // The part taken from the text still begins with its semicolon, which separates it
            // from the defaults.
            params += rest.substr(semi);
            id = rest.substr(0, semi);
            if (LogInfo())
                LogPrint("%s: id = %s, param = %s", "OpenInternal", plat::toUtf8(id).c_str(),
                         plat::toUtf8(params).c_str());
        }
        // Only an id of one whole form goes on: it becomes a device name.
        const usbid::ParsedId parsed = usbid::parseId(id);
        if (parsed.kind == usbid::DeviceKind::None || parsed.pid == 0) return nullptr;
        // The kernel form of an id carries no vendor id, so only the WinUSB form is required to
        // have one.
        if (parsed.kind == usbid::DeviceKind::WinUsb && parsed.vid == 0) return nullptr;
        const ModelTableEntry* row = catalog.FindByProductId(parsed.pid);
        if (!row || !row->info) return nullptr;
        // Both texts passed on here point into locals that end with this call, so the store and
        // the camera can keep them only by copying. Once a camera comes back the store is no
        // longer this function's to delete.
        auto* store = new Implcfg(row->info->name, params.c_str());
        BaseImpl* camera = CallModelFactory(*row, id.c_str(), store);
        if (!camera) delete store; // no driver for the row: the store was not taken
        return camera;
    } catch (...) {
        return nullptr;
    }
}

BaseImpl* OpenInternal(const plat::wchar16* text) {
    return OpenInternalIn(g_modelCatalog, text);
}

// Goes through the same open text as an id given by the caller, so the same parsing and catalog
// lookup apply. The mode character is put in front unchecked: one other than '$' or '@' becomes
// part of the id.
BaseImpl* OpenFirstDevice(plat::wchar16 mode) {
    std::vector<DeviceEntry> all(kDeviceEntryMax);
    if (EnumDevice(all.data()) == 0) return nullptr;
    plat::wstring16 text;
    if (mode) text.push_back(mode);
    text += plat::wstring16(all[0].id, plat::wideLength(all[0].id, kFieldChars));
    return OpenInternal(text.c_str());
}
