// One preset: a named snapshot of the camera and pipeline settings, 480 bytes, little-endian. Bytes
// 256 .. 415 are the pipeline context's leading parameter block, kept here as opaque bytes (the pipeline
// defines their fields); the fields after it are the camera's own.
#pragma once

#include "platform/text.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

struct PresetRecord {
    static constexpr std::size_t kNameChars = 128; // NUL-terminated, at most 127 characters
    static constexpr std::size_t kParamsOffset = 256;
    static constexpr std::size_t kParamsSize = 160;
    // Fields inside the parameter block that the older container layouts set, as record offsets.
    static constexpr std::size_t kAePolicyOffset = 400;    // byte, 0 .. 3
    static constexpr std::size_t kAeThresholdOffset = 408; // int32, 2 .. 15

    plat::wchar16 name[kNameChars];   // 0: a record whose first character is NUL is not a preset
    std::uint8_t params[kParamsSize]; // 256: the pipeline context's parameter block
    std::uint8_t speed;               // 416: speed level
    std::uint8_t skip;                // 417: 0 bin, 1 skip readout
    std::uint8_t lightFrequency;      // 418: 0 60 Hz, 1 50 Hz, 2 DC
    std::uint8_t fan;                 // 419
    std::uint8_t tec;                 // 420: cooler on
    std::uint8_t binning;             // 421: factor 1 .. 8, bit 7 average
    std::uint16_t blackLevel;         // 422: in units of the sensor's deepest bit depth
    std::int32_t tecTarget;           // 424: 0.1 degC, -300 .. 300
    std::uint32_t triggerModeTime;    // 428: microseconds
    std::uint32_t videoModeTime;      // 432: microseconds
    std::uint32_t aeMaxTime;          // 436: microseconds, 0 read as 350000
    std::uint32_t aeMaxGain;          // 440: percent, 0 read as 500
    std::uint32_t precise;            // 444: precise frame-rate value
    std::uint8_t bandwidth;           // 448: percent 1 .. 100
    std::uint8_t denoise;             // 449: 0 .. 100
    std::uint8_t heat;                // 450: heater level
    std::uint8_t globalReset;         // 451: bit 0
    std::uint16_t usmStrength;        // 452: 0 .. 500
    std::uint8_t usmRadius;           // 454: 1 .. 10
    std::uint8_t usmThreshold;        // 455
    std::uint8_t levelRangeMode;      // 456: camera-side level range
    std::uint8_t lightSource;         // 457
    std::uint8_t reserved[22];        // 458: zero

    std::uint8_t aePolicy() const { return params[kAePolicyOffset - kParamsOffset]; }
    void setAePolicy(std::uint8_t v) { params[kAePolicyOffset - kParamsOffset] = v; }
    std::int32_t aeThreshold() const {
        std::int32_t v;
        std::memcpy(&v, params + (kAeThresholdOffset - kParamsOffset), 4);
        return v;
    }
    void setAeThreshold(std::int32_t v) { std::memcpy(params + (kAeThresholdOffset - kParamsOffset), &v, 4); }
};

static_assert(sizeof(PresetRecord) == 480);
static_assert(offsetof(PresetRecord, name) == 0);
static_assert(offsetof(PresetRecord, params) == 256);
static_assert(offsetof(PresetRecord, speed) == 416);
static_assert(offsetof(PresetRecord, skip) == 417);
static_assert(offsetof(PresetRecord, lightFrequency) == 418);
static_assert(offsetof(PresetRecord, fan) == 419);
static_assert(offsetof(PresetRecord, tec) == 420);
static_assert(offsetof(PresetRecord, binning) == 421);
static_assert(offsetof(PresetRecord, blackLevel) == 422);
static_assert(offsetof(PresetRecord, tecTarget) == 424);
static_assert(offsetof(PresetRecord, triggerModeTime) == 428);
static_assert(offsetof(PresetRecord, videoModeTime) == 432);
static_assert(offsetof(PresetRecord, aeMaxTime) == 436);
static_assert(offsetof(PresetRecord, aeMaxGain) == 440);
static_assert(offsetof(PresetRecord, precise) == 444);
static_assert(offsetof(PresetRecord, bandwidth) == 448);
static_assert(offsetof(PresetRecord, denoise) == 449);
static_assert(offsetof(PresetRecord, heat) == 450);
static_assert(offsetof(PresetRecord, globalReset) == 451);
static_assert(offsetof(PresetRecord, usmStrength) == 452);
static_assert(offsetof(PresetRecord, usmRadius) == 454);
static_assert(offsetof(PresetRecord, usmThreshold) == 455);
static_assert(offsetof(PresetRecord, levelRangeMode) == 456);
static_assert(offsetof(PresetRecord, lightSource) == 457);
static_assert(offsetof(PresetRecord, reserved) == 458);
static_assert(PresetRecord::kParamsOffset + PresetRecord::kParamsSize == 416);

// The stored byte image of a record and back, field by field at their offsets.
void PresetRecordToBytes(const PresetRecord& record, std::uint8_t out[480]);
void PresetRecordFromBytes(const std::uint8_t in[480], PresetRecord& record);
