// The base of every property page of the module: the page site's language, the translated title and control
// texts, the camera interface of the object the page shows, the initialised flag that keeps control set-up
// from writing back to the camera, and the page's place among the live pages of its frame.
#pragma once

#include "core/camera/velkor_interfaces.h"
#include "dshow/base/property_page.h"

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

// The text of a dialog item (at most 255 characters) as UTF-16.
std::u16string DialogItemText(HWND dialog, int id);
// ASCII text as a wide string.
std::wstring WidenAscii(const std::string& text);

// Pixels of a 96-DPI design scaled to the screen's horizontal DPI (read once).
int ScaleToScreen(int pixels);
int ScreenDpiX();

} // namespace pages
