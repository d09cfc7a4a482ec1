// A simulated camera of a catalogued product id on the board its model driver speaks.
#pragma once

#include "sim/sim_camera.h"

#include <cstdint>

namespace sim {

// Adds a camera of `pid` on its model's simulated board (the Kelp1 boards start at FPGA version 0x300 on the
// V3 board, the Kelp2 board at 0x102, the Sorrel boards answer their model's ready code, the Kelp3, Kelp4
// and Dune models share one board, the Yarrow2C board on product id 0x1367 at revision 0x300, the newer
// generation); null when the product id is not catalogued or its model has no simulated board yet.
SimCamera* AddModelCamera(SimHost& host, std::uint16_t pid);
// The same with the board's version or revision given (a Yarrow2C board of the generation it selects).
SimCamera* AddModelCamera(SimHost& host, std::uint16_t pid, std::uint16_t revision);
// True when AddModelCamera can make a camera of `pid`.
bool HasModelBoard(std::uint16_t pid);

} // namespace sim
