// Vector bodies of the colour matrix (with or without the tone LUT) for the colour kernels. They compute the
// products min(sample, top) x C that the linear colour tables hold, with the plain rule's result bit for bit.
#pragma once

#include <cstdint>

struct PLColorTables;

// Runs the matrix over the band with the widest permitted vector body; false when none applies (no SSE4.1
// permitted, or tables that are not linear), with nothing written. tone may be null.
bool ColorMatrixVector(const std::uint8_t* tone, const PLColorTables& t, int width, int rows,
                       std::uint8_t* band, std::uint32_t maxval, int spp, bool bgr);
bool ColorMatrixVector(const std::uint16_t* tone, const PLColorTables& t, int width, int rows,
                       std::uint16_t* band, std::uint32_t maxval, int spp, bool bgr);
