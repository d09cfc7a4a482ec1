// The colour page: white-balance gains with a one-shot balance, hue, saturation, brightness, contrast and
// gamma, each written to the camera at once.
#pragma once

#include "pages/gui/mui_page.h"

namespace pages {

class CColorBasePropertyPage : public CMuiPropertyPage {
  protected:
    using CMuiPropertyPage::CMuiPropertyPage;
};

class CColorRgbPropertyPage : public CColorBasePropertyPage {
  public:
    static dsb::CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);
    explicit CColorRgbPropertyPage(IUnknown* outer);

    HRESULT OnActivate() override;
    INT_PTR OnReceiveMessage(HWND window, UINT message, WPARAM wp, LPARAM lp) override;

  private:
    void Refresh();
    void ShowGains();
    void ShowValue(int bar, int label, int value);
    void OnTrackbar(int id, int position);
    void OnButton(int id);
};

} // namespace pages
