// The simulated boards of the Ulmo and Yarrow lines, on the Cmos request dialect of SimCamera (plain 3-byte
// sensor reads 0x0A, scrambled sensor writes 0x0B, scrambled board words 0x0D, board status reads 0x0C).
//
// Cmos1280Board: the 1280 x 960 sensor of the Ulmo and Yarrow1 models. Frames are sized by the sensor's
// window registers (0x3002..0x3008, 2 x 2 binning in 0x3032); request 0x22 selects 12-bit samples (wIndex),
// sent high 8 bits first and low 4 bits in the top of the second byte, and, on trigger-capable firmware,
// switches the output on (wValue 1) or off (0). The exposure is the coarse integration time 0x3012 in lines
// of the line length 0x300C, at the pixel clock the PLL registers make of the 24 MHz input.
//
// YarrowSonyBoard: the Yarrow2 and Yarrow1CX boards. Frames are sized by the output window words (0x8200,
// 0x8400; 0xA200 in units of 4 and 0xA400 on the newer Yarrow2C), two bytes a sample while the readout word
// 0x0200 (or, on the newer Yarrow2C, request 0x22) selects 12 bits; the trigger counter 0x0A00 gates the
// stream; sensor port words 0x1002..0x1006 reach sensor registers 0x30xx..0x34xx. The exposure is the lines
// between the shutter line (sensor 0x3020..0x3022) and the frame's end (0x4000, 0x5000), at the line length
// 0x8000 in the sensor clock of the board's kind and readout.
#pragma once

#include "sim/boards/sensor_response.h"

#include <memory>

namespace sim {

// The pattern of `look` with 16-bit samples sent as these boards' firmware sends 12-bit ones.
void RenderHighFirst(const FrameLook& look, std::vector<std::uint8_t>& frame);

class Cmos1280Board final : public BoardBehaviour {
  public:
    // `bayer`: the sensor's mosaic (0..3, 4 monochrome).
    Cmos1280Board(std::uint32_t bayer, bool gatedOutput) : bayer_(bayer), gated_(gatedOutput) {}
    bool request(const ControlRecord& r, std::uint16_t key, BoardAccess& a,
                 std::vector<std::uint8_t>& reply) override;
    // The sensor's restart bit (1 of the reset register 0x301A) begins a new frame: its exposure starts now.
    void wroteSensor(std::uint16_t reg, std::uint16_t value, BoardAccess& a) override;
    void makeFrame(std::vector<std::uint8_t>& frame, std::uint32_t sequence, std::uint64_t tick,
                   BoardAccess& a) override;
    std::function<void()> drawAhead(std::vector<std::uint8_t>& frame, const BoardAccess& a) override;
    double tickMHz() const override { return 1.0; }
    double exposureUs(const BoardAccess& a) const override;
    // The trigger-capable firmware's output is off until request 0x22 switches it on.
    bool counterStartsStopped() const override { return gated_; }
    FrameLook look(const BoardAccess& a) const;

  private:
    std::uint32_t bayer_;
    bool gated_;
    bool deep_ = false;
    FramePicture picture_{RenderHighFirst};
};

enum class YarrowBoardKind { Yarrow2M, Yarrow2C, Yarrow2CNew, Yarrow1CX };

class YarrowSonyBoard final : public BoardBehaviour {
  public:
    explicit YarrowSonyBoard(YarrowBoardKind kind)
        : kind_(kind), picture_(kind == YarrowBoardKind::Yarrow2CNew ? RenderHighFirst : RenderFrame) {}
    bool request(const ControlRecord& r, std::uint16_t key, BoardAccess& a,
                 std::vector<std::uint8_t>& reply) override;
    void wrote(std::uint16_t reg, std::uint16_t value, BoardAccess& a) override;
    void makeFrame(std::vector<std::uint8_t>& frame, std::uint32_t sequence, std::uint64_t tick,
                   BoardAccess& a) override;
    std::function<void()> drawAhead(std::vector<std::uint8_t>& frame, const BoardAccess& a) override;
    double tickMHz() const override { return 1.0; }
    double exposureUs(const BoardAccess& a) const override;
    bool counterStartsStopped() const override { return true; }
    FrameLook look(const BoardAccess& a) const;

  private:
    YarrowBoardKind kind_;
    bool deep_ = false; // request 0x22 of the newer Yarrow2C
    FramePicture picture_;
};

// A camera of the 1280 x 960 line with the sensor mosaic `bayer` (`gatedOutput`: firmware of the
// trigger-capable models).
SimCamera& AddCmos1280Camera(SimHost& host, std::uint16_t pid, std::uint32_t bayer, bool gatedOutput,
                             std::shared_ptr<Cmos1280Board>* board = nullptr);
// A Yarrow2 or Yarrow1CX camera; `revision` answers at board word 0xFEFF.
SimCamera& AddYarrowSonyCamera(SimHost& host, std::uint16_t pid, YarrowBoardKind kind, std::uint16_t revision,
                               std::shared_ptr<YarrowSonyBoard>* board = nullptr);

} // namespace sim
