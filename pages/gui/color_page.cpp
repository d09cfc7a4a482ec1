/*
 * Shows a camera's colour settings in a dialog and writes each change back as the user makes it.
 * Activation sets the slider ranges and reads the camera before the page counts as initialised;
 * until then, clicks and slider moves are swallowed. OnReceiveMessage is the entry for all later
 * events and checks the camera pointer before it calls OnTrackbar or OnButton, which use it
 * untested. Page messages lead to a fresh read of the gains alone or of the whole page.
 */
#include "pages/gui/color_page.h"

#include "pages/gui/page_messages.h"

#include <new>

namespace pages {

namespace {

constexpr int kDialog = 1096;
constexpr int kTitle = 113;
// Trackbar and value of each white-balance channel, red, green, blue.
constexpr int kGainBars[3] = {1079, 1077, 1081};
// Paired by index with kGainBars and with the camera's gain array: index 1 is green, with trackbar
// 1077 and label 1078.
constexpr int kGainLabels[3] = {1080, 1078, 1082};
constexpr int kOnce = 1055, kGainDefaults = 1004, kHsbDefaults = 1010, kCgDefaults = 1023;
constexpr int kHueBar = 1156, kHueText = 1160, kSatBar = 1076, kSatText = 1073, kBriBar = 1157,
              kBriText = 1164;

} // namespace

CColorRgbPropertyPage::CColorRgbPropertyPage(IUnknown* outer)
    : CColorBasePropertyPage(L"LumivexColorRgb", outer, kDialog, kTitle) {}

dsb::CUnknown* CColorRgbPropertyPage::CreateInstance(IUnknown* outer, HRESULT* hr) {
    return CreatePage<CColorRgbPropertyPage>(outer, hr);
}

HRESULT CColorRgbPropertyPage::OnActivate() {
    TranslateControls();
    // Ranges come before Refresh, because a trackbar forces a position into the range it has at
    // that moment.
    for (const int bar : kGainBars)
        SetTrackbarRange(bar, -127, 127);
    SetTrackbarRange(kHueBar, -180, 180);
    SetTrackbarRange(kSatBar, 0, 255);
    SetTrackbarRange(kBriBar, -64, 64);
    SetupContrastGamma();
    Refresh();
    SetInitialised();
    return S_OK;
}

void CColorRgbPropertyPage::ShowValue(int bar, int label, int value) {
    SetTrackbarPos(bar, value);
    SetInt(label, value);
}

void CColorRgbPropertyPage::ShowGains() {
    std::int32_t gain[3] = {0, 0, 0};
    // The result is not tested, so the sliders show 0 if the read fails without filling the array.
    // Refresh instead leaves them as they were.
    if (m_velkor) m_velkor->get_WhiteBalanceGain(gain);
    for (int i = 0; i < 3; ++i)
        ShowValue(kGainBars[i], kGainLabels[i], gain[i]);
}

void CColorRgbPropertyPage::Refresh() {
    if (!m_velkor) return;
    std::int32_t gain[3] = {0, 0, 0};
    if (SUCCEEDED(m_velkor->get_WhiteBalanceGain(gain)))
        for (int i = 0; i < 3; ++i)
            ShowValue(kGainBars[i], kGainLabels[i], gain[i]);
    std::int32_t v = 0;
    if (SUCCEEDED(m_velkor->get_Hue(&v))) ShowValue(kHueBar, kHueText, v);
    v = 128;
    if (SUCCEEDED(m_velkor->get_Saturation(&v))) ShowValue(kSatBar, kSatText, v);
    v = 0;
    if (SUCCEEDED(m_velkor->get_Brightness(&v))) ShowValue(kBriBar, kBriText, v);
    RefreshContrastGamma();
}

void CColorRgbPropertyPage::OnTrackbar(int id, int p) {
    for (int i = 0; i < 3; ++i) {
        if (id != kGainBars[i]) continue;
        SetInt(kGainLabels[i], p);
        // The other two channels are written back as the camera holds them. When it cannot tell them (another
        // balance mode is active), writing would reset them to 0: nothing is written then.
        std::int32_t gain[3] = {0, 0, 0};
        if (FAILED(m_velkor->get_WhiteBalanceGain(gain))) return;
        // With gains of 10, 0 and -5 in the camera, moving blue to 20 writes 10, 0 and 20.
        gain[i] = p;
        m_velkor->put_WhiteBalanceGain(gain);
        return;
    }
    switch (id) {
    case kHueBar:
        SetInt(kHueText, p), m_velkor->put_Hue(p);
        break;
    case kSatBar:
        SetInt(kSatText, p), m_velkor->put_Saturation(p);
        break;
    case kBriBar:
        SetInt(kBriText, p), m_velkor->put_Brightness(p);
        break;
    default:
        ContrastGammaMoved(id, p);
        break;
    }
}

void CColorRgbPropertyPage::OnButton(int id) {
    switch (id) {
    case kGainDefaults: {
        const std::int32_t zero[3] = {0, 0, 0};
        for (int i = 0; i < 3; ++i)
            ShowValue(kGainBars[i], kGainLabels[i], 0);
        m_velkor->put_WhiteBalanceGain(zero);
        break;
    }
    case kHsbDefaults:
        // Saturation runs from 0 to 255, so its default is 128; hue and brightness have ranges
        // centred on 0.
        ShowValue(kHueBar, kHueText, 0);
        ShowValue(kSatBar, kSatText, 128);
        ShowValue(kBriBar, kBriText, 0);
        m_velkor->put_Hue(0);
        m_velkor->put_Saturation(128);
        m_velkor->put_Brightness(0);
        break;
    case kCgDefaults:
        ContrastGammaDefaults();
        break;
    case kOnce:
        // The window handle goes along as the callback's context.
        m_velkor->AwbInit(WhiteBalanceGainCallback, Window());
        break;
    default:
        break;
    }
}

INT_PTR CColorRgbPropertyPage::OnReceiveMessage(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    switch (message) {
    case WM_COMMAND:
        if (m_initialised && m_velkor && HIWORD(wp) == BN_CLICKED) OnButton(LOWORD(wp));
        return TRUE;
    // The position is read from the control because the message carries it only while the thumb is
    // dragged or released, not for keys or clicks on the channel.
    case WM_HSCROLL:
        if (m_initialised && m_velkor)
            OnTrackbar(GetDlgCtrlID(reinterpret_cast<HWND>(lp)),
                       TrackbarPos(GetDlgCtrlID(reinterpret_cast<HWND>(lp))));
        return TRUE;
    // No test is needed here or for a refresh, since ShowGains and Refresh check the camera
    // pointer themselves.
    case WM_PAGE_RESULT:
        ShowGains();
        return TRUE;
    case WM_PAGE_REFRESH:
        Refresh();
        return TRUE;
    default:
        break;
    }
    return CMuiPropertyPage::OnReceiveMessage(window, message, wp, lp);
}

} // namespace pages
