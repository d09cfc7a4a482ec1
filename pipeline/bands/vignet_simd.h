// The vignetting rule, and its vector body: four or eight pixels at a time in 256-bit or 512-bit doubles,
// with the plain rule's arithmetic in the plain rule's order (no contraction), so every sample comes out bit
// for bit the same.
#pragma once

#include <cstdint>

// The vignetting rule for one pixel: the gain e scales the pixel's luminance
// Y = 0.29901792 R + 0.58697404 G + 0.11399476 B and keeps its colour differences, so each colour sample
// becomes itself plus (e - 1) Y (then clamped to the sample range and truncated toward zero). Written as
// factors per output row, the row's own sample has 1 + (e - 1) w and the others (e - 1) w: at e = 1 they are
// exactly 1, 0, 0, and no constant term is left, at any depth. So a pixel outside the corrected zone comes
// out as it went in, and black (no luminance) stays black whatever the gain.
inline double VignetLift(double e, double R, double G, double B) {
    return (e - 1.0) * (0.29901792 * R + 0.58697404 * G + 0.11399476 * B);
}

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
