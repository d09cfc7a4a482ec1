// Sorrel2C: 1280 x 960 colour sensor, full readout (index 0) and a 640 x 480 readout (index 1) that bins or
// skips 2 x 2 as the skip setting says.
#include "models/shared_tables/sensor_tables.h"
#include "models/sorrel/sorrel.h"

using mdl::Pause;
using mdl::TableForm;
using mdl::Word;

namespace sorrel {

const RegPair kSorrel2CStart[6] = {{0x3054, 0x67}, {0x300A, 0x00}, {0x300B, 0x00},
                                   {0x300E, 0xF0}, {0x3000, 0x00}, {0xFFFF, 30}};

} // namespace sorrel

CSorrel2C::CSorrel2C(const ModelInfo* info, const plat::wchar16* id, PipelineLink& link,
                     std::uint8_t* resolutionIndex, SkipLink& skip)
    : CSorrel(sorrel::kSorrel2C, sorrel::kLineSorrel2C, info, id, link, resolutionIndex), skip_(skip) {}

HRESULT CSorrel2C::StartSensor(const Window& w) {
    Pause(50);
    Sensor(0x3003, 1);
    Pause(10);
    HRESULT hr = RunSensorTable(shared_tables::kSensor1280Init, TableForm::Stopping);
    if (FAILED(hr)) return hr;
    WriteReadoutMode(w);
    if (FAILED(hr = RunSensorTable(sorrel::kSorrel2CStart, TableForm::Stopping))) return hr;
    WriteExposure(1000);
    // The counter runs for a moment and stops again; only the continuous start that follows (outside
    // trigger mode) decides whether the camera streams, so its result is the start's result.
    Trigger(0xFFFF);
    Pause(100);
    Trigger(0);
    hr = StartDelivery();
    return FAILED(hr) ? hr : S_OK;
}

void CSorrel2C::WriteReadoutMode(const Window& w) {
    if (Resolution() == 0) {
        const bool deep = Deep();
        Sensor(0x3006, 0x00);
        Sensor(0x3007, 0x40);
        Word(*this, 0x0200, deep ? 1 : 0);
        Sensor(0x3005, deep ? 1 : 0);
        Sensor(0x3044, deep ? 0xE1 : 0xE0);
        Sensor(0x3009, (CG() ? 0x10 : 0) + (deep ? 1 : 0));
    } else {
        WriteBinnedGroup();
    }
    WriteWindow(w.width, w.height, w.x, w.y);
}

void CSorrel2C::WriteBinnedGroup() {
    const bool skip = skip_.SkipFlag() != 0;
    const bool deep = Deep();
    Sensor(0x3005, 0x00);
    Sensor(0x3006, skip ? 0x33 : 0x22);
    Sensor(0x3007, 0x00);
    Sensor(0x3009, CG() ? 0x10 : 0x00);
    Sensor(0x3044, skip ? 0xE0 : 0xE1);
    Word(*this, 0x0200, skip ? (deep ? 5 : 4) : (deep ? 3 : 2));
}

void CSorrel2C::WriteLineLength(std::uint16_t speed) {
    // [speed][USB 3.0 full deep/8-bit, binned skip/bin, "(USB2.0)" full deep/8-bit, binned deep/8-bit]
    static const std::uint16_t kLines[3][8] = {{860, 360, 400, 800, 3920, 1960, 2000, 1000},
                                               {560, 240, 270, 540, 2400, 1200, 1300, 650},
                                               {430, 180, 200, 400, 1960, 980, 1000, 500}};
    std::uint32_t h = 220;
    if (speed <= 2) {
        const std::uint16_t* row = kLines[speed];
        const bool binned = Resolution() != 0;
        const bool deep = Deep();
        if (Usb3())
            h = binned ? row[skip_.SkipFlag() ? 2 : 3] : row[deep ? 0 : 1];
        else
            h = binned ? row[deep ? 6 : 7] : row[deep ? 4 : 5];
    }
    hmax_ = h;
    Word(*this, 0x8000, static_cast<std::uint16_t>(h));
}

void CSorrel2C::WriteWindow(std::uint16_t w, std::uint16_t h, std::uint16_t x, std::uint16_t y) {
    StoreWindow(w, h, x, y);
    if (Resolution() == 0) {
        const std::uint32_t top = y + 8u, height = h + 8u, width = w + 32u;
        Sensor(0x3036, 0x10);
        SensorSplit(0x3038, 0x3039, top, 0x03);
        SensorSplit(0x303A, 0x303B, height, 0x03);
        SensorSplit(0x303C, 0x303D, x, 0x07);
        SensorSplit(0x303E, 0x303F, width, 0x07);
        Word(*this, 0xA200, static_cast<std::uint16_t>(w / 4));
        Word(*this, 0xA400, h);
        Word(*this, 0xA600, 2);
        Word(*this, 0xA800, 17);
        windowHeight_ = h;
    } else {
        Word(*this, 0xA200, static_cast<std::uint16_t>(w / 4));
        Word(*this, 0xA400, h);
        Word(*this, 0xA600, static_cast<std::uint16_t>(x / 4 + 2));
        Word(*this, 0xA800, static_cast<std::uint16_t>(y + 13));
    }
    DevSetSpeed(link.SpeedLevel(), true);
}

std::uint32_t CSorrel2C::NominalFrameLength() const {
    return Resolution() == 1 ? 550u : windowHeight_ + 40u;
}

std::uint32_t CSorrel2C::PacketSizeFor(std::uint32_t width) const {
    return width == 640 ? 0x20000u : 0x40000u;
}

HRESULT CSorrel2C::DevSetCG(std::uint8_t mode) {
    if (!isOpen()) return S_FALSE;
    Guard g(sequenceMutex);
    // The 640 x 480 readout never sets the bit-depth bit.
    return Sensor(0x3009, (mode ? 0x10 : 0) + (Deep() && Resolution() == 0 ? 1 : 0));
}

void CSorrel2C::DevSetSkip(int skip) {
    Guard g(sequenceMutex);
    if ((skip != 0) == (skip_.SkipFlag() != 0)) return;
    skip_.SetSkipFlag(skip);
    if (Resolution() == 0 || !isOpen()) return;
    // A stopped camera takes the setting at its next start; restarting the readout here would start the
    // firmware's stream with no reader.
    if (!started_) {
        skip_.SelectDefectTable();
        return;
    }
    ApplySkipMode();
}

HRESULT CSorrel2C::ApplySkipMode() {
    bSysInit(0);
    skip_.SelectDefectTable();
    Sensor(0x3000, 1);
    if (Resolution() == 1) WriteBinnedGroup();
    Sensor(0x3000, 0);
    Pause(50);
    DevSetSpeed(link.SpeedLevel(), true);
    return bSysInit(3);
}
