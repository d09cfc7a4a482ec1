// Module-wide values set from the switches at load (InitDll) and read without locks afterwards. Each keeps
// its load value until InitDll writes it.
#pragma once

#include <cstdint>

extern std::uint32_t g_cpuCount;        // processors reported by the system
extern std::int32_t g_cpuPolicy;        // 0 none, 1 power-scheme idle settings, 2 CPU-usage threads
extern std::uint8_t g_defectFix;        // 0: defect-pixel repair is not done
extern std::uint32_t g_slowGrabMs;      // ms slept before each bulk read is queued; 0xFFFFFFFF: off
extern std::uint32_t g_frontEndCount;   // front-buffer slots of each camera object (2..1024)
extern std::uint32_t g_backEndCount;    // pull-mode back buffers of each camera object (2..1024)
extern std::int32_t g_realTimeDefault;  // initial RealTime mode of each camera object (0..2)
extern std::uint8_t g_ispGamma;         // send the tone curve to a camera-side ISP
extern std::uint8_t g_ispMatrix;        // send the colour matrix to a camera-side ISP
extern std::uint8_t g_ispWB;            // send the white-balance gains to a camera-side ISP
extern std::uint8_t g_pipelineMatrix;   // run the software colour-matrix stage
extern std::uint8_t g_pipelineWB;       // run the software white-balance stage
extern std::uint32_t g_cpuUsageThreads; // CPU-usage threads of policy 2: min(4, processors / 4)
extern std::int64_t g_perfFrequency;    // performance-counter frequency, read at load for policy 2

constexpr std::uint32_t kSlowGrabOff = 0xFFFFFFFFu;

// Puts every value above (and g_optionFlags) back to its load value.
void ResetModuleGlobals();
