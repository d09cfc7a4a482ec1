// The constants of the Sorrel models.
#include "models/sorrel/sorrel.h"

namespace sorrel {

namespace {

const ResolutionEntry kRes1[2] = {{3040, 2048, 1, 1}, {1520, 1024, 2, 1}};
const ResolutionEntry kRes2C[2] = {{1280, 960, 1, 1}, {640, 480, 2, 1}};
const ResolutionEntry kRes34[1] = {{1920, 1080, 1, 1}};
const ResolutionEntry kRes5[1] = {{720, 540, 1, 1}};
const std::int32_t kRate1[2] = {59, 59};
const std::int32_t kRate2C[2] = {150, 240};
const std::int32_t kRate34[1] = {126};
const std::int32_t kRate5[1] = {520};

constexpr std::uint32_t kExpoMax = 1000000000u;

struct Geometry {
    std::uint32_t frameBufferBytes, width, height;
    const ResolutionEntry* resolutions;
    std::uint32_t resolutionCount;
    const std::int32_t* frameRates;
};

// What every Sorrel model shares: gain 100..5000 % (default 100), speed 2, conversion gain 1, low noise 0,
// bulk IN endpoint 1, a ready poll that sleeps 100 ms before each read and gives up once more than 2000 ms
// have passed (a limit of 2001 in whole milliseconds) without reading an FPGA version, and fan 0 in the
// factory preset.
constexpr ModelSpec spec(const char* name, std::uint8_t bayer, const Geometry& g, std::uint32_t expoMin,
                         std::uint32_t expoDefault, std::uint32_t initialHmax, std::uint32_t packetSize,
                         std::uint16_t readyCode, mdl::RoiGrid grid) {
    return ModelSpec{
        .name = name,
        .bayerPattern = bayer,
        .frameBufferBytes = g.frameBufferBytes,
        .fullWidth = g.width,
        .fullHeight = g.height,
        .resolutions = g.resolutions,
        .resolutionCount = g.resolutionCount,
        .frameRates = g.frameRates,
        .expoMin = expoMin,
        .expoMax = kExpoMax,
        .expoDefault = expoDefault,
        .gainMin = 100,
        .gainMax = 5000,
        .gainDefault = 100,
        .defaultSpeed = 2,
        .initialHmax = initialHmax,
        .cgDefault = 1,
        .lowNoiseDefault = 0,
        .packetSize = packetSize,
        .inEndpoint = 1,
        .ready = {.readyCode = readyCode, .limitMs = 2001, .sleepBeforeReadMs = 100, .sleepAfterMissMs = 0},
        .keepsFpgaVersion = false,
        .roiGrid = grid,
        .cooled = false,
    };
}

constexpr Geometry kGeometry1{12458944, 3040, 2048, kRes1, 2, kRate1};
constexpr Geometry kGeometry2C{2461184, 1280, 960, kRes2C, 2, kRate2C};
constexpr Geometry kGeometry34{4152064, 1920, 1080, kRes34, 1, kRate34};
constexpr Geometry kGeometry5{780064, 720, 540, kRes5, 1, kRate5};

// Region grids: step of the vertical edges 2 (Sorrel5: 4), horizontal step, minimum width and height.
constexpr mdl::RoiGrid kGrid1{.xAlign = 80, .yAlign = 2, .minWidth = 400, .minHeight = 320};
constexpr mdl::RoiGrid kGrid2C{.xAlign = 4, .yAlign = 2, .minWidth = 320, .minHeight = 120};
constexpr mdl::RoiGrid kGrid3C{.xAlign = 8, .yAlign = 2, .minWidth = 400, .minHeight = 304};
constexpr mdl::RoiGrid kGrid4{.xAlign = 8, .yAlign = 2, .minWidth = 320, .minHeight = 120};
constexpr mdl::RoiGrid kGrid5{.xAlign = 4, .yAlign = 4, .minWidth = 260, .minHeight = 32};

using mdl::GainCode;

constexpr mdl::DialectExposure expo(std::uint32_t intFactor, double doubleFactor, std::uint32_t margin,
                                    std::uint32_t minShutter, std::uint16_t shutterLow, std::uint8_t topMask,
                                    std::uint16_t holdReg, bool releaseBeforeFrameLength) {
    return mdl::DialectExposure{
        .intFactor = intFactor,
        .doubleFactor = doubleFactor,
        .margin = margin,
        .minShutter = minShutter,
        .shutterReg = {shutterLow, static_cast<std::uint16_t>(shutterLow + 1),
                       static_cast<std::uint16_t>(shutterLow + 2)},
        .topMask = topMask,
        .holdReg = holdReg,
        .releaseBeforeFrameLength = releaseBeforeFrameLength,
    };
}

constexpr mdl::DialectExposure kExpo1 = expo(27, 0.0, 7, 8, 0x3034, 0x01, 0x3007, true);
constexpr mdl::DialectExposure kExpo2C = expo(27, 0.0, 7, 8, 0x3020, 0x01, 0x3001, false);
constexpr mdl::DialectExposure kExpo34 = expo(0, 36.923, 7, 8, 0x3020, 0x03, 0x3001, false);
constexpr mdl::DialectExposure kExpo5 = expo(72, 0.0, 15, 15, 0x308D, 0x0F, 0x3008, false);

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

constexpr LineSpec with(LineSpec l, Thermometer t) {
    l.thermometer = t;
    return l;
}

} // namespace

const ModelSpec kSorrel1CV2 = spec("CSorrel1CV2", 1, kGeometry1, 244, 10000, 1008, 0x80000, 0x230B, kGrid1);
const ModelSpec kSorrel1MV2 = spec("CSorrel1MV2", 4, kGeometry1, 244, 10000, 1008, 0x80000, 0x230B, kGrid1);
const ModelSpec kSorrel1M = spec("CSorrel1M", 4, kGeometry1, 244, 10000, 1008, 0x80000, 0x230B, kGrid1);
const ModelSpec kSorrel1C = spec("CSorrel1C", 1, kGeometry1, 244, 10000, 1008, 0x80000, 0x230B, kGrid1);
const ModelSpec kSorrel2C = spec("CSorrel2C", 1, kGeometry2C, 105, 10000, 1008, 0x40000, 0x224A, kGrid2C);
const ModelSpec kSorrel3C = spec("CSorrel3C", 1, kGeometry34, 244, 10000, 1008, 0x80000, 0x385A, kGrid3C);
const ModelSpec kSorrel4M = spec("CSorrel4M", 4, kGeometry34, 244, 10000, 1008, 0x80000, 0x290A, kGrid4);
const ModelSpec kSorrel4C = spec("CSorrel4C", 1, kGeometry34, 244, 10000, 1008, 0x80000, 0x290A, kGrid4);
const ModelSpec kSorrel5M = spec("CSorrel5M", 4, kGeometry5, 100, 1000, 246, 0x80000, 0x287A, kGrid5);
const ModelSpec kSorrel5C = spec("CSorrel5C", 1, kGeometry5, 100, 1000, 246, 0x80000, 0x287A, kGrid5);

const LineSpec kLineSorrel1V2 = kLine1;
const LineSpec kLineSorrel1 = with(kLine1, Thermometer::None);
const LineSpec kLineSorrel2C = [] {
    LineSpec l = kLine3C;
    l.exposure = kExpo2C;
    l.binnedNoMinimum = true;
    return l;
}();
const LineSpec kLineSorrel3C = kLine3C;
const LineSpec kLineSorrel4 = [] {
    LineSpec l = kLine3C;
    l.gainCode = GainCode::ThirdTenths; // one 16-bit write, no hold
    l.gainHigh = 0;
    l.gainHighMask = 0;
    l.gainHold = false;
    return l;
}();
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
