// Traversal helpers shared by the vector pixel kernels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/common/row_stride.h"

namespace simd_detail {

// Elements from p up to the first address aligned to `vectorBytes`, at most n; n when p can never reach
// that alignment (a 16-bit buffer at an odd address).
template <class T> inline std::size_t AlignHead(const T* p, std::size_t n, std::size_t vectorBytes) {
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p);
    const std::size_t bytes = (vectorBytes - (a & (vectorBytes - 1))) & (vectorBytes - 1);
    if (bytes % sizeof(T) != 0) return n;
    const std::size_t elems = bytes / sizeof(T);
    return elems < n ? elems : n;
}

// Calls run(pointer, count) once for the whole frame when its rows carry no padding, else once per row.
template <class T, class Run>
inline void ForEachRun(T* frame, std::uint32_t width, std::uint32_t height, std::uint32_t spp, Run run) {
    const std::size_t n = static_cast<std::size_t>(width) * spp;
    const std::size_t stride = RowStrideSamples<T>(n);
    if (n == 0 || height == 0) return;
    if (stride == n) {
        run(frame, n * height);
        return;
    }
    for (std::uint32_t y = 0; y < height; ++y)
        run(frame + y * stride, n);
}

} // namespace simd_detail
