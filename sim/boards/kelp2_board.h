// The simulated board of the Kelp2 line: the paged sensor bridge (register word 0x10PP, value
// (address << 8) | data, kept as sensor register PP:address), the trigger register, frames sized by the
// readout window the driver programs (0xA200 = width / 4, 0xA400 = height), brightness from the line
// length, the shutter bytes of page 4 and the gain of page 7, and the 68-byte trailer at 49.553 MHz.
#pragma once

#include "sim/boards/paged_bridge_board.h"

#include <memory>

namespace sim {

class Kelp2Board final : public PagedBridgeBoard {
  public:
    // The sensor temperature register is 0x6000 (writes of 0x6000 only wake the sensor up).
    explicit Kelp2Board(bool mono) : PagedBridgeBoard(0x6000, 0xFF), mono_(mono) {}
    double tickMHz() const override { return 49.553; }
    double exposureUs(const BoardAccess& a) const override;
    FrameLook look(const BoardAccess& a) const override;

  private:
    bool mono_;
};

SimCamera& AddKelp2Camera(SimHost& host, std::uint16_t pid, bool mono, std::uint16_t fpgaVersion,
                          std::shared_ptr<Kelp2Board>* board = nullptr);

} // namespace sim
