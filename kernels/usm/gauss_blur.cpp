/*
 * Blurs 8-bit and 16-bit frames with a Gaussian in two ways. The exported functions fix the sample
 * type and, for the whole-frame blurs, the channel count, then forward to one of three templates.
 * OwnBlur and BlurRows turn the kernel size into a BlurSpec and pass the frame, or a band of its
 * rows, to the separable filter, with the caller's buffer as the ring between the two passes.
 * IppBlur runs the IPP layer's filter on a state the caller has prepared, repacking four-sample
 * pixels on the way. The code here allocates nothing and keeps nothing between calls, so buffers
 * and their sizes are the caller's duty.
 */
#include "kernels/usm/gauss_blur.h"

#include <cstddef>

#include "kernels/common/row_stride.h"
#include "kernels/ipp/ipp_gauss.h"
#include "kernels/usm/separable_filter.h"

namespace {

// The ring of the own blur's horizontal pass: kernel-size rows, or the frame's height when it is smaller.
inline std::size_t RingRows(std::int32_t kernelSize, std::int32_t height) {
    // One vertical step reads rows y - r to y + r, which is 2r + 1 = kernelSize rows, so a ring of
    // that many still holds each row the step needs. A kernel of 7 takes 7 rows on a tall frame
    // and 4 on a frame of 4 rows.
    return static_cast<std::size_t>(kernelSize < height ? kernelSize : height);
}

template <class T>
void OwnBlur(const T* src, T* dst, T* work, std::uint8_t spp, std::int32_t width, std::int32_t height,
             std::int32_t kernelSize, std::size_t nch) {
    // The sign checks must come before the casts below, where a negative width would turn into a
    // huge size. With nch above spp the filter would run into the next pixel's samples. The return
    // is silent: the caller can't tell it from a finished blur.
    if (!src || !dst || !work || width <= 0 || height <= 0 || spp == 0 || nch > spp) return;
    blur_detail::BlurSpec spec;
    if (!blur_detail::MakeOwnSpec(spec, kernelSize)) return;
    // The stride counts samples, while RowSource takes bytes, hence the sizeof(T) below. Width 5
    // at spp 3 is 15 samples, padded to 16 for both sample sizes.
    const std::size_t stride = RowStrideSamples<T>(static_cast<std::size_t>(width) * spp);
    // The horizontal pass goes into the first rows of the work frame, used as a ring of kernel-size rows:
    // the same samples as a whole work frame, but they are still in cache when the vertical pass reads them.
    const blur_detail::RowSource mid{reinterpret_cast<std::uint8_t*>(work), stride * sizeof(T),
                                     RingRows(kernelSize, height)};
    blur_detail::SeparableFilter<T>(src, stride, dst, stride, static_cast<std::size_t>(width),
                                    static_cast<std::size_t>(height), spp, nch, spec, mid);
}

template <class T>
bool IppBlur(const T* src, T* dst, std::uint8_t* ippWork, const std::uint8_t* ippSpec, T* scratchA,
             T* scratchB, std::uint8_t spp, std::int32_t width, std::int32_t height) {
    // An unsupported spp is not caught here but falls through to the test ahead of the four-sample
    // path.
    if (!src || !dst || !ippWork || !ippSpec || width <= 0 || height <= 0) return false;
    const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    const lvx::ipp::IppSize roi{width, height};
    // Takes strides in samples and converts them to the byte strides the IPP layer wants. The size
    // test has to be `if constexpr`, as the branch for the other sample size would not compile
    // with these pointers.
    const auto filter = [&](const T* s, std::size_t sStride, T* d, std::size_t dStride, int channels) {
        const auto ss = static_cast<std::int32_t>(sStride * sizeof(T)),
                   ds = static_cast<std::int32_t>(dStride * sizeof(T));
        if constexpr (sizeof(T) == 1) {
            return channels == 1 ? lvx::ipp::IppGaussFilter8uC1(s, ss, d, ds, roi, 0, ippSpec, ippWork)
                                 : lvx::ipp::IppGaussFilter8uC3(s, ss, d, ds, roi, 0, ippSpec, ippWork);
        } else {
            return channels == 1 ? lvx::ipp::IppGaussFilter16uC1(s, ss, d, ds, roi, 0, ippSpec, ippWork)
                                 : lvx::ipp::IppGaussFilter16uC3(s, ss, d, ds, roi, 0, ippSpec, ippWork);
        }
    };
    const std::size_t stride = RowStrideSamples<T>(w * spp);
    // Frames of one or three samples per pixel already have a layout the filter takes, so they go
    // straight from src to dst and the scratch pointers may be null.
    if (spp == 1 || spp == 3) return filter(src, stride, dst, stride, spp) == lvx::ipp::IppStatus::Ok;
    if (spp != 4 || !scratchA || !scratchB) return false;
    // Four samples per pixel: the three colour samples through a 3-channel frame and back.
    const std::size_t s3 = RowStrideSamples<T>(w * 3);
    // Pixel 2, for example, moves from in[8..10] to a[6..8], and in[11] is left behind.
    for (std::size_t y = 0; y < h; ++y) {
        const T* in = src + y * stride;
        T* a = scratchA + y * s3;
        for (std::size_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                a[x * 3 + c] = in[x * 4 + c];
    }
    // dst is first written after this test, so a failed filter leaves a four-sample dst as it was.
    if (filter(scratchA, s3, scratchB, s3, 3) != lvx::ipp::IppStatus::Ok) return false;
    // The fourth sample is not carried over from src either; a caller that needs it in dst must
    // put it there.
    for (std::size_t y = 0; y < h; ++y) {
        const T* b = scratchB + y * s3;
        T* out = dst + y * stride;
        for (std::size_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                out[x * 4 + c] = b[x * 3 + c];
    }
    return true;
}

} // namespace

void GaussBlurGrayByte(const std::uint8_t* src, std::uint8_t* dst, std::uint8_t* work, std::uint8_t spp,
                       std::int32_t width, std::int32_t height, std::int32_t kernelSize) {
    OwnBlur<std::uint8_t>(src, dst, work, spp, width, height, kernelSize, 1);
}
// Needs spp of at least 3: with spp 1 the channel count exceeds the pixel step and OwnBlur returns
// without writing.
void GaussBlurColorByte(const std::uint8_t* src, std::uint8_t* dst, std::uint8_t* work, std::uint8_t spp,
                        std::int32_t width, std::int32_t height, std::int32_t kernelSize) {
    OwnBlur<std::uint8_t>(src, dst, work, spp, width, height, kernelSize, 3);
}
void GaussBlurGrayUshort(const std::uint16_t* src, std::uint16_t* dst, std::uint16_t* work, std::uint8_t spp,
                         std::int32_t width, std::int32_t height, std::int32_t kernelSize) {
    OwnBlur<std::uint16_t>(src, dst, work, spp, width, height, kernelSize, 1);
}
void GaussBlurColorUshort(const std::uint16_t* src, std::uint16_t* dst, std::uint16_t* work, std::uint8_t spp,
                          std::int32_t width, std::int32_t height, std::int32_t kernelSize) {
    OwnBlur<std::uint16_t>(src, dst, work, spp, width, height, kernelSize, 3);
}
namespace {

template <class T>
void BlurRows(const T* src, T* dst, T* ring, std::uint8_t spp, std::uint8_t channels, std::int32_t width,
              std::int32_t height, std::int32_t kernelSize, std::int32_t rowBegin, std::int32_t rowEnd) {
    // rowEnd may lie past the height, because SeparableFilterRows clamps it; an empty or reversed
    // band writes nothing.
    if (!src || !dst || !ring || width <= 0 || height <= 0 || spp == 0 || channels > spp || rowBegin < 0 ||
        rowEnd <= rowBegin)
        return;
    blur_detail::BlurSpec spec;
    if (!blur_detail::MakeOwnSpec(spec, kernelSize)) return;
    const std::size_t stride = RowStrideSamples<T>(static_cast<std::size_t>(width) * spp);
    // The ring's size follows the kernel and the whole frame, not the band: even a band of one row
    // needs 7 intermediate rows for a kernel of 7. Bands running at the same time need separate
    // rings, since each writes its own intermediate rows there.
    const blur_detail::RowSource mid{reinterpret_cast<std::uint8_t*>(ring), stride * sizeof(T),
                                     RingRows(kernelSize, height)};
    blur_detail::SeparableFilterRows<T>(src, stride, dst, stride, static_cast<std::size_t>(width),
                                        static_cast<std::size_t>(height), spp, channels, spec, mid,
                                        static_cast<std::size_t>(rowBegin), static_cast<std::size_t>(rowEnd));
}

} // namespace

void GaussBlurRowsByte(const std::uint8_t* src, std::uint8_t* dst, std::uint8_t* ring, std::uint8_t spp,
                       std::uint8_t channels, std::int32_t width, std::int32_t height,
                       std::int32_t kernelSize, std::int32_t rowBegin, std::int32_t rowEnd) {
    BlurRows<std::uint8_t>(src, dst, ring, spp, channels, width, height, kernelSize, rowBegin, rowEnd);
}
void GaussBlurRowsUshort(const std::uint16_t* src, std::uint16_t* dst, std::uint16_t* ring, std::uint8_t spp,
                         std::uint8_t channels, std::int32_t width, std::int32_t height,
                         std::int32_t kernelSize, std::int32_t rowBegin, std::int32_t rowEnd) {
    BlurRows<std::uint16_t>(src, dst, ring, spp, channels, width, height, kernelSize, rowBegin, rowEnd);
}
bool GaussBlurIppByte(const std::uint8_t* src, std::uint8_t* dst, std::uint8_t* ippWork,
                      const std::uint8_t* ippSpec, std::uint8_t* scratchA, std::uint8_t* scratchB,
                      std::uint8_t spp, std::int32_t width, std::int32_t height) {
    return IppBlur<std::uint8_t>(src, dst, ippWork, ippSpec, scratchA, scratchB, spp, width, height);
}
// The filter state and its work buffer stay byte pointers for 16-bit frames too; just the frames
// and the scratch are 16-bit. For spp 4 each scratch frame must hold height rows of the padded
// three-sample stride.
bool GaussBlurIppUshort(const std::uint16_t* src, std::uint16_t* dst, std::uint8_t* ippWork,
                        const std::uint8_t* ippSpec, std::uint16_t* scratchA, std::uint16_t* scratchB,
                        std::uint8_t spp, std::int32_t width, std::int32_t height) {
    return IppBlur<std::uint16_t>(src, dst, ippWork, ippSpec, scratchA, scratchB, spp, width, height);
}
