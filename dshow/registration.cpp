// DllRegisterServer and DllUnregisterServer: the class table, then the filter in the video input device
// category under its friendly name.
#include "dshow/guids.h"
#include "dshow_base/server_registration.h"
#include "platform/module_values.h"

#include <uuids.h>

namespace {

// Used both as the friendly name and as the instance name in the category. Unregistering looks the
// entry up by the same name, so a changed name no longer finds entries made under the old one.
constexpr wchar_t kFilterName[] = L"Lumivex";

// Runs one step on a fresh filter mapper and passes the step's result on; when the mapper cannot
// be created the step does not run. COM must be initialised on the calling thread.
HRESULT withMapper(HRESULT (*step)(IFilterMapper2*)) {
    IFilterMapper2* mapper = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                  reinterpret_cast<void**>(&mapper));
    if (FAILED(hr)) return hr;
    hr = step(mapper);
    mapper->Release();
    return hr;
}

HRESULT registerCapture(IFilterMapper2* mapper) {
    static const REGPINTYPES types[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24}};
    REGFILTERPINS2 pin{};
    pin.dwFlags = REG_PINFLAG_B_OUTPUT;
    pin.cInstances = 1;
    pin.nMediaTypes = 1;
    pin.lpMediaType = types;
    pin.clsPinCategory = &PIN_CATEGORY_CAPTURE;
    REGFILTER2 rf{};
    // Version 2 makes the mapper read the cPins2 and rgPins2 members of the union.
    rf.dwVersion = 2;
    // Keeps the graph builder from choosing the filter by itself; applications find it by listing
    // the category.
    rf.dwMerit = MERIT_DO_NOT_USE;
    rf.cPins2 = 1;
    rf.rgPins2 = &pin;
    return mapper->RegisterFilter(CLSID_Lumivex, kFilterName, nullptr, &CLSID_VideoInputDeviceCategory,
                                  kFilterName, &rf);
}

HRESULT unregisterCapture(IFilterMapper2* mapper) {
    const HRESULT hr = mapper->UnregisterFilter(&CLSID_VideoInputDeviceCategory, kFilterName, CLSID_Lumivex);
    // A filter that is not registered is already gone.
    return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ? S_OK : hr;
}

// COM for the length of one registration call.
class ComScope {
  public:
    // S_FALSE, given when the thread already had COM, is a success too and needs its own
    // CoUninitialize. After a failure, such as a thread in another apartment mode, there is
    // nothing to balance.
    ComScope() : m_hr(CoInitialize(nullptr)) {}
    ~ComScope() {
        if (SUCCEEDED(m_hr)) CoUninitialize();
    }
    // A copy would call CoUninitialize a second time for one CoInitialize.
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

  private:
    HRESULT m_hr;
};

} // namespace

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
    // Declared first so that it ends last: withMapper has released the mapper before COM is
    // closed.
    ComScope com;
    const HRESULT hr = dsb::AMovieDllRegisterServer2(TRUE, plat::moduleInstance());
    if (FAILED(hr)) return hr;
    return withMapper(registerCapture);
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
    ComScope com;
    const HRESULT hr = dsb::AMovieDllRegisterServer2(FALSE, plat::moduleInstance());
    // The category entry is touched only once the class table has been dealt with.
    if (FAILED(hr)) return hr;
    return withMapper(unregisterCapture);
}
