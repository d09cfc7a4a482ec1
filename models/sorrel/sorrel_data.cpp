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

constexpr ModelSpec sorrel1(const char* name, std::uint8_t bayer) {
    return ModelSpec{name, bayer, 12458944, 3040, 2048, kRes1, 2, kRate1, 244, kExpoMax, 10000, 100, 5000, 100, 2, 1008,
                     1, 0, 0x80000, 1, {0x230B, 2000, 100, 0}, false, {80, 2, 400, 320}, 0};
}
constexpr ModelSpec sorrel34(const char* name, std::uint8_t bayer, std::uint16_t ready, std::int32_t minW,
                             std::int32_t minH) {
    return ModelSpec{name, bayer, 4152064, 1920, 1080, kRes34, 1, kRate34, 244, kExpoMax, 10000, 100, 5000, 100, 2, 1008,
                     1, 0, 0x80000, 1, {ready, 2000, 100, 0}, false, {8, 2, minW, minH}, 0};
}
constexpr ModelSpec sorrel5(const char* name, std::uint8_t bayer) {
    return ModelSpec{name, bayer, 780064, 720, 540, kRes5, 1, kRate5, 100, kExpoMax, 1000, 100, 5000, 100, 2, 246,
                     1, 0, 0x80000, 1, {0x287A, 2000, 100, 0}, false, {4, 4, 260, 32}, 0};
}

using mdl::GainCode;
using mdl::TableForm;

// Exposure rules: lines from the line-length factor, margin, minimum shutter, shutter registers, top bits,
// hold register, hold released before the frame length.
constexpr mdl::DialectExposure kExpo1{27, 0.0, 7, 8, {0x3034, 0x3035, 0x3036}, 0x01, 0x3007, true};
constexpr mdl::DialectExposure kExpo2C{27, 0.0, 7, 8, {0x3020, 0x3021, 0x3022}, 0x01, 0x3001, false};
constexpr mdl::DialectExposure kExpo34{0, 36.923, 7, 8, {0x3020, 0x3021, 0x3022}, 0x03, 0x3001, false};
constexpr mdl::DialectExposure kExpo5{72, 0.0, 15, 15, {0x308D, 0x308E, 0x308F}, 0x0F, 0x3008, false};

constexpr LineSpec line1(Thermometer t) {
    return LineSpec{kExpo1, 100, GainCode::Offset142, 0x301F, 0x3020, 0x01, true, 0x3015, 0x3016, 0x0F, 0x3009, 100,
                    t, true, 2};
}

} // namespace

const ModelSpec kSorrel1CV2 = sorrel1("CSorrel1CV2", 1);
const ModelSpec kSorrel1MV2 = sorrel1("CSorrel1MV2", 4);
const ModelSpec kSorrel1M = sorrel1("CSorrel1M", 4);
const ModelSpec kSorrel1C = sorrel1("CSorrel1C", 1);
const ModelSpec kSorrel2C{"CSorrel2C", 1, 2461184, 1280, 960, kRes2C, 2, kRate2C, 105, kExpoMax, 10000, 100, 5000, 100, 2,
                          1008, 1, 0, 0x40000, 1, {0x224A, 2000, 100, 0}, false, {4, 2, 320, 120}, 0};
const ModelSpec kSorrel3C = sorrel34("CSorrel3C", 1, 0x385A, 400, 304);
const ModelSpec kSorrel4M = sorrel34("CSorrel4M", 4, 0x290A, 320, 120);
const ModelSpec kSorrel4C = sorrel34("CSorrel4C", 1, 0x290A, 320, 120);
const ModelSpec kSorrel5M = sorrel5("CSorrel5M", 4);
const ModelSpec kSorrel5C = sorrel5("CSorrel5C", 1);

const LineSpec kLineSorrel1V2 = line1(Thermometer::Board);
const LineSpec kLineSorrel1 = line1(Thermometer::None);
const LineSpec kLineSorrel2C{kExpo2C, 40, GainCode::Tenths, 0x3014, 0x3015, 0x03, true, 0x300A, 0x300B, 0x01,
                             0x3003, 10, Thermometer::Board, true, 3};
const LineSpec kLineSorrel3C{kExpo34, 40, GainCode::Tenths, 0x3014, 0x3015, 0x03, true, 0x300A, 0x300B, 0x01,
                             0x3003, 10, Thermometer::Board, false, 1};
const LineSpec kLineSorrel4{kExpo34, 40, GainCode::ThirdTenths, 0x3014, 0, 0, false, 0x300A, 0x300B, 0x01,
                            0x3003, 10, Thermometer::Board, false, 1};
const LineSpec kLineSorrel5{kExpo5, 46, GainCode::Tenths, 0x3204, 0x3205, 0x01, true, 0x3254, 0x3255, 0x0F,
                            0x3000, 0, Thermometer::Sensor, false, 1};

} // namespace sorrel
