// Helpers shared by the kernel tests: processor-flag configurations and misaligned random buffers.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/runtime/cpu_features.h"
#include "core/runtime/log.h"

namespace kt {

struct CpuConfig {
    std::string name;
    std::uint8_t ssse3, sse41, avx2, avx512 = 0;
};

// The detected flags and every weaker configuration down to plain SSE2.
inline std::vector<CpuConfig> CpuConfigs() {
    DetectCpuFeatures();
    const std::uint8_t s3 = g_cpuSSSE3, s41 = g_cpuSSE41, a2 = g_cpuAVX2;
    std::vector<CpuConfig> out;
    if (a2 && g_cpuAVX512) out.push_back({"avx512", s3, s41, 1, 1});
    if (a2) out.push_back({"avx2", s3, s41, 1});
    if (s41) out.push_back({"sse41", s3, 1, 0});
    if (s3) out.push_back({"ssse3", 1, 0, 0});
    out.push_back({"sse2", 0, 0, 0});
    return out;
}

// Sets the flags (and the SIMD permission) for its lifetime and restores the previous ones after.
class CpuScope {
  public:
    explicit CpuScope(const CpuConfig& c)
        : s3_(g_cpuSSSE3), s41_(g_cpuSSE41), a2_(g_cpuAVX2), a512_(g_cpuAVX512), options_(g_optionFlags) {
        g_cpuSSSE3 = c.ssse3;
        g_cpuSSE41 = c.sse41;
        g_cpuAVX2 = c.avx2;
        g_cpuAVX512 = c.avx512;
        g_optionFlags |= FLAG_SIMD;
    }
    ~CpuScope() {
        g_cpuSSSE3 = s3_;
        g_cpuSSE41 = s41_;
        g_cpuAVX2 = a2_;
        g_cpuAVX512 = a512_;
        g_optionFlags = options_;
    }
    CpuScope(const CpuScope&) = delete;
    CpuScope& operator=(const CpuScope&) = delete;

  private:
    std::uint8_t s3_, s41_, a2_, a512_;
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
