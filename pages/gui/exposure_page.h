// The exposure page: exposure time on a cube-root trackbar in milliseconds (with a dialog for an exact
// value), analog gain and black level, each written to the camera at once.
#pragma once

#include "pages/gui/mui_page.h"

#include <cstdint>

namespace pages {

class CExposureBasePropertyPage : public CMuiPropertyPage {
  protected:
    using CMuiPropertyPage::CMuiPropertyPage;
};

class CExposurePropertyPage : public CExposureBasePropertyPage {
  public:
    static dsb::CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);
    explicit CExposurePropertyPage(IUnknown* outer);

    HRESULT OnConnect(IUnknown* object) override;
    HRESULT OnActivate() override;
    HRESULT OnDeactivate() override;
    INT_PTR OnReceiveMessage(HWND window, UINT message, WPARAM wp, LPARAM lp) override;

  private:
    // The modal "Exposure Time" dialog's procedure (the page is its parameter).
    static INT_PTR CALLBACK TimeDialogProc(HWND dialog, UINT message, WPARAM wp, LPARAM lp);
    void Refresh();
    void SetupBlackLevel();
    void UpdateTimeButton();
    void SetGainText(int gain);
    static LRESULT CALLBACK TimeButtonProc(HWND button, UINT message, WPARAM wp, LPARAM lp);
    void DrawTimeButton(const DRAWITEMSTRUCT* item);
    // Validates the dialog's text; true when the time was applied.
    bool ApplyTypedTime(HWND dialog);
    // The time dialog's position (the arrows step from it), shown in its edit box when `show`.
    void SetDialogTime(HWND dialog, std::uint32_t us, bool show);

    std::uint32_t m_expoMin = 0, m_expoMax = 0, m_expoDefault = 0;
    std::uint16_t m_gainMin = 0, m_gainMax = 0, m_gainDefault = 0;
    std::uint32_t m_timeWritten = 0;
    std::uint32_t m_timeShown = 0;
    std::uint32_t m_dialogTime = 0;
    WNDPROC m_buttonProc = nullptr;
    bool m_hover = false;
};

} // namespace pages
