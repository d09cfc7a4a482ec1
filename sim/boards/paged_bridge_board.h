// What the boards with a paged sensor bridge share (the Kelp2 board and the Kelp3, Kelp4 and Dune board):
// the bridge (register word 0x10PP, value (address << 8) | data, kept as sensor register PP:address), the
// trigger register, frames sized by the readout window the driver programs (0xA200 = width / 4,
// 0xA400 = height, 0x0200 = 16-bit readout), a temperature register the host reads, and the 68-byte
// trailer. Each board adds how exposure and gain make the frame's brightness.
#pragma once

#include "sim/boards/sensor_response.h"

namespace sim {

class PagedBridgeBoard : public BoardBehaviour {
  public:
    // `temperatureRegister`: the register the host reads the sensor temperature from (in 0.1 degC);
    // `lastPage`: the highest sensor page the bridge takes.
    PagedBridgeBoard(std::uint16_t temperatureRegister, std::uint8_t lastPage)
        : temperatureRegister_(temperatureRegister), lastPage_(lastPage) {}

    void setTemperature(std::int16_t tenths) { temperature_ = tenths; }
    bool request(const ControlRecord& r, std::uint16_t key, BoardAccess& a,
                 std::vector<std::uint8_t>& reply) override;
    void wrote(std::uint16_t reg, std::uint16_t value, BoardAccess& a) override;
    void makeFrame(std::vector<std::uint8_t>& frame, std::uint32_t sequence, std::uint64_t tick,
                   BoardAccess& a) override;
    std::function<void()> drawAhead(std::vector<std::uint8_t>& frame, const BoardAccess& a) override;
    bool counterStartsStopped() const override { return true; }
    virtual FrameLook look(const BoardAccess& a) const = 0;

    // Sensor register of page `page`, address `address`, as the bridge wrote it.
    static std::uint16_t SensorIndex(std::uint8_t page, std::uint8_t address) {
        return static_cast<std::uint16_t>((page << 8) | address);
    }

  protected:
    // The window, depth and colour of the frame the driver programmed; `deepBits` are the bits of a 16-bit
    // readout's samples. The board fills in the brightness.
    static FrameLook WindowLook(const BoardAccess& a, std::uint32_t deepBits, bool mono);

  private:
    std::uint16_t temperatureRegister_;
    std::uint8_t lastPage_;
    std::int16_t temperature_ = 250;
    FramePicture picture_;
};

} // namespace sim
