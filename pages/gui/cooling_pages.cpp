/*
 * Two property pages that read camera state through m_velkor into dialog controls and write the
 * user's changes back. On the cooling page, OnActivate sets the heater range, calls Refresh for
 * the rest and starts a timer that calls ShowStatus for the read-only lines. Sliders and radio
 * buttons write at once, while the typed target waits for Enter or Apply and goes through
 * ApplyTarget. The conversion-gain page maps one option value to a radio button and back. Both
 * pages ignore WM_COMMAND until m_initialised is set, so activation has to finish first.
 */
#include "pages/gui/cooling_pages.h"

#include "core/catalog/model_info.h"
#include "pages/gui/page_messages.h"
#include "pages/model/cooling_model.h"
#include "pages/mui_win/mui.h"

#include <commctrl.h>

#include <string>

namespace pages {

namespace {

constexpr int kCoolingDialog = 128, kCoolingTitle = 119;
// CheckRadioButton clears each id from kTecOn through kTecOff, so a button numbered 1037 would be
// cleared with them.
constexpr int kTecOn = 1036, kTecOff = 1038, kTarget = 1044, kTemperature = 1450, kPower = 1454;
constexpr int kFanBar = 1445, kHeatBar = 1444;
constexpr std::uint32_t kOptionPower = 32, kOptionPowerFull = 33, kOptionHeatMax = 54, kOptionHeat = 55;

constexpr int kCgDialog = 1104, kCgTitle = 132;
constexpr std::uint32_t kOptionCg = 25;

} // namespace

// ---- cooling ----

CCoolingPropertyPage::CCoolingPropertyPage(IUnknown* outer)
    : CMuiPropertyPage(L"LumivexCooling", outer, kCoolingDialog, kCoolingTitle) {
    // SubclassEditEnter fills in the owner and the previous procedure but not the message number.
    // Left at 0, Enter would never reach the WM_EDIT_ENTER_1 case.
    m_enter.message = WM_EDIT_ENTER_1;
}

dsb::CUnknown* CCoolingPropertyPage::CreateInstance(IUnknown* outer, HRESULT* hr) {
    return CreatePage<CCoolingPropertyPage>(outer, hr);
}

HRESULT CCoolingPropertyPage::OnActivate() {
    TranslateControls();
    if (m_velkor) {
        std::int32_t heatMax = 0;
        const HWND heat = GetDlgItem(Window(), kHeatBar);
        // A failed read of the maximum disables the heater slider. A successful read of zero or
        // less keeps it enabled with the empty range 0 to 0.
        if (FAILED(m_velkor->get_Option(kOptionHeatMax, &heatMax))) {
            EnableWindow(heat, FALSE);
        } else {
            EnableWindow(heat, TRUE);
            SendMessageW(heat, TBM_SETRANGEMIN, FALSE, 0);
            SendMessageW(heat, TBM_SETRANGEMAX, TRUE, heatMax > 0 ? heatMax : 0);
        }
    }
    Refresh();
    // Refresh has already filled the status lines, so the page does not stand blank until the
    // first tick a second later.
    SetTimer(Window(), kStatusTimer, kStatusPeriodMs, nullptr);
    SetInitialised();
    return S_OK;
}

HRESULT CCoolingPropertyPage::OnDeactivate() {
    // The timer is tied to the window handle, so it is stopped before the base class runs its own
    // deactivation.
    if (Window()) KillTimer(Window(), kStatusTimer);
    return CMuiPropertyPage::OnDeactivate();
}

// Moves the radio pair and the target box together, so the target can be edited only while the
// cooler is shown as on.
void CCoolingPropertyPage::ShowTec(std::int32_t on) {
    CheckRadioButton(Window(), kTecOn, kTecOff, on ? kTecOn : kTecOff);
    EnableWindow(GetDlgItem(Window(), kTarget), on ? TRUE : FALSE);
}

// Reloads the controls from the camera. E_NOTIMPL means the feature is absent and disables its
// controls; another failure leaves them enabled.
void CCoolingPropertyPage::Refresh() {
    if (!m_velkor) return;
    const HWND w = Window();
    std::uint16_t fan = 0;
    const HRESULT fanRead = m_velkor->get_Fan(&fan);
    const HWND fanBar = GetDlgItem(w, kFanBar);
    if (fanRead == E_NOTIMPL) {
        EnableWindow(fanBar, FALSE);
    } else {
        EnableWindow(fanBar, TRUE);
        const std::int32_t fanMax = m_velkor->get_FanMaxSpeed();
        SendMessageW(fanBar, TBM_SETRANGEMIN, FALSE, 0);
        SendMessageW(fanBar, TBM_SETRANGEMAX, FALSE, fanMax > 0 ? fanMax : 0);
        // The position goes in after the range, because a trackbar clamps its position to the
        // range it has at that moment. A failed read puts the thumb at 0.
        SendMessageW(fanBar, TBM_SETPOS, TRUE, SUCCEEDED(fanRead) ? fan : 0);
    }
    std::int32_t tec = 0;
    const bool hasTec = m_velkor->get_TEC(&tec) != E_NOTIMPL;
    EnableWindow(GetDlgItem(w, kTecOn), hasTec);
    EnableWindow(GetDlgItem(w, kTecOff), hasTec);
    CheckRadioButton(w, kTecOn, kTecOff, tec ? kTecOn : kTecOff);
    EnableWindow(GetDlgItem(w, kTarget), hasTec && tec);
    // Stays empty without a cooler, which clears the disabled target box.
    std::wstring target;
    if (hasTec) {
        std::int32_t tenths = 0;
        m_velkor->get_TECTarget(&tenths);
        target = WidenAscii(FormatTenths(tenths));
    }
    // SetDlgItemTextW raises EN_CHANGE before it returns, so the flag has to be up for just this
    // call. Without it each refresh would mark the page dirty as if the user had typed.
    m_settingText = true;
    SetDlgItemTextW(w, kTarget, target.c_str());
    m_settingText = false;
    ShowStatus();
    std::int32_t heat = 0;
    m_velkor->get_Option(kOptionHeat, &heat);
    SetTrackbarPos(kHeatBar, heat);
}

// Runs from Refresh and on each timer tick, and touches only the two status lines, so a target
// being typed is not disturbed.
void CCoolingPropertyPage::ShowStatus() {
    if (!m_velkor) return;
    std::int16_t temperature = 0;
    if (FAILED(m_velkor->get_Temperature(&temperature))) {
        // A failed read blanks the line instead of leaving an old temperature on show.
        SetDlgItemTextW(Window(), kTemperature, L"");
    } else {
        const std::wstring line = std::wstring(MuiTranslate(m_langId, L"Current Temperature")) + L": " +
                                  WidenAscii(FormatTenths(temperature));
        SetDlgItemTextW(Window(), kTemperature, line.c_str());
    }
    std::int32_t full = 0, power = 0;
    m_velkor->get_Option(kOptionPowerFull, &full);
    // Without a positive full-scale value there is nothing to measure the power against, so the
    // power line keeps its text.
    if (full <= 0) return;
    m_velkor->get_Option(kOptionPower, &power);
    if (const auto percent = CoolingPowerPercent(power, full)) {
        const std::wstring line =
            std::wstring(MuiTranslate(m_langId, L"Cooling Power")) + L": " + WidenAscii(*percent);
        SetDlgItemTextW(Window(), kPower, line.c_str());
    }
}

// Parses the target box and writes the value in tenths. Both callers check m_velkor first, because
// it is used here without a test.
HRESULT CCoolingPropertyPage::ApplyTarget() {
    std::int32_t on = 1;
    m_velkor->get_TEC(&on);
    // With the cooler off the text is not even parsed, so a bad value in the disabled box cannot
    // block Apply.
    if (!on) return S_OK;
    std::int32_t current = 0;
    if (m_velkor->get_TECTarget(&current) == E_NOTIMPL) return S_OK;
    const TargetInput in = ParseCoolingTarget(DialogItemText(Window(), kTarget));
    if (in.status == TargetInputStatus::Empty) return S_OK;
    if (in.status == TargetInputStatus::Ok) {
        m_velkor->put_TECTarget(in.tenths);
        return S_OK;
    }
    // The TRUE says that the WPARAM is a window handle. Focus moves before the message box opens,
    // so the user is back in the target box when it closes.
    SendMessageW(Window(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(Window(), kTarget)), TRUE);
    // The limits are kept in tenths and divided by 10.0 for display: a limit of 305 would read
    // 30.5.
    if (in.status == TargetInputStatus::Invalid)
        MuiMessageBox(m_langId, Window(), L"The input value is invalid.", nullptr, MB_OK | MB_ICONWARNING);
    else
        MuiMessageBox(m_langId, Window(), L"The input value is out of range [%.1f, %.1f].", nullptr,
                      MB_OK | MB_ICONWARNING, kCoolingTargetMin / 10.0, kCoolingTargetMax / 10.0);
    // OnApplyChanges passes this failure on to its caller; the Enter path drops it, since the user
    // has already seen the message.
    return E_UNEXPECTED;
}

HRESULT CCoolingPropertyPage::OnApplyChanges() {
    if (!m_velkor) return E_POINTER;
    return ApplyTarget();
}

INT_PTR CCoolingPropertyPage::OnReceiveMessage(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    switch (message) {
    case WM_INITDIALOG:
        SubclassEditEnter(&m_enter, window, GetDlgItem(window, kTarget));
        break;
    case WM_TIMER:
        if (wp == kStatusTimer) {
            ShowStatus();
            return TRUE;
        }
        break;
    case WM_PAGE_REFRESH:
        Refresh();
        return TRUE;
    case WM_EDIT_ENTER_1:
        if (m_velkor) ApplyTarget();
        return TRUE;
    case WM_COMMAND: {
        if (!m_initialised || !m_velkor) return TRUE;
        const int id = LOWORD(wp);
        std::int32_t tec = 0;
        // Typing only marks the page dirty. m_settingText filters out the text that Refresh writes
        // itself.
        if (id == kTarget && HIWORD(wp) == EN_CHANGE) {
            if (!m_dirty && !m_settingText) SetDirty();
        } else if (id == kTecOn && HIWORD(wp) == BN_CLICKED) {
            // The value read is not used; the call only tests whether the camera has a cooler
            // before writing to it.
            if (m_velkor->get_TEC(&tec) == E_NOTIMPL) return TRUE;
            m_velkor->put_TEC(1);
            EnableWindow(GetDlgItem(window, kTarget), TRUE);
            std::uint16_t fan = 0;
            // The fan is read back after the cooler is switched on, so its slider shows the
            // camera's present speed.
            if (SUCCEEDED(m_velkor->get_Fan(&fan))) SetTrackbarPos(kFanBar, fan);
        } else if (id == kTecOff && HIWORD(wp) == BN_CLICKED) {
            if (m_velkor->get_TEC(&tec) == E_NOTIMPL) return TRUE;
            m_velkor->put_TEC(0);
            EnableWindow(GetDlgItem(window, kTarget), FALSE);
        }
        return TRUE;
    }
    case WM_HSCROLL: {
        if (!m_velkor) return TRUE;
        // Both sliders report through the same message, and lp holds the handle of the one that
        // moved.
        const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lp));
        const int p = TrackbarPos(id);
        if (id == kFanBar) {
            m_velkor->put_Fan(p);
            // The cooler state is read again after a fan write, so the buttons and the target box
            // show what the camera reports now.
            std::int32_t tec = 1;
            if (m_velkor->get_TEC(&tec) != E_NOTIMPL) ShowTec(tec);
        } else if (id == kHeatBar) {
            m_velkor->put_Option(kOptionHeat, p);
        }
        return TRUE;
    }
    default:
        break;
    }
    return CMuiPropertyPage::OnReceiveMessage(window, message, wp, lp);
}

// ---- conversion gain ----

CCgPropertyPage::CCgPropertyPage(IUnknown* outer)
    : CMuiPropertyPage(L"LumivexCg", outer, kCgDialog, kCgTitle) {}

dsb::CUnknown* CCgPropertyPage::CreateInstance(IUnknown* outer, HRESULT* hr) {
    return CreatePage<CCgPropertyPage>(outer, hr);
}

HRESULT CCgPropertyPage::OnActivate() {
    TranslateControls();
    Refresh();
    // Cleared on each activation, so a failed query below leaves the HDR button disabled.
    m_hasHdr = false;
    void* itf = nullptr;
    if (m_velkor && SUCCEEDED(m_velkor->QueryInterface(IID_IVelkorInternalInternal, &itf)) && itf) {
        auto* internal = static_cast<IVelkorInternalInternal*>(itf);
        // The flag is taken from info while the interface is still held; nothing uses the pointer
        // after Release.
        const ModelInfo* info = nullptr;
        if (SUCCEEDED(internal->get_ModelInfo(&info)) && info)
            m_hasHdr = (info->flags & ModelFlag::ConvGainHdr) != 0;
        internal->Release();
    }
    EnableWindow(GetDlgItem(Window(), kCgHdrButton), m_hasHdr);
    SetInitialised();
    return S_OK;
}

void CCgPropertyPage::Refresh() {
    if (!m_velkor) return;
    std::int32_t value = 0;
    m_velkor->get_Option(kOptionCg, &value);
    // A value that maps to no button gives 0 and leaves the present selection alone.
    if (const int button = CgButtonOfValue(value))
        CheckRadioButton(Window(), kCgHcgButton, kCgHdrButton, button);
}

INT_PTR CCgPropertyPage::OnReceiveMessage(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    switch (message) {
    case WM_PAGE_REFRESH:
        Refresh();
        return TRUE;
    case WM_COMMAND: {
        if (!m_initialised || !m_velkor || HIWORD(wp) != BN_CLICKED) return TRUE;
        const int id = LOWORD(wp);
        const std::int32_t value = CgValueOfButton(id);
        // A negative value marks a control that is not a gain button. HDR is refused here too, so
        // the write does not depend on the button being disabled.
        if (value < 0 || (id == kCgHdrButton && !m_hasHdr)) return TRUE;
        m_velkor->put_Option(kOptionCg, value);
        return TRUE;
    }
    default:
        break;
    }
    return CMuiPropertyPage::OnReceiveMessage(window, message, wp, lp);
}

} // namespace pages
