// The constant data of the Kelp1 line.
#include "models/kelp1/kelp1.h"

namespace kelp1 {

// The extern declarations in kelp1.h give these const objects external linkage, so the include
// must stay. The binned sizes are a little below an exact division: 4640 / 2 is 2320, but the
// entry is 2304 wide.
const ResolutionEntry kResolutions[3] = {{4640, 3506, 1, 1}, {2304, 1750, 2, 1}, {1536, 1160, 3, 1}};
const std::int32_t kFrameRates[3] = {19, 30, 40};

// This is a sequence, not a map: address 0x000A comes four times and 0x0000 three times with
// differing values, so entries must not be sorted or merged. The length is repeated in the
// header's declaration.
const RegPair kSingleTriggerTable[15] = {
    {0x000A, 0x0001}, {0x001C, 0x0008}, {0x0000, 0x0053}, {0x000A, 0x0000}, {0x000A, 0x0000},
    {0x000A, 0x0000}, {0xFFFF, 30},     {0x0005, 0x1000}, {0x005F, 0x0007}, {0x0061, 0x0877},
    {0x001C, 0x0008}, {0x0011, 0x3C43}, {0x0006, 0x7400}, {0x0000, 0x0173}, {0x0000, 0x0173},
};

// kLongExposureStopCount counts entries of this table, so inserting or moving one changes what
// ends a long exposure.
const RegPair kLongExposureTable[12] = {
    {0xFFFF, 1}, {0x0006, 0x73FF}, {0xFFFF, 1}, {0x0011, 0x3C42}, {0xFFFF, 1}, {0x001C, 0x0000},
    {0xFFFF, 1}, {0x0000, 0x0000}, {0xFFFF, 1}, {0xD600, 0x0010}, {0xFFFF, 1}, {0x0005, 0x1000},
};

//                        res0 16/8        res1 16/8   res2
const HmaxRow kHmaxV3[4][2] = {
    {{3984, 1980, 1800, 1800, 1800}, {47808, 23760, 10800, 10800, 5400}},
    {{2648, 1320, 1200, 1200, 1200}, {31776, 15840, 7200, 7200, 3600}},
    {{2048, 900, 900, 900, 960}, {24576, 10800, 5400, 5400, 2700}},
    {{1328, 660, 720, 600, 600}, {15936, 7920, 3600, 3600, 1800}},
};
// Indexed by speed, then connection: [0][1].res0Deep is 19800. Resolutions 1 and 2 hold the same
// values as on the V3 board; the differences are all at resolution 0. There the V3 USB 2 lengths
// are 12 times the USB 3 ones, while here the factor varies, from 5 at speed 0 to 12 at speed 3 in
// 16-bit mode.
const HmaxRow kHmaxOld[4][2] = {
    {{3960, 1980, 1800, 1800, 1800}, {19800, 11880, 10800, 10800, 5400}},
    {{2640, 1320, 1200, 1200, 1200}, {18480, 10560, 7200, 7200, 3600}},
    {{1980, 900, 900, 900, 960}, {17160, 9240, 5400, 5400, 2700}},
    {{1320, 660, 720, 600, 600}, {15840, 7920, 3600, 3600, 1800}},
};

// The fixed readouts follow the sizes in kResolutions: A is the width over 4 (4640 gives 1160) and
// B the height plus 20 (3506 gives 3526). A long exposure changes D and also moves the window's
// row values down by one. Designated initializers must keep the member order of BoardLayout.
const BoardLayout kLayoutV3{.v3 = true,
                            .hmaxReg = 0x4200,
                            .vmaxLowReg = 0x4100,
                            .vmaxPad = 303,
                            .tickMHz = 118.8,
                            .hmax = kHmaxV3,
                            .full16 = {1160, 3526, 13, 22, 8},
                            .bin2 = {576, 1770, 15, 14, 1},
                            .bin3 = {384, 1180, 15, 14, 1},
                            .window = {.aShift = 2,
                                       .cDivisor = 4,
                                       .cOffset = 13,
                                       .d = 20,
                                       .dLong = 8,
                                       .rowStart = 35,
                                       .rowStartLong = 34,
                                       .rowEnd = 50,
                                       .rowEndLong = 49,
                                       .writes0209 = true}};
// A is the width over 8 at full size (4640 gives 580) but over 6 when binned (2304 gives 384). The
// row values are equal for both readouts, so a long exposure changes only D. The 4-byte footer
// leaves no use for a tick clock, hence 0.0, which must not become a divisor.
const BoardLayout kLayoutOld{.v3 = false,
                             .hmaxReg = 0x8000,
                             .vmaxLowReg = 0x5000,
                             .vmaxPad = 101,
                             .tickMHz = 0.0,
                             .hmax = kHmaxOld,
                             .full16 = {580, 3526, 10, 26, 12},
                             .bin2 = {384, 1770, 17, 16, 3},
                             .bin3 = {256, 1180, 17, 16, 3},
                             .window = {.aShift = 3,
                                        .cDivisor = 8,
                                        .cOffset = 10,
                                        .d = 26,
                                        .dLong = 12,
                                        .rowStart = 34,
                                        .rowStartLong = 34,
                                        .rowEnd = 49,
                                        .rowEndLong = 49,
                                        .writes0209 = false}};

namespace {
// The frame buffer exceeds the largest image, 4640 x 3506 x 2 = 32535680 bytes, by 307264, which
// leaves room for the trailer. The longest exposure, one hour in microseconds, fits an unsigned
// 32-bit value but not a signed one.
constexpr ModelSpec spec(const char* name, std::uint8_t bayer, bool v3) {
    return ModelSpec{
        .name = name,
        .bayerPattern = bayer,
        .frameBufferBytes = 32842944,
        .fullWidth = 4640,
        .fullHeight = 3506,
        .resolutions = kResolutions,
        .resolutionCount = 3,
        .frameRates = kFrameRates,
        .expoMin = 150,
        .expoMax = 3600000000u,
        .expoDefault = 10000,
        .gainMin = 100,
        .gainMax = 2000,
        .gainDefault = 100,
        .defaultSpeed = 3,
        .initialHmax = 6440,
        .cgDefault = 1,
        .lowNoiseDefault = 0,
        .packetSize = 0x80000,
        .inEndpoint = 1,
        .ready = {.readyCode = 0x1200, .limitMs = 3000, .sleepBeforeReadMs = 0},
        .keepsFpgaVersion = v3,
        // Odd edges move by one row; columns in steps of 24; at least 240 x 240.
        .roiGrid = {.xAlign = 24, .yAlign = 2, .minWidth = 240, .minHeight = 240},
        .cooled = true,
    };
}
} // namespace

// The last argument must agree with the layout the camera class passes beside this spec, here
// kLayoutV3.
const ModelSpec kSpecCV3 = spec("CKelp1CV3", 2, true);
const ModelSpec kSpecMV3 = spec("CKelp1MV3", 4, true);
const ModelSpec kSpecC = spec("CKelp1C", 2, false);
const ModelSpec kSpecM = spec("CKelp1M", 4, false);

} // namespace kelp1
