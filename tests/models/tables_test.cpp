// The register tables kept as data, checked by entry count and checksum against the tables they were
// transcribed from (CRC-32 over register and value of each entry, little-endian).
#include "core/catalog/model_table.h"
#include "models/common/helper_defaults.h"
#include "models/common/register_bus.h"
#include "models/kelp1/kelp1.h"
#include "models/kelp2/kelp2.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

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

// Line lengths of the V3 and older boards, every cell as the tables list them: per speed, the USB 3 then the
// USB 2 row; in each, resolution 0 in 16-bit / 8-bit mode, resolution 1 in 16-bit / 8-bit mode (one value
// where the table has one cell), resolution 2.
TEST(ModelTables, LineLengthsCellByCell) {
    const kelp1::HmaxRow v3[4][2] = {
        {{3984, 1980, 1800, 1800, 1800}, {47808, 23760, 10800, 10800, 5400}},
        {{2648, 1320, 1200, 1200, 1200}, {31776, 15840, 7200, 7200, 3600}},
        {{2048, 900, 900, 900, 960}, {24576, 10800, 5400, 5400, 2700}},
        {{1328, 660, 720, 600, 600}, {15936, 7920, 3600, 3600, 1800}},
    };
    const kelp1::HmaxRow old[4][2] = {
        {{3960, 1980, 1800, 1800, 1800}, {19800, 11880, 10800, 10800, 5400}},
        {{2640, 1320, 1200, 1200, 1200}, {18480, 10560, 7200, 7200, 3600}},
        {{1980, 900, 900, 900, 960}, {17160, 9240, 5400, 5400, 2700}},
        {{1320, 660, 720, 600, 600}, {15840, 7920, 3600, 3600, 1800}},
    };
    for (int speed = 0; speed < 4; ++speed)
        for (int bus = 0; bus < 2; ++bus) {
            SCOPED_TRACE("speed " + std::to_string(speed) + (bus ? " USB 2" : " USB 3"));
            for (const auto& [name, want, got] :
                 {std::tuple{"V3", v3[speed][bus], kelp1::kHmaxV3[speed][bus]},
                  std::tuple{"old", old[speed][bus], kelp1::kHmaxOld[speed][bus]}}) {
                EXPECT_EQ(got.res0Deep, want.res0Deep) << name;
                EXPECT_EQ(got.res0, want.res0) << name;
                EXPECT_EQ(got.res1Deep, want.res1Deep) << name;
                EXPECT_EQ(got.res1, want.res1) << name;
                EXPECT_EQ(got.res2, want.res2) << name;
            }
        }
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
