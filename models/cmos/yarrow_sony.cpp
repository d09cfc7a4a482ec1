// What the Yarrow2 and Yarrow1CX models share: sensor and board writes, the start around each model's
// sensor set-up, the exposure's hold-register group, black level, conversion gain, speed, the trigger
// counter, the region of interest, the guide port and the frame read.
#include "models/cmos/yarrow_sony.h"

#include "core/usb/vendor_request.h"
#include "kernels/color/format_convert.h"

using mdl::Pause;

// Carries the start, stop, control and frame-read sequences the models share, and leaves sensor
// set-up, line length, window and exposure to virtual methods. StartCamera sizes the pipeline and
// runs ResetHW, which calls the model's StartSensor, sets an exposure and starts the stream.
// Speed, depth and window changes all end in WriteLineLength, whose result the exposure depends
// on. Sequences hold sequenceMutex and call one another while holding it, so it has to stay
// re-entrant.
CYarrowSony::CYarrowSony(const ModelSpec& s, std::uint16_t cgLow, const ModelInfo* info,
                         const plat::wchar16* id, PipelineLink& l, std::uint8_t* resolutionIndex)
    : CCmosModel(s, info, id, l, resolutionIndex), line_(s.initialHmax), width_(s.fullWidth),
      height_(s.fullHeight), cgLow_(cgLow) {}

HRESULT CYarrowSony::Sensor(std::uint16_t address, std::uint16_t value) {
    return cmosbus::Sensor(*this, address, value);
}

HRESULT CYarrowSony::RunTable(const RegPair* table, std::size_t count, mdl::TableForm form) {
    // Each entry goes through the virtual Sensor, so a model that overrides it gets its tables
    // written in its own form.
    return mdl::RunSensorTable(table, count, form,
                               [this](std::uint16_t a, std::uint16_t v) { return Sensor(a, v); });
}

std::uint32_t CYarrowSony::LineLength() {
    Guard g(sequenceMutex);
    return line_;
}

// ---- start and stop ----

HRESULT CYarrowSony::ResetHW() {
    Guard g(sequenceMutex);
    const HRESULT hr = StartSensor();
    if (FAILED(hr)) return hr;
    // Comes after StartSensor because the line count is derived from the line length and window
    // set there.
    WriteExposure(10000);
    StartStream();
    return S_OK;
}

void CYarrowSony::StartStream() {
    // The counter runs at 0xFFFF for 600 ms and is then cleared. Continuous mode sets it to 0xFFFF
    // again, while trigger mode stays at 0 until a trigger is asked for.
    Trigger(0xFFFF);
    Pause(600);
    Trigger(0);
    if (!Triggered()) Trigger(0xFFFF);
}

HRESULT CYarrowSony::StartCamera(int resolution) {
    // A model with one resolution starts it whatever index is asked.
    const auto index = static_cast<std::uint8_t>(spec.resolutionCount == 1 ? 0 : resolution);
    std::uint32_t w = 0, h = 0;
    ResolutionSize(index, &w, &h);
    link.InitPipeLineStep1(index, w, h);
    Guard g(sequenceMutex);
    return ResetHW();
}

void CYarrowSony::StopCamera() {
    Guard g(sequenceMutex);
    Trigger(0);
    SoftReset();
    Pause(10);
}

// ---- exposure, black level, conversion gain, speed, depth ----

void CYarrowSony::WriteTiming(const mdl::DialectExposure& rule, const mdl::DialectTiming& t) {
    mdl::WriteDialectExposure(
        rule, t, [this](std::uint16_t a, std::uint16_t v) { return Sensor(a, v); },
        [this](std::uint16_t reg, std::uint16_t v) { return Board(reg, v); });
}

HRESULT CYarrowSony::WriteBlackLevel(std::uint16_t value) {
    // At 8 bits the value is scaled by 16, and nine bits reach the registers: 20 becomes 320 =
    // 0x140, written as 0x40 and 1. The largest value that fits is 31 at 8 bits and 511 at high
    // depth.
    const std::uint32_t v = Deep() ? value : value * 16u;
    Sensor(0x3001, 1);
    Sensor(0x300A, static_cast<std::uint16_t>(v & 0xFF));
    Sensor(0x300B, static_cast<std::uint16_t>((v >> 8) & 1));
    return Sensor(0x3001, 0);
}

HRESULT CYarrowSony::DevSetCG(std::uint8_t mode) {
    if (!isOpen()) return S_FALSE;
    Guard g(sequenceMutex);
    // The high mode adds 0x10 to the model's low value, for example 0x02 becomes 0x12 on the
    // Yarrow2 models.
    return Sensor(0x3009, static_cast<std::uint16_t>(cgLow_ | (mode ? 0x10 : 0)));
}

void CYarrowSony::DevSetSpeed(std::uint16_t speed, bool force) {
    Guard g(sequenceMutex);
    if (!force && speed == link.SpeedLevel()) return;
    link.SetSpeedLevel(speed);
    WriteLineLength(speed);
    // Must follow WriteLineLength, as the exposure timing depends on the new line length.
    link.ExpoProcTime(true);
}

void CYarrowSony::WriteBitDepth(std::uint8_t deep) {
    Board(0x0200, deep);
    // Forced because the line length can depend on the depth even when the speed level stays the
    // same.
    DevSetSpeed(Speed(), true);
}

// ---- window ----

RECT* CYarrowSony::AlignRoi(RECT* out, const RECT* in) {
    if (!out) return out;
    if (!in) {
        *out = RECT{0, 0, 0, 0};
        return out;
    }
    std::uint32_t w = 0, h = 0;
    ResolutionSize(Resolution(), &w, &h);
    // Edges are held inside the frame, so a region rounded to the grid never outgrows the frame buffer.
    *out = mdl::AlignToGrid(*in, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h), Grid());
    return out;
}

void CYarrowSony::ApplyRoi(const RECT* roi) {
    std::uint32_t w = 0, h = 0;
    ResolutionSize(Resolution(), &w, &h);
    RECT r{0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
    // A null or all-zero rectangle means the full frame. Any other is written as given, without
    // rounding to the grid, which is AlignRoi's work.
    if (roi && (roi->left || roi->top || roi->right || roi->bottom)) r = *roi;
    WriteWindow(static_cast<std::uint32_t>(r.right - r.left), static_cast<std::uint32_t>(r.bottom - r.top),
                static_cast<std::uint32_t>(r.left), static_cast<std::uint32_t>(r.top));
}

// ---- trigger, guide port ----

HRESULT CYarrowSony::Trigger(std::uint16_t n) {
    Guard g(sequenceMutex);
    Board(0x0A00, 0);
    return Board(0x0A00, n);
}

void CYarrowSony::SetTriggerMode() {
    mdl::SwitchTriggerMode(*this);
}

HRESULT CYarrowSony::ST4PlusGuide(std::uint8_t direction, std::uint32_t ms) {
    // Directions 0..3 pulse, 4 stops; any other value would choose another request code.
    if (!St4DirectionValid(direction)) return E_INVALIDARG;
    // The pulse is sent as whole 15 ms units and a rest in half milliseconds: 100 ms gives 200, so
    // 6 and 20, that is 90 + 10 ms. Doubling in 64 bits cannot overflow, and the unit count must
    // fit 16 bits, which allows up to 983039 ms.
    const std::uint64_t twice = 2ull * ms;
    if (twice / 30 > 0xFFFF) return E_INVALIDARG;
    const VendorRequest rq{kDirOut, static_cast<std::uint8_t>(usbproto::kReqSt4Base + direction),
                           static_cast<std::uint16_t>(twice / 30), static_cast<std::uint16_t>(twice % 30)};
    return VenReq(&rq, nullptr, 0, nullptr);
}

// ---- frames ----

int CYarrowSony::DevGrabFrame(FrameSlot& slot, std::uint32_t width, std::uint32_t height, const RECT* roi,
                              plat::Event* stop) {
    std::uint32_t w = 0, h = 0;
    if (!ReadSize(width, height, roi, &w, &h)) return kGrabFailed;
    const bool deepFormat = PixelFormatIs16Bit(slot.pixelFormat);
    slot.image = slot.buffer;
    // The size is in bytes, two per pixel for 16-bit formats. Only a result of 1 is a complete
    // frame; other codes go back to the caller unchanged and skip the sample rotation.
    const int r = ReadFrame(slot, w * h * (deepFormat ? 2 : 1), spec.packetSize, stop);
    if (r != 1) return r;
    if (deepFormat && SamplesHighBitsFirst())
        RotateWordsLeft4(reinterpret_cast<std::uint16_t*>(slot.buffer), static_cast<std::int32_t>(w),
                         static_cast<std::int32_t>(h));
    return 1;
}
