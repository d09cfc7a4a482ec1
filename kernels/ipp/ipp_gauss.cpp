// Gaussian filter of the IPP layer: integer weights from sigma, edge samples repeated, the intermediate
// rows kept in a ring of kernel-size rows in the work buffer.
#include "kernels/ipp/ipp_gauss.h"

#include <cstddef>
#include <new>

#include "kernels/usm/separable_filter.h"

namespace lvx::ipp {
namespace {

constexpr std::uint32_t kSpecMagic = 0x47535043; // "CPSG"

struct SpecData {
    std::uint32_t magic;
    int width, height, kernelSize, channels;
    IppDepth depth;
    blur_detail::BlurSpec blur;
};

// Must agree with the sizeof(T) that Filter uses: the work buffer is sized from this value and
// later cut into rows by sizeof(T). A depth other than U16 counts as one byte.
std::size_t SampleBytes(IppDepth d) {
    return d == IppDepth::U16 ? 2 : 1;
}

// Shared by the size query and the initialisation, so both apply the same shape rules. The kernel
// size must be odd so that a row of weights has a centre sample: 5 passes, 4 gives BadSize.
IppStatus CheckShape(IppSize roi, int kernelSize, int channels) {
    if (roi.width <= 0 || roi.height <= 0 || kernelSize < 3 || kernelSize > kIppGaussMaxKernel ||
        !(kernelSize & 1))
        return IppStatus::BadSize;
    if (channels != 1 && channels != 3) return IppStatus::BadArgument;
    return IppStatus::Ok;
}

template <class T>
IppStatus Filter(const T* src, int srcStep, T* dst, int dstStep, IppSize roi, const std::uint8_t* filterState,
                 std::uint8_t* work, int channels, IppDepth depth) {
    if (!src || !dst || !filterState || !work) return IppStatus::NullPointer;
    const auto* sd = reinterpret_cast<const SpecData*>(filterState);
    // The state must have been completed by IppGaussInit for this same sample type and channel
    // count. A state made for 16-bit samples handed to an 8-bit filter stops here with
    // BadArgument.
    if (sd->magic != kSpecMagic || sd->depth != depth || sd->channels != channels)
        return IppStatus::BadArgument;
    // The work buffer was sized from the width given to the query, so a wider frame would run past
    // the end of the ring.
    if (roi.width != sd->width || roi.height != sd->height) return IppStatus::BadSize;
    const std::size_t rowBytes =
        static_cast<std::size_t>(roi.width) * static_cast<std::size_t>(channels) * sizeof(T);
    // The sign tests come first because a negative step cast to size_t would turn into a huge
    // value and pass the length test. The remainder tests matter for 16-bit samples: a step of 601
    // bytes would become 300 samples below and slip one byte on every row.
    if (srcStep <= 0 || dstStep <= 0 || static_cast<std::size_t>(srcStep) < rowBytes ||
        static_cast<std::size_t>(dstStep) < rowBytes || srcStep % sizeof(T) || dstStep % sizeof(T))
        return IppStatus::BadStep;
    // The ring takes kernelSize rows of rowBytes each, which is exactly the workBytes that
    // IppGaussGetSize reports.
    const blur_detail::RowSource ring{work, rowBytes, static_cast<std::size_t>(sd->kernelSize)};
    blur_detail::SeparableFilter<T>(src, static_cast<std::size_t>(srcStep) / sizeof(T), dst,
                                    static_cast<std::size_t>(dstStep) / sizeof(T),
                                    static_cast<std::size_t>(roi.width), static_cast<std::size_t>(roi.height),
                                    static_cast<std::size_t>(channels), static_cast<std::size_t>(channels),
                                    sd->blur, ring);
    return IppStatus::Ok;
}

} // namespace

// The two outputs are written only on success. The height is checked but does not enter the work
// size: 640 x 480 with 3 channels of 16 bits and kernel size 5 needs 5 x 640 x 3 x 2 = 19200
// bytes.
IppStatus IppGaussGetSize(IppSize roi, int kernelSize, IppDepth depth, int channels, int* specBytes,
                          int* workBytes) {
    if (!specBytes || !workBytes) return IppStatus::NullPointer;
    if (const IppStatus st = CheckShape(roi, kernelSize, channels); st != IppStatus::Ok) return st;
    const std::size_t work = static_cast<std::size_t>(kernelSize) * static_cast<std::size_t>(roi.width) *
                             static_cast<std::size_t>(channels) * SampleBytes(depth);
    // The result is handed back as an int, so larger products are refused. With kernel size 65 and
    // 3 channels of 16 bits the widest row accepted is 5506368 pixels.
    if (work > 0x7FFFFFFF) return IppStatus::BadSize;
    *specBytes = static_cast<int>(sizeof(SpecData));
    *workBytes = static_cast<int>(work);
    return IppStatus::Ok;
}

// The work pointer is tested for null but not stored, so each filter call uses the buffer passed
// to it.
IppStatus IppGaussInit(IppSize roi, int kernelSize, float sigma, IppBorder border, IppDepth depth,
                       int channels, std::uint8_t* filterState, std::uint8_t* work) {
    if (!filterState || !work) return IppStatus::NullPointer;
    if (const IppStatus st = CheckShape(roi, kernelSize, channels); st != IppStatus::Ok) return st;
    // The alignment is tested before the placement new below, which needs an address fit for
    // SpecData.
    if (border != IppBorder::Replicate || reinterpret_cast<std::uintptr_t>(filterState) % alignof(SpecData) != 0)
        return IppStatus::BadArgument;
    // cppcheck-suppress legacyUninitvar
    auto* sd = new (filterState) SpecData{};
    if (!blur_detail::MakeReplicateSpec(sd->blur, kernelSize, sigma, depth == IppDepth::U16))
        return IppStatus::BadArgument; // magic stays 0: the state serves no filter call
    sd->width = roi.width;
    sd->height = roi.height;
    sd->kernelSize = kernelSize;
    sd->channels = channels;
    sd->depth = depth;
    // Set after the weights and the shape are in place, since Filter takes this value as the sign
    // of a complete state.
    sd->magic = kSpecMagic;
    return IppStatus::Ok;
}

// The typed entries fix sample type, channel count and depth together. T and the depth have to
// match, as Filter measures rows by sizeof(T) but compares the state by depth.
IppStatus IppGaussFilter8uC1(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep,
                             IppSize roi, std::uint8_t, const std::uint8_t* filterState, std::uint8_t* work) {
    return Filter<std::uint8_t>(src, srcStep, dst, dstStep, roi, filterState, work, 1, IppDepth::U8);
}
IppStatus IppGaussFilter8uC3(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep,
                             IppSize roi, std::uint8_t, const std::uint8_t* filterState, std::uint8_t* work) {
    return Filter<std::uint8_t>(src, srcStep, dst, dstStep, roi, filterState, work, 3, IppDepth::U8);
}
IppStatus IppGaussFilter16uC1(const std::uint16_t* src, int srcStep, std::uint16_t* dst, int dstStep,
                              IppSize roi, std::uint16_t, const std::uint8_t* filterState, std::uint8_t* work) {
    return Filter<std::uint16_t>(src, srcStep, dst, dstStep, roi, filterState, work, 1, IppDepth::U16);
}
IppStatus IppGaussFilter16uC3(const std::uint16_t* src, int srcStep, std::uint16_t* dst, int dstStep,
                              IppSize roi, std::uint16_t, const std::uint8_t* filterState, std::uint8_t* work) {
    return Filter<std::uint16_t>(src, srcStep, dst, dstStep, roi, filterState, work, 3, IppDepth::U16);
}

} // namespace lvx::ipp
