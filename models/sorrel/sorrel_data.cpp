// The constants of the Sorrel models.
#include "models/sorrel/sorrel.h"

namespace sorrel {

namespace {

// The third number is the divisor of the full size: 3040 / 2 = 1520 and 2048 / 2 = 1024. The
// position in the array is the resolution index.
const ResolutionEntry kRes1[2] = {{3040, 2048, 1, 1}, {1520, 1024, 2, 1}};
const ResolutionEntry kRes2C[2] = {{1280, 960, 1, 1}, {640, 480, 2, 1}};
const ResolutionEntry kRes34[1] = {{1920, 1080, 1, 1}};
const ResolutionEntry kRes5[1] = {{720, 540, 1, 1}};
// Each rate array runs parallel to the resolution array of the same sensor, so an added resolution
// needs a rate at the same index.
const std::int32_t kRate1[2] = {59, 59};
// The 640 x 480 readout is the faster one here, whereas both readouts of kRate1 have the same
// rate.
const std::int32_t kRate2C[2] = {150, 240};
const std::int32_t kRate34[1] = {126};
const std::int32_t kRate5[1] = {520};

// One upper limit for all models, because spec() fills it in rather than taking it from a Row. The
// value also fits a signed 32-bit integer.
constexpr std::uint32_t kExpoMax = 1000000000u;

// Sensor facts that several models have in common, so that colour and mono rows can point at one
// block. spec() copies the members out, and the array pointers it passes on refer to constants
// that live as long as the program.
struct Geometry {
    std::uint32_t frameBufferBytes, width, height;
    const ResolutionEntry* resolutions;
    // The length of both resolutions and frameRates. It is typed by hand in each block and must
    // agree with both arrays.
    std::uint32_t resolutionCount;
    const std::int32_t* frameRates;
};

// What sets one Sorrel model apart from the others.
struct Row {
    const char* name;
    // 1 in the rows with a C after the model number, 4 in those with an M.
    std::uint8_t bayerPattern;
    // Must not be null, since spec() dereferences it without a test.
    const Geometry* geometry;
    std::uint32_t expoMin, expoDefault, initialHmax, packetSize;
    std::uint16_t readyCode;
    mdl::RoiGrid roiGrid;
};

// What every Sorrel model shares: gain 100..5000 % (default 100), speed 2, conversion gain 1, low noise 0,
// bulk IN endpoint 1, a ready poll that sleeps 100 ms before each read and gives up once more than 2000 ms
// have passed (a limit of 2001 in whole milliseconds) without reading an FPGA version, and fan 0 in the
// factory preset.
constexpr ModelSpec spec(const Row& r) {
    const Geometry& g = *r.geometry;
    // Designated initialisers have to follow the order in which ModelSpec declares its members. A
    // member left out here silently takes its default or zero, so a new one that differs between
    // models also needs a place in Row.
    return ModelSpec{
        .name = r.name,
        .bayerPattern = r.bayerPattern,
        .frameBufferBytes = g.frameBufferBytes,
        .fullWidth = g.width,
        .fullHeight = g.height,
        .resolutions = g.resolutions,
        .resolutionCount = g.resolutionCount,
        .frameRates = g.frameRates,
        .expoMin = r.expoMin,
        .expoMax = kExpoMax,
        .expoDefault = r.expoDefault,
        .gainMin = 100,
        .gainMax = 5000,
        .gainDefault = 100,
        .defaultSpeed = 2,
        .initialHmax = r.initialHmax,
        .cgDefault = 1,
        .lowNoiseDefault = 0,
        .packetSize = r.packetSize,
        .inEndpoint = 1,
        .ready = {.readyCode = r.readyCode, .limitMs = 2001, .sleepBeforeReadMs = 100, .sleepAfterMissMs = 0},
        .keepsFpgaVersion = false,
        .roiGrid = r.roiGrid,
        .cooled = false,
    };
}

// The buffer holds the full frame at two bytes per pixel and some room beyond it: 3040 * 2048 * 2
// = 12451840, which leaves 7104 bytes.
constexpr Geometry kGeometry1{.frameBufferBytes = 12458944,
                              .width = 3040,
                              .height = 2048,
                              .resolutions = kRes1,
                              .resolutionCount = 2,
                              .frameRates = kRate1};
// 1280 * 960 * 2 = 2457600, leaving 3584 bytes. The size follows the larger readout, so the 640 x
// 480 one, with 614400 bytes, fits as well.
constexpr Geometry kGeometry2C{.frameBufferBytes = 2461184,
                               .width = 1280,
                               .height = 960,
                               .resolutions = kRes2C,
                               .resolutionCount = 2,
                               .frameRates = kRate2C};
// Used by Sorrel3C and both Sorrel4 models, so a change here reaches all three. 1920 * 1080 * 2 =
// 4147200 leaves 4864 bytes.
constexpr Geometry kGeometry34{.frameBufferBytes = 4152064,
                               .width = 1920,
                               .height = 1080,
                               .resolutions = kRes34,
                               .resolutionCount = 1,
                               .frameRates = kRate34};
// 720 * 540 * 2 = 777600 leaves 2464 bytes.
constexpr Geometry kGeometry5{.frameBufferBytes = 780064,
                              .width = 720,
                              .height = 540,
                              .resolutions = kRes5,
                              .resolutionCount = 1,
                              .frameRates = kRate5};

// Region grids: step of the vertical edges 2 (Sorrel5: 4), horizontal step, minimum width and height.
constexpr mdl::RoiGrid kGrid1{.xAlign = 80, .yAlign = 2, .minWidth = 400, .minHeight = 320};
// The horizontal step of 4 matches CSorrel2C::WriteWindow, which writes the width divided by 4; a
// width off that step would be rounded down there.
constexpr mdl::RoiGrid kGrid2C{.xAlign = 4, .yAlign = 2, .minWidth = 320, .minHeight = 120};
// CSorrel34::WriteWindow divides the width by 8, hence the step of 8. The smallest width gives 400
// / 8 = 50.
constexpr mdl::RoiGrid kGrid3C{.xAlign = 8, .yAlign = 2, .minWidth = 400, .minHeight = 304};
// Same steps as kGrid3C, because the same WriteWindow serves both; only the minimum size is
// smaller.
constexpr mdl::RoiGrid kGrid4{.xAlign = 8, .yAlign = 2, .minWidth = 320, .minHeight = 120};
// Both minimums lie on the grid of 4: 260 = 65 * 4 and 32 = 8 * 4.
constexpr mdl::RoiGrid kGrid5{.xAlign = 4, .yAlign = 4, .minWidth = 260, .minHeight = 32};

using mdl::GainCode;

// Here, as in the three blocks below, one of intFactor and doubleFactor is zero and the other
// holds the model's factor. This is the only block that sets releaseBeforeFrameLength.
constexpr mdl::DialectExposure kExpo1{
    .intFactor = 27,
    .doubleFactor = 0.0,
    .margin = 7,
    .minShutter = 8,
    .shutterReg = {0x3034, 0x3035, 0x3036},
    .topMask = 0x01,
    .holdReg = 0x3007,
    .releaseBeforeFrameLength = true,
};
// The numbers of kExpo1 with the shutter and hold registers of kExpo34.
constexpr mdl::DialectExposure kExpo2C{
    .intFactor = 27,
    .doubleFactor = 0.0,
    .margin = 7,
    .minShutter = 8,
    .shutterReg = {0x3020, 0x3021, 0x3022},
    .topMask = 0x01,
    .holdReg = 0x3001,
    .releaseBeforeFrameLength = false,
};
// The factor is not a whole number, so it goes in doubleFactor. The top mask passes two bits, one
// more than in kExpo2C, although the shutter registers are the same.
constexpr mdl::DialectExposure kExpo34{
    .intFactor = 0,
    .doubleFactor = 36.923,
    .margin = 7,
    .minShutter = 8,
    .shutterReg = {0x3020, 0x3021, 0x3022},
    .topMask = 0x03,
    .holdReg = 0x3001,
    .releaseBeforeFrameLength = false,
};
// The shortest shutter equals the margin here, while the other blocks have it one above.
// CSorrel5::WriteBitDepth writes the same hold register directly, so the two places must agree.
constexpr mdl::DialectExposure kExpo5{
    .intFactor = 72,
    .doubleFactor = 0.0,
    .margin = 15,
    .minShutter = 15,
    .shutterReg = {0x308D, 0x308E, 0x308F},
    .topMask = 0x0F,
    .holdReg = 0x3008,
    .releaseBeforeFrameLength = false,
};

// Base of both Sorrel1 lines. Register numbers do not carry over between sensors: 0x3020 is the
// high gain register here but the first shutter register in kExpo2C.
constexpr LineSpec kLine1{
    .exposure = kExpo1,
    .frameExtra = 100,
    .gainCode = GainCode::Offset142,
    .gainLow = 0x301F,
    .gainHigh = 0x3020,
    .gainHighMask = 0x01,
    .gainHold = true,
    .blackLow = 0x3015,
    .blackHigh = 0x3016,
    .blackHighMask = 0x0F,
    .standbyReg = 0x3009,
    .stopSleepMs = 100,
    .thermometer = Thermometer::Board,
    .binnedNoMinimum = true,
};

// Base of the Sorrel2C, Sorrel3C and Sorrel4 lines, so an edit here reaches each of them unless it
// overrides the member. The frameExtra of 40 is also the number CSorrel2C::NominalFrameLength adds
// to the window height, and 0x3003 is the register their StartSensor methods set to 1 first.
constexpr LineSpec kLine3C{
    .exposure = kExpo34,
    .frameExtra = 40,
    .gainCode = GainCode::Tenths,
    .gainLow = 0x3014,
    .gainHigh = 0x3015,
    .gainHighMask = 0x03,
    .gainHold = true,
    .blackLow = 0x300A,
    .blackHigh = 0x300B,
    .blackHighMask = 0x01,
    .standbyReg = 0x3003,
    .stopSleepMs = 10,
    .thermometer = Thermometer::Board,
    .binnedNoMinimum = false,
};

// The line is taken by value, so the change is made to a copy and the base stays as it is.
constexpr LineSpec with(LineSpec l, Thermometer t) {
    l.thermometer = t;
    return l;
}

} // namespace

// A const object at namespace scope is private to its source file unless an extern declaration
// comes first, and sorrel_impl.cpp uses these by name. The included header therefore has to
// declare each one.
const ModelSpec kSorrel1CV2 = spec({.name = "CSorrel1CV2",
                                    .bayerPattern = 1,
                                    .geometry = &kGeometry1,
                                    .expoMin = 244,
                                    .expoDefault = 10000,
                                    .initialHmax = 1008,
                                    .packetSize = 0x80000,
                                    .readyCode = 0x230B,
                                    .roiGrid = kGrid1});
// Differs from kSorrel1CV2 only in the name and the Bayer pattern.
const ModelSpec kSorrel1MV2 = spec({.name = "CSorrel1MV2",
                                    .bayerPattern = 4,
                                    .geometry = &kGeometry1,
                                    .expoMin = 244,
                                    .expoDefault = 10000,
                                    .initialHmax = 1008,
                                    .packetSize = 0x80000,
                                    .readyCode = 0x230B,
                                    .roiGrid = kGrid1});
// Has the same values as kSorrel1MV2 apart from the name; the V2 distinction shows in the line
// constants below, where the thermometer differs.
const ModelSpec kSorrel1M = spec({.name = "CSorrel1M",
                                  .bayerPattern = 4,
                                  .geometry = &kGeometry1,
                                  .expoMin = 244,
                                  .expoDefault = 10000,
                                  .initialHmax = 1008,
                                  .packetSize = 0x80000,
                                  .readyCode = 0x230B,
                                  .roiGrid = kGrid1});
const ModelSpec kSorrel1C = spec({.name = "CSorrel1C",
                                  .bayerPattern = 1,
                                  .geometry = &kGeometry1,
                                  .expoMin = 244,
                                  .expoDefault = 10000,
                                  .initialHmax = 1008,
                                  .packetSize = 0x80000,
                                  .readyCode = 0x230B,
                                  .roiGrid = kGrid1});
// The packet size is the one CSorrel2C::PacketSizeFor returns for widths other than 640, so the
// two should change together.
const ModelSpec kSorrel2C = spec({.name = "CSorrel2C",
                                  .bayerPattern = 1,
                                  .geometry = &kGeometry2C,
                                  .expoMin = 105,
                                  .expoDefault = 10000,
                                  .initialHmax = 1008,
                                  .packetSize = 0x40000,
                                  .readyCode = 0x224A,
                                  .roiGrid = kGrid2C});
// Shares its geometry with the Sorrel4 models but has its own ready code and a larger minimum
// region.
const ModelSpec kSorrel3C = spec({.name = "CSorrel3C",
                                  .bayerPattern = 1,
                                  .geometry = &kGeometry34,
                                  .expoMin = 244,
                                  .expoDefault = 10000,
                                  .initialHmax = 1008,
                                  .packetSize = 0x80000,
                                  .readyCode = 0x385A,
                                  .roiGrid = kGrid3C});
const ModelSpec kSorrel4M = spec({.name = "CSorrel4M",
                                  .bayerPattern = 4,
                                  .geometry = &kGeometry34,
                                  .expoMin = 244,
                                  .expoDefault = 10000,
                                  .initialHmax = 1008,
                                  .packetSize = 0x80000,
                                  .readyCode = 0x290A,
                                  .roiGrid = kGrid4});
const ModelSpec kSorrel4C = spec({.name = "CSorrel4C",
                                  .bayerPattern = 1,
                                  .geometry = &kGeometry34,
                                  .expoMin = 244,
                                  .expoDefault = 10000,
                                  .initialHmax = 1008,
                                  .packetSize = 0x80000,
                                  .readyCode = 0x290A,
                                  .roiGrid = kGrid4});
// Default exposure and initial line length are well below those of the other sensors, in keeping
// with the shorter lines in CSorrel5::WriteLineLength.
const ModelSpec kSorrel5M = spec({.name = "CSorrel5M",
                                  .bayerPattern = 4,
                                  .geometry = &kGeometry5,
                                  .expoMin = 100,
                                  .expoDefault = 1000,
                                  .initialHmax = 246,
                                  .packetSize = 0x80000,
                                  .readyCode = 0x287A,
                                  .roiGrid = kGrid5});
const ModelSpec kSorrel5C = spec({.name = "CSorrel5C",
                                  .bayerPattern = 1,
                                  .geometry = &kGeometry5,
                                  .expoMin = 100,
                                  .expoDefault = 1000,
                                  .initialHmax = 246,
                                  .packetSize = 0x80000,
                                  .readyCode = 0x287A,
                                  .roiGrid = kGrid5});

const LineSpec kLineSorrel1V2 = kLine1;
// The only difference from kLineSorrel1V2 is that no thermometer is declared.
const LineSpec kLineSorrel1 = with(kLine1, Thermometer::None);
// Keeps the gain, black-level and standby registers of kLine3C and replaces the exposure block.
// binnedNoMinimum is true in the lines whose sensor has a second resolution, which here means
// Sorrel1 and Sorrel2C.
const LineSpec kLineSorrel2C = [] {
    LineSpec l = kLine3C;
    l.exposure = kExpo2C;
    l.binnedNoMinimum = true;
    return l;
}();
const LineSpec kLineSorrel3C = kLine3C;
// gainLow stays at 0x3014 from kLine3C and is the only gain register left, so the high register
// and its mask are cleared.
const LineSpec kLineSorrel4 = [] {
    LineSpec l = kLine3C;
    l.gainCode = GainCode::ThirdTenths; // one 16-bit write, no hold
    l.gainHigh = 0;
    l.gainHighMask = 0;
    l.gainHold = false;
    return l;
}();
// Written out in full because its gain, black-level and standby registers all differ from those of
// kLine3C. Thermometer::Sensor goes with CSorrel5::GetTemperature, which reads the sensor itself.
const LineSpec kLineSorrel5{
    .exposure = kExpo5,
    .frameExtra = 46,
    .gainCode = GainCode::Tenths,
    .gainLow = 0x3204,
    .gainHigh = 0x3205,
    .gainHighMask = 0x01,
    .gainHold = true,
    .blackLow = 0x3254,
    .blackHigh = 0x3255,
    .blackHighMask = 0x0F,
    .standbyReg = 0x3000,
    .stopSleepMs = 0,
    .thermometer = Thermometer::Sensor,
    .binnedNoMinimum = false,
};

} // namespace sorrel
