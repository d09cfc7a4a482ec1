/*
 * Supplies what the module's property pages share: connection to the camera, translation,
 * registration of the page window and helpers for controls. SetPageSite stores the language that
 * GetPageInfo and TranslateControls later use. OnConnect takes a reference to the camera interface
 * and clears m_initialised, OnActivate translates the controls and sets the flag, and OnDeactivate
 * clears it again. The contrast and gamma functions and the free canvas functions serve the
 * derived pages, which call them from their own activation and message handling.
 */
#include "pages/gui/mui_page.h"

#include "pages/gui/page_messages.h"
#include "pages/model/exposure_model.h"
#include "pages/model/size_model.h"
#include "pages/mui_win/mui.h"
#include "platform/module_values.h"

#include <commctrl.h>

#include <cstring>

namespace pages {

int ScreenDpiX() {
    return plat::screenDpiX();
}

// MulDiv rounds to the nearest pixel: 10 pixels at 144 DPI become 10 * 144 / 96 = 15.
int ScaleToScreen(int pixels) {
    return MulDiv(pixels, ScreenDpiX(), 96);
}

CMuiPropertyPage::CMuiPropertyPage(const wchar_t* name, IUnknown* outer, int dialogId, int titleId)
    : CBasePropertyPage(name, outer, dialogId, titleId) {}

CMuiPropertyPage::~CMuiPropertyPage() {
    // Covers a page destroyed while still connected; OnDisconnect nulls the pointer, so the
    // reference is not released twice.
    if (m_velkor) m_velkor->Release();
}

HRESULT STDMETHODCALLTYPE CMuiPropertyPage::SetPageSite(IPropertyPageSite* site) {
    const HRESULT hr = CBasePropertyPage::SetPageSite(site);
    LCID locale = 0;
    // The low word of an LCID is its language id. Detaching with a null site keeps the language
    // learned before.
    if (site && SUCCEEDED(hr) && SUCCEEDED(site->GetLocaleID(&locale))) m_langId = LOWORD(locale);
    return hr;
}

HRESULT STDMETHODCALLTYPE CMuiPropertyPage::GetPageInfo(PROPPAGEINFO* info) {
    const HRESULT hr = CBasePropertyPage::GetPageInfo(info);
    if (FAILED(hr) || !info->pszTitle) return hr;
    MuiInit(m_langId);
    if (!MuiIsActive()) return hr;
    const wchar_t* localised = MuiTranslate(m_langId, info->pszTitle);
    // Getting the same pointer back counts as no translation, and an empty one is ignored too, so
    // the title from the base stays.
    if (!localised || localised == info->pszTitle || !*localised) return hr;
    const size_t bytes = (wcslen(localised) + 1) * sizeof(wchar_t);
    // The caller frees the title with CoTaskMemFree, so the copy must come from the COM allocator.
    // The old title is freed after the new one exists, which leaves a valid title if the
    // allocation fails.
    auto* title = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (!title) return hr;
    std::memcpy(title, localised, bytes);
    CoTaskMemFree(info->pszTitle);
    info->pszTitle = title;
    return hr;
}

HRESULT CMuiPropertyPage::OnConnect(IUnknown* object) {
    if (!object) return E_POINTER;
    // A page may be connected again without a disconnect, so the earlier reference is given up
    // first. If the new object lacks the interface, the page ends up with no camera.
    if (m_velkor) {
        m_velkor->Release();
        m_velkor = nullptr;
    }
    void* itf = nullptr;
    if (FAILED(object->QueryInterface(IID_IVelkor, &itf))) return E_NOINTERFACE;
    if (!itf) return E_FAIL;
    m_velkor = static_cast<IVelkor*>(itf);
    m_initialised = false;
    return S_OK;
}

HRESULT CMuiPropertyPage::OnDisconnect() {
    if (m_velkor) m_velkor->Release();
    m_velkor = nullptr;
    return S_OK;
}

HRESULT CMuiPropertyPage::OnActivate() {
    TranslateControls();
    SetInitialised();
    return S_OK;
}

HRESULT CMuiPropertyPage::OnDeactivate() {
    m_initialised = false;
    return S_OK;
}

HRESULT CMuiPropertyPage::OnApplyChanges() {
    // Nothing is written here; success just reports that a camera is connected.
    return m_velkor ? S_OK : E_POINTER;
}

INT_PTR CMuiPropertyPage::OnReceiveMessage(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    switch (message) {
    case WM_INITDIALOG:
        // Registration spans the life of the dialog window, from WM_INITDIALOG to WM_DESTROY, and
        // both messages still go on to the base class.
        RegisterPageWindow(window);
        break;
    case WM_DESTROY:
        UnregisterPageWindow(window);
        break;
    default:
        break;
    }
    return CBasePropertyPage::OnReceiveMessage(window, message, wp, lp);
}

std::u16string DialogItemText(HWND dialog, int id) {
    // The zeroed buffer makes a missing control or a failed read come out as an empty string.
    wchar_t buf[256] = {};
    GetDlgItemTextW(dialog, id, buf, 256);
    std::u16string out;
    for (const wchar_t* p = buf; *p; ++p)
        out.push_back(static_cast<char16_t>(*p));
    return out;
}

WNDPROC SubclassCanvas(HWND canvas, const wchar_t* property, void* page, WNDPROC proc) {
    if (!canvas) return nullptr;
    SetWindowLongPtrW(canvas, GWL_STYLE, GetWindowLongPtrW(canvas, GWL_STYLE) | SS_NOTIFY);
    // The page is attached before the procedure is swapped, because CanvasProcOf looks it up for
    // each message and falls back to DefWindowProcW without it.
    SetPropW(canvas, property, page);
    return reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(canvas, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc)));
}

// The previous procedure must be the one SubclassCanvas returned for this same canvas.
void RestoreCanvas(HWND canvas, const wchar_t* property, WNDPROC previous) {
    RemovePropW(canvas, property);
    SetWindowLongPtrW(canvas, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
}

void CMuiPropertyPage::TranslateControls() {
    MuiInit(m_langId);
    if (MuiIsActive() && Window()) EnumChildWindows(Window(), MuiTranslateChildProc, 0);
}

void CMuiPropertyPage::SetTrackbarRange(int id, int minimum, int maximum) {
    SendDlgItemMessageW(Window(), id, TBM_SETRANGE, TRUE,
                        static_cast<LPARAM>(PackTrackbarRange(minimum, maximum)));
}

void CMuiPropertyPage::SetTrackbarPos(int id, int position) {
    SendDlgItemMessageW(Window(), id, TBM_SETPOS, TRUE, position);
}

int CMuiPropertyPage::TrackbarPos(int id) const {
    return static_cast<int>(SendDlgItemMessageW(Window(), id, TBM_GETPOS, 0, 0));
}

void CMuiPropertyPage::SetText(int id, const char* text) {
    wchar_t wide[64];
    size_t i = 0;
    // Copies at most 63 characters, leaving room for the terminator. The cast to unsigned char
    // keeps bytes above 127 from being sign-extended.
    for (; text[i] && i + 1 < sizeof wide / sizeof wide[0]; ++i)
        wide[i] = static_cast<unsigned char>(text[i]);
    wide[i] = L'\0';
    SetDlgItemTextW(Window(), id, wide);
}

void CMuiPropertyPage::SetInt(int id, int value) {
    SetDlgItemInt(Window(), id, static_cast<UINT>(value), TRUE);
}

namespace {
constexpr int kConBar = 1075, kConText = 1072, kGamBar = 1074, kGamText = 1071;
} // namespace

void CMuiPropertyPage::SetupContrastGamma() {
    SetTrackbarRange(kConBar, -100, 100);
    SetTrackbarRange(kGamBar, 20, 180);
}

void CMuiPropertyPage::RefreshContrastGamma() {
    if (!m_velkor) return;
    std::int32_t v = 0;
    if (SUCCEEDED(m_velkor->get_Contrast(&v))) {
        SetTrackbarPos(kConBar, v);
        SetInt(kConText, v);
    }
    v = 100;
    if (SUCCEEDED(m_velkor->get_Gamma(&v))) {
        SetTrackbarPos(kGamBar, v);
        SetText(kGamText, FormatRatio2(v, 100).c_str());
    }
}

// Setting a trackbar by message raises no WM_HSCROLL, so ContrastGammaMoved does not run and the
// texts and the camera are updated here explicitly.
void CMuiPropertyPage::ContrastGammaDefaults() {
    SetTrackbarPos(kConBar, 0);
    SetInt(kConText, 0);
    SetTrackbarPos(kGamBar, 100);
    SetText(kGamText, FormatRatio2(100, 100).c_str());
    if (!m_velkor) return;
    m_velkor->put_Contrast(0);
    m_velkor->put_Gamma(100);
}

// Gamma travels as hundredths: position 150 is shown as 1.50 and written as 150, whereas contrast
// is shown and written unchanged.
bool CMuiPropertyPage::ContrastGammaMoved(int id, int position) {
    if (id == kConBar) {
        SetInt(kConText, position);
        if (m_velkor) m_velkor->put_Contrast(position);
        return true;
    }
    if (id == kGamBar) {
        SetText(kGamText, FormatRatio2(position, 100).c_str());
        if (m_velkor) m_velkor->put_Gamma(position);
        return true;
    }
    return false;
}

std::wstring WidenAscii(const std::string& text) {
    // Each char becomes one wchar_t with no code page conversion, which is correct just for 7-bit
    // text.
    return std::wstring(text.begin(), text.end());
}

} // namespace pages
