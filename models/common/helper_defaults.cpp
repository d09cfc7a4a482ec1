/*
 * Gathers the starting values of a model's pipeline helper from its constant record and catalog
 * flags. The flags decide the black level and the number of defect tables; the rest is copied from
 * the record or fixed alike for all models.
 */
#include "models/common/helper_defaults.h"

#include "core/catalog/model_info.h"

std::uint16_t BlackLevelDefault(std::uint64_t flags) {
    // The lowest depth is tested first and wins, so a model with Raw10 and Raw12 gets 12. The
    // values are 3 scaled to the depth: 3 x 4, 3 x 16, 3 x 64 and 3 x 256.
    if (flags & ModelFlag::Raw10) return 12;
    if (flags & ModelFlag::Raw12) return 48;
    if (flags & ModelFlag::Raw14) return 192;
    if (flags & ModelFlag::Raw16) return 768;
    return 3;
}

HelperDefaults HelperDefaultsOf(const ModelSpec& s, std::uint64_t flags) {
    // With BinSkip, three resolutions need 2 x 3 - 1 = 5 defect tables; the test for a zero count
    // keeps that unsigned subtraction from wrapping.
    return HelperDefaults{
        .bayerPattern = s.bayerPattern,
        .fullWidth = s.fullWidth,
        .fullHeight = s.fullHeight,
        // A model with the binning/skipping choice keeps a second table for each binned resolution's skipping
        // readout (table 2i - 1 bins, 2i skips).
        .defectTables =
            (flags & ModelFlag::BinSkip) && s.resolutionCount ? 2 * s.resolutionCount - 1 : s.resolutionCount,
        .frameBufferBytes = s.frameBufferBytes,
        .cgDefault = s.cgDefault,
        .lowNoiseDefault = s.lowNoiseDefault,
        .aces = {0.5, 1.0, 1.0},
        .speed = s.defaultSpeed,
        .blackLevel = BlackLevelDefault(flags),
        .tecTarget = 0,
        .heaterLevel = 0,
        .gainMin = s.gainMin,
        .gainMax = s.gainMax,
        .gainDefault = s.gainDefault,
        .expoMin = s.expoMin,
        .expoMax = s.expoMax,
        .expoDefault = s.expoDefault,
        .aeMaxTime = 350000,
        .aeMinTime = 10000,
        .aeMaxGain = 500,
        .aeMinGain = 100,
        .triggerModeTime = 5000000,
        .videoModeTime = s.expoDefault,
    };
}
