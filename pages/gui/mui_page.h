// The base of every property page of the module: the page site's language, the translated title and control
// texts, the camera interface of the object the page shows, the initialised flag that keeps control set-up
// from writing back to the camera, and the page's place among the live pages of its frame.
#pragma once

#include "camera/velkor_interfaces.h"
#include "dshow_base/property_page.h"

#include <new>
#include <string>

namespace pages {

class CMuiLangID {
  public:
    LANGID LangId() const { return m_langId; }

  protected:
    LANGID m_langId = 0;
};

class CMuiPropertyPage : public dsb::CBasePropertyPage, public CMuiLangID {
  public:
    CMuiPropertyPage(const wchar_t* name, IUnknown* outer, int dialogId, int titleId);
    ~CMuiPropertyPage() override;

    HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* site) override;
    HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) override;

    HRESULT OnConnect(IUnknown* object) override;
    HRESULT OnDisconnect() override;
    HRESULT OnActivate() override;
    HRESULT OnDeactivate() override;
    HRESULT OnApplyChanges() override;
    INT_PTR OnReceiveMessage(HWND window, UINT message, WPARAM wp, LPARAM lp) override;

    bool Initialised() const { return m_initialised; }
    IVelkor* Camera() const { return m_velkor; }

  protected:
    // Translation of the page's controls (the first steps of every page's activation).
    void TranslateControls();
    // The end of every page's activation.
    void SetInitialised() { m_initialised = true; }

    // Helpers for the controls of the page's dialog.
    void SetTrackbarRange(int id, int minimum, int maximum);
    void SetTrackbarPos(int id, int position);
    int TrackbarPos(int id) const;
    void SetText(int id, const char* text);
    void SetInt(int id, int value);

    // The contrast/gamma group the colour page and some misc pages share: trackbars 1075 (contrast,
    // -100 .. 100) and 1074 (gamma, 20 .. 180), their values 1072 and 1071 (gamma as "%.2f" of gamma / 100).
    void SetupContrastGamma();
    void RefreshContrastGamma();
    // Contrast 0 and gamma 100, shown and written.
    void ContrastGammaDefaults();
    // A move of one of the two trackbars: shown and written. False for any other trackbar.
    bool ContrastGammaMoved(int id, int position);

    bool m_initialised = false;
    IVelkor* m_velkor = nullptr;
};

// The window property that holds the page on a subclassed control of it (the exposure page's time button,
// the ROI canvas); the histogram canvas has a name of its own.
inline constexpr wchar_t kPageWindowProperty[] = L"{9D4E6A13-27B8-4C5F-A0E2-61F3B7C8D405}";
inline constexpr wchar_t kHistogramCanvasProperty[] = L"{5B27E9C4-0A61-4D83-9F1E-C3A84D6B2E70}";

// The text of a dialog's control as UTF-16 (at most 255 characters).
std::u16string DialogItemText(HWND dialog, int id);

// A static control that a page draws and drives itself: SS_NOTIFY added, the page attached under
// `property` and `proc` installed; returns the previous procedure. RestoreCanvas undoes it (WM_NCDESTROY).
WNDPROC SubclassCanvas(HWND canvas, const wchar_t* property, void* page, WNDPROC proc);
void RestoreCanvas(HWND canvas, const wchar_t* property, WNDPROC previous);
// The procedure of such a canvas: the messages go to Page::OnCanvasMessage.
template <class Page> LRESULT CALLBACK CanvasProcOf(HWND canvas, UINT message, WPARAM wp, LPARAM lp) {
    auto* page = static_cast<Page*>(GetPropW(canvas, Page::kCanvasProperty));
    if (!page) return DefWindowProcW(canvas, message, wp, lp);
    return page->OnCanvasMessage(canvas, message, wp, lp);
}

// The factory of a page class: the page with one reference, or null with E_OUTOFMEMORY in *hr.
template <class Page> dsb::CUnknown* CreatePage(IUnknown* outer, HRESULT* hr) {
    auto* page = new (std::nothrow) Page(outer);
    if (!page) {
        if (hr) *hr = E_OUTOFMEMORY;
        return nullptr;
    }
    page->NonDelegatingAddRef();
    return page;
}

// ASCII text as a wide string.
std::wstring WidenAscii(const std::string& text);

// Pixels of a 96-DPI design scaled to the screen's horizontal DPI (the one the module read at load).
int ScaleToScreen(int pixels);
int ScreenDpiX();

} // namespace pages
