// Every text of every page and of the two modal dialogs fits its control, in each language the module
// carries and at 96, 120, 144 and 192 DPI: each control's text is measured with the control's own font and
// compared with the room the control gives it.
//
// One process serves every language and resolution. The language: the string map is loaded again for each
// (MuiReset), and each page is activated against a camera whose values make the longest texts. The
// resolution: what the screen's DPI changes in a dialog is the pixel size of its font, and with it the
// dialog units every control is laid out in. A dialog made here from its template with the font's point size
// scaled by D / 96 uses the very font (same pixel height) and so the very layout the template gets on a
// D-DPI screen; the texts come from the activated page, the font and client areas from that copy, and the
// fixed decorations of the controls (check boxes, edges) are scaled by D / 96 in the measurement.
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
#include <string>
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

// ---- the dialog at another DPI ----

// The dialog template `id` with its font's point size multiplied by num / den; empty when the template has
// no font of its own or the size would not be whole.
std::vector<std::uint8_t> ScaledTemplate(HMODULE module, int id, int num, int den) {
    const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(5)); // RT_DIALOG
    const HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const auto* bytes = static_cast<const std::uint8_t*>(loaded ? LockResource(loaded) : nullptr);
    if (!bytes) return {};
    std::vector<std::uint8_t> t(bytes, bytes + SizeofResource(module, found));
    const auto word = [&](size_t at) { return static_cast<unsigned>(t[at] | (t[at + 1] << 8)); };
    // DLGTEMPLATEEX: version 1, signature 0xFFFF, help id, extended style, style, item count, x, y, cx, cy
    // (26 bytes), then the menu, the class and the caption, then the font's point size.
    if (t.size() < 26 || word(0) != 1 || word(2) != 0xFFFF) return {};
    DWORD style = 0;
    std::memcpy(&style, &t[12], sizeof style);
    if (!(style & DS_SETFONT)) return {};
    size_t at = 26;
    for (int field = 0; field < 3; ++field) {
        if (word(at) == 0xFFFF) {
            at += 4;
        } else {
            while (word(at) != 0)
                at += 2;
            at += 2;
        }
    }
    const unsigned points = word(at);
    if ((points * static_cast<unsigned>(num)) % static_cast<unsigned>(den) != 0) return {};
    const unsigned scaled = points * static_cast<unsigned>(num) / static_cast<unsigned>(den);
    t[at] = static_cast<std::uint8_t>(scaled & 0xFF);
    t[at + 1] = static_cast<std::uint8_t>(scaled >> 8);
    return t;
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

constexpr int kDpis[] = {96, 120, 144, 192};

// Measures the texts of `dialog` (made from template `id`) at every DPI: on the screen's own, the dialog
// itself; on the others, a copy laid out from the scaled template.
void MeasureDialog(std::vector<std::string>& misfits, HWND dialog, int id, const std::string& where) {
    const int screenDpi = ScreenDpi();
    const HMODULE module = pages::CMuiPropertyPage::ResourceModule();
    const std::vector<HWND> shown = Children(dialog);
    for (const int dpi : kDpis) {
        Measure m(where + " at " + std::to_string(dpi) + " DPI");
        HWND laid = dialog;
        if (dpi != screenDpi) {
            const std::vector<std::uint8_t> t = ScaledTemplate(module, id, dpi, screenDpi);
            if (t.empty()) continue; // not a whole point size on this screen
            laid = CreateDialogIndirectParamW(module, reinterpret_cast<LPCDLGTEMPLATEW>(t.data()),
                                              GetParent(dialog), QuietDialog, 0);
            if (!laid) {
                misfits.push_back(m.where + ": the template could not be laid out");
                continue;
            }
        }
        const std::vector<HWND> controls = Children(laid);
        if (controls.size() != shown.size()) {
            misfits.push_back(m.where + ": the page has other controls than its template");
        } else {
            for (size_t i = 0; i < shown.size(); ++i)
                MeasureControl(m, shown[i], controls[i], dpi, screenDpi);
        }
        if (laid != dialog) DestroyWindow(laid);
        misfits.insert(misfits.end(), m.misfits.begin(), m.misfits.end());
    }
}

// ---- the pages ----

struct PageCase {
    const char* name;
    dsb::CreateFunction create;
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
    for (const Language& lang : pagetest::PageLanguages()) {
        MuiReset(); // the next page loads this language
        pagetest::Site site;
        site.language = lang.id;
        for (const PageCase& p : kPages) {
            FakeVelkor cam;
            LongestTexts(cam);
            Shown s(p.create, site, cam, frame);
            ASSERT_NE(s.impl, nullptr) << p.name;
            ASSERT_NE(s.impl->Window(), nullptr) << p.name;
            MeasureDialog(misfits, s.impl->Window(), s.impl->DialogId(),
                          std::string(p.name) + " " + lang.code);
            if (std::string(p.name) == "exposure") {
                pagetest::ModalDialogAnswer time([&](HWND dialog) {
                    MeasureDialog(misfits, dialog, 143, std::string("time dialog ") + lang.code);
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
        MeasureDialog(misfits, name, 144, std::string("name dialog ") + lang.code);
        DestroyWindow(name);
    }
    pagetest::ReleaseFrame(frame);
    std::string all;
    for (const std::string& line : misfits)
        all += "\n  " + line;
    EXPECT_TRUE(misfits.empty()) << misfits.size() << " texts do not fit:" << all;
}

// The measurement itself: a text finds no room in a control too small for it, in each kind of control.
TEST_F(PageTest, TextMeasurementFindsATextWiderOrTallerThanItsControl) {
    const HWND frame = pagetest::MakeFrame(L"measure");
    const HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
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
    pagetest::ReleaseFrame(frame);
}

} // namespace
