// How the simulated sensors of the boards answer their settings: the test pattern at full level, scaled by
// the exposure and the analog gain the driver programmed (a 10 ms exposure at 0 dB shows the pattern at
// its own level), clipped at the sensor's full scale; and the frame a board sends with its trailer.
#pragma once

#include "sim/sim_camera.h"
#include "sim/test_pattern.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace sim {

// Brightness factor of an exposure of `us` microseconds at `db` decibels of analog gain.
double SignalScale(double us, double db);

// The picture of a board's frames, drawn ahead of the frame that sends it (BoardBehaviour::drawAhead), on
// the camera's worker only. A frame keeps its picture until the look changes; the board patches its trailer.
class FramePicture {
  public:
    using Draw = std::function<void(const FrameLook&, std::vector<std::uint8_t>&)>;
    explicit FramePicture(Draw draw = RenderFrame) : draw_(std::move(draw)) {}
    // The drawing of `look` into `frame`, or null when `frame` shows it.
    std::function<void()> drawing(const FrameLook& look, std::vector<std::uint8_t>& frame);
    // Makes `frame` show `look`, drawn now when the registers changed since the drawing.
    void show(const FrameLook& look, std::vector<std::uint8_t>& frame);

  private:
    bool shows(const FrameLook& look, const std::vector<std::uint8_t>& frame) const;

    Draw draw_;
    FrameLook shown_{};
};
// The stream command of a write of the trigger register (0x0A00): 0 stops, 0xFFFF streams, n sends n frames.
void TriggerWrite(std::uint16_t value, BoardAccess& a);

// Adds a camera on a board of `dialect` (CSonyCmos unless given) with `board` as its behaviour: the next
// kernel-driver index, ready code and FPGA version.
SimCamera& AddBoardCamera(SimHost& host, std::uint16_t pid, std::uint16_t readyCode,
                          std::uint16_t fpgaVersion, std::shared_ptr<BoardBehaviour> board,
                          Board dialect = Board::SonyCmos);

// Folds the bridge pairs of a trace (0x10lo = v followed by 0x11hi = v) into sensor writes of hi:lo.
std::vector<TraceEvent> FoldBridgePairs(const std::vector<TraceEvent>& trace);

} // namespace sim
