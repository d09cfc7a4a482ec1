// The constant data of the Kelp3, Kelp4 and Dune models: resolutions, model constants, start-up tables,
// line-length tables and readout-mode tables.
#include "models/dune_board/dune_board.h"

#include "models/dune_board/readout_tables.h"

namespace dune {

const RegPair kCoolerStart[7] = {{0xFFFF, 20}, {0xB100, 0},  {0xFFFF, 20}, {0xD000, 0},
                                 {0xFFFF, 20}, {0xA000, 48}, {0xFFFF, 20}};

const ResolutionEntry kKelp3Resolutions[3] = {{6224, 4168, 1, 1}, {3104, 2084, 2, 1}, {2064, 1386, 3, 1}};
const ResolutionEntry kKelp4Resolutions[3] = {{3008, 3008, 1, 1}, {1488, 1500, 2, 1}, {992, 998, 3, 1}};
const ResolutionEntry kDune1Resolutions[3] = {{9568, 6380, 1, 1}, {4784, 3190, 2, 1}, {3184, 2124, 3, 1}};
const ResolutionEntry kDune2Resolutions[3] = {{6064, 4040, 1, 1}, {3024, 2012, 2, 1}, {2016, 1342, 3, 1}};

namespace {

const std::int32_t kKelp3Rates[3] = {14, 37, 110};
const std::int32_t kKelp4Rates[3] = {40, 60, 180};
const std::int32_t kDune1Rates[3] = {6, 20, 55};
const std::int32_t kDune2Rates[3] = {40, 15, 116};

// ---- start-up tables ----

const RegPair kKelp3Startup[12] = {
    {0xFFFF, 100},         Bridge(0, 0x42, 0x00), Bridge(0, 0x43, 0x00), Bridge(0, 0x44, 0x00),
    Bridge(0, 0x45, 0x00), Bridge(1, 0xEE, 0x01), Bridge(0, 0x00, 0x04), Bridge(0, 0x03, 0x10),
    Bridge(0, 0x07, 0x01), Bridge(0, 0x51, 0x08), Bridge(1, 0x13, 0x00), {0xBF00, 0x00EE},
};
const RegPair kKelp4Startup[12] = {
    {0xFFFF, 256},         Bridge(0, 0x40, 0x00), Bridge(0, 0x41, 0x00), Bridge(0, 0x42, 0x00),
    Bridge(0, 0x43, 0x00), Bridge(1, 0x9E, 0x01), Bridge(0, 0x00, 0x04), Bridge(0, 0x02, 0x10),
    Bridge(0, 0x05, 0x01), Bridge(0, 0xAE, 0x01), Bridge(1, 0x13, 0x00), {0xBF00, 0x009E},
};
const RegPair kDune1Startup[12] = {
    {0xFFFF, 100},         Bridge(0, 0x40, 0x00), Bridge(0, 0x41, 0x00), Bridge(0, 0x42, 0x00),
    Bridge(0, 0x43, 0x00), Bridge(1, 0x9E, 0x01), Bridge(0, 0x00, 0x04), Bridge(0, 0x02, 0x10),
    Bridge(0, 0x05, 0x01), Bridge(0, 0x4F, 0x08), Bridge(1, 0x13, 0x00), {0xBF00, 0x009E},
};
const RegPair kDune2Startup[13] = {
    Bridge(0, 0x5C, 0x00), Bridge(0, 0x5D, 0x00), Bridge(0, 0xE9, 0x80), Bridge(0, 0xD9, 0x60),
    Bridge(4, 0xE6, 0x00), Bridge(0, 0xC5, 0x00), Bridge(0, 0xC6, 0x00), Bridge(0, 0x00, 0x04),
    Bridge(0, 0xCA, 0x01), Bridge(0, 0x02, 0x00), Bridge(0, 0x03, 0x01), Bridge(0, 0x43, 0x02),
    Bridge(0, 0xCE, 0x00),
};

// ---- line lengths: [speed][USB 3.0, USB 2.0][resolution][8-bit, 16-bit][normal, low noise] ----

constexpr LineTable kKelp3Lines = {
    {{{{2400, 2400}, {5000, 10000}}, {{1812, 1812}, {4800, 4800}}, {{908, 908}, {1580, 1580}}},
     {{{29500, 29500}, {59000, 59000}}, {{9600, 9600}, {19200, 19200}}, {{6250, 6250}, {12500, 12500}}}},
    {{{{1606, 1606}, {3346, 6692}}, {{1212, 1212}, {1606, 1606}}, {{608, 608}, {1058, 1058}}},
     {{{19000, 19000}, {38000, 38000}}, {{6400, 6400}, {12800, 12800}}, {{4150, 4150}, {8300, 8300}}}},
    {{{{1200, 1200}, {2500, 5000}}, {{906, 906}, {1200, 1200}}, {{454, 454}, {790, 790}}},
     {{{14400, 14400}, {28800, 28800}}, {{4712, 4712}, {9424, 9424}}, {{2952, 2952}, {5904, 5904}}}},
};
constexpr LineTable kKelp4Lines = {
    {{{{1180, 1720}, {2360, 3560}}, {{1500, 1500}, {1500, 1500}}, {{740, 740}, {740, 740}}},
     {{{14160, 14160}, {28320, 28320}}, {{7080, 7080}, {14160, 14160}}, {{4440, 4440}, {8880, 8880}}}},
    {{{{790, 1152}, {1580, 2384}}, {{1004, 1004}, {1004, 1004}}, {{496, 496}, {496, 496}}},
     {{{9480, 9480}, {18960, 18960}}, {{4740, 4740}, {9480, 9480}}, {{2972, 2972}, {5944, 5944}}}},
    {{{{590, 860}, {1180, 1780}}, {{750, 750}, {750, 750}}, {{370, 370}, {370, 370}}},
     {{{7080, 7080}, {14160, 14160}}, {{3540, 3540}, {7080, 7080}}, {{2220, 2220}, {4440, 4440}}}},
};
// Full resolution: the base c of the width rule.
constexpr LineTable kDune1Lines = {
    {{{{3600, 3600}, {7200, 12000}}, {{2400, 2400}, {4800, 4800}}, {{1200, 1200}, {2200, 2200}}},
     {{{29500, 29500}, {59000, 59000}}, {{9600, 9600}, {19200, 19200}}, {{6250, 6250}, {12500, 12500}}}},
    {{{{2400, 2400}, {4800, 9000}}, {{1700, 1700}, {3400, 3400}}, {{800, 800}, {1600, 1600}}},
     {{{19000, 19000}, {38000, 38000}}, {{6400, 6400}, {12800, 12800}}, {{4150, 4150}, {8300, 8300}}}},
    {{{{1800, 1800}, {3600, 5800}}, {{1180, 1180}, {2360, 2360}}, {{600, 600}, {1100, 1100}}},
     {{{14400, 14400}, {28800, 28800}}, {{4712, 4712}, {9424, 9424}}, {{2952, 2952}, {5904, 5904}}}},
};
constexpr LineTable kDune2Lines = {
    {{{{2200, 2200}, {4400, 4400}}, {{1500, 1500}, {3000, 3000}}, {{800, 800}, {1600, 1600}}},
     {{{14160, 14160}, {28320, 28320}}, {{7080, 7080}, {14160, 14160}}, {{4440, 4440}, {8880, 8880}}}},
    {{{{1650, 1650}, {3300, 3300}}, {{1200, 1200}, {2400, 2400}}, {{600, 600}, {1200, 1200}}},
     {{{9480, 9480}, {18960, 18960}}, {{4740, 4740}, {9480, 9480}}, {{2972, 2972}, {5944, 5944}}}},
    {{{{950, 950}, {1900, 1900}}, {{900, 900}, {1800, 1800}}, {{450, 450}, {800, 800}}},
     {{{7080, 7080}, {14160, 14160}}, {{3540, 3540}, {7080, 7080}}, {{2220, 2220}, {4440, 4440}}}},
};

template <std::size_t N> constexpr Table T(const std::array<RegPair, N>& a) {
    return Table{a.data(), N};
}

constexpr ModelSpec Spec(const char* name, std::uint8_t bayer, std::uint32_t frameBytes,
                         const ResolutionEntry* r, const std::int32_t* rates, std::uint16_t gainMax,
                         std::uint32_t hmax, std::uint8_t cg, std::int32_t yAlign, std::int32_t minHeight) {
    return ModelSpec{name,
                     bayer,
                     frameBytes,
                     r[0].width,
                     r[0].height,
                     r,
                     3,
                     rates,
                     100,
                     3600000000u,
                     10000,
                     100,
                     gainMax,
                     100,
                     2,
                     hmax,
                     cg,
                     1,
                     kPacketSize,
                     1,
                     {0x1291, 2000, 100},
                     false,
                     {16, yAlign, 96, minHeight},
                     1};
}

} // namespace

const DuneSpec kKelp3{Group::Kelp3,
                      56,
                      0x18,
                      1,
                      {kKelp3Startup, 12},
                      {T(kKelp3Full[0]), T(kKelp3Full[1]), T(kKelp3Full[2]), T(kKelp3Full[3])},
                      {T(kKelp3Bin2), T(kKelp3Bin3)},
                      &kKelp3Lines,
                      16,
                      0x03,
                      0xEE,
                      true};
const DuneSpec kKelp4C{Group::Kelp4C,
                       48,
                       0x16,
                       2,
                       {kKelp4Startup, 12},
                       {T(kKelp4Full16[0]), T(kKelp4Full16[1]), T(kKelp4Full8[0]), T(kKelp4Full8[1])},
                       {T(kKelp4Bin[0]), T(kKelp4Bin[1])},
                       &kKelp4Lines,
                       14,
                       0x02,
                       0x9E,
                       false};
const DuneSpec kDune1{Group::Dune1,
                      60,
                      0x16,
                      1,
                      {kDune1Startup, 12},
                      {T(kDune1Full[0]), T(kDune1Full[1]), T(kDune1Full[2]), T(kDune1Full[3])},
                      {T(kDune1Bin[0]), T(kDune1Bin[1])},
                      &kDune1Lines,
                      16,
                      0x02,
                      0x9E,
                      false};
const DuneSpec kDune2C{Group::Dune2C,
                       56,
                       0x05,
                       1,
                       {kDune2Startup, 13},
                       {T(kDune2Tables[0]), T(kDune2Tables[0]), T(kDune2Tables[0]), T(kDune2Tables[0])},
                       {T(kDune2Tables[1]), T(kDune2Tables[2])},
                       &kDune2Lines,
                       14,
                       0x02,
                       0x9E,
                       false};

const ModelSpec kSpecKelp3C =
    Spec("CKelp3C", 1, 51896736, kKelp3Resolutions, kKelp3Rates, 10000, 1200, 1, 4, 32);
const ModelSpec kSpecKelp3M =
    Spec("CKelp3M", 4, 51896736, kKelp3Resolutions, kKelp3Rates, 10000, 1200, 1, 4, 32);
const ModelSpec kSpecKelp4C =
    Spec("CKelp4C", 1, 18103168, kKelp4Resolutions, kKelp4Rates, 15000, 1000, 0, 12, 24);
const ModelSpec kSpecDune1C =
    Spec("CDune1C", 1, 122107840, kDune1Resolutions, kDune1Rates, 15000, 1200, 1, 4, 32);
const ModelSpec kSpecDune1M =
    Spec("CDune1M", 4, 122107840, kDune1Resolutions, kDune1Rates, 15000, 1200, 1, 4, 32);
const ModelSpec kSpecDune2C =
    Spec("CDune2C", 1, 49010272, kDune2Resolutions, kDune2Rates, 15000, 1000, 0, 4, 32);

} // namespace dune
