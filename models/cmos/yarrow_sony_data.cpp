// The constant data of the Yarrow2 and Yarrow1CX models: model constants, start-up tables beside the shared
// sensor tables, exposure rules and line lengths.
#include "models/cmos/yarrow_sony.h"

namespace yarrowsony {

namespace {

const ResolutionEntry kRes2[1] = {{1920, 1080, 1, 1}};
const ResolutionEntry kRes1CX[2] = {{1280, 960, 1, 1}, {640, 480, 2, 1}};
// The rate tables run parallel to the resolution tables: FrameRate bounds its index by
// resolutionCount alone, so a resolution added without its rate would be read past the end here.
const std::int32_t kRate2[1] = {16};
const std::int32_t kRate1CX[2] = {27, 54};

// Builds the one specification both Yarrow2 models share, so a change here reaches the two of
// them; only the name and the Bayer pattern vary. The ROI minimums 368 and 304 are multiples of
// the 4-step grid, which keeps a region on the grid after AlignToGrid widens it.
constexpr ModelSpec Yarrow2(const char* name, std::uint8_t bayer) {
    return ModelSpec{
        .name = name,
        .bayerPattern = bayer,
        .frameBufferBytes = 4152064,
        .fullWidth = 1920,
        .fullHeight = 1080,
        .resolutions = kRes2,
        .resolutionCount = std::size(kRes2),
        .frameRates = kRate2,
        .expoMin = 105,
        .expoMax = 1000000000u,
        .expoDefault = 10000,
        .gainMin = 100,
        .gainMax = 5000,
        .gainDefault = 100,
        .defaultSpeed = 2,
        .initialHmax = 3400,
        .cgDefault = 1,
        .lowNoiseDefault = 0,
        .packetSize = 0x20000,
        .inEndpoint = 2,
        .ready = {.readyCode = kReady, .limitMs = 0, .sleepBeforeReadMs = 0, .sleepAfterMissMs = 0},
        .keepsFpgaVersion = false,
        .roiGrid = {.xAlign = 4, .yAlign = 4, .minWidth = 368, .minHeight = 304},
        .cooled = false,
    };
}

} // namespace

const ModelSpec kSpecYarrow2M = Yarrow2("CYarrow2M", 4);
const ModelSpec kSpecYarrow2C = Yarrow2("CYarrow2C", 1);
const ModelSpec kSpecYarrow1CX{
    .name = "CYarrow1CX",
    .bayerPattern = 1,
    .frameBufferBytes = 2461184,
    .fullWidth = 1280,
    .fullHeight = 960,
    .resolutions = kRes1CX,
    .resolutionCount = std::size(kRes1CX),
    .frameRates = kRate1CX,
    .expoMin = 105,
    .expoMax = 1000000000u,
    .expoDefault = 10000,
    .gainMin = 100,
    .gainMax = 5000,
    .gainDefault = 100,
    .defaultSpeed = 2,
    .initialHmax = 1900,
    .cgDefault = 1,
    .lowNoiseDefault = 0,
    .packetSize = 0x8000,
    .inEndpoint = 2,
    .ready = {.readyCode = 0, .limitMs = 0, .sleepBeforeReadMs = 0, .sleepAfterMissMs = 0},
    .keepsFpgaVersion = false,
    .roiGrid = {.xAlign = 2, .yAlign = 2, .minWidth = 368, .minHeight = 304},
    .cooled = false,
};

const RegPair kYarrow2Mode[3] = {{0x3005, 0x01}, {0x3046, 0x01}, {0x3007, 0x40}};
const RegPair kYarrow2MLevel[8] = {{0x3012, 0x64}, {0x3013, 0x00}, {0x300A, 0x00}, {0x300B, 0x00},
                                   {0x300E, 0x00}, {0x3129, 0x00}, {0x317C, 0x00}, {0x31EC, 0x0E}};
// Differs from the 2M table in one entry, 0x300E, which is 0xF0 here and 0x00 there.
const RegPair kYarrow2CLevel[8] = {{0x3012, 0x64}, {0x3013, 0x00}, {0x300A, 0x00}, {0x300B, 0x00},
                                   {0x300E, 0xF0}, {0x3129, 0x00}, {0x317C, 0x00}, {0x31EC, 0x0E}};
// Repeats five entries of the 2C level table with the same values (0x3012, 0x3013, 0x3129, 0x317C,
// 0x31EC), so a change to one of them there has to be weighed here too.
const RegPair kYarrow2CPortMode[9] = {{0x3005, 0x01}, {0x3129, 0x00}, {0x317C, 0x00},
                                      {0x31EC, 0x0E}, {0x3046, 0xE1}, {0x3007, 0x40},
                                      {0x3009, 0x12}, {0x3012, 0x64}, {0x3013, 0x00}};
const RegPair kYarrow1CXFullMode[3] = {{0x3005, 0x01}, {0x3006, 0x00}, {0x3007, 0x40}};
// The closing 0xFFFF entry is no register: RunTable takes it as a pause of 30 ms.
const RegPair kYarrow1CXLevel[7] = {{0x3044, 0x01}, {0x3054, 0x67}, {0x300A, 0x00}, {0x300B, 0x00},
                                    {0x300E, 0xF0}, {0x3000, 0x00}, {0xFFFF, 30}};

namespace {
constexpr mdl::DialectExposure Rule(std::uint32_t intFactor, double doubleFactor) {
    return mdl::DialectExposure{.intFactor = intFactor,
                                .doubleFactor = doubleFactor,
                                .margin = 7,
                                .minShutter = 8,
                                .shutterReg = {0x3020, 0x3021, 0x3022},
                                .topMask = 0x01,
                                .holdReg = 0x3001,
                                .releaseBeforeFrameLength = false};
}
} // namespace

// Each rule sets one factor and leaves the other at zero: the integer 27 for the newer Yarrow2, a
// fractional one for the other two.
const mdl::DialectExposure kExpo2 = Rule(0, 66.5);
const mdl::DialectExposure kExpo2Newer = Rule(27, 0.0);
const mdl::DialectExposure kExpo1CX = Rule(0, 56.95);

// The last entry matches the specification, where defaultSpeed is 2 and initialHmax is 3400.
const std::uint16_t kLine2[3] = {6800, 5100, 3400};
const std::uint16_t kLine2Newer[3] = {2600, 1950, 1340};

// Keeps shutter + 1 + lines equal to the frame length, one line more than ShutterFor counts. At
// height 1080 the frame is 1125: 1000 lines give {124, 1125}, 1117 give {7, 1125}, and 1118 give
// {7, 1126}, so the shutter stays at 7 while the frame grows.
Timing Yarrow2Timing(std::uint32_t lines, std::uint32_t height) {
    const std::uint32_t frame = height + 45;
    if (lines < frame - 7) return {frame - 1 - lines, frame};
    // Widened to 64 bits before adding 8, so a huge line count is held at the 32-bit maximum
    // instead of wrapping to a tiny frame.
    const std::uint64_t longer = static_cast<std::uint64_t>(lines) + 8;
    return {7, longer > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(longer)};
}

} // namespace yarrowsony
