// Sorrel1 models: 3040 x 2048 sensor, full readout (index 0) and the sensor's 2 x 2 binned readout (index 1).
#include "core/runtime/log.h"
#include "models/sorrel/sorrel.h"

using mdl::Pause;
using mdl::TableForm;
using mdl::Word;

namespace sorrel {

// Rows run in order, and the two 0xFFFF rows are sleeps instead of writes, so moving a row across
// one changes what has settled before it. The row count is repeated in sorrel.h; dropping a row
// without lowering both counts leaves a zero pair that would be sent as a write to register 0.
const RegPair kSorrel1InitA[88] = {
    {0x3011, 0x00}, {0x301B, 0x00}, {0x3037, 0x08}, {0x3038, 0x00}, {0x3039, 0x00}, {0x30AD, 0x49},
    {0x30AF, 0x54}, {0x30B0, 0x33}, {0x30B3, 0x0A}, {0x30C4, 0x30}, {0x3103, 0x03}, {0x3104, 0x08},
    {0x3107, 0x10}, {0x310F, 0x01}, {0x32E5, 0x06}, {0x32E6, 0x00}, {0x32E7, 0x1F}, {0x32E8, 0x00},
    {0x32E9, 0x00}, {0x32EA, 0x00}, {0x32EB, 0x00}, {0x32EC, 0x00}, {0x32EE, 0x00}, {0x32F2, 0x02},
    {0x32F4, 0x00}, {0x32F5, 0x00}, {0x32F6, 0x00}, {0x32F7, 0x00}, {0x32F8, 0x00}, {0x32FC, 0x02},
    {0x3310, 0x11}, {0x3338, 0x81}, {0x333D, 0x00}, {0x3362, 0x00}, {0x336B, 0x02}, {0x336E, 0x11},
    {0x33B4, 0xFE}, {0x33B5, 0x06}, {0x33B9, 0x00}, {0xFFFF, 5},    {0x310C, 0x01}, {0x33BE, 0x21},
    {0x33BF, 0x21}, {0x33C0, 0x2C}, {0x33C1, 0x2C}, {0x33C2, 0x21}, {0x33C3, 0x2C}, {0x33C4, 0x20},
    {0x33C5, 0x00}, {0x311C, 0x1E}, {0x311D, 0x15}, {0x311E, 0x72}, {0x311F, 0x00}, {0x3120, 0x5C},
    {0x3121, 0x00}, {0x3122, 0x72}, {0x3123, 0x00}, {0x3124, 0xC7}, {0x3125, 0x01}, {0x312D, 0x00},
    {0x312E, 0x01}, {0x312F, 0x15}, {0x3131, 0x10}, {0x3132, 0x00}, {0x3133, 0x72}, {0x3134, 0x00},
    {0x3137, 0x38}, {0x3138, 0x00}, {0x3139, 0x00}, {0x313A, 0x00}, {0x313D, 0x00}, {0x3140, 0x00},
    {0x3220, 0x89}, {0x3221, 0x00}, {0x3222, 0x54}, {0x3223, 0x00}, {0x3226, 0x8D}, {0x3227, 0x00},
    {0x32A9, 0x14}, {0x32AA, 0x00}, {0x32B3, 0x0A}, {0x32B4, 0x00}, {0x33D6, 0x10}, {0x33D7, 0x0F},
    {0x33D8, 0x0E}, {0x33D9, 0x0C}, {0x33DA, 0x06}, {0xFFFF, 5},
};

// Runs after the first table and overrides its 0x301B. The 0x3007 set here stays 1 until
// StartSensor clears it, after the readout mode and window are written.
const RegPair kSorrel1InitB[8] = {{0x3007, 0x01}, {0x3004, 0x00}, {0x3059, 0x02}, {0x3066, 0x06},
                                  {0x301B, 0x1E}, {0x3015, 0x00}, {0x3016, 0x00}, {0x3018, 0x00}};

// 0x300D and 0x3059 are absent because they depend on the bit depth here; WriteReadoutMode sends
// them first.
const RegPair kSorrel1FullReadout[4] = {{0x300E, 0x00}, {0x300F, 0x00}, {0x3010, 0x00}, {0x3101, 0x30}};

const RegPair kSorrel1BinnedReadout[6] = {{0x300E, 0x23}, {0x300F, 0x00}, {0x3010, 0x01},
                                          {0x300D, 0x05}, {0x3059, 0x02}, {0x3101, 0x30}};

} // namespace sorrel

CSorrel1::CSorrel1(const ModelSpec& s, const sorrel::LineSpec& l, const ModelInfo* info,
                   const plat::wchar16* id, PipelineLink& link, std::uint8_t* resolutionIndex)
    : CSorrel(s, l, info, id, link, resolutionIndex) {}

// Serves both a normal start and the restart for a new bit depth, which passes the window being
// read. A failed table row returns before delivery starts; the results of the single writes are
// not checked.
HRESULT CSorrel1::StartSensor(const Window& w) {
    if (LogInfo() || LogVerbose()) LogPrint("%s", "ResetHW");
    // Sensor reset: a plain request the board does not acknowledge; its result tells nothing.
    const VendorRequest reset{kDirOut, sorrel::kReqSensorReset, 0, 0};
    VenReq(&reset, nullptr, 0, nullptr);
    Pause(100);
    Sensor(0x3009, 1);
    Pause(100);
    HRESULT hr = RunSensorTable(sorrel::kSorrel1InitA, TableForm::Stopping);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = RunSensorTable(sorrel::kSorrel1InitB, TableForm::Stopping))) return hr;
    WriteReadoutMode(w);
    Sensor(0x3007, 0);
    Sensor(0x3000, 0);
    Pause(25);
    // A continuous start that fails is the start's failure on every class: a camera reported started
    // without a stream would wait for frames that never come.
    hr = StartDelivery();
    return FAILED(hr) ? hr : S_OK;
}

// In the binned readout the sensor registers are the same for both depths, and only FPGA word
// 0x0200 tells them apart.
void CSorrel1::WriteReadoutMode(const Window& w) {
    const bool deep = Deep();
    if (Resolution() == 0) {
        Word(*this, 0x0200, deep ? 1 : 0);
        Sensor(0x300D, deep ? 2 : 0);
        Sensor(0x3059, deep ? 2 : 0);
        RunSensorTable(sorrel::kSorrel1FullReadout, TableForm::Tolerant);
    } else {
        Word(*this, 0x0200, deep ? 1 : 3);
        RunSensorTable(sorrel::kSorrel1BinnedReadout, TableForm::Tolerant);
    }
    WriteWindow(w.width, w.height, w.x, w.y);
}

// Speeds above 2 fall back to 3750. Example: speed 1, full readout, deep, without USB 3 takes 3500
// and doubles it to 7000.
void CSorrel1::WriteLineLength(std::uint16_t speed) {
    // [speed][USB 3.0 full deep, full 8-bit, binned, "(USB2.0)" full, binned]
    static const std::uint16_t kLines[3][5] = {
        {980, 490, 420, 5012, 1176}, {735, 370, 280, 3500, 770}, {428, 214, 210, 2506, 588}};
    const bool deep = Deep();
    const bool binned = Resolution() != 0;
    std::uint32_t h = 3750;
    if (speed <= 2) {
        const std::uint16_t* row = kLines[speed];
        if (Usb3())
            h = binned ? row[2] : (deep ? row[0] : row[1]);
        else
            h = binned ? row[4] : row[3];
    }
    // The largest result, 5012 x 2 = 10024, still fits the 16-bit register word.
    if (!Usb3() && deep) h *= 2;
    // Timing computes the shutter from hmax_, so it must match the value sent to the board.
    hmax_ = h;
    Word(*this, 0x8000, static_cast<std::uint16_t>(h));
}

// The full readout crops in the sensor and keeps the FPGA offsets fixed; the binned readout leaves
// the sensor window alone and crops in the FPGA.
void CSorrel1::WriteWindow(std::uint16_t w, std::uint16_t h, std::uint16_t x, std::uint16_t y) {
    StoreWindow(w, h, x, y);
    if (Resolution() == 0) {
        // The whole 3040 x 2048 window gives left 10, width 3072 (low byte 0x00, high byte 0x0C)
        // and height 2064.
        const std::uint32_t left = x + 10u, width = w + 32u, height = h + 16u;
        Sensor(0x31A5, 1);
        Sensor(0x31A4, 1);
        SensorSplit(0x319C, 0x319D, left, 0xFF);
        SensorSplit(0x31A0, 0x31A1, y, 0xFF);
        SensorSplit(0x319E, 0x319F, width, 0xFF);
        SensorSplit(0x31A2, 0x31A3, height, 0xFF);
        Word(*this, 0xA200, static_cast<std::uint16_t>(w / 10));
        Word(*this, 0xA400, h);
        Word(*this, 0xA600, 2);
        Word(*this, 0xA800, 21);
        fullWidth_ = w;
        fullHeight_ = h;
        windowHeight_ = h;
    } else {
        // The width goes out in units of ten pixels, 1520 as 152, and a remainder would be
        // dropped.
        Word(*this, 0xA200, static_cast<std::uint16_t>(w / 10));
        Word(*this, 0xA400, h);
        Word(*this, 0xA600, static_cast<std::uint16_t>(x / 10 + 2));
        Word(*this, 0xA800, static_cast<std::uint16_t>(y + 15));
        binnedWidth_ = w;
        binnedHeight_ = h;
    }
    // Comes after the sizes are stored, since the nominal frame length of the full readout follows
    // fullHeight_.
    DevSetSpeed(link.SpeedLevel(), true);
}

// 2148 for the full 2048 rows, less for a smaller region; binned stays at 2200 whatever the
// region.
std::uint32_t CSorrel1::NominalFrameLength() const {
    return Resolution() == 0 ? fullHeight_ + 100u : 2200u;
}

// Level 40 becomes 40 (deep) or 160 (8-bit) in full readout, and 10 or 640 when binned. The binned
// deep division truncates, so levels below 4 give 0.
std::uint16_t CSorrel1::BlackLevelValue(std::uint16_t level) const {
    const bool deep = Deep();
    if (Resolution() == 0) return deep ? level : static_cast<std::uint16_t>(level * 4);
    return deep ? static_cast<std::uint16_t>(level / 4) : static_cast<std::uint16_t>(level * 16);
}
