// The model record: what the library knows of one camera model (display name, capability flags, speed and
// fan ranges, pixel size, preview resolutions). Camera objects, devices, pipeline helpers and pages keep a
// pointer to the record of their catalog row for their whole life; applications receive it as it is, so
// the layout below is fixed.
#pragma once

#include "platform/text.h"

#include <cstddef>
#include <cstdint>

constexpr std::size_t kModelMaxResolutions = 16;

// One frame size in pixels.
struct Resolution {
    std::uint32_t width;
    std::uint32_t height;
};
static_assert(sizeof(Resolution) == 8);

// The full model record.
struct ModelInfo {
    const plat::wchar16* name;  // display name, for example "Arvo1C" or "Arvo1C(USB2.0)"
    std::uint64_t flags;        // capability flags, ModelFlag below
    std::uint32_t maxSpeed;     // highest speed level; the speed setting takes 0..maxSpeed
    std::uint32_t previewCount; // preview resolutions, 1..16, largest first in res
    std::uint32_t stillCount;   // still resolutions: the first stillCount entries of res
    std::uint32_t maxFan;       // highest fan level; levels run 0..maxFan
    std::uint32_t ioCount;      // general-purpose I/O lines
    float pixelWidth;           // sensor pixel size in micrometres at full resolution
    float pixelHeight;
    Resolution res[kModelMaxResolutions]; // entries beyond previewCount are zero
};
static_assert(offsetof(ModelInfo, name) == 0);
static_assert(offsetof(ModelInfo, flags) == 8);
static_assert(offsetof(ModelInfo, maxSpeed) == 16);
static_assert(offsetof(ModelInfo, previewCount) == 20);
static_assert(offsetof(ModelInfo, stillCount) == 24);
static_assert(offsetof(ModelInfo, maxFan) == 28);
static_assert(offsetof(ModelInfo, ioCount) == 32);
static_assert(offsetof(ModelInfo, pixelWidth) == 36);
static_assert(offsetof(ModelInfo, pixelHeight) == 40);
static_assert(offsetof(ModelInfo, res) == 44);
static_assert(sizeof(ModelInfo) == 176);

// The older, shorter record handed out with the short device records.
struct ModelInfoV1 {
    const plat::wchar16* name; // the same string as in the ModelInfo
    std::uint32_t flags;       // low 32 bits of the ModelInfo flags
    std::uint32_t maxSpeed;
    std::uint32_t previewCount;
    std::uint32_t stillCount;
    Resolution res[kModelMaxResolutions];
};
static_assert(offsetof(ModelInfoV1, name) == 0);
static_assert(offsetof(ModelInfoV1, flags) == 8);
static_assert(offsetof(ModelInfoV1, maxSpeed) == 12);
static_assert(offsetof(ModelInfoV1, previewCount) == 16);
static_assert(offsetof(ModelInfoV1, stillCount) == 20);
static_assert(offsetof(ModelInfoV1, res) == 24);
static_assert(sizeof(ModelInfoV1) == 152);

// Capability flags of ModelInfo::flags.
namespace ModelFlag {
constexpr std::uint64_t Base = 1ull << 0;           // set on every row; nothing tests it
constexpr std::uint64_t Legacy1 = 1ull << 1;        // set on no row; registration then sets Legacy36
constexpr std::uint64_t Legacy2 = 1ull << 2;        // set on no row; registration then sets Legacy36
constexpr std::uint64_t Roi = 1ull << 3;            // the device accepts a region of interest
constexpr std::uint64_t Mono = 1ull << 4;           // monochrome sensor
constexpr std::uint64_t BinSkip = 1ull << 5;        // binned or skipped readout can be chosen
constexpr std::uint64_t Usb3 = 1ull << 6;           // connected at USB 3 speed
constexpr std::uint64_t Tec = 1ull << 7;            // thermo-electric cooler (target settable with TecOnOff)
constexpr std::uint64_t Usb3OnUsb2 = 1ull << 8;     // a USB 3 camera on a USB 2 port; nothing tests it
constexpr std::uint64_t St4 = 1ull << 9;            // ST4 guide port
constexpr std::uint64_t Temperature = 1ull << 10;   // sensor temperature can be read
constexpr std::uint64_t Raw10 = 1ull << 12;         // pixel format 1
constexpr std::uint64_t Raw12 = 1ull << 13;         // pixel format 2
constexpr std::uint64_t Raw14 = 1ull << 14;         // pixel format 3
constexpr std::uint64_t Raw16 = 1ull << 15;         // pixel format 4
constexpr std::uint64_t Fan = 1ull << 16;           // fan, levels 0..maxFan
constexpr std::uint64_t TecOnOff = 1ull << 17;      // the cooler can be switched on and off
constexpr std::uint64_t Isp = 1ull << 18;           // image signal processor in the camera
constexpr std::uint64_t SoftTrigger = 1ull << 19;   // the device carries out software trigger (mode 1)
constexpr std::uint64_t ExtTrigger = 1ull << 20;    // external trigger input (mode 2)
constexpr std::uint64_t SingleTrigger = 1ull << 21; // a trigger count above 1 is refused
constexpr std::uint64_t BlackLevel = 1ull << 22;    // adjustable black level
constexpr std::uint64_t Focuser = 1ull << 23;       // device focus messages and focus options
constexpr std::uint64_t NoCpuThreads = 1ull << 24;  // CPU policy 2 starts no usage threads for this camera
constexpr std::uint64_t Flush = 1ull << 25;         // flush option and device real-time mode; no CPU policy
constexpr std::uint64_t ConvGain = 1ull << 26;      // conversion gain modes 0 and 1
constexpr std::uint64_t Format5 = 1ull << 27;       // pixel format 5
constexpr std::uint64_t Format6 = 1ull << 28;       // pixel format 6
constexpr std::uint64_t Format7 = 1ull << 29;       // pixel format 7
constexpr std::uint64_t Format8 = 1ull << 30;       // pixel format 8
constexpr std::uint64_t Raw8 = 1ull << 31;          // pixel format 0
constexpr std::uint64_t Format9 = 1ull << 32;       // pixel format 9 (mosaic converted in place)
constexpr std::uint64_t Format10 = 1ull << 33;      // pixel format 10 (counts as 12-bit depth)
constexpr std::uint64_t Format11 = 1ull << 34;      // pixel format 11
constexpr std::uint64_t ConvGainHdr = 1ull << 35;   // conversion gain mode 2 ("HDR"); implies ConvGain
constexpr std::uint64_t Legacy36 = 1ull << 36;      // declared on some rows; nothing tests it
constexpr std::uint64_t FocusMotor = 1ull << 37;
constexpr std::uint64_t Precise = 1ull << 38; // precise frame-rate and bandwidth control
constexpr std::uint64_t Heater = 1ull << 39;
constexpr std::uint64_t LowNoise = 1ull << 40;
constexpr std::uint64_t LevelRange = 1ull << 41;    // level range applied in the camera
constexpr std::uint64_t EventEndpoint = 1ull << 42; // interrupt endpoint with device event messages
constexpr std::uint64_t LightSource = 1ull << 43;
constexpr std::uint64_t FilterWheel = 1ull << 44;

// Any pixel format deeper than 8 bits.
constexpr std::uint64_t HighBitDepth = Raw10 | Raw12 | Raw14 | Raw16 | Format10;
static_assert(HighBitDepth == 0x20000F000ull);

// The flag that announces pixel format 0..11; 0 for any other value.
constexpr std::uint64_t ForPixelFormat(int format) {
    constexpr std::uint64_t byFormat[12] = {Raw8,    Raw10,   Raw12,   Raw14,   Raw16,    Format5,
                                            Format6, Format7, Format8, Format9, Format10, Format11};
    return format >= 0 && format < 12 ? byFormat[format] : 0;
}
} // namespace ModelFlag

// Models whose device runs the trigger itself (software or external); the camera object triggers the others.
constexpr std::uint64_t kTriggerFlags = ModelFlag::SoftTrigger | ModelFlag::ExtTrigger;
