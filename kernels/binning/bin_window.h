// The plain rule of one binning window, shared by the kernels of every factor and by the row ends of the
// vector bodies. Included by each file that builds them for its level, so every definition here has internal
// linkage and each file keeps its own instructions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace binning_detail {
namespace {

// Window sum at (row0, col0) with the sample step (1 for plain blocks, 2 for same-colour Bayer samples).
template <int F, int Step, class T>
__attribute__((always_inline)) inline std::uint32_t WindowSum(const T* frame, std::size_t w, std::size_t row0,
                                                              std::size_t col0) {
    std::uint32_t sum = 0;
    const T* p = frame + row0 * w + col0;
#pragma GCC unroll 8
    for (int k = 0; k < F; ++k) {
#pragma GCC unroll 8
        for (int l = 0; l < F; ++l)
            sum += p[l * Step];
        p += Step * w;
    }
    return sum;
}

// First input row (or column) of output row (or column) i.
template <int F, bool Bayer> constexpr std::size_t FirstInput(std::size_t i) {
    if constexpr (Bayer)
        return (i & 1) ? F * i - (F - 1) : F * i;
    else
        return F * i;
}

// Output sample of a window sum: the average (sum / F^2 truncated) or the sum saturated at maxval.
template <int F, bool Avg, class T> constexpr T BinnedSample(std::uint32_t s, std::uint32_t maxval) {
    return static_cast<T>(Avg ? s / (F * F) : (s < maxval ? s : maxval));
}

} // namespace
} // namespace binning_detail
