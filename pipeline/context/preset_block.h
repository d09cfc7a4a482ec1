// The parameter block inside a preset record (record bytes 256..415).
#pragma once

#include "core/presets/preset_record.h"
#include "pipeline/context/param_block.h"

#include <cstring>

// The two functions below copy raw bytes, so size and field offsets must agree on both sides. A
// change to either layout stops the build here.
static_assert(sizeof(PresetRecord::params) == sizeof(PLParamBlock));
static_assert(PresetRecord::kParamsOffset == PL_PRESET_BLOCK_OFFSET);
static_assert(PresetRecord::kAePolicyOffset - PresetRecord::kParamsOffset ==
              offsetof(PLParamBlock, aePolicy));
static_assert(PresetRecord::kAeThresholdOffset - PresetRecord::kParamsOffset ==
              offsetof(PLParamBlock, aeThreshold));

inline PLParamBlock PL_BlockFromPreset(const PresetRecord& r) {
    PLParamBlock b;
    // Copying bytes instead of casting r.params to a PLParamBlock pointer sidesteps alignment and
    // aliasing rules.
    std::memcpy(&b, r.params, sizeof b);
    return b;
}
inline void PL_BlockToPreset(PresetRecord& r, const PLParamBlock& b) {
    std::memcpy(r.params, &b, sizeof b);
}
