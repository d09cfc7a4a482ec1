// The unsharp combine of one sample, shared by the vector kernels and the plain loops.
#pragma once

#include <cstdint>

// d = v - b; out = v + ((k * d) >> 7) clamped to 0..maxval when |d| > t, else v as it is (even above
// maxval); the product is taken modulo 2^32 as the 32-bit vector lanes compute it, the shift is arithmetic.
template <class T>
inline T UnsharpSample(std::int32_t v, std::int32_t b, std::int32_t k, std::int32_t t, std::int32_t maxval) {
    const std::int32_t d = v - b;
    const std::int32_t ad = d < 0 ? -d : d;
    if (ad <= t) return static_cast<T>(v);
    const auto kd = static_cast<std::int32_t>(static_cast<std::uint32_t>(k) * static_cast<std::uint32_t>(d));
    std::int32_t out = v + (kd >> 7);
    out = out < 0 ? 0 : (out > maxval ? maxval : out);
    return static_cast<T>(out);
}
