// Every text of every page and of the two modal dialogs fits its control, in each language the module
// carries and at 96, 120, 144 and 192 DPI: each control's text is measured with the control's own font and
// compared with the room the control gives it.
//
// One process serves every language and resolution. The language: the string map is loaded again for each
// (MuiReset), and each page is activated against a camera whose values make the longest texts (and once
// against a monochrome camera, for the histogram's "Gray"). The resolution: what the screen's DPI changes in
// a dialog is the pixel size of its font, and with it the dialog units every control is laid out in. For
// each DPI D a copy of the dialog is made from its template and laid out as a D-DPI screen lays it out,
// whatever the screen's own DPI: the template's font made at D (pixel height -points * D / 72), every
// control given that font and its rectangle in that font's dialog units. The texts come from the activated
// page, the font and client areas from that copy, and the fixed decorations of the controls (check boxes,
// edges) and of the title bar are scaled by D / 96 in the measurement. Every DPI is measured for every
// dialog; none is skipped.
#include "pages/gui/color_page.h"
#include "pages/gui/cooling_pages.h"
#include "pages/gui/exposure_page.h"
#include "pages/gui/histogram_page.h"
#include "pages/gui/misc_pages.h"
#include "pages/gui/preset_page.h"
#include "pages/gui/roi_page.h"
#include "pages/gui/size_pages.h"
#include "pages/mui_win/mui.h"
#include "platform/text.h"
#include "tests/pages_gui/win/page_host.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <cstring>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using pagetest::FakeVelkor;
using pagetest::Language;
using pagetest::PageTest;

// ---- what a text needs ----

// Ideographs, kana, hangul and the full-width forms: one em wide in the fonts that show them, and a line
// may break after each.
bool IsWideLetter(wchar_t c) {
    return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6);
}
// Marks drawn over or under the letter before them.
bool IsCombiningMark(wchar_t c) {
    return (c >= 0x0300 && c <= 0x036F) || c == 0x0E31 || (c >= 0x0E34 && c <= 0x0E3A) ||
           (c >= 0x0E47 && c <= 0x0E4E);
}

// The text as the control's font can measure it. Characters the font has no glyph for (the fonts Wine brings
// lack the scripts of Chinese, Japanese, Korean and Thai) stand in as wide as the fonts that show them draw
// them: a wide letter as a run of "l" at least one em wide (followed by a space where lines may break),
// another letter as an "n", a combining mark as nothing.
std::wstring Measurable(HDC dc, const std::wstring& text, bool breaks) {
    if (text.empty()) return text;
    std::vector<WORD> glyphs(text.size());
    if (GetGlyphIndicesW(dc, text.c_str(), static_cast<int>(text.size()), glyphs.data(),
                         GGI_MARK_NONEXISTING_GLYPHS) == GDI_ERROR)
        return text;
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    const int em = tm.tmHeight - tm.tmInternalLeading;
    SIZE bar{}, space{};
    GetTextExtentPoint32W(dc, L"l", 1, &bar);
    GetTextExtentPoint32W(dc, L" ", 1, &space);
    const int run = breaks ? em - space.cx : em; // a broken line ends without its space
    const std::wstring wide =
        std::wstring(static_cast<size_t>((run + bar.cx - 1) / std::max<int>(bar.cx, 1)), L'l') +
        (breaks ? L" " : L"");
    std::wstring out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (glyphs[i] != 0xFFFF)
            out += text[i];
        else if (!IsCombiningMark(text[i]))
            out += IsWideLetter(text[i]) ? wide : L"n";
    }
    return out;
}

// What a text needs in the font selected into `dc`: one line, or lines broken at `wrapWidth`.
SIZE Need(HDC dc, const std::wstring& text, UINT format, int wrapWidth) {
    const bool wraps = (format & DT_WORDBREAK) != 0;
    const std::wstring shown = Measurable(dc, text, wraps);
    RECT r{0, 0, wraps ? wrapWidth : 0, 0};
    DrawTextW(dc, shown.c_str(), -1, &r, format | DT_CALCRECT);
    return {r.right - r.left, r.bottom - r.top};
}

// ---- the room a control gives ----

std::wstring ClassOf(HWND w) {
    wchar_t name[64] = {};
    GetClassNameW(w, name, 64);
    return name;
}

struct Measure {
    explicit Measure(std::string at) : where(std::move(at)) {}
    std::string where; // page, language, DPI
    std::vector<std::string> misfits;
    int texts = 0;

    // One text of a control: `room` is the rectangle the control draws it in.
    void Check(HWND control, HFONT font, const std::wstring& text, UINT format, SIZE room) {
        if (text.empty()) return;
        ++texts;
        HDC dc = CreateCompatibleDC(nullptr);
        const HGDIOBJ old = SelectObject(dc, font ? font : GetStockObject(DEFAULT_GUI_FONT));
        const SIZE need = Need(dc, text, format, room.cx);
        SelectObject(dc, old);
        DeleteDC(dc);
        if (need.cx <= room.cx && need.cy <= room.cy) return;
        char line[256];
        std::snprintf(line, sizeof line, "%s: %ls %d needs %ldx%ld, has %ldx%ld: ", where.c_str(),
                      ClassOf(control).c_str(), GetDlgCtrlID(control), need.cx, need.cy, room.cx, room.cy);
        misfits.push_back(line + plat::toUtf8(text));
    }
};

std::wstring TextOf(HWND w) {
    const int n = GetWindowTextLengthW(w);
    std::wstring text(static_cast<size_t>(n) + 1, L'\0');
    GetWindowTextW(w, text.data(), n + 1);
    text.resize(static_cast<size_t>(n));
    return text;
}

// The text of a list view's column header (row -1) or of one of its cells.
std::wstring ListText(HWND list, int row, int column) {
    wchar_t text[256] = {};
    if (row < 0) {
        LVCOLUMNW header{};
        header.mask = LVCF_TEXT;
        header.pszText = text;
        header.cchTextMax = 256;
        SendMessageW(list, LVM_GETCOLUMNW, column, reinterpret_cast<LPARAM>(&header));
    } else {
        LVITEMW cell{};
        cell.iSubItem = column;
        cell.pszText = text;
        cell.cchTextMax = 256;
        SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&cell));
    }
    return text;
}

int HalfDigit(HFONT font) {
    HDC dc = CreateCompatibleDC(nullptr);
    const HGDIOBJ old = SelectObject(dc, font);
    SIZE digit{};
    GetTextExtentPoint32W(dc, L"0", 1, &digit);
    SelectObject(dc, old);
    DeleteDC(dc);
    return digit.cx / 2;
}

SIZE ClientSize(HWND w) {
    RECT r{};
    GetClientRect(w, &r);
    return {r.right - r.left, r.bottom - r.top};
}

// The texts of `shown` (a control of an activated page) in the room of `laid` (the same control as laid out
// at `dpi`; `shown` itself at the screen's DPI `screenDpi`).
void MeasureControl(Measure& m, HWND shown, HWND laid, int dpi, int screenDpi) {
    const LONG style = GetWindowLongW(shown, GWL_STYLE);
    if (!(style & WS_VISIBLE)) return;
    const auto px = [&](int at96) { return MulDiv(at96, dpi, 96); };
    const auto font = reinterpret_cast<HFONT>(SendMessageW(laid, WM_GETFONT, 0, 0));
    const std::wstring cls = ClassOf(shown);
    const SIZE client = ClientSize(laid);
    if (cls == L"Button") {
        const LONG type = style & BS_TYPEMASK;
        const UINT lines = (style & BS_MULTILINE) ? DT_WORDBREAK : DT_SINGLELINE;
        switch (type) {
        case BS_GROUPBOX:
            // The caption stands in the frame's top line, indented and with a gap on each side.
            m.Check(shown, font, TextOf(shown), DT_SINGLELINE, {client.cx - 2 * px(9), client.cy});
            break;
        case BS_CHECKBOX:
        case BS_AUTOCHECKBOX:
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON:
        case BS_3STATE:
        case BS_AUTO3STATE:
            // The box, then a gap of half a digit (at least 3 pixels at 96 DPI) before the text.
            m.Check(shown, font, TextOf(shown), lines,
                    {client.cx - px(13) - std::max(HalfDigit(font), px(3)), client.cy});
            break;
        default:
            // Push buttons, and the owner-drawn time button that becomes one under the mouse: edges and the
            // focus frame on each side.
            m.Check(shown, font, TextOf(shown), lines | (type == BS_OWNERDRAW ? DT_NOPREFIX : 0),
                    {client.cx - 2 * px(3), client.cy - 2 * px(2)});
            break;
        }
    } else if (cls == L"Static") {
        const LONG type = style & SS_TYPEMASK;
        const UINT prefix = (style & SS_NOPREFIX) ? DT_NOPREFIX : 0;
        if (type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT)
            m.Check(shown, font, TextOf(shown), DT_WORDBREAK | DT_EXPANDTABS | prefix, client);
        else if (type == SS_SIMPLE || type == SS_LEFTNOWORDWRAP)
            m.Check(shown, font, TextOf(shown), DT_SINGLELINE | DT_EXPANDTABS | prefix, client);
    } else if (cls == L"Edit") {
        RECT r{};
        SendMessageW(laid, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&r));
        m.Check(shown, font, TextOf(shown), DT_SINGLELINE | DT_NOPREFIX,
                {r.right - r.left, r.bottom - r.top});
    } else if (cls == L"ComboBox") {
        // The chosen item shows beside the drop-down arrow.
        const int arrow = MulDiv(GetSystemMetrics(SM_CXVSCROLL), dpi, screenDpi);
        const SIZE room{client.cx - arrow - 2 * px(3), client.cy};
        const int n = static_cast<int>(SendMessageW(shown, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            std::wstring item(static_cast<size_t>(SendMessageW(shown, CB_GETLBTEXTLEN, i, 0)) + 1, L'\0');
            SendMessageW(shown, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item.data()));
            item.resize(std::wcslen(item.c_str()));
            m.Check(shown, font, item, DT_SINGLELINE | DT_NOPREFIX, room);
        }
    } else if (cls == WC_LISTVIEWW) {
        // The columns as the page lays them out: the first ones scaled with the DPI, the last filling the
        // list's width less the others.
        const HWND header = reinterpret_cast<HWND>(SendMessageW(shown, LVM_GETHEADER, 0, 0));
        const int columns = static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
        const SIZE shownClient = ClientSize(shown);
        for (int c = 0; c < columns; ++c) {
            const int width = static_cast<int>(SendMessageW(shown, LVM_GETCOLUMNWIDTH, c, 0));
            const int laidWidth = c + 1 < columns
                                      ? MulDiv(width, dpi, screenDpi)
                                      : client.cx - MulDiv(shownClient.cx - width, dpi, screenDpi);
            // Header and cells keep a margin of 6 pixels (at 96 DPI) on each side of their text.
            const SIZE room{laidWidth - 2 * px(6), client.cy};
            const int rows = static_cast<int>(SendMessageW(shown, LVM_GETITEMCOUNT, 0, 0));
            for (int r = -1; r < rows; ++r)
                m.Check(shown, font, ListText(shown, r, c), DT_SINGLELINE | DT_NOPREFIX, room);
        }
    }
}

std::vector<HWND> Children(HWND dialog) {
    std::vector<HWND> out;
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        out.push_back(c);
    return out;
}

// ---- the dialog at every DPI ----

// What the layout of a dialog template needs: its font's point size and every control's rectangle in
// dialog units.
struct TemplateLayout {
    int points = 0;
    std::vector<RECT> items; // left, top, width, height
};

// Reads a DLGTEMPLATEEX with a font of its own; false for anything else.
bool ReadTemplate(const std::uint8_t* t, size_t size, TemplateLayout& out) {
    const auto word = [&](size_t at) {
        return at + 2 <= size ? static_cast<unsigned>(t[at] | (t[at + 1] << 8)) : 0u;
    };
    const auto skipText = [&](size_t at) { // a string, or 0xFFFF and an ordinal
        if (word(at) == 0xFFFF) return at + 4;
        while (at + 2 <= size && word(at) != 0)
            at += 2;
        return at + 2;
    };
    // Version 1, signature 0xFFFF, help id, extended style, style, item count, x, y, cx, cy (26 bytes),
    // then the menu, the class and the caption, then the font: point size, weight, italic, charset, face.
    if (size < 26 || word(0) != 1 || word(2) != 0xFFFF) return false;
    DWORD style = 0;
    std::memcpy(&style, &t[12], sizeof style);
    if (!(style & DS_SETFONT)) return false;
    const unsigned count = word(16);
    size_t at = 26;
    for (int field = 0; field < 3; ++field)
        at = skipText(at);
    out.points = static_cast<int>(word(at));
    at = skipText(at + 6);
    out.items.clear();
    for (unsigned i = 0; i < count; ++i) {
        // Each item on a DWORD boundary: help id, extended style, style, x, y, cx, cy, id, class, text,
        // then the size of its creation data and the data.
        at = (at + 3) & ~size_t{3};
        if (at + 24 > size) return false;
        const auto dlu = [&](size_t o) { return static_cast<LONG>(static_cast<std::int16_t>(word(at + o))); };
        out.items.push_back({dlu(12), dlu(14), dlu(16), dlu(18)});
        at = skipText(skipText(at + 24));
        at += 2 + word(at);
    }
    return at <= size;
}

INT_PTR CALLBACK QuietDialog(HWND, UINT message, WPARAM, LPARAM) {
    return message == WM_INITDIALOG ? TRUE : FALSE;
}

int ScreenDpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi;
}

// The dialog base units of `font` as the dialog manager computes them: the average width of the Latin
// letters, rounded, and the font's height.
SIZE BaseUnits(HFONT font) {
    HDC dc = CreateCompatibleDC(nullptr);
    const HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SIZE letters{};
    GetTextExtentPoint32W(dc, L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &letters);
    SelectObject(dc, old);
    DeleteDC(dc);
    return {(letters.cx / 26 + 1) / 2, tm.tmHeight};
}

constexpr int kDpis[] = {96, 120, 144, 192};

// A copy of a dialog template laid out as a `dpi`-DPI screen lays it out, whatever the screen's DPI: the
// template's font at `dpi` (its pixel height -points * dpi / 72), and every control at its rectangle in the
// dialog units of that font.
class LaidOut {
  public:
    LaidOut(HMODULE module, const std::uint8_t* t, size_t size, HWND owner, int dpi, std::string& error) {
        TemplateLayout layout;
        if (!ReadTemplate(t, size, layout)) {
            error = "the template could not be read";
            return;
        }
        dialog_ =
            CreateDialogIndirectParamW(module, reinterpret_cast<LPCDLGTEMPLATEW>(t), owner, QuietDialog, 0);
        if (!dialog_) {
            error = "the template could not be laid out";
            return;
        }
        LOGFONTW lf{};
        const auto screenFont = reinterpret_cast<HFONT>(SendMessageW(dialog_, WM_GETFONT, 0, 0));
        if (!screenFont || !GetObjectW(screenFont, sizeof lf, &lf)) {
            error = "the dialog has no font";
            return;
        }
        // The dialog manager's own font and units at the screen's DPI are what this layout makes there.
        RECT units{0, 0, 4, 8};
        MapDialogRect(dialog_, &units);
        const SIZE screenBase = BaseUnits(screenFont);
        if (lf.lfHeight != -MulDiv(layout.points, ScreenDpi(), 72) || units.right != screenBase.cx ||
            units.bottom != screenBase.cy) {
            error = "the dialog manager lays the template out otherwise than this measurement";
            return;
        }
        lf.lfHeight = -MulDiv(layout.points, dpi, 72);
        font_ = CreateFontIndirectW(&lf);
        const SIZE base = BaseUnits(font_);
        std::vector<HWND> controls = Children(dialog_);
        if (controls.size() != layout.items.size()) {
            error = "the dialog has other controls than its template";
            return;
        }
        for (size_t i = 0; i < controls.size(); ++i) {
            const RECT& r = layout.items[i];
            SendMessageW(controls[i], WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
            SetWindowPos(controls[i], nullptr, MulDiv(r.left, base.cx, 4), MulDiv(r.top, base.cy, 8),
                         MulDiv(r.right, base.cx, 4), MulDiv(r.bottom, base.cy, 8),
                         SWP_NOZORDER | SWP_NOACTIVATE);
        }
        // The dialog's client width at `dpi` (the template's width after its 26-byte header's x, y), for
        // its caption.
        clientWidth_ = MulDiv(static_cast<std::int16_t>(t[22] | (t[23] << 8)), base.cx, 4);
        controls_ = std::move(controls);
    }
    ~LaidOut() {
        if (dialog_) DestroyWindow(dialog_);
        if (font_) DeleteObject(font_);
    }
    LaidOut(const LaidOut&) = delete;
    LaidOut& operator=(const LaidOut&) = delete;

    const std::vector<HWND>& Controls() const { return controls_; }
    HFONT Font() const { return font_; }
    int ClientWidth() const { return clientWidth_; }

  private:
    HWND dialog_ = nullptr;
    HFONT font_ = nullptr;
    int clientWidth_ = 0;
    std::vector<HWND> controls_;
};

// The caption of a dialog with a title bar: the caption font between the frame and the close button.
void MeasureCaption(Measure& m, HWND shown, int clientWidth, int dpi, int screenDpi) {
    if ((GetWindowLongW(shown, GWL_STYLE) & WS_CAPTION) != WS_CAPTION) return;
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
        m.misfits.push_back(m.where + ": no caption font");
        return;
    }
    LOGFONTW lf = metrics.lfCaptionFont;
    lf.lfHeight = MulDiv(lf.lfHeight, dpi, screenDpi);
    const HFONT font = CreateFontIndirectW(&lf);
    const auto px = [&](int atScreen) { return MulDiv(atScreen, dpi, screenDpi); };
    // A modal frame has no icon; the close button and a gap of 2 pixels (at 96 DPI) on each side of the text.
    const SIZE room{clientWidth - px(GetSystemMetrics(SM_CXSIZE)) - 1 - 2 * MulDiv(2, dpi, 96),
                    px(GetSystemMetrics(SM_CYCAPTION))};
    m.Check(shown, font, TextOf(shown), DT_SINGLELINE | DT_NOPREFIX, room);
    DeleteObject(font);
}

// How often each DPI was measured: the run fails unless every DPI was, as often as the others.
using MeasuredAt = std::vector<std::pair<int, int>>;

// Measures the texts of `dialog` (whose template is `t`) as laid out at every DPI of `dpis`.
void MeasureDialogAt(std::vector<std::string>& misfits, MeasuredAt& measured, HWND dialog,
                     const std::uint8_t* t, size_t size, const std::string& where,
                     std::span<const int> dpis) {
    const int screenDpi = ScreenDpi();
    const HMODULE module = pages::CMuiPropertyPage::ResourceModule();
    const std::vector<HWND> shown = Children(dialog);
    for (const int dpi : dpis) {
        Measure m(where + " at " + std::to_string(dpi) + " DPI");
        std::string error;
        LaidOut laid(module, t, size, GetParent(dialog), dpi, error);
        if (error.empty() && laid.Controls().size() != shown.size())
            error = "the page has other controls than its template";
        if (!error.empty()) {
            misfits.push_back(m.where + ": " + error);
            continue;
        }
        for (size_t i = 0; i < shown.size(); ++i)
            MeasureControl(m, shown[i], laid.Controls()[i], dpi, screenDpi);
        MeasureCaption(m, dialog, laid.ClientWidth(), dpi, screenDpi);
        misfits.insert(misfits.end(), m.misfits.begin(), m.misfits.end());
        bool counted = false;
        for (auto& [at, n] : measured)
            if (at == dpi) ++n, counted = true;
        if (!counted) measured.emplace_back(dpi, 1);
    }
}

// The same for a dialog made from the module's template `id`.
void MeasureDialog(std::vector<std::string>& misfits, MeasuredAt& measured, HWND dialog, int id,
                   const std::string& where) {
    const HMODULE module = pages::CMuiPropertyPage::ResourceModule();
    const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(5)); // RT_DIALOG
    const HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const auto* bytes = static_cast<const std::uint8_t*>(loaded ? LockResource(loaded) : nullptr);
    if (!bytes) {
        misfits.push_back(where + ": no template " + std::to_string(id));
        return;
    }
    MeasureDialogAt(misfits, measured, dialog, bytes, SizeofResource(module, found), where, kDpis);
}

// ---- the pages ----

struct PageCase {
    const char* name;
    dsb::CreateFunction create;
    bool mono = false; // a monochrome camera (the histogram's "Gray")
};
constexpr PageCase kPages[] = {
    {"size10", pages::CSize10PropertyPage::CreateInstance},
    {"size20", pages::CSize20PropertyPage::CreateInstance},
    {"size30", pages::CSize30PropertyPage::CreateInstance},
    {"size40", pages::CSize40PropertyPage::CreateInstance},
    {"size22", pages::CSize22PropertyPage::CreateInstance},
    {"size33", pages::CSize33PropertyPage::CreateInstance},
    {"size88", pages::CSize88PropertyPage::CreateInstance},
    {"histogram", pages::CHistogramPropertyPage::CreateInstance},
    {"histogram mono", pages::CHistogramPropertyPage::CreateInstance, true},
    {"exposure", pages::CExposurePropertyPage::CreateInstance},
    {"misc2", pages::CMisc2PropertyPage::CreateInstance},
    {"misc2bitdepth", pages::CMisc2BitDepthPropertyPage::CreateInstance},
    {"color", pages::CColorRgbPropertyPage::CreateInstance},
    {"misc4ascom", pages::CMisc4AscomPropertyPage::CreateInstance},
    {"misc4bitdepthascom", pages::CMisc4BitDepthAscomPropertyPage::CreateInstance},
    {"misc5bitdepthascom", pages::CMisc5BitDepthAscomPropertyPage::CreateInstance},
    {"misc5ascom", pages::CMisc5AscomPropertyPage::CreateInstance},
    {"cg", pages::CCgPropertyPage::CreateInstance},
    {"roi", pages::CRoiPropertyPage::CreateInstance},
    {"cooling", pages::CCoolingPropertyPage::CreateInstance},
    {"preset", pages::CPresetPropertyPage::CreateInstance},
};

// A camera whose values make each page's longest texts.
void LongestTexts(FakeVelkor& cam) {
    cam.resolutions.assign(8, {10000, 10000});
    cam.stillCount = 8;
    cam.expoMin = 150;
    cam.expoMax = 3600000000u;
    cam.expoTime = 3600000000u;
    cam.gainMin = 100;
    cam.gainMax = 10000;
    cam.gain = 10000;
    cam.maxBitDepth = 16;
    cam.blackLevel = 7936;
    cam.wb[0] = cam.wb[1] = cam.wb[2] = -127;
    cam.hue = -180;
    cam.brightness = -64;
    cam.contrast = -100;
    cam.gamma = 180;
    cam.temperature = -300;
    cam.tecTarget = -300;
    cam.options[32] = 61;
    cam.FillHistogram();
}

// A page made by its factory and activated in `frame` for `site`, without waiting for its messages.
struct Shown {
    IPropertyPage* page = nullptr;
    pages::CMuiPropertyPage* impl = nullptr;
    Shown(dsb::CreateFunction create, pagetest::Site& site, FakeVelkor& cam, HWND frame) {
        HRESULT hr = S_OK;
        dsb::CUnknown* obj = create(nullptr, &hr);
        if (!obj) return;
        obj->NonDelegatingQueryInterface(IID_IPropertyPage, reinterpret_cast<void**>(&page));
        obj->NonDelegatingRelease();
        impl = dynamic_cast<pages::CMuiPropertyPage*>(page);
        page->SetPageSite(&site);
        IUnknown* object = static_cast<IVelkor*>(&cam);
        page->SetObjects(1, &object);
        RECT r{0, 0, 600, 500};
        page->Activate(frame, &r, FALSE);
    }
    ~Shown() {
        if (!page) return;
        if (impl->Window()) page->Deactivate();
        page->SetObjects(0, nullptr);
        page->SetPageSite(nullptr);
        page->Release();
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    }
};

TEST_F(PageTest, TextsFitTheirControlsInEveryLanguageAndResolution) {
    const HWND frame = pagetest::MakeFrame(L"texts");
    // The tests after this one load the run's language again.
    struct ReloadLanguage {
        ~ReloadLanguage() { MuiReset(); }
    } reload;
    std::vector<std::string> misfits;
    MeasuredAt measured;
    for (const Language& lang : pagetest::PageLanguages()) {
        MuiReset(); // the next page loads this language
        pagetest::Site site;
        site.language = lang.id;
        for (const PageCase& p : kPages) {
            FakeVelkor cam;
            LongestTexts(cam);
            if (p.mono) cam.monoMode = S_OK;
            Shown s(p.create, site, cam, frame);
            ASSERT_NE(s.impl, nullptr) << p.name;
            ASSERT_NE(s.impl->Window(), nullptr) << p.name;
            MeasureDialog(misfits, measured, s.impl->Window(), s.impl->DialogId(),
                          std::string(p.name) + " " + lang.code);
            if (p.mono) { // the channel list of a monochrome camera: its one item, "Gray"
                std::wstring item(64, L'\0');
                SendDlgItemMessageW(s.impl->Window(), 1022, CB_GETLBTEXT, 0,
                                    reinterpret_cast<LPARAM>(item.data()));
                EXPECT_STREQ(item.c_str(), MuiTranslate(lang.id, L"Gray")) << lang.code;
            }
            if (std::string(p.name) == "exposure") {
                pagetest::ModalDialogAnswer time([&](HWND dialog) {
                    MeasureDialog(misfits, measured, dialog, 143, std::string("time dialog ") + lang.code);
                });
                SendMessageW(s.impl->Window(), WM_COMMAND, MAKEWPARAM(1054, BN_CLICKED), 0);
                EXPECT_EQ(time.shown, 1) << lang.code;
            }
        }
        pages::CPresetPropertyPage::NameDialogData data;
        data.langId = lang.id;
        const HWND name =
            CreateDialogParamW(pages::CMuiPropertyPage::ResourceModule(), MAKEINTRESOURCEW(144), frame,
                               pages::CPresetPropertyPage::NameDialogProc, reinterpret_cast<LPARAM>(&data));
        ASSERT_NE(name, nullptr);
        MeasureDialog(misfits, measured, name, 144, std::string("name dialog ") + lang.code);
        DestroyWindow(name);
    }
    pagetest::ReleaseFrame(frame);
    // Every dialog of every language at every DPI: each page case and the 2 modal dialogs in each language.
    const int dialogs =
        static_cast<int>(pagetest::PageLanguages().size()) * (static_cast<int>(std::size(kPages)) + 2);
    for (const int dpi : kDpis) {
        int n = 0;
        for (const auto& [at, count] : measured)
            if (at == dpi) n = count;
        EXPECT_EQ(n, dialogs) << "dialogs measured at " << dpi << " DPI (the screen has " << ScreenDpi()
                              << ")";
    }
    std::string all;
    for (const std::string& line : misfits)
        all += "\n  " + line;
    EXPECT_TRUE(misfits.empty()) << misfits.size() << " texts do not fit:" << all;
}

// A dialog template of the pages' kind (8-point "MS Shell Dlg") holding one push button `cx` dialog units
// wide that shows `text`.
std::vector<std::uint8_t> OneButtonTemplate(const wchar_t* text, int cx) {
    std::vector<std::uint8_t> t;
    const auto word = [&](unsigned v) {
        t.push_back(static_cast<std::uint8_t>(v & 0xFF));
        t.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    };
    const auto dword = [&](std::uint32_t v) { word(v & 0xFFFF), word(v >> 16); };
    const auto string = [&](const wchar_t* s) {
        for (; *s; ++s)
            word(static_cast<unsigned>(*s));
        word(0);
    };
    word(1), word(0xFFFF), dword(0), dword(0), dword(DS_SETFONT | DS_CONTROL | WS_CHILD);
    word(1), word(0), word(0), word(static_cast<unsigned>(cx + 14)), word(28);
    word(0), word(0), word(0); // no menu, the dialog class, no caption
    word(8), word(FW_NORMAL), t.push_back(0), t.push_back(DEFAULT_CHARSET), string(L"MS Shell Dlg");
    while (t.size() % 4)
        t.push_back(0);
    dword(0), dword(0), dword(WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON);
    word(7), word(7), word(static_cast<unsigned>(cx)), word(14), dword(1);
    word(0xFFFF), word(0x0080), string(text), word(0); // the button class, its text, no creation data
    return t;
}

// A button text that misfits at 120 DPI only is found there, whatever the screen's DPI: every DPI is laid out
// and measured, none skipped.
TEST_F(PageTest, ATextThatMisfitsAtOneResolutionOnlyIsFoundAtThatResolution) {
    const HWND frame = pagetest::MakeFrame(L"one resolution");
    const std::vector<std::uint8_t> t = OneButtonTemplate(L"Voreinstellung", 50);
    const HWND shown =
        CreateDialogIndirectParamW(pages::CMuiPropertyPage::ResourceModule(),
                                   reinterpret_cast<LPCDLGTEMPLATEW>(t.data()), frame, QuietDialog, 0);
    ASSERT_NE(shown, nullptr);
    std::vector<std::string> misfits;
    MeasuredAt measured;
    MeasureDialogAt(misfits, measured, shown, t.data(), t.size(), "button", kDpis);
    EXPECT_EQ(measured, (MeasuredAt{{96, 1}, {120, 1}, {144, 1}, {192, 1}}))
        << "screen: " << ScreenDpi() << " DPI";
    ASSERT_EQ(misfits.size(), 1u) << testing::PrintToString(misfits);
    EXPECT_EQ(misfits[0].rfind("button at 120 DPI: Button 1 needs", 0), 0u) << misfits[0];
    DestroyWindow(shown);
    pagetest::ReleaseFrame(frame);
}

// The measurement itself: a text finds no room in a control too small for it, in each kind of control.
TEST_F(PageTest, TextMeasurementFindsATextWiderOrTallerThanItsControl) {
    const HWND frame = pagetest::MakeFrame(L"measure");
    // The pages' font as a 96-DPI screen makes it (8 points, 11 pixels), whatever the screen's DPI.
    const HFONT font =
        CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                    CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_DONTCARE, L"MS Shell Dlg");
    struct Case {
        const wchar_t* cls;
        DWORD style;
        int cx, cy;
        const wchar_t* text;
        bool fits;
    } cases[] = {
        {L"Button", BS_PUSHBUTTON, 200, 24, L"Valeurs par défaut", true},
        {L"Button", BS_PUSHBUTTON, 40, 24, L"Valeurs par défaut", false},
        {L"Button", BS_AUTOCHECKBOX, 120, 16, L"Horizontal", true},
        {L"Button", BS_AUTOCHECKBOX, 50, 16, L"Horizontal", false},
        {L"Static", SS_LEFT, 300, 16, L"one line of text", true},
        {L"Static", SS_LEFT, 60, 16, L"one line of text", false}, // wraps to lines below
        {L"Static", SS_LEFT, 300, 16, L"既定値既定値既定値", true},
        {L"Static", SS_LEFT, 40, 16, L"既定値既定値既定値", false},       // one em a letter: wraps
        {L"Button", BS_PUSHBUTTON, 80, 24, L"既定値既定値既定値", false}, // also without a glyph for it
        {L"Edit", ES_AUTOHSCROLL, 30, 20, L"3600000.000", false},
        {L"Button", BS_GROUPBOX, 60, 40, L"Hue/Saturation/Brightness", false},
    };
    for (const Case& c : cases) {
        const HWND w = CreateWindowExW(0, c.cls, c.text, WS_CHILD | WS_VISIBLE | c.style, 0, 0, c.cx, c.cy,
                                       frame, nullptr, nullptr, nullptr);
        SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        Measure m("case");
        MeasureControl(m, w, w, 96, 96);
        EXPECT_EQ(m.texts, 1);
        EXPECT_EQ(m.misfits.empty(), c.fits) << c.cx << "x" << c.cy << " " << testing::PrintToString(c.text);
        DestroyWindow(w);
    }
    // A caption in the title bar of a dialog of the given client width, at 96 and at 192 DPI (twice the room
    // and twice the font).
    const HWND captioned =
        CreateWindowExW(WS_EX_DLGMODALFRAME, L"Static", L"Belichtungszeit einstellen",
                        WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 300, 100, frame, nullptr, nullptr, nullptr);
    const int screenDpi = ScreenDpi();
    for (const auto& [width, dpi, fits] :
         {std::tuple{300, 96, true}, {600, 192, true}, {90, 96, false}, {180, 192, false}}) {
        Measure m("caption");
        MeasureCaption(m, captioned, width, dpi, screenDpi);
        EXPECT_EQ(m.texts, 1);
        EXPECT_EQ(m.misfits.empty(), fits) << width << " at " << dpi << " DPI";
    }
    DestroyWindow(captioned);
    DeleteObject(font);
    pagetest::ReleaseFrame(frame);
}

} // namespace
