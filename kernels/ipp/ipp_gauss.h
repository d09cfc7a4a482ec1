// Our own stand-in for the IPP Gaussian filter: a size query, an initialisation with kernel size, sigma
// and the border mode that repeats the edge samples, and the filter on one or three channels of 8-bit or
// 16-bit samples. Results are zero for success and negative for an error.
#pragma once

#include <cstdint>

constexpr int kIppOk = 0;
constexpr int kIppErrSize = -6;
constexpr int kIppErrArg = -5;
constexpr int kIppErrNull = -8;

enum class IppDepth : std::uint8_t { U8, U16 };
enum class IppBorder : std::uint8_t { Replicate, Constant };

constexpr int kIppGaussMaxKernel = 65;

// Bytes of the filter state and of the work buffer for a frame of width x height (kernel size odd, 3..65;
// channels 1 or 3).
int IppGaussGetSize(std::int32_t width, std::int32_t height, std::int32_t kernelSize, IppDepth depth,
                    std::int32_t channels, std::int32_t* specBytes, std::int32_t* workBytes);
// Fills the filter state (specBytes from the query, 8-byte aligned); only the replicate border is served.
int IppGaussInit(std::int32_t width, std::int32_t height, std::int32_t kernelSize, float sigma,
                 IppBorder border, IppDepth depth, std::int32_t channels, std::uint8_t* spec,
                 std::uint8_t* work);
// Filter src into dst (row steps in bytes; dst must not overlap src). The border value is unused with the
// replicate border. The frame size must be the one the state was made for.
int IppGaussFilter8uC1(const std::uint8_t* src, std::int32_t srcStep, std::uint8_t* dst, std::int32_t dstStep,
                       std::int32_t width, std::int32_t height, std::uint8_t borderValue,
                       const std::uint8_t* spec, std::uint8_t* work);
int IppGaussFilter8uC3(const std::uint8_t* src, std::int32_t srcStep, std::uint8_t* dst, std::int32_t dstStep,
                       std::int32_t width, std::int32_t height, std::uint8_t borderValue,
                       const std::uint8_t* spec, std::uint8_t* work);
int IppGaussFilter16uC1(const std::uint16_t* src, std::int32_t srcStep, std::uint16_t* dst,
                        std::int32_t dstStep, std::int32_t width, std::int32_t height,
                        std::uint16_t borderValue, const std::uint8_t* spec, std::uint8_t* work);
int IppGaussFilter16uC3(const std::uint16_t* src, std::int32_t srcStep, std::uint16_t* dst,
                        std::int32_t dstStep, std::int32_t width, std::int32_t height,
                        std::uint16_t borderValue, const std::uint8_t* spec, std::uint8_t* work);
