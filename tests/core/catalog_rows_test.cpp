// Every row of the module's catalog against the camera line-up: records, flags, counts, pools.
#include "core/catalog/model_table.h"
#include "tests/core/catalog_expected_rows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Gives a null name a printable form, so that a missing name shows up as a failed comparison.
std::string Utf8(const plat::wchar16* s) {
    return s ? plat::toUtf8(s) : std::string("(null)");
}

// Joins the previews in order, for example "1280x960,640x480", so that one string comparison
// covers their count, order and sizes. The second bound keeps a wrong count from reading past the
// array.
std::string PreviewList(const ModelInfo& mi) {
    std::string s;
    for (std::uint32_t i = 0; i < mi.previewCount && i < kModelMaxResolutions; ++i) {
        if (!s.empty()) s += ',';
        s += std::to_string(mi.res[i].width) + 'x' + std::to_string(mi.res[i].height);
    }
    return s;
}

// A reader at static-initialisation time of another file already sees the whole catalog.
const std::size_t kRowsSeenAtStartUp = RegisteredModelRows().size();
// This id belongs to row 53, the last one filled, so finding it here needs the complete table. C++
// leaves the order of dynamic initialisation between source files open, so a catalog filled that
// way could still be empty at this point.
const ModelTableEntry* const kRowSeenAtStartUp = FindModelByProductId(0x12c0);

TEST(CatalogRows, EveryRowHoldsItsDeclaredRecord) {
    // Ties the expected table to the number of rows, so that a row dropped from it cannot go
    // unchecked.
    ASSERT_EQ(std::size(kExpectedModelRows), 54u);
    for (const ExpectedModelRow& e : kExpectedModelRows) {
        SCOPED_TRACE("row " + std::to_string(e.row) + " " + e.name);
        const ModelTableEntry& row = g_modelTable[e.row];
        // These two must be ASSERTs, as the records are dereferenced below.
        ASSERT_NE(row.info, nullptr);
        ASSERT_NE(row.infoV1, nullptr);
        EXPECT_EQ(row.pid[0], e.pid0);
        EXPECT_EQ(row.pid[1], e.pid1);
        EXPECT_EQ(row.pid[2], 0);
        // The factory is looked up by row index and compared by name.
        EXPECT_STREQ(ModelFactoryName(e.row), e.factory);

        const ModelInfo& mi = *row.info;
        EXPECT_EQ(Utf8(mi.name), e.name);
        EXPECT_EQ(mi.flags, e.flags) << std::hex << mi.flags << " vs " << e.flags;
        EXPECT_EQ(mi.maxSpeed, e.maxSpeed);
        EXPECT_EQ(mi.maxFan, e.maxFan);
        EXPECT_EQ(mi.stillCount, 0u);
        EXPECT_EQ(mi.ioCount, 0u);
        // The expected size is brought to float first, so that both sides are rounded alike and
        // can be compared exactly, without a tolerance.
        EXPECT_EQ(mi.pixelWidth, static_cast<float>(e.pixelSize));
        EXPECT_EQ(mi.pixelHeight, static_cast<float>(e.pixelSize));
        EXPECT_EQ(PreviewList(mi), e.preview);
        ASSERT_GE(mi.previewCount, 1u);
        ASSERT_LE(mi.previewCount, kModelMaxResolutions);
        // Entries past the count must be zero in both dimensions; a leftover size there would be a
        // resolution nobody declared.
        for (std::uint32_t i = mi.previewCount; i < kModelMaxResolutions; ++i) {
            EXPECT_EQ(mi.res[i].width, 0u) << "entry " << i;
            EXPECT_EQ(mi.res[i].height, 0u) << "entry " << i;
        }

        const ModelInfoV1& v1 = *row.infoV1;
        // The same pointer, not just equal text: both records share one string.
        EXPECT_EQ(v1.name, mi.name);
        EXPECT_EQ(v1.flags, e.flagsV1);
        EXPECT_EQ(v1.maxSpeed, e.maxSpeed);
        EXPECT_EQ(v1.previewCount, mi.previewCount);
        EXPECT_EQ(v1.stillCount, 0u);
        EXPECT_EQ(std::memcmp(v1.res, mi.res, sizeof v1.res), 0);
    }
}

// Row i must use entry i of both pools. Past the 54 declared rows, the table and the long record's
// name and flags must still be empty.
TEST(CatalogRows, RowsUseTheirOwnPoolEntryAndTheRestIsEmpty) {
    for (std::size_t i = 0; i < kModelTableSize; ++i) {
        const ModelTableEntry& row = g_modelTable[i];
        if (i < 54) {
            EXPECT_EQ(row.info, &g_modelCatalog.info[i]) << i;
            EXPECT_EQ(row.infoV1, &g_modelCatalog.infoV1[i]) << i;
        } else {
            EXPECT_EQ(row.info, nullptr) << i;
            EXPECT_EQ(row.infoV1, nullptr) << i;
            EXPECT_EQ(row.factory, nullptr) << i;
            EXPECT_EQ(row.pid[0] | row.pid[1] | row.pid[2], 0) << i;
            EXPECT_EQ(g_modelCatalog.info[i].name, nullptr) << i;
            EXPECT_EQ(g_modelCatalog.info[i].flags, 0u) << i;
        }
    }
}

// Relies on the table's order: a row whose name ends in "(USB2.0)" stands directly behind its USB
// 3 twin. Inserting a row between the two breaks this test. The loop starts at 1 because it looks
// back one row.
TEST(CatalogRows, Usb2RowsDifferFromTheirUsb3TwinOnlyInTheLinkBits) {
    int twins = 0;
    for (std::size_t i = 1; i < 54; ++i) {
        const ModelInfo& usb2 = *g_modelTable[i].info;
        const std::string name = Utf8(usb2.name);
        const std::string suffix = "(USB2.0)";
        // The length check comes first, as the subtraction below would wrap round for a name
        // shorter than the suffix.
        if (name.size() <= suffix.size() ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        ++twins;
        SCOPED_TRACE(name);
        const ModelInfo& usb3 = *g_modelTable[i - 1].info;
        EXPECT_EQ(Utf8(usb3.name) + suffix, name);
        EXPECT_EQ(usb3.flags & (ModelFlag::Usb3 | ModelFlag::Usb3OnUsb2), ModelFlag::Usb3);
        EXPECT_EQ(usb2.flags & (ModelFlag::Usb3 | ModelFlag::Usb3OnUsb2), ModelFlag::Usb3OnUsb2);
        // XOR leaves just the bits that differ, so every other flag has to be equal. With the
        // values of rows 0 and 1, 0x836b24c9 ^ 0x836b2589 = 0x140, which is bits 6 and 8.
        EXPECT_EQ(usb2.flags ^ usb3.flags, ModelFlag::Usb3 | ModelFlag::Usb3OnUsb2);
        EXPECT_EQ(usb2.maxSpeed, usb3.maxSpeed);
        EXPECT_EQ(usb2.maxFan, usb3.maxFan);
        EXPECT_EQ(usb2.pixelWidth, usb3.pixelWidth);
        EXPECT_EQ(std::memcmp(usb2.res, usb3.res, sizeof usb2.res), 0);
        EXPECT_STREQ(ModelFactoryName(i), ModelFactoryName(i - 1));
    }
    // Without this count the test would pass even if no name matched the suffix.
    EXPECT_EQ(twins, 22);
}

TEST(CatalogRows, TheUsb2RowsAreTheUsb2VariantsAndThePilotLine) {
    // These rows are declared as USB 2 but have no suffix in their names, so they are listed by
    // hand.
    const std::string pilotLine[] = {"Pilot1C", "Pilot1M", "Pilot1bC", "Pilot1bM", "Pilot2C", "Pilot2M"};
    const auto declared = ModelDeclarations();
    ASSERT_EQ(declared.size(), 54u);
    for (const ModelDeclaration& d : declared) {
        const std::string name = Utf8(d.name);
        bool usb2 = name.size() > 8 && name.compare(name.size() - 8, 8, "(USB2.0)") == 0;
        for (const std::string& pilot : pilotLine)
            usb2 = usb2 || name == pilot;
        // Checked both ways: a listed or suffixed row must be declared USB 2, and no other row may
        // be.
        EXPECT_EQ(d.usb2, usb2) << name;
    }
}

TEST(CatalogRows, FlagRelationsHoldOnEveryRow) {
    for (const ModelTableEntry& row : RegisteredModelRows()) {
        const std::uint64_t f = row.info->flags;
        SCOPED_TRACE(Utf8(row.info->name));
        EXPECT_TRUE(f & ModelFlag::Base);
        EXPECT_FALSE(f & (ModelFlag::Legacy1 | ModelFlag::Legacy2));
        EXPECT_FALSE((f & ModelFlag::Usb3) && (f & ModelFlag::Usb3OnUsb2));
        // Holds in one direction only: a row may have NoCpuThreads without Flush. The same goes
        // for the pair below.
        if (f & ModelFlag::Flush) {
            EXPECT_TRUE(f & ModelFlag::NoCpuThreads);
        }
        if (f & ModelFlag::ConvGainHdr) {
            EXPECT_TRUE(f & ModelFlag::ConvGain);
        }
        // This one holds both ways: a fan flag without speeds fails, and so do speeds without the
        // flag.
        EXPECT_EQ((f & ModelFlag::Fan) != 0, row.info->maxFan > 0);
        // Bit 44 is the highest that a row may use.
        EXPECT_EQ(f >> 45, 0u);
    }
}

TEST(CatalogRows, TheCatalogIsCompleteBeforeAnyStaticInitialiserRuns) {
    EXPECT_EQ(kRowsSeenAtStartUp, 54u);
    EXPECT_EQ(kRowSeenAtStartUp, &g_modelTable[53]);
}

// Rows whose registered flags differ from what they declare, and the rows that share a display name.
TEST(CatalogRows, SingledOutRows) {
    // Rows 0 and 1: declared alike; row 1 trades bit 6 for bit 8.
    EXPECT_EQ(g_modelTable[0].info->flags, 0x836b24c9u);
    // Plain arithmetic works as the trade because bit 6 is set and bit 8 clear in the declared
    // value; the result is 0x836b2589.
    EXPECT_EQ(g_modelTable[1].info->flags, 0x836b24c9u - 0x40u + 0x100u);
    // Row 37: bit 36 does not reach the short record.
    EXPECT_EQ(g_modelTable[37].info->flags, 0x10876b24c9ull);
    EXPECT_EQ(g_modelTable[37].infoV1->flags, 0x876b24c9u);
    // Row 6: a USB 2 row declared without bit 6 keeps its flags.
    EXPECT_EQ(g_modelTable[6].info->flags, 0x80402219u);
    // Row 13: exactly one preview resolution.
    EXPECT_EQ(g_modelTable[13].info->previewCount, 1u);
    EXPECT_EQ(g_modelTable[13].info->res[0].width, 1920u);
    EXPECT_EQ(g_modelTable[13].info->res[0].height, 1080u);
    EXPECT_EQ(g_modelTable[13].info->res[1].width, 0u);
    EXPECT_EQ(g_modelTable[13].info->res[1].height, 0u);
    // Duplicate display names are kept as they are.
    EXPECT_EQ(Utf8(g_modelTable[2].info->name), "Brisk1C");
    // A display name therefore does not identify a row; use the row index or a product id.
    EXPECT_EQ(Utf8(g_modelTable[21].info->name), "Brisk1C");
    EXPECT_EQ(Utf8(g_modelTable[12].info->name), Utf8(g_modelTable[51].info->name));
}

} // namespace
