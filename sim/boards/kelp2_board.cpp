/*
 * Works out exposure time and frame look from the registers the driver programmed, and adds a
 * camera with this board. The base class calls look for each frame it draws or sends, and look
 * takes its brightness from exposureUs.
 */
#include "sim/boards/kelp2_board.h"

namespace sim {

// The lines between the shutter (bytes 0x40..0x42 of page 4) and the frame's end, at the line length.
double Kelp2Board::exposureUs(const BoardAccess& a) const {
    const std::uint32_t shs = a.sensor[SensorIndex(4, 0x40)] | (a.sensor[SensorIndex(4, 0x41)] << 8) |
                              (a.sensor[SensorIndex(4, 0x42)] << 16);
    const std::uint32_t vmax = (static_cast<std::uint32_t>(a.regs[0x4000]) << 16) | a.regs[0x5000];
    const std::uint32_t hmax = a.regs[0x8000];
    // A shutter at or past the frame's end would wrap the unsigned difference, so it counts as one
    // line.
    const double lines = vmax > shs ? vmax - shs : 1;
    // 1000 lines at a line length of 400 give 1000 * 400 / 20 + 5 = 20005 us.
    return lines * hmax / 20.0 + 5.0;
}

FrameLook Kelp2Board::look(const BoardAccess& a) const {
    FrameLook l = WindowLook(a, 12, mono_);
    // Nine bits in tenths of a decibel: low byte 0x2C with the top bit set is 300, or 30.0 dB.
    const int tenths = a.sensor[SensorIndex(7, 0x14)] | ((a.sensor[SensorIndex(7, 0x15)] & 1) << 8);
    l.scale = SignalScale(exposureUs(a), tenths / 10.0);
    return l;
}

SimCamera& AddKelp2Camera(SimHost& host, std::uint16_t pid, bool mono, std::uint16_t fpgaVersion,
                          std::shared_ptr<Kelp2Board>* out) {
    auto board = std::make_shared<Kelp2Board>(mono);
    if (out) *out = board;
    return AddBoardCamera(host, pid, 0x432A, fpgaVersion, board);
}

} // namespace sim
