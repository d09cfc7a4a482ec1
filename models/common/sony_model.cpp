/*
 * Carries exposure, gain, speed, cooling and window requests from a pipeline link to the register
 * routines of a board, and supplies a small link for running a device alone. Control goes both
 * ways: DevSetSpeed writes the line length and then asks the link for ExpoProcTime, which comes
 * back through DevSetExpoTime to WriteExposure. That re-entry on one thread is why the sequence
 * lock has to be recursive. The device and its link share the resolution byte, which the link owns
 * and the device reads through a pointer.
 */
#include "models/common/sony_model.h"

#include "core/catalog/model_info.h"
#include "core/presets/preset_record.h"
#include "core/runtime/log.h"
#include "models/common/constant_ops.h"
#include "models/common/helper_defaults.h"
#include "models/common/standalone_pipeline.h"
#include "platform/sync.h"

#include <algorithm>

using mdl::Pause;
using mdl::Word;

// The spec and the link are kept by reference, so both must outlive the device. The line length
// and window start from the spec, which gives exposure arithmetic usable values before the first
// register write.
CSonyModel::CSonyModel(const ModelSpec& s, const ModelInfo* info, const plat::wchar16* id, PipelineLink& l,
                       std::uint8_t* resolutionIndex)
    : CSonyCmos(resolutionIndex, s.packetSize, s.inEndpoint, info, id), spec(s), link(l) {
    tecPower = 0;
    hmax_ = s.initialHmax;
    window_ = {static_cast<std::uint16_t>(s.fullWidth), static_cast<std::uint16_t>(s.fullHeight), 0, 0};
}

bool CSonyModel::Usb3() const {
    return (modelInfo ? modelInfo->flags : 0) & ModelFlag::Usb3;
}

std::uint32_t CSonyModel::FrameTimeoutMs() const {
    return mdl::FrameTimeoutMs(spec, Triggered());
}

bool CSonyModel::ReadSize(std::uint32_t width, std::uint32_t height, const RECT* roi, std::uint32_t* w,
                          std::uint32_t* h) const {
    return mdl::ReadSize(spec, width, height, roi, w, h);
}

// Returns a copy made under the lock, so the four fields belong to the same window. StoreWindow
// takes no lock itself and relies on the sequence that calls it to hold one.
CSonyModel::Window CSonyModel::StoredWindow() {
    Guard g(sequenceMutex);
    return window_;
}

void CSonyModel::StoreWindow(std::uint16_t w, std::uint16_t h, std::uint16_t x, std::uint16_t y) {
    window_ = {w, h, x, y};
}

void CSonyModel::ResolutionSize(std::uint8_t index, std::uint32_t* w, std::uint32_t* h) const {
    mdl::ResolutionSize(spec, index, w, h);
}

CSonyModel::Window CSonyModel::ResolutionWindow() const {
    std::uint32_t w = 0, h = 0;
    ResolutionSize(Resolution(), &w, &h);
    return Window{static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), 0, 0};
}

std::uint32_t CSonyModel::RestoreExposureTime() const {
    return mdl::RestoreExposureTime(spec, link);
}

// ---- open ----

HRESULT CSonyModel::DevOpenUSB() {
    Guard g(sequenceMutex);
    // E_UNEXPECTED marks a device whose opening has not been tried; with another value the stored
    // result is returned and no second open takes place.
    if (hrusb != E_UNEXPECTED) return hrusb;
    return OpenDevice(spec.ready, link.UpdateFw(), spec.keepsFpgaVersion ? &fpgaVersion_ : nullptr);
}

// ---- per-model slots ----

void CSonyModel::DevSetSpeed(std::uint16_t speed, bool force) {
    Guard g(sequenceMutex);
    // An unchanged level is skipped unless forced. WriteBitDepth of a board can force it, because
    // the line length may depend on the depth while the level stays the same.
    if (!force && speed == link.SpeedLevel()) return;
    link.SetSpeedLevel(speed);
    WriteLineLength(speed);
    // The same exposure time is a different number of lines once the line length has changed. The
    // call is forced because the link would otherwise see an unchanged time and write nothing.
    link.ExpoProcTime(true);
}

HRESULT CSonyModel::DevSetExpoTime(std::uint32_t us) {
    return mdl::ExpoTimeSlot(*this, us, [&] { WriteExposure(us); });
}

HRESULT CSonyModel::DevSetExpoAGain(std::uint16_t gain) {
    return mdl::ExpoGainSlot(*this, gain, [&] { WriteGain(gain); });
}

void CSonyModel::DevSetBitDepth(std::uint8_t deep) {
    if (!isOpen()) return;
    Guard g(sequenceMutex);
    WriteBitDepth(deep);
}

HRESULT CSonyModel::DevSetBlackLevel(std::uint16_t value) {
    if (!isOpen()) return S_FALSE;
    Guard g(sequenceMutex);
    return WriteBlackLevel(value);
}

HRESULT CSonyModel::DevSetCG(std::uint8_t) {
    return E_NOTIMPL;
}

HRESULT CSonyModel::DevSetFan(std::uint16_t level) {
    if (!spec.cooled) return mdl::UncooledAnswer(*this);
    if (!isOpen()) return S_FALSE;
    Guard g(sequenceMutex);
    return SetFan(level);
}

HRESULT CSonyModel::DevSetTEC(bool on) {
    if (!spec.cooled) return mdl::UncooledAnswer(*this);
    if (!isOpen()) return S_FALSE;
    Guard g(sequenceMutex);
    // Cooler power goes off before either path, so the fan and cooler words below are written with
    // the cooler disabled. Rows with register 0xFFFF in the table are sleeps in milliseconds.
    bEnableTEC(0);
    if (!on) {
        Pause(20);
        Word(*this, 0xF000, 0);
        return 0;
    }
    static const RegPair kTecOn[] = {{0xFFFF, 20}, {0xB000, 0},  {0xFFFF, 20}, {0xD000, 0},
                                     {0xFFFF, 20}, {0xA000, 48}, {0xFFFF, 20}};
    mdl::RunTable(*this, kTecOn, mdl::TableTarget::Board, mdl::TableForm::Tolerant);
    bEnableTEC(1);
    return 0;
}

HRESULT CSonyModel::DevSetTECTarget(std::int16_t target) {
    if (!spec.cooled) return mdl::UncooledAnswer(*this);
    if (!isOpen()) return S_FALSE;
    Guard g(sequenceMutex);
    Pause(20);
    // The signed target travels as its two's complement bits: -100 is sent as 0xFF9C.
    return Word(*this, 0x2600, static_cast<std::uint16_t>(target));
}

HRESULT CSonyModel::DevGetTemperature(std::int16_t* temperature) {
    return mdl::DeviceTemperature(*this, temperature);
}

void CSonyModel::DevDefaultPreset(PresetRecord* p) const {
    mdl::DefaultPreset(spec, modelInfo ? modelInfo->flags : 0, p);
}

void CSonyModel::DevModelValues(int* a, int* b, int* c) const {
    mdl::ModelValues(a, b, c);
}

// ---- camera object operations ----

HRESULT CSonyModel::StartCamera(int resolution) {
    std::uint32_t w = 0, h = 0;
    ResolutionSize(static_cast<std::uint8_t>(resolution), &w, &h);
    // The link must learn the resolution before ResetHW runs, since Resolution() reads the link's
    // index byte and the reset would otherwise use the previous size.
    link.InitPipeLineStep1(static_cast<std::uint8_t>(resolution), w, h);
    Guard g(sequenceMutex);
    return ResetHW();
}

HRESULT CSonyModel::ExpoTimeRange(std::uint32_t* min, std::uint32_t* max, std::uint32_t* def) const {
    return mdl::ExpoTimeRange(spec, min, max, def);
}

HRESULT CSonyModel::ExpoAGainRange(std::uint16_t* min, std::uint16_t* max, std::uint16_t* def) const {
    return mdl::ExpoAGainRange(spec, min, max, def);
}

// ---- transport operations ----

void CSonyModel::SetTriggerMode() {
    mdl::SwitchTriggerMode(*this);
}

std::int32_t CSonyModel::GetFrameRate(std::int32_t resolutionIndex) {
    return mdl::FrameRate(spec, resolutionIndex);
}

RECT* CSonyModel::AlignRoi(RECT* out, const RECT* in) {
    if (!out) return out;
    std::uint32_t w = 0, h = 0;
    ResolutionSize(Resolution(), &w, &h);
    if (!in || FullFrameOnly()) {
        *out = RECT{0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
        return out;
    }
    *out = mdl::AlignToGrid(*in, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h), spec.roiGrid);
    return out;
}

void CSonyModel::ApplyRoi(const RECT* roi) {
    std::uint32_t w = 0, h = 0;
    ResolutionSize(Resolution(), &w, &h);
    RECT r{0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
    // A null or all-zero rectangle stands for the whole current resolution. Other rectangles are
    // taken as they are and narrowed to 16 bits, so they must already be ordered and inside the
    // resolution.
    if (roi && (roi->left || roi->top || roi->right || roi->bottom)) r = *roi;
    Guard g(sequenceMutex);
    WriteWindow(static_cast<std::uint16_t>(r.right - r.left), static_cast<std::uint16_t>(r.bottom - r.top),
                static_cast<std::uint16_t>(r.left), static_cast<std::uint16_t>(r.top));
}

// ---- StandalonePipeline ----

void StandalonePipeline::Attach(CSonyModel* device) {
    device_ = device;
    blackLevel = BlackLevelDefault(info_ ? info_->flags : 0);
    speed_ = device->spec.defaultSpeed;
    exposure_ = device->spec.expoDefault;
    gain_ = device->spec.gainDefault;
    cg = device->spec.cgDefault;
}

bool StandalonePipeline::Is16BitFormat() const {
    const std::uint64_t flags = info_ ? info_->flags : 0;
    return (flags & ModelFlag::HighBitDepth) && PixelFormatIs16Bit(pixelFormat);
}

void StandalonePipeline::InitPipeLineStep1(std::uint8_t resolution, std::uint32_t, std::uint32_t) {
    resolution_ = resolution;
    context_ = true;
    // Forgetting the last written time makes the next ExpoProcTime send any nonzero exposure, even
    // one equal to that sent before the restart.
    written_ = 0;
}

void StandalonePipeline::SetExposure(std::uint32_t us) {
    exposure_ = us;
    ExpoProcTime(false);
}

void StandalonePipeline::SetGain(std::uint16_t percent) {
    ExpoProcAGain(percent, false);
}

void StandalonePipeline::ExpoProcTime(bool force) {
    if (!context_ || !device_) return;
    // Only the value sent is clamped; exposure_ keeps what was asked for. ExpoProcAGain differs,
    // storing the clamped gain as the context's gain.
    const std::uint32_t t = std::clamp(exposure_, device_->spec.expoMin, device_->spec.expoMax);
    if (t != written_ || force) {
        written_ = t;
        device_->DevSetExpoTime(t);
    }
}

void StandalonePipeline::ExpoProcAGain(std::uint16_t gain, bool force) {
    if (!device_) return;
    const std::uint16_t g = std::clamp(gain, device_->spec.gainMin, device_->spec.gainMax);
    gain_ = g;
    // gainWritten_ lets the first gain through even if it equals the initial lastGain_ of 0.
    // Unlike the exposure, a gain needs no context, only an attached device.
    if (!gainWritten_ || g != lastGain_ || force) {
        gainWritten_ = true;
        lastGain_ = g;
        device_->DevSetExpoAGain(g);
    }
}

void StandalonePipeline::ApplyBlackLevel() {
    if (!device_) return;
    // The stored level is in sensor units, so formats that are not 16-bit get it divided by 16: 48
    // becomes 3.
    device_->DevSetBlackLevel(Is16BitFormat() ? blackLevel : static_cast<std::uint16_t>(blackLevel >> 4));
}
