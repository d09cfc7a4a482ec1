// Sorrel5 models: 720 x 540 sensor, the fast models of the line, with the sensor's own thermometer and a bit
// depth change that keeps the stream's set-up.
#include "core/runtime/log.h"
#include "models/sorrel/sorrel.h"

using mdl::Pause;
using mdl::Plain;
using mdl::TableForm;
using mdl::Word;

namespace sorrel {

const RegPair kSorrel5InitA[4] = {{0x3089, 0x80}, {0x308A, 0x0F}, {0x308B, 0x80}, {0x308C, 0x0C}};
// 0x3254 and 0x3255 are the black-level registers named in kLineSorrel5, so running this table
// sets the black level to 0.
const RegPair kSorrel5InitB[8] = {{0x301B, 0x00}, {0x301C, 0x30}, {0x3254, 0x00}, {0x3255, 0x00},
                                  {0x3022, 0xF0}, {0x3212, 0x09}, {0x3036, 0xF0}, {0x3300, 0x03}};

} // namespace sorrel

CSorrel5::CSorrel5(const ModelSpec& s, std::uint16_t windowRow, const ModelInfo* info,
                   const plat::wchar16* id, PipelineLink& link, std::uint8_t* resolutionIndex)
    : CSorrel(s, sorrel::kLineSorrel5, info, id, link, resolutionIndex), windowRow_(windowRow) {}

HRESULT CSorrel5::StartSensor(const Window& w) {
    const bool deep = Deep();
    const std::uint16_t depth = deep ? 1 : 2;
    Pause(100);
    HRESULT hr = Word(*this, 0x0200, deep ? 1 : 0);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = RunSensorTable(sorrel::kSorrel5InitA, TableForm::Stopping))) return hr;
    WriteReadoutMode();
    Sensor(0x3005, 0x21);
    Sensor(0x300C, depth);
    Sensor(0x3016, depth);
    if (FAILED(hr = RunSensorTable(sorrel::kSorrel5InitB, TableForm::Stopping))) return hr;
    WriteWindow(w.width, w.height, w.x, w.y);
    // 0x3000 is the standby register of kLineSorrel5. It is cleared only after the tables and the
    // window are written, and the pause follows before delivery starts.
    Sensor(0x3000, 0);
    Pause(25);
    // A camera reported started without a stream would wait for frames that never come.
    hr = StartDelivery();
    return FAILED(hr) ? hr : S_OK;
}

void CSorrel5::WriteReadoutMode() {
    const bool deep = Deep();
    const std::uint16_t depth = deep ? 1 : 2;
    Sensor(0x300C, depth);
    Sensor(0x300D, 0x28);
    Sensor(0x3010, 0x4A);
    Sensor(0x3011, 0x02);
    Sensor(0x3016, depth);
    Sensor(0x30AF, 0x0D);
    Sensor(0x3182, deep ? 4 : 1);
    Sensor(0x321A, 0x00);
}

void CSorrel5::WriteLineLength(std::uint16_t speed) {
    // [speed][USB 3.0 deep, 8-bit, "(USB2.0)" deep, 8-bit]
    static const std::uint16_t kLines[3][4] = {
        {1536, 936, 5888, 2944}, {768, 468, 3872, 1936}, {384, 234, 2944, 1472}};
    std::uint32_t h = 234;
    // The first term picks the link's pair of columns, the second the depth within it. Speed 1 in
    // 8-bit without USB 3.0 is column 2 + 1 = 3, so 1936. A speed above 2 keeps 234, the shortest
    // line in the table.
    if (speed <= 2) h = kLines[speed][(Usb3() ? 0 : 2) + (Deep() ? 0 : 1)];
    hmax_ = h;
    Word(*this, 0x8000, static_cast<std::uint16_t>(h));
}

void CSorrel5::WriteWindow(std::uint16_t w, std::uint16_t h, std::uint16_t x, std::uint16_t y) {
    StoreWindow(w, h, x, y);
    windowHeight_ = h;
    // The sensor window is larger than the delivered one: a full 720 x 540 frame asks the sensor
    // for 736 x 548, while the words at 0xA200 and 0xA400 get 720 / 4 = 180 and 540.
    const std::uint32_t width = w + 16u, height = h + 8u;
    SensorSplit(0x3310, 0x3311, x, 0x1F);
    SensorSplit(0x3312, 0x3313, y, 0x0F);
    SensorSplit(0x3314, 0x3315, width, 0x1F);
    SensorSplit(0x3316, 0x3317, height, 0x0F);
    Word(*this, 0xA200, static_cast<std::uint16_t>(w / 4));
    Word(*this, 0xA400, h);
    Word(*this, 0xA600, 2);
    Word(*this, 0xA800, windowRow_);
    DevSetSpeed(link.SpeedLevel(), true);
}

// The argument is ignored and the depth comes from Deep(), so the new depth must be in force
// before this is called.
void CSorrel5::WriteBitDepth(std::uint8_t) {
    // A stopped camera writes the depth registers at its next start.
    if (!started_) return;
    const bool deep = Deep();
    const std::uint16_t depth = deep ? 1 : 2;
    bSysInit(0);
    // 0x3008 is also the hold register of kExpo5. The sensor's depth registers change between
    // setting and clearing it.
    Sensor(0x3008, 1);
    Word(*this, 0x0200, deep ? 1 : 0);
    Sensor(0x3182, deep ? 4 : 1);
    Sensor(0x300C, depth);
    Sensor(0x3016, depth);
    Sensor(0x3008, 0);
    // WriteLineLength has separate columns for the two depths, so the speed is applied again once
    // the depth has changed.
    DevSetSpeed(link.SpeedLevel(), true);
    Plain(*this, usbproto::kReqCommit);
    bSysInit(3);
}

// Returns tenths of a degree, cut towards zero. For raw 700: 246.312 - 212.8 = 33.512, times 10 is
// 335.12, stored as 335.
std::int16_t CSorrel5::TemperatureOf(std::uint32_t raw) {
    return static_cast<std::int16_t>((246.312 - raw * 0.304) * 10.0);
}

HRESULT CSorrel5::GetTemperature(std::int16_t* temperature) {
    if (!temperature) return E_POINTER;
    // Held across the pulse on 0x301D and both byte reads, so that no other holder of the mutex
    // can come between them.
    Guard g(sequenceMutex);
    Sensor(0x301D, 1);
    Sensor(0x301D, 0);
    std::uint8_t low = 0, high = 0, status = 0;
    if (FAILED(sorrel::ReadSensorI2C(*this, 0x301E, &low, &status)))
        low = 0;
    else if (status != usbproto::kStatusOk && LogError())
        LogPrint("%s: error, 0x%02hhx", "bReadSonyI2C", low);
    HRESULT hr = sorrel::ReadSensorI2C(*this, 0x301F, &high, &status);
    // Leaves before the result is stored, so the caller's value stays as it was.
    if (FAILED(hr)) return hr;
    if (status != usbproto::kStatusOk) {
        if (LogError()) LogPrint("%s: error, 0x%02hhx", "bReadSonyI2C", high);
        return E_FAIL;
    }
    *temperature = TemperatureOf(high * 256u + low);
    return S_OK;
}
