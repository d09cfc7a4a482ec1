// What the Sorrel models share: sensor access, exposure, gain, black level, trigger, frame read, restart,
// temperature and region of interest.
#include "models/sorrel/sorrel.h"

#include "core/catalog/model_info.h"
#include "core/runtime/log.h"

using mdl::Pause;
using mdl::Plain;
using mdl::Word;

namespace sorrel {

HRESULT SensorWrite(CUsb& d, std::uint16_t address, std::uint16_t value) {
    const std::uint16_t key = d.ScrambleKey();
    return d.RevReq(kReqSensorWrite, static_cast<std::uint16_t>(address ^ key),
                    static_cast<std::uint16_t>(value ^ key));
}

HRESULT ReadSensorI2C(CUsb& d, std::uint16_t address, std::uint8_t* value, std::uint8_t* status) {
    *value = 0;
    *status = 0;
    const VendorRequest rq{kDirIn, kReqSensorRead, 0, address};
    std::uint8_t b[2] = {};
    std::uint32_t got = 0;
    const HRESULT hr = d.VenReq(&rq, b, 2, &got);
    if (FAILED(hr)) return hr;
    if (got < 2) return E_FAIL; // a short answer carries no status
    *value = b[0];
    *status = b[1];
    return S_OK;
}

} // namespace sorrel

CSorrel::CSorrel(const ModelSpec& s, const sorrel::LineSpec& l, const ModelInfo* info,
                 const plat::wchar16* id, PipelineLink& link, std::uint8_t* resolutionIndex)
    : CSonyModel(s, info, id, link, resolutionIndex), line(l),
      windowHeight_(static_cast<std::uint16_t>(s.fullHeight)) {}

HRESULT CSorrel::ResetHW() {
    const HRESULT hr = StartSensor(ResolutionWindow());
    started_ = SUCCEEDED(hr);
    return hr;
}

HRESULT CSorrel::StartDelivery() {
    if (Triggered()) {
        // The counter stays stopped until a trigger, whatever the board did before.
        Word(*this, 0x0A00, 0);
        return S_OK;
    }
    return Trigger(0xFFFF);
}

void CSorrel::StopCamera() {
    Guard g(sequenceMutex);
    started_ = false;
    Trigger(0);
    Sensor(line.standbyReg, 1);
    if (line.stopSleepMs) Pause(line.stopSleepMs);
}

HRESULT CSorrel::Trigger(std::uint16_t n) {
    Guard g(sequenceMutex);
    mdl::FirstFailure f;
    f(Word(*this, 0x0A00, 0));
    f(Word(*this, 0x0A00, n));
    return f.result();
}

void CSorrel::SetTriggerMode() {
    // A stopped camera takes the trigger-mode byte at its next start; the sequence below would start the
    // delivery of frames nobody reads.
    if (!started_) return;
    CSonyModel::SetTriggerMode();
}

HRESULT CSorrel::GetFpgaVersion(std::uint16_t* version) {
    if (!version) return E_POINTER;
    Guard g(sequenceMutex);
    std::uint16_t v = 0;
    const HRESULT hr = ReadReg(usbproto::kRegFpgaVersion, &v);
    if (SUCCEEDED(hr)) *version = v;
    return hr;
}

HRESULT CSorrel::GetTemperature(std::int16_t* temperature) {
    if (!temperature) return E_POINTER;
    if (line.thermometer != sorrel::Thermometer::Board) return E_NOTIMPL;
    const float t = ReadTemperature();
    if (t <= -2730.0f) return E_FAIL;
    *temperature = static_cast<std::int16_t>(t * 10.0f);
    return S_OK;
}

RECT* CSorrel::AlignRoi(RECT* out, const RECT* in) {
    if (!out) return out;
    if (in && line.binnedNoMinimum && Resolution() != 0) {
        std::uint32_t w = 0, h = 0;
        ResolutionSize(Resolution(), &w, &h);
        mdl::RoiGrid grid = spec.roiGrid;
        grid.minWidth = grid.minHeight = 0;
        *out = mdl::AlignToGrid(*in, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h), grid);
        return out;
    }
    return CSonyModel::AlignRoi(out, in);
}

bool CSorrel::CG() const {
    return (link.HasContext() ? link.ContextCG() : spec.cgDefault) != 0;
}

HRESULT CSorrel::RunSensorTable(const RegPair* table, std::size_t count, mdl::TableForm form) {
    return mdl::RunSensorTable(table, count, form,
                               [this](std::uint16_t a, std::uint16_t v) { return Sensor(a, v); });
}

// ---- exposure, gain, black level ----

mdl::DialectTiming CSorrel::Timing(std::uint32_t us) const {
    return mdl::DialectShutter(line.exposure, us, hmax_, NominalFrameLength());
}

HRESULT CSorrel::WriteExposure(std::uint32_t us) {
    mdl::WriteDialectExposure(
        line.exposure, Timing(us), [this](std::uint16_t a, std::uint16_t v) { return Sensor(a, v); },
        [this](std::uint16_t reg, std::uint16_t v) { return Word(*this, reg, v); });
    return S_OK;
}

HRESULT CSorrel::WriteGain(std::uint16_t gain) {
    const int code = GainCode(gain);
    if (!line.gainHigh) return Sensor(line.gainLow, static_cast<std::uint16_t>(code));
    if (line.gainHold) Sensor(line.exposure.holdReg, 1);
    HRESULT hr =
        SensorSplit(line.gainLow, line.gainHigh, static_cast<std::uint32_t>(code), line.gainHighMask);
    if (line.gainHold) hr = Sensor(line.exposure.holdReg, 0);
    return hr;
}

std::uint16_t CSorrel::BlackLevelValue(std::uint16_t level) const {
    return Deep() ? level : static_cast<std::uint16_t>(level * 4);
}

HRESULT CSorrel::WriteBlackLevel(std::uint16_t level) {
    const std::uint16_t v = BlackLevelValue(level);
    Sensor(line.exposure.holdReg, 1);
    SensorSplit(line.blackLow, line.blackHigh, v, line.blackHighMask);
    return Sensor(line.exposure.holdReg, 0);
}

// ---- restart for a new bit depth ----

void CSorrel::WriteBitDepth(std::uint8_t) {
    // A stopped camera programs the new depth at its next start; restarting here would start the firmware's
    // stream with no reader.
    if (!started_) return;
    bSysInit(0);
    // The frame reader goes on asking for the window being read: the sensor restarts reading it, not the
    // whole resolution, whose frames would no longer match the bytes asked for.
    const Window kept = window_;
    StartSensor(kept);
    if (ExposureBeforeGain()) link.ExpoProcTime(true);
    if (link.HasContext()) link.ExpoProcAGain(link.ContextGain(), true);
    if (!ExposureBeforeGain()) link.ExpoProcTime(true);
    Plain(*this, usbproto::kReqCommit);
    bSysInit(3);
}

// ---- frame read ----

std::uint32_t CSorrel::PacketSizeFor(std::uint32_t) const {
    return spec.packetSize;
}

std::uint32_t CSorrel::FrameBytes(std::uint32_t width, std::uint32_t height, const RECT* roi,
                                  std::uint8_t format) const {
    std::uint32_t w = 0, h = 0;
    if (!ReadSize(width, height, roi, &w, &h)) return 0;
    return w * h * (PixelFormatIs16Bit(format) ? 2u : 1u) + 4u; // at most 3040 x 2048 x 2 + 4
}

int CSorrel::DevGrabFrame(FrameSlot& slot, std::uint32_t width, std::uint32_t height, const RECT* roi,
                          plat::Event* stop) {
    const std::uint32_t bytes = FrameBytes(width, height, roi, slot.pixelFormat);
    if (bytes == 0) return kGrabFailed;
    // The 4 trailer bytes carry nothing the reader uses: no sequence, no time, no flags.
    slot.trailerLength = 4;
    slot.flags = 0;
    slot.image = slot.buffer;
    return UsbGrabFrame(slot.buffer, stop, PacketSizeFor(width), bytes, FrameTimeoutMs(), slot.capacity);
}
