// Row strides of the frames the kernels work on: 8-bit rows padded to 4 bytes, 16-bit rows padded to an
// even number of samples.
#pragma once

#include <cstddef>

// Bytes per row of an 8-bit frame whose row holds the given number of samples.
constexpr std::size_t RowStrideByte(std::size_t samples) {
    return (samples + 3) & ~std::size_t{3};
}
// Samples per row of a 16-bit frame whose row holds the given number of samples.
constexpr std::size_t RowStrideUshort(std::size_t samples) {
    return (samples + 1) & ~std::size_t{1};
}
// Samples per row of a frame of T samples (8-bit or 16-bit) whose row holds the given number of samples.
template <class T> constexpr std::size_t RowStrideSamples(std::size_t samples) {
    return sizeof(T) == 1 ? RowStrideByte(samples) : RowStrideUshort(samples);
}
