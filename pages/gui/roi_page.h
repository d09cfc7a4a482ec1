// The ROI page: the rectangle over which auto exposure and the one-shot white and black balance measure,
// shown in the image scaled into a canvas, drawn, moved and resized with the mouse or nudged with the arrow
// keys. While the page is active the camera makes the rectangle blink in the video.
#pragma once

#include "pages/gui/mui_page.h"
#include "pages/model/roi_geometry.h"

namespace pages {

class CRoiPropertyPage : public CMuiPropertyPage {
  public:
    static dsb::CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);
    explicit CRoiPropertyPage(IUnknown* outer);

    HRESULT OnActivate() override;
    HRESULT OnDeactivate() override;
    INT_PTR OnReceiveMessage(HWND window, UINT message, WPARAM wp, LPARAM lp) override;

    // The canvas's messages (through CanvasProcOf).
    static constexpr const wchar_t* kCanvasProperty = kPageWindowProperty;
    LRESULT OnCanvasMessage(HWND canvas, UINT message, WPARAM wp, LPARAM lp);

    // For tests: the image on the canvas.
    const RoiLayout& Layout() const { return m_layout; }

  private:
    void Draw(HWND canvas, HDC dc);
    void PlaceImage(HWND canvas);
    Flips ReadFlips() const;
    bool ReadRect(IntRect* rect) const;
    void Write(const IntRect& rect);
    IntRect RectOnCanvas() const;
    void DragStep(int x, int y);

    RoiLayout m_layout;
    IntRect m_startRect;
    int m_startX = 0, m_startY = 0;
    RoiHit m_hit = RoiHit::None;
    WNDPROC m_canvasProc = nullptr;
    HCURSOR m_moveCursor = nullptr;
};

} // namespace pages
