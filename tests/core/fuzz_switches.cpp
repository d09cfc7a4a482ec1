// The switch reader against any registry content: every module value stays within its range.
#include "runtime_switch_records.h"

#include "core/runtime/log.h"
#include "core/runtime/module_globals.h"
#include "core/runtime/switches.h"

#include <cstdlib>

// The globals outlive a call, so every input starts from a reset; otherwise a value left by an
// earlier input could trip or hide a check.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    runtime_test::MemoryKey key;
    runtime_test::decodeSwitchRecords(data, size, key);
    ResetModuleGlobals();
    g_optionFlags = FLAG_IPP | FLAG_SIMD;
    ReadSwitches(key);
    // The two flags set before the read belong to this mask, so a reader that leaves them alone
    // passes.
    const std::uint32_t known = FLAG_LOG_ERROR | FLAG_LOG_INFO | FLAG_LOG_LUT | FLAG_IPP | FLAG_SIMD |
                                FLAG_LOG_VERBOSE | FLAG_LOG_EXTRA;
    if ((g_optionFlags & ~known) != 0) std::abort();
    // Both ends are allowed: 2 and 1024 pass, 1 and 1025 abort.
    if (g_frontEndCount < 2 || g_frontEndCount > 1024 || g_backEndCount < 2 || g_backEndCount > 1024)
        std::abort();
    if (g_cpuPolicy < 0 || g_cpuPolicy > 2 || g_realTimeDefault < 0 || g_realTimeDefault > 2) std::abort();
    if (g_defectFix > 1 || g_ispGamma > 1 || g_ispMatrix > 1 || g_ispWB > 1 || g_pipelineMatrix > 1 ||
        g_pipelineWB > 1)
        std::abort();
    return 0;
}
