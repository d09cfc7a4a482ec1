// The pages against the real filter: the module registered, its filter made through COM with the first
// simulated camera of LUMIVEX_SIMULATE (a Kelp1), a second filter through the module's DshowOpenCamera on the
// second (a model with conversion gain), the pages the filters and the preview pin list made through COM from
// their class ids, activated in a frame of the test's own, driven by messages; the camera's settings, read
// back through the filter, change. The system's property frame opens the filter's pages.
#include "camera/velkor_interfaces.h"
#include "dshow/guids.h"
#include "pages/gui/preset_page.h"
#include "pages/model/roi_geometry.h"
#include "tests/pages_gui/win/page_host.h"
#include "tests/pages_gui/win/preset_seams.h"

#include <gtest/gtest.h>

#include <commctrl.h>
#include <dshow.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace pagetest;

std::wstring ModulePath() {
    std::string source = LUMIVEX_MODULE_FILE;
    if (!source.empty() && source[0] == '/') source = "Z:" + source;
    std::replace(source.begin(), source.end(), '/', '\\');
    return std::wstring(source.begin(), source.end());
}

template <class T> void Release(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

std::vector<CLSID> PagesOf(IUnknown* object) {
    std::vector<CLSID> list;
    ISpecifyPropertyPages* spec = nullptr;
    if (FAILED(object->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&spec))))
        return list;
    CAUUID pages{};
    if (SUCCEEDED(spec->GetPages(&pages))) {
        list.assign(pages.pElems, pages.pElems + pages.cElems);
        CoTaskMemFree(pages.pElems);
    }
    spec->Release();
    return list;
}

// The registered module's filter on the simulated camera, and its camera interface.
class RealFilter : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        module_ = LoadLibraryW(ModulePath().c_str());
        ASSERT_NE(module_, nullptr);
        auto reg = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
            reinterpret_cast<void*>(GetProcAddress(module_, "DllRegisterServer")));
        ASSERT_TRUE(reg);
        ASSERT_EQ(reg(), S_OK);
    }
    static void TearDownTestSuite() {
        auto unreg = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
            reinterpret_cast<void*>(GetProcAddress(module_, "DllUnregisterServer")));
        if (unreg) unreg();
    }
    void SetUp() override {
        ASSERT_EQ(CoCreateInstance(CLSID_Lumivex, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&filter)),
                  S_OK)
            << "LUMIVEX_SIMULATE must name a Kelp camera";
        ASSERT_EQ(filter->QueryInterface(IID_IVelkor, reinterpret_cast<void**>(&cam)), S_OK);
        frame = MakeFrame(L"real filter");
    }
    void TearDown() override {
        Close();
        if (frame) ReleaseFrame(frame);
        Release(cam);
        Release(filter);
        Pump();
    }
    // Makes the page of `clsid` through COM and activates it on `object` in the frame.
    void Open(const CLSID& clsid, IUnknown* object) {
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                                   reinterpret_cast<void**>(&page)),
                  S_OK);
        page->SetPageSite(&site);
        PROPPAGEINFO info{};
        ASSERT_EQ(page->GetPageInfo(&info), S_OK);
        CoTaskMemFree(info.pszTitle);
        CoTaskMemFree(info.pszDocString);
        CoTaskMemFree(info.pszHelpFile);
        ASSERT_EQ(page->SetObjects(1, &object), S_OK);
        RECT r{0, 0, info.size.cx, info.size.cy};
        ASSERT_EQ(page->Activate(frame, &r, FALSE), S_OK);
        Pump();
        window = GetWindow(frame, GW_CHILD);
        ASSERT_NE(window, nullptr);
    }
    void Close() {
        if (!page) return;
        page->Deactivate();
        page->SetObjects(0, nullptr);
        page->SetPageSite(nullptr);
        Release(page);
        window = nullptr;
    }
    HWND Item(int id) const { return GetDlgItem(window, id); }
    // The user drags the mouse over a control through the given points (client coordinates).
    void Drag(int id, const std::vector<POINT>& path) {
        DragOn(Item(id), path);
        Pump();
    }
    void Slide(int id, int pos) {
        SendMessageW(Item(id), TBM_SETPOS, TRUE, pos);
        SendMessageW(window, WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, pos),
                     reinterpret_cast<LPARAM>(Item(id)));
        Pump();
    }

    static HMODULE module_;
    IBaseFilter* filter = nullptr;
    IVelkor* cam = nullptr;
    IPropertyPage* page = nullptr;
    Site site;
    HWND frame = nullptr;
    HWND window = nullptr;
};
HMODULE RealFilter::module_ = nullptr;

struct Apartment : ::testing::Environment {
    void SetUp() override { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    void TearDown() override { CoUninitialize(); }
};
const ::testing::Environment* const kApartment = ::testing::AddGlobalTestEnvironment(new Apartment);

TEST_F(RealFilter, FilterListsThePagesThatExist) {
    const std::vector<CLSID> pages = PagesOf(filter);
    // A colour camera with a cooler and a fan: exposure, ROI, colour, histogram, cooling, (conversion gain,)
    // one colour misc page, presets.
    ASSERT_GE(pages.size(), 7u);
    ASSERT_LE(pages.size(), 8u);
    EXPECT_TRUE(IsEqualCLSID(pages[0], CLSID_LumivexExposurePage));
    EXPECT_TRUE(IsEqualCLSID(pages[1], CLSID_LumivexRoiPage));
    EXPECT_TRUE(IsEqualCLSID(pages[2], CLSID_LumivexColorRgbPage));
    EXPECT_TRUE(IsEqualCLSID(pages[3], CLSID_LumivexHistogramPage));
    EXPECT_TRUE(IsEqualCLSID(pages[4], CLSID_LumivexCoolingPage));
    const CLSID& misc = pages[pages.size() - 2];
    EXPECT_TRUE(IsEqualCLSID(misc, CLSID_LumivexMisc4AscomPage) ||
                IsEqualCLSID(misc, CLSID_LumivexMisc4BitDepthAscomPage) ||
                IsEqualCLSID(misc, CLSID_LumivexMisc5AscomPage) ||
                IsEqualCLSID(misc, CLSID_LumivexMisc5BitDepthAscomPage));
    EXPECT_TRUE(IsEqualCLSID(pages.back(), CLSID_LumivexPresetPage));
    IPin* preview = nullptr;
    ASSERT_EQ(filter->FindPin(L"Preview", &preview), S_OK);
    const std::vector<CLSID> pinPages = PagesOf(preview);
    preview->Release();
    ASSERT_EQ(pinPages.size(), 1u); // three resolutions, no stills
    EXPECT_TRUE(IsEqualCLSID(pinPages[0], CLSID_LumivexSize30Page));
}

TEST_F(RealFilter, ExposurePageSetsTheCameraExposure) {
    std::uint32_t before = 0, minimum = 0, maximum = 0, def = 0;
    ASSERT_EQ(cam->get_ExpoTime(&before), S_OK);
    ASSERT_EQ(cam->get_ExpoTimeRange(&minimum, &maximum, &def), S_OK);
    Open(CLSID_LumivexExposurePage, filter);
    const int low = static_cast<int>(SendMessageW(Item(1051), TBM_GETRANGEMIN, 0, 0));
    Slide(1051, low);
    std::uint32_t now = 0;
    ASSERT_EQ(cam->get_ExpoTime(&now), S_OK);
    EXPECT_EQ(now, minimum); // the slider's left end is the camera's shortest time
    Close();
    cam->put_ExpoTime(before);
}

TEST_F(RealFilter, ColourPageSetsTheCameraHue) {
    Open(CLSID_LumivexColorRgbPage, filter);
    Slide(1156, 40);
    std::int32_t hue = 0;
    ASSERT_EQ(cam->get_Hue(&hue), S_OK);
    EXPECT_EQ(hue, 40);
    Slide(1156, 0);
    ASSERT_EQ(cam->get_Hue(&hue), S_OK);
    EXPECT_EQ(hue, 0);
}

TEST_F(RealFilter, HistogramPageDefaultsReachTheCamera) {
    std::uint16_t low[4] = {}, high[4] = {};
    ASSERT_EQ(cam->put_LevelRange(std::array<std::uint16_t, 4>{10, 20, 30, 40}.data(),
                                  std::array<std::uint16_t, 4>{200, 210, 220, 230}.data()),
              S_OK);
    Open(CLSID_LumivexHistogramPage, filter);
    SendMessageW(Item(1019), BM_CLICK, 0, 0); // Defaults
    Pump();
    ASSERT_EQ(cam->get_LevelRange(low, high), S_OK);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(low[i], 0) << i;
        EXPECT_EQ(high[i], 255) << i;
    }
}

TEST_F(RealFilter, MiscPageFlipsTheCamerasImage) {
    const std::vector<CLSID> pages = PagesOf(filter);
    ASSERT_GE(pages.size(), 2u);
    std::int32_t before = 0, after = 0;
    ASSERT_EQ(cam->get_HFlip(&before), S_OK);
    Open(pages[pages.size() - 2], filter); // the misc page the filter lists
    SendMessageW(Item(1222), BM_CLICK, 0, 0);
    Pump();
    ASSERT_EQ(cam->get_HFlip(&after), S_OK);
    EXPECT_NE(after, before);
    SendMessageW(Item(1222), BM_CLICK, 0, 0);
    Pump();
    ASSERT_EQ(cam->get_HFlip(&after), S_OK);
    EXPECT_EQ(after, before);
}

TEST_F(RealFilter, CoolingPageSwitchesTheCoolerAndSetsTheFan) {
    Open(CLSID_LumivexCoolingPage, filter);
    SendMessageW(Item(1036), BM_CLICK, 0, 0); // cooler on
    Pump();
    std::int32_t on = 0;
    ASSERT_EQ(cam->get_TEC(&on), S_OK);
    EXPECT_EQ(on, 1);
    Slide(1445, 1);
    std::uint16_t fan = 0;
    ASSERT_EQ(cam->get_Fan(&fan), S_OK);
    EXPECT_EQ(fan, 1);
    SendMessageW(Item(1038), BM_CLICK, 0, 0); // cooler off
    Pump();
    ASSERT_EQ(cam->get_TEC(&on), S_OK);
    EXPECT_EQ(on, 0);
}

TEST_F(RealFilter, SizePageOfThePreviewPinSelectsTheResolution) {
    IPin* preview = nullptr;
    ASSERT_EQ(filter->FindPin(L"Preview", &preview), S_OK);
    std::uint32_t before = 0;
    ASSERT_EQ(cam->get_eSize(&before), S_OK);
    Open(CLSID_LumivexSize30Page, preview);
    wchar_t text[64] = {};
    GetWindowTextW(Item(1034), text, 64);
    EXPECT_STREQ(text, L"4640 * 3506");
    SendMessageW(Item(1036), BM_CLICK, 0, 0);
    Pump();
    EXPECT_EQ(page->Apply(), S_OK);
    std::uint32_t index = 0;
    ASSERT_EQ(cam->get_eSize(&index), S_OK);
    EXPECT_EQ(index, 2u);
    Close();
    preview->Release();
    cam->put_eSize(before);
}

TEST_F(RealFilter, SystemFrameOpensThePagesOfTheFilter) {
    const UINT_PTR timer = CancelFrameWhenShown();
    std::vector<CLSID> pages = PagesOf(filter);
    IUnknown* object = filter;
    const HRESULT hr = OleCreatePropertyFrame(nullptr, 0, 0, L"Lumivex", 1, &object,
                                              static_cast<ULONG>(pages.size()), pages.data(), 0, 0, nullptr);
    KillTimer(nullptr, timer);
    EXPECT_EQ(hr, S_OK);
    EXPECT_TRUE(FrameShown());
}

// A rectangle drawn and then moved on the ROI page becomes the camera's measurement rectangle for auto
// exposure, white balance and black balance; the rectangle blinks while the page is open.
TEST_F(RealFilter, RoiPageSetByDraggingReachesTheCamera) {
    RECT before{};
    ASSERT_EQ(cam->get_AllRects(&before), S_OK);
    std::int32_t w = 0, h = 0, hflip = 0, vflip = 0;
    ASSERT_EQ(cam->get_Size(&w, &h), S_OK);
    ASSERT_EQ(cam->get_HFlip(&hflip), S_OK);
    ASSERT_EQ(cam->get_VFlip(&vflip), S_OK);
    const pages::Flips flips{hflip != 0, vflip != 0};
    Open(CLSID_LumivexRoiPage, filter);
    std::int32_t blink = 0;
    ASSERT_EQ(cam->get_AERectBlink(&blink), S_OK);
    EXPECT_EQ(blink, 1);
    RECT client{};
    GetClientRect(Item(1041), &client);
    const pages::RoiLayout layout = pages::MakeRoiLayout(w, h, client.right, client.bottom);
    ASSERT_TRUE(layout.Usable());
    const pages::IntRect& im = layout.image;
    const auto readBack = [&](const char* what) {
        RECT all{}, ae{}, bb{};
        EXPECT_EQ(cam->get_AllRects(&all), S_OK);
        EXPECT_EQ(cam->get_AERect(&ae), S_OK);
        EXPECT_EQ(cam->get_ABBRect(&bb), S_OK);
        EXPECT_TRUE(ae.left == all.left && ae.top == all.top && ae.right == all.right &&
                    ae.bottom == all.bottom)
            << what;
        EXPECT_TRUE(bb.left == all.left && bb.top == all.top && bb.right == all.right &&
                    bb.bottom == all.bottom)
            << what;
        return pages::IntRect{all.left, all.top, all.right, all.bottom};
    };

    // A new rectangle drawn from the lower right to the middle of the image.
    const POINT a{im.left + (im.right - im.left) * 3 / 4, im.top + (im.bottom - im.top) * 3 / 4};
    const POINT b{im.left + (im.right - im.left) / 2 + 3, im.top + (im.bottom - im.top) / 2 + 3};
    Drag(1041, {a, {a.x - 10, a.y - 10}, b});
    const auto drawn = pages::DragRoi(layout, pages::RoiHit::Draw, {}, a.x, a.y, b.x, b.y, flips);
    ASSERT_TRUE(drawn.has_value());
    EXPECT_EQ(readBack("drawn"), *drawn);

    // Moved by its middle towards the upper left: same size, shifted by the drag.
    const pages::IntRect shown = pages::RectToCanvas(layout, *drawn, flips);
    const POINT mid{(shown.left + shown.right) / 2, (shown.top + shown.bottom) / 2};
    const POINT to{mid.x - 40, mid.y - 30};
    Drag(1041, {mid, {mid.x - 20, mid.y - 15}, to});
    const auto moved = pages::DragRoi(layout, pages::RoiHit::Move, *drawn, mid.x, mid.y, to.x, to.y, flips);
    ASSERT_TRUE(moved.has_value());
    const pages::IntRect now = readBack("moved");
    EXPECT_EQ(now, *moved);
    EXPECT_EQ(now.right - now.left, drawn->right - drawn->left);
    EXPECT_LT(now.left, drawn->left);

    Close();
    ASSERT_EQ(cam->get_AERectBlink(&blink), S_OK);
    EXPECT_EQ(blink, 0);
    cam->put_AllRects(&before);
}

// The conversion-gain page on a second simulated camera, a model with conversion gain but without its HDR
// mode: the page shows the camera's mode, a choice reaches the camera's option, HDR stays disabled.
TEST_F(RealFilter, ConversionGainPageChoosesTheCamerasMode) {
    const auto open = reinterpret_cast<IUnknown*(__stdcall*)(unsigned)>(
        reinterpret_cast<void*>(GetProcAddress(module_, "DshowOpenCamera")));
    ASSERT_TRUE(open);
    IUnknown* second = open(1);
    ASSERT_NE(second, nullptr) << "LUMIVEX_SIMULATE must name a second camera with conversion gain";
    IVelkor* other = nullptr;
    ASSERT_EQ(second->QueryInterface(IID_IVelkor, reinterpret_cast<void**>(&other)), S_OK);
    const std::vector<CLSID> pages = PagesOf(second);
    EXPECT_NE(std::find_if(pages.begin(), pages.end(),
                           [](const CLSID& c) { return IsEqualCLSID(c, CLSID_LumivexCgPage) != FALSE; }),
              pages.end());
    constexpr std::uint32_t kCg = 25;
    std::int32_t mode = -1;
    ASSERT_GE(other->put_Option(kCg, 1), 0);
    Open(CLSID_LumivexCgPage, second);
    EXPECT_EQ(IsDlgButtonChecked(window, 1034), BST_CHECKED); // HCG, as the camera has it
    EXPECT_FALSE(IsWindowEnabled(Item(1036)));
    SendMessageW(Item(1035), BM_CLICK, 0, 0); // LCG
    Pump();
    ASSERT_EQ(other->get_Option(kCg, &mode), S_OK);
    EXPECT_EQ(mode, 0);
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(1036, BN_CLICKED), reinterpret_cast<LPARAM>(Item(1036)));
    Pump();
    ASSERT_EQ(other->get_Option(kCg, &mode), S_OK);
    EXPECT_EQ(mode, 0);                       // no HDR on this model
    SendMessageW(Item(1034), BM_CLICK, 0, 0); // HCG
    Pump();
    ASSERT_EQ(other->get_Option(kCg, &mode), S_OK);
    EXPECT_EQ(mode, 1);
    Close();
    Release(other);
    Release(second);
}

// The preset page (this program's copy of it, so that its questions go through the test's answers) on the
// registered filter: a preset saved, exported to a file, removed, imported back and loaded.
TEST_F(RealFilter, PresetPageSavesExportsImportsAndLoads) {
    IVelkorPreset* presets = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_IVelkorPreset, reinterpret_cast<void**>(&presets)), S_OK);
    presets->put_Presets(nullptr, 0); // presets persist with the camera: start from none
    ASSERT_EQ(presets->get_PresetCount(), 0);
    std::uint16_t speed = 0;
    std::int32_t hue = 0;
    ASSERT_EQ(cam->put_Speed(1), S_OK);
    ASSERT_EQ(cam->put_Hue(30), S_OK);
    {
        Seams seams;
        Hosted h(pages::CPresetPropertyPage::CreateInstance);
        ASSERT_EQ(h.OpenOn(filter), S_OK);
        ASSERT_EQ(Rows(h), 1);
        g_names = {L"dusk"};
        h.Click(1112); // Save
        EXPECT_EQ(Names(h), std::vector<std::wstring>{L"dusk"});
        EXPECT_EQ(presets->get_PresetCount(), 1);

        const std::wstring file = TempPgt("real-filter.pgt");
        g_filePath = file;
        h.Click(1117); // Export
        EXPECT_EQ(std::filesystem::file_size(file), 148u + 480u);
        Select(h, 1);
        h.Click(1121); // Remove
        EXPECT_EQ(presets->get_PresetCount(), 0);
        EXPECT_EQ(Rows(h), 1);
        h.Click(1116); // Import
        EXPECT_EQ(Names(h), std::vector<std::wstring>{L"dusk"});
        EXPECT_EQ(presets->get_PresetCount(), 1);

        ASSERT_EQ(cam->put_Speed(2), S_OK);
        ASSERT_EQ(cam->put_Hue(-20), S_OK);
        Select(h, 1);
        h.Click(1113); // Load
        std::filesystem::remove(file);
    }
    ASSERT_EQ(cam->get_Speed(&speed), S_OK);
    EXPECT_EQ(speed, 1);
    ASSERT_EQ(cam->get_Hue(&hue), S_OK);
    EXPECT_EQ(hue, 30);
    presets->put_Presets(nullptr, 0);
    Release(presets);
    cam->put_Hue(0);
}

} // namespace
