// Lookup tables built once at load: BT.601 studio-range YUV to RGB terms and the 8-bit luma weights used to
// turn a B, G, R pixel into a grey value.
#pragma once

#include <cstdint>

// Each entry is the product computed in single precision and truncated toward zero.
extern std::int32_t g_yuvLuma[256];     // (i - 16) * 1.164
extern std::int32_t g_yuvUToGreen[256]; // (i - 128) * 0.391
extern std::int32_t g_yuvVToGreen[256]; // (i - 128) * 0.813
extern std::int32_t g_yuvVToRed[256];   // (i - 128) * 1.596
extern std::int32_t g_yuvUToBlue[256];  // (i - 128) * 2.018

// trunc(i * 0.299), trunc(i * 0.587), trunc(i * 0.114) in double precision; TR[R] + TG[G] + TB[B] <= 254.
extern std::uint8_t g_lumaTR[256];
extern std::uint8_t g_lumaTG[256];
extern std::uint8_t g_lumaTB[256];

// Fill the tables; both run from a static initialiser before anything else of the module, and may be
// called again (they only rewrite the same values).
void InitYuvTables();
void InitLumaTables();

// The grey value of one pixel through the luma tables.
inline std::uint8_t LumaOfRgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return static_cast<std::uint8_t>(g_lumaTR[r] + g_lumaTG[g] + g_lumaTB[b]);
}
