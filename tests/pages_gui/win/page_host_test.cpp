// The property pages in real windows: a host with a page site activates each page against the fake camera
// object, drives its controls by messages and checks what reaches the camera; broadcasts stay within one
// frame; histogram blocks are freed; the system's property frame opens the pages; screenshots of each page.
#include "dshow/base/factory_template.h"
#include "dshow/guids.h"
#include "pages/gui/color_page.h"
#include "pages/gui/edit_enter.h"
#include "pages/gui/exposure_page.h"
#include "pages/gui/page_messages.h"
#include "pages/gui/size_pages.h"
#include "pages/mui_win/mui.h"
#include "tests/pages_gui/win/fake_velkor.h"
#include "tests/pages_gui/win/page_host.h"

#include <gtest/gtest.h>

#include <commctrl.h>
#include <olectl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using pages::CMuiPropertyPage;
using pagetest::FakeVelkor;
using namespace pagetest;

struct Hosted {
    FakeVelkor cam;
    Site site;
    HWND frame = nullptr;
    IPropertyPage* page = nullptr;
    CMuiPropertyPage* impl = nullptr;
    SIZE size{};
    std::wstring title;

    explicit Hosted(dsb::CreateFunction create) {
        HRESULT hr = S_OK;
        dsb::CUnknown* obj = create(nullptr, &hr);
        EXPECT_TRUE(obj && SUCCEEDED(hr));
        obj->NonDelegatingQueryInterface(IID_IPropertyPage, reinterpret_cast<void**>(&page));
        obj->NonDelegatingRelease();
        impl = dynamic_cast<CMuiPropertyPage*>(page);
        frame = MakeFrame(L"page");
    }
    HRESULT Open() {
        page->SetPageSite(&site);
        PROPPAGEINFO info{};
        if (SUCCEEDED(page->GetPageInfo(&info))) {
            size = info.size;
            title = info.pszTitle ? info.pszTitle : L"";
            CoTaskMemFree(info.pszTitle);
        }
        IUnknown* obj = static_cast<IVelkor*>(&cam);
        HRESULT hr = page->SetObjects(1, &obj);
        if (FAILED(hr)) return hr;
        RECT r{0, 0, size.cx, size.cy};
        hr = page->Activate(frame, &r, FALSE);
        Pump();
        return hr;
    }
    ~Hosted() {
        if (impl && impl->Window()) page->Deactivate();
        page->SetObjects(0, nullptr);
        page->SetPageSite(nullptr);
        page->Release();
        ReleaseFrame(frame);
        Pump();
    }
    HWND Item(int id) const { return GetDlgItem(impl->Window(), id); }
    std::wstring Text(int id) const {
        wchar_t buf[256] = {};
        GetWindowTextW(Item(id), buf, 256);
        return buf;
    }
    int Pos(int id) const { return static_cast<int>(SendMessageW(Item(id), TBM_GETPOS, 0, 0)); }
    // The user moves a trackbar: its position changes and the page hears of it.
    void Slide(int id, int pos) {
        SendMessageW(Item(id), TBM_SETPOS, TRUE, pos);
        SendMessageW(impl->Window(), WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, pos),
                     reinterpret_cast<LPARAM>(Item(id)));
    }
    void Click(int id) {
        SendMessageW(Item(id), BM_CLICK, 0, 0);
        Pump();
    }
};

class PageTest : public ::testing::Test {
  protected:
    ComApartment com;
};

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
        EXPECT_TRUE(pages::PostHistogram(a, a, a, a, h.impl->Window()));
        EXPECT_EQ(pages::g_histogramBlocks.load(), 1);
        // The page goes away with the block still queued.
        h.page->Deactivate();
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

// The time dialog refuses what does not parse, with the page's messages, and stays open.
int g_boxes = 0;
std::wstring g_lastBox;
int CountBox(HWND, const wchar_t* text, const wchar_t*, UINT) {
    ++g_boxes;
    g_lastBox = text;
    return IDOK;
}

TEST_F(PageTest, TimeDialogValidatesTypedText) {
    Hosted h(pages::CExposurePropertyPage::CreateInstance);
    ASSERT_EQ(h.Open(), S_OK);
    MuiSetMessageBoxHandler(CountBox);
    HWND dialog =
        CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(143), h.frame,
                           pages::CExposurePropertyPage::TimeDialogProc, reinterpret_cast<LPARAM>(h.impl));
    ASSERT_NE(dialog, nullptr);
    wchar_t buf[128] = {};
    GetDlgItemTextW(dialog, 1446, buf, 128);
    EXPECT_STREQ(buf, L"Range: [0.100, 15000.000] ms");
    GetDlgItemTextW(dialog, 1044, buf, 128);
    EXPECT_STREQ(buf, L"1000.000");
    struct Case {
        const wchar_t* text;
        const wchar_t* message;
    } cases[] = {
        {L"", L"The exposure time must not be empty."},   {L"12,5", L"The exposure time is invalid."},
        {L"inf", L"The exposure time is invalid."},       {L"nan", L"The exposure time is invalid."},
        {L"0x10", L"The exposure time is invalid."},      {L"0.0999", L"The exposure time is out of range."},
        {L"1e300", L"The exposure time is out of range."}};
    for (const auto& c : cases) {
        g_boxes = 0;
        SetDlgItemTextW(dialog, 1044, c.text);
        SendMessageW(dialog, WM_COMMAND, IDOK, 0);
        EXPECT_EQ(g_boxes, 1) << c.text;
        EXPECT_EQ(g_lastBox, c.message) << c.text;
        EXPECT_TRUE(IsWindow(dialog));
    }
    EXPECT_TRUE(h.cam.writes.empty());
    SetDlgItemTextW(dialog, 1044, L"5");
    SendMessageW(dialog, WM_COMMAND, IDOK, 0);
    ASSERT_EQ(h.cam.writes.size(), 1u);
    EXPECT_EQ(h.cam.writes[0], "put_ExpoTime 5000");
    EXPECT_EQ(h.Text(1054), L"5.000ms");
    MuiSetMessageBoxHandler(nullptr);
    DestroyWindow(dialog);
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
    h.cam.awbThread.join();
    Pump();
    EXPECT_EQ(h.Pos(1079), 33);
    EXPECT_EQ(h.Pos(1077), -20);
    EXPECT_EQ(h.Text(1082), L"7");
}

// ---- the system's property frame ----

TEST_F(PageTest, SystemFrameOpensThePages) {
    const UINT_PTR timer = CancelFrameWhenShown();
    FakeVelkor cam;
    IUnknown* obj = static_cast<IVelkor*>(&cam);
    // The frame creates the pages through COM: register our factories for this process.
    struct Factory final : IClassFactory {
        dsb::CreateFunction create;
        explicit Factory(dsb::CreateFunction c) : create(c) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
            *ppv = (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) ? this : nullptr;
            return *ppv ? S_OK : E_NOINTERFACE;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
        ULONG STDMETHODCALLTYPE Release() override { return 1; }
        HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
            HRESULT hr = S_OK;
            dsb::CUnknown* o = create(outer, &hr);
            if (!o) return hr;
            hr = o->NonDelegatingQueryInterface(iid, ppv);
            o->NonDelegatingRelease();
            return hr;
        }
        HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
    };
    Factory expo(pages::CExposurePropertyPage::CreateInstance),
        color(pages::CColorRgbPropertyPage::CreateInstance);
    DWORD c1 = 0, c2 = 0;
    CoRegisterClassObject(CLSID_LumivexExposurePage, &expo, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &c1);
    CoRegisterClassObject(CLSID_LumivexColorRgbPage, &color, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &c2);
    CLSID list[] = {CLSID_LumivexExposurePage, CLSID_LumivexColorRgbPage};
    const HRESULT hr = OleCreatePropertyFrame(nullptr, 0, 0, L"Lumivex", 1, &obj, 2, list, 0, 0, nullptr);
    KillTimer(nullptr, timer);
    CoRevokeClassObject(c1);
    CoRevokeClassObject(c2);
    EXPECT_EQ(hr, S_OK);
    EXPECT_TRUE(FrameShown());
    EXPECT_EQ(cam.refs.load(), 0); // every page let the camera go
}

// ---- screenshots (for people to look at; nothing is compared) ----

bool SaveWindow(HWND window, const std::string& path) {
    RECT r{};
    GetWindowRect(window, &r);
    const int w = r.right - r.left, hgt = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = hgt;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, w, hgt, screen, r.left, r.top, SRCCOPY);
    SelectObject(mem, old);
    const DWORD stride = ((w * 3 + 3) & ~3u);
    BITMAPFILEHEADER fh{};
    fh.bfType = 0x4d42;
    fh.bfOffBits = sizeof fh + sizeof(BITMAPINFOHEADER);
    fh.bfSize = fh.bfOffBits + stride * hgt;
    FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = false;
    if (f) {
        ok = std::fwrite(&fh, sizeof fh, 1, f) == 1 &&
             std::fwrite(&bi.bmiHeader, sizeof bi.bmiHeader, 1, f) == 1 &&
             std::fwrite(bits, stride * hgt, 1, f) == 1;
        std::fclose(f);
    }
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return ok;
}

TEST(Screenshots, EveryPage) {
    ComApartment com;
    const char* dir = std::getenv("LUMIVEX_SCREENSHOTS");
    if (!dir || !*dir) GTEST_SKIP() << "LUMIVEX_SCREENSHOTS not set";
    CreateDirectoryA(dir, nullptr);
    const char* lang = std::getenv("LUMIVEX_PAGE_LANG");
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    struct Page {
        const char* name;
        dsb::CreateFunction create;
        const wchar_t* title[2]; // English, German
    } list[] = {{"size10", pages::CSize10PropertyPage::CreateInstance, {L"Size", L"Größe"}},
                {"size20", pages::CSize20PropertyPage::CreateInstance, {L"Size", L"Größe"}},
                {"size30", pages::CSize30PropertyPage::CreateInstance, {L"Size", L"Größe"}},
                {"size40", pages::CSize40PropertyPage::CreateInstance, {L"Size", L"Größe"}},
                {"size22", pages::CSize22PropertyPage::CreateInstance, {L"Size", L"Größe"}},
                {"size33", pages::CSize33PropertyPage::CreateInstance, {L"Size", L"Größe"}},
                {"size88", pages::CSize88PropertyPage::CreateInstance, {L"Size", L"Größe"}},
                {"exposure", pages::CExposurePropertyPage::CreateInstance, {L"Exposure", L"Belichtung"}},
                {"color", pages::CColorRgbPropertyPage::CreateInstance, {L"Color", L"Farbe"}}};
    for (const auto& p : list) {
        Hosted h(p.create);
        h.cam.resolutions.resize(8, {3096, 2080});
        h.cam.stillCount = 2;
        ASSERT_EQ(h.Open(), S_OK) << p.name;
        EXPECT_EQ(h.title, p.title[lang && std::string(lang) == "de" ? 1 : 0]) << p.name;
        // The frame shows the page at its size, titled as the frame would title its tab.
        SetWindowTextW(h.frame, h.title.c_str());
        RECT want{0, 0, h.size.cx, h.size.cy};
        AdjustWindowRectEx(&want, WS_OVERLAPPEDWINDOW, FALSE, WS_EX_CONTROLPARENT);
        SetWindowPos(h.frame, HWND_TOP, 20, 20, want.right - want.left, want.bottom - want.top,
                     SWP_SHOWWINDOW);
        RedrawWindow(h.frame, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        Pump();
        Sleep(100);
        Pump();
        const std::string path =
            std::string(dir) + "/" + p.name + "_" + (lang ? lang : "en") + "_" + std::to_string(dpi) + ".bmp";
        EXPECT_TRUE(SaveWindow(h.frame, path)) << path;
    }
}

} // namespace
