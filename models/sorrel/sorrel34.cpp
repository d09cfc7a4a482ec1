// Sorrel3C and Sorrel4 models: 1920 x 1080 sensors with a single resolution and switchable conversion gain.
#include "models/shared_tables/sensor_tables.h"
#include "models/sorrel/sorrel.h"

using mdl::Pause;
using mdl::TableForm;
using mdl::Word;

namespace sorrel {

const RegPair kSorrel3CInit[7] = {{0x305D, 0x00}, {0x305E, 0x20}, {0x305F, 0x00}, {0xFFFF, 10},
                                  {0x310B, 0x07}, {0x3110, 0x12}, {0x31ED, 0x38}};

// Both depth tables set the same five registers, so running either one replaces everything the
// other left behind.
const RegPair kSorrel4ReadoutDeep[5] = {
    {0x3005, 0x01}, {0x3129, 0x00}, {0x317C, 0x00}, {0x31EC, 0x0E}, {0x3046, 0xF1}};
const RegPair kSorrel4Readout8[5] = {
    {0x3005, 0x00}, {0x3129, 0x1D}, {0x317C, 0x12}, {0x31EC, 0x37}, {0x3046, 0xF0}};

// Shared end of both models' start. 0x300A and 0x300B are the black-level registers named in
// kLine3C, so each start that gets this far writes a black level of 0.
const RegPair kSorrel34Closing[5] = {
    {0x300A, 0x00}, {0x300B, 0x00}, {0x300E, 0xF0}, {0x3000, 0x00}, {0xFFFF, 30}};

} // namespace sorrel

CSorrel34::CSorrel34(const ModelSpec& s, const sorrel::LineSpec& l, bool sorrel4, const ModelInfo* info,
                     const plat::wchar16* id, PipelineLink& link, std::uint8_t* resolutionIndex)
    : CSorrel(s, l, info, id, link, resolutionIndex), sorrel4_(sorrel4) {}

HRESULT CSorrel34::StartSensor(const Window& w) {
    Pause(100);
    Sensor(0x3003, 1);
    Pause(10);
    HRESULT hr;
    if (sorrel4_) {
        if (FAILED(hr = RunSensorTable(shared_tables::kSensor1920Clock, TableForm::Stopping))) return hr;
        if (FAILED(hr = RunSensorTable(shared_tables::kSensor1920Init, TableForm::Stopping))) return hr;
    } else {
        // The value depends on the bit depth, so it cannot sit in the constant kSorrel3CInit table
        // that follows.
        if (FAILED(hr = Sensor(0x305C, Deep() ? 0x18 : 0x28))) return hr;
        if (FAILED(hr = RunSensorTable(sorrel::kSorrel3CInit, TableForm::Stopping))) return hr;
    }
    WriteReadoutMode(w);
    if (FAILED(hr = RunSensorTable(sorrel::kSorrel34Closing, TableForm::Stopping))) return hr;
    if (FAILED(hr = StartDelivery())) return hr;
    return S_OK;
}

void CSorrel34::WriteReadoutMode(const Window& w) {
    const bool deep = Deep();
    Sensor(0x3007, 0x40);
    if (sorrel4_) {
        RunSensorTable(deep ? sorrel::kSorrel4ReadoutDeep : sorrel::kSorrel4Readout8, TableForm::Tolerant);
    } else {
        Sensor(0x3005, deep ? 0x01 : 0x00);
        Sensor(0x3044, deep ? 0xF1 : 0xF0);
    }
    // Bit 4 carries the conversion gain and bit 0 the depth, so both together give 0x11. DevSetCG
    // has to build the same value.
    Sensor(0x3009, (CG() ? 0x10 : 0) + (deep ? 1 : 0));
    Word(*this, 0x0200, deep ? 1 : 0);
    WriteWindow(w.width, w.height, w.x, w.y);
}

// A speed above 2 takes the longest line, 1080. Without USB 3.0 the length is multiplied by eight:
// 8-bit at speed 2 gives 260 * 8 = 2080, and the largest case, 1080 * 8 = 8640, still fits the
// 16-bit write. hmax_ keeps the multiplied length.
void CSorrel34::WriteLineLength(std::uint16_t speed) {
    // [speed][deep, 8-bit]
    static const std::uint16_t kLines[3][2] = {{1080, 520}, {730, 360}, {540, 260}};
    std::uint32_t h = speed <= 2 ? kLines[speed][Deep() ? 0 : 1] : 1080;
    if (!Usb3()) h *= 8;
    hmax_ = h;
    Word(*this, 0x8000, static_cast<std::uint16_t>(h));
}

void CSorrel34::WriteWindow(std::uint16_t w, std::uint16_t h, std::uint16_t x, std::uint16_t y) {
    StoreWindow(w, h, x, y);
    windowHeight_ = h;
    // Sensor registers (low, high) of top + 8, height + 8, left and width + 32.
    static const std::uint16_t kRegs3C[4] = {0x3038, 0x303A, 0x303C, 0x303E};
    static const std::uint16_t kRegs4[4] = {0x303C, 0x303E, 0x3040, 0x3042};
    const std::uint16_t* regs = sorrel4_ ? kRegs4 : kRegs3C;
    // The full frame gives 8, 1088, 0 and 1952. The last is 0x7A0, whose high byte 0x07 just fits
    // the mask used below.
    const std::uint32_t values[4] = {y + 8u, h + 8u, x, w + 32u};
    for (int i = 0; i < 4; ++i)
        SensorSplit(regs[i], static_cast<std::uint16_t>(regs[i] + 1), values[i], 0x07);
    Word(*this, 0xA200, static_cast<std::uint16_t>(w / 8));
    Word(*this, 0xA400, h);
    Word(*this, 0xA600, 2);
    Word(*this, 0xA800, sorrel4_ ? 13 : 17);
    DevSetSpeed(link.SpeedLevel(), true);
}

HRESULT CSorrel34::DevSetCG(std::uint8_t mode) {
    if (!isOpen()) return S_FALSE;
    Guard g(sequenceMutex);
    // The register is written whole, so the depth bit is repeated here; leaving it out would clear
    // it in a deep readout.
    return Sensor(0x3009, (mode ? 0x10 : 0) + (Deep() ? 1 : 0));
}
