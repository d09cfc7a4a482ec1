// The standard camera-control interfaces of the filter and its pins, on the camera the object reaches.
// Each interface has its own adapter, since IAMCameraControl and IAMVideoProcAmp share method names.
#pragma once

#include "dshow/ks_controls.h"
#include "dshow/logic/camera_access.h"
#include "dshow_base/unknown.h"

#include <strmif.h>

namespace dshow {

// Each adapter asks the object for the camera behind the controls (ControlCamera, one override in the
// object serves all four); null when none is open, and the controls then answer E_UNEXPECTED.
#define LVX_CONTROL_CAMERA virtual CameraControls* ControlCamera() = 0;

// Still abstract: the object built on it supplies ControlCamera and the IUnknown methods.
class AMCameraControlImpl : public IAMCameraControl {
  public:
    LVX_CONTROL_CAMERA
    HRESULT STDMETHODCALLTYPE GetRange(long property, long* min, long* max, long* step, long* def,
                                       long* caps) override;
    HRESULT STDMETHODCALLTYPE Set(long property, long value, long flags) override;
    HRESULT STDMETHODCALLTYPE Get(long property, long* value, long* flags) override;
};

// A class deriving from both interfaces would have one GetRange, Set and Get for the two, and
// could not tell which was called. The property numbers overlap, so the number does not help: 0 is
// the brightness here and the pan in IAMCameraControl.
class AMVideoProcAmpImpl : public IAMVideoProcAmp {
  public:
    LVX_CONTROL_CAMERA
    HRESULT STDMETHODCALLTYPE GetRange(long property, long* min, long* max, long* step, long* def,
                                       long* caps) override;
    HRESULT STDMETHODCALLTYPE Set(long property, long value, long flags) override;
    HRESULT STDMETHODCALLTYPE Get(long property, long* value, long* flags) override;
};

// clang-format off
#define LVX_UNSUPPORTED2(n)                                                                                   \
    HRESULT STDMETHODCALLTYPE get_##n(long*, long*) override { return kUnsupported; }                          \
    HRESULT STDMETHODCALLTYPE put_##n(long, long) override { return kUnsupported; }                            \
    HRESULT STDMETHODCALLTYPE getRange_##n(long*, long*, long*, long*, long*) override { return kUnsupported; }

// Only the exposure and the relative exposure reach the camera. The other methods answer
// kUnsupported without asking for one, so they give the same result whether or not a camera is
// open.
class CameraControlImpl : public ICameraControl {
  public:
    LVX_CONTROL_CAMERA
    static constexpr HRESULT kUnsupported = static_cast<HRESULT>(0x80070490u);
    // These six are defined in the .cpp file, where each looks up the camera before it does
    // anything else.
    HRESULT STDMETHODCALLTYPE get_Exposure(long* value, long* flags) override;
    HRESULT STDMETHODCALLTYPE put_Exposure(long value, long flags) override;
    HRESULT STDMETHODCALLTYPE getRange_Exposure(long* min, long* max, long* step, long* def, long* caps) override;
    HRESULT STDMETHODCALLTYPE get_ExposureRelative(long* value, long* flags) override;
    HRESULT STDMETHODCALLTYPE put_ExposureRelative(long value, long flags) override;
    HRESULT STDMETHODCALLTYPE getRange_ExposureRelative(long* min, long* max, long* step, long* def,
                                                        long* caps) override;
    // Each use makes the get, put and getRange methods of one control. The name is pasted into the
    // method names and must match the interface's spelling; `override` turns a wrong one into a
    // compile error. Leaving a control out would keep the class abstract, and the object built on
    // it could not be created.
    LVX_UNSUPPORTED2(Focus) LVX_UNSUPPORTED2(Iris) LVX_UNSUPPORTED2(Zoom) LVX_UNSUPPORTED2(Pan)
    LVX_UNSUPPORTED2(Tilt) LVX_UNSUPPORTED2(Roll) LVX_UNSUPPORTED2(FocusRelative) LVX_UNSUPPORTED2(IrisRelative)
    LVX_UNSUPPORTED2(ZoomRelative) LVX_UNSUPPORTED2(PanRelative) LVX_UNSUPPORTED2(TiltRelative)
    LVX_UNSUPPORTED2(RollRelative) LVX_UNSUPPORTED2(ScanMode) LVX_UNSUPPORTED2(PrivacyMode)
    HRESULT STDMETHODCALLTYPE get_FocalLengths(long*, long*, long*) override { return kUnsupported; }
    // Written out because these pass two values and the flags in one call, which the macro's
    // two-parameter forms do not fit.
    HRESULT STDMETHODCALLTYPE get_PanTilt(long*, long*, long*) override { return kUnsupported; }
    HRESULT STDMETHODCALLTYPE put_PanTilt(long, long, long) override { return kUnsupported; }
    HRESULT STDMETHODCALLTYPE get_PanTiltRelative(long*, long*, long*) override { return kUnsupported; }
    HRESULT STDMETHODCALLTYPE put_PanTiltRelative(long, long, long) override { return kUnsupported; }
};

// Makes the three methods of one control and binds them to its property number. With Gain and 9,
// get_Gain(value, flags) becomes get(9, value, flags), and put_Gain and getRange_Gain go to put
// and range in the same way.
#define LVX_PROCAMP_GROUP(n, id)                                                                              \
    HRESULT STDMETHODCALLTYPE get_##n(long* value, long* flags) override { return get(id, value, flags); }   \
    HRESULT STDMETHODCALLTYPE put_##n(long value, long flags) override { return put(id, value, flags); }     \
    HRESULT STDMETHODCALLTYPE getRange_##n(long* min, long* max, long* step, long* def, long* caps) override { \
        return range(id, min, max, step, def, caps);                                                        \
    }

// Unlike CameraControlImpl, nearly all of its controls reach the camera, through the three private
// helpers at the end. The digital multiplier and the white balance components do not, and answer
// kUnsupported with or without a camera.
class VideoProcAmpImpl : public IVideoProcAmp {
  public:
    LVX_CONTROL_CAMERA
    static constexpr HRESULT kUnsupported = static_cast<HRESULT>(0x80070490u);
    // The numbers must be the ones a caller of IAMVideoProcAmp passes for the same control, since
    // both interfaces end in the same ProcAmp functions. A wrong number compiles and steers
    // another control: with 3 in place of 4, put_Sharpness would set the saturation.
    LVX_PROCAMP_GROUP(BacklightCompensation, 8) LVX_PROCAMP_GROUP(Brightness, 0) LVX_PROCAMP_GROUP(ColorEnable, 6)
    LVX_PROCAMP_GROUP(Contrast, 1) LVX_PROCAMP_GROUP(Gamma, 5) LVX_PROCAMP_GROUP(Saturation, 3)
    LVX_PROCAMP_GROUP(Sharpness, 4) LVX_PROCAMP_GROUP(WhiteBalance, 7) LVX_PROCAMP_GROUP(Gain, 9)
    LVX_PROCAMP_GROUP(Hue, 2) LVX_PROCAMP_GROUP(PowerlineFrequency, 13)
    LVX_UNSUPPORTED2(DigitalMultiplier)
    HRESULT STDMETHODCALLTYPE get_WhiteBalanceComponent(long*, long*, long*) override { return kUnsupported; }
    // Takes two component values and the flags, so the macro for unsupported controls does not fit
    // here either.
    HRESULT STDMETHODCALLTYPE put_WhiteBalanceComponent(long, long, long) override { return kUnsupported; }
    HRESULT STDMETHODCALLTYPE getRange_WhiteBalanceComponent(long*, long*, long*, long*, long*) override {
        return kUnsupported;
    }

  private:
    // The common end of the macro-made methods. They are not virtual and not part of the COM
    // interface, so their order and signatures can change without touching its method table.
    HRESULT get(long id, long* value, long* flags);
    HRESULT put(long id, long value, long flags);
    HRESULT range(long id, long* min, long* max, long* step, long* def, long* caps);
};
#undef LVX_PROCAMP_GROUP
#undef LVX_UNSUPPORTED2
#undef LVX_CONTROL_CAMERA
// clang-format on

// Answers the four control interfaces of an object built on the adapters; E_NOINTERFACE for any other IID.
template <class T> HRESULT QueryStandardControls(T* self, REFIID riid, void** ppv) {
    // The cast picks the base whose method table belongs to the interface asked for. Each base
    // lies at its own place in the object, so handing out `self` uncast would make the client call
    // through the wrong table.
    if (IsEqualIID(riid, IID_IAMVideoProcAmp))
        return dsb::GetInterface(static_cast<IAMVideoProcAmp*>(self), ppv);
    if (IsEqualIID(riid, IID_IVideoProcAmp)) return dsb::GetInterface(static_cast<IVideoProcAmp*>(self), ppv);
    if (IsEqualIID(riid, IID_ICameraControl))
        return dsb::GetInterface(static_cast<ICameraControl*>(self), ppv);
    if (IsEqualIID(riid, IID_IAMCameraControl))
        return dsb::GetInterface(static_cast<IAMCameraControl*>(self), ppv);
    // IUnknown is not answered here, so the object must handle it and its other interfaces itself.
    // `ppv` is left unwritten on this path; a caller that ends its own query with this result has
    // to set it to null, as COM requires.
    return E_NOINTERFACE;
}

} // namespace dshow
