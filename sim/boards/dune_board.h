// The simulated board of the Kelp3, Kelp4 and Dune lines: the paged sensor bridge (register word 0x10PP,
// value (address << 8) | data, kept as sensor register PP:address) whether written alone or inside a bulk
// register write (0xDA), the trigger register, frames sized by the readout window the driver programs
// (0xA200 = width / 4, 0xA400 = height, 0x0200 = 16-bit readout), brightness from the shutter line, frame
// length and line length and from the sensor gain code, the temperature register 0x8800 and the 68-byte
// trailer at 180 MHz.
#pragma once

#include "sim/boards/paged_bridge_board.h"

#include <memory>

namespace sim {

struct DuneBoardModel {
    bool mono;
    std::uint32_t sensorBits; // 16 or 14 in 16-bit readout
    std::uint8_t shsAddress;  // page 0 address of the shutter line (low byte)
    std::uint8_t gainAddress; // page 0 address of the gain code (low byte)
    bool halfClock;           // 36 instead of 72 exposure ticks per microsecond while 0xDF00 is set
};

class DuneBoard final : public PagedBridgeBoard {
  public:
    // The temperature register is 0x8800; the bridge takes pages 0 to 10.
    explicit DuneBoard(const DuneBoardModel& m) : PagedBridgeBoard(0x8800, 0x0A), model_(m) {}
    double tickMHz() const override { return 180.0; }
    double exposureUs(const BoardAccess& a) const override;
    FrameLook look(const BoardAccess& a) const override;

  private:
    DuneBoardModel model_;
};

// A camera of the board with product id `pid` (the model follows from it) and its behaviour.
SimCamera& AddDuneCamera(SimHost& host, std::uint16_t pid, std::shared_ptr<DuneBoard>* board = nullptr);

} // namespace sim
