// The misc pages: readout speed, flips, low-noise mode and, by variant, colour or gray output, bin or skip
// readout, contrast and gamma, and the output bit depth. Every change goes to the camera at once.
#pragma once

#include "pages/gui/mui_page.h"

namespace pages {

class CMiscPropertyPage : public CMuiPropertyPage {
  public:
    HRESULT OnConnect(IUnknown* object) override;
    HRESULT OnActivate() override;
    INT_PTR OnReceiveMessage(HWND window, UINT message, WPARAM wp, LPARAM lp) override;

  protected:
    // The group switches of a variant: colour/gray, bin/skip, contrast/gamma.
    CMiscPropertyPage(IUnknown* outer, int dialogId, bool colorGray, bool binSkip, bool contrastGamma);

  private:
    void Refresh();
    void OnCommand(int id);

    const bool m_colorGray;
    const bool m_binSkip;
    const bool m_contrastGamma;
    bool m_bitDepth = false; // the camera is deeper than 8 bits
};

#define LVX_MISC_PAGE(cls)                                                                                   \
    class cls : public CMiscPropertyPage {                                                                   \
      public:                                                                                                \
        static dsb::CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);                                  \
        explicit cls(IUnknown* outer);                                                                       \
    };
LVX_MISC_PAGE(CMisc2PropertyPage)
LVX_MISC_PAGE(CMisc2BitDepthPropertyPage)
LVX_MISC_PAGE(CMisc4AscomPropertyPage)
LVX_MISC_PAGE(CMisc4BitDepthAscomPropertyPage)
LVX_MISC_PAGE(CMisc5AscomPropertyPage)
LVX_MISC_PAGE(CMisc5BitDepthAscomPropertyPage)
#undef LVX_MISC_PAGE

} // namespace pages
