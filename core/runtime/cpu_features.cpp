#include "core/runtime/cpu_features.h"

#include "platform/host.h"

std::uint8_t g_cpuSSSE3 = 0;
std::uint8_t g_cpuSSE41 = 0;
std::uint8_t g_cpuAVX2 = 0;
std::uint8_t g_cpuAVX512 = 0;
std::uint8_t g_cpuFMA = 0;
std::uint8_t g_cpuVNNI = 0;

void DetectCpuFeatures() {
    g_cpuSSSE3 = g_cpuSSE41 = g_cpuAVX2 = g_cpuAVX512 = g_cpuFMA = g_cpuVNNI = 0;
    const std::uint32_t maxLeaf = plat::cpuid(0, 0).eax;
    bool osSavesYmm = false;
    if (maxLeaf >= 1) {
        const plat::CpuidRegs l1 = plat::cpuid(1, 0);
        g_cpuSSSE3 = (l1.ecx >> 9) & 1;
        g_cpuSSE41 = (l1.ecx >> 19) & 1;
        const bool osxsave = (l1.ecx >> 27) & 1;
        const bool avx = (l1.ecx >> 28) & 1;
        osSavesYmm = osxsave && avx && (plat::xcr0() & 0x6) == 0x6;
        g_cpuFMA = (((l1.ecx >> 12) & 1) && osSavesYmm) ? 1 : 0;
    }
    if (maxLeaf >= 7) {
        const plat::CpuidRegs l7 = plat::cpuid(7, 0);
        g_cpuAVX2 = (((l7.ebx >> 5) & 1) && osSavesYmm) ? 1 : 0;
        // F (EBX 16), DQ (EBX 17), BW (EBX 30) and VL (EBX 31), with the opmask and ZMM state saved by the
        // operating system (XCR0 bits 5 to 7); VNNI (ECX 11) only on top of them.
        const bool avx512 =
            ((l7.ebx >> 16) & 1) && ((l7.ebx >> 17) & 1) && ((l7.ebx >> 30) & 1) && ((l7.ebx >> 31) & 1);
        g_cpuAVX512 = (g_cpuAVX2 && avx512 && (plat::xcr0() & 0xE0) == 0xE0) ? 1 : 0;
        g_cpuVNNI = (g_cpuAVX512 && ((l7.ecx >> 11) & 1)) ? 1 : 0;
    }
}
