// The misc, cooling, conversion-gain and preset pages in real windows against the fake camera: what their
// controls show and write, the cooling page's typed target and dirty state, and every preset operation with
// the name dialog, the file dialogs and the message boxes answered through their seams.
#include "dshow/guids.h"
#include "pages/gui/cooling_pages.h"
#include "pages/gui/exposure_page.h"
#include "pages/gui/misc_pages.h"
#include "pages/gui/page_messages.h"
#include "pages/gui/preset_page.h"
#include "pages/mui_win/mui.h"
#include "tests/pages_gui/win/page_host.h"
#include "tests/pages_gui/win/preset_seams.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <clocale>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using pagetest::ComApartment;
using pagetest::FakeVelkor;
using pagetest::g_boxes;
using pagetest::g_lastBox;
using pagetest::Hosted;
using pagetest::PageTest;
using pagetest::Pump;
using namespace pagetest; // the preset page's answers and list readers

bool Checked(const Hosted& h, int id) {
    return IsDlgButtonChecked(h.impl->Window(), id) == BST_CHECKED;
}
int RangeMax(const Hosted& h, int id) {
    return static_cast<int>(SendMessageW(h.Item(id), TBM_GETRANGEMAX, 0, 0));
}

// ---- misc pages ----

TEST_F(PageTest, MiscPageShowsAndWritesEveryControl) {
    Hosted h(pages::CMisc5BitDepthAscomPropertyPage::CreateInstance);
    h.cam.maxBitDepth = 14;
    h.cam.hflip = 1;
    ASSERT_EQ(h.Open(), S_OK);
    EXPECT_TRUE(h.cam.writes.empty());
    EXPECT_EQ(h.Text(1003), L"8 Bits");
    EXPECT_EQ(h.Text(1002), L"14 Bits");
    EXPECT_TRUE(Checked(h, 1002));
    EXPECT_EQ(RangeMax(h, 1445), 4);
    EXPECT_EQ(h.Pos(1445), 2);
    EXPECT_TRUE(Checked(h, 1007));
    EXPECT_TRUE(Checked(h, 1222));
    EXPECT_FALSE(Checked(h, 1223));
    EXPECT_TRUE(Checked(h, 1321));
    EXPECT_TRUE(Checked(h, 1472));
    struct Click {
        int id;
        const char* write;
    } clicks[] = {{1008, "put_Chrome 1"},   {1007, "put_Chrome 0"},   {1222, "put_HFlip 0"},
                  {1223, "put_VFlip 1"},    {1320, "put_Skip 0"},     {1321, "put_Skip 1"},
                  {1472, "put_Option56 0"}, {1003, "put_BitDepth 0"}, {1002, "put_BitDepth 1"}};
    for (const auto& c : clicks) {
        h.cam.writes.clear();
        h.Click(c.id);
        ASSERT_EQ(h.cam.writes.size(), 1u) << c.id;
        EXPECT_EQ(h.cam.writes[0], c.write);
    }
}

// Speed levels above 255 reach the camera whole; a camera without speeds has a one-position trackbar.
TEST_F(PageTest, MiscSpeedLevelsAreNotCutToEightBits) {
    {
        Hosted h(pages::CMisc4AscomPropertyPage::CreateInstance);
        h.cam.maxSpeed = 300;
        ASSERT_EQ(h.Open(), S_OK);
        EXPECT_EQ(RangeMax(h, 1445), 300);
        h.Slide(1445, 300);
        h.Slide(1445, 256);
        EXPECT_EQ(h.cam.writes, (std::vector<std::string>{"put_Speed 300", "put_Speed 256"}));
        EXPECT_EQ(h.Item(1003), nullptr); // no bit-depth controls on this template
    }
    Hosted h(pages::CMisc2PropertyPage::CreateInstance);
    h.cam.maxSpeed = 0;
    h.cam.options.erase(56);
    ASSERT_EQ(h.Open(), S_OK);
    EXPECT_EQ(RangeMax(h, 1445), 0);
    EXPECT_FALSE(IsWindowVisible(h.Item(1472))); // no low-noise option
}

TEST_F(PageTest, MiscContrastAndGamma) {
    Hosted h(pages::CMisc2BitDepthPropertyPage::CreateInstance);
    ASSERT_EQ(h.Open(), S_OK);
    EXPECT_EQ(h.Pos(1075), 7);
    EXPECT_EQ(h.Text(1071), L"0.90");
    h.Slide(1074, 20);
    EXPECT_EQ(h.Text(1071), L"0.20");
    h.Slide(1075, -100);
    EXPECT_EQ(h.Pos(1075), -100);
    h.Click(1023);
    EXPECT_EQ(h.cam.writes, (std::vector<std::string>{"put_Gamma 20", "put_Contrast -100", "put_Contrast 0",
                                                      "put_Gamma 100"}));
    EXPECT_EQ(h.Text(1071), L"1.00");
    EXPECT_EQ(h.Text(1072), L"0");
}

// The misc and exposure pages in one frame: 8-bit output narrows the exposure page's black-level range.
TEST_F(PageTest, BitDepthSwitchReachesTheExposurePage) {
    Hosted misc(pages::CMisc2BitDepthPropertyPage::CreateInstance);
    Hosted expo(pages::CExposurePropertyPage::CreateInstance);
    ASSERT_EQ(misc.Open(), S_OK);
    ASSERT_EQ(expo.Open(misc.frame, &misc.cam), S_OK);
    EXPECT_EQ(RangeMax(expo, 1056), 496);
    misc.Click(1003);
    Pump();
    EXPECT_EQ(RangeMax(expo, 1056), 31);
    misc.Click(1002);
    Pump();
    EXPECT_EQ(RangeMax(expo, 1056), 496);
    expo.page->Deactivate();
}

// ---- cooling page ----

TEST_F(PageTest, CoolingPageStatusTargetAndDirtyState) {
    Hosted h(pages::CCoolingPropertyPage::CreateInstance);
    ASSERT_EQ(h.Open(), S_OK);
    EXPECT_TRUE(h.cam.writes.empty());
    EXPECT_EQ(h.Text(1450), L"Current Temperature: -9.8");
    EXPECT_EQ(h.Text(1454), L"Cooling Power: 49.2");
    EXPECT_EQ(h.Text(1044), L"-10.0");
    EXPECT_TRUE(Checked(h, 1036));
    EXPECT_EQ(RangeMax(h, 1445), 3);
    EXPECT_EQ(h.Pos(1445), 1);
    EXPECT_EQ(RangeMax(h, 1444), 5);
    EXPECT_EQ(h.Pos(1444), 2);
    EXPECT_EQ(h.page->IsPageDirty(), S_FALSE);

    // Each tick of the timer reads the status again; a failed read empties the temperature line, a full
    // scale of 0 leaves the power line alone.
    h.cam.temperature = -120;
    h.cam.options[32] = 61;
    SendMessageW(h.impl->Window(), WM_TIMER, pages::CCoolingPropertyPage::kStatusTimer, 0);
    EXPECT_EQ(h.Text(1450), L"Current Temperature: -12.0");
    EXPECT_EQ(h.Text(1454), L"Cooling Power: 100.0");
    h.cam.temperatureAnswer = E_FAIL;
    h.cam.options[33] = 0;
    SendMessageW(h.impl->Window(), WM_TIMER, pages::CCoolingPropertyPage::kStatusTimer, 0);
    EXPECT_EQ(h.Text(1450), L"");
    EXPECT_EQ(h.Text(1454), L"Cooling Power: 100.0");

    // Typing makes the page dirty once; Apply writes the target and clears it.
    MuiSetMessageBoxHandler(pagetest::CountBox);
    SetWindowTextW(h.Item(1044), L"-30.05");
    SetWindowTextW(h.Item(1044), L"-30.05");
    EXPECT_EQ(h.site.dirtyCalls, 1);
    EXPECT_EQ(h.page->IsPageDirty(), S_OK);
    EXPECT_EQ(h.page->Apply(), S_OK);
    EXPECT_EQ(h.cam.writes, (std::vector<std::string>{"put_TECTarget -300"}));
    EXPECT_EQ(h.page->IsPageDirty(), S_FALSE);

    // Refused texts: a message, nothing written, the page stays dirty.
    struct Case {
        const wchar_t* text;
        const wchar_t* message;
    } cases[] = {{L"-30.1", L"The input value is out of range [-30.0, 30.0]."},
                 {L"1e400", L"The input value is out of range [-30.0, 30.0]."},
                 {L"abc", L"The input value is invalid."},
                 {L"12,5", L"The input value is invalid."},
                 {L"inf", L"The input value is invalid."},
                 {L"nan", L"The input value is invalid."}};
    h.cam.writes.clear();
    for (const auto& c : cases) {
        g_boxes = 0;
        SetWindowTextW(h.Item(1044), c.text);
        EXPECT_EQ(h.page->Apply(), E_UNEXPECTED) << c.text;
        EXPECT_EQ(g_boxes, 1) << c.text;
        EXPECT_EQ(g_lastBox, c.message) << c.text;
        EXPECT_EQ(h.page->IsPageDirty(), S_OK);
    }
    EXPECT_TRUE(h.cam.writes.empty());

    // A host program whose C run time writes numbers with a decimal comma: the range keeps the page's full
    // stops.
    {
        const std::string host = std::setlocale(LC_ALL, nullptr);
        ASSERT_NE(std::setlocale(LC_ALL, "German_Germany.1252"), nullptr);
        wchar_t probe[16] = {};
        std::swprintf(probe, 16, L"%.1f", 1.5);
        g_boxes = 0;
        SetWindowTextW(h.Item(1044), L"30.1");
        EXPECT_EQ(h.page->Apply(), E_UNEXPECTED);
        std::setlocale(LC_ALL, host.c_str());
        EXPECT_STREQ(probe, L"1,5"); // the host's locale was in force
        EXPECT_EQ(g_boxes, 1);
        EXPECT_EQ(g_lastBox, L"The input value is out of range [-30.0, 30.0].");
    }

    // Enter applies the text as well.
    SetWindowTextW(h.Item(1044), L"-5");
    SendMessageW(h.Item(1044), WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_EQ(h.cam.writes, (std::vector<std::string>{"put_TECTarget -50"}));

    // With the cooler off, Enter writes and shows nothing.
    h.cam.writes.clear();
    g_boxes = 0;
    h.Click(1038);
    EXPECT_FALSE(IsWindowEnabled(h.Item(1044)));
    SetWindowTextW(h.Item(1044), L"abc");
    SendMessageW(h.Item(1044), WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_EQ(h.cam.writes, (std::vector<std::string>{"put_TEC 0"}));
    EXPECT_EQ(g_boxes, 0);
    MuiSetMessageBoxHandler(nullptr);

    // The fan and the cooler depend on each other in the camera: the page follows.
    h.Click(1036);
    EXPECT_TRUE(IsWindowEnabled(h.Item(1044)));
    h.Slide(1445, 0);
    EXPECT_TRUE(Checked(h, 1038));
    EXPECT_FALSE(IsWindowEnabled(h.Item(1044)));
    h.Slide(1444, 4);
    EXPECT_EQ(h.cam.writes,
              (std::vector<std::string>{"put_TEC 0", "put_TEC 1", "put_Fan 0", "put_Option55 4"}));
}

TEST_F(PageTest, CoolingPageWithoutFanCoolerOrHeater) {
    Hosted h(pages::CCoolingPropertyPage::CreateInstance);
    h.cam.fanAnswer = E_NOTIMPL;
    h.cam.tecAnswer = E_NOTIMPL;
    h.cam.options.erase(54);
    ASSERT_EQ(h.Open(), S_OK);
    for (const int id : {1445, 1036, 1038, 1044, 1444})
        EXPECT_FALSE(IsWindowEnabled(h.Item(id))) << id;
    EXPECT_EQ(h.Text(1044), L"");
    h.Click(1036);
    EXPECT_TRUE(h.cam.writes.empty());
}

// ---- conversion-gain page ----

TEST_F(PageTest, ConversionGainButtons) {
    {
        Hosted h(pages::CCgPropertyPage::CreateInstance);
        h.cam.options[25] = 2;
        ASSERT_EQ(h.Open(), S_OK);
        EXPECT_TRUE(Checked(h, 1036));
        EXPECT_TRUE(IsWindowEnabled(h.Item(1036)));
        h.Click(1034);
        h.Click(1035);
        h.Click(1036);
        EXPECT_EQ(h.cam.writes,
                  (std::vector<std::string>{"put_Option25 1", "put_Option25 0", "put_Option25 2"}));
        h.cam.options[25] = 1;
        pages::PostToPagesOfFrame(h.impl->Window(), pages::WM_PAGE_REFRESH);
        Pump();
        EXPECT_TRUE(Checked(h, 1034));
    }
    Hosted h(pages::CCgPropertyPage::CreateInstance);
    h.cam.modelFlags = ModelFlag::ConvGain;
    ASSERT_EQ(h.Open(), S_OK);
    EXPECT_FALSE(IsWindowEnabled(h.Item(1036)));
    SendMessageW(h.impl->Window(), WM_COMMAND, MAKEWPARAM(1036, BN_CLICKED), 0);
    EXPECT_TRUE(h.cam.writes.empty());
}

// ---- preset page ----

// Presets saved, renamed, moved, exported to a file, removed, imported back and loaded, with the refusals
// the page shows.
TEST_F(PageTest, PresetPageOperations) {
    Seams seams;
    Hosted h(pages::CPresetPropertyPage::CreateInstance);
    Hosted misc(pages::CMisc4AscomPropertyPage::CreateInstance);
    ASSERT_EQ(h.Open(), S_OK);
    ASSERT_EQ(misc.Open(h.frame, &h.cam), S_OK);
    ASSERT_EQ(Rows(h), 1);
    EXPECT_EQ(Cell(h, 0, 0), L"1");
    EXPECT_EQ(Cell(h, 0, 1), L"Factory Settings");
    EXPECT_FALSE(Enabled(h, 1117)); // nothing to export
    EXPECT_FALSE(Enabled(h, 1113));

    // Save: the dialog starts empty, refuses an empty name and keeps 127 characters of a longer one.
    g_names = {L"night"};
    h.Click(1112);
    EXPECT_EQ(g_nameShown, L"");
    EXPECT_TRUE(g_emptyNameKeptOpen);
    h.cam.speed = 3;
    const std::wstring longName(127, L'x');
    g_names = {longName + L"yyy"};
    h.Click(1112);
    EXPECT_EQ(Names(h), (std::vector<std::wstring>{L"night", longName}));
    EXPECT_EQ(Cell(h, 2, 0), L"3");
    EXPECT_TRUE(Enabled(h, 1117));

    // Rename: the dialog shows the name; a name another preset has is refused without a write.
    Select(h, 2);
    EXPECT_TRUE(Enabled(h, 1120) && Enabled(h, 1118) && Enabled(h, 1119));
    h.cam.writes.clear();
    g_boxes = 0;
    g_names = {L"night"};
    h.Click(1120);
    EXPECT_EQ(g_nameShown, longName);
    EXPECT_EQ(g_boxes, 1);
    EXPECT_EQ(g_lastBox, L"Same name exist.");
    EXPECT_TRUE(h.cam.writes.empty());
    g_names = {L"luna"};
    h.Click(1120);
    EXPECT_EQ(Names(h), (std::vector<std::wstring>{L"night", L"luna"}));
    EXPECT_EQ(Selected(h), 2);

    // Up selects the moved preset; Up on the first and Down on the last do nothing.
    h.Click(1118);
    EXPECT_EQ(Names(h), (std::vector<std::wstring>{L"luna", L"night"}));
    EXPECT_EQ(Selected(h), 1);
    h.cam.writes.clear();
    h.Click(1118);
    Select(h, 2);
    h.Click(1119);
    EXPECT_TRUE(h.cam.writes.empty());

    // Export asks for a file with the page's settings and writes the container.
    const std::wstring file = TempPgt("export.pgt");
    g_filePath = file;
    h.Click(1117);
    EXPECT_TRUE(g_fileSave);
    EXPECT_STREQ(g_fileAsked.lpstrTitle, L"Export");
    EXPECT_STREQ(g_fileAsked.lpstrFilter, L"Preset Files (*.pgt)");
    EXPECT_STREQ(g_fileAsked.lpstrFilter + wcslen(g_fileAsked.lpstrFilter) + 1, L"*.pgt");
    EXPECT_STREQ(g_fileAsked.lpstrDefExt, L"pgt");
    EXPECT_EQ(g_fileAsked.nMaxFile, static_cast<DWORD>(MAX_PATH));
    EXPECT_TRUE(g_fileAsked.Flags & OFN_OVERWRITEPROMPT);
    EXPECT_EQ(std::filesystem::file_size(file), 148u + 2 * 480u);

    // Remove both, then import them back.
    Select(h, 1);
    h.Click(1121);
    Select(h, 1);
    h.Click(1121);
    EXPECT_EQ(Rows(h), 1);
    EXPECT_TRUE(h.cam.presets.empty());
    h.Click(1116);
    EXPECT_FALSE(g_fileSave);
    EXPECT_STREQ(g_fileAsked.lpstrTitle, L"Import");
    EXPECT_TRUE(g_fileAsked.Flags & OFN_FILEMUSTEXIST);
    EXPECT_EQ(Names(h), (std::vector<std::wstring>{L"luna", L"night"}));
    EXPECT_EQ(Selected(h), -1);

    // Load: the camera takes the preset, the other pages of the frame show its values.
    Select(h, 2); // "night", saved at speed 2
    h.cam.speed = 4;
    pages::PostToPagesOfFrame(misc.impl->Window(), pages::WM_PAGE_REFRESH);
    Pump();
    EXPECT_EQ(misc.Pos(1445), 4);
    h.Click(1113);
    Pump();
    EXPECT_EQ(h.cam.writes.back(), "LoadPreset 1");
    EXPECT_EQ(misc.Pos(1445), 2);
    Select(h, 0);
    h.Click(1113);
    Pump();
    EXPECT_EQ(h.cam.writes.back(), "LoadPreset -1");
    EXPECT_EQ(misc.Pos(1445), 0);

    // A camera that refuses the new list: the page keeps showing the camera's list.
    h.cam.putPresetsAnswer = PRESET_E_GENERIC;
    g_boxes = 0;
    Select(h, 1);
    h.Click(1121);
    EXPECT_EQ(g_boxes, 1);
    EXPECT_EQ(g_lastBox, L"Generic error.");
    EXPECT_EQ(Names(h), (std::vector<std::wstring>{L"luna", L"night"}));
    EXPECT_EQ(Selected(h), 1);
    h.cam.putPresetsAnswer = 0;

    // A file of another camera model is refused; nothing changes (the white-balance mode and USB
    // generation checks are the container's, tested with it).
    h.cam.presetKey = L"Dune1M";
    Hosted other(pages::CPresetPropertyPage::CreateInstance);
    ASSERT_EQ(other.Open(nullptr, &h.cam), S_OK);
    other.Click(1116);
    EXPECT_EQ(g_lastBox, L"Camera model mismatch.");
    EXPECT_EQ(Names(other), (std::vector<std::wstring>{L"luna", L"night"}));
    // A cancelled file dialog does nothing.
    g_filePath.clear();
    g_boxes = 0;
    other.Click(1116);
    EXPECT_EQ(g_boxes, 0);
    std::filesystem::remove(file);
    misc.page->Deactivate();
}

// The system's property frame opens these pages, and each lets every camera interface go.
TEST_F(PageTest, SystemFrameOpensTheMiscCoolingAndPresetPages) {
    FakeVelkor cam;
    const pagetest::PageClass list[] = {
        {&CLSID_LumivexMisc5BitDepthAscomPage, pages::CMisc5BitDepthAscomPropertyPage::CreateInstance},
        {&CLSID_LumivexCoolingPage, pages::CCoolingPropertyPage::CreateInstance},
        {&CLSID_LumivexCgPage, pages::CCgPropertyPage::CreateInstance},
        {&CLSID_LumivexPresetPage, pages::CPresetPropertyPage::CreateInstance}};
    EXPECT_TRUE(pagetest::ShowSystemFrame(cam, list));
    EXPECT_EQ(cam.refs.load(), 0);
}

// ---- screenshots ----

TEST(Screenshots, MiscCoolingAndPresetPages) {
    ComApartment com;
    if (!pagetest::ScreenshotDir()) GTEST_SKIP() << "LUMIVEX_SCREENSHOTS not set";
    const pagetest::PageShot list[] = {
        {"misc2", pages::CMisc2PropertyPage::CreateInstance, {L"Misc", L"Sonstiges"}},
        {"misc2bitdepth", pages::CMisc2BitDepthPropertyPage::CreateInstance, {L"Misc", L"Sonstiges"}},
        {"misc4", pages::CMisc4AscomPropertyPage::CreateInstance, {L"Misc", L"Sonstiges"}},
        {"misc4bitdepth", pages::CMisc4BitDepthAscomPropertyPage::CreateInstance, {L"Misc", L"Sonstiges"}},
        {"misc5", pages::CMisc5AscomPropertyPage::CreateInstance, {L"Misc", L"Sonstiges"}},
        {"misc5bitdepth", pages::CMisc5BitDepthAscomPropertyPage::CreateInstance, {L"Misc", L"Sonstiges"}},
        {"cooling", pages::CCoolingPropertyPage::CreateInstance, {L"Cooling", L"Kühlung"}},
        {"cg", pages::CCgPropertyPage::CreateInstance, {L"Conversion Gain", L"Konversionsverstärkung"}},
        {"preset", pages::CPresetPropertyPage::CreateInstance, {L"Preset", L"Voreinstellung"}},
    };
    pagetest::ShootPages(list, [](FakeVelkor& cam) {
        PresetRecord r{};
        for (const wchar_t* name : {L"Deep sky, long exposure", L"Moon", L"Planets"}) {
            plat::wideCopy(r.name, PresetRecord::kNameChars, name);
            cam.presets.push_back(r);
        }
    });
}

} // namespace
