/*
 * Sharpens a frame in two steps: a Gaussian blur goes into a separate buffer, then each output
 * sample is computed from the source sample, the blurred one, k and a threshold. The whole-frame
 * path runs Stage, which prepares the workspace and calls Usm, which blurs and ends in Combine.
 * The band path splits the same work into BandsPrepare, BlurRows and CombineRows, and shares the
 * blur buffer and Combine with the first. When source and destination are one frame, the combine
 * overwrites rows the blur reads, so blurring has to be over before combining starts.
 */
#include "kernels/usm/unsharp_mask.h"

#include <algorithm>
#include <climits>
#include <cstddef>

#include "kernels/common/row_stride.h"
#include "kernels/common/thread_buffer.h"
#include "kernels/ipp/ipp_gauss.h"
#include "kernels/simd/pixel_kernels.h"
#include "kernels/simd/unsharp_rule.h"
#include "kernels/usm/gauss_blur.h"

namespace {

using lvx::ipp::IppBorder;
using lvx::ipp::IppDepth;
using lvx::ipp::IppSize;
using lvx::ipp::IppStatus;

// Builds the filter state in local buffers and moves it into the workspace once the last step has
// succeeded, so ws holds either a complete state with its matching key or none. Failure is not
// reported: the caller tests ws.ippSpec.
template <class T>
void InitGauss(UsmWorkspace& ws, std::uint8_t spp, std::int32_t radius, std::int32_t width,
               std::int32_t height, std::int32_t fullWidth, std::int32_t fullHeight) {
    if (ws.ippSpec && radius == ws.ippRadius && width == ws.ippWidth && height == ws.ippHeight) return;
    // Whatever happens below, a state made for another radius or size must not serve this frame.
    const auto drop = [&ws] {
        ws.ippSpec.reset();
        ws.ippWork.reset();
        ws.ippRadius = ws.ippWidth = ws.ippHeight = 0;
    };
    const std::int32_t n = 2 * radius + 1;
    // Pixels of 4 samples are filtered as 3 channels too, which is why they need the scratch
    // frames below.
    const std::int32_t channels = spp == 1 ? 1 : 3;
    const IppDepth depth = sizeof(T) == 1 ? IppDepth::U8 : IppDepth::U16;
    int specBytes = 0, workBytes = 0;
    if (lvx::ipp::IppGaussGetSize(IppSize{width, height}, n, depth, channels, &specBytes, &workBytes) !=
        IppStatus::Ok) {
        drop();
        return;
    }
    plat::AlignedBuffer filterState, work;
    // (n - 1) / 2 is the radius again, so sigma is 0.3 * (radius - 1) + 0.8: 0.5 for radius 0, 0.8
    // for 1, 1.1 for 2 and 10.1 for 32.
    const float sigma = (static_cast<float>(n - 1) * 0.5f - 1.0f) * 0.3f + 0.8f;
    // The order in this condition matters: both buffers must exist before IppGaussInit is handed
    // their pointers, and || stops at the first failure.
    if (!filterState.allocate(static_cast<std::size_t>(specBytes)) ||
        !work.allocate(static_cast<std::size_t>(workBytes)) ||
        lvx::ipp::IppGaussInit(IppSize{width, height}, n, sigma, IppBorder::Replicate, depth, channels,
                               filterState.data(), work.data()) != IppStatus::Ok) {
        drop();
        return;
    }
    ws.ippSpec = std::move(filterState);
    ws.ippWork = std::move(work);
    ws.ippRadius = radius;
    ws.ippWidth = width;
    ws.ippHeight = height;
    // Sized by the full frame, so a later, larger window still fits: 1280 x 960 at 16 bits takes 4
    // * 1280 * 960 * 2 = 9,830,400 bytes. The results are not tested here; Stage checks both
    // buffers before it lets IPP run.
    if (spp == 4 && fullWidth > 0 && fullHeight > 0) {
        const std::size_t bytes =
            4 * static_cast<std::size_t>(fullWidth) * static_cast<std::size_t>(fullHeight) * sizeof(T);
        if (!ws.scratchA) ws.scratchA.allocate(bytes);
        if (!ws.scratchB) ws.scratchB.allocate(bytes);
    }
}

template <class T>
void Combine(const T* src, const T* blur, T* dst, std::uint8_t spp, std::uint8_t bitDepth, std::int32_t width,
             std::int32_t height, std::int32_t k, std::int32_t threshold, bool useSimd, std::size_t nch);

// nch is the number of leading samples per pixel that are sharpened, spp the distance from one
// pixel to the next.
template <class T>
void Usm(const T* src, T* dst, T* blur, T* work, const std::uint8_t* ippSpec, std::uint8_t* ippWork,
         T* scratchA, T* scratchB, std::uint8_t spp, std::uint8_t bitDepth, std::int32_t width,
         std::int32_t height, std::int32_t k, std::int32_t radius, std::int32_t threshold, bool useIpp,
         bool useSimd, std::size_t nch) {
    // nch > spp would index past the end of a pixel, so the colour functions do nothing for spp 1
    // or 2. Radius 32 means a kernel of 65 samples.
    if (!src || !dst || !blur || width <= 0 || height <= 0 || spp == 0 || nch > spp || radius < 0 ||
        radius > 32)
        return;
    bool blurred = false;
    if (useIpp && ippSpec) {
        if constexpr (sizeof(T) == 1)
            blurred = GaussBlurIppByte(src, blur, ippWork, ippSpec, scratchA, scratchB, spp, width, height);
        else
            blurred = GaussBlurIppUshort(src, blur, ippWork, ippSpec, scratchA, scratchB, spp, width, height);
    }
    // Reached without IPP, and also when the IPP blur answers false. Stage does not allocate work
    // while IPP is ready, so in the second case work is null unless an earlier frame needed it.
    if (!blurred) {
        if (!work) return; // nothing to blur with: leave the frame as it is
        const std::int32_t n = 2 * radius + 1;
        // The constexpr test drops the branch of the other sample type, whose pointer arguments
        // would not compile for this T.
        if constexpr (sizeof(T) == 1) {
            if (nch == 1)
                GaussBlurGrayByte(src, blur, work, spp, width, height, n);
            else
                GaussBlurColorByte(src, blur, work, spp, width, height, n);
        } else {
            if (nch == 1)
                GaussBlurGrayUshort(src, blur, work, spp, width, height, n);
            else
                GaussBlurColorUshort(src, blur, work, spp, width, height, n);
        }
    }
    Combine<T>(src, blur, dst, spp, bitDepth, width, height, k, threshold, useSimd, nch);
}

// The threshold counts steps of an 8-bit sample at every depth, so that one setting leaves the same edges
// alone at every depth: a step is maxval / 255 samples in integers (1 at 8 bits; 4, 16, 64 and 257 at 10,
// 12, 14 and 16 bits).
std::int32_t SampleThreshold(std::int32_t threshold, std::int32_t maxval) {
    // The division comes first and truncates: at 10 bits 1023 / 255 is 4, so threshold 10 becomes
    // 40, and at 12 bits 10 * 16 = 160. A large threshold times 257 can leave the 32-bit range,
    // hence the 64-bit product; the clamp keeps its sign, where a plain cast could flip it.
    const std::int64_t t = std::int64_t{threshold} * (maxval / 255);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(t, INT32_MIN, INT32_MAX));
}

// The combine of the blurred frame into dst (rows of `height` at the frame's stride).
template <class T>
void Combine(const T* src, const T* blur, T* dst, std::uint8_t spp, std::uint8_t bitDepth, std::int32_t width,
             std::int32_t height, std::int32_t k, std::int32_t threshold, bool useSimd, std::size_t nch) {
    const auto maxval = static_cast<std::int32_t>(sizeof(T) == 1 ? 255u : MaxSampleValue(bitDepth));
    const std::int32_t t = SampleThreshold(threshold, maxval);
    if (useSimd) {
        const auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);
        const auto channels = static_cast<std::uint8_t>(nch);
        bool done;
        if constexpr (sizeof(T) == 1)
            done = SimdUnsharpByte(src, blur, dst, w, h, spp, channels, k, t);
        else
            done = SimdUnsharpUshort(src, blur, dst, w, h, spp, channels, bitDepth, k, t);
        // On false the scalar loop starts again at row 0. As src may be dst, a kernel must answer
        // false before it has written anything, or samples would be sharpened twice.
        if (done) return;
    }
    const std::size_t w = static_cast<std::size_t>(width);
    // The stride comes from the current width, not from the full frame, and one index serves src,
    // blur and dst, so the three buffers must share this row layout.
    const std::size_t stride = RowStrideSamples<T>(w * spp);
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
        const std::size_t row = y * stride;
        for (std::size_t x = 0; x < w; ++x)
            for (std::size_t c = 0; c < nch; ++c) {
                // With spp 4 and nch 3, pixel 2 covers row + 8 to row + 10; its fourth sample, row
                // + 11, is neither read nor written.
                const std::size_t i = row + x * spp + c;
                dst[i] = UnsharpSample<T>(src[i], blur[i], k, t, maxval);
            }
    }
}

template <class T>
bool Stage(UsmWorkspace& ws, T* frame, std::int32_t width, std::int32_t height, std::int32_t fullWidth,
           std::int32_t fullHeight, std::uint8_t spp, std::uint8_t bitDepth, std::uint32_t amount,
           std::int32_t radius, std::int32_t threshold, bool useIpp, bool useSimd) {
    const std::int32_t k = UsmFactor(amount);
    // Tested before the frame and its size, so an amount of 0 succeeds even with a null frame. An
    // amount of 100 gives k = 128, 150 gives 192, and 1 still gives 1.
    if (k == 0) return true;
    if (!frame || width <= 0 || height <= 0 || width > fullWidth || height > fullHeight || spp == 0 ||
        radius < 0 || radius > 32)
        return false;
    const std::size_t fullBytes = RowStrideSamples<T>(static_cast<std::size_t>(fullWidth) * spp) *
                                  static_cast<std::size_t>(fullHeight) * sizeof(T);
    if (useIpp) {
        if constexpr (sizeof(T) == 1)
            UsmInitGaussByte(ws, spp, radius, width, height, fullWidth, fullHeight);
        else
            UsmInitGaussUshort(ws, spp, radius, width, height, fullWidth, fullHeight);
    }
    // With 4-sample pixels a state without both scratch frames does not count as ready; a null
    // state is then passed on, and Usm takes the own blur although useIpp is set.
    const bool ippReady = useIpp && ws.ippSpec && (spp != 4 || (ws.scratchA && ws.scratchB));
    if (!ippReady && !ws.work && !ws.work.allocate(fullBytes)) return false;
    if (!ws.blur && !ws.blur.allocate(fullBytes)) return false;
    // Existing buffers are not grown. A workspace first used with a smaller full frame, or with
    // 8-bit samples before 16-bit ones, fails here instead of being overrun.
    if (ws.blur.size() < fullBytes || (ws.work && ws.work.size() < fullBytes)) return false;
    // The blur is complete before the combine writes, and the combine works sample by sample, so the
    // frame itself serves as the source: no copy of the frame is needed.
    const std::size_t nch = spp == 1 ? 1 : 3;
    Usm<T>(frame, frame, ws.blur.as<T>(), ws.work.as<T>(), ippReady ? ws.ippSpec.data() : nullptr,
           ws.ippWork.data(), ws.scratchA.as<T>(), ws.scratchB.as<T>(), spp, bitDepth, width, height, k,
           radius, threshold, useIpp, useSimd, nch);
    return true;
}

// Serves only as a template argument that sets this ThreadBuffer instantiation apart, so it needs
// no definition.
struct UsmRingTag;

} // namespace

namespace {

// Answers whether the band path may be used. IPP is refused because the bands run the own blur; k
// = 0 and bad geometry are left to Stage, which returns true for the first and false for the
// second.
template <class T>
bool BandsPrepare(UsmWorkspace& ws, const T* frame, std::int32_t width, std::int32_t height,
                  std::int32_t fullWidth, std::int32_t fullHeight, std::uint8_t spp, std::uint32_t amount,
                  std::int32_t radius, bool useIpp) {
    if (useIpp || UsmFactor(amount) == 0 || !frame || width <= 0 || height <= 0 || width > fullWidth ||
        height > fullHeight || spp == 0 || radius < 0 || radius > 32)
        return false;
    const std::size_t fullBytes = RowStrideSamples<T>(static_cast<std::size_t>(fullWidth) * spp) *
                                  static_cast<std::size_t>(fullHeight) * sizeof(T);
    // Allocated here, before the bands are handed out, because BlurRows uses ws.blur without
    // allocating or checking it.
    if (!ws.blur && !ws.blur.allocate(fullBytes)) return false;
    return ws.blur.size() >= fullBytes;
}

// Blurs one band into ws.blur and only reads frame. The full height is passed along with the band,
// because the blur near a band's edge reaches up to radius rows into its neighbours.
template <class T>
bool BlurRows(UsmWorkspace& ws, const T* frame, std::int32_t width, std::int32_t height, std::uint8_t spp,
              std::int32_t radius, std::int32_t rowBegin, std::int32_t rowEnd) {
    const std::int32_t n = 2 * radius + 1;
    // The ring needs one row per kernel row, but no more than the frame has: radius 3 asks for 7
    // rows, a frame of 5 rows gets 5.
    const std::size_t ringSamples = RowStrideSamples<T>(static_cast<std::size_t>(width) * spp) *
                                    static_cast<std::size_t>(n < height ? n : height);
    T* ring = ThreadBuffer<T, UsmRingTag>(ringSamples);
    if (!ring) return false;
    const std::uint8_t channels = spp == 1 ? 1 : 3;
    if constexpr (sizeof(T) == 1)
        GaussBlurRowsByte(frame, ws.blur.data(), ring, spp, channels, width, height, n, rowBegin, rowEnd);
    else
        GaussBlurRowsUshort(frame, ws.blur.as<T>(), ring, spp, channels, width, height, n, rowBegin, rowEnd);
    return true;
}

// Hands Combine pointers to the band's first row and the band's height. It overwrites frame, so no
// band may be combined while another still has to be blurred: that blur would read sharpened rows
// near the border.
template <class T>
void CombineRows(const UsmWorkspace& ws, T* frame, std::int32_t width, std::uint8_t spp,
                 std::uint8_t bitDepth, std::uint32_t amount, std::int32_t threshold, bool useSimd,
                 std::int32_t rowBegin, std::int32_t rowEnd) {
    if (rowEnd <= rowBegin || rowBegin < 0) return;
    const std::size_t offset =
        RowStrideSamples<T>(static_cast<std::size_t>(width) * spp) * static_cast<std::size_t>(rowBegin);
    // The cast comes before the addition, because offset counts samples and not bytes.
    const T* blur = reinterpret_cast<const T*>(ws.blur.data()) + offset;
    Combine<T>(frame + offset, blur, frame + offset, spp, bitDepth, width, rowEnd - rowBegin,
               UsmFactor(amount), threshold, useSimd, spp == 1 ? 1 : 3);
}

} // namespace

bool UsmBandsPrepareByte(UsmWorkspace& ws, const std::uint8_t* frame, std::int32_t width, std::int32_t height,
                         std::int32_t fullWidth, std::int32_t fullHeight, std::uint8_t spp,
                         std::uint32_t amount, std::int32_t radius, bool useIpp) {
    return BandsPrepare(ws, frame, width, height, fullWidth, fullHeight, spp, amount, radius, useIpp);
}
bool UsmBandsPrepareUshort(UsmWorkspace& ws, const std::uint16_t* frame, std::int32_t width,
                           std::int32_t height, std::int32_t fullWidth, std::int32_t fullHeight,
                           std::uint8_t spp, std::uint32_t amount, std::int32_t radius, bool useIpp) {
    return BandsPrepare(ws, frame, width, height, fullWidth, fullHeight, spp, amount, radius, useIpp);
}
bool UsmBlurRowsByte(UsmWorkspace& ws, const std::uint8_t* frame, std::int32_t width, std::int32_t height,
                     std::uint8_t spp, std::int32_t radius, std::int32_t rowBegin, std::int32_t rowEnd) {
    return BlurRows(ws, frame, width, height, spp, radius, rowBegin, rowEnd);
}
bool UsmBlurRowsUshort(UsmWorkspace& ws, const std::uint16_t* frame, std::int32_t width, std::int32_t height,
                       std::uint8_t spp, std::int32_t radius, std::int32_t rowBegin, std::int32_t rowEnd) {
    return BlurRows(ws, frame, width, height, spp, radius, rowBegin, rowEnd);
}
void UsmCombineRowsByte(const UsmWorkspace& ws, std::uint8_t* frame, std::int32_t width, std::uint8_t spp,
                        std::uint32_t amount, std::int32_t threshold, bool useSimd, std::int32_t rowBegin,
                        std::int32_t rowEnd) {
    // The 8 has no effect on the result, as Combine takes 255 as the maximum for byte samples.
    CombineRows(ws, frame, width, spp, 8, amount, threshold, useSimd, rowBegin, rowEnd);
}
void UsmCombineRowsUshort(const UsmWorkspace& ws, std::uint16_t* frame, std::int32_t width, std::uint8_t spp,
                          std::uint8_t bitDepth, std::uint32_t amount, std::int32_t threshold, bool useSimd,
                          std::int32_t rowBegin, std::int32_t rowEnd) {
    CombineRows(ws, frame, width, spp, bitDepth, amount, threshold, useSimd, rowBegin, rowEnd);
}

// T is written out because none of the parameters carries the sample type.
void UsmInitGaussByte(UsmWorkspace& ws, std::uint8_t spp, std::int32_t radius, std::int32_t width,
                      std::int32_t height, std::int32_t fullWidth, std::int32_t fullHeight) {
    InitGauss<std::uint8_t>(ws, spp, radius, width, height, fullWidth, fullHeight);
}
void UsmInitGaussUshort(UsmWorkspace& ws, std::uint8_t spp, std::int32_t radius, std::int32_t width,
                        std::int32_t height, std::int32_t fullWidth, std::int32_t fullHeight) {
    InitGauss<std::uint16_t>(ws, spp, radius, width, height, fullWidth, fullHeight);
}

void UsmGrayByte(const std::uint8_t* src, std::uint8_t* dst, std::uint8_t* blur, std::uint8_t* work,
                 const std::uint8_t* ippSpec, std::uint8_t* ippWork, std::uint8_t* scratchA,
                 std::uint8_t* scratchB, std::uint8_t spp, std::uint8_t bitDepth, std::int32_t width,
                 std::int32_t height, std::int32_t k, std::int32_t radius, std::int32_t threshold,
                 bool useIpp, bool useSimd) {
    Usm<std::uint8_t>(src, dst, blur, work, ippSpec, ippWork, scratchA, scratchB, spp, bitDepth, width,
                      height, k, radius, threshold, useIpp, useSimd, 1);
}
// With nch 3, spp must be 3 or more, or Usm returns without touching dst.
void UsmColorByte(const std::uint8_t* src, std::uint8_t* dst, std::uint8_t* blur, std::uint8_t* work,
                  const std::uint8_t* ippSpec, std::uint8_t* ippWork, std::uint8_t* scratchA,
                  std::uint8_t* scratchB, std::uint8_t spp, std::uint8_t bitDepth, std::int32_t width,
                  std::int32_t height, std::int32_t k, std::int32_t radius, std::int32_t threshold,
                  bool useIpp, bool useSimd) {
    Usm<std::uint8_t>(src, dst, blur, work, ippSpec, ippWork, scratchA, scratchB, spp, bitDepth, width,
                      height, k, radius, threshold, useIpp, useSimd, 3);
}
// Here bitDepth matters: it sets the sample maximum and, through it, the scale of the threshold.
void UsmGrayUshort(const std::uint16_t* src, std::uint16_t* dst, std::uint16_t* blur, std::uint16_t* work,
                   const std::uint8_t* ippSpec, std::uint8_t* ippWork, std::uint16_t* scratchA,
                   std::uint16_t* scratchB, std::uint8_t spp, std::uint8_t bitDepth, std::int32_t width,
                   std::int32_t height, std::int32_t k, std::int32_t radius, std::int32_t threshold,
                   bool useIpp, bool useSimd) {
    Usm<std::uint16_t>(src, dst, blur, work, ippSpec, ippWork, scratchA, scratchB, spp, bitDepth, width,
                       height, k, radius, threshold, useIpp, useSimd, 1);
}
void UsmColorUshort(const std::uint16_t* src, std::uint16_t* dst, std::uint16_t* blur, std::uint16_t* work,
                    const std::uint8_t* ippSpec, std::uint8_t* ippWork, std::uint16_t* scratchA,
                    std::uint16_t* scratchB, std::uint8_t spp, std::uint8_t bitDepth, std::int32_t width,
                    std::int32_t height, std::int32_t k, std::int32_t radius, std::int32_t threshold,
                    bool useIpp, bool useSimd) {
    Usm<std::uint16_t>(src, dst, blur, work, ippSpec, ippWork, scratchA, scratchB, spp, bitDepth, width,
                       height, k, radius, threshold, useIpp, useSimd, 3);
}

bool UsmStageByte(UsmWorkspace& ws, std::uint8_t* frame, std::int32_t width, std::int32_t height,
                  std::int32_t fullWidth, std::int32_t fullHeight, std::uint8_t spp, std::uint32_t amount,
                  std::int32_t radius, std::int32_t threshold, bool useIpp, bool useSimd) {
    return Stage<std::uint8_t>(ws, frame, width, height, fullWidth, fullHeight, spp, 8, amount, radius,
                               threshold, useIpp, useSimd);
}
bool UsmStageUshort(UsmWorkspace& ws, std::uint16_t* frame, std::int32_t width, std::int32_t height,
                    std::int32_t fullWidth, std::int32_t fullHeight, std::uint8_t spp, std::uint8_t bitDepth,
                    std::uint32_t amount, std::int32_t radius, std::int32_t threshold, bool useIpp,
                    bool useSimd) {
    return Stage<std::uint16_t>(ws, frame, width, height, fullWidth, fullHeight, spp, bitDepth, amount,
                                radius, threshold, useIpp, useSimd);
}
