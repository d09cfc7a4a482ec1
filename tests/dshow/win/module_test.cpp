// The module as a host meets it: loading leaves the host's locale alone, registration puts the filter among
// the video input devices and takes it away again, and without a camera everything fails cleanly; and the
// values the module stores at load, with their readers.
#include "com_test_support.h"
#include "dshow/guids.h"
#include "dshow_base/property_page.h"
#include "pages/gui/mui_page.h"
#include "platform/host.h"
#include "platform/module_values.h"

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cwctype>
#include <filesystem>
#include <string>

namespace dshowtest {
namespace {

namespace fs = std::filesystem;

// Calls `visit` with each video input device and its friendly name until it answers true; that device.
template <class F> Com<IMoniker> forEachDevice(F visit) {
    Com<ICreateDevEnum> devices;
    Com<IEnumMoniker> monikers;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                devices.outVoid())) ||
        devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.out(), 0) != S_OK)
        return {};
    for (;;) {
        Com<IMoniker> m;
        if (monikers->Next(1, m.out(), nullptr) != S_OK) return {};
        Com<IPropertyBag> bag;
        if (FAILED(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.outVoid()))) continue;
        VARIANT v;
        VariantInit(&v);
        const std::wstring name =
            SUCCEEDED(bag->Read(L"FriendlyName", &v, nullptr)) && v.vt == VT_BSTR ? v.bstrVal : L"";
        VariantClear(&v);
        if (visit(name)) return m;
    }
}

std::vector<std::wstring> videoInputDevices() {
    std::vector<std::wstring> names;
    forEachDevice([&](const std::wstring& name) {
        names.push_back(name);
        return false;
    });
    return names;
}

Com<IMoniker> findDevice(const wchar_t* wanted) {
    return forEachDevice([&](const std::wstring& name) { return name == wanted; });
}

std::wstring clsidKey() {
    wchar_t text[40] = {};
    StringFromGUID2(CLSID_Lumivex, text, 40);
    return std::wstring(L"CLSID\\") + text;
}

std::wstring threadingModel() {
    wchar_t value[32] = {};
    DWORD size = sizeof(value);
    const std::wstring key = clsidKey() + L"\\InprocServer32";
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), L"ThreadingModel", RRF_RT_REG_SZ, nullptr, value,
                     &size) != ERROR_SUCCESS)
        return L"";
    return value;
}

TEST(Module, LoadingLeavesTheHostLocaleAlone) {
    std::setlocale(LC_ALL, "C");
    const std::string before = std::setlocale(LC_ALL, nullptr);
    HMODULE module = LoadLibraryW(modulePath().c_str());
    ASSERT_NE(module, nullptr) << GetLastError();
    EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), before);
    char text[16] = {};
    std::snprintf(text, sizeof(text), "%.1f", 1.5);
    EXPECT_STREQ(text, "1.5");
    FreeLibrary(module);
}

// A program that links the module's code stores no module values: the readers give the module holding the
// code and the screen's DPI. The values an entry point stores are what the log-file search and the pages'
// dialogs (the first handle), the localisation documents (the second) and the pages' scaling then use.
TEST(Module, ValuesStoredAtLoadAreWhatTheirReadersGive) {
    const HMODULE self = GetModuleHandleW(nullptr);
    EXPECT_EQ(plat::moduleInstance(), self);
    EXPECT_EQ(plat::resourceInstance(), self);
    EXPECT_GT(plat::screenDpiX(), 0);

    HMODULE moduleFile = LoadLibraryExW(modulePath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(moduleFile, nullptr) << GetLastError();
    EXPECT_TRUE(plat::moduleResource(LVX_W("EN"), LVX_W("MUI")).empty()); // this program carries none
    g_resourceInstance = moduleFile;
    EXPECT_FALSE(plat::moduleResource(LVX_W("EN"), LVX_W("MUI")).empty());
    g_resourceInstance = nullptr;

    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    g_moduleInstance = kernel;
    EXPECT_EQ(dsb::CBasePropertyPage::ResourceModule(), kernel);
    const plat::wstring16 named = plat::modulePath();
    std::wstring path(named.begin(), named.end());
    std::transform(path.begin(), path.end(), path.begin(), ::towlower);
    EXPECT_EQ(fs::path(path).filename(), L"kernel32.dll");
    g_moduleInstance = nullptr;

    g_screenDpiX = 144;
    EXPECT_EQ(pages::ScreenDpiX(), 144);
    EXPECT_EQ(pages::ScaleToScreen(2), 3);
    g_screenDpiX = 0;
    FreeLibrary(moduleFile);
}

TEST(Module, RegistersAndUnregistersTheFilterAmongTheVideoInputDevices) {
    HMODULE module = LoadLibraryW(modulePath().c_str());
    ASSERT_NE(module, nullptr) << GetLastError();
    using Call = HRESULT(STDAPICALLTYPE*)();
    const auto reg = entry<Call>(module, "DllRegisterServer");
    const auto unreg = entry<Call>(module, "DllUnregisterServer");
    ASSERT_TRUE(reg && unreg);

    ASSERT_EQ(reg(), S_OK);
    EXPECT_EQ(threadingModel(), L"Both");
    const auto listed = videoInputDevices();
    EXPECT_NE(std::find(listed.begin(), listed.end(), L"Lumivex"), listed.end());

    // No camera: creation fails with the open error, through the device moniker and through COM.
    Com<IMoniker> device = findDevice(L"Lumivex");
    ASSERT_TRUE(device);
    Com<IBaseFilter> filter;
    EXPECT_EQ(device->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.outVoid()),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(
        CoCreateInstance(CLSID_Lumivex, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.outVoid()),
        HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    device.reset();

    ASSERT_EQ(unreg(), S_OK);
    EXPECT_EQ(threadingModel(), L"");
    const auto after = videoInputDevices();
    EXPECT_EQ(std::find(after.begin(), after.end(), L"Lumivex"), after.end());
    EXPECT_EQ(unreg(), S_OK); // twice: nothing left to remove
    CoFreeUnusedLibraries();
    FreeLibrary(module);
}

TEST(Module, ExportsWithoutACamera) {
    HMODULE module = LoadLibraryW(modulePath().c_str());
    ASSERT_NE(module, nullptr) << GetLastError();
    const auto enumCamera = entry<unsigned(__stdcall*)()>(module, "DshowEnumCamera");
    const auto openCamera = entry<IUnknown*(__stdcall*)(unsigned)>(module, "DshowOpenCamera");
    const auto connect = entry<int(__stdcall*)(int)>(module, "AscomST4Connect");
    const auto guide = entry<int(__stdcall*)(unsigned, unsigned)>(module, "AscomST4PlusGuide");
    const auto state = entry<int(__stdcall*)()>(module, "AscomST4PlusGuideState");
    ASSERT_TRUE(enumCamera && openCamera && connect && guide && state);
    EXPECT_EQ(GetProcAddress(module, "AscomST4HidConnect"), nullptr);
    EXPECT_EQ(enumCamera(), 0u);
    EXPECT_EQ(openCamera(0), nullptr);
    EXPECT_EQ(openCamera(200), nullptr);
    EXPECT_EQ(connect(1), 0); // no ST4 camera and no guide box
    EXPECT_EQ(guide(1, 1000), 0);
    EXPECT_EQ(state(), 0);
    EXPECT_EQ(connect(0), 1);
    using CanUnload = HRESULT(STDAPICALLTYPE*)();
    EXPECT_EQ(entry<CanUnload>(module, "DllCanUnloadNow")(), S_OK);
    FreeLibrary(module);
}

} // namespace
} // namespace dshowtest
