// The Yarrow2 models (1920 x 1080): line length, exposure, gain and window on the older board generation,
// which a board generation of Yarrow2C replaces in parts; and the start-up of Yarrow2M.
#include "models/cmos/yarrow_sony.h"

#include "models/shared_tables/sensor_tables.h"

#include <algorithm>

using mdl::Pause;
using mdl::TableForm;
using namespace yarrowsony;

// Programs line length, exposure, gain and window for the 1920 x 1080 sensors through sensor
// registers and board words. The calls build on each other: WriteWindow stores the size and forces
// DevSetSpeed, which comes back to WriteLineLength and so refreshes line_. WriteExposure computes
// from line_ and height_, so a window has to be written before the exposure. The virtual hooks let
// a derived class replace the tables and the board words around these steps.
CYarrow2::CYarrow2(const ModelSpec& s, const ModelInfo* info, const plat::wchar16* id, PipelineLink& l,
                   std::uint8_t* resolutionIndex)
    : CYarrowSony(s, 0x02, info, id, l, resolutionIndex) {}

std::uint32_t CYarrow2::WriteLineLength(std::uint16_t speed) {
    Guard g(sequenceMutex);
    // Speeds above 2 use the last entry, and high bit depth doubles the length, so this must run
    // again when either changes.
    const std::uint32_t l = LineLengths()[std::min<int>(speed, 2)] * (Deep() ? 2u : 1u);
    BeforeLineLength();
    line_ = l;
    Board(0x8000, static_cast<std::uint16_t>(l));
    return l;
}

std::uint32_t CYarrow2::WriteExposure(std::uint32_t us) {
    Guard g(sequenceMutex);
    const mdl::DialectExposure& rule = ExposureRule();
    mdl::DialectTiming t{};
    t.lines = mdl::DialectLines(rule, us, line_);
    const Timing y = Yarrow2Timing(t.lines, height_);
    t.shutter = y.shutter;
    t.frame = y.frame;
    WriteTiming(rule, t);
    return t.lines;
}

HRESULT CYarrow2::WriteGain(std::uint16_t gain) {
    // Steps of 0.3 dB in one register, without the hold register; write results are not reported.
    Sensor(0x3014, static_cast<std::uint16_t>(mdl::DialectGainCode(mdl::GainCode::ThirdTenths, gain)));
    return S_OK;
}

void CYarrow2::WriteWindow(std::uint32_t width, std::uint32_t height, std::uint32_t left, std::uint32_t top) {
    Guard g(sequenceMutex);
    auto u = [](std::uint32_t v) { return static_cast<std::uint16_t>(v); };
    // Stored before any write, because the line-length step started below may read the size
    // through BeforeLineLength.
    width_ = width;
    height_ = height;
    // The origin is offset by 8 rows and 12 columns, and each value is split into a low byte and 3
    // high bits: top 1000 gives 1008 = 0x3F0, written as 0xF0 and 3.
    Sensor(0x303C, u((top + 8) & 0xFF));
    Sensor(0x303D, u(((top + 8) >> 8) & 7));
    Sensor(0x303E, u(height & 0xFF));
    Sensor(0x303F, u((height >> 8) & 7));
    Sensor(0x3040, u((left + 12) & 0xFF));
    Sensor(0x3041, u(((left + 12) >> 8) & 7));
    Sensor(0x3042, u(width & 0xFF));
    Sensor(0x3043, u((width >> 8) & 7));
    OutputWindow(width, height);
    // Forced, since the speed level itself has not changed and the call would otherwise return
    // early.
    DevSetSpeed(Speed(), true);
    AfterWindow();
}

void CYarrow2::OutputWindow(std::uint32_t width, std::uint32_t height) {
    Board(0x8200, static_cast<std::uint16_t>(width));
    Board(0x8400, static_cast<std::uint16_t>(height));
    Board(0x8600, 0);
    Board(0x8800, 0x0D);
}

// ---- Yarrow2M ----

CYarrow2M::CYarrow2M(const ModelInfo* info, const plat::wchar16* id, PipelineLink& link,
                     std::uint8_t* resolution)
    : CYarrow2(kSpecYarrow2M, info, id, link, resolution) {}

HRESULT CYarrow2M::StartSensor() {
    cmosbus::PollSensor(*this, 0x301E, 0xB200, 30, 30); // goes on whether the chip answered or not
    SoftReset();
    Pause(10);
    HRESULT hr;
    if (FAILED(hr = RunTable(shared_tables::kSensor1920Clock, TableForm::Stopping))) return hr;
    if (FAILED(hr = RunTable(shared_tables::kSensor1920Init, TableForm::Stopping))) return hr;
    RunTable(kYarrow2Mode, TableForm::Tolerant);
    Sensor(0x3009, CGValue());
    if (FAILED(hr = RunTable(kYarrow2MLevel, TableForm::Stopping))) return hr;
    Board(0x0200, Deep() ? 1 : 0);
    // This also writes the line length, so line_ is current when ResetHW sets the exposure after
    // this method.
    WriteWindow(1920, 1080, 0, 0);
    Sensor(0x3000, 0);
    Pause(30);
    return S_OK;
}
