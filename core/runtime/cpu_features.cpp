#include "core/runtime/cpu_features.h"

#include "platform/host.h"

std::uint8_t g_cpuSSSE3 = 0;
std::uint8_t g_cpuSSE41 = 0;
std::uint8_t g_cpuAVX2 = 0;

void DetectCpuFeatures() {
    g_cpuSSSE3 = g_cpuSSE41 = g_cpuAVX2 = 0;
    const std::uint32_t maxLeaf = plat::cpuid(0, 0).eax;
    bool osSavesYmm = false;
    if (maxLeaf >= 1) {
        const plat::CpuidRegs l1 = plat::cpuid(1, 0);
        g_cpuSSSE3 = (l1.ecx >> 9) & 1;
        g_cpuSSE41 = (l1.ecx >> 19) & 1;
        const bool osxsave = (l1.ecx >> 27) & 1;
        const bool avx = (l1.ecx >> 28) & 1;
        osSavesYmm = osxsave && avx && (plat::xcr0() & 0x6) == 0x6;
    }
    if (maxLeaf >= 7) {
        const plat::CpuidRegs l7 = plat::cpuid(7, 0);
        g_cpuAVX2 = (((l7.ebx >> 5) & 1) && osSavesYmm) ? 1 : 0;
    }
}
