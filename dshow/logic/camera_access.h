// The camera operations the capture filter, its pins and its controls use. The filter reaches the camera
// only through these; the camera object (or a test double) implements them.
#pragma once

#include "platform/types.h"

#include <cstdint>

namespace dshow {

// Settings reached through the standard controls. Times are in microseconds; LightFrequency is the camera's
// mode (0 60 Hz, 1 50 Hz, 2 direct current); Chrome is non-zero in monochrome mode.
enum class Control {
    ExposureTime,
    AutoExposure,
    Brightness,
    Contrast,
    Hue,
    Saturation,
    Gamma,
    Chrome,
    Temperature,
    Tint,
    Gain,
    LightFrequency,
    Vignette,
    RealTime,
};

class CameraControls {
  public:
    virtual ~CameraControls() = default;
    virtual HRESULT getControl(Control c, std::int64_t* value) = 0;
    virtual HRESULT setControl(Control c, std::int64_t value) = 0;
    // Minimum, maximum and default of ExposureTime and Gain; E_NOTIMPL for the others.
    virtual HRESULT controlRange(Control c, std::int64_t* min, std::int64_t* max, std::int64_t* def) = 0;
};

} // namespace dshow
