// Set-up of the Sorrel model tests: a simulated Sorrel board per model, the device part on a standalone
// pipeline link, virtual time and the register trace (sensor writes through the bridge appear as Sensor
// events of request 0x26).
#pragma once

#include "models/sorrel/sorrel.h"
#include "sim/boards/sorrel_board.h"
#include "tests/models/model_fixture.h"

namespace stest {

using mtest::P;
using mtest::R;
using mtest::Sl;
using mtest::W;
using sim::SorrelFamily;
using sim::TraceEvent;

inline TraceEvent S(std::uint16_t address, std::uint16_t value) {
    return {TraceEvent::Sensor, sorrel::kReqSensorWrite, address, value};
}

struct SorrelCase {
    const char* name;
    std::uint16_t pid;
    SorrelFamily family;
    bool mono;
    std::uint16_t ready;
};
// The USB 3.0 row of each model, then its "(USB2.0)" row.
inline const SorrelCase kSorrels[] = {
    {"CSorrel1CV2", 0x11CA, SorrelFamily::Sorrel1, false, 0x230B},
    {"CSorrel1CV2 USB2", 0x11CB, SorrelFamily::Sorrel1, false, 0x230B},
    {"CSorrel1MV2", 0x11CC, SorrelFamily::Sorrel1, true, 0x230B},
    {"CSorrel1MV2 USB2", 0x11CD, SorrelFamily::Sorrel1, true, 0x230B},
    {"CSorrel1M", 0x115C, SorrelFamily::Sorrel1, true, 0x230B},
    {"CSorrel1M USB2", 0x115D, SorrelFamily::Sorrel1, true, 0x230B},
    {"CSorrel1C", 0x115A, SorrelFamily::Sorrel1, false, 0x230B},
    {"CSorrel1C USB2", 0x115B, SorrelFamily::Sorrel1, false, 0x230B},
    {"CSorrel2C", 0x1162, SorrelFamily::Sorrel2C, false, 0x224A},
    {"CSorrel2C USB2", 0x1163, SorrelFamily::Sorrel2C, false, 0x224A},
    {"CSorrel3C", 0x117A, SorrelFamily::Sorrel3C, false, 0x385A},
    {"CSorrel3C USB2", 0x117B, SorrelFamily::Sorrel3C, false, 0x385A},
    {"CSorrel4M", 0x1160, SorrelFamily::Sorrel4, true, 0x290A},
    {"CSorrel4M USB2", 0x1161, SorrelFamily::Sorrel4, true, 0x290A},
    {"CSorrel4C", 0x115E, SorrelFamily::Sorrel4, false, 0x290A},
    {"CSorrel4C USB2", 0x115F, SorrelFamily::Sorrel4, false, 0x290A},
    {"CSorrel5M", 0x1178, SorrelFamily::Sorrel5, true, 0x287A},
    {"CSorrel5M USB2", 0x1179, SorrelFamily::Sorrel5, true, 0x287A},
    {"CSorrel5C", 0x1176, SorrelFamily::Sorrel5, false, 0x287A},
    {"CSorrel5C USB2", 0x1177, SorrelFamily::Sorrel5, false, 0x287A},
};
const SorrelCase& Sorrel(const char* name);

struct SorrelRig {
    const SorrelCase* model = nullptr;
    const ModelInfo* info = nullptr;
    sim::SimCamera* cam = nullptr;
    std::shared_ptr<sim::SorrelBoard> board;
    std::unique_ptr<StandalonePipeline> link;
    std::unique_ptr<StandaloneSkip> skip;
    std::unique_ptr<CSorrel> dev;
};

class SorrelTest : public mtest::ModelTest {
  protected:
    SorrelRig& rig(const SorrelCase& model);
    SorrelRig& openRig(const SorrelCase& model);
    // Opened and started at `resolution` with pixel format `format` (0: 8 bits, 1: the deep format), trace
    // cleared.
    SorrelRig& startRig(const SorrelCase& model, int resolution = 0, std::uint8_t format = 0);

    std::vector<std::unique_ptr<SorrelRig>> sorrels_;
};

// The sensor and board writes of a trace, in order.
std::vector<TraceEvent> Writes(const std::vector<TraceEvent>& trace);
// The value of the last write to `reg` of the given kind in a trace (-1 when none).
long LastWrite(const std::vector<TraceEvent>& trace, TraceEvent::Kind kind, std::uint16_t reg);

} // namespace stest
