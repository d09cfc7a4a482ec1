// The property pages in real windows: a host with a page site activates each page against the fake camera
// object, drives its controls by messages and checks what reaches the camera; broadcasts stay within one
// frame; histogram blocks are freed; the system's property frame opens the pages; screenshots of each page.
#include "dshow/guids.h"
#include "dshow/page_list.h"
#include "dshow_base/factory_template.h"
#include "pages/gui/color_page.h"
#include "pages/gui/edit_enter.h"
#include "pages/gui/exposure_page.h"
#include "pages/gui/histogram_page.h"
#include "pages/gui/page_messages.h"
#include "pages/gui/roi_page.h"
#include "pages/gui/size_pages.h"
#include "pages/model/level_model.h"
#include "pages/model/roi_geometry.h"
#include "pages/mui_win/mui.h"
#include "tests/pages_gui/win/page_host.h"
#include "tests/support/watchdog.h"

#include <gtest/gtest.h>

#include <commctrl.h>
#include <olectl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using pages::CMuiPropertyPage;
using pagetest::ComApartment;
using pagetest::CountBox;
using pagetest::FakeVelkor;
using pagetest::g_boxes;
using pagetest::g_lastBox;
using pagetest::Hosted;
using pagetest::MakeFrame;
using pagetest::PageTest;
using pagetest::Pump;
using pagetest::ReleaseFrame;
using pagetest::Site;

std::string LevelWrite(const pages::Levels& l) {
    std::string w = "put_LevelRange";
    for (int i = 0; i < 4; ++i)
        w += " " + std::to_string(l.low[i]);
    w += " /";
    for (int i = 0; i < 4; ++i)
        w += " " + std::to_string(l.high[i]);
    return w;
}

// The leftmost x of the plot that stands for level v: the level under x is trunc((x - left) x 255 / width),
// so for plots at least 255 pixels wide this x is left + ceil(v x width / 255).
int FirstXOfLevel(const pages::Plot& plot, int v) {
    return plot.left + (v * plot.Width() + 254) / 255;
}

pages::Levels CameraLevels(const FakeVelkor& cam) {
    pages::Levels l;
    for (int i = 0; i < 4; ++i)
        l.low[i] = cam.levelLow[i], l.high[i] = cam.levelHigh[i];
    return l;
}

// ---- framework ----

TEST_F(PageTest, ConnectNeedsTheCameraInterface) {
    HRESULT hr = S_OK;
    dsb::CUnknown* obj = pages::CExposurePropertyPage::CreateInstance(nullptr, &hr);
    auto* page = dynamic_cast<CMuiPropertyPage*>(obj);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->OnConnect(nullptr), E_POINTER);
    Site notACamera;
    EXPECT_EQ(page->OnConnect(&notACamera), E_NOINTERFACE);
    obj->NonDelegatingRelease();
}

TEST_F(PageTest, TitlesAndLocaleOfTheSite) {
    Hosted h(pages::CExposurePropertyPage::CreateInstance);
    h.site.localeAnswer = E_FAIL;
    ASSERT_EQ(h.Open(), S_OK);
    EXPECT_EQ(h.impl->LangId(), 0); // the user's UI language then
    EXPECT_GT(h.size.cx, 100);
    EXPECT_GT(h.size.cy, 50);
    EXPECT_FALSE(h.title.empty());
    EXPECT_EQ(h.page->IsPageDirty(), S_FALSE);
}

TEST_F(PageTest, EnterInAnEditBoxIsOneMessageToTheOwner) {
    HWND owner = MakeFrame(L"owner");
    HWND edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE, 0, 0, 80, 20, owner, nullptr, nullptr,
                                nullptr);
    static int enters = 0;
    enters = 0;
    auto countEnters = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == pages::WM_EDIT_ENTER_1) ++enters;
        return DefWindowProcW(w, m, wp, lp);
    };
    SetWindowLongPtrW(owner, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+countEnters));
    pages::EditEnterRecord record;
    record.message = pages::WM_EDIT_ENTER_1;
    pages::SubclassEditEnter(&record, owner, edit);
    EXPECT_EQ(SendMessageW(edit, WM_KEYDOWN, VK_RETURN, 0), 0);
    EXPECT_EQ(enters, 1);
    EXPECT_TRUE(SendMessageW(edit, WM_GETDLGCODE, 0, 0) & DLGC_WANTALLKEYS);
    // Destroying the edit box detaches the record and puts the old procedure back.
    DestroyWindow(edit);
    EXPECT_EQ(record.previous, nullptr);
    ReleaseFrame(owner);
}

TEST_F(PageTest, HistogramBlocksAreFreedWhenNotDelivered) {
    const float a[256] = {1.0f};
    {
        Hosted h(pages::CColorRgbPropertyPage::CreateInstance);
        ASSERT_EQ(h.Open(), S_OK);
        // A block the page receives but does not read (the colour page reads no histograms) stays the page
        // window's.
        EXPECT_TRUE(pages::PostHistogram(a, a, a, a, h.impl->Window()));
        Pump();
        EXPECT_EQ(pages::g_histogramBlocks.load(), 1);
        EXPECT_TRUE(pages::PostHistogram(a, a, a, a, h.impl->Window()));
        EXPECT_EQ(pages::g_histogramBlocks.load(), 2);
        // The page goes away with one block received and one still queued.
        h.page->Deactivate();
        EXPECT_EQ(pages::g_histogramBlocks.load(), 0);
    }
    {
        // A block posted while the page window is being destroyed, after the page emptied its queue: its
        // controls hear WM_DESTROY after the page does, and one of them lets the camera post just then.
        Hosted h(pages::CColorRgbPropertyPage::CreateInstance);
        ASSERT_EQ(h.Open(), S_OK);
        static HWND page;
        static WNDPROC previous;
        page = h.impl->Window();
        const HWND control = h.Item(1055);
        auto postOnDestroy = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
            static const float v[256] = {1.0f};
            if (m == WM_DESTROY) pages::PostHistogram(v, v, v, v, page);
            return CallWindowProcW(previous, w, m, wp, lp);
        };
        previous = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+postOnDestroy)));
        h.page->Deactivate();
        Pump();
        EXPECT_EQ(pages::g_histogramBlocks.load(), 0);
    }
    // No window: nothing is posted or kept.
    HWND gone = MakeFrame(L"gone");
    DestroyWindow(gone);
    EXPECT_FALSE(pages::PostHistogram(a, a, a, a, gone));
    pages::HistogramNotifyCallback(gone);
    pages::WhiteBalanceGainCallback(nullptr, gone);
    EXPECT_EQ(pages::g_histogramBlocks.load(), 0);
}

// A refresh from a page reaches the pages of its own frame only: neither the pages of another frame nor
// windows of other programs below any frame.
TEST_F(PageTest, BroadcastStaysInTheFrameOfThePage) {
    Hosted a(pages::CColorRgbPropertyPage::CreateInstance);
    Hosted b(pages::CColorRgbPropertyPage::CreateInstance);
    ASSERT_EQ(a.Open(), S_OK);
    ASSERT_EQ(b.Open(), S_OK);
    static int foreign = 0;
    foreign = 0;
    HWND other = MakeFrame(L"other program");
    HWND child = CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 10, 10, other, nullptr, nullptr, nullptr);
    auto spy = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == pages::WM_PAGE_REFRESH || m == pages::WM_PAGE_BITDEPTH) ++foreign;
        return DefWindowProcW(w, m, wp, lp);
    };
    SetWindowLongPtrW(child, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+spy));
    a.cam.hue = 77;
    b.cam.hue = 66;
    pages::PostToPagesOfFrame(a.impl->Window(), pages::WM_PAGE_REFRESH);
    Pump();
    EXPECT_EQ(a.Pos(1156), 77);
    EXPECT_EQ(b.Pos(1156), 5); // b's page was not refreshed
    EXPECT_EQ(foreign, 0);
    ReleaseFrame(other);
}

// ---- size pages ----

TEST_F(PageTest, SizePageLabelsAndAppliesEveryTime) {
    Hosted h(pages::CSize30PropertyPage::CreateInstance);
    h.cam.resolutions[2] = {0, 0};
    h.cam.resolutions.pop_back(); // index 2 cannot be reported
    ASSERT_EQ(h.Open(), S_OK);
    EXPECT_EQ(h.Text(1034), L"1920 * 1080");
    EXPECT_EQ(h.Text(1035), L"960 * 540");
    EXPECT_EQ(h.Text(1036), L"0 * 0");
    EXPECT_EQ(IsDlgButtonChecked(h.impl->Window(), 1035), BST_CHECKED);
    EXPECT_TRUE(h.cam.writes.empty());
    h.Click(1036);
    EXPECT_TRUE(h.cam.writes.empty()); // nothing until Apply
    EXPECT_EQ(h.page->IsPageDirty(), S_FALSE);
    EXPECT_EQ(h.page->Apply(), S_OK);
    EXPECT_EQ(h.cam.eSize, 2u);
    EXPECT_EQ(h.page->Apply(), S_OK);
    EXPECT_EQ(h.cam.writes.size(), 2u);
}

TEST_F(PageTest, EightByEightAppliesTheCaptureColumnWithoutStills) {
    Hosted h(pages::CSize88PropertyPage::CreateInstance);
    h.cam.resolutions.resize(8, {320, 240});
    ASSERT_EQ(h.Open(), S_OK);
    EXPECT_EQ(h.Text(1461), L"1920 * 1080"); // the still column carries the preview resolutions
    h.Click(1463);
    EXPECT_EQ(h.page->Apply(), S_OK);
    ASSERT_EQ(h.cam.writes.size(), 2u);
    EXPECT_EQ(h.cam.writes[0], "put_eSize 1");
    EXPECT_EQ(h.cam.writes[1], "put_eStillSize 2");
}

TEST_F(PageTest, TwoByTwoWithOneStillResolution) {
    Hosted h(pages::CSize22PropertyPage::CreateInstance);
    h.cam.stillCount = 1;
    h.cam.eSize = 0;
    h.cam.eStillSize = 1;
    ASSERT_EQ(h.Open(), S_OK);
    // Activation leaves the state the click rule makes: preview 0, so the second still button is off.
    EXPECT_FALSE(IsWindowEnabled(h.Item(1039)));
    EXPECT_EQ(IsDlgButtonChecked(h.impl->Window(), 1038), BST_CHECKED);
    h.Click(1035);
    EXPECT_TRUE(IsWindowEnabled(h.Item(1039)));
    h.Click(1039);
    h.Click(1034);
    EXPECT_FALSE(IsWindowEnabled(h.Item(1039)));
    EXPECT_EQ(IsDlgButtonChecked(h.impl->Window(), 1038), BST_CHECKED);
    EXPECT_EQ(h.page->Apply(), S_OK);
    EXPECT_EQ(h.cam.eStillSize, 0u);
}

// ---- exposure page ----

TEST_F(PageTest, ExposureTrackbarsWriteTheCamera) {
    Hosted h(pages::CExposurePropertyPage::CreateInstance);
    ASSERT_EQ(h.Open(), S_OK);
    EXPECT_TRUE(h.cam.writes.empty()); // setting up controls writes nothing
    EXPECT_EQ(SendMessageW(h.Item(1051), TBM_GETRANGEMIN, 0, 0), 283);
    EXPECT_EQ(SendMessageW(h.Item(1051), TBM_GETRANGEMAX, 0, 0), 15000);
    EXPECT_EQ(h.Pos(1051), 6082);
    EXPECT_EQ(h.Text(1054), L"1000.000ms");
    EXPECT_EQ(h.Text(1057), L"1.50");
    EXPECT_EQ(SendMessageW(h.Item(1056), TBM_GETRANGEMAX, 0, 0), 496);
    EXPECT_EQ(h.Text(1059), L"10");

    h.Slide(1051, 15000);
    h.Slide(1051, 283);
    h.Slide(1053, 200);
    h.Slide(1056, 40);
    const std::vector<std::string> expected = {"put_ExpoTime 15000000", "put_ExpoTime 100",
                                               "put_ExpoAGain 200", "put_Option21 40"};
    EXPECT_EQ(h.cam.writes, expected);
    EXPECT_EQ(h.Text(1054), L"0.100ms");
    EXPECT_EQ(h.Text(1057), L"2.00");

    // The bit depth was switched off on another page.
    h.cam.deep = 0;
    pages::PostToPagesOfFrame(h.impl->Window(), pages::WM_PAGE_BITDEPTH);
    Pump();
    EXPECT_EQ(SendMessageW(h.Item(1056), TBM_GETRANGEMAX, 0, 0), 31);

    h.page->Deactivate();
    EXPECT_EQ(h.cam.writes.back(), "put_ExpoCallback 0");
}

TEST_F(PageTest, ExposureRangeWithoutTravel) {
    Hosted h(pages::CExposurePropertyPage::CreateInstance);
    h.cam.expoMin = 100;
    h.cam.expoMax = 800; // below one millisecond
    h.cam.expoTime = 500;
    ASSERT_EQ(h.Open(), S_OK);
    h.Slide(1051, 0);
    ASSERT_EQ(h.cam.writes.size(), 1u);
    EXPECT_EQ(h.cam.writes[0], "put_ExpoTime 100");
}

// The time dialog opens from the time button and refuses what does not parse, with the page's messages,
// and stays open.
TEST_F(PageTest, TimeDialogValidatesTypedText) {
    Hosted h(pages::CExposurePropertyPage::CreateInstance);
    ASSERT_EQ(h.Open(), S_OK);
    MuiSetMessageBoxHandler(CountBox);
    struct Case {
        const wchar_t* text;
        const wchar_t* message;
    } cases[] = {
        {L"", L"The exposure time must not be empty."},   {L"12,5", L"The exposure time is invalid."},
        {L"inf", L"The exposure time is invalid."},       {L"nan", L"The exposure time is invalid."},
        {L"0x10", L"The exposure time is invalid."},      {L"0.0999", L"The exposure time is out of range."},
        {L"1e300", L"The exposure time is out of range."}};
    pagetest::ModalDialogAnswer answer(
        [&](HWND dialog) {
            wchar_t buf[128] = {};
            GetDlgItemTextW(dialog, 1446, buf, 128);
            EXPECT_STREQ(buf, L"Range: [0.100, 15000.000] ms");
            GetDlgItemTextW(dialog, 1044, buf, 128);
            EXPECT_STREQ(buf, L"1000.000");
            for (const auto& c : cases) {
                g_boxes = 0;
                SetDlgItemTextW(dialog, 1044, c.text);
                SendMessageW(dialog, WM_COMMAND, IDOK, 0);
                EXPECT_EQ(g_boxes, 1) << c.text;
                EXPECT_EQ(g_lastBox, c.message) << c.text;
                EXPECT_TRUE(IsWindowVisible(dialog)) << c.text;
            }
            EXPECT_TRUE(h.cam.writes.empty());
            SetDlgItemTextW(dialog, 1044, L"5");
            SendMessageW(dialog, WM_COMMAND, IDOK, 0);
            EXPECT_FALSE(IsWindowVisible(dialog));
        },
        true);
    h.Click(1054);
    EXPECT_EQ(answer.shown, 1);
    ASSERT_EQ(h.cam.writes.size(), 1u);
    EXPECT_EQ(h.cam.writes[0], "put_ExpoTime 5000");
    EXPECT_EQ(h.Text(1054), L"5.000ms");
    MuiSetMessageBoxHandler(nullptr);
}

// The time dialog's arrows (the arrow keys of its edit box, which the up-down control handles) step the
// shown time by one microsecond within the camera's range, and OK writes what is shown; typed times move
// the arrows' position. Once for a camera of 15 s and once for one of 3600 s, whose range does not fit the
// up-down control's signed 32 bits.
TEST_F(PageTest, TimeDialogArrowsStepTheTimeOverTheWholeRange) {
    struct Camera {
        std::uint32_t min, max;
        const wchar_t* minText;
        const wchar_t* maxText;
        const wchar_t* belowMaxText;
    } cameras[] = {{100, 15000000, L"0.100", L"15000.000", L"14999.999"},
                   {150, 3600000000u, L"0.150", L"3600000.000", L"3599999.999"}};
    for (const Camera& c : cameras) {
        SCOPED_TRACE(c.maxText);
        Hosted h(pages::CExposurePropertyPage::CreateInstance);
        h.cam.expoMin = c.min;
        h.cam.expoMax = c.max;
        ASSERT_EQ(h.Open(), S_OK);
        const bool long_ = c.max > 2147483648u;
        pagetest::ModalDialogAnswer answer([&](HWND dialog) {
            const HWND edit = GetDlgItem(dialog, 1044);
            auto shown = [&] {
                wchar_t buf[64] = {};
                GetWindowTextW(edit, buf, 64);
                return std::wstring(buf);
            };
            auto press = [&](UINT key, int times) {
                for (int i = 0; i < times; ++i) {
                    SendMessageW(edit, WM_KEYDOWN, key, 0);
                    SendMessageW(edit, WM_KEYUP, key, 0);
                }
            };
            EXPECT_EQ(shown(), L"1000.000");
            press(VK_UP, 1);
            EXPECT_EQ(shown(), L"1000.001");
            press(VK_DOWN, 3);
            EXPECT_EQ(shown(), L"999.998");
            // At the ends the arrows stop.
            SetWindowTextW(edit, c.maxText);
            press(VK_UP, 2);
            EXPECT_EQ(shown(), c.maxText);
            press(VK_DOWN, 1);
            EXPECT_EQ(shown(), c.belowMaxText);
            SetWindowTextW(edit, c.minText);
            press(VK_DOWN, 2);
            EXPECT_EQ(shown(), c.minText);
            // A typed time becomes the arrows' position, above 2^31 us too where the camera reaches it.
            SetWindowTextW(edit, long_ ? L"2147483.647" : L"12.5");
            press(VK_UP, 2);
            EXPECT_EQ(shown(), long_ ? L"2147483.649" : L"12.502");
            SendMessageW(dialog, WM_COMMAND, IDOK, 0);
        });
        h.Click(1054);
        EXPECT_EQ(answer.shown, 1);
        ASSERT_EQ(h.Writes("put_ExpoTime").size(), 1u);
        EXPECT_EQ(h.cam.expoTime, long_ ? 2147483649u : 12502u);
    }
}

// ---- colour page ----

TEST_F(PageTest, ColorTrackbarsAndDefaults) {
    Hosted h(pages::CColorRgbPropertyPage::CreateInstance);
    ASSERT_EQ(h.Open(), S_OK);
    EXPECT_TRUE(h.cam.writes.empty());
    EXPECT_EQ(h.Pos(1079), 10);
    EXPECT_EQ(h.Pos(1081), -5);
    EXPECT_EQ(h.Text(1082), L"-5");
    EXPECT_EQ(h.Text(1071), L"0.90");
    h.Slide(1077, 40);
    EXPECT_EQ(h.cam.writes.back(), "put_WhiteBalanceGain 10 40 -5");
    h.Slide(1079, -127);
    EXPECT_EQ(h.Pos(1079), -127); // negative minima survive the 16-bit range
    EXPECT_EQ(h.cam.writes.back(), "put_WhiteBalanceGain -127 40 -5");
    h.Slide(1074, 20);
    EXPECT_EQ(h.Text(1071), L"0.20");
    h.Slide(1074, 180);
    EXPECT_EQ(h.Text(1071), L"1.80");
    h.cam.writes.clear();
    h.Click(1010);
    h.Click(1023);
    h.Click(1004);
    const std::vector<std::string> expected = {"put_Hue 0",        "put_Saturation 128",
                                               "put_Brightness 0", "put_Contrast 0",
                                               "put_Gamma 100",    "put_WhiteBalanceGain 0 0 0"};
    EXPECT_EQ(h.cam.writes, expected);
    EXPECT_EQ(h.Pos(1076), 128);
    EXPECT_EQ(h.Text(1071), L"1.00");

    // A gain move while the camera cannot tell its gains (another balance mode) writes nothing.
    h.cam.writes.clear();
    h.cam.wbReadAnswer = E_NOTIMPL;
    h.Slide(1081, 12);
    EXPECT_TRUE(h.cam.writes.empty());
    h.cam.wbReadAnswer = S_OK;

    // One-shot balance: the camera calls back from its own thread, the page shows the new gains.
    h.Click(1055);
    lvxtest::Join(h.cam.awbThread, "the one-shot balance's callback thread to end");
    Pump();
    EXPECT_EQ(h.Pos(1079), 33);
    EXPECT_EQ(h.Pos(1077), -20);
    EXPECT_EQ(h.Text(1082), L"7");
}

// ---- histogram page ----

TEST_F(PageTest, HistogramLevelsSetByDraggingTheLines) {
    Hosted h(pages::CHistogramPropertyPage::CreateInstance);
    ASSERT_EQ(h.Open(), S_OK);
    auto* page = dynamic_cast<pages::CHistogramPropertyPage*>(h.impl);
    ASSERT_NE(page, nullptr);
    // A colour camera shows the three colour channels together, with their widest range.
    const std::vector<std::wstring> colours = {L"Blue", L"Green", L"Red", L"RGB"};
    EXPECT_EQ(h.ComboItems(1022), colours);
    EXPECT_EQ(page->Channel(), pages::kChannelRgb);
    EXPECT_EQ(h.Text(1044), L"10");
    EXPECT_EQ(h.Text(1449), L"240");
    EXPECT_EQ(h.Writes("put_LevelRange").size(), 0u); // showing writes nothing
    EXPECT_EQ(h.Writes("GetHistogram").size(), 1u);
    EXPECT_EQ(h.Writes("put_ChromeCallback"), std::vector<std::string>{"put_ChromeCallback 1"});

    const pages::Plot plot = page->PlotRect();
    ASSERT_GT(plot.Width(), 255);
    ASSERT_GT(plot.Height(), 50);
    const int mid = (plot.top + plot.bottom) / 2;

    // Red: the low line dragged from 30 to the level under x = 100 levels further.
    h.Pick(1022, 2);
    EXPECT_EQ(h.Text(1044), L"30");
    pages::Levels before = CameraLevels(h.cam);
    const int from = pages::LevelX(plot, 30), to = FirstXOfLevel(plot, 130);
    h.Drag(1021, {{from, mid}, {(from + to) / 2, mid}, {to, mid}});
    pages::Levels expected = before;
    expected.low[2] = 130;
    ASSERT_FALSE(h.cam.writes.empty());
    EXPECT_EQ(h.cam.writes.back(), LevelWrite(expected));
    EXPECT_EQ(h.Text(1044), L"130");
    // One pixel to the left is the level below.
    h.Drag(1021, {{to, mid}, {to - 1, mid}});
    EXPECT_EQ(h.cam.levelLow[2], 129);

    // The low line dropped on the high line: the two are separated around it.
    before = CameraLevels(h.cam);
    h.Drag(1021, {{pages::LevelX(plot, before.low[2]), mid}, {FirstXOfLevel(plot, 240), mid}});
    EXPECT_EQ(h.cam.levelLow[2], 239);
    EXPECT_EQ(h.cam.levelHigh[2], 241);

    // A press away from both lines drags nothing.
    const size_t writes = h.cam.writes.size();
    h.Drag(1021, {{pages::LevelX(plot, 180), mid}, {pages::LevelX(plot, 20), mid}});
    EXPECT_EQ(h.cam.writes.size(), writes);

    // Back to RGB: the colour ranges are merged and written.
    h.cam.levelLow[0] = 10, h.cam.levelLow[1] = 20, h.cam.levelLow[2] = 30;
    h.cam.levelHigh[0] = 200, h.cam.levelHigh[1] = 220, h.cam.levelHigh[2] = 240;
    h.Pick(1022, 3);
    EXPECT_EQ(h.cam.writes.back(), "put_LevelRange 10 10 10 40 / 240 240 240 250");
    EXPECT_EQ(h.Text(1044), L"10");

    // RGB: the high line moves the three colour highs.
    h.Drag(1021, {{pages::LevelX(plot, 240), mid}, {FirstXOfLevel(plot, 120), mid}});
    EXPECT_EQ(h.cam.levelHigh[0], 120);
    EXPECT_EQ(h.cam.levelHigh[2], 120);
    EXPECT_EQ(h.cam.levelHigh[3], 250);

    h.page->Deactivate();
    EXPECT_EQ(h.cam.writes.back(), "put_ChromeCallback 0");
}

TEST_F(PageTest, HistogramTypedLevelsButtonsAndEnter) {
    Hosted h(pages::CHistogramPropertyPage::CreateInstance);
    h.cam.levelHigh[2] = 200;
    ASSERT_EQ(h.Open(), S_OK);
    h.Pick(1022, 2);
    // Enter in the low edit applies 250 above the high of 200: the two are exchanged; the page stays.
    SetWindowTextW(h.Item(1044), L"250");
    SendMessageW(h.Item(1044), WM_KEYDOWN, VK_RETURN, 0);
    Pump();
    EXPECT_EQ(h.cam.writes.back(), "put_LevelRange 10 20 200 40 / 200 220 250 250");
    EXPECT_EQ(h.Text(1044), L"200");
    EXPECT_EQ(h.Text(1449), L"250");
    EXPECT_TRUE(IsWindow(h.impl->Window()));
    // The arrows of the high edit; text that is no number changes nothing; numbers are clamped.
    SetWindowTextW(h.Item(1449), L"300");
    SendMessageW(h.impl->Window(), WM_VSCROLL, SB_THUMBPOSITION, reinterpret_cast<LPARAM>(h.Item(1448)));
    EXPECT_EQ(h.cam.levelHigh[2], 255);
    const size_t writes = h.cam.writes.size();
    SetWindowTextW(h.Item(1044), L"x");
    SendMessageW(h.Item(1044), WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_EQ(h.cam.writes.size(), writes);
    // Defaults and Auto.
    h.Click(1019);
    EXPECT_EQ(h.cam.writes.back(), "put_LevelRange 0 0 0 0 / 255 255 255 255");
    h.Click(1013);
    EXPECT_EQ(h.cam.writes.back(), "LevelRangeAuto 0");
    EXPECT_EQ(h.Text(1044), L"16");
    h.Click(1018);
    EXPECT_EQ(h.cam.writes.back(), "GetHistogram 0");
    // A range the camera cannot report is neither merged nor changed by typing: nothing is written.
    h.cam.levelReadAnswer = E_FAIL;
    h.cam.writes.clear();
    SetWindowTextW(h.Item(1044), L"50");
    SendMessageW(h.Item(1044), WM_KEYDOWN, VK_RETURN, 0);
    h.Pick(1022, 3);
    EXPECT_TRUE(h.Writes("put_LevelRange").empty());
}

TEST_F(PageTest, HistogramOfAMonochromeCameraDragsTheGrayChannel) {
    Hosted h(pages::CHistogramPropertyPage::CreateInstance);
    h.cam.monoMode = S_OK;
    ASSERT_EQ(h.Open(), S_OK);
    auto* page = dynamic_cast<pages::CHistogramPropertyPage*>(h.impl);
    EXPECT_EQ(h.ComboItems(1022), std::vector<std::wstring>{L"Gray"});
    EXPECT_EQ(page->Channel(), pages::kChannelGray);
    EXPECT_EQ(h.Text(1044), L"40");
    const pages::Plot plot = page->PlotRect();
    const int mid = (plot.top + plot.bottom) / 2;
    h.Drag(1021, {{pages::LevelX(plot, 250), mid}, {FirstXOfLevel(plot, 200), mid}});
    EXPECT_EQ(h.cam.levelHigh[3], 200);
    EXPECT_EQ(h.cam.levelHigh[2], 240); // colour channels untouched
}

// A window as it shows on the screen: 0x00RRGGBB pixels, rows top-down.
std::vector<std::uint32_t> ScreenPixels(HWND window, int* width, int* height) {
    RECT r{};
    GetWindowRect(window, &r);
    const int w = r.right - r.left, hgt = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -hgt;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, w, hgt, screen, r.left, r.top, SRCCOPY);
    SelectObject(mem, old);
    std::vector<std::uint32_t> px;
    if (bits)
        px.assign(static_cast<const std::uint32_t*>(bits), static_cast<const std::uint32_t*>(bits) + w * hgt);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    *width = w;
    *height = hgt;
    return px;
}

// Pixels of a colour in a window as it shows on the screen (its frame brought to the top first).
int CountColour(HWND window, COLORREF colour) {
    const HWND frame = GetAncestor(window, GA_ROOT);
    SetWindowPos(frame, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    RedrawWindow(frame, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Pump();
    int w = 0, h = 0;
    const std::uint32_t want = (GetRValue(colour) << 16) | (GetGValue(colour) << 8) | GetBValue(colour);
    int n = 0;
    for (const std::uint32_t p : ScreenPixels(window, &w, &h))
        if ((p & 0xffffff) == want) ++n;
    return n;
}

// A histogram of zeros draws the scale and the frame but no curve and no level lines; the next histogram
// draws both.
TEST_F(PageTest, HistogramDrawsCurvesAndLinesOnlyForAHistogram) {
    Hosted h(pages::CHistogramPropertyPage::CreateInstance);
    ASSERT_EQ(h.Open(), S_OK);
    const HWND canvas = h.Item(1021);
    EXPECT_EQ(CountColour(canvas, RGB(255, 0, 255)), 0);
    EXPECT_EQ(CountColour(canvas, RGB(0, 0, 255)), 0);
    EXPECT_GT(CountColour(canvas, RGB(0, 0, 0)), 100); // frame, ticks and labels
    h.cam.FillHistogram();
    h.Click(1018);
    Pump();
    EXPECT_GT(CountColour(canvas, RGB(255, 0, 255)), 100);
    EXPECT_GT(CountColour(canvas, RGB(0, 0, 255)), 100);
}

// The cursor a control sets for the mouse at a client point.
HCURSOR CursorAt(HWND control, int x, int y) {
    POINT p{x, y};
    ClientToScreen(control, &p);
    SetCursorPos(p.x, p.y);
    // The message position the control reads is that of the last message taken from the queue.
    PostMessageW(control, WM_NULL, 0, 0);
    MSG msg;
    while (PeekMessageW(&msg, control, WM_NULL, WM_NULL, PM_REMOVE)) {
    }
    SetCursor(nullptr);
    SendMessageW(control, WM_SETCURSOR, reinterpret_cast<WPARAM>(control),
                 MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    return GetCursor();
}

// Over a line the west-east cursor shows; elsewhere the arrow.
TEST_F(PageTest, HistogramCursorOverTheLines) {
    Hosted h(pages::CHistogramPropertyPage::CreateInstance);
    ASSERT_EQ(h.Open(), S_OK);
    auto* page = dynamic_cast<pages::CHistogramPropertyPage*>(h.impl);
    const pages::Plot plot = page->PlotRect();
    const HWND canvas = h.Item(1021);
    const int mid = (plot.top + plot.bottom) / 2;
    EXPECT_EQ(CursorAt(canvas, pages::LevelX(plot, 10), mid), LoadCursorW(nullptr, IDC_SIZEWE));
    EXPECT_EQ(CursorAt(canvas, pages::LevelX(plot, 120), mid), LoadCursorW(nullptr, IDC_ARROW));
}

TEST_F(PageTest, RoiCursors) {
    Hosted h(pages::CRoiPropertyPage::CreateInstance);
    ASSERT_EQ(h.Open(), S_OK);
    const pages::RoiLayout layout = dynamic_cast<pages::CRoiPropertyPage*>(h.impl)->Layout();
    const pages::IntRect r = pages::RectToCanvas(layout, {100, 100, 1100, 700}, {});
    const HWND canvas = h.Item(1041);
    const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    EXPECT_EQ(CursorAt(canvas, cx, r.top), LoadCursorW(nullptr, IDC_SIZENS));
    EXPECT_EQ(CursorAt(canvas, r.right, cy), LoadCursorW(nullptr, IDC_SIZEWE));
    EXPECT_EQ(CursorAt(canvas, cx, cy), LoadCursorW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(131)));
    EXPECT_EQ(CursorAt(canvas, layout.image.right - 5, layout.image.bottom - 5),
              LoadCursorW(nullptr, IDC_CROSS));
    EXPECT_EQ(CursorAt(canvas, layout.image.left - 3, 5), LoadCursorW(nullptr, IDC_ARROW));
}

// Gray chosen on a colour camera (another page, or another program): the camera calls the page back from
// its own thread and the page switches to its gray channel.
TEST_F(PageTest, HistogramFollowsTheCamerasMonochromeOutput) {
    Hosted h(pages::CHistogramPropertyPage::CreateInstance);
    ASSERT_EQ(h.Open(), S_OK);
    ASSERT_NE(h.cam.chromeFn, nullptr);
    h.cam.chrome = 1;
    std::thread camera([&] { h.cam.chromeFn(h.cam.chromeCtx); });
    lvxtest::Join(camera, "the chrome callback thread to end");
    Pump();
    EXPECT_EQ(h.ComboItems(1022), std::vector<std::wstring>{L"Gray"});
    EXPECT_EQ(dynamic_cast<pages::CHistogramPropertyPage*>(h.impl)->Channel(), pages::kChannelGray);
    EXPECT_EQ(h.Writes("GetHistogram").size(), 2u);
}

// Histograms posted faster than the page reads them, and the page closed while some are queued: every
// block is freed.
TEST_F(PageTest, HistogramFloodLeavesNoBlocks) {
    EXPECT_EQ(pages::g_histogramBlocks.load(), 0);
    {
        Hosted h(pages::CHistogramPropertyPage::CreateInstance);
        h.cam.FillHistogram();
        ASSERT_EQ(h.Open(), S_OK);
        std::thread camera([&] {
            for (int i = 0; i < 1000; ++i)
                h.cam.histogramFn(h.cam.histogram[0], h.cam.histogram[1], h.cam.histogram[2],
                                  h.cam.histogram[3], h.cam.histogramCtx);
        });
        MSG msg;
        for (int i = 0; i < 200 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i)
            DispatchMessageW(&msg);
        lvxtest::Join(camera, "the histogram callback thread to end");
        EXPECT_GT(pages::g_histogramBlocks.load(), 0);
    }
    EXPECT_EQ(pages::g_histogramBlocks.load(), 0);
}

// ---- ROI page ----

TEST_F(PageTest, RoiSetByDragging) {
    Hosted h(pages::CRoiPropertyPage::CreateInstance);
    ASSERT_EQ(h.Open(), S_OK);
    EXPECT_EQ(h.cam.writes, std::vector<std::string>{"put_AERectBlink 1"});
    auto* page = dynamic_cast<pages::CRoiPropertyPage*>(h.impl);
    const pages::RoiLayout layout = page->Layout();
    ASSERT_TRUE(layout.Usable());
    EXPECT_EQ(layout.width, 4000);
    const pages::IntRect& im = layout.image;

    // A new rectangle drawn from bottom-right to top-left: the camera receives it at every move.
    const POINT a{im.left + (im.right - im.left) * 3 / 4, im.top + (im.bottom - im.top) * 3 / 4};
    const POINT b{im.left + (im.right - im.left) / 2 + 5, im.top + (im.bottom - im.top) / 2 + 5};
    h.Drag(1041, {a, {a.x - 10, a.y - 10}, {a.x - 20, a.y - 20}, b});
    const auto rects = h.Writes("put_AllRects");
    EXPECT_GE(rects.size(), 3u);
    const auto want = pages::DragRoi(layout, pages::RoiHit::Draw, {}, a.x, a.y, b.x, b.y, {});
    ASSERT_TRUE(want.has_value());
    EXPECT_EQ(h.cam.rect.left, want->left);
    EXPECT_EQ(h.cam.rect.bottom, want->bottom);
    EXPECT_LT(h.cam.rect.left, h.cam.rect.right);

    // The rectangle moved far past the image's right edge keeps its size and stays inside.
    const RECT before = h.cam.rect;
    const pages::IntRect shown =
        pages::RectToCanvas(layout, {before.left, before.top, before.right, before.bottom}, {});
    const POINT inside{(shown.left + shown.right) / 2, (shown.top + shown.bottom) / 2};
    h.cam.writes.clear();
    h.Drag(1041, {inside, {inside.x + 50, inside.y}, {im.right + 400, inside.y}});
    EXPECT_FALSE(h.cam.writes.empty());
    EXPECT_EQ(h.cam.rect.right, 3999);
    EXPECT_EQ(h.cam.rect.right - h.cam.rect.left, before.right - before.left);
    for (const auto& w : h.cam.writes) {
        int l, t, r, bt;
        ASSERT_EQ(std::sscanf(w.c_str(), "put_AllRects %d %d %d %d", &l, &t, &r, &bt), 4);
        EXPECT_TRUE(l >= 0 && t >= 0 && r < 4000 && bt < 3000 && l < r && t < bt) << w;
    }

    // A click without movement outside the rectangle changes nothing.
    h.cam.writes.clear();
    h.Drag(1041, {{im.left + 3, im.top + 3}});
    EXPECT_TRUE(h.cam.writes.empty());

    h.page->Deactivate();
    EXPECT_EQ(h.cam.writes.back(), "put_AERectBlink 0");
    // The move cursor is a resource of the module.
    EXPECT_NE(LoadCursorW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(131)), nullptr);
}

// With the camera mirroring the video the rectangle shows mirrored: dragging its left edge on the screen
// to the left moves the sensor rectangle's right edge out; the arrow keys move it as seen.
TEST_F(PageTest, RoiOfAMirroringCamera) {
    Hosted h(pages::CRoiPropertyPage::CreateInstance);
    h.cam.hflip = 1;
    h.cam.rect = {0, 100, 1000, 700};
    ASSERT_EQ(h.Open(), S_OK);
    const pages::RoiLayout layout = dynamic_cast<pages::CRoiPropertyPage*>(h.impl)->Layout();
    const pages::IntRect shown = pages::RectToCanvas(layout, {0, 100, 1000, 700}, {true, false});
    EXPECT_NEAR(shown.right, layout.image.right, 1); // at the sensor's left edge: the image's right on screen
    const int y = (shown.top + shown.bottom) / 2;
    h.Drag(1041, {{shown.left, y}, {shown.left - 40, y}});
    EXPECT_EQ(h.cam.rect.left, 0);
    EXPECT_GT(h.cam.rect.right, 1000);

    const HWND canvas = h.Item(1041);
    EXPECT_EQ(SendMessageW(canvas, WM_GETDLGCODE, 0, 0), DLGC_WANTARROWS);
    h.cam.rect = {10, 100, 1000, 700};
    SendMessageW(canvas, WM_KEYDOWN, VK_LEFT, 0);
    EXPECT_EQ(h.cam.rect.left, 11); // left on the screen is right on the sensor
    SendMessageW(canvas, WM_KEYDOWN, VK_UP, 0);
    EXPECT_EQ(h.cam.rect.top, 99);
}

TEST_F(PageTest, RoiWithoutAnImageSizeWritesNothing) {
    Hosted h(pages::CRoiPropertyPage::CreateInstance);
    h.cam.sizeAnswer = E_FAIL;
    ASSERT_EQ(h.Open(), S_OK);
    EXPECT_FALSE(dynamic_cast<pages::CRoiPropertyPage*>(h.impl)->Layout().Usable());
    h.cam.writes.clear();
    h.Drag(1041, {{10, 10}, {100, 100}, {200, 150}});
    h.Drag(1041, {{0, 0}, {300, 200}});
    EXPECT_TRUE(h.cam.writes.empty());
}

// ---- the filter's list of pages ----

TEST_F(PageTest, FilterListsTheColourPageForColourCamerasOnly) {
    auto listed = [](FakeVelkor& cam) {
        CAUUID list{};
        EXPECT_EQ(dshow::FillFilterPages(&cam, &list), S_OK);
        std::vector<GUID> out(list.pElems, list.pElems + list.cElems);
        CoTaskMemFree(list.pElems);
        return out;
    };
    FakeVelkor colour;
    const std::vector<GUID> pagesOfColour = {CLSID_LumivexExposurePage, CLSID_LumivexRoiPage,
                                             CLSID_LumivexColorRgbPage, CLSID_LumivexHistogramPage};
    std::vector<GUID> got = listed(colour);
    ASSERT_GE(got.size(), 4u);
    EXPECT_TRUE(std::equal(pagesOfColour.begin(), pagesOfColour.end(), got.begin(), IsEqualGUID));
    FakeVelkor mono;
    mono.monoMode = S_OK;
    got = listed(mono);
    ASSERT_GE(got.size(), 3u);
    EXPECT_TRUE(IsEqualGUID(got[1], CLSID_LumivexRoiPage));
    EXPECT_TRUE(IsEqualGUID(got[2], CLSID_LumivexHistogramPage));
    for (const GUID& g : got)
        EXPECT_FALSE(IsEqualGUID(g, CLSID_LumivexColorRgbPage));
    EXPECT_EQ(dshow::FillFilterPages(&mono, nullptr), E_POINTER);
}

// ---- the system's property frame ----

TEST_F(PageTest, SystemFrameOpensThePages) {
    FakeVelkor cam;
    const pagetest::PageClass list[] = {
        {&CLSID_LumivexExposurePage, pages::CExposurePropertyPage::CreateInstance},
        {&CLSID_LumivexColorRgbPage, pages::CColorRgbPropertyPage::CreateInstance}};
    EXPECT_TRUE(pagetest::ShowSystemFrame(cam, list));
    EXPECT_EQ(cam.refs.load(), 0); // every page let the camera go
}

// ---- screenshots (for people to look at; nothing is compared) ----

TEST(Screenshots, EveryPage) {
    ComApartment com;
    if (!pagetest::ScreenshotDir()) GTEST_SKIP() << "LUMIVEX_SCREENSHOTS not set";
    const pagetest::PageShot list[] = {
        {"size10", pages::CSize10PropertyPage::CreateInstance, {L"Size", L"Größe"}},
        {"size20", pages::CSize20PropertyPage::CreateInstance, {L"Size", L"Größe"}},
        {"size30", pages::CSize30PropertyPage::CreateInstance, {L"Size", L"Größe"}},
        {"size40", pages::CSize40PropertyPage::CreateInstance, {L"Size", L"Größe"}},
        {"size22", pages::CSize22PropertyPage::CreateInstance, {L"Size", L"Größe"}},
        {"size33", pages::CSize33PropertyPage::CreateInstance, {L"Size", L"Größe"}},
        {"size88", pages::CSize88PropertyPage::CreateInstance, {L"Size", L"Größe"}},
        {"exposure", pages::CExposurePropertyPage::CreateInstance, {L"Exposure", L"Belichtung"}},
        {"color", pages::CColorRgbPropertyPage::CreateInstance, {L"Color", L"Farbe"}},
        {"histogram", pages::CHistogramPropertyPage::CreateInstance, {L"Histogram", L"Histogramm"}},
        {"roi", pages::CRoiPropertyPage::CreateInstance, {L"ROI", L"ROI"}}};
    pagetest::ShootPages(list, [](FakeVelkor& cam) {
        cam.resolutions.resize(8, {3096, 2080});
        cam.stillCount = 2;
        cam.FillHistogram();
    });
    const pagetest::PageShot mono[] = {
        {"histogram_mono", pages::CHistogramPropertyPage::CreateInstance, {L"Histogram", L"Histogramm"}}};
    pagetest::ShootPages(mono, [](FakeVelkor& cam) {
        cam.FillHistogram();
        cam.monoMode = S_OK;
    });
}

} // namespace
