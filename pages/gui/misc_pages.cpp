/*
 * Six page classes run on this one implementation and differ in the dialog template and the three
 * switches that the macro at the end passes in. OnConnect learns the camera's depth, and
 * OnActivate sets the trackbar ranges and then calls Refresh, which copies the camera's state into
 * the controls. In the other direction OnReceiveMessage hands clicks to OnCommand and trackbar
 * moves to the speed or to the shared contrast and gamma code. Both user paths stay shut until
 * activation has set m_initialised, while WM_PAGE_REFRESH rereads the camera regardless of that
 * flag.
 */
#include "pages/gui/misc_pages.h"

#include "pages/gui/page_messages.h"
#include "pages/model/misc_model.h"
#include "pages/mui_win/mui.h"

#include <commctrl.h>

#include <cwchar>

namespace pages {

namespace {

constexpr int kMiscTitle = 114;
constexpr int kSpeedBar = 1445, kHFlip = 1222, kVFlip = 1223, kLowNoise = 1472;
constexpr int kColor = 1007, kGray = 1008, kBin = 1320, kSkip = 1321;
constexpr int kMiscDefaults = 1023;
constexpr int kEightBits = 1003, kFullBits = 1002;
constexpr std::uint32_t kOptionLowNoise = 56;

} // namespace

CMiscPropertyPage::CMiscPropertyPage(IUnknown* outer, int dialogId, bool colorGray, bool binSkip,
                                     bool contrastGamma)
    : CMuiPropertyPage(L"LumivexMisc", outer, dialogId, kMiscTitle), m_colorGray(colorGray),
      m_binSkip(binSkip), m_contrastGamma(contrastGamma) {}

HRESULT CMiscPropertyPage::OnConnect(IUnknown* object) {
    const HRESULT hr = CMuiPropertyPage::OnConnect(object);
    // The base leaves m_velkor set when it succeeds, so past this check the pointer needs no test.
    if (FAILED(hr)) return hr;
    // A maximum of 12 gives true and a maximum of 8 gives false, which keeps Refresh and OnCommand
    // away from the bit depth controls.
    m_bitDepth = m_velkor->get_MaxBitDepth() > 8;
    return S_OK;
}

HRESULT CMiscPropertyPage::OnActivate() {
    TranslateControls();
    if (m_velkor) {
        SendDlgItemMessageW(Window(), kSpeedBar, TBM_SETRANGEMIN, FALSE, 0);
        SendDlgItemMessageW(Window(), kSpeedBar, TBM_SETRANGEMAX, FALSE,
                            SpeedTrackbarMaximum(m_velkor->get_MaxSpeed()));
        // The ranges must be in place before Refresh, because a trackbar clamps a new position to
        // its current range: a gamma of 180 set under the default range of 0 to 100 would end up
        // at 100.
        if (m_contrastGamma) SetupContrastGamma();
        std::int32_t lowNoise = 0;
        // This read doubles as the test for support: if it fails, the check box is hidden instead
        // of showing a state the camera does not have.
        if (FAILED(m_velkor->get_Option(kOptionLowNoise, &lowNoise)))
            ShowWindow(GetDlgItem(Window(), kLowNoise), SW_HIDE);
        else
            CheckDlgButton(Window(), kLowNoise, lowNoise ? BST_CHECKED : BST_UNCHECKED);
    }
    Refresh();
    SetInitialised();
    return S_OK;
}

void CMiscPropertyPage::Refresh() {
    if (!m_velkor) return;
    const HWND w = Window();
    std::uint16_t speed = 0;
    // Each value is read on its own, so a failed read leaves that one control as it was and the
    // rest still follow the camera.
    if (SUCCEEDED(m_velkor->get_Speed(&speed))) SetTrackbarPos(kSpeedBar, speed);
    std::int32_t v = 0;
    if (m_colorGray && SUCCEEDED(m_velkor->get_Chrome(&v)))
        CheckRadioButton(w, kColor, kGray, v ? kGray : kColor);
    if (SUCCEEDED(m_velkor->get_VFlip(&v))) CheckDlgButton(w, kVFlip, v ? BST_CHECKED : BST_UNCHECKED);
    if (SUCCEEDED(m_velkor->get_HFlip(&v))) CheckDlgButton(w, kHFlip, v ? BST_CHECKED : BST_UNCHECKED);
    if (m_binSkip && SUCCEEDED(m_velkor->get_Skip(&v))) CheckRadioButton(w, kBin, kSkip, v ? kSkip : kBin);
    if (m_contrastGamma) RefreshContrastGamma();
    // The flag speaks for the camera and GetDlgItem for the template, since no constructor switch
    // tells whether a variant's dialog has these radio buttons.
    if (m_bitDepth && GetDlgItem(w, kEightBits)) {
        const wchar_t* format = MuiTranslate(m_langId, L"%u Bits");
        wchar_t text[64];
        std::swprintf(text, 64, format, 8u);
        SetDlgItemTextW(w, kEightBits, text);
        std::swprintf(text, 64, format, static_cast<unsigned>(m_velkor->get_MaxBitDepth()));
        SetDlgItemTextW(w, kFullBits, text);
        // CheckRadioButton takes the lowest id of the group first, hence 1002 before 1003, and
        // clears the other button of the range.
        if (SUCCEEDED(m_velkor->get_BitDepth(&v)))
            CheckRadioButton(w, kFullBits, kEightBits, v ? kFullBits : kEightBits);
    }
}

void CMiscPropertyPage::OnCommand(int id) {
    const HWND w = Window();
    const auto checked = [&](int button) { return IsDlgButtonChecked(w, button) == BST_CHECKED ? 1 : 0; };
    switch (id) {
    case kEightBits:
    case kFullBits:
        if (!m_bitDepth) return;
        m_velkor->put_BitDepth(id == kFullBits ? 1 : 0);
        // Posted after the write, so that a page reading the depth in response finds the new
        // value.
        PostToPagesOfFrame(w, WM_PAGE_BITDEPTH);
        return;
    case kColor:
    case kGray:
        if (m_colorGray) m_velkor->put_Chrome(id == kGray ? 1 : 0);
        return;
    case kHFlip:
        m_velkor->put_HFlip(checked(kHFlip));
        return;
    case kVFlip:
        m_velkor->put_VFlip(checked(kVFlip));
        return;
    case kBin:
    case kSkip:
        if (m_binSkip) m_velkor->put_Skip(id == kSkip ? 1 : 0);
        return;
    case kLowNoise:
        m_velkor->put_Option(kOptionLowNoise, checked(kLowNoise));
        return;
    case kMiscDefaults:
        if (m_contrastGamma) ContrastGammaDefaults();
        return;
    default:
        return;
    }
}

INT_PTR CMiscPropertyPage::OnReceiveMessage(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    switch (message) {
    case WM_PAGE_REFRESH:
        Refresh();
        return TRUE;
    case WM_COMMAND:
        // Notifications other than clicks, and clicks before activation has finished, are
        // swallowed here and do not reach the base class.
        if (m_initialised && m_velkor && HIWORD(wp) == BN_CLICKED) OnCommand(LOWORD(wp));
        return TRUE;
    case WM_HSCROLL: {
        if (!m_initialised || !m_velkor) return TRUE;
        const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lp));
        // The position is asked of the control because WM_HSCROLL carries it in wp just for thumb
        // moves, not for arrow keys or clicks in the channel.
        const int p = TrackbarPos(id);
        if (id == kSpeedBar) {
            m_velkor->put_Speed(SpeedOfPosition(p));
        } else if (m_contrastGamma) {
            ContrastGammaMoved(id, p);
        }
        return TRUE;
    }
    default:
        break;
    }
    return CMuiPropertyPage::OnReceiveMessage(window, message, wp, lp);
}

#define LVX_MISC_PAGE(cls, dialog, colorGray, binSkip, contrastGamma)                                        \
    cls::cls(IUnknown* outer) : CMiscPropertyPage(outer, dialog, colorGray, binSkip, contrastGamma) {}       \
    dsb::CUnknown* cls::CreateInstance(IUnknown* outer, HRESULT* hr) {                                       \
        return CreatePage<cls>(outer, hr);                                                                   \
    }
LVX_MISC_PAGE(CMisc2PropertyPage, 1086, false, false, true)
LVX_MISC_PAGE(CMisc2BitDepthPropertyPage, 1097, false, false, true)
LVX_MISC_PAGE(CMisc4AscomPropertyPage, 1094, true, false, false)
LVX_MISC_PAGE(CMisc4BitDepthAscomPropertyPage, 1100, true, false, false)
LVX_MISC_PAGE(CMisc5AscomPropertyPage, 1095, true, true, false)
LVX_MISC_PAGE(CMisc5BitDepthAscomPropertyPage, 1102, true, true, false)
#undef LVX_MISC_PAGE

} // namespace pages
