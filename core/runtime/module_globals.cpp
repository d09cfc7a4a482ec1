/*
 * Defines the module-wide settings with their load values and the function that restores them. The
 * values stand both in the definitions and in the reset, so a changed default must be changed in
 * both.
 */
#include "core/runtime/module_globals.h"

#include "core/runtime/log.h"

std::uint32_t g_cpuCount = 0;
std::int32_t g_cpuPolicy = 1;
std::uint8_t g_defectFix = 1;
std::uint32_t g_slowGrabMs = kSlowGrabOff;
std::uint32_t g_frontEndCount = 4;
std::uint32_t g_backEndCount = 3;
std::int32_t g_realTimeDefault = 0;
std::uint8_t g_ispGamma = 1;
std::uint8_t g_ispMatrix = 1;
std::uint8_t g_ispWB = 1;
std::uint8_t g_pipelineMatrix = 1;
std::uint8_t g_pipelineWB = 1;
std::uint32_t g_cpuUsageThreads = 0;
std::int64_t g_perfFrequency = 0;

// g_logFile is not touched here; ResetModuleState closes it beforehand.
void ResetModuleGlobals() {
    g_optionFlags = 0;
    g_cpuCount = 0;
    g_cpuPolicy = 1;
    g_defectFix = 1;
    g_slowGrabMs = kSlowGrabOff;
    g_frontEndCount = 4;
    g_backEndCount = 3;
    g_realTimeDefault = 0;
    g_ispGamma = g_ispMatrix = g_ispWB = 1;
    g_pipelineMatrix = g_pipelineWB = 1;
    g_cpuUsageThreads = 0;
    g_perfFrequency = 0;
}
