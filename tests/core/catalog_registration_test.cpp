// Registration on a private catalog: the derived flags, the filled records, a full table.
#include "core/catalog/model_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// Builds a valid declaration with two previews, which each test then varies. A `pid1` of 0 leaves
// the second product id slot empty.
ModelDeclaration Declare(std::uint64_t flags, bool usb2, std::uint16_t pid0 = 0x1000,
                         std::uint16_t pid1 = 0) {
    // Value-initialised, so that whatever is not set below, such as the resolutions past the
    // second, is zero. The checks for empty entries count on that.
    ModelDeclaration d{};
    d.name = LVX_W("Test1C");
    d.flags = flags;
    d.usb2 = usb2;
    d.previewCount = 2;
    d.res[0] = {1280, 960};
    d.res[1] = {640, 480};
    d.pid[0] = pid0;
    d.pid[1] = pid1;
    d.maxFan = 1;
    d.maxSpeed = 3;
    d.pixelWidth = 3.75f;
    d.pixelHeight = 3.75f;
    d.factoryName = "ImplTest1C::Create";
    return d;
}

TEST(CatalogRegistration, DerivedFlags) {
    struct Case {
        const char* what;
        std::uint64_t declared;
        bool usb2;
        std::uint64_t seen;
    };
    // The last-but-one case traced: 0x802000047 has bits 0, 1, 2, 6, 25 and 35. On a USB 2 row bit
    // 6 becomes bit 8 (0x47 to 0x107), bit 25 adds bit 24, bit 35 adds bit 26, and bits 1 and 2
    // add bit 36, which gives 0x1807000107.
    const Case cases[] = {
        {"USB 3 row keeps bit 6", 0x836b24c9, false, 0x836b24c9},
        {"USB 2 row trades bit 6 for bit 8", 0x836b24c9, true, 0x836b2589},
        {"USB 2 row without bit 6 unchanged", 0x80402219, true, 0x80402219},
        {"bit 25 brings bit 24", 0x02000001, false, 0x03000001},
        {"bit 35 brings bit 26", 0x800000001, false, 0x804000001},
        {"bit 35 with bit 26 already set", 0x804000001, false, 0x804000001},
        {"bit 2 brings bit 36", 0x5, false, 0x1000000005},
        {"bit 1 brings bit 36", 0x3, false, 0x1000000003},
        {"all rules at once on a USB 2 row", 0x802000047, true, 0x1807000107},
        {"high bits pass through", 0x180876b84c9, false, 0x180876b84c9},
    };
    for (const Case& c : cases) {
        // A new catalog for each case, so that the declaration just registered is the one in row
        // 0.
        auto cat = std::make_unique<ModelCatalog>();
        ASSERT_TRUE(cat->Register(Declare(c.declared, c.usb2))) << c.what;
        EXPECT_EQ(cat->rows[0].info->flags, c.seen)
            << c.what << std::hex << " got 0x" << cat->rows[0].info->flags;
        // The short record holds the low 32 bits only: 0x1000000005 is seen there as 0x5, without
        // the derived bit 36.
        EXPECT_EQ(cat->rows[0].infoV1->flags, static_cast<std::uint32_t>(c.seen & 0xffffffffu)) << c.what;
        // Checks the rules apart from registration too, which tells a wrong derivation from a
        // wrong copy into the records.
        EXPECT_EQ(DeriveModelFlags(c.declared, c.usb2), c.seen) << c.what;
    }
}

TEST(CatalogRegistration, FillsTheFirstEmptyRowFromItsOwnPoolEntry) {
    auto cat = std::make_unique<ModelCatalog>();
    // Takes row 0, so that the declaration under test lands in row 1 and a mix-up of row and pool
    // indices would show.
    ASSERT_TRUE(cat->Register(Declare(0x1, false, 0x1111)));
    ModelDeclaration d = Declare(0x10876b24c9, true, 0x2222, 0x3333);
    ASSERT_TRUE(cat->Register(d));

    const ModelTableEntry& row = cat->rows[1];
    EXPECT_EQ(row.info, &cat->info[1]);
    EXPECT_EQ(row.infoV1, &cat->infoV1[1]);
    EXPECT_EQ(row.pid[0], 0x2222);
    EXPECT_EQ(row.pid[1], 0x3333);
    EXPECT_EQ(row.pid[2], 0);
    // Registering sets no factory pointer, although the declaration carries a factory name.
    EXPECT_EQ(row.factory, nullptr);

    const ModelInfo& mi = cat->info[1];
    // Compares pointers, not text: the record points at the declaration's string, which must
    // therefore outlive the catalog.
    EXPECT_EQ(mi.name, d.name);
    // Bit 36 is already declared here; only the trade of bit 6 for bit 8 changes the value, 0x24c9
    // to 0x2589 in the low half.
    EXPECT_EQ(mi.flags, 0x10876b2589ull);
    EXPECT_EQ(mi.maxSpeed, 3u);
    EXPECT_EQ(mi.maxFan, 1u);
    EXPECT_EQ(mi.previewCount, 2u);
    EXPECT_EQ(mi.stillCount, 0u);
    EXPECT_EQ(mi.ioCount, 0u);
    EXPECT_EQ(mi.pixelWidth, 3.75f);
    EXPECT_EQ(mi.pixelHeight, 3.75f);
    EXPECT_EQ(mi.res[0].width, 1280u);
    EXPECT_EQ(mi.res[1].height, 480u);
    for (std::size_t i = 2; i < kModelMaxResolutions; ++i)
        EXPECT_EQ(mi.res[i].width | mi.res[i].height, 0u) << i;

    const ModelInfoV1& v1 = cat->infoV1[1];
    EXPECT_EQ(v1.name, d.name);
    EXPECT_EQ(v1.flags, 0x876b2589u);
    EXPECT_EQ(v1.maxSpeed, 3u);
    EXPECT_EQ(v1.previewCount, 2u);
    EXPECT_EQ(v1.stillCount, 0u);
    // A byte comparison, so both records must lay out their resolutions alike over the length of
    // the short record's array.
    EXPECT_EQ(std::memcmp(v1.res, mi.res, sizeof v1.res), 0);

    EXPECT_EQ(cat->RegisteredRows().size(), 2u);
    // Looks up the second id of the row, since a search of the first slot alone would miss it.
    EXPECT_EQ(cat->FindByProductId(0x3333), &cat->rows[1]);
    EXPECT_EQ(cat->FindInfoV1(&cat->info[1]), &cat->infoV1[1]);
}

TEST(CatalogRegistration, ResolutionsBeyondTheCountStayZero) {
    auto cat = std::make_unique<ModelCatalog>();
    ModelDeclaration d = Declare(0x1, false);
    // Lowers the count below the number of filled entries: registration has to copy by the count,
    // not by what the array holds.
    d.previewCount = 1;
    d.res[1] = {999, 999}; // not part of the declaration's count
    ASSERT_TRUE(cat->Register(d));
    EXPECT_EQ(cat->info[0].res[1].width, 0u);
    EXPECT_EQ(cat->infoV1[0].res[1].height, 0u);
}

TEST(CatalogRegistration, TheFirstRowWithAProductIdWins) {
    auto cat = std::make_unique<ModelCatalog>();
    ASSERT_TRUE(cat->Register(Declare(0x1, false, 0x4444)));
    // Repeats 0x4444 in the second slot of a later row. Registration accepts the duplicate, and
    // the lookup answers with the lower row.
    ASSERT_TRUE(cat->Register(Declare(0x1, false, 0x5555, 0x4444)));
    EXPECT_EQ(cat->FindByProductId(0x4444), &cat->rows[0]);
    EXPECT_EQ(cat->FindByProductId(0x5555), &cat->rows[1]);
    // Zero marks an unused slot, and both rows have such slots, so a lookup of 0 must not match
    // them.
    EXPECT_EQ(cat->FindByProductId(0), nullptr);
}

TEST(CatalogRegistration, RefusesWhatTheTableCannotHold) {
    auto cat = std::make_unique<ModelCatalog>();
    ModelDeclaration tooMany = Declare(0x1, false);
    tooMany.previewCount = kModelMaxResolutions + 1;
    EXPECT_FALSE(cat->Register(tooMany));
    ModelDeclaration none = Declare(0x1, false);
    none.previewCount = 0;
    EXPECT_FALSE(cat->Register(none));
    // A refused declaration must not use up a row.
    EXPECT_EQ(cat->RegisteredRows().size(), 0u);

    // Ids start at 1 because 0 stands for an empty slot; row i therefore gets id i + 1.
    for (std::size_t i = 0; i < kModelTableSize; ++i)
        ASSERT_TRUE(cat->Register(Declare(0x1, false, static_cast<std::uint16_t>(i + 1))));
    EXPECT_EQ(cat->RegisteredRows().size(), kModelTableSize);
    EXPECT_FALSE(cat->Register(Declare(0x1, false, 0xfff0)));
    EXPECT_EQ(cat->FindByProductId(0xfff0), nullptr);
    // The last row still has the id from the loop, so the refused registration did not write over
    // it.
    EXPECT_EQ(cat->rows[kModelTableSize - 1].pid[0], kModelTableSize);
}

TEST(CatalogRegistration, AnEmptyCatalogHasNoRows) {
    auto cat = std::make_unique<ModelCatalog>();
    EXPECT_TRUE(cat->RegisteredRows().empty());
    EXPECT_EQ(cat->FindByProductId(0x11ea), nullptr);
    int visits = 0;
    cat->ForEachProductId([&](const ModelTableEntry&, std::uint16_t) { ++visits; });
    EXPECT_EQ(visits, 0);
}

} // namespace
