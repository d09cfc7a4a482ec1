// Lookups on the module's catalog: by product id, iteration, counts, short records.
#include "core/catalog/model_table.h"
#include "tests/core/catalog_expected_rows.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// Checks the module's own catalog, g_modelTable and g_modelCatalog, against the expected rows.
// Nothing is registered here, so the rows must be in place before the first test runs. Rows and
// records are compared by address, which shows that a lookup returns the catalog's own entry
// rather than an equal one. The tests only read, so their order doesn't matter.
TEST(CatalogLookup, ByProductId) {
    struct Case {
        std::uint16_t pid;
        int row; // -1: none
    };
    // Covers first and second ids of one row (0xb134 and 0xb136 both give row 7), the last row,
    // and ids without a row, among them the 0x0000 that fills an unused second slot.
    const Case cases[] = {
        {0xb136, 7},  {0xb134, 7},  {0x1367, 14}, {0x10fe, 14}, {0x11ea, 0},  {0x11eb, 1},
        {0x12c0, 53}, {0x1005, 51}, {0x1003, 12}, {0x0000, -1}, {0x1234, -1}, {0xffff, -1},
    };
    for (const Case& c : cases) {
        const ModelTableEntry* row = FindModelByProductId(c.pid);
        if (c.row < 0) {
            EXPECT_EQ(row, nullptr) << std::hex << c.pid;
        } else {
            EXPECT_EQ(row, &g_modelTable[c.row]) << std::hex << c.pid;
        }
    }
}

TEST(CatalogLookup, EveryProductIdFindsItsRow) {
    for (const ExpectedModelRow& e : kExpectedModelRows) {
        EXPECT_EQ(FindModelByProductId(e.pid0), &g_modelTable[e.row]) << e.row;
        if (e.pid1 != 0) {
            EXPECT_EQ(FindModelByProductId(e.pid1), &g_modelTable[e.row]) << e.row;
        }
        EXPECT_EQ(ModelRowIndex(&g_modelTable[e.row]), static_cast<std::size_t>(e.row));
    }
    const ModelTableEntry outside{};
    // A pointer that is not a table row, null included, gives the table size, one past the last
    // valid index.
    EXPECT_EQ(ModelRowIndex(&outside), kModelTableSize);
    EXPECT_EQ(ModelRowIndex(nullptr), kModelTableSize);
}

TEST(CatalogLookup, IterationVisitsEveryProductIdInRowAndSlotOrder) {
    std::vector<std::pair<std::size_t, std::uint16_t>> expected;
    for (const ExpectedModelRow& e : kExpectedModelRows) {
        expected.emplace_back(e.row, e.pid0);
        if (e.pid1 != 0) expected.emplace_back(e.row, e.pid1);
    }
    std::vector<std::pair<std::size_t, std::uint16_t>> seen;
    g_modelCatalog.ForEachProductId(
        [&](const ModelTableEntry& row, std::uint16_t pid) { seen.emplace_back(ModelRowIndex(&row), pid); });
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(seen.size(), 56u);
    EXPECT_EQ(RegisteredModelRows().size(), 54u);
    EXPECT_EQ(RegisteredModelRows().data(), g_modelTable.data());
}

TEST(CatalogLookup, Counts) {
    EXPECT_EQ(RegisteredModelRows().size(), 54u);
    EXPECT_EQ(ModelProductIdCount(), 56u);
    EXPECT_EQ(ModelFactoryCount(), 32u);

    std::set<std::string> factories;
    std::size_t pids = 0;
    for (const ExpectedModelRow& e : kExpectedModelRows) {
        factories.insert(e.factory);
        // The comparison adds 1 only for a row with a second id: 54 + 2 = 56.
        pids += 1 + (e.pid1 != 0);
    }
    EXPECT_EQ(factories.size(), 32u);
    EXPECT_EQ(pids, 56u);
    // Rows end at 53, so 54 is the first index without a name.
    EXPECT_EQ(ModelFactoryName(54), nullptr);
}

TEST(CatalogLookup, ShortRecordOfAFullRecord) {
    EXPECT_EQ(FindModelInfoV1(g_modelTable[7].info), g_modelTable[7].infoV1);
    EXPECT_EQ(FindModelInfoV1(g_modelTable[53].info), &g_modelCatalog.infoV1[53]);
    // A copy has equal contents but another address, so finding nothing for it shows that the
    // match is by address.
    const ModelInfo stranger = *g_modelTable[7].info;
    EXPECT_EQ(FindModelInfoV1(&stranger), nullptr);
    EXPECT_EQ(FindModelInfoV1(nullptr), nullptr);
}

} // namespace
