// The simulated board of the Kelp1 line, in its older and V3 revisions: sensor registers through the
// 0x10lo/0x11hi bridge, the trigger register, the plain board write 0x0D of the older revision, frames
// sized by the binning mode and readout window the driver programs, brightness from the programmed line
// length, shutter and gain, and the revision's trailer (V3: 68 bytes with sequence and time from FPGA
// version 0x300, else 20; older: a 4-byte footer whose first byte is the long-exposure footer). The V3
// revision answers its footer at register words 0xE200 and 0xE400.
//
// Register word 0xE600 is the board's frame output: 0 keeps the frames the sensor reads out on the board (the
// long single exposure's set-up runs one 1 ms frame with it at 0, to clear the sensor), 1 sends them. While
// it is 0 the trigger register starts no frame the host sees, and writing 0 gives up the frame in progress.
// Register word 0xB600 arms the long single exposure (1, with the frame count on 0xA00): the frame comes
// after the exposure the shutter and frame-length registers program, counted from the count's write, like any
// other; the board tells it apart only by the footer the driver reads afterwards.
#pragma once

#include "sim/boards/sensor_response.h"

#include <memory>

namespace sim {

class Kelp1Board final : public BoardBehaviour {
  public:
    Kelp1Board(bool v3, bool mono) : v3_(v3), mono_(mono) {}
    void setFooter(std::uint8_t footer) { footer_ = footer; }
    // The sensor temperature register 0x6000 in 0.1 degC (writes of 0x6000 only wake the sensor up).
    void setTemperature(std::int16_t tenths) { temperature_ = tenths; }
    // A board whose output switch does not hold frames back (a frame already on its way when 0xE600 went 0):
    // the long exposure's set-up frame reaches the host.
    void setOutputSwitchIgnored(bool ignored) { outputSwitchIgnored_ = ignored; }

    bool request(const ControlRecord& r, std::uint16_t key, BoardAccess& a,
                 std::vector<std::uint8_t>& reply) override;
    void wrote(std::uint16_t reg, std::uint16_t value, BoardAccess& a) override;
    void makeFrame(std::vector<std::uint8_t>& frame, std::uint32_t sequence, std::uint64_t tick,
                   BoardAccess& a) override;
    std::function<void()> drawAhead(std::vector<std::uint8_t>& frame, const BoardAccess& a) override;
    double tickMHz() const override { return 118.8; }
    double exposureUs(const BoardAccess& a) const override;
    bool counterStartsStopped() const override { return true; }

    // Geometry and level the board would send now.
    FrameLook look(const BoardAccess& a) const;

  private:
    bool v3_, mono_;
    std::uint8_t footer_ = 0xFF; // no rows to skip
    std::int16_t temperature_ = 250;
    bool outputOff_ = false; // 0xE600 was last written 0
    bool outputSwitchIgnored_ = false;
    FramePicture picture_;
    TraceEvent plainEvent_{};
};

// A Kelp1 camera: product id `pid`, `v3` board with FPGA `fpgaVersion`.
SimCamera& AddKelp1Camera(SimHost& host, std::uint16_t pid, bool v3, bool mono, std::uint16_t fpgaVersion,
                          std::shared_ptr<Kelp1Board>* board = nullptr);

} // namespace sim
