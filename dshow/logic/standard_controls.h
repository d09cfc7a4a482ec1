// The standard camera controls mapped onto the camera's settings: exposure as a base-2 logarithm of seconds
// (or microseconds in the relative form) and the video-processing properties.
#pragma once

#include "dshow/logic/camera_access.h"

namespace dshow {

using plat::ComLong;

// The answer for a property the camera does not offer (HRESULT_FROM_WIN32(ERROR_NOT_FOUND)).
constexpr HRESULT kPropIdUnsupported = static_cast<HRESULT>(0x80070490u);
constexpr ComLong kFlagsAuto = 1;
constexpr ComLong kFlagsManual = 2;
constexpr ComLong kCameraControlExposure = 4;

// Camera control, exposure only (any other property: kPropIdUnsupported). A time past the camera's range
// is clamped into it; a refused time is reported.
HRESULT CameraControlGet(CameraControls& cam, ComLong property, ComLong* value, ComLong* flags);
HRESULT CameraControlSet(CameraControls& cam, ComLong property, ComLong value, ComLong flags);
HRESULT CameraControlGetRange(CameraControls& cam, ComLong property, ComLong* min, ComLong* max,
                              ComLong* step, ComLong* def, ComLong* caps);

// The relative exposure, in microseconds.
HRESULT ExposureRelativeGet(CameraControls& cam, ComLong* value, ComLong* flags);
HRESULT ExposureRelativeSet(CameraControls& cam, ComLong value, ComLong flags);
HRESULT ExposureRelativeGetRange(CameraControls& cam, ComLong* min, ComLong* max, ComLong* step, ComLong* def,
                                 ComLong* caps);

// Video processing amplifier, by property id (Brightness 0 to PowerlineFrequency 13).
HRESULT ProcAmpGet(CameraControls& cam, ComLong property, ComLong* value, ComLong* flags);
HRESULT ProcAmpSet(CameraControls& cam, ComLong property, ComLong value, ComLong flags);
HRESULT ProcAmpGetRange(CameraControls& cam, ComLong property, ComLong* min, ComLong* max, ComLong* step,
                        ComLong* def, ComLong* caps);

// Camera light-frequency mode (0 60 Hz, 1 50 Hz, 2 direct current) to and from the standard value
// (0 disabled, 1 50 Hz, 2 60 Hz); other values pass unchanged.
ComLong PowerlineFromCamera(std::int64_t mode);
std::int64_t PowerlineToCamera(ComLong value);

} // namespace dshow
