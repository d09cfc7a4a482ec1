// The host the page tests share: a page site, frames to activate pages in (under Wine without a window
// manager, top-level windows are slow to make and to show, so frames stay shown and are reused), a page made
// by its factory and activated against the fake camera, and screenshots of a hosted page.
#pragma once

#include "dshow_base/factory_template.h"
#include "pages/gui/mui_page.h"
#include "tests/pages_gui/win/fake_velkor.h"

#include <gtest/gtest.h>

#include <commctrl.h>
#include <olectl.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace pagetest {

using pages::CMuiPropertyPage;

// The languages the module carries: the lower-case name of the "MUI" resource and a language id that
// chooses it ("en": English, which has no row and shows the designed texts).
struct Language {
    const char* code;
    LANGID id;
};
std::span<const Language> PageLanguages();
// The language of the run (LUMIVEX_PAGE_LANG: "de" German, or another of PageLanguages for a look by hand,
// else English).
LANGID TestLanguage();
bool GermanRun();

class Site final : public IPropertyPageSite {
  public:
    HRESULT localeAnswer = S_OK;
    LANGID language = 0; // the locale the site reports; 0: the run's language
    int dirtyCalls = 0;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPropertyPageSite)) {
            *ppv = this;
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD flags) override {
        if (flags & PROPPAGESTATUS_DIRTY) ++dirtyCalls;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetLocaleID(LCID* lcid) override {
        if (FAILED(localeAnswer)) return localeAnswer;
        *lcid = MAKELCID(language ? language : TestLanguage(), SORT_DEFAULT);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPageContainer(IUnknown** unk) override {
        *unk = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return E_NOTIMPL; }
};

// Dispatches what is queued for a few rounds.
void Pump();

// A visible frame window (a spare one when there is one), and back to the spares.
HWND MakeFrame(const wchar_t* title);
void ReleaseFrame(HWND frame);

// A mouse drag on a control through the given points (client coordinates): press, moves, release.
void DragOn(HWND control, const std::vector<POINT>& path);

// A page made by its factory, activated in a frame of its own.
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
    // Activates the page in its own frame, or in `parent` (another page's frame) against `camera`.
    HRESULT Open(HWND parent = nullptr, FakeVelkor* camera = nullptr) {
        return OpenOn(static_cast<IVelkor*>(camera ? camera : &cam), parent);
    }
    // Activates the page against any camera object (the registered filter, say).
    HRESULT OpenOn(IUnknown* obj, HWND parent = nullptr) {
        page->SetPageSite(&site);
        PROPPAGEINFO info{};
        if (SUCCEEDED(page->GetPageInfo(&info))) {
            size = info.size;
            title = info.pszTitle ? info.pszTitle : L"";
            CoTaskMemFree(info.pszTitle);
        }
        HRESULT hr = page->SetObjects(1, &obj);
        if (FAILED(hr)) return hr;
        RECT r{0, 0, size.cx, size.cy};
        hr = page->Activate(parent ? parent : frame, &r, FALSE);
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
    // The user picks item `index` of a combo box.
    void Pick(int id, int index) {
        SendMessageW(Item(id), CB_SETCURSEL, index, 0);
        SendMessageW(impl->Window(), WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(Item(id)));
    }
    std::vector<std::wstring> ComboItems(int id) const {
        std::vector<std::wstring> items;
        const int n = static_cast<int>(SendMessageW(Item(id), CB_GETCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            wchar_t buf[64] = {};
            SendMessageW(Item(id), CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(buf));
            items.push_back(buf);
        }
        return items;
    }
    // A mouse drag on a control through the given points (client coordinates): press, moves, release.
    void Drag(int id, const std::vector<POINT>& path) {
        DragOn(Item(id), path);
        Pump();
    }
    // Writes of one kind, in order.
    std::vector<std::string> Writes(const std::string& name) const {
        std::vector<std::string> out;
        for (const auto& w : cam.writes)
            if (w.rfind(name + " ", 0) == 0) out.push_back(w);
        return out;
    }
};

struct ComApartment {
    ComApartment() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    ~ComApartment() { CoUninitialize(); }
};

class PageTest : public ::testing::Test {
  protected:
    ComApartment com;
};

// A page class as the system's property frame creates it: through COM, from a factory registered for
// this process.
struct PageClass {
    const CLSID* clsid;
    dsb::CreateFunction create;
};
// Opens the system's modal property frame (OleCreatePropertyFrame) on the camera with these pages and
// closes it once it shows; true when it opened, showed and closed.
bool ShowSystemFrame(FakeVelkor& camera, std::span<const PageClass> pages);

// While it lives, the pages' modal dialogs (RunModalDialog) are made modeless and `answer` works them; the
// dialog is destroyed when `answer` returns. `shown` counts the dialogs. A `visible` dialog is shown on the
// screen, so that ending it (which hides it) can be seen; that costs about two seconds under Wine.
struct ModalDialogAnswer {
    explicit ModalDialogAnswer(std::function<void(HWND dialog)> answer, bool visible = false);
    ~ModalDialogAnswer();
    int shown = 0;
};

// A message-box handler (MuiSetMessageBoxHandler) that counts the boxes and keeps the last text.
extern int g_boxes;
extern std::wstring g_lastBox;
int CountBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type);

// Writes the window as it shows on the screen to a 24-bit BMP file.
bool SaveWindow(HWND window, const std::string& path);
// The folder of the screenshots (LUMIVEX_SCREENSHOTS), or null when the run takes none.
const char* ScreenshotDir();
// Shows the hosted page in its frame at the page's size, checks its title (in an English or German run) and
// writes <dir>/<name>_<language>_<dpi>.bmp.
void ShootPage(Hosted& h, const char* name, const wchar_t* const title[2]);
// One page of a screenshot run: its file name, factory and title in English and German.
struct PageShot {
    const char* name;
    dsb::CreateFunction create;
    const wchar_t* title[2];
};
// Opens each page against a fake camera that `prepare` sets up, and shoots it.
void ShootPages(std::span<const PageShot> pages, void (*prepare)(FakeVelkor& camera));

// The system's property frame is modal: CancelFrameWhenShown starts a timer that closes it once it shows;
// FrameShown() tells whether it did.
bool& FrameShown();
UINT_PTR CancelFrameWhenShown();

} // namespace pagetest
