// The simulated board of the Kelp2 line: the paged sensor bridge (register word 0x10PP, value
// (address << 8) | data, kept as sensor register PP:address), the trigger register, frames sized by the
// readout window the driver programs (0xA200 = width / 4, 0xA400 = height), brightness from the line
// length, the shutter bytes of page 4 and the gain of page 7, and the 68-byte trailer at 49.553 MHz.
#pragma once

#include "sim/boards/sensor_response.h"

#include <memory>

namespace sim {

class Kelp2Board final : public BoardBehaviour {
  public:
    explicit Kelp2Board(bool mono) : mono_(mono) {}
    // The sensor temperature register 0x6000 in 0.1 degC (writes of 0x6000 only wake the sensor up).
    void setTemperature(std::int16_t tenths) { temperature_ = tenths; }
    bool request(const ControlRecord& r, std::uint16_t key, BoardAccess& a,
                 std::vector<std::uint8_t>& reply) override;
    void wrote(std::uint16_t reg, std::uint16_t value, BoardAccess& a) override;
    void makeFrame(std::vector<std::uint8_t>& frame, std::uint32_t sequence, std::uint64_t tick,
                   BoardAccess& a) override;
    double tickMHz() const override { return 49.553; }
    FrameLook look(const BoardAccess& a) const;
    // Sensor register of page `page`, address `address`, as the bridge wrote it.
    static std::uint16_t SensorIndex(std::uint8_t page, std::uint8_t address) {
        return static_cast<std::uint16_t>((page << 8) | address);
    }

  private:
    bool mono_;
    std::int16_t temperature_ = 250;
    FrameLook last_{};
};

SimCamera& AddKelp2Camera(SimHost& host, std::uint16_t pid, bool mono, std::uint16_t fpgaVersion,
                          std::shared_ptr<Kelp2Board>* board = nullptr);

} // namespace sim
