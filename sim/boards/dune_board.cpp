/*
 * Derives exposure, brightness and camera model for a board whose sensor registers sit behind a
 * paged bridge. look() starts from the shared window geometry and adds a scale computed from
 * exposureUs() and the gain code.
 */
#include "sim/boards/dune_board.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace sim {

// The lines between the shutter line and the frame's end, at the line length in exposure ticks.
double DuneBoard::exposureUs(const BoardAccess& a) const {
    // 15 bits: the low byte, then seven bits from the next address.
    const std::uint32_t shs = a.sensor[SensorIndex(0, model_.shsAddress)] |
                              ((a.sensor[SensorIndex(0, model_.shsAddress + 1)] & 0x7F) << 8);
    const std::uint32_t vmax = (static_cast<std::uint32_t>(a.regs[0x4000]) << 16) | a.regs[0x5000];
    const double lines = vmax > shs ? vmax - shs : 1;
    const double clock = model_.halfClock && a.regs[0xDF00] ? 36.0 : 72.0;
    return lines * a.regs[0x8000] / clock;
}

FrameLook DuneBoard::look(const BoardAccess& a) const {
    FrameLook l = WindowLook(a, model_.sensorBits, model_.mono);
    const std::uint32_t code = a.sensor[SensorIndex(0, model_.gainAddress)] |
                               ((a.sensor[SensorIndex(0, model_.gainAddress + 1)] & 0x0F) << 8);
    // Code 0 is 100 percent (0 dB) and 2048 about 200 percent (6 dB). Capping at 4094 keeps the
    // divisor at 1 or more.
    const double percent = 409500.0 / (4095.0 - std::min<std::uint32_t>(code, 4094));
    l.scale = SignalScale(exposureUs(a), 20.0 * std::log10(percent / 100.0));
    return l;
}

SimCamera& AddDuneCamera(SimHost& host, std::uint16_t pid, std::shared_ptr<DuneBoard>* out) {
    DuneBoardModel m{};
    switch (pid) {
    case 0x12b7:
    case 0x12b8:
    case 0x12bf:
    case 0x12c0:
        // Within this group the two higher product ids are the monochrome models.
        m = {pid >= 0x12bf, 16, 0x18, 0x30, false};
        break;
    case 0x12bb:
    case 0x12bc:
        m = {false, 14, 0x16, 0x30, false};
        break;
    case 0x12e0:
    case 0x12e1:
    case 0x12e2:
    case 0x12e3:
        m = {pid >= 0x12e2, 16, 0x16, 0x2E, false};
        break;
    case 0x12e4:
    case 0x12e5:
        m = {false, 14, 0x05, 0x3D, true};
        break;
    default:
        // Thrown before a board is made or the host is touched.
        throw std::invalid_argument("not a camera of this board");
    }
    auto board = std::make_shared<DuneBoard>(m);
    SimCamera& cam = AddBoardCamera(host, pid, 0x1291, 0x0100, board);
    if (out) *out = board;
    return cam;
}

} // namespace sim
