// The data of the Kelp3, Kelp4 and Dune models: start-up tables transcribed row by row (count and checksum
// against the data), the readout-mode tables (sizes, order of pages, known rows, every open row a repeat of
// an earlier known row, the relations between the tables that hold and those left open), and the board's
// arithmetic at the exact boundaries of its worked examples.
#include "models/common/register_bus.h"
#include "models/dune_board/readout_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace {

using namespace dune;

// A row as the tables read: a sleep, a board register word, or page p address a := d.
struct Row {
    int kind; // 0 sleep, 1 word, 2 bridge
    std::uint16_t a, b, c;
};
Row Sl(std::uint16_t ms) {
    return {0, ms, 0, 0};
}
Row Wd(std::uint16_t reg, std::uint16_t v) {
    return {1, reg, v, 0};
}
Row Pg(std::uint16_t p, std::uint16_t a, std::uint16_t d) {
    return {2, p, a, d};
}
std::vector<RegPair> Pairs(const std::vector<Row>& rows) {
    std::vector<RegPair> out;
    for (const Row& r : rows) {
        if (r.kind == 0) out.push_back({0xFFFF, r.a});
        if (r.kind == 1) out.push_back({r.a, r.b});
        if (r.kind == 2)
            out.push_back(
                {static_cast<std::uint16_t>(0x1000 | r.a), static_cast<std::uint16_t>(r.b << 8 | r.c)});
    }
    return out;
}

void ExpectSame(const Table& t, const std::vector<Row>& rows, const char* name) {
    const std::vector<RegPair> p = Pairs(rows);
    ASSERT_EQ(t.count, p.size()) << name;
    EXPECT_EQ(mdl::TableChecksum(t.rows, t.count), mdl::TableChecksum(p.data(), p.size())) << name;
}

TEST(DuneTables, StartupAndCoolerTablesAsWritten) {
    ExpectSame(kKelp3.startup,
               {Sl(100), Pg(0, 0x42, 0), Pg(0, 0x43, 0), Pg(0, 0x44, 0), Pg(0, 0x45, 0), Pg(1, 0xEE, 1),
                Pg(0, 0x00, 4), Pg(0, 0x03, 0x10), Pg(0, 0x07, 1), Pg(0, 0x51, 8), Pg(1, 0x13, 0),
                Wd(0xBF00, 0x00EE)},
               "kelp3 start-up");
    ExpectSame(kKelp4C.startup,
               {Sl(256), Pg(0, 0x40, 0), Pg(0, 0x41, 0), Pg(0, 0x42, 0), Pg(0, 0x43, 0), Pg(1, 0x9E, 1),
                Pg(0, 0x00, 4), Pg(0, 0x02, 0x10), Pg(0, 0x05, 1), Pg(0, 0xAE, 1), Pg(1, 0x13, 0),
                Wd(0xBF00, 0x009E)},
               "kelp4c start-up");
    ExpectSame(kDune1.startup,
               {Sl(100), Pg(0, 0x40, 0), Pg(0, 0x41, 0), Pg(0, 0x42, 0), Pg(0, 0x43, 0), Pg(1, 0x9E, 1),
                Pg(0, 0x00, 4), Pg(0, 0x02, 0x10), Pg(0, 0x05, 1), Pg(0, 0x4F, 8), Pg(1, 0x13, 0),
                Wd(0xBF00, 0x009E)},
               "dune1 start-up");
    ExpectSame(kDune2C.startup,
               {Pg(0, 0x5C, 0), Pg(0, 0x5D, 0), Pg(0, 0xE9, 0x80), Pg(0, 0xD9, 0x60), Pg(4, 0xE6, 0),
                Pg(0, 0xC5, 0), Pg(0, 0xC6, 0), Pg(0, 0x00, 4), Pg(0, 0xCA, 1), Pg(0, 0x02, 0),
                Pg(0, 0x03, 1), Pg(0, 0x43, 2), Pg(0, 0xCE, 0)},
               "dune2c start-up");
    ExpectSame(Table{kCoolerStart, std::size(kCoolerStart)},
               {Sl(20), Wd(0xB100, 0), Sl(20), Wd(0xD000, 0), Sl(20), Wd(0xA000, 48), Sl(20)},
               "cooler start");
}

// Sizes, order of pages, the rows the tables are known by, and open rows.
struct ReadoutCase {
    const char* name;
    Table table;
    std::size_t count;
    std::vector<std::uint16_t> pageOrder; // pages in the order the table must visit them (empty: any)
    std::vector<std::pair<std::size_t, Row>> known;
};

std::uint16_t PageOf(const RegPair& p) {
    return static_cast<std::uint16_t>(p.reg - 0x1000);
}

TEST(DuneTables, ReadoutTables) {
    const std::vector<std::uint16_t> kelp3Pages{0, 1, 2, 4, 5, 6, 7, 0x0A};
    const std::vector<std::uint16_t> dune1Pages{0, 1, 2, 3, 4, 5, 6, 7, 0x0A};
    const std::vector<std::uint16_t> dune2Pages{0, 2, 4, 5, 6, 7, 8};
    const ReadoutCase cases[] = {
        {"kelp3 normal 16",
         kKelp3.full[0],
         125,
         kelp3Pages,
         {{0, Pg(0, 0x01, 0x00)},
          {1, Pg(0, 0x02, 0x80)},
          {28, Pg(2, 0xD3, 0)},
          {107, Pg(6, 0x77, 0x11)},
          {111, Pg(0x0A, 0x2F, 0x8F)},
          {116, Pg(0x0A, 0x37, 0x01)}}},
        {"kelp3 low noise 16",
         kKelp3.full[1],
         125,
         kelp3Pages,
         {{0, Pg(0, 0x01, 0x01)},
          {1, Pg(0, 0x02, 0x80)},
          {28, Pg(2, 0xD3, 1)},
          {107, Pg(6, 0x77, 0x33)},
          {111, Pg(0x0A, 0x2F, 0x95)}}},
        {"kelp3 normal 8",
         kKelp3.full[2],
         125,
         kelp3Pages,
         {{0, Pg(0, 0x01, 0x00)}, {1, Pg(0, 0x02, 0x54)}, {5, Pg(0, 0x2A, 0x0A)}, {112, Pg(0x0A, 0x30, 0)}}},
        {"kelp3 low noise 8",
         kKelp3.full[3],
         125,
         kelp3Pages,
         {{0, Pg(0, 0x01, 0x01)}, {28, Pg(2, 0xD3, 1)}}},
        {"kelp3 bin 2",
         kKelp3.bin[0],
         125,
         kelp3Pages,
         {{0, Pg(0, 0x01, 0x05)}, {1, Pg(0, 0x02, 0x54)}, {5, Pg(0, 0x2A, 0x04)}}},
        {"kelp3 bin 3",
         kKelp3.bin[1],
         126,
         {},
         {{0, Wd(0x2000, 2)}, {1, Pg(0, 0x01, 0x07)}, {2, Pg(0, 0x02, 0x54)}, {6, Pg(0, 0x2A, 0x04)}}},
        {"kelp4c normal 16",
         kKelp4C.full[0],
         80,
         {},
         {{0, Pg(0, 0x01, 0x40)}, {2, Pg(0, 0x5A, 0x5F)}, {76, Pg(0, 0xD4, 0)}}},
        {"kelp4c low noise 16", kKelp4C.full[1], 80, {}, {{0, Pg(0, 0x01, 0x41)}, {2, Pg(0, 0x5A, 0x90)}}},
        {"kelp4c normal 8",
         kKelp4C.full[2],
         81,
         {},
         {{0, Pg(0, 0x01, 0x80)},
          {1, Pg(0, 0x25, 0x02)},
          {2, Pg(0, 0x5A, 0x5D)},
          {28, Pg(5, 0x12, 0xB8)},
          {74, Pg(0x0A, 0x2F, 0xAF)},
          {76, Pg(0, 0xA4, 0)},
          {77, Pg(0, 0xD4, 0)},
          {78, Pg(5, 0x01, 8)},
          {79, Pg(5, 0x02, 5)},
          {80, Pg(5, 0x03, 0)}}},
        {"kelp4c low noise 8", kKelp4C.full[3], 81, {}, {{0, Pg(0, 0x01, 0x81)}, {2, Pg(0, 0x5A, 0x8D)}}},
        {"kelp4c bin 2",
         kKelp4C.bin[0],
         81,
         {},
         {{0, Pg(0, 0x01, 0x88)},
          {1, Pg(0, 0x25, 0x04)},
          {29, Pg(5, 0x13, 0x80)},
          {75, Pg(0x0A, 0x36, 0xC8)}}},
        {"kelp4c bin 3",
         kKelp4C.bin[1],
         81,
         {},
         {{0, Pg(0, 0x01, 0x84)},
          {1, Pg(0, 0x25, 0x04)},
          {30, Pg(5, 0x14, 0x9B)},
          {75, Pg(0x0A, 0x36, 0xAF)}}},
        {"dune1 normal 16", kDune1.full[0], 158, dune1Pages, {{0, Pg(0, 0x00, 4)}, {1, Pg(0, 0x01, 0x00)}}},
        {"dune1 low noise 16", kDune1.full[1], 158, dune1Pages, {{1, Pg(0, 0x01, 0x01)}}},
        {"dune1 normal 8", kDune1.full[2], 158, dune1Pages, {{1, Pg(0, 0x01, 0x80)}}},
        {"dune1 low noise 8", kDune1.full[3], 158, dune1Pages, {{0, Pg(0, 0x00, 4)}, {1, Pg(0, 0x01, 0x81)}}},
        {"dune1 bin 2", kDune1.bin[0], 163, dune1Pages, {{0, Pg(0, 0x00, 4)}, {1, Pg(0, 0x01, 0x89)}}},
        {"dune1 bin 3", kDune1.bin[1], 163, dune1Pages, {{0, Pg(0, 0x00, 4)}, {1, Pg(0, 0x01, 0x85)}}},
        {"dune2c full",
         kDune2C.full[0],
         153,
         dune2Pages,
         {{0, Pg(0, 0x01, 0x29)}, {1, Pg(0, 0x16, 0x02)}, {2, Pg(0, 0x1C, 0x05)}, {3, Pg(0, 0x42, 0x22)}}},
        {"dune2c bin 2",
         kDune2C.bin[0],
         153,
         dune2Pages,
         {{0, Pg(0, 0x01, 0x39)}, {1, Pg(0, 0x16, 0x07)}, {2, Pg(0, 0x1C, 0x03)}, {3, Pg(0, 0x42, 0x88)}}},
        {"dune2c bin 3",
         kDune2C.bin[1],
         153,
         dune2Pages,
         {{0, Pg(0, 0x01, 0x2F)}, {1, Pg(0, 0x16, 0x07)}, {2, Pg(0, 0x1C, 0x02)}, {3, Pg(0, 0x42, 0x88)}}},
    };
    for (const ReadoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.table.count, c.count);
        for (const auto& [index, row] : c.known) {
            const RegPair want = Pairs({row})[0];
            EXPECT_EQ(c.table.rows[index].reg, want.reg) << "row " << index;
            EXPECT_EQ(c.table.rows[index].value, want.value) << "row " << index;
        }
        // Pages never go back in the table's order; every row is a bridge write but a leading 0x2000.
        std::size_t at = 0;
        for (std::size_t i = 0; i < c.count; ++i) {
            const RegPair& p = c.table.rows[i];
            if (p.reg == 0x2000 && i == 0) continue;
            ASSERT_TRUE(p.reg >= 0x1000 && p.reg <= 0x100A) << "row " << i;
            if (c.pageOrder.empty()) continue;
            while (at < c.pageOrder.size() && c.pageOrder[at] != PageOf(p))
                ++at;
            ASSERT_LT(at, c.pageOrder.size()) << "row " << i << " on page " << PageOf(p) << " out of order";
        }
    }
}

// Open rows (ours) repeat a known row written earlier in the same table: the same page, address and data.
TEST(DuneTables, OpenRowsRepeatAnEarlierKnownRowOfTheirTable) {
    struct Family {
        const char* name;
        std::vector<Table> tables;
        std::size_t offset; // rows in front of the layout (the bin-3 table's 0x2000 word)
        bool (*open)(std::size_t);
        std::size_t rows;
    };
    const Family families[] = {
        {"kelp3",
         {kKelp3.full[0], kKelp3.full[1], kKelp3.full[2], kKelp3.full[3], kKelp3.bin[0]},
         0,
         [](std::size_t r) { return IsOpenRow(kKelp3Layout, r); },
         125},
        {"kelp3 bin 3", {kKelp3.bin[1]}, 1, [](std::size_t r) { return IsOpenRow(kKelp3Layout, r); }, 125},
        {"kelp4c 8-bit and bin",
         {kKelp4C.full[2], kKelp4C.full[3], kKelp4C.bin[0], kKelp4C.bin[1]},
         0,
         [](std::size_t r) { return IsOpenRow(kKelp4Layout, r); },
         81},
        {"kelp4c 16-bit",
         {kKelp4C.full[0], kKelp4C.full[1]},
         0,
         [](std::size_t r) { return IsOpenRow(kKelp4Layout, r); },
         76}, // the rows before the missing one
        {"dune1 full",
         {kDune1.full[0], kDune1.full[1], kDune1.full[2], kDune1.full[3]},
         0,
         [](std::size_t r) { return IsOpenRow(kDune1FullLayout, r); },
         158},
        {"dune1 bin",
         {kDune1.bin[0], kDune1.bin[1]},
         0,
         [](std::size_t r) { return IsOpenRow(kDune1BinLayout, r); },
         163},
        {"dune2c",
         {kDune2C.full[0], kDune2C.bin[0], kDune2C.bin[1]},
         0,
         [](std::size_t r) { return IsOpenRow(kDune2Layout, r); },
         153},
    };
    for (const Family& f : families) {
        SCOPED_TRACE(f.name);
        std::size_t open = 0;
        for (const Table& t : f.tables) {
            for (std::size_t row = 0; row < f.rows; ++row) {
                if (!f.open(row)) continue;
                ++open;
                const RegPair& p = t.rows[f.offset + row];
                bool repeated = false;
                for (std::size_t k = 0; k < row && !repeated; ++k) {
                    const RegPair& q = t.rows[f.offset + k];
                    repeated = !f.open(k) && q.reg == p.reg && q.value == p.value;
                }
                EXPECT_TRUE(repeated) << "row " << row;
            }
        }
        EXPECT_GT(open, 0u);
    }
}

// The rows in which two tables differ (the same size, or the second with `offset` rows in front).
std::vector<std::size_t> DifferingRows(const Table& a, const Table& b, std::size_t offset = 0) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < a.count && i + offset < b.count; ++i)
        if (a.rows[i].reg != b.rows[i + offset].reg || a.rows[i].value != b.rows[i + offset].value)
            out.push_back(i);
    return out;
}
std::vector<std::size_t> Rows(std::initializer_list<std::pair<std::size_t, std::size_t>> ranges) {
    std::vector<std::size_t> out;
    for (const auto& [first, last] : ranges)
        for (std::size_t r = first; r <= last; ++r)
            out.push_back(r);
    return out;
}
bool Contains(const std::vector<std::size_t>& v, std::size_t x) {
    return std::find(v.begin(), v.end(), x) != v.end();
}
// The sensor pages a table writes, in the order it first writes them.
std::vector<std::uint16_t> Pages(const Table& t) {
    std::vector<std::uint16_t> out;
    for (std::size_t i = 0; i < t.count; ++i)
        if (t.rows[i].reg >= 0x1000 && t.rows[i].reg <= 0x100A) {
            const std::uint16_t p = PageOf(t.rows[i]);
            if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
        }
    return out;
}

// The relations between the tables of each model that the tables hold.
TEST(DuneTables, RelationsBetweenTheTables) {
    // Kelp3: each bin table equals the normal 8-bit table in every row but rows 0 and 5.
    EXPECT_EQ(DifferingRows(kKelp3.full[2], kKelp3.bin[0]), (std::vector<std::size_t>{0, 5}));
    EXPECT_EQ(DifferingRows(kKelp3.full[2], kKelp3.bin[1], 1), (std::vector<std::size_t>{0, 5}));
    EXPECT_EQ(kKelp3.bin[1].rows[0].reg, 0x2000);

    // Kelp4C: the bin tables equal the normal 8-bit table but in rows 0, 1, 28 to 30 and, for bin 2, 74
    // and 75; the 8-bit tables carry row 76 (page 0 0xA4 := 0) before the closing rows all four end with;
    // about twenty rows differ by low noise.
    EXPECT_EQ(DifferingRows(kKelp4C.full[2], kKelp4C.bin[0]), Rows({{0, 1}, {28, 30}, {74, 75}}));
    EXPECT_EQ(DifferingRows(kKelp4C.full[2], kKelp4C.bin[1]), Rows({{0, 1}, {28, 30}}));
    const std::vector<Row> closing{Pg(0, 0xD4, 0), Pg(5, 0x01, 8), Pg(5, 0x02, 5), Pg(5, 0x03, 0)};
    for (int v = 0; v < 4; ++v) {
        const Table& t = kKelp4C.full[v];
        const std::vector<RegPair> tail(t.rows + t.count - 4, t.rows + t.count);
        const std::vector<RegPair> want = Pairs(closing);
        EXPECT_EQ(mdl::TableChecksum(tail.data(), 4), mdl::TableChecksum(want.data(), 4)) << v;
    }
    for (int v : {2, 3}) {
        EXPECT_EQ(kKelp4C.full[v].rows[76].reg, 0x1000);
        EXPECT_EQ(kKelp4C.full[v].rows[76].value, 0xA400);
    }
    for (int depth : {0, 2}) {
        const std::size_t lowNoise = DifferingRows(kKelp4C.full[depth], kKelp4C.full[depth + 1]).size();
        EXPECT_GE(lowNoise, 18u) << depth;
        EXPECT_LE(lowNoise, 22u) << depth;
    }

    // Dune1: every table begins with page 0 0x00 := 0x04, then 0x01 := its readout mode; the full tables of
    // one readout depth differ only in that row, and 70 rows besides it differ between the depths; the bin
    // tables differ only in 0x01, 0x06 and 0x16 of page 0.
    for (const Table& t :
         {kDune1.full[0], kDune1.full[1], kDune1.full[2], kDune1.full[3], kDune1.bin[0], kDune1.bin[1]}) {
        EXPECT_EQ(t.rows[0].reg, 0x1000);
        EXPECT_EQ(t.rows[0].value, 0x0004);
        EXPECT_EQ(t.rows[1].reg, 0x1000);
        EXPECT_EQ(t.rows[1].value >> 8, 0x01);
    }
    EXPECT_EQ(DifferingRows(kDune1.full[0], kDune1.full[1]), std::vector<std::size_t>{1});
    EXPECT_EQ(DifferingRows(kDune1.full[2], kDune1.full[3]), std::vector<std::size_t>{1});
    for (int mode : {0, 1}) {
        std::vector<std::size_t> d = DifferingRows(kDune1.full[mode], kDune1.full[mode + 2]);
        ASSERT_TRUE(Contains(d, 1));
        EXPECT_EQ(d.size() - 1, 70u) << mode;
    }
    std::vector<std::uint16_t> binAddresses;
    for (std::size_t r : DifferingRows(kDune1.bin[0], kDune1.bin[1])) {
        EXPECT_EQ(kDune1.bin[0].rows[r].reg, 0x1000) << r;
        binAddresses.push_back(static_cast<std::uint16_t>(kDune1.bin[0].rows[r].value >> 8));
    }
    EXPECT_EQ(binAddresses, (std::vector<std::uint16_t>{0x01, 0x06, 0x16}));

    // Dune2C: the bin tables differ in the first four rows' 0x01 and 0x1C only.
    EXPECT_EQ(DifferingRows(kDune2C.bin[0], kDune2C.bin[1]), (std::vector<std::size_t>{0, 2}));
}

// The relations the open rows cannot hold, because no known row of the table could be repeated there: the
// rows and pages where the tables are open (listed for the closing note and the README).
TEST(DuneTables, RelationsLeftOpen) {
    // Kelp3: the full-resolution tables are to differ only in the rows listed here; the open rows
    // between them repeat rows that differ by readout depth or low noise.
    const std::vector<std::size_t> kelp3Listed = Rows({{0, 1},
                                                       {15, 17},
                                                       {20, 25},
                                                       {28, 28},
                                                       {38, 42},
                                                       {44, 44},
                                                       {46, 47},
                                                       {64, 72},
                                                       {78, 78},
                                                       {80, 85},
                                                       {98, 100},
                                                       {102, 102},
                                                       {104, 104},
                                                       {106, 109},
                                                       {111, 116}});
    std::vector<std::size_t> unlisted;
    for (int v = 1; v < 4; ++v)
        for (std::size_t r : DifferingRows(kKelp3.full[0], kKelp3.full[v]))
            if (!Contains(kelp3Listed, r) && !Contains(unlisted, r)) unlisted.push_back(r);
    std::sort(unlisted.begin(), unlisted.end());
    EXPECT_EQ(unlisted, Rows({{2, 4},
                              {6, 14},
                              {18, 19},
                              {26, 27},
                              {29, 37},
                              {43, 43},
                              {45, 45},
                              {48, 63},
                              {73, 77},
                              {79, 79},
                              {86, 97},
                              {101, 101},
                              {103, 103},
                              {105, 105},
                              {110, 110},
                              {117, 124}}));
    // ... and its listed timing rows past page 0 do not differ by readout depth (they repeat rows that
    // differ by low noise).
    std::vector<std::size_t> notByDepth;
    for (std::size_t r : Rows({{15, 17},
                               {20, 25},
                               {38, 42},
                               {44, 44},
                               {46, 47},
                               {64, 72},
                               {78, 78},
                               {80, 85},
                               {98, 100},
                               {102, 102},
                               {104, 104},
                               {106, 106},
                               {108, 109}}))
        if (!Contains(DifferingRows(kKelp3.full[0], kKelp3.full[2]), r)) notByDepth.push_back(r);
    EXPECT_EQ(notByDepth, Rows({{38, 42},
                                {44, 44},
                                {46, 47},
                                {64, 72},
                                {78, 78},
                                {80, 85},
                                {98, 100},
                                {102, 102},
                                {104, 104},
                                {106, 106},
                                {108, 109}}));
    // Dune2C: the three tables are told apart by their first four rows, yet the full-resolution table
    // differs from the bin tables in every open row.
    EXPECT_EQ(DifferingRows(kDune2C.full[0], kDune2C.bin[0]), Rows({{0, 152}}));
    // Sensor pages: only those of known rows are written.
    EXPECT_EQ(Pages(kKelp3.full[0]), (std::vector<std::uint16_t>{0, 2, 6, 0x0A}));  // not 1, 4, 5, 7
    EXPECT_EQ(Pages(kKelp4C.full[2]), (std::vector<std::uint16_t>{0, 2, 5, 0x0A})); // not 1, 4, 6
    EXPECT_EQ(Pages(kDune1.full[0]), (std::vector<std::uint16_t>{0, 6}));           // not 1..5, 7, 0x0A
    EXPECT_EQ(Pages(kDune2C.full[0]), (std::vector<std::uint16_t>{0}));             // not 2, 4..8
}

// The line-length tables, every cell: per speed, the USB 3.0 then the USB 2.0 row; in each, index 0 8-bit
// (normal, low noise), index 0 16-bit (normal, low noise), index 1 8-bit / 16-bit, index 2 8-bit / 16-bit.
// Where a table has one value for both noise modes or both depths it is given twice.
TEST(DuneTables, LineLengthsCellByCell) {
    using Row = std::array<std::uint16_t, 8>;
    struct Model {
        const char* name;
        const LineTable* table;
        Row rows[3][2];
    };
    const Model models[] = {
        {"kelp3",
         kKelp3.lines,
         {{{2400, 2400, 5000, 10000, 1812, 4800, 908, 1580},
           {29500, 29500, 59000, 59000, 9600, 19200, 6250, 12500}},
          {{1606, 1606, 3346, 6692, 1212, 1606, 608, 1058},
           {19000, 19000, 38000, 38000, 6400, 12800, 4150, 8300}},
          {{1200, 1200, 2500, 5000, 906, 1200, 454, 790},
           {14400, 14400, 28800, 28800, 4712, 9424, 2952, 5904}}}},
        {"kelp4c",
         kKelp4C.lines,
         {{{1180, 1720, 2360, 3560, 1500, 1500, 740, 740},
           {14160, 14160, 28320, 28320, 7080, 14160, 4440, 8880}},
          {{790, 1152, 1580, 2384, 1004, 1004, 496, 496}, {9480, 9480, 18960, 18960, 4740, 9480, 2972, 5944}},
          {{590, 860, 1180, 1780, 750, 750, 370, 370}, {7080, 7080, 14160, 14160, 3540, 7080, 2220, 4440}}}},
        {"dune1",
         kDune1.lines,
         {{{3600, 3600, 7200, 12000, 2400, 4800, 1200, 2200},
           {29500, 29500, 59000, 59000, 9600, 19200, 6250, 12500}},
          {{2400, 2400, 4800, 9000, 1700, 3400, 800, 1600},
           {19000, 19000, 38000, 38000, 6400, 12800, 4150, 8300}},
          {{1800, 1800, 3600, 5800, 1180, 2360, 600, 1100},
           {14400, 14400, 28800, 28800, 4712, 9424, 2952, 5904}}}},
        {"dune2c",
         kDune2C.lines,
         {{{2200, 2200, 4400, 4400, 1500, 3000, 800, 1600},
           {14160, 14160, 28320, 28320, 7080, 14160, 4440, 8880}},
          {{1650, 1650, 3300, 3300, 1200, 2400, 600, 1200},
           {9480, 9480, 18960, 18960, 4740, 9480, 2972, 5944}},
          {{950, 950, 1900, 1900, 900, 1800, 450, 800}, {7080, 7080, 14160, 14160, 3540, 7080, 2220, 4440}}}},
    };
    for (const Model& m : models) {
        for (int speed = 0; speed < 3; ++speed)
            for (int bus = 0; bus < 2; ++bus) {
                SCOPED_TRACE(std::string(m.name) + " speed " + std::to_string(speed) +
                             (bus ? " USB 2" : " USB 3"));
                const Row& want = m.rows[speed][bus];
                const auto& got = (*m.table)[speed][bus];
                EXPECT_EQ(got[0][0][0], want[0]) << "index 0, 8-bit";
                EXPECT_EQ(got[0][0][1], want[1]) << "index 0, 8-bit, low noise";
                EXPECT_EQ(got[0][1][0], want[2]) << "index 0, 16-bit";
                EXPECT_EQ(got[0][1][1], want[3]) << "index 0, 16-bit, low noise";
                for (int ln = 0; ln < 2; ++ln) {
                    EXPECT_EQ(got[1][0][ln], want[4]) << "index 1, 8-bit";
                    EXPECT_EQ(got[1][1][ln], want[5]) << "index 1, 16-bit";
                    EXPECT_EQ(got[2][0][ln], want[6]) << "index 2, 8-bit";
                    EXPECT_EQ(got[2][1][ln], want[7]) << "index 2, 16-bit";
                }
            }
    }
}

// ---- arithmetic, at the exact boundaries (runs in both builds) ----

TEST(DuneArithmetic, GainCodes) {
    const std::pair<std::uint16_t, std::uint16_t> cases[] = {
        {100, 0}, {200, 2047}, {795, 3579}, {796, 3580}, {1000, 3685}, {10000, 4054}, {15000, 4067}};
    for (const auto& [g, code] : cases) {
        std::uint16_t c = 0xFFFF;
        ASSERT_TRUE(GainCode(g, &c));
        EXPECT_EQ(c, code) << g;
    }
    std::uint16_t c = 7;
    EXPECT_FALSE(GainCode(0, &c)); // no code: nothing to divide by
    EXPECT_EQ(c, 7);
}

TEST(DuneArithmetic, Temperature) {
    std::int16_t t = 0;
    ASSERT_TRUE(TemperatureOf(253, &t));
    EXPECT_EQ(t, 253); // as read, not 252
    ASSERT_TRUE(TemperatureOf(static_cast<std::uint16_t>(-27299), &t));
    EXPECT_EQ(t, -27299);
    ASSERT_TRUE(TemperatureOf(static_cast<std::uint16_t>(-1), &t));
    EXPECT_EQ(t, -1);
    t = 5;
    EXPECT_FALSE(TemperatureOf(static_cast<std::uint16_t>(-27300), &t));
    EXPECT_FALSE(TemperatureOf(0x8000, &t));
    EXPECT_EQ(t, 5);
}

TEST(DuneArithmetic, ExposureWorkedCases) {
    struct Case {
        const char* name;
        Group g;
        std::uint32_t us, hmax, height, margin;
        std::uint8_t index;
        bool lowNoise;
        Exposure want;
    };
    const Case cases[] = {
        // Line pairs in a frame that holds the exposure; T wraps below its 300 ms offset.
        {"kelp3 pairs",
         Group::Kelp3,
         10000,
         1200,
         4168,
         56,
         0,
         false,
         {600, 1812, 4224, 0xFFFFFFFFFF03C100ull}},
        // Longer than the frame: VMAX = n + 2, SHS at its minimum 1; T no longer wraps.
        {"kelp3 stretched", Group::Kelp3, 1000000, 1200, 4168, 56, 0, false, {60000, 1, 60002, 50402400}},
        // Single lines at bin 2 and in low-noise mode at full resolution.
        {"kelp3 single",
         Group::Kelp3,
         10000,
         906,
         2084,
         56,
         1,
         false,
         {795, 1345, 2140, 906ull * 2140 - 21600000}},
        {"dune1 single ln",
         Group::Dune1,
         10000,
         3632,
         6380,
         60,
         0,
         true,
         {198, 6242, 6440, 3632ull * 6440 - 21600000}},
        {"dune1 stretched single",
         Group::Dune1,
         2000000,
         3632,
         6380,
         60,
         0,
         true,
         {39648, 1, 39649, 3632ull * 39649 - 21600000}},
        // Kelp4C: n + 3 past the frame, SHS 3; an index the board lacks keeps VMAX.
        {"kelp4c stretched",
         Group::Kelp4C,
         1000000,
         590,
         3008,
         48,
         0,
         true,
         {122034, 3, 122037, 590ull * 122037 - 21600000}},
        {"kelp4c ln",
         Group::Kelp4C,
         10000,
         590,
         3008,
         48,
         0,
         true,
         {1220, 1836, 3056, (590ull * 3056 - 21600000) & ~0ull}},
        {"kelp4c normal",
         Group::Kelp4C,
         10000,
         1180,
         3008,
         48,
         0,
         false,
         {610, 1223, 3056, 1180ull * 3056 - 21600000}},
        {"kelp4c other index",
         Group::Kelp4C,
         10000,
         370,
         998,
         48,
         3,
         false,
         {1946, 3, 1046, 370ull * 1046 - 21600000}},
        {"kelp4c no line length",
         Group::Kelp4C,
         10000,
         0,
         3008,
         48,
         0,
         false,
         {1, 1527, 3056, 0ull - 21600000}},
        // Dune2C: 72 ticks a microsecond, or 36 and an offset of 10,800,000 in low-noise mode.
        {"dune2c normal",
         Group::Dune2C,
         10000,
         950,
         4040,
         56,
         0,
         false,
         {758, 1669, 4096, 0xFFFFFFFFFEF1C900ull}},
        {"dune2c low noise",
         Group::Dune2C,
         10000,
         950,
         4040,
         56,
         0,
         true,
         {379, 1858, 4096, 0xFFFFFFFFFF969480ull}},
        {"dune2c bin 2 stretched",
         Group::Dune2C,
         100000,
         900,
         2012,
         56,
         1,
         false,
         {8000, 3, 8003, 0xFFFFFFFFFF24508Cull}},
        // The bounds of a stretched frame: 0xFFFFFFFD (n + 1, n + 2), 0xFFFFFFFC (n + 3).
        {"kelp3 bound",
         Group::Kelp3,
         0xFFFFFFFEu,
         72,
         4168,
         56,
         0,
         false,
         {0xFFFFFFFEu, 1, 0xFFFFFFFDu, 0x47FEB66828ull}},
        {"kelp4c bound",
         Group::Kelp4C,
         0xFFFFFFFDu,
         72,
         3008,
         48,
         0,
         false,
         {0xFFFFFFFDu, 3, 0xFFFFFFFCu, 72ull * 0xFFFFFFFCu - 21600000}},
        // A quotient past 32 bits counts as no lines: the shortest exposure.
        {"kelp3 overflow",
         Group::Kelp3,
         3600000000u,
         60,
         4168,
         56,
         0,
         false,
         {2, 2111, 4224, 60ull * 4224 - 21600000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Exposure e = ExposureFor(c.g, c.us, c.hmax, c.height, c.margin, c.index, c.lowNoise);
        EXPECT_EQ(e.lines, c.want.lines);
        EXPECT_EQ(e.shs, c.want.shs);
        EXPECT_EQ(e.vmax, c.want.vmax);
        EXPECT_EQ(e.timer, c.want.timer);
    }
}

TEST(DuneArithmetic, GeometryLineLengthAndBlackLevel) {
    // 16-bit: blocks of 512 pixels; 8-bit: of 1024; a remainder under 16 bytes adds no block.
    EXPECT_EQ(GeometryFor(6224, 4168, true).line,
              static_cast<std::uint16_t>(((6224 >> 3) << 8 & 0x3FFF) | (6224 >> 9)));
    EXPECT_EQ(GeometryFor(6224, 4168, true).total, 4168u * 13);
    EXPECT_EQ(GeometryFor(1024, 10, false).total, 10u);
    EXPECT_EQ(GeometryFor(1032, 10, false).total, 10u); // 8 bytes over: no block
    EXPECT_EQ(GeometryFor(1040, 10, false).total, 20u); // 16 bytes over: one more
    EXPECT_EQ(GeometryFor(9568, 6380, false).total, 6380u * 10);
    // Dune1: the line length follows the window width at full resolution.
    EXPECT_EQ(Dune1LineLength(9568, 3600, true, false), 3632u);
    EXPECT_EQ(Dune1LineLength(960, 3600, true, false), 2820u);  // 393 below the floor
    EXPECT_EQ(Dune1LineLength(1000, 3600, false, false), 640u); // 408 below the floor
    EXPECT_EQ(Dune1LineLength(960, 12000, true, true), 5630u);
    EXPECT_EQ(Dune1LineLength(9568, 1800, false, true), 1832u);
    // Black level: 8-bit values scaled to the sensor's depth with half a step added.
    EXPECT_EQ(BlackLevelWord(3, false, 16), 3u * 256 + 128);
    EXPECT_EQ(BlackLevelWord(3, false, 14), 3u * 64 + 32);
    EXPECT_EQ(BlackLevelWord(768, true, 16), 768u);
    EXPECT_EQ(HeaterCode(1), 350);
    EXPECT_EQ(HeaterCode(4), 0);
    EXPECT_EQ(HeaterCode(9), 350);
}

} // namespace
