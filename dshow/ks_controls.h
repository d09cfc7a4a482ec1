// The kernel-streaming style camera and video-processing interfaces, which the mingw-w64 headers lack:
// declared here in their slot order.
#pragma once

#include <windows.h>

#include <unknwn.h>

// clang-format off
#define LVX_GET2(n) virtual HRESULT STDMETHODCALLTYPE get_##n(long* value, long* flags) = 0;
// The name is pasted on: LVX_PUT2(Pan) declares put_Pan(long value, long flags) as one pure
// virtual slot.
#define LVX_PUT2(n) virtual HRESULT STDMETHODCALLTYPE put_##n(long value, long flags) = 0;
#define LVX_RANGE(n) virtual HRESULT STDMETHODCALLTYPE getRange_##n(long* min, long* max, long* step, long* def, long* caps) = 0;

// Callers reach these methods by vtable slot, so the order of declarations is the binary contract:
// moving, adding or dropping one shifts the slots after it. The getters come first, then the
// setters, then the ranges.
struct ICameraControl : public IUnknown {
    LVX_GET2(Exposure) LVX_GET2(Focus) LVX_GET2(Iris) LVX_GET2(Zoom)
    virtual HRESULT STDMETHODCALLTYPE get_FocalLengths(long* ocular, long* objectiveMin, long* objectiveMax) = 0;
    LVX_GET2(Pan) LVX_GET2(Tilt)
    virtual HRESULT STDMETHODCALLTYPE get_PanTilt(long* pan, long* tilt, long* flags) = 0;
    LVX_GET2(Roll) LVX_GET2(ExposureRelative) LVX_GET2(FocusRelative) LVX_GET2(IrisRelative)
    LVX_GET2(ZoomRelative) LVX_GET2(PanRelative) LVX_GET2(TiltRelative)
    virtual HRESULT STDMETHODCALLTYPE get_PanTiltRelative(long* pan, long* tilt, long* flags) = 0;
    // These three end the getters. The setters then follow in the same order, without one for the
    // focal lengths.
    LVX_GET2(RollRelative) LVX_GET2(ScanMode) LVX_GET2(PrivacyMode)
    LVX_PUT2(Exposure) LVX_PUT2(Focus) LVX_PUT2(Iris) LVX_PUT2(Zoom) LVX_PUT2(Pan) LVX_PUT2(Tilt)
    virtual HRESULT STDMETHODCALLTYPE put_PanTilt(long pan, long tilt, long flags) = 0;
    LVX_PUT2(Roll) LVX_PUT2(ExposureRelative) LVX_PUT2(FocusRelative) LVX_PUT2(IrisRelative)
    LVX_PUT2(ZoomRelative) LVX_PUT2(PanRelative) LVX_PUT2(TiltRelative)
    virtual HRESULT STDMETHODCALLTYPE put_PanTiltRelative(long pan, long tilt, long flags) = 0;
    // These three end the setters. The ranges cover single-valued properties only: the focal
    // lengths and the two pan-tilt pairs have no range slot.
    LVX_PUT2(RollRelative) LVX_PUT2(ScanMode) LVX_PUT2(PrivacyMode)
    LVX_RANGE(Exposure) LVX_RANGE(Focus) LVX_RANGE(Iris) LVX_RANGE(Zoom) LVX_RANGE(Pan) LVX_RANGE(Tilt)
    LVX_RANGE(Roll) LVX_RANGE(ExposureRelative) LVX_RANGE(FocusRelative) LVX_RANGE(IrisRelative)
    LVX_RANGE(ZoomRelative) LVX_RANGE(PanRelative) LVX_RANGE(TiltRelative) LVX_RANGE(RollRelative)
    LVX_RANGE(ScanMode) LVX_RANGE(PrivacyMode)
};

// Three slots per property: getter, setter, range. IVideoProcAmp groups its slots by property,
// ICameraControl by kind, so this macro does not suit the latter.
#define LVX_GROUP(n) LVX_GET2(n) LVX_PUT2(n) LVX_RANGE(n)
struct IVideoProcAmp : public IUnknown {
    LVX_GROUP(BacklightCompensation) LVX_GROUP(Brightness) LVX_GROUP(ColorEnable) LVX_GROUP(Contrast)
    LVX_GROUP(Gamma) LVX_GROUP(Saturation) LVX_GROUP(Sharpness) LVX_GROUP(WhiteBalance) LVX_GROUP(Gain)
    LVX_GROUP(Hue) LVX_GROUP(DigitalMultiplier) LVX_GROUP(PowerlineFrequency)
    virtual HRESULT STDMETHODCALLTYPE get_WhiteBalanceComponent(long* value1, long* value2, long* flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_WhiteBalanceComponent(long value1, long value2, long flags) = 0;
    // The component's two values need the getter and setter spelled out above, but its range takes
    // the usual five pointers.
    LVX_RANGE(WhiteBalanceComponent)
};
#undef LVX_GROUP
#undef LVX_GET2
#undef LVX_PUT2
#undef LVX_RANGE
// clang-format on

extern const IID IID_ICameraControl;
extern const IID IID_IVideoProcAmp;
