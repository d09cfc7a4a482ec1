// Which vector bodies a kernel may run: the processor's flags (g_cpuSSSE3, g_cpuSSE41, g_cpuAVX2, g_cpuFMA,
// g_cpuAVX512, g_cpuVNNI) under the module's permission FLAG_SIMD (cleared by the DisableSIMD switch). Every
// dispatch point asks here, so that clearing either turns every vector body off. The 512-bit level also needs
// the 256-bit one, so that clearing g_cpuAVX2 turns both off. Clearing g_cpuVNNI leaves the 512-bit level on
// and turns off only the bodies that issue VNNI instructions (UseAvx512Vnni); their callers then take the
// plain 512-bit body.
#pragma once

#include "core/runtime/cpu_features.h"
#include "core/runtime/log.h"

inline bool SimdAllowed() {
    return (g_optionFlags & FLAG_SIMD) != 0;
}
inline bool UseAvx2() {
    return SimdAllowed() && g_cpuAVX2 != 0;
}
// The 256-bit level with fused multiply-add, for the bodies that use both.
inline bool UseAvx2Fma() {
    return UseAvx2() && g_cpuFMA != 0;
}
inline bool UseAvx512() {
    return SimdAllowed() && g_cpuAVX2 != 0 && g_cpuAVX512 != 0;
}
// The 512-bit level with VNNI, for the bodies that issue VNNI instructions.
inline bool UseAvx512Vnni() {
    return UseAvx512() && g_cpuVNNI != 0;
}
inline bool UseSse41() {
    return SimdAllowed() && g_cpuSSE41 != 0;
}
inline bool UseSsse3() {
    return SimdAllowed() && g_cpuSSSE3 != 0;
}
