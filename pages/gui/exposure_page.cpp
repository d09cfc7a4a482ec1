/*
 * Edits exposure time, analog gain and black level, writing each change to the camera as it is
 * made. OnConnect reads the ranges that the sliders, the gain label and the time dialog all depend
 * on, so it has to succeed before OnActivate. Two times are kept apart: m_timeWritten is the time
 * last requested or read as the setting, while the button shows the real time that the camera
 * reports. Clicking that button opens a modal dialog, which works on its own copy, m_dialogTime,
 * until OK sends the typed text through ApplyTypedTime.
 */
#include "pages/gui/exposure_page.h"

#include "pages/gui/modal_seam.h"
#include "pages/gui/page_messages.h"
#include "pages/model/exposure_model.h"
#include "pages/mui_win/mui.h"

#include <commctrl.h>

#include <cstdio>
#include <new>
#include <string>

namespace pages {

namespace {

constexpr int kExposureDialog = 120;
constexpr int kExposureTitle = 115;
constexpr int kTimeDialog = 143;
constexpr int kTimeBar = 1051, kTimeButton = 1054, kGainBar = 1053, kGainText = 1057;
constexpr int kBlackBar = 1056, kBlackText = 1059;
constexpr int kRangeText = 1446, kTimeEdit = 1044, kTimeSpin = 1447;
constexpr std::uint32_t kOptionBitDepth = 6, kOptionBlackLevel = 21;
// The window property holding the page on its time button (shared with the ROI canvas).
constexpr const wchar_t* kPageProperty = kPageWindowProperty;

// A time as an up-down control's signed 32-bit value: times above its largest value stand at the largest.
LPARAM UpDownValue(std::uint32_t us) {
    // For example 5,000,000 us passes unchanged, while 4,294,967,295 becomes 2,147,483,647 instead
    // of turning negative.
    return static_cast<LPARAM>(us > 0x7fffffffu ? 0x7fffffffu : us);
}

} // namespace

CExposurePropertyPage::CExposurePropertyPage(IUnknown* outer)
    : CExposureBasePropertyPage(L"LumivexExposure", outer, kExposureDialog, kExposureTitle) {}

dsb::CUnknown* CExposurePropertyPage::CreateInstance(IUnknown* outer, HRESULT* hr) {
    return CreatePage<CExposurePropertyPage>(outer, hr);
}

// Failing to read either range fails the whole connection, because the slider scale and the gain
// ratio cannot be built without them.
HRESULT CExposurePropertyPage::OnConnect(IUnknown* object) {
    HRESULT hr = CMuiPropertyPage::OnConnect(object);
    if (FAILED(hr)) return hr;
    hr = m_velkor->get_ExpoTimeRange(&m_expoMin, &m_expoMax, &m_expoDefault);
    if (FAILED(hr)) return hr;
    hr = m_velkor->get_ExpoAGainRange(&m_gainMin, &m_gainMax, &m_gainDefault);
    if (FAILED(hr)) return hr;
    return S_OK;
}

HRESULT CExposurePropertyPage::OnActivate() {
    TranslateControls();
    SetupBlackLevel();
    // The trackbar runs over scale positions, not microseconds. Its range must be in place before
    // Refresh sets a position, or the thumb would be clamped to the old range.
    const ExposureScale scale(m_expoMin, m_expoMax);
    SendDlgItemMessageW(Window(), kTimeBar, TBM_SETRANGEMIN, FALSE, scale.bottom);
    SendDlgItemMessageW(Window(), kTimeBar, TBM_SETRANGEMAX, TRUE, scale.top);
    SetTrackbarRange(kGainBar, m_gainMin, m_gainMax);
    Refresh();
    SetInitialised();
    return S_OK;
}

HRESULT CExposurePropertyPage::OnDeactivate() {
    // Cleared first, so slider and button messages that still arrive no longer write to the
    // camera.
    m_initialised = false;
    if (m_velkor) m_velkor->put_ExpoCallback(nullptr, nullptr);
    return S_OK;
}

// Sets the range, position and label of the black level. It also runs on WM_PAGE_BITDEPTH, because
// the maximum depends on whether the deep mode is on.
void CExposurePropertyPage::SetupBlackLevel() {
    if (!m_velkor) return;
    std::int32_t deep = 0;
    const std::uint32_t depth = m_velkor->get_MaxBitDepth();
    // The deep mode counts only when the camera offers at least 9 bits and the option is nonzero.
    // At depth 12 with option 1 the result is true; at depth 8 the option is not even read.
    const bool on = depth >= 9 && SUCCEEDED(m_velkor->get_Option(kOptionBitDepth, &deep)) && deep != 0;
    SendDlgItemMessageW(Window(), kBlackBar, TBM_SETRANGEMIN, FALSE, 0);
    SendDlgItemMessageW(Window(), kBlackBar, TBM_SETRANGEMAX, TRUE, BlackLevelMaximum(depth, on));
    std::int32_t level = 0;
    // A camera that does not report a black level gets a disabled slider at 0, and the label is
    // left as it is.
    if (FAILED(m_velkor->get_Option(kOptionBlackLevel, &level))) {
        EnableWindow(GetDlgItem(Window(), kBlackBar), FALSE);
        SetTrackbarPos(kBlackBar, 0);
    } else {
        EnableWindow(GetDlgItem(Window(), kBlackBar), TRUE);
        SetTrackbarPos(kBlackBar, level);
        SetInt(kBlackText, level);
    }
}

void CExposurePropertyPage::SetGainText(int gain) {
    // The label relates the gain to the camera's minimum, so m_gainMin must have been read before
    // this runs.
    SetText(kGainText, FormatRatio2(gain, m_gainMin).c_str());
}

// Time and gain are read independently: if one read fails, its controls keep what they show and
// the other is still updated.
void CExposurePropertyPage::Refresh() {
    if (!m_velkor) return;
    SetupBlackLevel();
    std::uint32_t time = m_expoDefault;
    if (SUCCEEDED(m_velkor->get_ExpoTime(&time))) {
        m_timeWritten = time;
        UpdateTimeButton();
        // The slider follows the requested time, while the button beside it shows the real one, so
        // the two can differ slightly.
        SetTrackbarPos(kTimeBar, ExpoTimeToSliderPos(time, m_expoMin, m_expoMax));
    }
    std::uint16_t gain = m_gainDefault;
    if (SUCCEEDED(m_velkor->get_ExpoAGain(&gain))) {
        SetTrackbarPos(kGainBar, gain);
        SetGainText(gain);
    }
}

void CExposurePropertyPage::UpdateTimeButton() {
    std::uint32_t real = 0;
    // An unchanged time returns early, which spares the button a repaint on each slider step.
    if (!m_velkor || FAILED(m_velkor->get_RealExpoTime(&real)) || real == m_timeShown) return;
    m_timeShown = real;
    SetText(kTimeButton, (FormatMs(real) + "ms").c_str());
    InvalidateRect(GetDlgItem(Window(), kTimeButton), nullptr, TRUE);
}

// Paints the button as flat right-aligned text with no border, so it looks like a label until the
// mouse is over it.
void CExposurePropertyPage::DrawTimeButton(const DRAWITEMSTRUCT* item) {
    wchar_t text[64] = {};
    GetWindowTextW(item->hwndItem, text, 64);
    FillRect(item->hDC, &item->rcItem, GetSysColorBrush(COLOR_BTNFACE));
    const HFONT font = reinterpret_cast<HFONT>(SendMessageW(Window(), WM_GETFONT, 0, 0));
    // A dialog without its own font answers WM_GETFONT with null; the font already in the DC is
    // then used and there is nothing to restore.
    const HGDIOBJ old = font ? SelectObject(item->hDC, font) : nullptr;
    SetBkMode(item->hDC, TRANSPARENT);
    SetTextColor(item->hDC, GetSysColor((item->itemState & ODS_DISABLED) ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
    RECT r = item->rcItem;
    DrawTextW(item->hDC, text, -1, &r, DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    if (old) SelectObject(item->hDC, old);
}

// Switches the button between two looks by changing its type: owner-drawn while idle, a normal
// push button under the mouse. The page is found through the window property.
LRESULT CALLBACK CExposurePropertyPage::TimeButtonProc(HWND button, UINT message, WPARAM wp, LPARAM lp) {
    auto* page = static_cast<CExposurePropertyPage*>(GetPropW(button, kPageProperty));
    if (!page) return DefWindowProcW(button, message, wp, lp);
    // Copied to a local because WM_NCDESTROY clears m_buttonProc before the last call at the end
    // still needs it.
    const WNDPROC previous = page->m_buttonProc;
    switch (message) {
    case WM_MOUSEMOVE:
        if (!page->m_hover && IsWindowEnabled(button)) {
            page->m_hover = true;
            // The low four bits of the style hold the button type. Clearing them turns
            // BS_OWNERDRAW (0xB) into BS_PUSHBUTTON (0) and keeps the other style bits.
            SetWindowLongPtrW(button, GWL_STYLE,
                              (GetWindowLongPtrW(button, GWL_STYLE) & ~0xFL) | BS_PUSHBUTTON);
            InvalidateRect(button, nullptr, TRUE);
            // Leave tracking is good for one WM_MOUSELEAVE, so it is requested again each time a
            // hover starts. Without it the button would stay raised after the mouse has gone.
            TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, button, 0};
            TrackMouseEvent(&track);
        }
        break;
    case WM_MOUSELEAVE:
        page->m_hover = false;
        SetWindowLongPtrW(button, GWL_STYLE, (GetWindowLongPtrW(button, GWL_STYLE) & ~0xFL) | BS_OWNERDRAW);
        InvalidateRect(button, nullptr, TRUE);
        break;
    case WM_NCDESTROY:
        RemovePropW(button, kPageProperty);
        SetWindowLongPtrW(button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
        page->m_buttonProc = nullptr;
        page->m_hover = false;
        break;
    default:
        break;
    }
    return CallWindowProcW(previous, button, message, wp, lp);
}

INT_PTR CExposurePropertyPage::OnReceiveMessage(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    switch (message) {
    case WM_INITDIALOG: {
        const HWND button = GetDlgItem(window, kTimeButton);
        if (button) {
            // Set before the procedure is swapped, because TimeButtonProc finds the page, and
            // through it the previous procedure, by this property.
            SetPropW(button, kPageProperty, this);
            m_buttonProc = reinterpret_cast<WNDPROC>(
                SetWindowLongPtrW(button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(TimeButtonProc)));
        }
        break;
    }
    case WM_DRAWITEM: {
        const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
        // Arrives only while the button is in its owner-drawn state; during a hover the system
        // draws it.
        if (item && item->CtlID == kTimeButton) {
            DrawTimeButton(item);
            return TRUE;
        }
        break;
    }
    case WM_PAGE_REFRESH:
        Refresh();
        return TRUE;
    case WM_PAGE_BITDEPTH:
        SetupBlackLevel();
        return TRUE;
    case WM_HSCROLL: {
        if (!m_initialised || !m_velkor) return TRUE;
        const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lp));
        const int p = TrackbarPos(id);
        if (id == kTimeBar) {
            // The position is converted back to microseconds, and the request is stored before the
            // button reads the real time from the camera.
            m_timeWritten = ExposureScale(m_expoMin, m_expoMax).ToTime(p);
            m_velkor->put_ExpoTime(m_timeWritten);
            UpdateTimeButton();
        } else if (id == kGainBar) {
            SetGainText(p);
            m_velkor->put_ExpoAGain(static_cast<std::uint16_t>(p));
        } else if (id == kBlackBar) {
            SetInt(kBlackText, p);
            m_velkor->put_Option(kOptionBlackLevel, static_cast<std::uint16_t>(p));
        }
        return TRUE;
    }
    case WM_COMMAND:
        if (!m_initialised) return TRUE;
        if (LOWORD(wp) == kTimeButton && HIWORD(wp) == BN_CLICKED)
            RunModalDialog(ResourceModule(), kTimeDialog, window, TimeDialogProc,
                           reinterpret_cast<LPARAM>(this));
        return TRUE;
    default:
        break;
    }
    return CMuiPropertyPage::OnReceiveMessage(window, message, wp, lp);
}

// Checks the text and, when it is good, writes it to the camera. False tells the caller to keep
// the dialog open with the focus back in the edit box.
bool CExposurePropertyPage::ApplyTypedTime(HWND dialog) {
    const TimeInput in = ParseExposureMs(DialogItemText(dialog, kTimeEdit), m_expoMin, m_expoMax);
    const wchar_t* error = nullptr;
    switch (in.status) {
    case TimeInputStatus::Empty:
        error = L"The exposure time must not be empty.";
        break;
    case TimeInputStatus::Invalid:
        error = L"The exposure time is invalid.";
        break;
    case TimeInputStatus::OutOfRange:
        error = L"The exposure time is out of range.";
        break;
    case TimeInputStatus::Ok:
        break;
    }
    if (error) {
        SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dialog, kTimeEdit)), TRUE);
        MuiMessageBox(m_langId, dialog, error, nullptr, MB_OK | MB_ICONINFORMATION);
        return false;
    }
    m_timeWritten = in.us;
    if (m_velkor) m_velkor->put_ExpoTime(in.us);
    UpdateTimeButton();
    // Setting the position by message raises no WM_HSCROLL, so the exact typed time is not
    // overwritten by the slider's coarser one.
    SetTrackbarPos(kTimeBar, ExpoTimeToSliderPos(in.us, m_expoMin, m_expoMax));
    return true;
}

// m_dialogTime holds the full unsigned value; the up-down control gets only the clamped copy.
void CExposurePropertyPage::SetDialogTime(HWND dialog, std::uint32_t us, bool show) {
    m_dialogTime = us;
    SendDlgItemMessageW(dialog, kTimeSpin, UDM_SETPOS32, 0, UpDownValue(us));
    if (show) SetDlgItemTextW(dialog, kTimeEdit, WidenAscii(FormatMs(us)).c_str());
}

INT_PTR CALLBACK CExposurePropertyPage::TimeDialogProc(HWND dialog, UINT message, WPARAM wp, LPARAM lp) {
    CExposurePropertyPage* page = nullptr;
    // The page arrives with WM_INITDIALOG and is kept in DWLP_USER for later messages. Messages
    // sent before that, such as WM_SETFONT, find null and are left to the default handling.
    if (message == WM_INITDIALOG) {
        page = reinterpret_cast<CExposurePropertyPage*>(lp);
        SetWindowLongPtrW(dialog, DWLP_USER, lp);
    } else {
        page = reinterpret_cast<CExposurePropertyPage*>(GetWindowLongPtrW(dialog, DWLP_USER));
    }
    if (!page) return FALSE;
    switch (message) {
    case WM_INITDIALOG: {
        // The dialog starts from the real time when the camera gives one, otherwise from the last
        // requested time.
        std::uint32_t time = page->m_timeWritten;
        std::uint32_t real = 0;
        if (page->m_velkor && SUCCEEDED(page->m_velkor->get_RealExpoTime(&real))) time = real;
        // The arrows' position is the page's: the up-down control holds signed 32-bit values, and a camera's
        // range reaches 2^32 - 1 us. The control gets the part of the range it can hold.
        SendDlgItemMessageW(dialog, kTimeSpin, UDM_SETRANGE32, UpDownValue(page->m_expoMin),
                            UpDownValue(page->m_expoMax));
        page->SetDialogTime(dialog, time, false);
        const std::wstring range = std::wstring(MuiTranslate(page->m_langId, L"Range")) + L": [" +
                                   WidenAscii(FormatMs(page->m_expoMin)) + L", " +
                                   WidenAscii(FormatMs(page->m_expoMax)) + L"] ms";
        SetDlgItemTextW(dialog, kRangeText, range.c_str());
        // Setting the text raises EN_CHANGE, which parses it back into m_dialogTime without
        // writing the text again.
        SetDlgItemTextW(dialog, kTimeEdit, WidenAscii(FormatMs(time)).c_str());
        MuiInit(page->m_langId);
        if (MuiIsActive()) {
            MuiTranslateWindow(dialog);
            EnumChildWindows(dialog, MuiTranslateChildProc, 0);
        }
        return TRUE;
    }
    case WM_NOTIFY: {
        // An arrow pressed: the page moves its own position and shows it; the control keeps still.
        const auto* change = reinterpret_cast<const NMUPDOWN*>(lp);
        if (!change || change->hdr.idFrom != kTimeSpin || change->hdr.code != UDN_DELTAPOS) break;
        // The step starts from m_dialogTime, not from the control's position, so times above
        // 2,147,483,647 us still step correctly.
        page->SetDialogTime(
            dialog, StepExposureTime(page->m_dialogTime, change->iDelta, page->m_expoMin, page->m_expoMax),
            true);
        // The return value of a dialog procedure only says that the message was handled. The
        // nonzero result that stops the control from moving must go through DWLP_MSGRESULT.
        SetWindowLongPtrW(dialog, DWLP_MSGRESULT, TRUE);
        return TRUE;
    }
    case WM_COMMAND:
        switch (LOWORD(wp)) {
        case kTimeEdit:
            if (HIWORD(wp) == EN_CHANGE) {
                // Text that does not parse yet, as in the middle of typing, leaves the arrows at
                // the last good time.
                const TimeInput in =
                    ParseExposureMs(DialogItemText(dialog, kTimeEdit), page->m_expoMin, page->m_expoMax);
                // Moving the arrows' position must not rewrite the text being typed.
                if (in.status == TimeInputStatus::Ok) page->SetDialogTime(dialog, in.us, false);
            }
            return TRUE;
        case IDOK:
            if (page->ApplyTypedTime(dialog)) EndDialog(dialog, IDOK);
            return TRUE;
        case IDCANCEL:
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        default:
            break;
        }
        break;
    default:
        break;
    }
    return FALSE;
}

} // namespace pages
