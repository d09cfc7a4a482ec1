/*
 * Carries the calls of the control interfaces over to the control functions in dshow/logic. Each
 * method here first asks the object for its camera, answers E_UNEXPECTED when there is none, and
 * otherwise returns the control function's result unchanged. The interfaces that take a property
 * number pass the caller's on, and those with a method for each control supply a fixed one. Both
 * kinds end in the same functions, so a control behaves alike through either.
 */
#include "dshow/standard_controls_com.h"

#include "dshow/logic/standard_controls.h"

namespace dshow {

// Declares `cam` and may return from the method, so it stands once, at the top of a body, and
// cannot be the single statement of an unbraced if. The camera is asked for anew on each call and
// not kept, and without one the caller's pointers are neither checked nor written.
#define LVX_CAMERA_OR_UNEXPECTED                                                                             \
    CameraControls* cam = ControlCamera();                                                                   \
    if (!cam) return E_UNEXPECTED

// The property number is not checked here; what an unknown one gives is up to
// CameraControlGetRange.
HRESULT STDMETHODCALLTYPE AMCameraControlImpl::GetRange(long property, long* min, long* max, long* step,
                                                        long* def, long* caps) {
    LVX_CAMERA_OR_UNEXPECTED;
    return CameraControlGetRange(*cam, property, min, max, step, def, caps);
}

HRESULT STDMETHODCALLTYPE AMCameraControlImpl::Set(long property, long value, long flags) {
    LVX_CAMERA_OR_UNEXPECTED;
    return CameraControlSet(*cam, property, value, flags);
}

HRESULT STDMETHODCALLTYPE AMCameraControlImpl::Get(long property, long* value, long* flags) {
    LVX_CAMERA_OR_UNEXPECTED;
    return CameraControlGet(*cam, property, value, flags);
}

HRESULT STDMETHODCALLTYPE AMVideoProcAmpImpl::GetRange(long property, long* min, long* max, long* step,
                                                       long* def, long* caps) {
    LVX_CAMERA_OR_UNEXPECTED;
    return ProcAmpGetRange(*cam, property, min, max, step, def, caps);
}

HRESULT STDMETHODCALLTYPE AMVideoProcAmpImpl::Set(long property, long value, long flags) {
    LVX_CAMERA_OR_UNEXPECTED;
    return ProcAmpSet(*cam, property, value, flags);
}

HRESULT STDMETHODCALLTYPE AMVideoProcAmpImpl::Get(long property, long* value, long* flags) {
    LVX_CAMERA_OR_UNEXPECTED;
    return ProcAmpGet(*cam, property, value, flags);
}

// The same as AMCameraControlImpl::Get with kCameraControlExposure, so both interfaces report one
// exposure.
HRESULT STDMETHODCALLTYPE CameraControlImpl::get_Exposure(long* value, long* flags) {
    LVX_CAMERA_OR_UNEXPECTED;
    return CameraControlGet(*cam, kCameraControlExposure, value, flags);
}

HRESULT STDMETHODCALLTYPE CameraControlImpl::put_Exposure(long value, long flags) {
    LVX_CAMERA_OR_UNEXPECTED;
    return CameraControlSet(*cam, kCameraControlExposure, value, flags);
}

HRESULT STDMETHODCALLTYPE CameraControlImpl::getRange_Exposure(long* min, long* max, long* step, long* def,
                                                               long* caps) {
    LVX_CAMERA_OR_UNEXPECTED;
    return CameraControlGetRange(*cam, kCameraControlExposure, min, max, step, def, caps);
}

// The relative exposure has functions of its own and no property number.
HRESULT STDMETHODCALLTYPE CameraControlImpl::get_ExposureRelative(long* value, long* flags) {
    LVX_CAMERA_OR_UNEXPECTED;
    return ExposureRelativeGet(*cam, value, flags);
}

HRESULT STDMETHODCALLTYPE CameraControlImpl::put_ExposureRelative(long value, long flags) {
    LVX_CAMERA_OR_UNEXPECTED;
    return ExposureRelativeSet(*cam, value, flags);
}

HRESULT STDMETHODCALLTYPE CameraControlImpl::getRange_ExposureRelative(long* min, long* max, long* step,
                                                                       long* def, long* caps) {
    LVX_CAMERA_OR_UNEXPECTED;
    return ExposureRelativeGetRange(*cam, min, max, step, def, caps);
}

// All the get methods made by LVX_PROCAMP_GROUP end here. get_Gain, for example, arrives with id 9
// and gives what AMVideoProcAmpImpl::Get gives for property 9.
HRESULT VideoProcAmpImpl::get(long id, long* value, long* flags) {
    LVX_CAMERA_OR_UNEXPECTED;
    return ProcAmpGet(*cam, id, value, flags);
}

// The write side of the same groups: put_Brightness arrives with id 0.
HRESULT VideoProcAmpImpl::put(long id, long value, long flags) {
    LVX_CAMERA_OR_UNEXPECTED;
    return ProcAmpSet(*cam, id, value, flags);
}

// As the camera is looked up in these three helpers, the methods the macro makes need no check of
// their own.
HRESULT VideoProcAmpImpl::range(long id, long* min, long* max, long* step, long* def, long* caps) {
    LVX_CAMERA_OR_UNEXPECTED;
    return ProcAmpGetRange(*cam, id, min, max, step, def, caps);
}

#undef LVX_CAMERA_OR_UNEXPECTED

} // namespace dshow
