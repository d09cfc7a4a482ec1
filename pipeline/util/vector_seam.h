// Seam to the vector kernels of the kernel library (negative and 16-to-8-bit conversion). Each entry answers
// false when it did not run (no suitable processor feature, or no vector body linked), and the caller then
// runs its plain loop.
#pragma once

#include <cstdint>

namespace pl_vector {

struct Kernels {
    bool (*negativeByte)(std::uint8_t* frame, int width, int height, int samples) = nullptr;
    bool (*negativeUshort)(std::uint16_t* frame, int width, int height, int samples, int bitDepth) = nullptr;
    bool (*shiftToByte)(const std::uint16_t* src, std::uint8_t* dst, int width, int height, int samples,
                        int bitDepth) = nullptr;
};

// The kernels in use; filled once at start-up by whoever links the vector bodies, read-only afterwards.
Kernels& kernels();

} // namespace pl_vector
