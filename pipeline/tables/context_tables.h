// The context's table operations: each reads the settings it needs from the parameter block, builds the new
// table aside and publishes it whole under the parameter mutex; a frame picks the new tables up when it
// starts. On a camera with its own ISP the results also go to the camera through the ISP hooks (after every
// lock is released).
#pragma once

#include "pipeline/context/pl_context.h"

#include <cstddef>
#include <cstdint>

template <class Ctx> void PL_UpdateHsbTables(Ctx* ctx);
template <class Ctx> void PL_UpdateToneLut(Ctx* ctx);
template <class Ctx> void PL_UpdateWBLut(Ctx* ctx);
template <class Ctx> void PL_UpdateLevelLut(Ctx* ctx);
// Rebuilds the vignetting tables for the context's processing size when vignetting is on.
template <class Ctx> void PL_UpdateVignetTables(Ctx* ctx);

// The tone-mapping curve for a bit depth, or null: a u8 table of 256 entries for 8 bits, else a u16 table.
struct PLToneCurve {
    const std::uint8_t* curve8 = nullptr;
    const std::uint16_t* curve16 = nullptr;
    std::size_t entries = 0;
    explicit operator bool() const { return curve8 || curve16; }
};
PLToneCurve ToneMappingCurve(const PLContextBase* ctx, int bitDepth);
