// The cooling page (cooler on and off, target temperature, fan, heating, and the sensor temperature and
// cooling power read once a second) and the conversion-gain page (HCG, LCG, HDR).
#pragma once

#include "pages/gui/edit_enter.h"
#include "pages/gui/mui_page.h"

namespace pages {

class CCoolingPropertyPage : public CMuiPropertyPage {
  public:
    static dsb::CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);
    explicit CCoolingPropertyPage(IUnknown* outer);

    HRESULT OnActivate() override;
    HRESULT OnDeactivate() override;
    HRESULT OnApplyChanges() override;
    INT_PTR OnReceiveMessage(HWND window, UINT message, WPARAM wp, LPARAM lp) override;

    // The timer that re-reads the status lines.
    static constexpr UINT_PTR kStatusTimer = 1;
    static constexpr UINT kStatusPeriodMs = 1000;

  private:
    void Refresh();
    void ShowStatus();
    void ShowTec(std::int32_t on);
    // The typed target: written when valid, else a message and E_UNEXPECTED.
    HRESULT ApplyTarget();

    EditEnterRecord m_enter;
    bool m_settingText = false; // the page itself writes the target text
};

class CCgPropertyPage : public CMuiPropertyPage {
  public:
    static dsb::CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);
    explicit CCgPropertyPage(IUnknown* outer);

    HRESULT OnActivate() override;
    INT_PTR OnReceiveMessage(HWND window, UINT message, WPARAM wp, LPARAM lp) override;

  private:
    void Refresh();
    bool m_hasHdr = false;
};

} // namespace pages
