// The size pages: the preview resolution (and on the still pages the still resolution) chosen by radio
// buttons labelled with the resolutions, applied only when the frame applies the pages.
#pragma once

#include "pages/gui/mui_page.h"

#include <span>

namespace pages {

class CSizePropertyPage : public CMuiPropertyPage {
  public:
    HRESULT STDMETHODCALLTYPE Apply() override;
    HRESULT OnActivate() override;
    // Reads the checked buttons of each column into the indexes.
    virtual void ReadSelection();

    int PreviewIndex() const { return m_previewIndex; }

  protected:
    CSizePropertyPage(IUnknown* outer, int dialogId, std::span<const int> previewButtons,
                      std::span<const int> stillButtons);
    void LabelAndCheck(std::span<const int> buttons, int index);

    std::span<const int> m_previewButtons;
    std::span<const int> m_stillButtons;
    int m_previewIndex = 0;
    int m_stillIndex = 0;
};

class CPreviewSizePropertyPage : public CSizePropertyPage {
  public:
    HRESULT OnConnect(IUnknown* object) override;
    HRESULT OnApplyChanges() override;

  protected:
    CPreviewSizePropertyPage(IUnknown* outer, int dialogId, std::span<const int> previewButtons);
};

class CStillSizePropertyPage : public CSizePropertyPage {
  public:
    ~CStillSizePropertyPage() override;
    HRESULT OnConnect(IUnknown* object) override;
    HRESULT OnDisconnect() override;
    HRESULT OnApplyChanges() override;

  protected:
    CStillSizePropertyPage(IUnknown* outer, int dialogId, std::span<const int> previewButtons,
                           std::span<const int> stillButtons);
    IVelkorStillImage* m_still = nullptr;
};

#define LVX_SIZE_PAGE(cls, base)                                                                             \
    class cls : public base {                                                                                \
      public:                                                                                                \
        static dsb::CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);                                  \
        explicit cls(IUnknown* outer);                                                                       \
    };

LVX_SIZE_PAGE(CSize20PropertyPage, CPreviewSizePropertyPage)
LVX_SIZE_PAGE(CSize30PropertyPage, CPreviewSizePropertyPage)
LVX_SIZE_PAGE(CSize40PropertyPage, CPreviewSizePropertyPage)
LVX_SIZE_PAGE(CSize33PropertyPage, CStillSizePropertyPage)
LVX_SIZE_PAGE(CSize88PropertyPage, CStillSizePropertyPage)
#undef LVX_SIZE_PAGE

// One preview resolution: the index is always 0.
class CSize10PropertyPage : public CPreviewSizePropertyPage {
  public:
    static dsb::CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);
    explicit CSize10PropertyPage(IUnknown* outer);
    void ReadSelection() override;
};

// Two by two: with one still resolution the second still button follows the preview choice.
class CSize22PropertyPage : public CStillSizePropertyPage {
  public:
    static dsb::CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);
    HRESULT OnActivate() override;
    INT_PTR OnReceiveMessage(HWND window, UINT message, WPARAM wp, LPARAM lp) override;
    explicit CSize22PropertyPage(IUnknown* outer);

  private:
    void ApplyStillRule(int previewIndex);
};

} // namespace pages
