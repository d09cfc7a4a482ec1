// Unsharp mask of a finished output frame: blur it, then add k/128 of the difference back where it
// exceeds the threshold. The threshold (0..255; 0 sharpens every sample) is in steps of an 8-bit sample at
// every depth: a frame of bit depth b compares the differences with threshold x (maxval / 255), in integers.
// The buffers belong to the pipeline context (UsmWorkspace) and are sized for the context's full frame W x H.
#pragma once

#include <cstdint>

#include "platform/aligned_buffer.h"

struct UsmWorkspace {
    plat::AlignedBuffer blur;    // the blurred frame, stride x H
    plat::AlignedBuffer work;    // the own blur's horizontal pass (rows used as a ring), same size
    plat::AlignedBuffer ippSpec; // IPP layer filter state
    plat::AlignedBuffer ippWork; // IPP layer work buffer (kept apart from the own blur's work frame)
    // 3-channel scratch frames for 4-sample pixels on the IPP path, 4 x W x H samples
    plat::AlignedBuffer scratchA;
    plat::AlignedBuffer scratchB;
    std::int32_t ippRadius = 0, ippWidth = 0, ippHeight = 0; // what the IPP state was built for
};

// k = floor(amount * 128 / 100) for an amount 0..500.
constexpr std::int32_t UsmFactor(std::uint32_t amount) {
    return static_cast<std::int32_t>(amount * 128 / 100);
}

// IPP set-up: builds the filter state for radius r and the frame w x h, or keeps it when r, w and h are
// those it was built for. A failed size query or initialisation drops any earlier state, so the caller
// falls back to the own blur instead of filtering with a state made for another size. With spp 4 the two
// scratch frames are allocated once for W x H.
void UsmInitGaussByte(UsmWorkspace& ws, std::uint8_t spp, std::int32_t radius, std::int32_t width,
                      std::int32_t height, std::int32_t fullWidth, std::int32_t fullHeight);
void UsmInitGaussUshort(UsmWorkspace& ws, std::uint8_t spp, std::int32_t radius, std::int32_t width,
                        std::int32_t height, std::int32_t fullWidth, std::int32_t fullHeight);

// One frame: blur src (the IPP layer when useIpp is set and ippSpec is not null, else the own blur into
// work), then combine into dst: SimdUnsharp* when useSimd is set and it answers true, else the scalar
// rule on the first sample (grey) or the first three samples (colour) of each pixel. src may be dst itself:
// the blur is finished before the combine writes, and the combine reads and writes sample by sample.
void UsmGrayByte(const std::uint8_t* src, std::uint8_t* dst, std::uint8_t* blur, std::uint8_t* work,
                 const std::uint8_t* ippSpec, std::uint8_t* ippWork, std::uint8_t* scratchA,
                 std::uint8_t* scratchB, std::uint8_t spp, std::uint8_t bitDepth, std::int32_t width,
                 std::int32_t height, std::int32_t k, std::int32_t radius, std::int32_t threshold,
                 bool useIpp, bool useSimd);
void UsmColorByte(const std::uint8_t* src, std::uint8_t* dst, std::uint8_t* blur, std::uint8_t* work,
                  const std::uint8_t* ippSpec, std::uint8_t* ippWork, std::uint8_t* scratchA,
                  std::uint8_t* scratchB, std::uint8_t spp, std::uint8_t bitDepth, std::int32_t width,
                  std::int32_t height, std::int32_t k, std::int32_t radius, std::int32_t threshold,
                  bool useIpp, bool useSimd);
void UsmGrayUshort(const std::uint16_t* src, std::uint16_t* dst, std::uint16_t* blur, std::uint16_t* work,
                   const std::uint8_t* ippSpec, std::uint8_t* ippWork, std::uint16_t* scratchA,
                   std::uint16_t* scratchB, std::uint8_t spp, std::uint8_t bitDepth, std::int32_t width,
                   std::int32_t height, std::int32_t k, std::int32_t radius, std::int32_t threshold,
                   bool useIpp, bool useSimd);
void UsmColorUshort(const std::uint16_t* src, std::uint16_t* dst, std::uint16_t* blur, std::uint16_t* work,
                    const std::uint8_t* ippSpec, std::uint8_t* ippWork, std::uint16_t* scratchA,
                    std::uint16_t* scratchB, std::uint8_t spp, std::uint8_t bitDepth, std::int32_t width,
                    std::int32_t height, std::int32_t k, std::int32_t radius, std::int32_t threshold,
                    bool useIpp, bool useSimd);

// The whole stage for one frame (what a context's unsharp-mask step does): nothing when k is 0; otherwise
// the IPP set-up (useIpp) or the own blur's work frame, the blur buffer (stride of W x H, allocated once),
// then the grey variant for spp 1 and the colour variant else, with the frame as source and destination.
// False when a buffer cannot be allocated or the frame is larger than W x H (frame unchanged).
bool UsmStageByte(UsmWorkspace& ws, std::uint8_t* frame, std::int32_t width, std::int32_t height,
                  std::int32_t fullWidth, std::int32_t fullHeight, std::uint8_t spp, std::uint32_t amount,
                  std::int32_t radius, std::int32_t threshold, bool useIpp, bool useSimd);
bool UsmStageUshort(UsmWorkspace& ws, std::uint16_t* frame, std::int32_t width, std::int32_t height,
                    std::int32_t fullWidth, std::int32_t fullHeight, std::uint8_t spp, std::uint8_t bitDepth,
                    std::uint32_t amount, std::int32_t radius, std::int32_t threshold, bool useIpp,
                    bool useSimd);

// The stage with the own blur cut into row bands for the band workers, the samples of UsmStageByte and
// UsmStageUshort: UsmBandsPrepare* answers false when the stage must run whole (UsmStage*); then UsmBlurRows*
// on every band (false, with the frame untouched, when the band's ring rows cannot be had: run the stage
// whole), and once every band is blurred, UsmCombineRows* on every band.
bool UsmBandsPrepareByte(UsmWorkspace& ws, const std::uint8_t* frame, std::int32_t width, std::int32_t height,
                         std::int32_t fullWidth, std::int32_t fullHeight, std::uint8_t spp,
                         std::uint32_t amount, std::int32_t radius, bool useIpp);
bool UsmBandsPrepareUshort(UsmWorkspace& ws, const std::uint16_t* frame, std::int32_t width,
                           std::int32_t height, std::int32_t fullWidth, std::int32_t fullHeight,
                           std::uint8_t spp, std::uint32_t amount, std::int32_t radius, bool useIpp);
bool UsmBlurRowsByte(UsmWorkspace& ws, const std::uint8_t* frame, std::int32_t width, std::int32_t height,
                     std::uint8_t spp, std::int32_t radius, std::int32_t rowBegin, std::int32_t rowEnd);
bool UsmBlurRowsUshort(UsmWorkspace& ws, const std::uint16_t* frame, std::int32_t width, std::int32_t height,
                       std::uint8_t spp, std::int32_t radius, std::int32_t rowBegin, std::int32_t rowEnd);
void UsmCombineRowsByte(const UsmWorkspace& ws, std::uint8_t* frame, std::int32_t width, std::uint8_t spp,
                        std::uint32_t amount, std::int32_t threshold, bool useSimd, std::int32_t rowBegin,
                        std::int32_t rowEnd);
void UsmCombineRowsUshort(const UsmWorkspace& ws, std::uint16_t* frame, std::int32_t width, std::uint8_t spp,
                          std::uint8_t bitDepth, std::uint32_t amount, std::int32_t threshold, bool useSimd,
                          std::int32_t rowBegin, std::int32_t rowEnd);
