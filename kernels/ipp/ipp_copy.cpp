/*
 * Copies the first three samples of each pixel between three- and four-sample images, one row at a
 * time. A single template takes the sample counts of both sides as constants and checks the
 * arguments before writing; the exported functions only choose the sample type and direction.
 */
#include "kernels/ipp/ipp_copy.h"

#include <cstdlib>

namespace lvx::ipp {
namespace {

template <typename T, int In, int Out>
IppStatus Copy(const T* src, int srcStep, T* dst, int dstStep, IppSize size) {
    if (!src || !dst) return IppStatus::NullPointer;
    if (size.width <= 0 || size.height <= 0) return IppStatus::BadSize;
    // Row lengths are computed in 64 bits so that a large width cannot wrap and pass the step
    // check. Ten pixels of four 16-bit samples need a step of at least 80 bytes, in either
    // direction.
    const long long inRow = static_cast<long long>(size.width) * In * sizeof(T);
    const long long outRow = static_cast<long long>(size.width) * Out * sizeof(T);
    if (std::llabs(srcStep) < inRow || std::llabs(dstStep) < outRow ||
        srcStep % static_cast<int>(sizeof(T)) || dstStep % static_cast<int>(sizeof(T)))
        return IppStatus::BadStep;
    const auto* s = reinterpret_cast<const unsigned char*>(src);
    auto* d = reinterpret_cast<unsigned char*>(dst);
    for (int r = 0; r < size.height; ++r) {
        // Steps count bytes, hence the byte pointers. With a negative step, row 0 is the row
        // highest in memory and later rows lie below it.
        const T* sr = reinterpret_cast<const T*>(s + static_cast<long long>(srcStep) * r);
        T* dr = reinterpret_cast<T*>(d + static_cast<long long>(dstStep) * r);
        for (int c = 0; c < size.width; ++c) {
            dr[c * Out + 0] = sr[c * In + 0];
            dr[c * Out + 1] = sr[c * In + 1];
            dr[c * Out + 2] = sr[c * In + 2];
        }
    }
    return IppStatus::Ok;
}

} // namespace

IppStatus IppCopyC3C4_8u(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, IppSize size) {
    return Copy<std::uint8_t, 3, 4>(src, srcStep, dst, dstStep, size);
}
IppStatus IppCopyC3C4_16u(const std::uint16_t* src, int srcStep, std::uint16_t* dst, int dstStep,
                          IppSize size) {
    return Copy<std::uint16_t, 3, 4>(src, srcStep, dst, dstStep, size);
}
IppStatus IppCopyC4C3_8u(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, IppSize size) {
    return Copy<std::uint8_t, 4, 3>(src, srcStep, dst, dstStep, size);
}
IppStatus IppCopyC4C3_16u(const std::uint16_t* src, int srcStep, std::uint16_t* dst, int dstStep,
                          IppSize size) {
    return Copy<std::uint16_t, 4, 3>(src, srcStep, dst, dstStep, size);
}

} // namespace lvx::ipp
