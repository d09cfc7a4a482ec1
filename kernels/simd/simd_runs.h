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

// A run split into four parts of equal length for a vector body that walks them side by side, one vector of
// each part a step: the memory system then brings four streams at once, where one stream alone leaves it
// waiting. The parts start after `head` elements (the plain rule's, up to the first address aligned to
// `vectorBytes`) and are `part` elements long each, a whole number of 4 KiB pages; the body goes on as usual
// after the four parts. part is 0 for a run too short to be split.
struct StreamSplit {
    static constexpr std::size_t kStreams = 4;
    std::size_t head, part;
};
template <class T> inline StreamSplit SplitStreams(const T* p, std::size_t n, std::size_t vectorBytes) {
    constexpr std::size_t kPage = 4096;
    const std::size_t head = AlignHead(p, n, vectorBytes);
    const std::size_t pages = (n - head) * sizeof(T) / StreamSplit::kStreams / kPage;
    return {head, pages < 4 ? 0 : pages * kPage / sizeof(T)};
}

// Calls run(index, count) with the first sample of a run and its length: once for the whole frame of T
// samples when its rows carry no padding, else once per row. Every run starts at a pixel.
template <class T, class Run>
inline void ForEachRunAt(std::uint32_t width, std::uint32_t height, std::uint32_t spp, Run run) {
    const std::size_t n = static_cast<std::size_t>(width) * spp;
    const std::size_t stride = RowStrideSamples<T>(n);
    if (n == 0 || height == 0) return;
    if (stride == n) {
        run(std::size_t{0}, n * height);
        return;
    }
    for (std::uint32_t y = 0; y < height; ++y)
        run(y * stride, n);
}

// Calls run(pointer, count) once for the whole frame when its rows carry no padding, else once per row.
template <class T, class Run>
inline void ForEachRun(T* frame, std::uint32_t width, std::uint32_t height, std::uint32_t spp, Run run) {
    ForEachRunAt<T>(width, height, spp, [&](std::size_t at, std::size_t n) { run(frame + at, n); });
}

} // namespace simd_detail
