// What the pipeline-helper part of a model is built with and starts from: its constructor's arguments and
// the defaults every model sets after it. The composed camera passes these to PLHlperBase; the values come
// from the model's constants and its catalog flags.
#pragma once

#include "models/common/sony_model.h"

#include <cstdint>

struct HelperDefaults {
    // Constructor arguments, in order after the model record and the settings store.
    std::uint8_t bayerPattern;
    std::uint32_t fullWidth, fullHeight;
    std::uint32_t defectTables; // one per preview resolution, one more per binned one with BinSkip
    std::uint32_t frameBufferBytes;
    std::uint8_t cgDefault, lowNoiseDefault;
    double aces[3];
    // Defaults set after construction.
    std::uint16_t speed;
    std::uint16_t
        blackLevel; // by the model's lowest deep bit depth: 10 -> 12, 12 -> 48, 14 -> 192, 16 -> 768
    std::int32_t tecTarget;
    std::uint16_t heaterLevel;
    std::uint16_t gainMin, gainMax, gainDefault;
    std::uint32_t expoMin, expoMax, expoDefault;
    std::uint32_t aeMaxTime, aeMinTime;
    std::uint16_t aeMaxGain, aeMinGain;
    std::uint32_t triggerModeTime, videoModeTime;
};

// The black-level default of a model's flags (3 without a deep bit depth).
std::uint16_t BlackLevelDefault(std::uint64_t flags);
HelperDefaults HelperDefaultsOf(const ModelSpec& spec, std::uint64_t flags);
