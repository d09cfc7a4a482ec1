/*
 * Runs the dialog of a property page on behalf of the frame that hosts it. The frame must pass an
 * object through SetObjects before Activate, which creates the window; Show and Move need that
 * window, and Deactivate destroys it. DialogProc routes window messages to the page object, whose
 * hooks can call SetDirty; Apply then runs OnApplyChanges and clears the flag on success.
 */
#include "dshow_base/property_page.h"

#include "platform/module_values.h"

#include <commctrl.h>

namespace dsb {

namespace {

// Serves the dialog that GetPageInfo creates just to measure. It has no page behind it, so no hook
// runs; TRUE lets the system set the default focus.
INT_PTR CALLBACK MeasureProc(HWND, UINT message, WPARAM, LPARAM) {
    return message == WM_INITDIALOG ? TRUE : FALSE;
}

// The trackbar and up-down classes the page templates use.
void RegisterControlClasses() {
    INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX),
                             ICC_BAR_CLASSES | ICC_UPDOWN_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
}

} // namespace

CBasePropertyPage::CBasePropertyPage(const wchar_t* name, IUnknown* outer, int dialogId, int titleId)
    : CUnknown(name, outer), m_dialogId(dialogId), m_titleId(titleId) {}

CBasePropertyPage::~CBasePropertyPage() {
    // Messages sent during this destruction reach the base OnReceiveMessage, since the derived
    // part of the object is already gone.
    if (m_hwnd) DestroyWindow(m_hwnd);
    if (m_site) m_site->Release();
}

HINSTANCE CBasePropertyPage::ResourceModule() {
    return plat::moduleInstance();
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // The cast selects the IPropertyPage base; with two bases, `this` alone would not name the
    // right interface pointer.
    if (IsEqualIID(riid, IID_IPropertyPage)) return GetInterface(static_cast<IPropertyPage*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::SetPageSite(IPropertyPageSite* site) {
    if (site) {
        // A site must be cleared with null before another is set, which keeps the AddRef and
        // Release calls paired.
        if (m_site) return E_UNEXPECTED;
        m_site = site;
        m_site->AddRef();
    } else {
        if (!m_site) return E_UNEXPECTED;
        m_site->Release();
        m_site = nullptr;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::Activate(HWND parent, LPCRECT rect, BOOL) {
    if (!rect) return E_POINTER;
    if (!m_objectSet || m_hwnd) return E_UNEXPECTED;
    RegisterControlClasses();
    // `this` travels as the WM_INITDIALOG parameter. DialogProc stores the window in m_hwnd there,
    // so Window() already works in that message, before this call returns.
    const HWND window = CreateDialogParamW(ResourceModule(), MAKEINTRESOURCEW(m_dialogId), parent, DialogProc,
                                           reinterpret_cast<LPARAM>(this));
    if (!window) return E_OUTOFMEMORY;
    m_hwnd = window;
    // The hook runs before the page is placed and shown, so it can fill the controls first. Its
    // result does not stop the activation.
    OnActivate();
    Move(rect);
    return Show(SW_SHOWNORMAL);
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::Deactivate() {
    if (!m_hwnd) return E_UNEXPECTED;
    OnDeactivate();
    // m_hwnd is cleared before the window goes, so Window() is null for the messages that
    // DestroyWindow sends.
    const HWND window = m_hwnd;
    m_hwnd = nullptr;
    DestroyWindow(window);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::GetPageInfo(PROPPAGEINFO* info) {
    if (!info) return E_POINTER;
    const HINSTANCE module = ResourceModule();
    const wchar_t* text = nullptr;
    // A buffer size of 0 makes LoadStringW return a pointer to the resource text itself. That text
    // need not end in a null, hence the copy by length and the terminator written below.
    const int length = LoadStringW(module, static_cast<UINT>(m_titleId), reinterpret_cast<LPWSTR>(&text), 0);
    // A title of 7 characters takes (7 + 1) * 2 = 16 bytes: 14 are copied and index 7 gets the
    // terminator. A string that is not found yields an empty title.
    const size_t bytes = (static_cast<size_t>(length > 0 ? length : 0) + 1) * sizeof(wchar_t);
    auto* title = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (!title) return E_OUTOFMEMORY;
    if (length > 0) memcpy(title, text, bytes - sizeof(wchar_t));
    title[bytes / sizeof(wchar_t) - 1] = L'\0';

    // The size of the dialog as the template lays it out on this screen.
    RegisterControlClasses();
    SIZE size{0, 0};
    const HWND probe =
        CreateDialogParamW(module, MAKEINTRESOURCEW(m_dialogId), GetDesktopWindow(), MeasureProc, 0);
    // If the dialog cannot be created the size stays 0 by 0 and the call still succeeds.
    if (probe) {
        RECT r{};
        GetWindowRect(probe, &r);
        size.cx = r.right - r.left;
        size.cy = r.bottom - r.top;
        DestroyWindow(probe);
    }
    info->cb = sizeof(PROPPAGEINFO);
    // The title now belongs to the caller, who frees it with CoTaskMemFree.
    info->pszTitle = title;
    info->size = size;
    info->pszDocString = nullptr;
    info->pszHelpFile = nullptr;
    info->dwHelpContext = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::SetObjects(ULONG count, IUnknown** objects) {
    if (count == 1) {
        if (!objects || !objects[0]) return E_POINTER;
        m_objectSet = true;
        return OnConnect(objects[0]);
    }
    if (count == 0) {
        m_objectSet = false;
        return OnDisconnect();
    }
    return E_UNEXPECTED;
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::Show(UINT cmd) {
    if (!m_hwnd) return E_UNEXPECTED;
    if (cmd != SW_SHOW && cmd != SW_SHOWNORMAL && cmd != SW_HIDE) return E_INVALIDARG;
    ShowWindow(m_hwnd, static_cast<int>(cmd));
    InvalidateRect(m_hwnd, nullptr, TRUE);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::Move(LPCRECT rect) {
    if (!rect) return E_POINTER;
    if (!m_hwnd) return E_UNEXPECTED;
    MoveWindow(m_hwnd, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::IsPageDirty() {
    return m_dirty ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::Apply() {
    if (!m_site) return E_UNEXPECTED;
    if (!m_dirty) return S_OK;
    const HRESULT hr = OnApplyChanges();
    // After a failure the page stays dirty, so the next Apply calls the hook again.
    if (SUCCEEDED(hr)) m_dirty = false;
    return hr;
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::Help(LPCOLESTR) {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::TranslateAccelerator(MSG*) {
    return E_NOTIMPL;
}

HRESULT CBasePropertyPage::OnConnect(IUnknown*) {
    return S_OK;
}
HRESULT CBasePropertyPage::OnDisconnect() {
    return S_OK;
}
HRESULT CBasePropertyPage::OnActivate() {
    return S_OK;
}
HRESULT CBasePropertyPage::OnDeactivate() {
    return S_OK;
}
HRESULT CBasePropertyPage::OnApplyChanges() {
    return S_OK;
}
INT_PTR CBasePropertyPage::OnReceiveMessage(HWND, UINT, WPARAM, LPARAM) {
    return FALSE;
}

void CBasePropertyPage::SetDirty() {
    // Set before the frame is told, because the frame may call IsPageDirty from inside
    // OnStatusChange.
    m_dirty = true;
    if (m_site) m_site->OnStatusChange(PROPPAGESTATUS_DIRTY);
}

INT_PTR CALLBACK CBasePropertyPage::DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    CBasePropertyPage* page = nullptr;
    if (message == WM_INITDIALOG) {
        page = reinterpret_cast<CBasePropertyPage*>(lp);
        // Later messages find the page through this slot. Those that arrive before WM_INITDIALOG,
        // such as WM_SETFONT, read null and are answered FALSE.
        SetWindowLongPtrW(window, DWLP_USER, lp);
        if (page) page->m_hwnd = window;
    } else {
        page = reinterpret_cast<CBasePropertyPage*>(GetWindowLongPtrW(window, DWLP_USER));
    }
    if (!page) return FALSE;
    // An exception must not pass through the system code that calls this procedure; the message
    // counts as unhandled instead.
    try {
        return page->OnReceiveMessage(window, message, wp, lp);
    } catch (...) {
        return FALSE;
    }
}

} // namespace dsb
