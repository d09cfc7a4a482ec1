// The constant data of the Kelp3, Kelp4 and Dune models: resolutions, model constants, start-up tables,
// line-length tables and readout-mode tables.
#include "models/dune_board/dune_board.h"

#include "models/dune_board/readout_tables.h"

namespace dune {

// Each of the three register writes has a sleep row before and after it, so dropping a 0xFFFF row
// makes two writes adjacent. The length 7 is repeated in the header's extern declaration, so
// adding or removing a row means changing both.
const RegPair kCoolerStart[7] = {{0xFFFF, 20}, {0xB100, 0},  {0xFFFF, 20}, {0xD000, 0},
                                 {0xFFFF, 20}, {0xA000, 48}, {0xFFFF, 20}};

// Entry 0 must stay the full resolution, because Spec copies the model's full width and height
// from it. The binned widths are the quotient rounded down to a multiple of 16: 6224 / 2 = 3112
// becomes 3104, and 6224 / 3 = 2074 becomes 2064.
const ResolutionEntry kKelp3Resolutions[3] = {{6224, 4168, 1, 1}, {3104, 2084, 2, 1}, {2064, 1386, 3, 1}};
// The binned sizes cannot be computed from the full one: 3008 / 2 is 1504, yet bin 2 reads 1488 x
// 1500.
const ResolutionEntry kKelp4Resolutions[3] = {{3008, 3008, 1, 1}, {1488, 1500, 2, 1}, {992, 998, 3, 1}};
const ResolutionEntry kDune1Resolutions[3] = {{9568, 6380, 1, 1}, {4784, 3190, 2, 1}, {3184, 2124, 3, 1}};
const ResolutionEntry kDune2Resolutions[3] = {{6064, 4040, 1, 1}, {3024, 2012, 2, 1}, {2016, 1342, 3, 1}};

namespace {

// Frames per second by resolution, matching the fastest 8-bit USB 3.0 lines. At full resolution
// 1200 ticks x (4168 + 56) lines / 72 ticks per microsecond is 70400 us, about 14 frames.
const std::int32_t kKelp3Rates[3] = {14, 37, 110};
const std::int32_t kKelp4Rates[3] = {40, 60, 180};
// The full-resolution figure includes the width rule: a base of 1800 gives 32 + 1800 = 1832 ticks,
// and 1832 x (6380 + 60) / 72 is about 163900 us, or 6 frames per second.
const std::int32_t kDune1Rates[3] = {6, 20, 55};
const std::int32_t kDune2Rates[3] = {40, 15, 116};

// ---- start-up tables ----

const RegPair kKelp3Startup[12] = {
    {0xFFFF, 100},         Bridge(0, 0x42, 0x00), Bridge(0, 0x43, 0x00), Bridge(0, 0x44, 0x00),
    Bridge(0, 0x45, 0x00), Bridge(1, 0xEE, 0x01), Bridge(0, 0x00, 0x04), Bridge(0, 0x03, 0x10),
    Bridge(0, 0x07, 0x01), Bridge(0, 0x51, 0x08), Bridge(1, 0x13, 0x00), {0xBF00, 0x00EE},
};
// The bytes 0x02 and 0x9E match triggerP and triggerQ of kKelp4C, and 0x9E is also the value
// written to 0xBF00. A change to one of these addresses has to be made in both places.
const RegPair kKelp4Startup[12] = {
    {0xFFFF, 256},         Bridge(0, 0x40, 0x00), Bridge(0, 0x41, 0x00), Bridge(0, 0x42, 0x00),
    Bridge(0, 0x43, 0x00), Bridge(1, 0x9E, 0x01), Bridge(0, 0x00, 0x04), Bridge(0, 0x02, 0x10),
    Bridge(0, 0x05, 0x01), Bridge(0, 0xAE, 0x01), Bridge(1, 0x13, 0x00), {0xBF00, 0x009E},
};
// Differs from kKelp4Startup in two rows only: the opening sleep is 100 instead of 256, and page 0
// address 0x4F gets 0x08 where the other writes 0x01 to 0xAE.
const RegPair kDune1Startup[12] = {
    {0xFFFF, 100},         Bridge(0, 0x40, 0x00), Bridge(0, 0x41, 0x00), Bridge(0, 0x42, 0x00),
    Bridge(0, 0x43, 0x00), Bridge(1, 0x9E, 0x01), Bridge(0, 0x00, 0x04), Bridge(0, 0x02, 0x10),
    Bridge(0, 0x05, 0x01), Bridge(0, 0x4F, 0x08), Bridge(1, 0x13, 0x00), {0xBF00, 0x009E},
};
// This sensor has its own register map, so rows cannot be carried over from the tables above. It
// has no opening sleep and no 0xBF00 row.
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
// Low noise lengthens the line only at full resolution on USB 3.0, for example from 590 to 860
// ticks at speed 2 in 8-bit. On USB 2.0 every 16-bit entry is twice its 8-bit one.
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
// The normal and low-noise columns are equal because low noise halves the exposure clock instead:
// 950 ticks last about 13.2 us at 72 ticks per microsecond and 26.4 us at 36.
constexpr LineTable kDune2Lines = {
    {{{{2200, 2200}, {4400, 4400}}, {{1500, 1500}, {3000, 3000}}, {{800, 800}, {1600, 1600}}},
     {{{14160, 14160}, {28320, 28320}}, {{7080, 7080}, {14160, 14160}}, {{4440, 4440}, {8880, 8880}}}},
    {{{{1650, 1650}, {3300, 3300}}, {{1200, 1200}, {2400, 2400}}, {{600, 600}, {1200, 1200}}},
     {{{9480, 9480}, {18960, 18960}}, {{4740, 4740}, {9480, 9480}}, {{2972, 2972}, {5944, 5944}}}},
    {{{{950, 950}, {1900, 1900}}, {{900, 900}, {1800, 1800}}, {{450, 450}, {800, 800}}},
     {{{7080, 7080}, {14160, 14160}}, {{3540, 3540}, {7080, 7080}}, {{2220, 2220}, {4440, 4440}}}},
};

// Keeps a pointer into the array without copying it, so the array must outlive the Table. The
// start-up tables are plain arrays, which do not match this parameter, and are therefore paired
// with std::size by hand.
template <std::size_t N> constexpr Table T(const std::array<RegPair, N>& a) {
    return Table{a.data(), N};
}

// The constants of one sensor (both classes of a colour and a monochrome model share them).
struct SensorConstants {
    // Exceeds width x height x 2 in all four sensors. For Kelp3, 6224 x 4168 x 2 = 51883264,
    // against 51896736 here.
    std::uint32_t frameBytes;
    const ResolutionEntry* resolutions;
    const std::int32_t* rates;
    // In percent. GainCode turns 10000 into trunc(4095 - 40.95) = 4054 and 15000 into 4067, while
    // the common minimum of 100 gives code 0.
    std::uint16_t gainMax;
    std::uint32_t initialHmax;
    // ConversionGain() falls back to this mode while the link has no context.
    std::uint8_t cgDefault;
    // The column grid is the same for all models and sits in Spec. Each minHeight is a multiple of
    // its rowAlign (32 = 8 x 4, 24 = 2 x 12), so the smallest region lies on the grid.
    std::int32_t rowAlign, minHeight; // region grid: rows, and the smallest height
};
constexpr SensorConstants kKelp3Sensor{.frameBytes = 51896736,
                                       .resolutions = kKelp3Resolutions,
                                       .rates = kKelp3Rates,
                                       .gainMax = 10000,
                                       .initialHmax = 1200,
                                       .cgDefault = 1,
                                       .rowAlign = 4,
                                       .minHeight = 32};
constexpr SensorConstants kKelp4Sensor{.frameBytes = 18103168,
                                       .resolutions = kKelp4Resolutions,
                                       .rates = kKelp4Rates,
                                       .gainMax = 15000,
                                       .initialHmax = 1000,
                                       .cgDefault = 0,
                                       .rowAlign = 12,
                                       .minHeight = 24};
constexpr SensorConstants kDune1Sensor{.frameBytes = 122107840,
                                       .resolutions = kDune1Resolutions,
                                       .rates = kDune1Rates,
                                       .gainMax = 15000,
                                       .initialHmax = 1200,
                                       .cgDefault = 1,
                                       .rowAlign = 4,
                                       .minHeight = 32};
constexpr SensorConstants kDune2Sensor{.frameBytes = 49010272,
                                       .resolutions = kDune2Resolutions,
                                       .rates = kDune2Rates,
                                       .gainMax = 15000,
                                       .initialHmax = 1000,
                                       .cgDefault = 0,
                                       .rowAlign = 4,
                                       .minHeight = 32};

// A model of the board: its class name, mosaic and sensor, with what every model shares.
constexpr ModelSpec Spec(const char* name, std::uint8_t bayer, const SensorConstants& m) {
    // Exposure limits are in microseconds: 3600000000 is one hour, which fits an unsigned 32-bit
    // value but not a signed one. Speed 2 is the last index of the line tables and has the
    // shortest lines. The count of 3 must match both the resolution and the rate arrays, which are
    // passed as bare pointers.
    return ModelSpec{
        .name = name,
        .bayerPattern = bayer,
        .frameBufferBytes = m.frameBytes,
        .fullWidth = m.resolutions[0].width,
        .fullHeight = m.resolutions[0].height,
        .resolutions = m.resolutions,
        .resolutionCount = 3,
        .frameRates = m.rates,
        .expoMin = 100,
        .expoMax = 3600000000u,
        .expoDefault = 10000,
        .gainMin = 100,
        .gainMax = m.gainMax,
        .gainDefault = 100,
        .defaultSpeed = 2,
        .initialHmax = m.initialHmax,
        .cgDefault = m.cgDefault,
        .lowNoiseDefault = 1,
        .packetSize = kPacketSize,
        .inEndpoint = 1,
        .ready = {.readyCode = 0x1291, .limitMs = 2000, .sleepBeforeReadMs = 100},
        .keepsFpgaVersion = false,
        .roiGrid = {.xAlign = 16, .yAlign = m.rowAlign, .minWidth = 96, .minHeight = m.minHeight},
        .cooled = true,
    };
}

} // namespace

// The order of full is fixed by its index: 16-bit normal, 16-bit low noise, 8-bit normal, 8-bit
// low noise. This is the only board that sleeps after the trigger start register on the
// long-exposure path.
const DuneSpec kKelp3{
    .group = Group::Kelp3,
    .vmaxMargin = 56,
    .shsAddress = 0x18,
    .openValue = 1,
    .startup = {kKelp3Startup, std::size(kKelp3Startup)},
    .full = {T(kKelp3Full[0]), T(kKelp3Full[1]), T(kKelp3Full[2]), T(kKelp3Full[3])},
    .bin = {T(kKelp3Bin2), T(kKelp3Bin3)},
    .lines = &kKelp3Lines,
    .sensorBits = 16,
    .triggerP = 0x03,
    .triggerQ = 0xEE,
    .triggerSleep = true,
};
// The 16-bit pair comes first, so 8-bit low noise, index 2 + 1 = 3, finds kKelp4Full8[1]. With 14
// sensor bits an 8-bit black level of 10 becomes 10 x 64 + 32 = 672; a 16-bit sensor would get 10
// x 256 + 128 = 2688.
const DuneSpec kKelp4C{
    .group = Group::Kelp4C,
    .vmaxMargin = 48,
    .shsAddress = 0x16,
    .openValue = 2,
    .startup = {kKelp4Startup, std::size(kKelp4Startup)},
    .full = {T(kKelp4Full16[0]), T(kKelp4Full16[1]), T(kKelp4Full8[0]), T(kKelp4Full8[1])},
    .bin = {T(kKelp4Bin[0]), T(kKelp4Bin[1])},
    .lines = &kKelp4Lines,
    .sensorBits = 14,
    .triggerP = 0x02,
    .triggerQ = 0x9E,
    .triggerSleep = false,
};
// Full-resolution entries of lines are not final lengths here but the base passed to
// Dune1LineLength. A base of 5800 at width 4784 gives 32 + 2900 = 2932 ticks before the floor is
// applied.
const DuneSpec kDune1{
    .group = Group::Dune1,
    .vmaxMargin = 60,
    .shsAddress = 0x16,
    .openValue = 1,
    .startup = {kDune1Startup, std::size(kDune1Startup)},
    .full = {T(kDune1Full[0]), T(kDune1Full[1]), T(kDune1Full[2]), T(kDune1Full[3])},
    .bin = {T(kDune1Bin[0]), T(kDune1Bin[1])},
    .lines = &kDune1Lines,
    .sensorBits = 16,
    .triggerP = 0x02,
    .triggerQ = 0x9E,
    .triggerSleep = false,
};
// One full-resolution table, whatever the readout depth and noise mode.
const DuneSpec kDune2C{
    .group = Group::Dune2C,
    .vmaxMargin = 56,
    .shsAddress = 0x05,
    .openValue = 1,
    .startup = {kDune2Startup, std::size(kDune2Startup)},
    .full = {T(kDune2Tables[0]), T(kDune2Tables[0]), T(kDune2Tables[0]), T(kDune2Tables[0])},
    .bin = {T(kDune2Tables[1]), T(kDune2Tables[2])},
    .lines = &kDune2Lines,
    .sensorBits = 14,
    .triggerP = 0x02,
    .triggerQ = 0x9E,
    .triggerSleep = false,
};

// The C and M specs of a sensor differ only in name and mosaic code, 1 for C and 4 for M, so a
// change to the sensor's constants reaches both.
const ModelSpec kSpecKelp3C = Spec("CKelp3C", 1, kKelp3Sensor);
const ModelSpec kSpecKelp3M = Spec("CKelp3M", 4, kKelp3Sensor);
const ModelSpec kSpecKelp4C = Spec("CKelp4C", 1, kKelp4Sensor);
const ModelSpec kSpecDune1C = Spec("CDune1C", 1, kDune1Sensor);
const ModelSpec kSpecDune1M = Spec("CDune1M", 4, kDune1Sensor);
const ModelSpec kSpecDune2C = Spec("CDune2C", 1, kDune2Sensor);

} // namespace dune
