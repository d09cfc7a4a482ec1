/*
 * Stores the colour tables and fills them from a constructor that runs at load, so converters look
 * products up instead of multiplying for each pixel.
 */
#include "kernels/color/color_tables.h"

// Signed and wider than a byte because entries leave 0..255: g_yuvLuma[0] is -18 and
// g_yuvUToBlue[255] is 256.
std::int32_t g_yuvLuma[256];
std::int32_t g_yuvUToGreen[256];
std::int32_t g_yuvVToGreen[256];
std::int32_t g_yuvVToRed[256];
std::int32_t g_yuvUToBlue[256];

std::uint8_t g_lumaTR[256];
std::uint8_t g_lumaTG[256];
std::uint8_t g_lumaTB[256];

// The multipliers in yuv_rows.h reproduce these truncated products, so a constant changed here
// needs its multiplier changed there.
void InitYuvTables() {
    for (int i = 0; i < 256; ++i) {
        // Single-precision products, truncated toward zero by the conversion.
        g_yuvLuma[i] = static_cast<std::int32_t>(static_cast<float>(i - 16) * 1.164f);
        g_yuvUToGreen[i] = static_cast<std::int32_t>(static_cast<float>(i - 128) * 0.391f);
        g_yuvVToGreen[i] = static_cast<std::int32_t>(static_cast<float>(i - 128) * 0.813f);
        g_yuvVToRed[i] = static_cast<std::int32_t>(static_cast<float>(i - 128) * 1.596f);
        g_yuvUToBlue[i] = static_cast<std::int32_t>(static_cast<float>(i - 128) * 2.018f);
    }
}

void InitLumaTables() {
    for (int i = 0; i < 256; ++i) {
        // Each product is truncated on its own, so white gives 76 + 149 + 29 = 254.
        g_lumaTR[i] = static_cast<std::uint8_t>(i * 0.299);
        g_lumaTG[i] = static_cast<std::uint8_t>(i * 0.587);
        g_lumaTB[i] = static_cast<std::uint8_t>(i * 0.114);
    }
}

namespace {
// Built at load, before anything of the module runs.
struct TablesAtLoad {
    TablesAtLoad() {
        InitYuvTables();
        InitLumaTables();
    }
} const g_tablesAtLoad;
} // namespace
