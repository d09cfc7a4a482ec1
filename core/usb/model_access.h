// What the device layer reads from a camera's model record: its capability flags and the size of a preview
// resolution. A null record (a bare device opened for guiding) has no flags and no resolutions.
#pragma once

#include <cstdint>

struct ModelInfo;

namespace usbmodel {

std::uint64_t flags(const ModelInfo* model);
// Width and height of preview resolution `index`; false when the record has no such resolution.
bool resolution(const ModelInfo* model, unsigned index, std::uint32_t* width, std::uint32_t* height);

constexpr std::uint64_t kFlagRoi = 0x8;                  // bit 3: device region of interest, even alignment
constexpr std::uint64_t kFlagMono = 0x10;                // bit 4: monochrome (level-range registers)
constexpr std::uint64_t kFlagLevelRange = 1ull << 41;    // bit 41: camera-side level range
constexpr std::uint64_t kFlagInterruptPipe = 1ull << 42; // bit 42: interrupt endpoint 0x82

} // namespace usbmodel
