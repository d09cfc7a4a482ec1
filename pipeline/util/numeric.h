// Small numeric helpers shared by the frame drivers, the context set-up and the settings operations: output
// rescale, negative image, 16-bit to 8-bit samples, the deepest sample depth of a model, the identity test of
// the colour matrix, setting rectangles to pixels and the camera-computed histogram.
#pragma once

#include "kernels/common/row_stride.h"
#include "platform/types.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

// Row stride of a processed 8-bit frame in bytes: width x samples rounded up to a multiple of 4.
constexpr std::size_t RowBytes8(int width, int samples) {
    return RowStrideByte(static_cast<std::size_t>(width) * static_cast<std::size_t>(samples));
}
// Row stride of a processed 16-bit frame in samples: width x samples rounded up to an even number.
constexpr std::size_t RowSamples16(int width, int samples) {
    return RowStrideUshort(static_cast<std::size_t>(width) * static_cast<std::size_t>(samples));
}
// Row stride in samples of a processed frame of S samples (8-bit or 16-bit).
template <class S> constexpr std::size_t RowStrideOf(int width, int samples) {
    return RowStrideSamples<S>(static_cast<std::size_t>(width) * static_cast<std::size_t>(samples));
}
// Largest sample of a context's bit depth: 255 >> (8 - bits) for 8-bit samples, 0xFFFF >> (16 - bits) for
// 16-bit samples, the depth held to the sample's range.
template <class S> constexpr std::uint32_t SampleMaxOf(int bits) {
    if constexpr (sizeof(S) == 1)
        return 255u >> (8 - std::clamp(bits, 1, 8));
    else
        return 0xFFFFu >> (16 - std::clamp(bits, 1, 16));
}

// Largest sample value of a bit depth (8-bit context: 255 >> (8 - bits); 16-bit: 0xFFFF >> (16 - bits)).
constexpr std::uint32_t MaxSampleValue(int bits) {
    return bits <= 0 ? 0u : (bits >= 16 ? 0xFFFFu : ((1u << bits) - 1u));
}

// Brings the processing frame (procW x procH) to the final size. Supported: a final width that divides the
// processing width (3-byte pixels only) and a final height that is a multiple of the processing height. Other
// relations leave the final frame untouched.
void RescaleOutput(int finalW, int finalH, int procW, int procH, std::uint8_t* finalFrame,
                   std::uint8_t* procFrame, int samples);
// The same on 16-bit samples (rows padded to an even number of samples): 16-bit outputs are rescaled at their
// own depth.
void RescaleOutputUshort(int finalW, int finalH, int procW, int procH, std::uint16_t* finalFrame,
                         std::uint16_t* procFrame, int samples);
// Per-channel integer mean of k = srcW / finalW source pixels, centred by (srcW mod finalW) / 2; 3-byte
// pixels.
void ShrinkWidthRgb24(int srcW, int finalW, int rows, std::uint8_t* dst, const std::uint8_t* src);
// Row i of the final frame is source row i / m (m = finalRows / srcRows), or the mean of it and the next row.
void StretchHeight(int srcRows, int finalRows, int width, std::uint8_t* dst, const std::uint8_t* src,
                   int samples);

// Inverts every row in place (row padding untouched).
void NegativeByte(std::uint8_t* frame, int width, int height, int samples, bool useSimd);
void NegativeUshort(std::uint16_t* frame, int width, int height, int samples, int bitDepth, bool useSimd);

// 16-bit rows to 8-bit rows: low 8 bits of sample >> (bitDepth - 8). Works in place (dst == src).
void ShiftToByte(const std::uint16_t* src, std::uint8_t* dst, int width, int height, int samples,
                 int bitDepth, bool useSimd);

// 16 with format 4; else 14 with 3; else 12 with 2 or 10; else 10 with 1; else 8.
int MaxBitDepthOfFormats(const std::uint8_t supported[12]);

// True when every element is within 2^-23 of the identity's.
bool IsIdentityMatrix(const double m[9]);

// Setting rectangle (1/10,000,000 of the frame) to a pixel rectangle of a w x h frame: nearest pixel, clamped
// to 0..w-1 / 0..h-1, ordered.
void NormalizeRect(int width, int height, RECT* out, const RECT& in);
// Pixel rectangle to setting units; a zero size or a negative edge gives 0.
RECT RectToSetting(int width, int height, const RECT& in);

// Camera statistics block behind a frame: 256 u64 bin counts, validity byte at offset 2064 (bit 0).
constexpr std::size_t kCameraStatsBlockBytes = 2065;
constexpr std::size_t kCameraStatsValidOffset = 2064;
// Copies the counts / (width x height) into all four display histograms when the block is valid.
void CameraHistogramToDisplay(const std::uint8_t* block, int width, int height, float display[4][256]);
