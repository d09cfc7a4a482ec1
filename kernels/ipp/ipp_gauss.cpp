// Gaussian filter of the IPP layer: integer weights from sigma, edge samples repeated, the intermediate
// rows kept in a ring of kernel-size rows in the work buffer.
#include "kernels/ipp/ipp_gauss.h"

#include <cstddef>
#include <new>

#include "kernels/usm/separable_filter.h"

namespace {

constexpr std::uint32_t kSpecMagic = 0x47535043; // "CPSG"

struct SpecData {
    std::uint32_t magic;
    std::int32_t width, height, kernelSize, channels;
    IppDepth depth;
    blur_detail::BlurSpec blur;
};

std::size_t SampleBytes(IppDepth d) {
    return d == IppDepth::U16 ? 2 : 1;
}

bool ValidShape(std::int32_t width, std::int32_t height, std::int32_t kernelSize, std::int32_t channels) {
    return width > 0 && height > 0 && kernelSize >= 3 && kernelSize <= kIppGaussMaxKernel &&
           (kernelSize & 1) && (channels == 1 || channels == 3);
}

template <class T>
int Filter(const T* src, std::int32_t srcStep, T* dst, std::int32_t dstStep, std::int32_t width,
           std::int32_t height, const std::uint8_t* spec, std::uint8_t* work, std::int32_t channels,
           IppDepth depth) {
    if (!src || !dst || !spec || !work) return kIppErrNull;
    const auto* sd = reinterpret_cast<const SpecData*>(spec);
    if (sd->magic != kSpecMagic || sd->depth != depth || sd->channels != channels) return kIppErrArg;
    if (width != sd->width || height != sd->height) return kIppErrSize;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * channels * sizeof(T);
    if (srcStep <= 0 || dstStep <= 0 || static_cast<std::size_t>(srcStep) < rowBytes ||
        static_cast<std::size_t>(dstStep) < rowBytes || srcStep % sizeof(T) || dstStep % sizeof(T))
        return kIppErrArg;
    const blur_detail::RowSource ring{work, rowBytes, static_cast<std::size_t>(sd->kernelSize)};
    blur_detail::SeparableFilter<T>(src, static_cast<std::size_t>(srcStep) / sizeof(T), dst,
                                    static_cast<std::size_t>(dstStep) / sizeof(T),
                                    static_cast<std::size_t>(width), static_cast<std::size_t>(height),
                                    static_cast<std::size_t>(channels), static_cast<std::size_t>(channels),
                                    sd->blur, ring);
    return kIppOk;
}

} // namespace

int IppGaussGetSize(std::int32_t width, std::int32_t height, std::int32_t kernelSize, IppDepth depth,
                    std::int32_t channels, std::int32_t* specBytes, std::int32_t* workBytes) {
    if (!specBytes || !workBytes) return kIppErrNull;
    if (!ValidShape(width, height, kernelSize, channels)) return kIppErrSize;
    const std::size_t work = static_cast<std::size_t>(kernelSize) * static_cast<std::size_t>(width) *
                             channels * SampleBytes(depth);
    if (work > 0x7FFFFFFF) return kIppErrSize;
    *specBytes = static_cast<std::int32_t>(sizeof(SpecData));
    *workBytes = static_cast<std::int32_t>(work);
    return kIppOk;
}

int IppGaussInit(std::int32_t width, std::int32_t height, std::int32_t kernelSize, float sigma,
                 IppBorder border, IppDepth depth, std::int32_t channels, std::uint8_t* spec,
                 std::uint8_t* work) {
    if (!spec || !work) return kIppErrNull;
    if (!ValidShape(width, height, kernelSize, channels)) return kIppErrSize;
    if (border != IppBorder::Replicate || reinterpret_cast<std::uintptr_t>(spec) % alignof(SpecData) != 0)
        return kIppErrArg;
    // cppcheck-suppress legacyUninitvar
    auto* sd = new (spec) SpecData{};
    if (!blur_detail::MakeReplicateSpec(sd->blur, kernelSize, sigma, depth == IppDepth::U16)) {
        sd->magic = 0;
        return kIppErrArg;
    }
    sd->width = width;
    sd->height = height;
    sd->kernelSize = kernelSize;
    sd->channels = channels;
    sd->depth = depth;
    sd->magic = kSpecMagic;
    return kIppOk;
}

int IppGaussFilter8uC1(const std::uint8_t* src, std::int32_t srcStep, std::uint8_t* dst, std::int32_t dstStep,
                       std::int32_t width, std::int32_t height, std::uint8_t, const std::uint8_t* spec,
                       std::uint8_t* work) {
    return Filter<std::uint8_t>(src, srcStep, dst, dstStep, width, height, spec, work, 1, IppDepth::U8);
}
int IppGaussFilter8uC3(const std::uint8_t* src, std::int32_t srcStep, std::uint8_t* dst, std::int32_t dstStep,
                       std::int32_t width, std::int32_t height, std::uint8_t, const std::uint8_t* spec,
                       std::uint8_t* work) {
    return Filter<std::uint8_t>(src, srcStep, dst, dstStep, width, height, spec, work, 3, IppDepth::U8);
}
int IppGaussFilter16uC1(const std::uint16_t* src, std::int32_t srcStep, std::uint16_t* dst,
                        std::int32_t dstStep, std::int32_t width, std::int32_t height, std::uint16_t,
                        const std::uint8_t* spec, std::uint8_t* work) {
    return Filter<std::uint16_t>(src, srcStep, dst, dstStep, width, height, spec, work, 1, IppDepth::U16);
}
int IppGaussFilter16uC3(const std::uint16_t* src, std::int32_t srcStep, std::uint16_t* dst,
                        std::int32_t dstStep, std::int32_t width, std::int32_t height, std::uint16_t,
                        const std::uint8_t* spec, std::uint8_t* work) {
    return Filter<std::uint16_t>(src, srcStep, dst, dstStep, width, height, spec, work, 3, IppDepth::U16);
}
