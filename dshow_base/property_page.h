// A property page shown by a property frame: the dialog made from the module's template inside the frame's
// window, the page site, the title and size the frame asks for, and the hooks a page class fills in.
#pragma once

#include "dshow_base/unknown.h"

#include <ocidl.h>
#include <olectl.h>

namespace dsb {

class CBasePropertyPage : public IPropertyPage, public CUnknown {
  public:
    CBasePropertyPage(const wchar_t* name, IUnknown* outer, int dialogId, int titleId);
    ~CBasePropertyPage() override;

    DSB_DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPropertyPage
    HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* site) override;
    HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT rect, BOOL modal) override;
    HRESULT STDMETHODCALLTYPE Deactivate() override;
    HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) override;
    HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown** objects) override;
    HRESULT STDMETHODCALLTYPE Show(UINT cmd) override;
    HRESULT STDMETHODCALLTYPE Move(LPCRECT rect) override;
    HRESULT STDMETHODCALLTYPE IsPageDirty() override;
    HRESULT STDMETHODCALLTYPE Apply() override;
    HRESULT STDMETHODCALLTYPE Help(LPCOLESTR dir) override;
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* msg) override;

    // Hooks of the page class.
    virtual HRESULT OnConnect(IUnknown* object);
    virtual HRESULT OnDisconnect();
    virtual HRESULT OnActivate();
    virtual HRESULT OnDeactivate();
    virtual HRESULT OnApplyChanges();
    // Every message of the page's dialog; answers as a dialog procedure does.
    virtual INT_PTR OnReceiveMessage(HWND window, UINT message, WPARAM wp, LPARAM lp);

    HWND Window() const { return m_hwnd; }
    IPropertyPageSite* Site() const { return m_site; }
    int DialogId() const { return m_dialogId; }

    // The module's handle (plat::moduleInstance()), and with it the dialog templates and strings.
    static HINSTANCE ResourceModule();

  protected:
    // Marks the page changed and tells the frame.
    void SetDirty();
    bool m_dirty = false;

  private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp);

    HWND m_hwnd = nullptr;
    IPropertyPageSite* m_site = nullptr;
    bool m_objectSet = false;
    const int m_dialogId;
    const int m_titleId;
};

} // namespace dsb
