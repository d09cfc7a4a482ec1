#include "core/runtime/init_dll.h"

#include "core/runtime/cpu_features.h"
#include "core/runtime/cpu_policy.h"
#include "core/runtime/log.h"
#include "core/runtime/log_file.h"
#include "core/runtime/module_globals.h"
#include "core/runtime/switches.h"
#include "platform/host.h"

void InitDll() {
    DetectCpuFeatures();
    g_optionFlags |= FLAG_IPP | FLAG_SIMD;
    OpenLogFile();
    g_cpuCount = plat::processorCount();
    ReadSwitches();
    // g_cpuPolicyLock needs no creation (see cpu_policy.h).
    PrepareCpuPolicy();
}

namespace {

void closeLogFile() {
    if (g_logFile) std::fclose(g_logFile);
    g_logFile = nullptr;
}

} // namespace

void UninitDll(bool processEnding) {
    CpuPolicyDetach(processEnding);
    // At process end the run time closes the file itself. A CPU-usage thread still on its way out (it logs
    // its end) keeps the file open; in the module none can be left at an unload (see cpu_policy.cpp).
    if (!processEnding && CpuUsageThreadsRunning() == 0) closeLogFile();
}

void ResetModuleState() {
    ResetCpuPolicy();
    closeLogFile();
    ResetModuleGlobals();
    g_cpuSSSE3 = g_cpuSSE41 = g_cpuAVX2 = g_cpuAVX512 = g_cpuFMA = g_cpuVNNI = 0;
}

void ReinitDll() {
    ResetModuleState();
    InitDll();
}
