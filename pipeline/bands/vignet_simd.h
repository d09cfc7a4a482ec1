// Vector body of the vignetting correction: four or eight pixels at a time in 256-bit or 512-bit doubles, with the plain rule's
// arithmetic in the plain rule's order (no contraction), so every sample comes out bit for bit the same.
#pragma once

#include <cstdint>

// The vignetting row: `pixels` pixels of `spp` samples from p; pixel x reads the gain of
// dist(x) = min(max(mapRow[min(x * f, mapWidth - 1)], 0), top). Answers the number of leading pixels done
// (a multiple of 4; 0 when no vector body is permitted); the caller runs the plain rule on the rest. Only
// the three colour samples of each done pixel are changed.
int VignetRowVector(std::uint8_t* p, int pixels, int spp, int ri, int bi, const std::int32_t* mapRow,
                    std::int64_t f, std::int64_t mapWidth, std::size_t top, const double* gain,
                    double maxval);
int VignetRowVector(std::uint16_t* p, int pixels, int spp, int ri, int bi, const std::int32_t* mapRow,
                    std::int64_t f, std::int64_t mapWidth, std::size_t top, const double* gain,
                    double maxval);
