// The histogram page: the current image's histogram for one channel, gray or the three colour channels,
// and the camera's level range set by dragging two lines in the plot, by typing, or automatically.
#pragma once

#include "pages/gui/edit_enter.h"
#include "pages/gui/mui_page.h"
#include "pages/model/level_model.h"

namespace pages {

class CHistogramPropertyPage : public CMuiPropertyPage {
  public:
    static dsb::CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);
    explicit CHistogramPropertyPage(IUnknown* outer);
    ~CHistogramPropertyPage() override;

    HRESULT OnConnect(IUnknown* object) override;
    HRESULT OnActivate() override;
    INT_PTR OnReceiveMessage(HWND window, UINT message, WPARAM wp, LPARAM lp) override;

    // The canvas's messages (through CanvasProcOf).
    static constexpr const wchar_t* kCanvasProperty = kHistogramCanvasProperty;
    LRESULT OnCanvasMessage(HWND canvas, UINT message, WPARAM wp, LPARAM lp);

    // For tests: the channel shown and the plot rectangle on the canvas.
    int Channel() const { return m_channel; }
    const Plot& PlotRect() const { return m_plot; }

  private:
    void Paint(HWND canvas);
    void DrawCurve(HDC dc, const float* values, COLORREF colour, int levelChannel, const Levels& levels);

    bool ReadLevels(Levels* levels) const;
    bool ReadGray();
    void FillCombo();
    void UpdateEdits();
    void Redraw();
    void RequestHistogram();
    void OnChannelChange();
    void OnTyped(bool low);
    // The line a canvas point hits (1 low, 2 high), only while the channel fits the output (gray or colour).
    int HitAt(int x, int y) const;
    bool ChannelFitsOutput() const;
    HFONT LabelFont();

    int m_channel = kChannelRgb;
    bool m_gray = false;
    bool m_colourCamera = true;
    float m_histogram[4][256] = {};
    int m_stripHeight = 0;
    Plot m_plot;
    bool m_dragLow = false, m_dragHigh = false;
    int m_dragX = 0;
    WNDPROC m_canvasProc = nullptr;
    HFONT m_font = nullptr;
    EditEnterRecord m_lowEnter, m_highEnter;
};

} // namespace pages
