// What the page tests share: a page site, the message pump and reusable frame windows.
#pragma once

#include <windows.h>

#include <ocidl.h>
#include <olectl.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace pagetest {

inline LANGID TestLanguage() {
    const char* lang = std::getenv("LUMIVEX_PAGE_LANG");
    if (lang && std::string(lang) == "de") return MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN);
    return MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
}

class Site final : public IPropertyPageSite {
  public:
    HRESULT localeAnswer = S_OK;
    int dirtyCalls = 0;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPropertyPageSite)) {
            *ppv = this;
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD flags) override {
        if (flags & PROPPAGESTATUS_DIRTY) ++dirtyCalls;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetLocaleID(LCID* lcid) override {
        if (FAILED(localeAnswer)) return localeAnswer;
        *lcid = MAKELCID(TestLanguage(), SORT_DEFAULT);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPageContainer(IUnknown** unk) override {
        *unk = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return E_NOTIMPL; }
};

inline void Pump() {
    MSG msg;
    for (int round = 0; round < 3; ++round) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(10);
    }
}

// Creating and destroying a top-level window costs seconds under Wine without a window manager: frames are
// hidden and kept for reuse.
inline std::vector<HWND> g_spareFrames;
inline void ReleaseFrame(HWND frame) {
    ShowWindow(frame, SW_HIDE);
    SetWindowLongPtrW(frame, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DefWindowProcW));
    while (HWND child = GetWindow(frame, GW_CHILD))
        DestroyWindow(child);
    g_spareFrames.push_back(frame);
}

inline HWND MakeFrame(const wchar_t* title) {
    if (!g_spareFrames.empty()) {
        const HWND frame = g_spareFrames.back();
        g_spareFrames.pop_back();
        SetWindowTextW(frame, title);
        return frame;
    }
    static const ATOM cls = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
        wc.lpszClassName = L"LumivexTestFrame";
        return RegisterClassW(&wc);
    }();
    (void)cls;
    return CreateWindowExW(WS_EX_CONTROLPARENT, L"LumivexTestFrame", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                           20, 20, 900, 700, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

// A page made by its factory, activated in a frame of its own.
struct ComApartment {
    ComApartment() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    ~ComApartment() { CoUninitialize(); }
};

// The system's property frame is modal: a timer closes it once it shows. FrameShown() tells whether it did.
inline bool& FrameShown() {
    static bool shown = false;
    return shown;
}
inline UINT_PTR CancelFrameWhenShown() {
    FrameShown() = false;
    return SetTimer(nullptr, 0, 300, [](HWND, UINT, UINT_PTR id, DWORD) {
        HWND frame = GetActiveWindow();
        if (!frame) return;
        FrameShown() = true;
        KillTimer(nullptr, id);
        PostMessageW(frame, WM_COMMAND, IDCANCEL, 0);
    });
}

} // namespace pagetest
