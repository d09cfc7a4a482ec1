/*
 * Moves a preset between the struct and its 480-byte image through small little-endian helpers, so
 * the integers handled here come out the same on any host byte order. The two converters mirror
 * each other offset by offset, so a change to one needs the same change in the other. Neither
 * checks ranges or pointers; both buffers must span all 480 bytes.
 */
#include "core/presets/preset_record.h"

namespace {

void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t get32(const std::uint8_t* p) {
    // Each byte is widened before its shift; a plain p[3] << 24 would be done in int and reach the
    // sign bit for values from 0x80 up.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

} // namespace

void PresetRecordToBytes(const PresetRecord& r, std::uint8_t out[480]) {
    // All 128 units are written, including whatever follows the NUL, so leftovers there also reach
    // the image.
    for (std::size_t i = 0; i < PresetRecord::kNameChars; ++i)
        put16(out + 2 * i, static_cast<std::uint16_t>(r.name[i]));
    // Copied without byte swapping, so numbers inside the block keep the order they have in
    // memory.
    std::memcpy(out + PresetRecord::kParamsOffset, r.params, PresetRecord::kParamsSize);
    out[416] = r.speed;
    out[417] = r.skip;
    out[418] = r.lightFrequency;
    out[419] = r.fan;
    out[420] = r.tec;
    out[421] = r.binning;
    put16(out + 422, r.blackLevel);
    // The cast keeps the two's complement bits: -300 becomes 0xFFFFFED4, stored as D4 FE FF FF.
    put32(out + 424, static_cast<std::uint32_t>(r.tecTarget));
    put32(out + 428, r.triggerModeTime);
    put32(out + 432, r.videoModeTime);
    put32(out + 436, r.aeMaxTime);
    put32(out + 440, r.aeMaxGain);
    put32(out + 444, r.precise);
    out[448] = r.bandwidth;
    out[449] = r.denoise;
    out[450] = r.heat;
    out[451] = r.globalReset;
    put16(out + 452, r.usmStrength);
    out[454] = r.usmRadius;
    out[455] = r.usmThreshold;
    out[456] = r.levelRangeMode;
    out[457] = r.lightSource;
    // 458 + 22 = 480, so these bytes complete the image and no output byte stays unset.
    std::memcpy(out + 458, r.reserved, sizeof r.reserved);
}

void PresetRecordFromBytes(const std::uint8_t in[480], PresetRecord& r) {
    for (std::size_t i = 0; i < PresetRecord::kNameChars; ++i)
        r.name[i] = static_cast<plat::wchar16>(get16(in + 2 * i));
    std::memcpy(r.params, in + PresetRecord::kParamsOffset, PresetRecord::kParamsSize);
    r.speed = in[416];
    r.skip = in[417];
    r.lightFrequency = in[418];
    r.fan = in[419];
    r.tec = in[420];
    r.binning = in[421];
    r.blackLevel = get16(in + 422);
    // Reverses the unsigned cast: D4 FE FF FF reads as 0xFFFFFED4 and becomes -300 again.
    r.tecTarget = static_cast<std::int32_t>(get32(in + 424));
    r.triggerModeTime = get32(in + 428);
    r.videoModeTime = get32(in + 432);
    r.aeMaxTime = get32(in + 436);
    r.aeMaxGain = get32(in + 440);
    r.precise = get32(in + 444);
    r.bandwidth = in[448];
    r.denoise = in[449];
    r.heat = in[450];
    r.globalReset = in[451];
    r.usmStrength = get16(in + 452);
    r.usmRadius = in[454];
    r.usmThreshold = in[455];
    r.levelRangeMode = in[456];
    r.lightSource = in[457];
    std::memcpy(r.reserved, in + 458, sizeof r.reserved);
}
