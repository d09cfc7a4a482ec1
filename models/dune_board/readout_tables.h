// The readout-mode tables of the board's models. Each family of tables is a layout: its number of rows, the
// rows it is known by (a row index, the sensor page and address, and the data byte of each table of the
// family; kAbsent: the row is missing from that table, which is one row shorter), and what its open rows
// repeat.
//
// OPEN ROWS. Every row index that no known row names is one of ours: we do not know what the sensor
// expects there. An open row repeats a known row written earlier in the same table (same page, same
// address, the data that table wrote there), which a sensor takes without harm. The row repeated is chosen
// so that the relations between the tables of a family hold where a repeat can make them hold (a bin table
// equal to another table but in the rows that tell them apart, tables of one readout depth differing only
// in the readout-mode row, the number of rows that differ by readout depth); where no known row can, the
// relation is left open. The tables keep their sizes, the order of their pages and every known row at its
// index, but not the pages no known row writes: the sensor pages of the open rows are those of the rows
// they repeat. This is the one place where open rows are made; tests/models/dune_tables_test.cpp checks
// every stated relation and lists the rows where one is open.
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

// Rows `first` to `last` (open rows) repeat known row `source`, an earlier row of the same table.
struct OpenRows {
    std::uint16_t first, last, source;
};

template <std::size_t K, std::size_t R> struct Layout {
    std::size_t rows;
    std::array<KnownRow, K> known;
    std::array<OpenRows, R> open;
};

// The position in `known` of the row at index `row`; K for an open row.
template <std::size_t K, std::size_t R>
constexpr std::size_t KnownIndex(const Layout<K, R>& l, std::size_t row) {
    for (std::size_t i = 0; i < K; ++i)
        if (l.known[i].row == row) return i;
    return K;
}

// Whether row `row` of a layout is one of ours.
template <std::size_t K, std::size_t R> constexpr bool IsOpenRow(const Layout<K, R>& l, std::size_t row) {
    return KnownIndex(l, row) == K;
}

// The position in `known` of the row an open row repeats.
template <std::size_t K, std::size_t R>
constexpr std::size_t SourceOf(const Layout<K, R>& l, std::size_t row) {
    std::size_t rules = 0, source = 0;
    for (const OpenRows& o : l.open)
        if (o.first <= row && row <= o.last) {
            ++rules;
            source = o.source;
        }
    if (rules == 0) throw "an open row without a row to repeat";
    if (rules > 1) throw "an open row repeats two rows";
    if (source >= row) throw "an open row repeats a later row";
    const std::size_t k = KnownIndex(l, source);
    if (k == K) throw "an open row repeats another open row";
    return k;
}

// The table of `variant` with `N` rows.
template <std::size_t N, std::size_t K, std::size_t R>
constexpr std::array<RegPair, N> BuildTable(const Layout<K, R>& l, int variant) {
    std::array<RegPair, N> out{};
    std::size_t n = 0;
    for (std::size_t row = 0; row < l.rows; ++row) {
        std::size_t k = KnownIndex(l, row);
        if (k < K) {
            for (const OpenRows& o : l.open)
                if (o.first <= row && row <= o.last) throw "a known row among the open ones";
        } else {
            k = SourceOf(l, row);
        }
        const KnownRow& known = l.known[k];
        if (known.data[variant] == kAbsent) {
            if (known.row != row) throw "an open row repeats a row its table lacks";
            continue;
        }
        if (n == N) throw "table longer than its size";
        out[n++] = Bridge(known.page, known.address, static_cast<std::uint8_t>(known.data[variant]));
    }
    if (n != N) throw "table shorter than its size";
    return out;
}

// ---- Kelp3: variants normal 16-bit, low noise 16-bit, normal 8-bit, low noise 8-bit, bin 2, bin 3 ----
// 125 rows, pages 0, 1, 2, 4, 5, 6, 7, 0x0A in this order. The bin-3 table has register word 0x2000 := 2 in
// front (126 entries). Open rows repeat rows the bin tables share with the normal 8-bit table, so the bin
// tables differ from it only in rows 0 and 5; no known row after row 5 has the same data in the four
// full-resolution tables.
inline constexpr Layout<13, 6> kKelp3Layout{
    125,
    {{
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
    }},
    {{{2, 4, 1}, {6, 14, 1}, {17, 27, 16}, {29, 106, 28}, {108, 110, 107}, {117, 124, 116}}},
};
inline constexpr std::array<std::array<RegPair, 125>, 4> kKelp3Full = {
    BuildTable<125>(kKelp3Layout, 0), BuildTable<125>(kKelp3Layout, 1), BuildTable<125>(kKelp3Layout, 2),
    BuildTable<125>(kKelp3Layout, 3)};
inline constexpr std::array<RegPair, 125> kKelp3Bin2 = BuildTable<125>(kKelp3Layout, 4);
inline constexpr std::array<RegPair, 126> kKelp3Bin3 = [] {
    const std::array<RegPair, 125> body = BuildTable<125>(kKelp3Layout, 5);
    std::array<RegPair, 126> t{};
    t[0] = RegPair{0x2000, 2};
    for (std::size_t i = 0; i < 125; ++i)
        t[i + 1] = body[i];
    return t;
}();

// ---- Kelp4C: variants normal 16-bit, low noise 16-bit, normal 8-bit, low noise 8-bit, bin 2, bin 3 ----
// 81 rows in the 8-bit tables and the bin tables; the 16-bit tables lack row 76 (page 0 0xA4 := 0x00). Rows
// 1, 28 to 30 and 74 to 75 of the 16-bit tables take the normal 8-bit values (ours: the 16-bit values are
// not known). Open rows repeat rows the bin tables share with the normal 8-bit table: row 2, which differs
// by low noise, and the timing row 20, which differs by readout depth.
inline constexpr Layout<14, 3> kKelp4Layout{
    81,
    {{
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
    }},
    {{{3, 19, 2}, {21, 27, 20}, {31, 73, 20}}},
};
inline constexpr std::array<std::array<RegPair, 80>, 2> kKelp4Full16 = {BuildTable<80>(kKelp4Layout, 0),
                                                                        BuildTable<80>(kKelp4Layout, 1)};
inline constexpr std::array<std::array<RegPair, 81>, 2> kKelp4Full8 = {BuildTable<81>(kKelp4Layout, 2),
                                                                       BuildTable<81>(kKelp4Layout, 3)};
inline constexpr std::array<std::array<RegPair, 81>, 2> kKelp4Bin = {BuildTable<81>(kKelp4Layout, 4),
                                                                     BuildTable<81>(kKelp4Layout, 5)};

// ---- Dune1: full tables (normal 16-bit, low noise 16-bit, normal 8-bit, low noise 8-bit; 158 pairs) and bin
// tables (bin 2, bin 3; 163 pairs), pages 0 to 7 and 0x0A in this order ----
// The open rows of the full tables repeat row 0, the same in every table, or a row that differs by readout
// depth, so that the tables of one depth differ only in row 1 and exactly 70 rows besides it differ between
// the depths. The bin tables' open rows repeat row 0: they differ only in the rows the layout knows.
inline constexpr Layout<7, 3> kDune1FullLayout{
    158,
    {{
        {0, 0, 0x00, {0x04, 0x04, 0x04, 0x04, 0, 0}},
        {1, 0, 0x01, {0x00, 0x01, 0x80, 0x81, 0, 0}},
        {2, 0, 0xD4, {0x80, 0x80, 0x00, 0x00, 0, 0}},
        {100, 6, 0x6D, {0x33, 0x33, 0x00, 0x00, 0, 0}},
        {101, 6, 0x70, {0x33, 0x33, 0x00, 0x00, 0, 0}},
        {102, 6, 0x73, {0x33, 0x33, 0x00, 0x00, 0, 0}},
        {103, 6, 0x76, {0x33, 0x33, 0x00, 0x00, 0, 0}},
    }},
    {{{3, 13, 2}, {14, 99, 0}, {104, 157, 103}}},
};
inline constexpr Layout<4, 1> kDune1BinLayout{
    163,
    {{
        {0, 0, 0x00, {0x04, 0x04, 0, 0, 0, 0}},
        {1, 0, 0x01, {0x89, 0x85, 0, 0, 0, 0}},
        {2, 0, 0x06, {0x27, 0x1D, 0, 0, 0, 0}},
        {3, 0, 0x16, {0x03, 0x02, 0, 0, 0, 0}},
    }},
    {{{4, 162, 0}}},
};
inline constexpr std::array<std::array<RegPair, 158>, 4> kDune1Full = {
    BuildTable<158>(kDune1FullLayout, 0), BuildTable<158>(kDune1FullLayout, 1),
    BuildTable<158>(kDune1FullLayout, 2), BuildTable<158>(kDune1FullLayout, 3)};
inline constexpr std::array<std::array<RegPair, 163>, 2> kDune1Bin = {BuildTable<163>(kDune1BinLayout, 0),
                                                                      BuildTable<163>(kDune1BinLayout, 1)};

// ---- Dune2C: full resolution, bin 2, bin 3 (153 rows each), pages 0, 2, 4, 5, 6, 7, 8 in this order ----
// No known row has the same data in the three tables; the open rows repeat row 3, which the bin tables
// share.
inline constexpr Layout<4, 1> kDune2Layout{
    153,
    {{
        {0, 0, 0x01, {0x29, 0x39, 0x2F, 0, 0, 0}},
        {1, 0, 0x16, {0x02, 0x07, 0x07, 0, 0, 0}},
        {2, 0, 0x1C, {0x05, 0x03, 0x02, 0, 0, 0}},
        {3, 0, 0x42, {0x22, 0x88, 0x88, 0, 0, 0}},
    }},
    {{{4, 152, 3}}},
};
inline constexpr std::array<std::array<RegPair, 153>, 3> kDune2Tables = {
    BuildTable<153>(kDune2Layout, 0), BuildTable<153>(kDune2Layout, 1), BuildTable<153>(kDune2Layout, 2)};

} // namespace dune
