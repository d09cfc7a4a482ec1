/*
 * Checks how start-up turns CPUID answers and the XCR0 mask into the module's feature globals,
 * with the processor replaced by tables of cases. Each round installs an override that plays the
 * leaves of one case, runs ReinitDll and compares the globals with what the case expects. The
 * override has to come before ReinitDll, because detection happens there.
 */
#include "runtime_fixture.h"

#include "core/runtime/cpu_features.h"

#include <set>

namespace {

using namespace runtime_test;

// Bits of ECX in leaf 1; the AVX2 bit below belongs to EBX of leaf 7.
constexpr std::uint32_t kSsse3 = 1u << 9, kSse41 = 1u << 19, kOsxsave = 1u << 27, kAvx = 1u << 28;
constexpr std::uint32_t kAvx2 = 1u << 5;
// Leaf 7: AVX-512 F, DQ, BW and VL in EBX, VNNI in ECX.
constexpr std::uint32_t kAvx512 = (1u << 16) | (1u << 17) | (1u << 30) | (1u << 31), kVnni = 1u << 11;

// The members with defaults let the rows without AVX-512 stop after avx2: they then report no VNNI
// and expect both avx512 and vnni to be 0.
struct CpuidCase {
    const char* what;
    std::uint32_t maxLeaf, leaf1Ecx, leaf7Ebx;
    std::uint64_t xcr0;
    std::uint8_t ssse3, sse41, avx2, avx512 = 0;
    std::uint32_t leaf7Ecx = 0;
    std::uint8_t vnni = 0;
};

class CpuFeatures : public RuntimeTest {};

TEST_F(CpuFeatures, LeavesAndOperatingSystemStateDecide) {
    const std::uint32_t all1 = kSsse3 | kSse41 | kOsxsave | kAvx;
    // In XCR0, bit 1 is SSE state, bit 2 YMM, bit 5 opmask and bits 6 and 7 ZMM. 0xE7 therefore
    // enables everything, 0x67 lacks bit 7, 0xC7 lacks bit 5 and 0xE3 lacks bit 2. Losing YMM
    // state takes AVX2 and AVX-512 down together, while losing opmask or ZMM state leaves AVX2 at
    // 1.
    const CpuidCase cases[] = {
        {"max leaf 0", 0, all1, kAvx2, 0xE7, 0, 0, 0},
        {"max leaf 1", 1, kSsse3 | kSse41, kAvx2, 0xE7, 1, 1, 0},
        {"only SSSE3", 7, kSsse3, 0, 0, 1, 0, 0},
        {"only SSE4.1", 7, kSse41, 0, 0, 0, 1, 0},
        {"max leaf 6", 6, all1, kAvx2, 0xE7, 1, 1, 0},
        {"everything", 7, all1, kAvx2, 0xE7, 1, 1, 1},
        {"max leaf above 7", 0x16, all1, kAvx2, 0x7, 1, 1, 1},
        {"no AVX2 bit", 7, all1, 0, 0xE7, 1, 1, 0},
        {"XCR0 without YMM", 7, all1, kAvx2, 0x3, 1, 1, 0},
        {"XCR0 without SSE", 7, all1, kAvx2, 0x5, 1, 1, 0},
        {"no OSXSAVE", 7, kSsse3 | kSse41 | kAvx, kAvx2, 0xE7, 1, 1, 0},
        {"no AVX", 7, kSsse3 | kSse41 | kOsxsave, kAvx2, 0xE7, 1, 1, 0},
        {"AVX-512 with VNNI", 7, all1, kAvx2 | kAvx512, 0xE7, 1, 1, 1, 1, kVnni, 1},
        // A server processor of the first AVX-512 generation: every 512-bit body but those issuing VNNI.
        {"AVX-512 without VNNI", 7, all1, kAvx2 | kAvx512, 0xE7, 1, 1, 1, 1, 0, 0},
        {"AVX-512 without BW", 7, all1, kAvx2 | (kAvx512 & ~(1u << 30)), 0xE7, 1, 1, 1, 0, kVnni, 0},
        {"AVX-512 without DQ", 7, all1, kAvx2 | (kAvx512 & ~(1u << 17)), 0xE7, 1, 1, 1, 0, 0, 0},
        {"AVX-512 without VL", 7, all1, kAvx2 | (kAvx512 & ~(1u << 31)), 0xE7, 1, 1, 1, 0, 0, 0},
        {"VNNI without AVX-512 F", 7, all1, kAvx2 | (kAvx512 & ~(1u << 16)), 0xE7, 1, 1, 1, 0, kVnni, 0},
        {"XCR0 without ZMM state", 7, all1, kAvx2 | kAvx512, 0x67, 1, 1, 1, 0, kVnni, 0},
        {"XCR0 without opmask state", 7, all1, kAvx2 | kAvx512, 0xC7, 1, 1, 1, 0, kVnni, 0},
        {"AVX-512 without AVX2", 7, all1, kAvx512, 0xE7, 1, 1, 0, 0, kVnni, 0},
        {"AVX-512 without YMM state", 7, all1, kAvx2 | kAvx512, 0xE3, 1, 1, 0, 0, kVnni, 0},
    };
    for (const CpuidCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::set<std::uint32_t> asked;
        plat::setCpuidOverride(
            [&](std::uint32_t leaf, std::uint32_t subleaf) {
                // Records each leaf requested, so that the checks after start-up can prove which
                // ones were left alone.
                asked.insert(leaf);
                EXPECT_EQ(subleaf, 0u);
                plat::CpuidRegs r;
                if (leaf == 0) r.eax = c.maxLeaf;
                if (leaf == 1) r.ecx = c.leaf1Ecx;
                if (leaf == 7) {
                    r.ebx = c.leaf7Ebx;
                    r.ecx = c.leaf7Ecx;
                }
                return r;
            },
            c.xcr0);
        ReinitDll(); // start-up detects the features first
        EXPECT_EQ(g_cpuSSSE3, c.ssse3);
        EXPECT_EQ(g_cpuSSE41, c.sse41);
        EXPECT_EQ(g_cpuAVX2, c.avx2);
        EXPECT_EQ(g_cpuAVX512, c.avx512);
        EXPECT_EQ(g_cpuVNNI, c.vnni);
        // A processor may answer a leaf above its maximum with data of another leaf, so the code
        // must not even ask. The rows with maximum 1 and 6 carry an AVX2 bit in leaf 7 that has to
        // stay unseen.
        if (c.maxLeaf < 1) {
            EXPECT_EQ(asked.count(1), 0u);
        }
        if (c.maxLeaf < 7) {
            EXPECT_EQ(asked.count(7), 0u);
        }
    }
}

// FMA works on YMM registers, so its own CPUID bit is not enough: OSXSAVE and the YMM bit of XCR0
// must be there too.
TEST_F(CpuFeatures, FusedMultiplyAddNeedsTheYmmState) {
    constexpr std::uint32_t kFma = 1u << 12, base = kSsse3 | kSse41 | kOsxsave | kAvx;
    const struct {
        const char* what;
        std::uint32_t leaf1Ecx;
        std::uint64_t xcr0;
        std::uint8_t fma;
    } cases[] = {
        {"FMA", base | kFma, 0x7, 1},
        {"no FMA bit", base, 0x7, 0},
        {"XCR0 without YMM", base | kFma, 0x3, 0},
        {"no OSXSAVE", (base & ~kOsxsave) | kFma, 0x7, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        plat::setCpuidOverride(
            [&](std::uint32_t leaf, std::uint32_t) {
                plat::CpuidRegs r;
                if (leaf == 0) r.eax = 7;
                if (leaf == 1) r.ecx = c.leaf1Ecx;
                if (leaf == 7) r.ebx = kAvx2;
                return r;
            },
            c.xcr0);
        ReinitDll();
        EXPECT_EQ(g_cpuFMA, c.fma);
        // AVX2 is offered in every row, so it depends on the system state alone: the row without
        // the FMA bit still expects 1, the last two rows expect 0.
        EXPECT_EQ(g_cpuAVX2, c.xcr0 == 0x7 && (c.leaf1Ecx & kOsxsave) ? 1 : 0);
    }
}

} // namespace
