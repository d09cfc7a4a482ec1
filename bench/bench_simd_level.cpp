#include "bench/bench_simd_level.h"

#include "core/runtime/cpu_features.h"
#include "core/runtime/log.h"
#include "platform/host.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace lvxbench {
namespace {

enum Level { kNone, kSse41, kAvx2, kAvx512 };
constexpr const char* kNames[] = {"none", "sse41", "avx2", "avx512"};

// The level of the flags DetectCpuFeatures set.
Level DetectedLevel() {
    if (g_cpuAVX2 && g_cpuAVX512) return kAvx512;
    if (g_cpuAVX2) return kAvx2;
    if (g_cpuSSE41) return kSse41;
    return kNone;
}

// OpenCV's features (its names, as OPENCV_CPU_DISABLE takes them) and the level each belongs to. The SSE2
// and SSE3 baseline of its x86-64 build always stays.
struct OpenCvFeature {
    const char* name;
    int id;
    Level level;
};
constexpr OpenCvFeature kOpenCvFeatures[] = {
    {"SSSE3", CV_CPU_SSSE3, kSse41},
    {"SSE4.1", CV_CPU_SSE4_1, kSse41},
    {"SSE4.2", CV_CPU_SSE4_2, kAvx2},
    {"POPCNT", CV_CPU_POPCNT, kAvx2},
    {"FP16", CV_CPU_FP16, kAvx2},
    {"AVX", CV_CPU_AVX, kAvx2},
    {"AVX2", CV_CPU_AVX2, kAvx2},
    {"FMA3", CV_CPU_FMA3, kAvx2},
    {"AVX512F", CV_CPU_AVX_512F, kAvx512},
    {"AVX512BW", CV_CPU_AVX_512BW, kAvx512},
    {"AVX512CD", CV_CPU_AVX_512CD, kAvx512},
    {"AVX512DQ", CV_CPU_AVX_512DQ, kAvx512},
    {"AVX512ER", CV_CPU_AVX_512ER, kAvx512},
    {"AVX512IFMA", CV_CPU_AVX_512IFMA, kAvx512},
    {"AVX512PF", CV_CPU_AVX_512PF, kAvx512},
    {"AVX512VBMI", CV_CPU_AVX_512VBMI, kAvx512},
    {"AVX512VL", CV_CPU_AVX_512VL, kAvx512},
    {"AVX512VBMI2", CV_CPU_AVX_512VBMI2, kAvx512},
    {"AVX512VNNI", CV_CPU_AVX_512VNNI, kAvx512},
    {"AVX512BITALG", CV_CPU_AVX_512BITALG, kAvx512},
    {"AVX512VPOPCNTDQ", CV_CPU_AVX_512VPOPCNTDQ, kAvx512},
    {"AVX5124VNNIW", CV_CPU_AVX_5124VNNIW, kAvx512},
    {"AVX5124FMAPS", CV_CPU_AVX_5124FMAPS, kAvx512},
    {"AVX512-SKX", CV_CPU_AVX512_SKX, kAvx512},
    {"AVX512-COMMON", CV_CPU_AVX512_COMMON, kAvx512},
    {"AVX512-KNL", CV_CPU_AVX512_KNL, kAvx512},
    {"AVX512-KNM", CV_CPU_AVX512_KNM, kAvx512},
    {"AVX512-CNL", CV_CPU_AVX512_CNL, kAvx512},
    {"AVX512-CLX", CV_CPU_AVX512_CLX, kAvx512},
    {"AVX512-ICL", CV_CPU_AVX512_ICL, kAvx512},
};

// The features OpenCV has now above `level`, as a list for OPENCV_CPU_DISABLE (empty when there is none).
std::string OpenCvAbove(Level level) {
    std::string list;
    for (const OpenCvFeature& f : kOpenCvFeatures)
        if (f.level > level && cv::checkHardwareSupport(f.id))
            list += (list.empty() ? "" : ",") + std::string(f.name);
    return list;
}

Level OpenCvLevel() {
    if (cv::checkHardwareSupport(CV_CPU_AVX512_SKX)) return kAvx512;
    if (cv::checkHardwareSupport(CV_CPU_AVX2)) return kAvx2;
    if (cv::checkHardwareSupport(CV_CPU_SSE4_1)) return kSse41;
    return kNone;
}

// The processor's answers with every feature above `level` cleared (leaf 1 ECX: SSSE3 9, SSE4.1 19, SSE4.2
// 20, POPCNT 23, FMA 12, AVX 28, F16C 29; leaf 7: AVX2 EBX 5 and the AVX-512 bits of EBX and ECX).
void CapCpuid(Level level) {
    std::array<plat::CpuidRegs, 8> leaves{};
    const std::uint32_t maxLeaf = plat::cpuid(0, 0).eax;
    for (std::uint32_t leaf = 0; leaf < leaves.size() && leaf <= maxLeaf; ++leaf)
        leaves[leaf] = plat::cpuid(leaf, 0);
    const std::uint64_t xcr0 = plat::xcr0();
    if (level < kAvx512) {
        leaves[7].ebx &= ~((1u << 16) | (1u << 17) | (1u << 21) | (1u << 26) | (1u << 27) | (1u << 28) |
                           (1u << 30) | (1u << 31));
        leaves[7].ecx &= ~((1u << 1) | (1u << 6) | (1u << 11) | (1u << 12) | (1u << 14));
    }
    if (level < kAvx2) {
        leaves[7].ebx &= ~(1u << 5);
        leaves[1].ecx &= ~((1u << 12) | (1u << 20) | (1u << 23) | (1u << 28) | (1u << 29));
    }
    if (level < kSse41) leaves[1].ecx &= ~((1u << 9) | (1u << 19));
    plat::setCpuidOverride(
        [leaves](std::uint32_t leaf, std::uint32_t subleaf) {
            return leaf < leaves.size() && subleaf == 0 ? leaves[leaf] : plat::CpuidRegs{};
        },
        xcr0);
}

// Why our level is what it is beside the processor's 512-bit features (leaf 7, XCR0): the 512-bit level with
// or without VNNI (only the bodies that issue VNNI instructions need it), what of the 512-bit level the
// processor lacks, or the cap of LUMIVEX_BENCH_SIMD.
std::string LevelWhy(Level ours, Level processor) {
    if (ours == kAvx512)
        return g_cpuVNNI ? "with VNNI"
                         : "without VNNI: the 8-bit blur's fixed-point interior takes its 512-bit form "
                           "without VNNI, every other 512-bit body runs as with it";
    if (ours < processor) return "capped by LUMIVEX_BENCH_SIMD";
    const std::uint32_t maxLeaf = plat::cpuid(0, 0).eax;
    const plat::CpuidRegs l7 = maxLeaf >= 7 ? plat::cpuid(7, 0) : plat::CpuidRegs{};
    if (ours != kAvx2 || !((l7.ebx >> 16) & 1)) return "the processor has no AVX-512";
    std::string missing;
    const std::pair<int, const char*> parts[] = {{17, "DQ"}, {30, "BW"}, {31, "VL"}};
    for (const auto& [bit, name] : parts)
        if (!((l7.ebx >> bit) & 1)) missing += std::string(missing.empty() ? "" : ", ") + "AVX-512 " + name;
    if ((plat::xcr0() & 0xE0) != 0xE0)
        missing += std::string(missing.empty() ? "" : ", ") + "the operating system's ZMM and opmask state";
    return "the 512-bit level needs AVX-512 F, BW, DQ and VL with the ZMM state; missing: " + missing;
}

Level g_level = kAvx512;

// The variables of StartWith (a function's static: StartWith runs before main, from other files'
// initializers).
std::vector<std::pair<std::string, std::string>>& StartVariables() {
    static std::vector<std::pair<std::string, std::string>> vars;
    return vars;
}

} // namespace

bool StartWith(const char* name, const char* value) {
    StartVariables().emplace_back(name, value);
    return true;
}

bool ApplySimdLevel(char** argv) {
    const char* asked = std::getenv("LUMIVEX_BENCH_SIMD");
    DetectCpuFeatures();
    const Level processor = DetectedLevel();
    Level level = processor, askedLevel = kAvx512;
    if (asked && *asked) {
        int i = 0;
        while (i <= kAvx512 && std::strcmp(asked, kNames[i]) != 0)
            ++i;
        if (i > kAvx512) {
            std::fprintf(
                stderr,
                "LUMIVEX_BENCH_SIMD: unknown vector level \"%s\"; the choices are avx512, avx2, sse41 "
                "and none\n",
                asked);
            return false;
        }
        askedLevel = static_cast<Level>(i);
        level = std::min(processor, askedLevel);
    }
    // The variables read when the libraries are loaded: OpenCV's cap when OpenCV runs above the asked level
    // (whatever ours is: OpenCV may have a level that ours does not), and those of StartWith. When one is not
    // as asked, the program runs again with them set (once: the second run finds them set, and OpenCV at the
    // level).
    bool again = false;
    if (const std::string disable = OpenCvAbove(askedLevel); !disable.empty()) {
        const char* set = std::getenv("OPENCV_CPU_DISABLE");
        if (set && disable == set) {
            std::fprintf(stderr, "LUMIVEX_BENCH_SIMD: OpenCV ignores OPENCV_CPU_DISABLE=%s\n", set);
            return false;
        }
        setenv("OPENCV_CPU_DISABLE", disable.c_str(), 1);
        again = true;
    }
    for (const auto& [name, value] : StartVariables()) {
        const char* set = std::getenv(name.c_str());
        if (!set || value != set) {
            setenv(name.c_str(), value.c_str(), 1);
            again = true;
        }
    }
    if (again) {
        execv("/proc/self/exe", argv);
        std::fprintf(stderr,
                     "LUMIVEX_BENCH_SIMD: cannot run the program again with OPENCV_CPU_DISABLE and the "
                     "variables it needs from its start: %s\n",
                     std::strerror(errno));
        return false;
    }
    if (level < processor) CapCpuid(level);
    g_level = level;
    EnableSimd();
    const char* ours = kNames[DetectedLevel()];
    const char* opencv = kNames[OpenCvLevel()];
    const std::string why = LevelWhy(DetectedLevel(), processor);
    benchmark::AddCustomContext("lumivex_simd", ours);
    benchmark::AddCustomContext("lumivex_simd_why", why);
    benchmark::AddCustomContext("opencv_simd", opencv);
    std::fprintf(stderr, "vector level: ours %s (%s), OpenCV %s (processor %s, LUMIVEX_BENCH_SIMD=%s)\n",
                 ours, why.c_str(), opencv, kNames[processor], asked ? asked : "");
    for (const auto& [name, value] : StartVariables()) {
        benchmark::AddCustomContext(name, value);
        std::fprintf(stderr, "%s=%s\n", name.c_str(), value.c_str());
    }
    return true;
}

void EnableSimd() {
    DetectCpuFeatures();
    if (g_level == kNone)
        g_optionFlags &= ~FLAG_SIMD;
    else
        g_optionFlags |= FLAG_SIMD;
}

PlainCode::PlainCode() {
    g_optionFlags &= ~FLAG_SIMD;
    // The kernels that choose their body by the processor flags alone, whatever the permission.
    g_cpuSSSE3 = g_cpuSSE41 = g_cpuAVX2 = g_cpuAVX512 = g_cpuFMA = g_cpuVNNI = 0;
}

PlainCode::~PlainCode() {
    EnableSimd();
}

} // namespace lvxbench
