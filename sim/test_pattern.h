// The one renderer of the test pattern and the one writer of the 68-byte trailer, shared by the plain camera
// (sim_core.h) and the boards (boards/).
#pragma once

#include "sim/sim_camera.h"

#include <cstdint>
#include <vector>

namespace sim {

// Geometry and level of a frame; a board regenerates its image only when these change.
struct FrameLook {
    std::uint32_t width = 0, rows = 0, bytesPerSample = 1, bits = 8, bayer = 4;
    double scale = 1.0;
    std::uint32_t trailer = 0;
    bool operator==(const FrameLook&) const = default;
};

// The look of the plain camera's format: the pattern at its own level.
FrameLook LookOf(const FrameFormat& f);

// Fills `frame` with the pattern (rows x width samples) scaled by `look.scale` and clipped at full scale,
// followed by `look.trailer` zero bytes.
void RenderFrame(const FrameLook& look, std::vector<std::uint8_t>& frame);

// Writes the 68-byte trailer's sequence (end - 20) and tick count (end - 12); a shorter frame stays as it is.
void WriteTrailer68(std::vector<std::uint8_t>& frame, std::uint32_t sequence, std::uint64_t tick);

} // namespace sim
