/*
 * Feeds hand-built defect blocks to DefectTables and checks the parsed tables, the serial id and
 * the entries prepared for a frame, then checks which entries PL_RepairDefects passes on to a
 * kernel. The parser cases start from a valid block and damage one thing at a time, with a fixed
 * clock and GUID so that generated ids can be compared as text. The repair test swaps a kernel in
 * a table shared by the whole process and has to put it back. Some cases also save their blocks as
 * fuzz seeds when a corpus directory is set.
 */
#include "pipeline/context/pl_context.h"
#include "pipeline/defect/defect_repair.h"
#include "pipeline/defect/defect_tables.h"
#include "tests/pipeline/defect_block_builder.h"
#include "tests/pipeline/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using pltest::defectBlock;
using pltest::DefectGroup;
using pltest::defectTableData;
using pltest::DefectTableSpec;

// Two capitals, a yymmddhhmmss time (31 December 2023, 23:59:59) and 17 hex digits: 2 + 12 + 17 =
// 31.
const std::string kSerial = "AB231231235959"
                            "0123456789ABCDEF0"; // 31 characters, the zero byte follows

// The clock and GUID behind generated ids, fixed so that SerialChecksAndGeneratedIds can expect
// one exact string.
SerialIdSource fixedSource() {
    SerialIdSource s;
    s.localTime = [] {
        std::tm t{};
        // tm_year counts from 1900 and tm_mon from 0, so 123 and 11 mean December 2023.
        t.tm_year = 123;
        t.tm_mon = 11;
        t.tm_mday = 31;
        t.tm_hour = 23;
        t.tm_min = 59;
        t.tm_sec = 59;
        return t;
    };
    s.newGuid = [] {
        GUID g{};
        g.Data1 = 0x12345678;
        g.Data2 = 0x9ABC;
        g.Data3 = 0xDEF0;
        g.Data4[0] = 0xA7;
        return g;
    };
    return s;
}

// With high * 255 + low the first group holds (262, 515) and (264, 510), the second (4, 3). The
// lower y values come later, so the result shows whether the parser sorts.
std::vector<DefectTableSpec> twoTables() {
    // Table 0: three entries in two groups, unsorted; table 1: none.
    return {{3, {DefectGroup{1, 2, {5, 0}, {7, 9}}, DefectGroup{0, 0, {3}, {4}}}}, {0, {}}};
}

// Does nothing unless the environment variable is set, so an ordinary test run leaves no files. A
// seed with the same name is overwritten.
void writeSeed(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const char* dir = std::getenv("LUMIVEX_CORPUS_DIR");
    if (!dir) return;
    const std::filesystem::path p = std::filesystem::path(dir) / "fuzz_defect_block";
    std::filesystem::create_directories(p);
    std::ofstream(p / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(DefectTables, ParsesSortsAndTakesTheSerial) {
    DefectTables t(2, fixedSource());
    const auto block = defectBlock(defectTableData(twoTables()), kSerial);
    writeSeed("valid", block);
    t.OnReadDefect(block.data(), static_cast<std::uint32_t>(block.size()));
    // ASSERT rather than EXPECT, because the lines below index three entries and must not run on a
    // shorter table.
    ASSERT_EQ(t.table(0).count, 3);
    EXPECT_EQ(t.table(1).count, 0);
    const DefectEntry* e = t.table(0).entries.get();
    // Sorted by y then x: (4, 3), (264, 510), (262, 515).
    EXPECT_EQ(e[0].x, 4);
    EXPECT_EQ(e[0].y, 3);
    EXPECT_EQ(e[1].x, 264);
    EXPECT_EQ(e[1].y, 510);
    EXPECT_EQ(e[2].x, 262);
    EXPECT_EQ(e[2].y, 515);
    ASSERT_TRUE(t.serialPresent());
    EXPECT_EQ(std::string(t.serial()), kSerial);
}

// One bad table rejects the whole block: table 1 is well formed in the table cases and still ends
// at -1. That value marks rejected data, while 0 is a valid empty table. The overfull group brings
// two entries for n = 1, and the short table one entry for n = 2.
TEST(DefectTables, RejectedDataClearsEveryTable) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
    } cases[] = {
        {"count_mismatch", defectTableData(twoTables(), 1)},
        {"overfull_group", defectTableData({{1, {DefectGroup{0, 0, {1, 2}, {1, 2}}}}, {0, {}}})},
        {"short_table", defectTableData({{2, {DefectGroup{0, 0, {1}, {1}}}}, {0, {}}})},
        {"negative_n", defectTableData({{-1, {}}, {0, {}}})},
        {"huge_n", defectTableData({{0x8000, {}}, {0, {}}})},
        {"bad_version",
         [] {
             // Byte 0 of the unpacked data is its own version byte, separate from the '2' that
             // follows L in the block.
             auto d = defectTableData(twoTables());
             d[0] = '1';
             return d;
         }()},
    };
    for (const Case& c : cases) {
        DefectTables t(2, fixedSource());
        const auto block = defectBlock(c.data, kSerial);
        writeSeed(c.name, block);
        t.OnReadDefect(block.data(), static_cast<std::uint32_t>(block.size()));
        EXPECT_EQ(t.table(0).count, -1) << c.name;
        EXPECT_EQ(t.table(1).count, -1) << c.name;
        EXPECT_TRUE(t.serialPresent()) << c.name; // the serial id is taken before the tables
    }
}

// Offsets used here: L at 0, the version byte at 4, U at 5 and the bzip2 stream from 9.
TEST(DefectTables, LengthsAreCheckedAgainstTheBytesRead) {
    const auto good = defectBlock(defectTableData(twoTables()), kSerial);
    // Takes the block by value and returns the changed copy, so good stays intact for the next
    // case.
    auto setU32 = [](std::vector<std::uint8_t> b, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        return b;
    };
    // L beyond the bytes read: no table, no read past the block (AddressSanitizer watches).
    {
        DefectTables t(2, fixedSource());
        // In 32 bits 0xFFFFFFF0 + 32 becomes 16, which would pass as lying inside the block.
        auto b = setU32(good, 0, 0xFFFFFFF0u);
        t.OnReadDefect(b.data(), static_cast<std::uint32_t>(b.size()));
        EXPECT_EQ(t.table(0).count, -1);
        EXPECT_FALSE(t.serialPresent()); // 0xFFFFFFF0 + 32 wraps in 32 bits; the block is shorter
    }
    // U above 16 times the bytes read, U not matching the unpacked size, a truncated stream.
    for (auto b : {setU32(good, 5, 0x7FFFFFFF), setU32(good, 5, 5),
                   std::vector<std::uint8_t>(good.begin(), good.end() - 40)}) {
        // The real U is 25: 3 header bytes, 4 + 8 + 6 for table 0 and 4 for table 1. Cutting 40
        // bytes removes the 32-byte serial id and the last 8 bytes of the stream.
        DefectTables t(2, fixedSource());
        t.OnReadDefect(b.data(), static_cast<std::uint32_t>(b.size()));
        EXPECT_EQ(t.table(0).count, -1);
    }
    // L below 9 or a wrong version byte leaves tables and serial as they were.
    DefectTables t(2, fixedSource());
    // A good block goes in first, so the checks below tell what a bad one erases: the table count
    // falls to -1, but the serial id stays.
    t.OnReadDefect(good.data(), static_cast<std::uint32_t>(good.size()));
    auto shortL = setU32(good, 0, 8);
    t.OnReadDefect(shortL.data(), static_cast<std::uint32_t>(shortL.size()));
    EXPECT_EQ(t.table(0).count, -1); // cleared before the check, as every parse starts
    EXPECT_EQ(std::string(t.serial()), kSerial);
    // Four bytes hold L and nothing more, and the null pointer comes with a non-zero length.
    // Neither may disturb the stored serial id.
    t.OnReadDefect(good.data(), 4);
    t.OnReadDefect(nullptr, 100);
    EXPECT_EQ(std::string(t.serial()), kSerial);
}

// A malformed id does not count as missing: serialPresent() stays true and a generated id takes
// its place. Each refused case differs from kSerial in a single field.
TEST(DefectTables, SerialChecksAndGeneratedIds) {
    struct Case {
        std::string id;
        bool accepted;
    } cases[] = {
        {kSerial, true},
        {"AB231231235959"
         "0123456789aBCDEF0",
         false}, // lower-case hex digit
        {"AB101231235959"
         "0123456789ABCDEF0",
         false}, // year 10
        {"Ab231231235959"
         "0123456789ABCDEF0",
         false},
        {"AB231331235959"
         "0123456789ABCDEF0",
         false}, // month 13
        {"AB231231235960"
         "0123456789ABCDEF0",
         false}, // second 60
    };
    for (const Case& c : cases) {
        DefectTables t(2, fixedSource());
        const auto block = defectBlock(defectTableData(twoTables()), c.id);
        t.OnReadDefect(block.data(), static_cast<std::uint32_t>(block.size()));
        ASSERT_TRUE(t.serialPresent());
        // The generated id is QV, the fixed time, then 17 GUID digits: 12345678, 9ABC, DEF0 and 7,
        // the low digit of 0xA7.
        if (c.accepted)
            EXPECT_EQ(std::string(t.serial()), c.id);
        else
            EXPECT_EQ(std::string(t.serial()), "QV231231235959"
                                               "123456789ABCDEF07")
                << c.id;
        EXPECT_EQ(t.serial()[31], 0);
    }
    // Without the 32 trailing bytes no serial is reported, yet the tables still parse.
    DefectTables none(2, fixedSource());
    const auto block = defectBlock(defectTableData(twoTables()), "", false);
    none.OnReadDefect(block.data(), static_cast<std::uint32_t>(block.size()));
    EXPECT_FALSE(none.serialPresent());
    EXPECT_EQ(none.table(0).count, 3);
}

// The y values of the five entries differ, which lets the checks look entries up by y whatever
// order the parser leaves them in. Coordinates again come from high * 255 + low: 5 * 255 + 4 =
// 1279 and 3 * 255 + 192 = 957.
TEST(DefectTables, PreparingForAFrameAndSelecting) {
    // One table holding the edge cases of a 1280 x 960 frame.
    const auto data = defectTableData({{5,
                                        {DefectGroup{5, 0, {100}, {4}},    // x = 1279: last column
                                         DefectGroup{0, 0, {2}, {2}},      // (2, 2) interior
                                         DefectGroup{5, 3, {192}, {2}},    // (1277, 957)
                                         DefectGroup{5, 3, {193}, {3}},    // (1278, 958)
                                         DefectGroup{6, 0, {10}, {0}}}}}); // x = 1530, outside
    const auto block = defectBlock(data, kSerial);
    DefectTables t(1, fixedSource());
    t.OnReadDefect(block.data(), static_cast<std::uint32_t>(block.size()));
    ASSERT_EQ(t.table(0).count, 5);
    // Selecting also prepares the entries for the frame size. Entries that fall outside are marked
    // and not removed, so the active count stays 5.
    t.SelectDefectTable(0, false, false, 1280, 960);
    ASSERT_EQ(t.activeCount(), 5);
    const DefectEntry* e = t.activeEntries();
    // Falls back to the first entry when no y matches, so a lost entry shows up as a failed
    // expectation and not as a bad read.
    auto find = [&](int y) -> const DefectEntry& {
        for (int i = 0; i < 5; ++i)
            if (e[i].y == y) return e[i];
        return e[0];
    };
    EXPECT_EQ(find(2).interior, 1);
    EXPECT_EQ(find(957).x, 1277);
    EXPECT_EQ(find(957).interior, 1); // the rule: 1277 < 1278 and 957 < 958
    EXPECT_EQ(find(958).interior, 0);
    EXPECT_EQ(find(100).x, 0);
    EXPECT_EQ(find(100).interior, DEFECT_OUTSIDE);
    EXPECT_EQ(find(10).interior, DEFECT_OUTSIDE);
    // Prepared once: a second selection at another size keeps the coordinates.
    t.SelectDefectTable(0, false, false, 100, 100);
    EXPECT_EQ(find(957).x, 1277);

    // Of these four cases only index 1 with both flags set moves, to 2; the others keep their
    // index.
    EXPECT_EQ(DefectTables::TableIndex(1, true, true), 2u);
    EXPECT_EQ(DefectTables::TableIndex(1, true, false), 1u);
    EXPECT_EQ(DefectTables::TableIndex(0, true, true), 0u);
    EXPECT_EQ(DefectTables::TableIndex(3, false, true), 3u);
    // Only table 0 exists, so index 5 must drop the earlier selection and not leave its five
    // entries active.
    t.SelectDefectTable(5, false, false, 10, 10);
    EXPECT_EQ(t.activeCount(), 0);
}

// Holds what the test kernel received on its latest call. A call that never reaches the kernel
// leaves the old content, hence the clear() before checks that expect nothing.
std::vector<DefectEntry> g_repaired;

TEST(DefectRepair, GateAndEntriesCheckedAgainstEachFrame) {
    PLInitParam p = pltest::colourInit(8, 8);
    PLContext8* ctx = PL_Init<PLContext8>(&p);
    // RepairKernels() gives access to the shared table, so this assignment outlives the statement.
    // The lambda records the entries and leaves the pixels alone.
    RepairKernels().colorByte = [](std::int32_t n, const DefectEntry* e, int, int, std::uint8_t*,
                                   const RECT*) { g_repaired.assign(e, e + n); };
    // At 8 x 8 only (1, 1) and (7, 7) pass. The others have x or y past the edge, the outside
    // mark, or a negative x. At 4 x 4 only (1, 1) is left.
    const DefectEntry entries[] = {{1, 1, 0}, {7, 7, 0}, {8, 2, 0}, {2, 100, 0}, {0, 3, DEFECT_OUTSIDE},
                                   {-1, 2, 0}};
    std::vector<std::uint8_t> frame(64);
    g_repaired.clear();
    PL_RepairDefects(ctx, 6, entries, 8, 8, frame.data(), nullptr);
    ASSERT_EQ(g_repaired.size(), 2u);
    EXPECT_EQ(g_repaired[1].x, 7);
    // A smaller frame than the table was prepared for: fewer entries pass.
    PL_RepairDefects(ctx, 6, entries, 4, 4, frame.data(), nullptr);
    EXPECT_EQ(g_repaired.size(), 1u);
    // Defect flag clear, the switch off, or a format without repair: nothing.
    g_repaired.clear();
    // Each gate is closed alone and opened again before the next, so an empty result can be put
    // down to that one condition. The pixel format comes last and is not set back.
    ctx->params.flags &= ~PL_FLAG_DEFECT;
    PL_RepairDefects(ctx, 6, entries, 8, 8, frame.data(), nullptr);
    EXPECT_TRUE(g_repaired.empty());
    ctx->params.flags |= PL_FLAG_DEFECT;
    ctx->switches.defectFix = 0;
    PL_RepairDefects(ctx, 6, entries, 8, 8, frame.data(), nullptr);
    EXPECT_TRUE(g_repaired.empty());
    ctx->switches.defectFix = 1;
    ctx->pixelFormat = 8;
    PL_RepairDefects(ctx, 6, entries, 8, 8, frame.data(), nullptr);
    EXPECT_TRUE(g_repaired.empty());
    // Without this, later tests in the same process would record entries instead of repairing
    // pixels.
    RepairKernels() = DefaultRepairKernels();
    PL_Fini(ctx);
}

} // namespace

namespace {

TEST(DefectTables, ReadThroughTheDeviceSeam) {
    DefectTables t(2, fixedSource());
    // A reader that returns 0 bytes makes ReadDefectBlock report failure.
    EXPECT_FALSE(ReadDefectBlock(t, [](std::uint8_t*, std::uint32_t) { return 0u; }));
    const auto block = defectBlock(defectTableData(twoTables()), kSerial);
    EXPECT_TRUE(ReadDefectBlock(t, [&](std::uint8_t* buf, std::uint32_t cap) {
        EXPECT_EQ(cap, DEFECT_EEPROM_BYTES);
        std::copy(block.begin(), block.end(), buf);
        return static_cast<std::uint32_t>(block.size());
    }));
    EXPECT_EQ(t.table(0).count, 3);
    // A reader that claims more than the buffer holds is held to the buffer.
    EXPECT_TRUE(ReadDefectBlock(t, [&](std::uint8_t* buf, std::uint32_t) {
        // Copies only the real block but claims far more, so the table has to parse with whatever
        // else the buffer holds behind it.
        std::copy(block.begin(), block.end(), buf);
        return 0xFFFFFFFFu;
    }));
    EXPECT_EQ(t.table(0).count, 3);
}

} // namespace
