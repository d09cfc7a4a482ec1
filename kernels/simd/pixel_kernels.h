// Whole-frame pixel operations with 256-bit, 128-bit and plain bodies, chosen by the processor flags
// (g_cpuSSSE3, g_cpuSSE41, g_cpuAVX2); the 8-bit negative, the clamp and the shift to bytes take a 512-bit
// body in place of the 256-bit one where g_cpuAVX512 is set too. Every body gives exactly the result of the
// plain per-sample rule. Frames: rows of width x spp samples, 8-bit rows padded to 4 bytes, 16-bit rows to an
// even sample count; a frame whose rows need no padding is handled as one run. Kernels with a result answer
// true when the whole job is done and false when nothing was done (the caller then runs its own loop).
#pragma once

#include <cstdint>

// v := 255 - v on every sample of every row; row padding untouched.
void SimdNegativeByteSse(std::uint8_t* frame, std::uint32_t width, std::uint32_t height, std::uint8_t spp);
void SimdNegativeByteAvx2(std::uint8_t* frame, std::uint32_t width, std::uint32_t height, std::uint8_t spp);
// v := maxval - v modulo 65536, maxval = 0xFFFF >> (16 - bitDepth); row padding untouched.
void SimdNegativeUshortSse(std::uint16_t* frame, std::uint32_t width, std::uint32_t height, std::uint8_t spp,
                           std::uint8_t bitDepth);
void SimdNegativeUshortAvx2(std::uint16_t* frame, std::uint32_t width, std::uint32_t height, std::uint8_t spp,
                            std::uint8_t bitDepth);

// v := v > c ? v - c : 0 over width x height packed samples.
void SimdSubtractConstByte(std::uint32_t width, std::uint32_t height, std::uint8_t* frame,
                           std::uint8_t value);
void SimdSubtractConstUshort(std::uint32_t width, std::uint32_t height, std::uint16_t* frame,
                             std::uint16_t value);

// v := v > d ? v - d : 0 against the dark frame's sample at the same index. False, with nothing changed,
// when the two buffers lie at different offsets from a vector boundary.
bool SimdSubtractFrameByte(std::uint32_t width, std::uint32_t height, std::uint8_t* frame,
                           const std::uint8_t* dark);
bool SimdSubtractFrameUshort(std::uint32_t width, std::uint32_t height, std::uint16_t* frame,
                             const std::uint16_t* dark);

// dst := low 8 bits of (src >> (bitDepth - 8)), each frame at its own row stride; dst may be src itself.
// False, with nothing written, on a processor with neither AVX2 nor SSSE3.
bool SimdShiftToByte(const std::uint16_t* src, std::uint8_t* dst, std::uint32_t width, std::uint32_t height,
                     std::uint8_t spp, std::uint8_t bitDepth);

// Flat-field gains, one Q12 gain per sample: v := min(maxval, (v * g mod 2^32) >> 12). False, with nothing
// changed, on a processor with neither AVX2 nor SSE4.1. The fourth argument of the byte kernel is unused.
bool SimdApplyGainByte(std::uint32_t width, std::uint32_t height, std::uint8_t* frame, std::uint32_t unused,
                       const std::uint32_t* gains);
bool SimdApplyGainUshort(std::uint32_t width, std::uint32_t height, std::uint16_t* frame,
                         std::uint8_t bitDepth, const std::uint32_t* gains);

// Unsharp combine of the first `channels` samples of every pixel (1 for grey, 3 for colour), sample for
// sample what the plain loop writes: d = v - b, out = v + ((k * d) >> 7) clamped to 0..maxval when
// |d| > threshold, else v as it is. The other samples of a pixel and the row padding are not written.
// False without SSE4.1.
bool SimdUnsharpByte(const std::uint8_t* src, const std::uint8_t* blurred, std::uint8_t* dst,
                     std::uint32_t width, std::uint32_t height, std::uint8_t spp, std::uint8_t channels,
                     std::int32_t k, std::int32_t threshold);
bool SimdUnsharpUshort(const std::uint16_t* src, const std::uint16_t* blurred, std::uint16_t* dst,
                       std::uint32_t width, std::uint32_t height, std::uint8_t spp, std::uint8_t channels,
                       std::uint8_t bitDepth, std::int32_t k, std::int32_t threshold);

// v := min(v, maxval) on every sample of every row; row padding untouched.
void SimdClampUshortSse(std::uint16_t* frame, std::uint32_t width, std::uint32_t height, std::uint8_t spp,
                        std::uint8_t bitDepth);
void SimdClampUshortAvx2(std::uint16_t* frame, std::uint32_t width, std::uint32_t height, std::uint8_t spp,
                         std::uint8_t bitDepth);

// Largest sample value of a bit depth: 255 at 8 bits and below, 0xFFFF >> (16 - bitDepth) up to 16.
constexpr std::uint32_t MaxSampleValue(unsigned bitDepth) {
    return bitDepth <= 8 ? 255u : (bitDepth >= 16 ? 0xFFFFu : (0xFFFFu >> (16 - bitDepth)));
}
