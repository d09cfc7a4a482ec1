// The 160-byte parameter block at the head of every pipeline context: the user's image settings. It is copied
// as a whole (into and out of a preset record at record bytes 256..415, out of a saved block when a context
// is rebuilt), so its layout is fixed byte for byte.
#pragma once

#include "platform/types.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Flags word (block offset 116).
constexpr std::uint32_t PL_FLAG_NEGATIVE = 0x1;
constexpr std::uint32_t PL_FLAG_ROTATE90 = 0x8;
constexpr std::uint32_t PL_FLAG_ROTATE180 = 0x10;
constexpr std::uint32_t PL_FLAG_ROTATE270 = 0x20;
constexpr std::uint32_t PL_FLAG_ROTATE_MASK = 0x38;
// Which rotation a flags word asks for: the first of 0x08, 0x10, 0x20 (0 for none).
constexpr std::uint32_t PL_RotationOf(std::uint32_t flags) {
    if (flags & PL_FLAG_ROTATE90) return PL_FLAG_ROTATE90;
    if (flags & PL_FLAG_ROTATE180) return PL_FLAG_ROTATE180;
    if (flags & PL_FLAG_ROTATE270) return PL_FLAG_ROTATE270;
    return 0;
}
constexpr std::uint32_t PL_FLAG_CG1 = 0x40;
constexpr std::uint32_t PL_FLAG_CG2 = 0x200;
constexpr std::uint32_t PL_FLAG_TONEMAP1 = 0x80;
constexpr std::uint32_t PL_FLAG_TONEMAP2 = 0x100;
constexpr std::uint32_t PL_FLAG_DEFECT = 0x1000;
constexpr std::uint32_t PL_FLAG_LOWNOISE = 0x4000;
constexpr int PL_FLAG_USM_SHIFT = 20;
constexpr std::uint32_t PL_FLAG_USM_MASK = 0x1FFu << PL_FLAG_USM_SHIFT; // bits 20..28, amount 0..500
// Bits 16..19 carry the pixel format in the copy kept in a preset record.
constexpr int PL_FLAG_PRESET_FORMAT_SHIFT = 16;
constexpr std::uint32_t PL_FLAG_PRESET_FORMAT_MASK = 0xFu << PL_FLAG_PRESET_FORMAT_SHIFT;

// Process-flags byte (block offset 0).
constexpr std::uint8_t PL_PROCESS_LINEAR = 0x4;

// Setting rectangles are in units of 1/10,000,000 of the frame.
constexpr std::int32_t PL_RECT_UNITS = 10000000;
constexpr RECT PL_DEFAULT_SETTING_RECT = {4000000, 4000000, 6000000, 6000000};

struct PLParamBlock {
    std::uint8_t processFlags;  // 0
    std::uint8_t aeTarget;      // 1: 16..220
    std::uint16_t gain;         // 2: analog gain, percent
    std::uint32_t aeMode;       // 4: 0 off, 1 continuous, 2 once
    std::uint32_t expoTime;     // 8: microseconds
    std::int32_t hue;           // 12: -180..180
    std::int32_t saturation;    // 16: 0..255
    std::int32_t brightness;    // 20: -64..64
    std::int32_t contrast;      // 24: -100..100
    std::int32_t gamma;         // 28: 20..180
    std::uint8_t chrome;        // 32: monochrome output of a colour camera
    std::uint8_t reserved33;    // 33
    std::uint8_t demosaicVideo; // 34: 0..4
    std::uint8_t demosaicStill; // 35: 0..4
    std::uint32_t mirror;       // 36: bit 0 left-right, bit 1 top-bottom
    std::int32_t temperature;  // 40: kelvin, or R gain (bits 0..15) and G gain (bits 16..31) in RGB-gain mode
    std::int32_t tint;         // 44: tint, or B gain in RGB-gain mode
    std::uint8_t levelLow[4];  // 48
    std::uint8_t levelHigh[4]; // 52
    RECT aeRect;               // 56
    RECT wbRect;               // 72
    std::uint32_t vignetOn;    // 88
    std::uint8_t reserved92[4];   // 92
    double vignetAmount;          // 96: -100..100
    double vignetStart;           // 104: 0..0.25
    std::uint32_t hz;             // 112: 0 60 Hz, 1 50 Hz, 2 DC
    std::uint32_t flags;          // 116: PL_FLAG_*
    RECT bbRect;                  // 120
    std::int16_t blackBalance[3]; // 136: R, G, B
    std::uint8_t reserved142[2];  // 142
    std::uint8_t aePolicy;        // 144: 0..3
    std::uint8_t reserved145[7];  // 145
    std::int32_t aeThreshold;     // 152: 2..15
    std::uint8_t reserved156[4];  // 156
};

static_assert(sizeof(PLParamBlock) == 160);
static_assert(offsetof(PLParamBlock, aeTarget) == 1);
static_assert(offsetof(PLParamBlock, gain) == 2);
static_assert(offsetof(PLParamBlock, aeMode) == 4);
static_assert(offsetof(PLParamBlock, expoTime) == 8);
static_assert(offsetof(PLParamBlock, hue) == 12);
static_assert(offsetof(PLParamBlock, saturation) == 16);
static_assert(offsetof(PLParamBlock, brightness) == 20);
static_assert(offsetof(PLParamBlock, contrast) == 24);
static_assert(offsetof(PLParamBlock, gamma) == 28);
static_assert(offsetof(PLParamBlock, chrome) == 32);
static_assert(offsetof(PLParamBlock, demosaicVideo) == 34);
static_assert(offsetof(PLParamBlock, demosaicStill) == 35);
static_assert(offsetof(PLParamBlock, mirror) == 36);
static_assert(offsetof(PLParamBlock, temperature) == 40);
static_assert(offsetof(PLParamBlock, tint) == 44);
static_assert(offsetof(PLParamBlock, levelLow) == 48);
static_assert(offsetof(PLParamBlock, levelHigh) == 52);
static_assert(offsetof(PLParamBlock, aeRect) == 56);
static_assert(offsetof(PLParamBlock, wbRect) == 72);
static_assert(offsetof(PLParamBlock, vignetOn) == 88);
static_assert(offsetof(PLParamBlock, vignetAmount) == 96);
static_assert(offsetof(PLParamBlock, vignetStart) == 104);
static_assert(offsetof(PLParamBlock, hz) == 112);
static_assert(offsetof(PLParamBlock, flags) == 116);
static_assert(offsetof(PLParamBlock, bbRect) == 120);
static_assert(offsetof(PLParamBlock, blackBalance) == 136);
static_assert(offsetof(PLParamBlock, aePolicy) == 144);
static_assert(offsetof(PLParamBlock, aeThreshold) == 152);

// Where the block sits inside a 480-byte preset record.
constexpr std::size_t PL_PRESET_BLOCK_OFFSET = 256;
constexpr std::size_t PL_PARAM_BLOCK_BYTES = sizeof(PLParamBlock);

// Byte copies between a block and its place in a preset record (any type laid out as the 480-byte record).
inline PLParamBlock PL_BlockFromPresetBytes(const void* record) {
    PLParamBlock b;
    std::memcpy(&b, static_cast<const std::uint8_t*>(record) + PL_PRESET_BLOCK_OFFSET, sizeof b);
    return b;
}
inline void PL_BlockToPresetBytes(void* record, const PLParamBlock& b) {
    std::memcpy(static_cast<std::uint8_t*>(record) + PL_PRESET_BLOCK_OFFSET, &b, sizeof b);
}

inline bool PL_LevelIsIdentity(const PLParamBlock& b) {
    for (int k = 0; k < 4; ++k)
        if (b.levelLow[k] != 0 || b.levelHigh[k] != 255) return false;
    return true;
}
inline std::uint32_t PL_UsmAmount(const PLParamBlock& b) {
    return (b.flags & PL_FLAG_USM_MASK) >> PL_FLAG_USM_SHIFT;
}
