// Table builders of the colour and tone stages. Each is a pure function of its settings; the context
// operations (context_tables.h) feed them from the parameter block and publish the results.
#pragma once

#include "pipeline/tables/table_set.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// Hue/saturation matrix: rows give output R, G, B; columns weigh input R, G, B.
void BuildHsbMatrix(int hue, int saturation, double H[3][3]);
// H, C = trunc(16384 x (H x U)) and T[3r + j][i] = i x C[r][j] for i = 0..maxval; entries above maxval repeat
// the maxval entry.
std::shared_ptr<PLColorTables> BuildColorTables(int hue, int saturation, const double userMatrix[9],
                                                std::uint32_t maxval, std::size_t entries);

// Tone LUT: contrast, brightness, gamma, optionally through a curve; tmax + 1 entries, tmax = maxval of bits.
// The curve needs at least tmax + 1 entries.
void CalcToneCurveLut(std::uint8_t* out, std::uint8_t bitDepth, int contrast, int brightness, int gamma,
                      const std::uint8_t* curve);
void CalcToneCurveLut(std::uint16_t* out, std::uint8_t bitDepth, int contrast, int brightness, int gamma,
                      const std::uint16_t* curve);

// Raw white-balance LUTs from gain sets A and B. ispGains receives the gains for a camera-side ISP.
template <class S>
std::shared_ptr<PLWbLuts<S>> BuildWbLuts(const std::int32_t a[3], const std::int32_t b[3],
                                         std::uint32_t maxval, std::int32_t ispGains[3]);

// Level LUTs of the four (low, high) pairs in 8-bit units.
template <class S>
std::shared_ptr<PLLevelLuts<S>> BuildLevelLuts(const std::uint8_t low[4], const std::uint8_t high[4],
                                               int bitDepth);

// Vignetting tables for a width x height frame; amount in radians at the corner (-100..100), start a fraction
// of the half diagonal (0..0.25). Null for an empty frame.
std::shared_ptr<PLVignetTables> PL_CalcVignetTable(int width, int height, double amount, double start);

// Tone-mapping curves.
// The fixed curve of ToneMapping 1 for 8, 10, 12, 14 or 16 bits (2^bits entries); other depths get the 16-bit
// one.
const std::uint8_t* FixedToneCurve8();
const std::uint16_t* FixedToneCurve16(int bits);
// The generated curve of ToneMapping 2 (256 entries, or 2^bits entries).
void GenerateACESCurve(double p1, double p2, double p3, std::uint8_t* out);
void GenerateACESCurve(double p1, double p2, double p3, int bits, std::uint16_t* out);

// Log dump of a table (needs FLAG_LOG_LUT and FLAG_LOG_VERBOSE).
void DumpLut(const char* name, const std::uint8_t* table, std::uint32_t tmax);
void DumpLut(const char* name, const std::uint16_t* table, std::uint32_t tmax);
// The same lines without the log-level test (the caller has made it).
void DumpLutLines(const char* name, const std::uint8_t* table, std::uint32_t tmax);
void DumpLutLines(const char* name, const std::uint16_t* table, std::uint32_t tmax);
