// Helpers shared by the kernel tests: processor-flag configurations and misaligned random buffers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime/cpu_features.h"
#include "core/runtime/log.h"

namespace kt {

struct CpuConfig {
    std::string name;
    std::uint8_t ssse3, sse41, avx2, avx512 = 0, vnni = 0, fma = 0;
};

// What the processor can execute, asked of the processor itself through the compiler's run-time check (CPUID
// and the register state the operating system saves), not of DetectCpuFeatures: the tests run every level
// the processor has, whatever the detection would pick.
struct CpuCapability {
    bool ssse3, sse41, avx2, fma, avx512, vnni;
};
inline CpuCapability ProcessorCapability() {
    __builtin_cpu_init();
    CpuCapability c{};
    c.ssse3 = __builtin_cpu_supports("ssse3");
    c.sse41 = __builtin_cpu_supports("sse4.1");
    c.avx2 = __builtin_cpu_supports("avx2");
    c.fma = c.avx2 && __builtin_cpu_supports("fma");
    c.avx512 = c.avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
    c.vnni = c.avx512 && __builtin_cpu_supports("avx512vnni");
    return c;
}

// Every level down to plain SSE2, widest first, that `cap` can execute: the 512-bit level with VNNI and
// without it (the bodies that issue VNNI instructions have a form without them), then the 256-bit, SSE4.1
// and SSSE3 levels. Each level `cap` lacks is left out with a line naming it, once per test.
inline std::vector<CpuConfig> CpuConfigsFor(const CpuCapability& cap) {
    struct Candidate {
        CpuConfig config;
        bool present;
        const char* needs;
    };
    const std::uint8_t s3 = cap.ssse3, s41 = cap.sse41, fma = cap.fma;
    const Candidate all[] = {
        {{"avx512-vnni", s3, s41, 1, 1, 1, fma}, cap.vnni, "AVX-512 F, BW, DQ, VL and VNNI"},
        {{"avx512", s3, s41, 1, 1, 0, fma}, cap.avx512, "AVX-512 F, BW, DQ and VL"},
        {{"avx2", s3, s41, 1, 0, 0, fma}, cap.avx2, "AVX2"},
        {{"sse41", s3, 1, 0}, cap.sse41, "SSE4.1"},
        {{"ssse3", 1, 0, 0}, cap.ssse3, "SSSE3"},
        {{"sse2", 0, 0, 0}, true, ""},
    };
    static std::string shownFor;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string current = test ? std::string(test->test_suite_name()) + "." + test->name() : "";
    std::vector<CpuConfig> out;
    for (const Candidate& c : all)
        if (c.present)
            out.push_back(c.config);
        else if (current != shownFor)
            std::printf("vector level %s skipped: the processor cannot execute it (it needs %s)\n",
                        c.config.name.c_str(), c.needs);
    shownFor = current;
    return out;
}

// Every level the processor can execute (ProcessorCapability), widest first, down to plain SSE2. The detected
// flags are set too, for the code a test runs outside a CpuScope.
inline std::vector<CpuConfig> CpuConfigs() {
    DetectCpuFeatures();
    return CpuConfigsFor(ProcessorCapability());
}

// Sets the flags (and the SIMD permission) for its lifetime and restores the previous ones after.
class CpuScope {
  public:
    explicit CpuScope(const CpuConfig& c)
        : s3_(g_cpuSSSE3), s41_(g_cpuSSE41), a2_(g_cpuAVX2), a512_(g_cpuAVX512), vnni_(g_cpuVNNI),
          fma_(g_cpuFMA), options_(g_optionFlags) {
        g_cpuSSSE3 = c.ssse3;
        g_cpuSSE41 = c.sse41;
        g_cpuAVX2 = c.avx2;
        g_cpuAVX512 = c.avx512;
        g_cpuVNNI = c.vnni;
        g_cpuFMA = c.fma;
        g_optionFlags |= FLAG_SIMD;
    }
    ~CpuScope() {
        g_cpuSSSE3 = s3_;
        g_cpuSSE41 = s41_;
        g_cpuAVX2 = a2_;
        g_cpuAVX512 = a512_;
        g_cpuVNNI = vnni_;
        g_cpuFMA = fma_;
        g_optionFlags = options_;
    }
    CpuScope(const CpuScope&) = delete;
    CpuScope& operator=(const CpuScope&) = delete;

  private:
    std::uint8_t s3_, s41_, a2_, a512_, vnni_, fma_;
    std::uint32_t options_;
};

// A buffer of `count` elements starting `offsetBytes` past a 64-byte boundary, filled at random.
template <class T> class Buf {
  public:
    Buf(std::size_t count, std::size_t offsetBytes, std::mt19937& rng, std::uint32_t maxValue = 0xFFFFFFFFu)
        : raw_(count * sizeof(T) + offsetBytes + 128), count_(count) {
        auto base = reinterpret_cast<std::uintptr_t>(raw_.data());
        base = (base + 63) & ~std::uintptr_t{63};
        ptr_ = reinterpret_cast<T*>(base + offsetBytes);
        std::uniform_int_distribution<std::uint64_t> d(0, maxValue);
        for (std::size_t i = 0; i < count; ++i)
            ptr_[i] = static_cast<T>(d(rng));
    }
    T* data() { return ptr_; }
    const T* data() const { return ptr_; }
    std::size_t size() const { return count_; }
    std::vector<T> copy() const { return std::vector<T>(ptr_, ptr_ + count_); }
    T& operator[](std::size_t i) { return ptr_[i]; }

  private:
    std::vector<std::uint8_t> raw_;
    std::size_t count_;
    T* ptr_;
};

inline std::size_t Stride8(std::size_t n) {
    return (n + 3) & ~std::size_t{3};
}
inline std::size_t Stride16(std::size_t n) {
    return (n + 1) & ~std::size_t{1};
}

} // namespace kt
