// The readout-mode tables of the board's models. Each table is built from its known rows: a row index, the
// sensor page and address, and the data byte of each table of the family (kAbsent: the row is missing from
// that table, which is one row shorter).
//
// OPEN ROWS. Every row index that no known row names is one of ours: we do not know what the sensor
// expects there, so the row repeats the row before it in the same table (same page, same address, the data
// that table has just written). A sensor takes such a rewrite without harm; the table keeps its size, its
// order of pages and every known row at its index. This is the one place where open rows are made; the
// list of them is the complement of the known rows below (tests/models/dune_tables_test.cpp checks it).
#pragma once

#include "models/dune_board/dune_board.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace dune {

constexpr std::uint16_t kAbsent = 0xFFFF;

struct KnownRow {
    std::uint16_t row;
    std::uint8_t page;
    std::uint8_t address;
    std::uint16_t data[6]; // per table of the family, in the order of its variant list
};

// The table of `variant` with `N` rows out of a layout of `layoutRows` rows.
template <std::size_t N, std::size_t K>
constexpr std::array<RegPair, N> BuildTable(const std::array<KnownRow, K>& known, std::size_t layoutRows,
                                            int variant) {
    std::array<RegPair, N> out{};
    std::size_t n = 0;
    RegPair last{};
    for (std::size_t row = 0; row < layoutRows; ++row) {
        std::size_t k = K;
        for (std::size_t i = 0; i < K; ++i)
            if (known[i].row == row) k = i;
        if (k < K && known[k].data[variant] == kAbsent) continue;
        if (k < K)
            last = Bridge(known[k].page, known[k].address, static_cast<std::uint8_t>(known[k].data[variant]));
        else if (n == 0)
            throw "a table must begin with a known row";
        if (n == N) throw "table longer than its size";
        out[n++] = last; // an open row repeats the row before it
    }
    if (n != N) throw "table shorter than its size";
    return out;
}

// Whether row `row` of a layout is one of ours.
template <std::size_t K> constexpr bool IsOpenRow(const std::array<KnownRow, K>& known, std::size_t row) {
    for (const KnownRow& r : known)
        if (r.row == row) return false;
    return true;
}

// ---- Kelp3: variants normal 16-bit, low noise 16-bit, normal 8-bit, low noise 8-bit, bin 2, bin 3 ----
// 125 rows, pages 0, 1, 2, 4, 5, 6, 7, 0x0A in this order. The bin-3 table has register word 0x2000 := 2 in
// front (126 entries).
inline constexpr std::array<KnownRow, 13> kKelp3Known = {{
    {0, 0, 0x01, {0x00, 0x01, 0x00, 0x01, 0x05, 0x07}},
    {1, 0, 0x02, {0x80, 0x80, 0x54, 0x54, 0x54, 0x54}},
    {5, 0, 0x2A, {0x0A, 0x0A, 0x0A, 0x0A, 0x04, 0x04}},
    {15, 0, 0x69, {0x30, 0x30, 0x00, 0x00, 0x00, 0x00}}, // a timing row by readout depth
    {16, 0, 0x6C, {0xE6, 0xE6, 0x22, 0x22, 0x22, 0x22}}, // a timing row by readout depth
    {28, 2, 0xD3, {0x00, 0x01, 0x00, 0x01, 0x00, 0x00}},
    {107, 6, 0x77, {0x11, 0x33, 0x11, 0x11, 0x11, 0x11}},
    {111, 0x0A, 0x2F, {0x8F, 0x95, 0x95, 0x95, 0x95, 0x95}},
    {112, 0x0A, 0x30, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {113, 0x0A, 0x31, {0x8F, 0x95, 0x95, 0x95, 0x95, 0x95}},
    {114, 0x0A, 0x32, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {115, 0x0A, 0x36, {0x8F, 0x95, 0x95, 0x95, 0x95, 0x95}},
    {116, 0x0A, 0x37, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00}},
}};
inline constexpr std::size_t kKelp3Rows = 125;
inline constexpr std::array<std::array<RegPair, 125>, 4> kKelp3Full = {
    BuildTable<125>(kKelp3Known, kKelp3Rows, 0), BuildTable<125>(kKelp3Known, kKelp3Rows, 1),
    BuildTable<125>(kKelp3Known, kKelp3Rows, 2), BuildTable<125>(kKelp3Known, kKelp3Rows, 3)};
inline constexpr std::array<RegPair, 125> kKelp3Bin2 = BuildTable<125>(kKelp3Known, kKelp3Rows, 4);
inline constexpr std::array<RegPair, 126> kKelp3Bin3 = [] {
    const std::array<RegPair, 125> body = BuildTable<125>(kKelp3Known, kKelp3Rows, 5);
    std::array<RegPair, 126> t{};
    t[0] = RegPair{0x2000, 2};
    for (std::size_t i = 0; i < 125; ++i)
        t[i + 1] = body[i];
    return t;
}();

// ---- Kelp4C: variants normal 16-bit, low noise 16-bit, normal 8-bit, low noise 8-bit, bin 2, bin 3 ----
// 81 rows in the 8-bit tables and the bin tables; the 16-bit tables lack row 76 (page 0 0xA4 := 0x00). Rows
// 1, 28 to 30 and 74 to 75 of the 16-bit tables take the normal 8-bit values (ours: the 16-bit values are
// not known).
inline constexpr std::array<KnownRow, 14> kKelp4Known = {{
    {0, 0, 0x01, {0x40, 0x41, 0x80, 0x81, 0x88, 0x84}},
    {1, 0, 0x25, {0x02, 0x02, 0x02, 0x02, 0x04, 0x04}},
    {2, 0, 0x5A, {0x5F, 0x90, 0x5D, 0x8D, 0x5D, 0x5D}},
    {20, 2, 0xF6, {0x78, 0x78, 0x22, 0x22, 0x22, 0x22}},
    {28, 5, 0x12, {0xB8, 0xB8, 0xB8, 0xB8, 0x80, 0x9B}},
    {29, 5, 0x13, {0xB8, 0xB8, 0xB8, 0xB8, 0x80, 0x9B}},
    {30, 5, 0x14, {0xB8, 0xB8, 0xB8, 0xB8, 0x80, 0x9B}},
    {74, 0x0A, 0x2F, {0xAF, 0xAF, 0xAF, 0xAF, 0xC8, 0xAF}},
    {75, 0x0A, 0x36, {0xAF, 0xAF, 0xAF, 0xAF, 0xC8, 0xAF}},
    {76, 0, 0xA4, {kAbsent, kAbsent, 0x00, 0x00, 0x00, 0x00}},
    {77, 0, 0xD4, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {78, 5, 0x01, {0x08, 0x08, 0x08, 0x08, 0x08, 0x08}},
    {79, 5, 0x02, {0x05, 0x05, 0x05, 0x05, 0x05, 0x05}},
    {80, 5, 0x03, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
}};
inline constexpr std::size_t kKelp4Rows = 81;
inline constexpr std::array<std::array<RegPair, 80>, 2> kKelp4Full16 = {
    BuildTable<80>(kKelp4Known, kKelp4Rows, 0), BuildTable<80>(kKelp4Known, kKelp4Rows, 1)};
inline constexpr std::array<std::array<RegPair, 81>, 2> kKelp4Full8 = {
    BuildTable<81>(kKelp4Known, kKelp4Rows, 2), BuildTable<81>(kKelp4Known, kKelp4Rows, 3)};
inline constexpr std::array<std::array<RegPair, 81>, 2> kKelp4Bin = {
    BuildTable<81>(kKelp4Known, kKelp4Rows, 4), BuildTable<81>(kKelp4Known, kKelp4Rows, 5)};

// ---- Dune1: full tables (normal 16-bit, low noise 16-bit, normal 8-bit, low noise 8-bit; 158 pairs) and bin
// tables (bin 2, bin 3; 163 pairs), pages 0 to 7 and 0x0A in this order ----
inline constexpr std::array<KnownRow, 7> kDune1FullKnown = {{
    {0, 0, 0x00, {0x04, 0x04, 0x04, 0x04, 0, 0}},
    {1, 0, 0x01, {0x00, 0x01, 0x80, 0x81, 0, 0}},
    {2, 0, 0xD4, {0x80, 0x80, 0x00, 0x00, 0, 0}},
    {100, 6, 0x6D, {0x33, 0x33, 0x00, 0x00, 0, 0}},
    {101, 6, 0x70, {0x33, 0x33, 0x00, 0x00, 0, 0}},
    {102, 6, 0x73, {0x33, 0x33, 0x00, 0x00, 0, 0}},
    {103, 6, 0x76, {0x33, 0x33, 0x00, 0x00, 0, 0}},
}};
inline constexpr std::array<KnownRow, 4> kDune1BinKnown = {{
    {0, 0, 0x00, {0x04, 0x04, 0, 0, 0, 0}},
    {1, 0, 0x01, {0x89, 0x85, 0, 0, 0, 0}},
    {2, 0, 0x06, {0x27, 0x1D, 0, 0, 0, 0}},
    {3, 0, 0x16, {0x03, 0x02, 0, 0, 0, 0}},
}};
inline constexpr std::array<std::array<RegPair, 158>, 4> kDune1Full = {
    BuildTable<158>(kDune1FullKnown, 158, 0), BuildTable<158>(kDune1FullKnown, 158, 1),
    BuildTable<158>(kDune1FullKnown, 158, 2), BuildTable<158>(kDune1FullKnown, 158, 3)};
inline constexpr std::array<std::array<RegPair, 163>, 2> kDune1Bin = {
    BuildTable<163>(kDune1BinKnown, 163, 0), BuildTable<163>(kDune1BinKnown, 163, 1)};

// ---- Dune2C: full resolution, bin 2, bin 3 (153 rows each), pages 0, 2, 4, 5, 6, 7, 8 in this order ----
inline constexpr std::array<KnownRow, 4> kDune2Known = {{
    {0, 0, 0x01, {0x29, 0x39, 0x2F, 0, 0, 0}},
    {1, 0, 0x16, {0x02, 0x07, 0x07, 0, 0, 0}},
    {2, 0, 0x1C, {0x05, 0x03, 0x02, 0, 0, 0}},
    {3, 0, 0x42, {0x22, 0x88, 0x88, 0, 0, 0}},
}};
inline constexpr std::array<std::array<RegPair, 153>, 3> kDune2Tables = {
    BuildTable<153>(kDune2Known, 153, 0), BuildTable<153>(kDune2Known, 153, 1),
    BuildTable<153>(kDune2Known, 153, 2)};

} // namespace dune
