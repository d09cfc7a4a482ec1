// Yarrow1CX: a 1280 x 960 sensor whose 640 x 480 readout bins or skips; the line length follows the window
// width and the frame length its height at full resolution; gain in steps of 0.1 dB over two registers.
#include "models/cmos/yarrow_sony.h"

#include "models/shared_tables/sensor_tables.h"

#include <algorithm>

using mdl::Pause;
using mdl::TableForm;
using namespace yarrowsony;

namespace {
// Per speed: resolution 0 at 8 bits, at 12 bits (both less the width offset), resolution 1.
const std::uint16_t kLine1CX[3][3] = {{3600, 6000, 1900}, {2500, 4800, 1250}, {1900, 3800, 950}};
} // namespace

CYarrow1CX::CYarrow1CX(const ModelInfo* info, const plat::wchar16* id, PipelineLink& link,
                       std::uint8_t* resolution, SkipLink& skip)
    : CYarrowSony(kSpecYarrow1CX, 0x01, info, id, link, resolution), skip_(skip) {}

HRESULT CYarrow1CX::StartSensor() {
    cmosbus::PollSensor(*this, 0x3382, 0x5700, 5, 20); // goes on whether the chip answered or not
    SoftReset();
    Pause(10);
    HRESULT hr = RunTable(shared_tables::kSensor1280Init, TableForm::Stopping);
    if (FAILED(hr)) return hr;
    Board(0x0200, Deep() ? 1 : 0); // a failure does not stop the start
    if (Resolution() == 1) {
        ReadoutMode1(Skipping());
        WriteWindow(640, 480, 0, 0);
    } else {
        RunTable(kYarrow1CXFullMode, TableForm::Tolerant);
        WriteWindow(1280, 960, 0, 0);
    }
    Sensor(0x3009, CGValue());
    return RunTable(kYarrow1CXLevel, TableForm::Stopping);
}

void CYarrow1CX::ReadoutMode1(bool skip) {
    Sensor(0x3005, skip ? 1 : 0);
    Sensor(0x3006, skip ? 0x33 : 0x22);
    Sensor(0x3007, 0x00);
}

void CYarrow1CX::DevSetSkip(int flag) {
    Guard g(sequenceMutex);
    if ((flag != 0) == Skipping()) return;
    skip_.SetSkipFlag(flag);
    if (Resolution() != 1 || !isOpen()) return;
    skip_.SelectDefectTable();
    ReadoutMode1(flag != 0);
    link.ExpoProcTime(true); // the line rate changes with the readout
}

std::uint32_t CYarrow1CX::WriteLineLength(std::uint16_t speed) {
    Guard g(sequenceMutex);
    const int s = std::min<int>(speed, 2);
    std::uint32_t l;
    if (Resolution() == 1)
        l = speed > 2 ? 1900 : kLine1CX[s][2];
    else
        l = (speed > 2 ? 1900 : kLine1CX[s][Deep() ? 1 : 0]) - widthOffset_;
    line_ = l;
    Board(0x8000, static_cast<std::uint16_t>(l));
    return l;
}

std::uint32_t CYarrow1CX::WriteExposure(std::uint32_t us) {
    Guard g(sequenceMutex);
    // The binned readout's line rate is a quarter of the full one, the skipped readout's half.
    mdl::DialectExposure rule = kExpo1CX;
    if (Resolution() == 1) rule.doubleFactor = kExpo1CX.doubleFactor / (Skipping() ? 2 : 4);
    const std::uint32_t frame = Resolution() == 1 ? 550 : baseFrame_ - heightOffset_;
    const mdl::DialectTiming t = mdl::DialectShutter(rule, us, line_, frame);
    WriteTiming(rule, t);
    return t.lines;
}

HRESULT CYarrow1CX::WriteGain(std::uint16_t gain) {
    // Tenths of a decibel over two registers inside the hold register; write results are not reported.
    const int c = mdl::DialectGainCode(mdl::GainCode::Tenths, gain);
    Sensor(0x3001, 1);
    Sensor(0x3014, static_cast<std::uint16_t>(c & 0xFF));
    Sensor(0x3015, static_cast<std::uint16_t>((c >> 8) & 3));
    Sensor(0x3001, 0);
    return S_OK;
}

mdl::RoiGrid CYarrow1CX::Grid() const {
    mdl::RoiGrid g = spec.roiGrid;
    if (Resolution() == 1) g.minWidth = g.minHeight = 0;
    return g;
}

void CYarrow1CX::WriteWindow(std::uint32_t width, std::uint32_t height, std::uint32_t left,
                             std::uint32_t top) {
    Guard g(sequenceMutex);
    auto u = [](std::uint32_t v) { return static_cast<std::uint16_t>(v); };
    width_ = width;
    height_ = height;
    if (Resolution() == 1) {
        // The sensor reads the whole binned or skipped frame; the board cuts the window.
        Board(0x8200, u(width));
        Board(0x8400, u(height));
        Board(0x8600, u(left + 9));
        Board(0x8800, u(top + 14));
        widthOffset_ = heightOffset_ = 0;
    } else {
        Sensor(0x3038, u((top + 8) & 0xFF));
        Sensor(0x3039, u(((top + 8) >> 8) & 3));
        Sensor(0x303A, u(height & 0xFF));
        Sensor(0x303B, u((height >> 8) & 3));
        Sensor(0x303C, u((left + 12) & 0xFF));
        Sensor(0x303D, u(((left + 12) >> 8) & 7));
        Sensor(0x303E, u(width & 0xFF));
        Sensor(0x303F, u((width >> 8) & 7));
        Board(0x8200, u(width));
        Board(0x8400, u(height));
        Board(0x8600, 5);
        Board(0x8800, 0x12);
        widthOffset_ = 1280 > width ? 1280 - width : 0;
        heightOffset_ = 960 > height ? 960 - height : 0;
    }
    DevSetSpeed(Speed(), true);
}
