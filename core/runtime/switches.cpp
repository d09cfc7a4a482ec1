/*
 * Turns registry values into module globals and option bits. The overload without arguments opens
 * the key and hands it to the other, which walks kSwitches, decodes each value and passes it to
 * the row's apply function. The rows set or clear single bits in g_optionFlags, so InitDll must
 * set FLAG_SIMD and FLAG_IPP before this runs, or the Disable switches would be overridden.
 */
#include "core/runtime/switches.h"

#include "core/runtime/log.h"
#include "core/runtime/module_globals.h"
#include "platform/registry.h"
#include "platform/types.h"

#include <vector>

namespace {

// 0 and 1 become 2, and 5000 becomes 1024.
std::uint32_t clampBuffers(std::uint32_t v) {
    if (v < 2) return 2;
    return v > 1024 ? 1024 : v;
}

// Level 1 leaves FLAG_LOG_EXTRA out, so LogExtra stays false. Level 2 also lets errors through,
// because LOG_MASK_ERROR contains the info bit; from level 3 on, the verbose bit satisfies all
// three masks.
std::uint32_t logLevelBits(std::uint32_t level) {
    if (level == 0) return 0;
    if (level == 1) return FLAG_LOG_ERROR;
    if (level == 2) return FLAG_LOG_EXTRA | FLAG_LOG_INFO;
    return FLAG_LOG_EXTRA | FLAG_LOG_VERBOSE;
}

// Plain function pointers suffice because the lambdas in the table capture nothing.
struct Switch {
    const plat::wchar16* name;
    void (*apply)(std::uint32_t value);
};

// LogLevel and LogLut only add bits, so a 0 there does not switch off what the log file's row
// turned on.
const Switch kSwitches[] = {
    {LVX_W("DisableSIMD"),
     [](std::uint32_t v) {
         if (v == kSwitchDisableGuard) g_optionFlags &= ~FLAG_SIMD;
     }},
    {LVX_W("DisableIPP"),
     [](std::uint32_t v) {
         if (v == kSwitchDisableGuard) g_optionFlags &= ~FLAG_IPP;
     }},
    {LVX_W("CpuPolicy"), [](std::uint32_t v) { g_cpuPolicy = static_cast<std::int32_t>(v > 2 ? 2 : v); }},
    {LVX_W("LogLut"),
     [](std::uint32_t v) {
         if (v) g_optionFlags |= FLAG_LOG_LUT;
     }},
    {LVX_W("DisableDefect"),
     [](std::uint32_t v) {
         if (v) g_defectFix = 0;
     }},
    {LVX_W("LogLevel"), [](std::uint32_t v) { g_optionFlags |= logLevelBits(v); }},
    {LVX_W("SlowGrab"), [](std::uint32_t v) { g_slowGrabMs = v; }},
    {LVX_W("FrontEnd"), [](std::uint32_t v) { g_frontEndCount = clampBuffers(v); }},
    {LVX_W("BackEnd"), [](std::uint32_t v) { g_backEndCount = clampBuffers(v); }},
    {LVX_W("RealTime"),
     [](std::uint32_t v) { g_realTimeDefault = static_cast<std::int32_t>(v > 2 ? 2 : v); }},
    {LVX_W("IspGamma"), [](std::uint32_t v) { g_ispGamma = v ? 1 : 0; }},
    {LVX_W("IspMatrix"), [](std::uint32_t v) { g_ispMatrix = v ? 1 : 0; }},
    {LVX_W("IspWB"), [](std::uint32_t v) { g_ispWB = v ? 1 : 0; }},
    {LVX_W("PipelineMatrix"), [](std::uint32_t v) { g_pipelineMatrix = v ? 1 : 0; }},
    {LVX_W("PipelineWB"), [](std::uint32_t v) { g_pipelineWB = v ? 1 : 0; }},
};

} // namespace

void ReadSwitches() {
    if (const auto key = plat::RegKey::open(plat::RegRoot::LocalMachine, LVX_W("SYSTEM"))) ReadSwitches(*key);
}

void ReadSwitches(plat::RegKey& key) {
    for (const Switch& s : kSwitches) {
        std::uint32_t type = 0;
        std::vector<std::uint8_t> data;
        // A missing value, another type or another size skips just this switch, and its global
        // keeps the load value.
        if (!key.query(s.name, type, data) || type != plat::kRegDword || data.size() != 4) continue;
        // REG_DWORD is little-endian.
        const std::uint32_t v =
            static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
            static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
        // Clamping is left to the row: the bytes 05 00 00 00 arrive as 5, which CpuPolicy stores
        // as 2.
        s.apply(v);
    }
}
