/*
 * Shows the camera's histogram with two draggable level lines, and edits the same levels through
 * two number boxes. The camera holds the levels: drawing, hit tests and edits read them afresh,
 * and each change is a read, a modification of the selected channel and a write back. Histograms
 * arrive separately, requested by RequestHistogram and copied into m_histogram on WM_PAGE_RESULT.
 * m_gray decides which channels the combo box offers and m_channel which one is shown. The canvas
 * is subclassed, so its mouse and paint messages come to OnCanvasMessage, and a dragged line
 * reaches the camera only when the button is released.
 */
#include "pages/gui/histogram_page.h"

#include "pages/gui/page_messages.h"
#include "pages/mui_win/mui.h"

#include <commctrl.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace pages {

namespace {

constexpr int kHistogramDialog = 127;
constexpr int kHistogramTitle = 116;
constexpr int kCombo = 1022, kRefresh = 1018, kHistogramDefaults = 1019, kAuto = 1013,
              kHistogramCanvas = 1021;
constexpr int kLowEdit = 1044, kLowSpin = 1447, kHighEdit = 1449, kHighSpin = 1448;

// The arrays of a histogram block: luma, red, green, blue.
constexpr int kLuma = 0, kRed = 1, kGreen = 2, kBlue = 3;

// Text that already matches is left alone, since rewriting it would move the caret and raise
// another EN_CHANGE.
void SetNumberIfDifferent(HWND dialog, int id, int value) {
    wchar_t now[32] = {};
    GetDlgItemTextW(dialog, id, now, 32);
    const std::wstring want = std::to_wstring(value);
    if (want != now) SetDlgItemTextW(dialog, id, want.c_str());
}

} // namespace

CHistogramPropertyPage::CHistogramPropertyPage(IUnknown* outer)
    : CMuiPropertyPage(L"LumivexHistogram", outer, kHistogramDialog, kHistogramTitle) {
    m_lowEnter.message = WM_EDIT_ENTER_1;
    m_highEnter.message = WM_EDIT_ENTER_2;
    int textHeight = 0;
    // The strip height depends on the label font, so the font is measured on a screen DC before
    // there is a page window. If no DC is available the text height counts as 0.
    if (const HDC screen = GetDC(nullptr)) {
        const HGDIOBJ old = SelectObject(screen, LabelFont());
        TEXTMETRICW tm{};
        if (GetTextMetricsW(screen, &tm)) textHeight = tm.tmHeight;
        SelectObject(screen, old);
        ReleaseDC(nullptr, screen);
    }
    // Tick length, text height and one spare pixel: a tick scaled to 2 pixels with text 11 high
    // gives 14.
    m_stripHeight = ScaleToScreen(2) + textHeight + 1;
}

CHistogramPropertyPage::~CHistogramPropertyPage() {
    // m_font only ever holds a font created by LabelFont; the stock fallback is not stored there,
    // so it is not deleted.
    if (m_font) DeleteObject(m_font);
}

dsb::CUnknown* CHistogramPropertyPage::CreateInstance(IUnknown* outer, HRESULT* hr) {
    return CreatePage<CHistogramPropertyPage>(outer, hr);
}

// Creates the label font on first use and keeps it for the page's lifetime. If creation fails, the
// stock font is returned and the next call tries again.
HFONT CHistogramPropertyPage::LabelFont() {
    if (m_font) return m_font;
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    LOGFONTW font{};
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
        font = metrics.lfMenuFont;
    else
        wcscpy(font.lfFaceName, L"MS Shell Dlg");
    // A negative height asks for the character height without internal leading. Seven points at 96
    // dpi is 7 * 96 / 72 = 9.33, rounded to -9; at 144 dpi it is -14.
    font.lfHeight = -MulDiv(7, ScreenDpiX(), 72);
    font.lfWidth = 0;
    m_font = CreateFontIndirectW(&font);
    return m_font ? m_font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

HRESULT CHistogramPropertyPage::OnConnect(IUnknown* object) {
    const HRESULT hr = CMuiPropertyPage::OnConnect(object);
    if (FAILED(hr)) return hr;
    // Only S_OK marks a monochrome camera; another result counts as colour. For a monochrome
    // camera m_gray is fixed to true here, and ReadGray then returns it without asking the camera.
    m_colourCamera = m_velkor->get_MonoMode() != S_OK;
    if (!m_colourCamera) m_gray = true;
    return S_OK;
}

// False means that levels was not filled from the camera. Callers that write must stop then, or
// they would overwrite the camera's levels with presets.
bool CHistogramPropertyPage::ReadLevels(Levels* levels) const {
    return m_velkor && SUCCEEDED(m_velkor->get_LevelRange(levels->low, levels->high));
}

bool CHistogramPropertyPage::ReadGray() {
    if (!m_colourCamera || !m_velkor) return m_gray;
    std::int32_t mono = 0;
    // A failed read keeps the last known mode.
    if (SUCCEEDED(m_velkor->get_Chrome(&mono))) m_gray = mono != 0;
    return m_gray;
}

HRESULT CHistogramPropertyPage::OnActivate() {
    TranslateControls();
    const HWND page = Window();
    SendDlgItemMessageW(page, kLowSpin, UDM_SETRANGE32, 0, 255);
    SendDlgItemMessageW(page, kHighSpin, UDM_SETRANGE32, 0, 255);
    // Three characters are enough for the largest level, 255.
    SendDlgItemMessageW(page, kLowEdit, EM_LIMITTEXT, 3, 0);
    SendDlgItemMessageW(page, kHighEdit, EM_LIMITTEXT, 3, 0);
    ReadGray();
    m_channel = m_gray ? kChannelGray : kChannelRgb;
    FillCombo();
    UpdateEdits();
    const HWND canvas = GetDlgItem(page, kHistogramCanvas);
    RECT client{};
    GetClientRect(canvas, &client);
    // The plot is the client area less the label strip. The max keeps the bottom from rising above
    // the top when the canvas is lower than the strip.
    m_plot = {client.left, client.top, client.right,
              std::max<int>(client.top, client.bottom - m_stripHeight)};
    SetWindowPos(canvas, nullptr, 0, 0, client.right - client.left + 4, client.bottom - client.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RequestHistogram();
    // The callback gets the window handle as its context, so it has to be cleared again in
    // WM_DESTROY.
    if (m_velkor) m_velkor->put_ChromeCallback(HistogramNotifyCallback, page);
    SetInitialised();
    return S_OK;
}

// Only asks for the data. The curves do not change until the block arrives with WM_PAGE_RESULT.
void CHistogramPropertyPage::RequestHistogram() {
    if (m_velkor) m_velkor->GetHistogram(HistogramCallback, Window());
}

// Rebuilds the channel list for the present mode and zeroes the curves, so data from the earlier
// mode is not drawn under a new channel.
void CHistogramPropertyPage::FillCombo() {
    std::memset(m_histogram, 0, sizeof m_histogram);
    const HWND combo = GetDlgItem(Window(), kCombo);
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    if (m_gray) {
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(MuiTranslate(m_langId, L"Gray")));
        SendMessageW(combo, CB_SETCURSEL, 0, 0);
        m_channel = kChannelGray;
        return;
    }
    // Coming from gray the view becomes RGB; a single colour that was already selected is kept.
    if (m_channel == kChannelGray) m_channel = kChannelRgb;
    for (const wchar_t* item : {L"Blue", L"Green", L"Red", L"RGB"})
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(MuiTranslate(m_langId, item)));
    // The items are added as Blue, Green, Red, RGB, so indexes 0 to 2 equal the channel numbers
    // and 3 stands for RGB. Selecting by message raises no CBN_SELCHANGE, so OnChannelChange does
    // not run from here.
    SendMessageW(combo, CB_SETCURSEL, m_channel == kChannelRgb ? 3 : m_channel, 0);
}

void CHistogramPropertyPage::UpdateEdits() {
    Levels levels;
    if (!ReadLevels(&levels)) return;
    const LevelPair shown = ShownLevels(levels, m_channel);
    SetNumberIfDifferent(Window(), kLowEdit, shown.low);
    SetNumberIfDifferent(Window(), kHighEdit, shown.high);
}

void CHistogramPropertyPage::Redraw() {
    // No background erase is asked for, because Paint covers the whole canvas from its bitmap.
    if (const HWND canvas = GetDlgItem(Window(), kHistogramCanvas)) InvalidateRect(canvas, nullptr, FALSE);
}

void CHistogramPropertyPage::OnChannelChange() {
    if (m_gray) {
        m_channel = kChannelGray;
    } else {
        const LRESULT s = SendDlgItemMessageW(Window(), kCombo, CB_GETCURSEL, 0, 0);
        if (s == CB_ERR) return;
        // Picking a single colour changes only the view, while picking RGB also writes the merged
        // levels to the camera.
        if (s <= 2) {
            m_channel = static_cast<int>(s);
        } else {
            m_channel = kChannelRgb;
            // Only a range the camera reported is merged and written back.
            Levels levels;
            if (ReadLevels(&levels)) {
                const Levels merged = MergeColourLevels(levels);
                m_velkor->put_LevelRange(merged.low, merged.high);
            }
        }
    }
    UpdateEdits();
    Redraw();
}

// Serves both Enter and the arrows. Text that is not a valid level is ignored, and the levels are
// read first so that the other channels are written back unchanged.
void CHistogramPropertyPage::OnTyped(bool low) {
    const auto value = ParseLevel(DialogItemText(Window(), low ? kLowEdit : kHighEdit));
    if (!value) return;
    Levels levels;
    if (!ReadLevels(&levels)) return;
    const Levels next =
        low ? ApplyTypedLow(levels, m_channel, *value) : ApplyTypedHigh(levels, m_channel, *value);
    m_velkor->put_LevelRange(next.low, next.high);
    // Run even when nothing changed, so the boxes show the levels the camera now reports rather
    // than the raw typed text.
    UpdateEdits();
    if (!(next == levels)) Redraw();
}

// True when the selected channel belongs to the present output mode. Dragging and the resize
// cursor are allowed only then.
bool CHistogramPropertyPage::ChannelFitsOutput() const {
    return m_gray ? m_channel == kChannelGray : m_channel != kChannelGray;
}

// Returns 0 for no line, 1 for the low line and 2 for the high line, which is how WM_LBUTTONDOWN
// reads it. Without levels from the camera there is nothing to hit.
int CHistogramPropertyPage::HitAt(int x, int y) const {
    Levels levels;
    if (!ReadLevels(&levels)) return 0;
    return HitLevelLine(m_plot, levels, m_channel, x, y, ScaleToScreen(2));
}

LRESULT CHistogramPropertyPage::OnCanvasMessage(HWND canvas, UINT message, WPARAM wp, LPARAM lp) {
    const WNDPROC previous = m_canvasProc;
    // The casts keep the sign: with the mouse captured, a point 5 pixels left of the canvas
    // arrives as 0xFFFB and must become -5, not 65531.
    const int x = static_cast<short>(LOWORD(lp)), y = static_cast<short>(HIWORD(lp));
    switch (message) {
    case WM_SETCURSOR: {
        // Here lp carries a hit-test code instead of a position, so the point comes from
        // GetMessagePos in screen coordinates and is converted.
        const DWORD pos = GetMessagePos();
        POINT p{static_cast<short>(LOWORD(pos)), static_cast<short>(HIWORD(pos))};
        ScreenToClient(canvas, &p);
        if (HitAt(p.x, p.y) == 0) {
            SetCursor(LoadCursorW(nullptr, IDC_ARROW));
            return TRUE;
        }
        if (ChannelFitsOutput()) {
            SetCursor(LoadCursorW(nullptr, IDC_SIZEWE));
            return TRUE;
        }
        break;
    }
    case WM_LBUTTONDOWN: {
        const int hit = HitAt(x, y);
        if (hit != 0 && ChannelFitsOutput()) {
            // At most one flag is set, so DrawCurve moves one line and leaves the other at its
            // stored level.
            m_dragLow = hit == 1;
            m_dragHigh = hit == 2;
            m_dragX = x;
            SetCapture(canvas);
        }
        return 0;
    }
    case WM_MOUSEMOVE:
        // A point outside the plot is ignored, so the line stays at the last position inside it.
        // Nothing is written to the camera while dragging.
        if (GetCapture() == canvas && (m_dragLow || m_dragHigh) && x >= m_plot.left && x <= m_plot.right) {
            m_dragX = x;
            Redraw();
        }
        return 0;
    case WM_LBUTTONUP:
        if (GetCapture() == canvas) {
            // The drag ends before the capture goes (releasing it reports a capture change).
            const bool dragging = m_dragLow || m_dragHigh, low = m_dragLow;
            m_dragLow = m_dragHigh = false;
            ReleaseCapture();
            if (dragging) {
                Levels levels;
                if (ReadLevels(&levels)) {
                    // The levels are read again at the drop, so a change made during the drag is
                    // kept for the values this line does not affect.
                    const Levels next = ApplyDroppedLine(levels, m_channel, low, LevelAtX(m_plot, m_dragX));
                    m_velkor->put_LevelRange(next.low, next.high);
                }
                UpdateEdits();
                Redraw();
            }
        }
        return 0;
    case WM_CAPTURECHANGED:
        // Capture taken away (another window, a message box): the drag ends without a write.
        if (m_dragLow || m_dragHigh) {
            m_dragLow = m_dragHigh = false;
            Redraw();
        }
        break;
    case WM_ERASEBKGND:
        // Claiming the erase prevents a flash of background before the bitmap is copied.
        return TRUE;
    case WM_PAINT:
        Paint(canvas);
        return 0;
    case WM_NCDESTROY:
        // previous was copied at the top, so the last call below still works after m_canvasProc is
        // cleared.
        RestoreCanvas(canvas, kCanvasProperty, previous);
        m_canvasProc = nullptr;
        break;
    default:
        break;
    }
    return CallWindowProcW(previous, canvas, message, wp, lp);
}

// Draws one channel's curve and its two level lines. values must hold 256 entries, and
// levelChannel indexes Levels, whose order differs from that of m_histogram.
void CHistogramPropertyPage::DrawCurve(HDC dc, const float* values, COLORREF colour, int levelChannel,
                                       const Levels& levels) {
    // Each curve is scaled to its own peak, so in the RGB view heights cannot be compared between
    // colours.
    const float peak = *std::max_element(values, values + 256);
    // Written as a negated test so that a NaN peak is rejected along with zero; either would spoil
    // the scaling below.
    if (!(peak > 0.0f)) return;
    POINT points[256];
    for (int i = 0; i < 256; ++i)
        points[i] = {CurveX(m_plot, i), CurveY(m_plot, values[i], peak)};
    HPEN pen = CreatePen(PS_SOLID, 1, colour);
    HGDIOBJ old = SelectObject(dc, pen);
    Polyline(dc, points, 256);
    SelectObject(dc, old);
    DeleteObject(pen);

    LevelPair pair{levels.low[levelChannel], levels.high[levelChannel]};
    // In the RGB view the stored pairs are drawn as they are; a single channel's pair is adjusted
    // first.
    if (m_channel != kChannelRgb) pair = OrderAndSeparate(pair);
    // The limits keep the lines off the frame. With a plot from 0 to 256 the frame covers columns
    // 0 and 255, so the low line stays at 1 or more and the high line at 254 or less. A dragged
    // line follows m_dragX instead.
    const int lowX = m_dragLow ? m_dragX : std::max(LevelX(m_plot, pair.low), m_plot.left + 1);
    const int highX = m_dragHigh ? m_dragX : std::min(LevelX(m_plot, pair.high), m_plot.right - 2);
    pen = CreatePen(PS_SOLID, 1, RGB(255, 0, 255));
    old = SelectObject(dc, pen);
    for (const int lx : {lowX, highX}) {
        MoveToEx(dc, lx, m_plot.bottom, nullptr);
        LineTo(dc, lx, m_plot.top);
    }
    // The pen must be out of the DC before it can be deleted.
    SelectObject(dc, old);
    DeleteObject(pen);
}

void CHistogramPropertyPage::Paint(HWND canvas) {
    PAINTSTRUCT ps;
    const HDC screen = BeginPaint(canvas, &ps);
    // The plot with its label strip, drawn off screen over the whole canvas.
    RECT client{};
    GetClientRect(canvas, &client);
    const int width = std::max<int>(client.right, 1);
    const int height = std::max(m_plot.Height() + m_stripHeight, 1);
    const HDC dc = CreateCompatibleDC(screen);
    const HBITMAP bitmap =
        CreateCompatibleBitmap(screen, width, std::max<int>(client.bottom, m_plot.top + height));
    if (!dc || !bitmap) {
        // Either object may have been created without the other, and EndPaint must still run, or
        // the region would stay invalid and WM_PAINT would keep coming.
        if (bitmap) DeleteObject(bitmap);
        if (dc) DeleteDC(dc);
        EndPaint(canvas, &ps);
        return;
    }
    const HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    const RECT all{0, 0, width, std::max<int>(client.bottom, m_plot.top + height)};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));

    // Scale below the plot.
    const int tick = ScaleToScreen(2);
    const HGDIOBJ oldFont = SelectObject(dc, LabelFont());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    const HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    const int labelTop = m_plot.bottom + tick, labelBottom = m_plot.top + height;
    for (const int value : {50, 100, 150, 200}) {
        const int x = TickX(m_plot, value);
        MoveToEx(dc, x, m_plot.bottom, nullptr);
        LineTo(dc, x, m_plot.bottom + tick);
        // A box 200 pixels wide centred on the tick, so DT_CENTER puts the number right under it.
        RECT box{x - 100, labelTop, x + 100, labelBottom};
        const std::wstring text = std::to_wstring(value);
        DrawTextW(dc, text.c_str(), -1, &box, DT_CENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    RECT left{m_plot.left + 2, labelTop, m_plot.right, labelBottom};
    DrawTextW(dc, L"0", -1, &left, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
    RECT right{m_plot.left, labelTop, m_plot.right - 2, labelBottom};
    DrawTextW(dc, L"255", -1, &right, DT_RIGHT | DT_SINGLELINE | DT_NOPREFIX);

    // Curves, each with the level lines of its channel.
    Levels levels;
    ReadLevels(&levels); // a failed read leaves the presets 0 and 255
    // The histogram arrays run luma, red, green, blue, while the levels run blue, green, red,
    // gray. Channel 0 therefore pairs array 3 with level 0, and gray pairs array 0 with level 3.
    switch (m_channel) {
    case 0:
        DrawCurve(dc, m_histogram[kBlue], RGB(0, 0, 255), 0, levels);
        break;
    case 1:
        DrawCurve(dc, m_histogram[kGreen], RGB(0, 160, 0), 1, levels);
        break;
    case 2:
        DrawCurve(dc, m_histogram[kRed], RGB(255, 0, 0), 2, levels);
        break;
    case kChannelGray:
        DrawCurve(dc, m_histogram[kLuma], RGB(0, 0, 0), 3, levels);
        break;
    default:
        DrawCurve(dc, m_histogram[kBlue], RGB(0, 0, 255), 0, levels);
        DrawCurve(dc, m_histogram[kGreen], RGB(0, 160, 0), 1, levels);
        DrawCurve(dc, m_histogram[kRed], RGB(255, 0, 0), 2, levels);
        break;
    }

    // Frame around the plot.
    const HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    // Drawn after the curves so that they do not cover the frame; the null brush keeps the
    // rectangle from filling over them.
    Rectangle(dc, m_plot.left, m_plot.top, m_plot.right, m_plot.bottom);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldFont);

    BitBlt(screen, 0, 0, all.right, all.bottom, dc, 0, 0, SRCCOPY);
    // The old bitmap goes back first, because a bitmap still selected into a DC cannot be deleted.
    SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(dc);
    EndPaint(canvas, &ps);
}

INT_PTR CHistogramPropertyPage::OnReceiveMessage(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    switch (message) {
    case WM_INITDIALOG: {
        if (const HWND canvas = GetDlgItem(window, kHistogramCanvas)) {
            m_canvasProc =
                SubclassCanvas(canvas, kCanvasProperty, this, CanvasProcOf<CHistogramPropertyPage>);
        }
        SubclassEditEnter(&m_lowEnter, window, GetDlgItem(window, kLowEdit));
        SubclassEditEnter(&m_highEnter, window, GetDlgItem(window, kHighEdit));
        break;
    }
    case WM_COMMAND:
        if (!m_initialised || !m_velkor) return TRUE;
        if (LOWORD(wp) == kCombo && HIWORD(wp) == CBN_SELCHANGE) {
            OnChannelChange();
        } else if (HIWORD(wp) == BN_CLICKED) {
            switch (LOWORD(wp)) {
            case kAuto:
                RequestHistogram();
                m_velkor->LevelRangeAuto();
                // The automatic range is set on the camera side, so the boxes are read back
                // afterwards.
                UpdateEdits();
                Redraw();
                break;
            case kRefresh:
                RequestHistogram();
                break;
            case kHistogramDefaults: {
                // A default-constructed Levels holds the presets 0 and 255, which are written for
                // all channels.
                const Levels defaults;
                m_velkor->put_LevelRange(defaults.low, defaults.high);
                UpdateEdits();
                Redraw();
                break;
            }
            default:
                break;
            }
        }
        return TRUE;
    case WM_VSCROLL: {
        const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lp));
        // The arrows take the same path as typing: OnTyped reads the edit box, not the scroll
        // position.
        if (m_initialised && m_velkor && (id == kLowSpin || id == kHighSpin)) OnTyped(id == kLowSpin);
        return TRUE;
    }
    case WM_EDIT_ENTER_1:
    case WM_EDIT_ENTER_2:
        if (m_initialised && m_velkor) OnTyped(message == WM_EDIT_ENTER_1);
        return TRUE;
    case WM_PAGE_RESULT:
        if (const HistogramBlockPtr block = TakeHistogramBlock(window, wp)) {
            // The size is that of the destination, so block->values must be at least as large as
            // m_histogram.
            std::memcpy(m_histogram, block->values, sizeof m_histogram);
            UpdateEdits();
            Redraw();
        }
        return TRUE;
    case WM_PAGE_NOTIFY:
        // The colour mode may have changed. FillCombo keeps a colour selection that is still valid
        // but zeroes the curves, hence the new request.
        ReadGray();
        FillCombo();
        UpdateEdits();
        RequestHistogram();
        Redraw();
        return TRUE;
    case WM_PAGE_REFRESH:
        ReadGray();
        // Unlike the notification above, a refresh goes back to the default view of the present
        // mode.
        m_channel = m_gray ? kChannelGray : kChannelRgb;
        FillCombo();
        UpdateEdits();
        Redraw();
        return TRUE;
    case WM_DESTROY:
        // Cleared while the window still exists, because the callback was registered with its
        // handle.
        if (m_velkor) m_velkor->put_ChromeCallback(nullptr, nullptr);
        break;
    default:
        break;
    }
    return CMuiPropertyPage::OnReceiveMessage(window, message, wp, lp);
}

} // namespace pages
