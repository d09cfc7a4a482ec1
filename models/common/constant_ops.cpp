/*
 * Turns a model's constant record into answers for the layers above, mostly without touching the
 * device. Lookups by resolution index fall back to a default instead of failing, and range queries
 * fill just the outputs the caller supplies. The few functions that take the device check that it
 * is open first, and the two log helpers serve the exposure and gain slot templates.
 */
#include "models/common/constant_ops.h"

#include "core/catalog/model_info.h"
#include "core/presets/preset_record.h"
#include "core/runtime/log.h"
#include "models/common/sony_model.h"
#include "platform/sync.h"

namespace mdl {

void LogExpoTime(std::uint32_t us) {
    if (LogInfo() || LogVerbose()) LogPrint("%s: %u", "PLHlperSetExpoTime", us);
}

void LogExpoGain(std::uint16_t gain) {
    if (LogInfo() || LogVerbose()) LogPrint("%s: %hu", "PLHlperSetExpoAGain", gain);
}

// Exposure limits are in microseconds and the result in milliseconds: a maximum of 1000000000
// gives 1003000 ms. It follows the model's limit, not the exposure in use.
std::uint32_t FrameTimeoutMs(const ModelSpec& s, bool triggered) {
    if (triggered) return plat::kInfinite;
    return s.expoMax / 1000 + 3000;
}

bool ReadSize(const ModelSpec& s, std::uint32_t width, std::uint32_t height, const RECT* roi,
              std::uint32_t* w, std::uint32_t* h) {
    if (roi) {
        // Rejecting inverted edges first keeps the differences below positive, so the casts to
        // unsigned cannot wrap.
        if (roi->right <= roi->left || roi->bottom <= roi->top || roi->left < 0 || roi->top < 0) return false;
        width = static_cast<std::uint32_t>(roi->right - roi->left);
        height = static_cast<std::uint32_t>(roi->bottom - roi->top);
    }
    // Both outputs stay untouched when the answer is false.
    if (width > s.fullWidth || height > s.fullHeight) return false;
    *w = width;
    *h = height;
    return true;
}

std::int32_t FrameRate(const ModelSpec& s, std::int32_t index) {
    if (s.resolutionCount == 0) return 1;
    // The sign is tested before the cast; with Yarrow1CX, index 1 gives 54, while -1 or 2 falls
    // back to 27.
    if (index >= 0 && static_cast<std::uint32_t>(index) < s.resolutionCount) return s.frameRates[index];
    return s.frameRates[0];
}

void ResolutionSize(const ModelSpec& s, std::uint8_t index, std::uint32_t* w, std::uint32_t* h) {
    if (index < s.resolutionCount) {
        *w = s.resolutions[index].width;
        *h = s.resolutions[index].height;
    } else {
        *w = s.fullWidth;
        *h = s.fullHeight;
    }
}

std::uint32_t RestoreExposureTime(const ModelSpec& s, const PipelineLink& link) {
    // The fallback minimum is returned as it stands, without rounding to the light period.
    return link.HasContext() ? link.RoundExpoTimeToHZ(link.ContextExpoTime()) : s.expoMin;
}

void DefaultPreset(const ModelSpec& s, std::uint64_t flags, PresetRecord* p) {
    if (!p) return;
    p->triggerModeTime = 5000000;
    p->videoModeTime = s.expoDefault;
    p->speed = static_cast<std::uint8_t>(s.defaultSpeed);
    p->fan = s.cooled ? 1 : 0;
    p->tecTarget = 0;
    // The preset takes 3 at any bit depth, unlike BlackLevelDefault; without the flag the field
    // keeps what it held.
    if (flags & ModelFlag::BlackLevel) p->blackLevel = 3;
}

void ModelValues(int* a, int* b, int* c, int second, int third) {
    if (a) *a = 102;
    if (b) *b = second;
    if (c) *c = third;
}

HRESULT UncooledAnswer(const CUsb& d) {
    // S_FALSE counts as success under SUCCEEDED, so a caller has to compare for it to notice a
    // closed device.
    return d.isOpen() ? E_NOTIMPL : S_FALSE;
}

HRESULT DeviceTemperature(CUsb& d, std::int16_t* temperature) {
    if (!temperature) return E_POINTER;
    if (!d.isOpen()) return S_FALSE;
    return d.GetTemperature(temperature);
}

HRESULT ExpoTimeRange(const ModelSpec& s, std::uint32_t* min, std::uint32_t* max, std::uint32_t* def) {
    if (min) *min = s.expoMin;
    if (max) *max = s.expoMax;
    if (def) *def = s.expoDefault;
    return S_OK;
}

HRESULT ExpoAGainRange(const ModelSpec& s, std::uint16_t* min, std::uint16_t* max, std::uint16_t* def) {
    if (min) *min = s.gainMin;
    if (max) *max = s.gainMax;
    if (def) *def = s.gainDefault;
    return S_OK;
}

} // namespace mdl
