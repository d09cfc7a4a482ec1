// Processor features that choose between the 512-bit, 256-bit, 128-bit and plain code paths. Set by InitDll
// (or by DetectCpuFeatures directly in tests); FLAG_SIMD in g_optionFlags is the permission on top of them.
#pragma once

#include <cstdint>

extern std::uint8_t g_cpuSSSE3;
extern std::uint8_t g_cpuSSE41;
extern std::uint8_t g_cpuAVX2;
extern std::uint8_t g_cpuAVX512;
extern std::uint8_t g_cpuFMA;
extern std::uint8_t g_cpuVNNI;

// Reads the highest standard leaf, then leaves 1 and 7 when present: SSSE3 (leaf 1 ECX bit 9), SSE4.1
// (leaf 1 ECX bit 19), AVX2 (leaf 7 EBX bit 5, and only when the operating system saves the YMM state),
// and the 512-bit level: AVX-512 F, DQ, BW and VL on top of AVX2, only when the operating system saves the
// ZMM and opmask state. VNNI (leaf 7 ECX bit 11) on top of the 512-bit level: the 16-bit multiply-adds that
// only the bodies issuing them ask for; a processor without it runs every other 512-bit body. FMA (leaf 1
// ECX bit 12, with the YMM state saved): the fused multiply-add that some 256-bit bodies use beside AVX2.
void DetectCpuFeatures();
