// The register tables kept as data, checked by entry count and checksum against the tables they were
// transcribed from (CRC-32 over register and value of each entry, little-endian).
#include "core/catalog/model_table.h"
#include "models/common/helper_defaults.h"
#include "models/common/register_bus.h"
#include "models/kelp1/kelp1.h"
#include "models/kelp2/kelp2.h"

#include <gtest/gtest.h>

namespace {

struct TableCase {
    const char* name;
    const RegPair* table;
    std::size_t count;
    std::size_t expectedCount;
    std::uint32_t crc;
};

TEST(ModelTables, CountAndChecksum) {
    const TableCase cases[] = {
        {"kelp2 sensor init", kelp2::kSensorInit, std::size(kelp2::kSensorInit), 166, 0x50ED1FA5u},
        {"kelp1 single trigger", kelp1::kSingleTriggerTable, std::size(kelp1::kSingleTriggerTable), 15,
         0xA823F9B9u},
        {"kelp1 long exposure", kelp1::kLongExposureTable, std::size(kelp1::kLongExposureTable), 12,
         0x57BDECADu},
    };
    for (const TableCase& c : cases) {
        EXPECT_EQ(c.count, c.expectedCount) << c.name;
        EXPECT_EQ(mdl::TableChecksum(c.table, c.count), c.crc) << c.name;
    }
    // The init table ends with its 5 ms sleep; the long-exposure stop is its first eight entries.
    EXPECT_EQ(kelp2::kSensorInit[165].reg, 0xFFFF);
    EXPECT_EQ(kelp2::kSensorInit[165].value, 5);
    EXPECT_EQ(kelp1::kLongExposureTable[kelp1::kLongExposureStopCount - 1].reg, 0x0000);
}

// Line lengths of the V3 and older boards, as the tables list them (USB 3 / USB 2 rows per speed).
TEST(ModelTables, LineLengths) {
    const kelp1::HmaxRow v3Speed3Usb2{15936, 7920, 3600, 3600, 1800};
    const kelp1::HmaxRow oldSpeed0Usb2{19800, 11880, 10800, 10800, 5400};
    EXPECT_EQ(kelp1::kHmaxV3[3][1].res0Deep, v3Speed3Usb2.res0Deep);
    EXPECT_EQ(kelp1::kHmaxV3[3][1].res2, v3Speed3Usb2.res2);
    EXPECT_EQ(kelp1::kHmaxOld[0][1].res0, oldSpeed0Usb2.res0);
    std::uint64_t v3 = 0, old = 0;
    for (int s = 0; s < 4; ++s)
        for (int b = 0; b < 2; ++b) {
            const kelp1::HmaxRow& a = kelp1::kHmaxV3[s][b];
            const kelp1::HmaxRow& o = kelp1::kHmaxOld[s][b];
            v3 += a.res0Deep + a.res0 + a.res1Deep + a.res1 + a.res2;
            old += o.res0Deep + o.res0 + o.res1Deep + o.res1 + o.res2;
        }
    EXPECT_EQ(v3, 274464u); // sums of the printed table, a single cell counted for both depths
    EXPECT_EQ(old, 206820u);
}

} // namespace

namespace {

// What the helper part of each model is built with, from the model's constants and catalog flags.
TEST(ModelDefaults, HelperDefaultsOfBothLines) {
    const HelperDefaults k1 = HelperDefaultsOf(kelp1::kSpecCV3, FindModelByProductId(0x11EA)->info->flags);
    EXPECT_EQ(k1.bayerPattern, 2);
    EXPECT_EQ(k1.defectTables, 3u);
    EXPECT_EQ(k1.frameBufferBytes, 32842944u);
    EXPECT_EQ(k1.blackLevel, 48); // 12-bit
    EXPECT_EQ(k1.speed, 3);
    EXPECT_EQ(k1.expoMin, 150u);
    EXPECT_EQ(k1.gainMax, 2000);
    EXPECT_EQ(k1.videoModeTime, 10000u);
    const HelperDefaults k2 = HelperDefaultsOf(kelp2::kSpecM, FindModelByProductId(0x124D)->info->flags);
    EXPECT_EQ(k2.bayerPattern, 4);
    EXPECT_EQ(k2.defectTables, 1u);
    EXPECT_EQ(k2.gainMax, 25000);
    EXPECT_EQ(k2.speed, 2);
    EXPECT_EQ(k2.aeMaxTime, 350000u);
    // Several deep depths: the lowest one decides.
    EXPECT_EQ(BlackLevelDefault(ModelFlag::Raw16 | ModelFlag::Raw12), 48);
    EXPECT_EQ(BlackLevelDefault(ModelFlag::Raw14 | ModelFlag::Raw10), 12);
    EXPECT_EQ(BlackLevelDefault(ModelFlag::Raw8), 3);
}

} // namespace
