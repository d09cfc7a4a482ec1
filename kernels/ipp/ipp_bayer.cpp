/*
 * Converts a region of a Bayer mosaic to three- or four-sample pixels by bilinear, VNG or AHD
 * interpolation, for 8- and 16-bit samples. The exported functions only fix the sample type; one
 * template per method does the work. Each template first calls Prepare, which checks the shared
 * arguments and turns byte steps into strides in samples, then checks its own extra arguments, and
 * only then hands the views to a demosaic kernel. A call that returns an error has therefore
 * written nothing to the destination.
 */
#include "kernels/ipp/ipp_bayer.h"

#include "format/pixel_format.h"
#include "kernels/demosaic/demosaic_ahd.h"
#include "kernels/demosaic/demosaic_image.h"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace lvx::ipp {
namespace {

using demosaic::OutView;
using demosaic::RawView;

// Our pattern index of each grid code.
constexpr int kPatternOfGrid[4] = {BAYER_BGGR, BAYER_RGGB, BAYER_GBRG, BAYER_GRBG};

// Strides in both views count samples, not bytes; Prepare fills them only when it returns Ok.
template <typename T> struct Views {
    RawView<T> raw;
    OutView<T> out;
};

template <typename T>
IppStatus Prepare(const T* src, IppRect roi, IppSize size, int srcStep, T* dst, int dstStep, int grid,
                  int spp, Views<T>& v) {
    if (!src || !dst) return IppStatus::NullPointer;
    // The region's far edge is tested by subtraction, since roi.x + roi.width could overflow while
    // the difference of two positive sizes cannot. With a source 10 wide and a region 4 wide, x
    // may be 0 to 6.
    if (size.width <= 0 || size.height <= 0 || roi.width <= 0 || roi.height <= 0 || roi.x < 0 || roi.y < 0 ||
        roi.x > size.width - roi.width || roi.y > size.height - roi.height)
        return IppStatus::BadSize;
    if (grid < 0 || grid > 3) return IppStatus::BadArgument;
    constexpr int b = sizeof(T);
    // Steps must be whole multiples of the sample size because they are divided by it below. The
    // source step must be positive, while a negative dstStep passes by its magnitude: 5 pixels of
    // three 16-bit samples need at least 30 bytes either way.
    if (srcStep < size.width * b || srcStep % b || std::abs(dstStep) < roi.width * spp * b || dstStep % b)
        return IppStatus::BadStep;
    const std::ptrdiff_t srcStride = srcStep / b;
    // The view starts at the region's first sample but keeps the full source stride. For 16-bit
    // samples, a step of 200 bytes gives stride 100, and a region at x 3, y 2 starts at sample
    // 203.
    v.raw = RawView<T>{src + srcStride * roi.y + roi.x, roi.width, roi.height, srcStride};
    v.out = OutView<T>{dst, dstStep / b, spp};
    return IppStatus::Ok;
}

template <typename T>
IppStatus Bilinear(const T* src, IppRect roi, IppSize size, int srcStep, T* dst, int dstStep,
                   IppBayerGrid grid, int interpolation) {
    Views<T> v{};
    const IppStatus st = Prepare(src, roi, size, srcStep, dst, dstStep, grid, 3, v);
    if (st != IppStatus::Ok) return st;
    if (interpolation != 0) return IppStatus::BadArgument;
    const BayerChannelTable rgb = MakeBayerChannelTable(false);
    demosaic::BilinearInto(kPatternOfGrid[grid], rgb.entry, v.raw, v.out, sizeof(T) == 1 ? 255 : 65535);
    return IppStatus::Ok;
}

template <typename T>
IppStatus Vng(const T* src, IppRect roi, IppSize size, int srcStep, T* dst, int dstStep, IppBayerGrid grid,
              const float scale[4]) {
    Views<T> v{};
    const IppStatus st = Prepare(src, roi, size, srcStep, dst, dstStep, grid, 4, v);
    if (st != IppStatus::Ok) return st;
    if (!scale) return IppStatus::NullPointer;
    // A NaN would slip past the saturation test below, and a NaN or negative product has no
    // defined conversion to T. The fourth factor must pass too, although only the first three are
    // applied.
    for (int k = 0; k < 4; ++k)
        if (!std::isfinite(scale[k]) || scale[k] < 0) return IppStatus::BadArgument;
    const int maxval = sizeof(T) == 1 ? 255 : 65535;
    const BayerChannelTable bgr = MakeBayerChannelTable(true);
    demosaic::VngInto(kPatternOfGrid[grid], bgr.entry, v.raw, v.out, maxval);
    for (int k = 0; k < 3; ++k) {
        if (scale[k] == 1.0f) continue;
        for (int r = 0; r < roi.height; ++r) {
            T* row = v.out.row(r);
            for (int c = 0; c < roi.width; ++c) {
                // Adding 0.5 before floor rounds halves up: 101 scaled by 0.5 gives 50.5 and is
                // stored as 51. For 8 bits, 200 scaled by 1.5 gives 300 and is stored as 255.
                const double s = std::floor(row[c * 4 + k] * static_cast<double>(scale[k]) + 0.5);
                row[c * 4 + k] = static_cast<T>(s > maxval ? maxval : s);
            }
        }
    }
    return IppStatus::Ok;
}

template <typename T>
IppStatus Ahd(const T* src, IppRect roi, IppSize size, int srcStep, T* dst, int dstStep, IppBayerGrid grid,
              T* tmp, int tmpStep) {
    Views<T> v{};
    const IppStatus st = Prepare(src, roi, size, srcStep, dst, dstStep, grid, 3, v);
    if (st != IppStatus::Ok) return st;
    if (!tmp) return IppStatus::NullPointer;
    if (tmpStep < roi.width * 3 * static_cast<int>(sizeof(T))) return IppStatus::BadStep;
    // The kernel reads a packed mosaic; a region inside a wider source is gathered first.
    std::vector<T> packed;
    const T* raw = v.raw.data;
    // A stride equal to the region width means the rows already lie back to back, so the source is
    // read in place. Otherwise they are copied into packed, which is declared outside this block
    // so that raw stays valid through the kernel call.
    if (v.raw.stride != roi.width) {
        packed.resize(static_cast<std::size_t>(roi.width) * roi.height);
        for (int r = 0; r < roi.height; ++r)
            for (int c = 0; c < roi.width; ++c)
                packed[static_cast<std::size_t>(r) * roi.width + c] = v.raw.row(r)[c];
        raw = packed.data();
    }
    // The work rows live in the caller's temporary buffer, as the function's contract gives it.
    const std::size_t elements = (static_cast<std::size_t>(roi.width) + 32) * kAhdTempRows;
    const BayerChannelTable rgb = MakeBayerChannelTable(false);
    // The buffer is passed as one run of samples: a region 640 wide gives 672 x 128 = 86016. If
    // the kernel returns false, the same mosaic is converted bilinearly and the caller still gets
    // Ok.
    if (!demosaic::AhdIntoRings(tmp, elements, kPatternOfGrid[grid], rgb.entry, raw, roi.width, roi.height,
                                v.out, sizeof(T) == 1 ? 8 : 16))
        demosaic::BilinearInto(kPatternOfGrid[grid], rgb.entry,
                               RawView<T>{raw, roi.width, roi.height, roi.width}, v.out,
                               sizeof(T) == 1 ? 255 : 65535);
    return IppStatus::Ok;
}

} // namespace

// T is deduced from both pointers, so source and destination must share one sample type, which
// also sets the top value, 255 or 65535.
IppStatus IppBayerToRgbBilinear8u(const std::uint8_t* src, IppRect srcRoi, IppSize srcSize, int srcStep,
                                  std::uint8_t* dst, int dstStep, IppBayerGrid grid, int interpolation) {
    return Bilinear(src, srcRoi, srcSize, srcStep, dst, dstStep, grid, interpolation);
}
IppStatus IppBayerToRgbBilinear16u(const std::uint16_t* src, IppRect srcRoi, IppSize srcSize, int srcStep,
                                   std::uint16_t* dst, int dstStep, IppBayerGrid grid, int interpolation) {
    return Bilinear(src, srcRoi, srcSize, srcStep, dst, dstStep, grid, interpolation);
}
IppStatus IppDemosaicVngToBgra8u(const std::uint8_t* src, IppRect srcRoi, IppSize srcSize, int srcStep,
                                 std::uint8_t* dst, int dstStep, IppBayerGrid grid, const float scale[4]) {
    return Vng(src, srcRoi, srcSize, srcStep, dst, dstStep, grid, scale);
}
IppStatus IppDemosaicVngToBgra16u(const std::uint16_t* src, IppRect srcRoi, IppSize srcSize, int srcStep,
                                  std::uint16_t* dst, int dstStep, IppBayerGrid grid, const float scale[4]) {
    return Vng(src, srcRoi, srcSize, srcStep, dst, dstStep, grid, scale);
}
IppStatus IppDemosaicAhd8u(const std::uint8_t* src, IppRect srcRoi, IppSize srcSize, int srcStep,
                           std::uint8_t* dst, int dstStep, IppBayerGrid grid, std::uint8_t* tmp,
                           int tmpStep) {
    return Ahd(src, srcRoi, srcSize, srcStep, dst, dstStep, grid, tmp, tmpStep);
}
IppStatus IppDemosaicAhd16u(const std::uint16_t* src, IppRect srcRoi, IppSize srcSize, int srcStep,
                            std::uint16_t* dst, int dstStep, IppBayerGrid grid, std::uint16_t* tmp,
                            int tmpStep) {
    return Ahd(src, srcRoi, srcSize, srcStep, dst, dstStep, grid, tmp, tmpStep);
}

} // namespace lvx::ipp
