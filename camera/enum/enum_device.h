// Finding the connected cameras and opening one. Enumeration lists every catalogued product id among the
// kernel driver's devices (indices 0..19) and then among the WinUSB interfaces; an open turns a camera id
// with optional open parameters into a camera object through the catalog row's factory.
#pragma once

#include "core/catalog/model_table.h"
#include "platform/text.h"

#include <cstddef>
#include <cstdint>

// One camera found (264 bytes).
struct DeviceEntry {
    plat::wchar16 displayName[64]; // the model name, " #n" appended when the name occurs more than once
    plat::wchar16 id[64];          // "<index>-<pid>" or the WinUSB interface path without "#{GUID}"
    const ModelInfo* model;
};
static_assert(sizeof(DeviceEntry) == 264);
static_assert(offsetof(DeviceEntry, id) == 128);
static_assert(offsetof(DeviceEntry, model) == 256);

struct DeviceEntryV1 {
    plat::wchar16 displayName[64];
    plat::wchar16 id[64];
    const ModelInfoV1* model;
};
static_assert(sizeof(DeviceEntryV1) == 264);

// Records an array of device records holds; enumeration never answers more.
constexpr std::size_t kDeviceEntryMax = 128;

// Each writes one record per camera into `out` (which holds kDeviceEntryMax records) when it is given, and
// answers the number of cameras, at most kDeviceEntryMax.
std::uint32_t EnumDevice(DeviceEntry* out);
// EnumDevice without the filter wheels (model flag bit 44); they take no part in the name numbering.
std::uint32_t EnumCamera(DeviceEntry* out);
std::uint32_t EnumDeviceV1(DeviceEntryV1* out);
// A WinUSB interface path of a catalogued product id ("\\?\usb#vid_XXXX&pid_XXXX#...#{GUID}") into a record.
bool ParseDevicePath(const plat::wchar16* path, DeviceEntry* entry);
// "[$|@]<id>[;key[=value];...]" -> the camera object, or null for an empty text, an id of neither form or a
// product id no catalog row holds. The object is returned also when its device failed to open.
BaseImpl* OpenInternal(const plat::wchar16* text);
// Opens the first camera EnumDevice finds; mode 0, '$' or '@' as the first character of the open text.
BaseImpl* OpenFirstDevice(plat::wchar16 mode);

// The same over another catalog (tests).
std::uint32_t EnumDeviceIn(const ModelCatalog& catalog, DeviceEntry* out, bool skipFilterWheels);
bool ParseDevicePathIn(const ModelCatalog& catalog, const plat::wchar16* path, DeviceEntry* entry);
BaseImpl* OpenInternalIn(const ModelCatalog& catalog, const plat::wchar16* text);
