/*
 * Translates the standard camera and video-processing properties into reads and writes of the
 * camera's own settings. Exposure goes through shared helpers, where a conversion function gives
 * reads and ranges either as logarithms or as microseconds. Video-processing calls first look the
 * property up in a table, then treat a few ids specially. Nothing is kept between calls: the
 * camera holds all the state, including the auto-exposure setting that the flags of both exposure
 * and gain report.
 */
#include "dshow/logic/standard_controls.h"

#include "dshow/logic/exposure_scale.h"

#include <algorithm>
#include <limits>

namespace dshow {
namespace {

constexpr ComLong kPowerline = 13;

// One video-processing property and its fixed limits. The caps are flag bits: 2 is manual only, 3
// is auto and manual.
struct ProcAmpRow {
    ComLong property;
    Control control;
    ComLong min, max, def, caps;
};

// Fixed ranges (step 1); Gain's comes from the camera.
constexpr ProcAmpRow kProcAmp[] = {
    {0, Control::Brightness, -64, 64, 0, 2},
    {1, Control::Contrast, -100, 100, 0, 2},
    {2, Control::Hue, -180, 180, 0, 2},
    {3, Control::Saturation, 0, 255, 128, 2},
    {5, Control::Gamma, 20, 180, 100, 2},
    {6, Control::Chrome, 0, 1, 1, 2},
    {7, Control::Temperature, 2000, 15000, 6503, 3},
    {9, Control::Gain, 0, 0, 0, 3},
    {kPowerline, Control::LightFrequency, 0, 2, 0, 2},
};

// Ids without a row, such as 4 and 8, give null, which the callers turn into kPropIdUnsupported.
const ProcAmpRow* findProcAmp(ComLong property) {
    for (const ProcAmpRow& row : kProcAmp)
        if (row.property == property) return &row;
    return nullptr;
}

ComLong toComLong(std::int64_t v) {
    return static_cast<ComLong>(std::clamp<std::int64_t>(v, std::numeric_limits<ComLong>::min(),
                                                         std::numeric_limits<ComLong>::max()));
}

HRESULT autoFlags(CameraControls& cam, ComLong* flags) {
    std::int64_t on = 0;
    const HRESULT hr = cam.getControl(Control::AutoExposure, &on);
    if (FAILED(hr)) return hr;
    *flags = on ? kFlagsAuto : kFlagsManual;
    return S_OK;
}

// Negative times count as 0, which gives -19, and times past 32 bits count as the 32-bit maximum,
// which gives 11.
ComLong exposureLog(std::int64_t us) {
    return ExposureLog(static_cast<std::uint32_t>(std::clamp<std::int64_t>(us, 0, UINT32_MAX)));
}

// The exposure time as `convert` gives it, and the auto-exposure flags; each when its pointer is given.
HRESULT getExposure(CameraControls& cam, ComLong* value, ComLong* flags, ComLong (*convert)(std::int64_t)) {
    if (value) {
        std::int64_t us = 0;
        const HRESULT hr = cam.getControl(Control::ExposureTime, &us);
        if (FAILED(hr)) return hr;
        *value = convert(us);
    }
    if (flags) return autoFlags(cam, flags);
    return S_OK;
}

// The camera's exposure range as `convert` gives it; each value when its pointer is given.
HRESULT exposureRange(CameraControls& cam, ComLong* min, ComLong* max, ComLong* def,
                      ComLong (*convert)(std::int64_t)) {
    std::int64_t lo = 0, hi = 0, d = 0;
    const HRESULT hr = cam.controlRange(Control::ExposureTime, &lo, &hi, &d);
    // The camera is asked before any output is written, so a refusal leaves all three untouched.
    if (FAILED(hr)) return hr;
    if (min) *min = convert(lo);
    if (max) *max = convert(hi);
    if (def) *def = convert(d);
    return S_OK;
}

// Clamps a time into the camera's exposure range (unchanged when the camera gives none).
std::int64_t clampExposure(CameraControls& cam, std::int64_t us) {
    std::int64_t min = 0, max = 0, def = 0;
    // std::clamp requires min <= max, so a reversed range is treated like a missing one.
    if (SUCCEEDED(cam.controlRange(Control::ExposureTime, &min, &max, &def)) && min <= max)
        return std::clamp(us, min, max);
    // Without a usable range only the top is limited, to the largest 32-bit value.
    return std::min<std::int64_t>(us, std::numeric_limits<std::uint32_t>::max());
}

// Writes the time, then the auto-exposure state; the first refusal is the answer.
HRESULT setExposure(CameraControls& cam, std::int64_t us, bool writeTime, bool autoOn) {
    HRESULT timeResult = S_OK;
    if (writeTime) timeResult = cam.setControl(Control::ExposureTime, clampExposure(cam, us));
    // The auto state is written even after a refused time, so the camera may have changed although
    // the call answers a failure.
    const HRESULT autoResult = cam.setControl(Control::AutoExposure, autoOn ? 1 : 0);
    return FAILED(timeResult) ? timeResult : autoResult;
}

// The light-frequency mode, or kPropIdUnsupported when the camera has none.
HRESULT lightFrequency(CameraControls& cam, std::int64_t* mode) {
    // Any answer but S_OK counts as a missing setting, other success codes such as S_FALSE
    // included.
    return cam.getControl(Control::LightFrequency, mode) == S_OK ? S_OK : kPropIdUnsupported;
}

} // namespace

ComLong PowerlineFromCamera(std::int64_t mode) {
    switch (mode) {
    case 0:
        return 2;
    case 1:
        return 1;
    case 2:
        return 0;
    default:
        return toComLong(mode);
    }
}

// Swaps 0 and 2 just as PowerlineFromCamera does, so the two undo each other for 0 to 2.
std::int64_t PowerlineToCamera(ComLong value) {
    switch (value) {
    case 0:
        return 2;
    case 1:
        return 1;
    case 2:
        return 0;
    default:
        return value;
    }
}

HRESULT CameraControlGet(CameraControls& cam, ComLong property, ComLong* value, ComLong* flags) {
    if (property != kCameraControlExposure) return kPropIdUnsupported;
    return getExposure(cam, value, flags, exposureLog);
}

HRESULT CameraControlSet(CameraControls& cam, ComLong property, ComLong value, ComLong flags) {
    if (property != kCameraControlExposure) return kPropIdUnsupported;
    // The logarithm Get answers rounds the time up: written back as it was read (a dialog that toggles auto
    // exposure does so), it keeps the time it was read from instead of moving to the rounded one.
    std::int64_t current = 0;
    // With 300,000 us set, Get answers -1, which by itself stands for 500,000 us. Setting -1 then
    // writes only the auto state and the 300,000 us stay. A failed read counts as a change, so the
    // time is written.
    const bool unchanged =
        SUCCEEDED(cam.getControl(Control::ExposureTime, &current)) && exposureLog(current) == value;
    return setExposure(cam, static_cast<std::int64_t>(ExposureTime(value)), !unchanged,
                       (flags & kFlagsAuto) != 0);
}

HRESULT CameraControlGetRange(CameraControls& cam, ComLong property, ComLong* min, ComLong* max,
                              ComLong* step, ComLong* def, ComLong* caps) {
    if (property != kCameraControlExposure) return kPropIdUnsupported;
    // Caps and step are fixed and written before the camera is asked, so they are filled in even
    // when its range fails.
    if (caps) *caps = kFlagsAuto | kFlagsManual;
    if (step) *step = 1;
    return exposureRange(cam, min, max, def, exposureLog);
}

HRESULT ExposureRelativeGet(CameraControls& cam, ComLong* value, ComLong* flags) {
    return getExposure(cam, value, flags, toComLong);
}

HRESULT ExposureRelativeSet(CameraControls& cam, ComLong value, ComLong flags) {
    const bool autoOn = (flags & kFlagsAuto) != 0;
    // With auto on, a value of 0 or less carries no time and only the auto state is written. With
    // auto off the time is written whatever its value, after clamping.
    return setExposure(cam, value, !autoOn || value > 0, autoOn);
}

HRESULT ExposureRelativeGetRange(CameraControls& cam, ComLong* min, ComLong* max, ComLong* step, ComLong* def,
                                 ComLong* caps) {
    const HRESULT hr = exposureRange(cam, min, max, def, toComLong);
    if (FAILED(hr)) return hr;
    if (step) *step = 1;
    if (caps) *caps = kFlagsAuto | kFlagsManual;
    return S_OK;
}

HRESULT ProcAmpGet(CameraControls& cam, ComLong property, ComLong* value, ComLong* flags) {
    const ProcAmpRow* row = findProcAmp(property);
    if (!row) return kPropIdUnsupported;
    std::int64_t v = 0;
    HRESULT hr = S_OK;
    switch (property) {
    case kPowerline:
        // Support is asked first, so a camera without the setting answers kPropIdUnsupported even
        // when the value pointer is null.
        hr = lightFrequency(cam, &v);
        if (FAILED(hr)) return hr;
        if (!value) return E_POINTER;
        *value = PowerlineFromCamera(v);
        break;
    case 6:
    case 7:
    case 9: // fetched only for a given pointer
        if (value) {
            // Property 6 is colour enable, the opposite of Chrome: monochrome mode off (0) reads
            // as 1.
            hr = cam.getControl(row->control, &v);
            if (FAILED(hr)) return hr;
            *value = property == 6 ? (v == 0 ? 1 : 0) : toComLong(v);
        }
        break;
    default:
        if (!value) return E_POINTER;
        hr = cam.getControl(row->control, &v);
        if (FAILED(hr)) return hr;
        *value = toComLong(v);
        break;
    }
    if (flags) {
        // Gain takes its flags from the auto-exposure state; the other properties report manual.
        if (property == 9) return autoFlags(cam, flags);
        *flags = kFlagsManual;
    }
    return S_OK;
}

HRESULT ProcAmpSet(CameraControls& cam, ComLong property, ComLong value, ComLong flags) {
    const ProcAmpRow* row = findProcAmp(property);
    if (!row) return kPropIdUnsupported;
    switch (property) {
    case kPowerline: {
        std::int64_t mode = 0;
        const HRESULT hr = lightFrequency(cam, &mode);
        if (FAILED(hr)) return hr;
        if (flags & kFlagsAuto) return kPropIdUnsupported;
        // The unsigned cast turns a negative value into a huge one, so this single test rejects
        // both ends.
        if (static_cast<std::uint32_t>(value) > 2) return E_INVALIDARG;
        return cam.setControl(Control::LightFrequency, PowerlineToCamera(value));
    }
    case 6:
        return cam.setControl(Control::Chrome, value == 0 ? 1 : 0);
    case 7: {
        std::int64_t current = 0;
        // The value read is not used: the read only has to succeed, and its failure is returned
        // before anything is written.
        const HRESULT hr = cam.getControl(Control::Temperature, &current);
        if (FAILED(hr)) return hr;
        return cam.setControl(Control::Temperature, value);
    }
    case 9:
        return cam.setControl(Control::Gain, static_cast<std::uint16_t>(value));
    default:
        return cam.setControl(row->control, value);
    }
}

HRESULT ProcAmpGetRange(CameraControls& cam, ComLong property, ComLong* min, ComLong* max, ComLong* step,
                        ComLong* def, ComLong* caps) {
    const ProcAmpRow* row = findProcAmp(property);
    if (!row) return kPropIdUnsupported;
    ComLong lo = row->min, hi = row->max, d = row->def;
    if (property == kPowerline) {
        std::int64_t mode = 0;
        // Only the support matters here: the mode is dropped and the table's range of 0 to 2
        // stands.
        const HRESULT hr = lightFrequency(cam, &mode);
        if (FAILED(hr)) return hr;
    } else if (property == 9) {
        std::int64_t a = 0, b = 0, c = 0;
        const HRESULT hr = cam.controlRange(Control::Gain, &a, &b, &c);
        if (FAILED(hr)) return hr;
        lo = toComLong(a);
        hi = toComLong(b);
        d = toComLong(c);
    }
    // The outputs are filled after the last possible failure, so a refused call leaves them
    // untouched.
    if (min) *min = lo;
    if (max) *max = hi;
    if (step) *step = 1;
    if (def) *def = d;
    if (caps) *caps = row->caps;
    return S_OK;
}

} // namespace dshow
