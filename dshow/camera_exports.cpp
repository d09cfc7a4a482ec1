// The plain exports that count cameras and open one without COM activation.
#include "dshow/camera_filter.h"

extern "C" unsigned __stdcall DshowEnumCamera() {
    try {
        return dshow::cameraProvider().deviceCount();
    } catch (...) {
        return 0;
    }
}

extern "C" IUnknown* __stdcall DshowOpenCamera(unsigned index) {
    // From 128 on the creation function reads its argument as an outer object; an index never is one.
    if (index >= 128) return nullptr;
    HRESULT hr = S_OK;
    dsb::CUnknown* filter =
        dshow::CCamera::CreateInstance(reinterpret_cast<IUnknown*>(static_cast<std::uintptr_t>(index)), &hr);
    if (!filter) return nullptr;
    if (FAILED(hr)) {
        filter->NonDelegatingRelease();
        return nullptr;
    }
    IUnknown* result = nullptr;
    filter->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(&result));
    filter->NonDelegatingRelease();
    return result;
}
