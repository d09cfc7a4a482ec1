/*
 * Lets the user draw, move and resize the measuring rectangle on a canvas that shows the sensor
 * image to scale. WM_INITDIALOG computes the layout and subclasses the canvas, after which
 * OnCanvasMessage handles painting, mouse and keys. The camera holds the rectangle: edits are
 * written to it through Write, and painting and hit tests read it back and convert it to canvas
 * coordinates. A drag keeps its hit kind, start point and start rectangle in members from button
 * down to button up.
 */
#include "pages/gui/roi_page.h"

#include <new>

namespace pages {

namespace {

constexpr int kRoiDialog = 130;
constexpr int kRoiTitle = 117;
constexpr int kRoiCanvas = 1041;
constexpr int kMoveCursor = 131;

RECT ToRect(const IntRect& r) {
    return {r.left, r.top, r.right, r.bottom};
}

} // namespace

CRoiPropertyPage::CRoiPropertyPage(IUnknown* outer)
    : CMuiPropertyPage(L"LumivexROI", outer, kRoiDialog, kRoiTitle) {
    m_moveCursor = LoadCursorW(ResourceModule(), MAKEINTRESOURCEW(kMoveCursor));
}

dsb::CUnknown* CRoiPropertyPage::CreateInstance(IUnknown* outer, HRESULT* hr) {
    return CreatePage<CRoiPropertyPage>(outer, hr);
}

HRESULT CRoiPropertyPage::OnActivate() {
    TranslateControls();
    if (m_velkor) m_velkor->put_AERectBlink(1);
    SetInitialised();
    return S_OK;
}

HRESULT CRoiPropertyPage::OnDeactivate() {
    m_initialised = false;
    if (m_velkor) m_velkor->put_AERectBlink(0);
    return S_OK;
}

// A flip that cannot be read keeps the default from Flips. `on` is cleared between the two reads
// so that the first answer cannot carry over into the second.
Flips CRoiPropertyPage::ReadFlips() const {
    Flips flips;
    std::int32_t on = 0;
    if (m_velkor && SUCCEEDED(m_velkor->get_HFlip(&on))) flips.horizontal = on != 0;
    on = 0;
    if (m_velkor && SUCCEEDED(m_velkor->get_VFlip(&on))) flips.vertical = on != 0;
    return flips;
}

// On failure *rect is left untouched, so callers either initialise it or test the result.
bool CRoiPropertyPage::ReadRect(IntRect* rect) const {
    RECT r{};
    if (!m_velkor || FAILED(m_velkor->get_AllRects(&r))) return false;
    *rect = {static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right),
             static_cast<int>(r.bottom)};
    return true;
}

void CRoiPropertyPage::Write(const IntRect& rect) {
    const RECT r = ToRect(rect);
    if (m_velkor) m_velkor->put_AllRects(&r);
    // Draw reads the rectangle back from the camera, so the repaint shows what the camera now
    // reports, which need not equal what was written.
    if (const HWND canvas = GetDlgItem(Window(), kRoiCanvas)) InvalidateRect(canvas, nullptr, TRUE);
}

IntRect CRoiPropertyPage::RectOnCanvas() const {
    IntRect sensor;
    ReadRect(&sensor); // failure: an empty rectangle at the origin
    return RectToCanvas(m_layout, sensor, ReadFlips());
}

void CRoiPropertyPage::PlaceImage(HWND canvas) {
    std::int32_t w = 0, h = 0;
    // Without a camera or a size the layout is made from 0 by 0, and Draw leaves out the rectangle
    // when the layout is not usable.
    if (!m_velkor || FAILED(m_velkor->get_Size(&w, &h))) w = h = 0;
    RECT client{};
    GetClientRect(canvas, &client);
    m_layout = MakeRoiLayout(w, h, client.right - client.left, client.bottom - client.top);
}

void CRoiPropertyPage::Draw(HWND canvas, HDC dc) {
    RECT client{};
    GetClientRect(canvas, &client);
    // The canvas reports WM_ERASEBKGND as handled without painting, so the whole client area has
    // to be filled here.
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
    const HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    // Hatch brushes fill the gaps between their lines with the background colour, which makes both
    // rectangles opaque white under the hatching.
    SetBkColor(dc, RGB(255, 255, 255));
    const COLORREF imageColour = GetFocus() == canvas ? GetSysColor(COLOR_ACTIVECAPTION) : RGB(0, 0, 0);
    HBRUSH brush = CreateHatchBrush(HS_DIAGCROSS, imageColour);
    HGDIOBJ oldBrush = SelectObject(dc, brush);
    const IntRect& im = m_layout.image;
    Rectangle(dc, im.left, im.top, im.right, im.bottom);
    // GDI does not delete a brush while it is selected into a device context, so the old one goes
    // back first.
    SelectObject(dc, oldBrush);
    DeleteObject(brush);
    if (m_layout.Usable()) {
        const IntRect r = RectOnCanvas();
        brush = CreateHatchBrush(HS_CROSS, RGB(128, 128, 128));
        oldBrush = SelectObject(dc, brush);
        Rectangle(dc, r.left, r.top, r.right, r.bottom);
        SelectObject(dc, oldBrush);
        DeleteObject(brush);
    }
    SelectObject(dc, oldPen);
}

void CRoiPropertyPage::DragStep(int x, int y) {
    // Each step starts from the rectangle and point of the button press, not from the previous
    // step, so rounding between canvas and sensor does not add up during a drag. An empty result
    // leaves the camera as it is.
    const auto next = DragRoi(m_layout, m_hit, m_startRect, m_startX, m_startY, x, y, ReadFlips());
    if (next) Write(*next);
}

LRESULT CRoiPropertyPage::OnCanvasMessage(HWND canvas, UINT message, WPARAM wp, LPARAM lp) {
    // Kept in a local because WM_NCDESTROY clears the member before the final call at the end.
    const WNDPROC previous = m_canvasProc;
    // The casts keep the sign: with the mouse captured, x can lie left of the canvas, where a low
    // word of 0xFFFB means -5 and not 65531.
    const int x = static_cast<short>(LOWORD(lp)), y = static_cast<short>(HIWORD(lp));
    switch (message) {
    case WM_GETDLGCODE:
        // Without this the dialog manager would use the arrow keys to move between controls, and
        // WM_KEYDOWN would not see them.
        return DLGC_WANTARROWS;
    case WM_ERASEBKGND:
        return TRUE;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        const HDC dc = BeginPaint(canvas, &ps);
        Draw(canvas, dc);
        EndPaint(canvas, &ps);
        return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        // The hatch colour shows whether the canvas has the focus, so both changes need a repaint.
        InvalidateRect(canvas, nullptr, TRUE);
        break;
    case WM_SETCURSOR: {
        // The parameters of WM_SETCURSOR hold no mouse position, so it is taken from the message
        // queue in screen coordinates and converted.
        const DWORD pos = GetMessagePos();
        POINT p{static_cast<short>(LOWORD(pos)), static_cast<short>(HIWORD(pos))};
        ScreenToClient(canvas, &p);
        const wchar_t* shape = IDC_ARROW;
        HCURSOR cursor = nullptr;
        // Uses the same tolerance as WM_LBUTTONDOWN, so the cursor shown matches what a press
        // there would do.
        switch (HitRoi(m_layout, RectOnCanvas(), p.x, p.y, ScaleToScreen(2))) {
        case RoiHit::Top:
        case RoiHit::Bottom:
            shape = IDC_SIZENS;
            break;
        case RoiHit::Left:
        case RoiHit::Right:
            shape = IDC_SIZEWE;
            break;
        case RoiHit::Move:
            cursor = m_moveCursor;
            break;
        case RoiHit::Draw:
            shape = IDC_CROSS;
            break;
        case RoiHit::None:
            break;
        }
        // If the move cursor could not be loaded, `shape` is still the arrow.
        SetCursor(cursor ? cursor : LoadCursorW(nullptr, shape));
        return TRUE;
    }
    case WM_KEYDOWN: {
        int dx = 0, dy = 0;
        switch (wp) {
        case VK_LEFT:
            dx = -1;
            break;
        case VK_RIGHT:
            dx = 1;
            break;
        case VK_UP:
            dy = -1;
            break;
        case VK_DOWN:
            dy = 1;
            break;
        default:
            return CallWindowProcW(previous, canvas, message, wp, lp);
        }
        IntRect r;
        // A failed read skips the nudge, so no made-up rectangle is written to the camera.
        if (ReadRect(&r)) Write(NudgeRoi(m_layout, r, dx, dy, ReadFlips()));
        return 0;
    }
    case WM_LBUTTONDOWN:
        m_hit = HitRoi(m_layout, RectOnCanvas(), x, y, ScaleToScreen(2));
        m_startX = x;
        m_startY = y;
        m_startRect = {};
        ReadRect(&m_startRect);
        // Capture keeps mouse messages coming when the pointer leaves the canvas, and it also
        // serves as the sign that a drag is under way.
        SetCapture(canvas);
        SetFocus(canvas);
        return 0;
    case WM_MOUSEMOVE:
        if (GetCapture() == canvas) DragStep(x, y);
        return 0;
    case WM_LBUTTONUP:
        if (GetCapture() == canvas) {
            ReleaseCapture();
            // DragStep does not look at the capture, so the release point still counts although
            // the capture has just been given up.
            DragStep(x, y);
        }
        return 0;
    case WM_NCDESTROY:
        // WM_NCDESTROY is the last message a window gets, so the subclassing is undone here; the
        // message itself still goes on to the previous procedure.
        RestoreCanvas(canvas, kCanvasProperty, previous);
        m_canvasProc = nullptr;
        break;
    default:
        break;
    }
    return CallWindowProcW(previous, canvas, message, wp, lp);
}

INT_PTR CRoiPropertyPage::OnReceiveMessage(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    if (message == WM_INITDIALOG) {
        CMuiPropertyPage::OnReceiveMessage(window, message, wp, lp);
        if (const HWND canvas = GetDlgItem(window, kRoiCanvas)) {
            // Done before the canvas can paint through Draw, which needs the layout. The layout is
            // not recomputed when the canvas changes size.
            PlaceImage(canvas);
            m_canvasProc = SubclassCanvas(canvas, kCanvasProperty, this, CanvasProcOf<CRoiPropertyPage>);
            SetFocus(canvas);
        }
        // FALSE tells the dialog manager that the focus has already been set; TRUE would make it
        // move the focus to the default control.
        return FALSE;
    }
    return CMuiPropertyPage::OnReceiveMessage(window, message, wp, lp);
}

} // namespace pages
