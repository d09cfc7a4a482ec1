// The simulated board of the Kelp3, Kelp4 and Dune lines: the paged sensor bridge (register word 0x10PP,
// value (address << 8) | data, kept as sensor register PP:address) whether written alone or inside a bulk
// register write (0xDA), the trigger register, frames sized by the readout window the driver programs
// (0xA200 = width / 4, 0xA400 = height, 0x0200 = 16-bit readout), brightness from the shutter line, frame
// length and line length and from the sensor gain code, the temperature register 0x8800 and the 68-byte
// trailer at 180 MHz.
#pragma once

#include "sim/boards/sensor_response.h"

#include <memory>

namespace sim {

struct DuneBoardModel {
    bool mono;
    std::uint32_t sensorBits; // 16 or 14 in 16-bit readout
    std::uint8_t shsAddress;  // page 0 address of the shutter line (low byte)
    std::uint8_t gainAddress; // page 0 address of the gain code (low byte)
    bool halfClock;           // 36 instead of 72 exposure ticks per microsecond while 0xDF00 is set
};

class DuneBoard final : public BoardBehaviour {
  public:
    explicit DuneBoard(const DuneBoardModel& m) : model_(m) {}
    // Register 0x8800 in 0.1 degC.
    void setTemperature(std::int16_t tenths) { temperature_ = tenths; }
    bool request(const ControlRecord& r, std::uint16_t key, BoardAccess& a,
                 std::vector<std::uint8_t>& reply) override;
    void wrote(std::uint16_t reg, std::uint16_t value, BoardAccess& a) override;
    void makeFrame(std::vector<std::uint8_t>& frame, std::uint32_t sequence, std::uint64_t tick,
                   BoardAccess& a) override;
    double tickMHz() const override { return 180.0; }
    FrameLook look(const BoardAccess& a) const;
    static std::uint16_t SensorIndex(std::uint8_t page, std::uint8_t address) {
        return static_cast<std::uint16_t>((page << 8) | address);
    }

  private:
    DuneBoardModel model_;
    std::int16_t temperature_ = 250;
    FrameLook last_{};
};

// A camera of the board with product id `pid` (the model follows from it) and its behaviour.
SimCamera& AddDuneCamera(SimHost& host, std::uint16_t pid, std::shared_ptr<DuneBoard>* board = nullptr);

} // namespace sim
