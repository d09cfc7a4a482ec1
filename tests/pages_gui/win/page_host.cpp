/*
 * Drives property pages without a user, by sending them window messages and answering whatever
 * would otherwise wait for input. Frames come from a pool: a released frame loses its children and
 * is handed out again by the next request. A system property frame and the pages' own dialogs are
 * modal, so a timer must be armed, or a dialog handler installed, before the call that opens them.
 * The run's language comes from the environment; it decides which title a screenshot is checked
 * against and goes into its file name.
 */
#include "tests/pages_gui/win/page_host.h"
#include "pages/gui/modal_seam.h"
#include "tools/window_shot.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace pagetest {

namespace {

// The first two places are fixed: entry 0 is the fallback of RunLanguage, and GermanRun compares
// with entry 1. New languages go after them.
constexpr Language kLanguages[] = {{"en", 0x0409}, {"de", 0x0407}, {"bg", 0x0402},   {"ca", 0x0403},
                                   {"es", 0x0C0A}, {"fr", 0x040C}, {"hans", 0x0804}, {"hant", 0x0404},
                                   {"hu", 0x040E}, {"id", 0x0421}, {"it", 0x0410},   {"ja", 0x0411},
                                   {"ko", 0x0412}, {"ms", 0x043E}, {"pl", 0x0415},   {"pt", 0x0416},
                                   {"ru", 0x0419}, {"th", 0x041E}, {"tr", 0x041F},   {"uk", 0x0422}};

// LUMIVEX_PAGE_LANG: en (the default), de, or one of the other languages for a look by hand.
const Language& RunLanguage() {
    const char* lang = std::getenv("LUMIVEX_PAGE_LANG");
    for (const Language& l : kLanguages)
        if (lang && std::string(lang) == l.code) return l;
    return kLanguages[0];
}

} // namespace

std::span<const Language> PageLanguages() {
    return kLanguages;
}

LANGID TestLanguage() {
    return RunLanguage().id;
}

bool GermanRun() {
    return RunLanguage().id == kLanguages[1].id;
}

// Runs three rounds with a 10 ms sleep after each, so messages that arrive shortly after the queue
// was emptied are still dispatched. Each call therefore takes at least about 30 ms.
void Pump() {
    MSG msg;
    for (int round = 0; round < 3; ++round) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(10);
    }
}

// The path needs at least one point. A single point gives a press and a release with no move
// between them.
void DragOn(HWND control, const std::vector<POINT>& path) {
    SendMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(path.front().x, path.front().y));
    for (size_t i = 1; i < path.size(); ++i)
        SendMessageW(control, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(path[i].x, path[i].y));
    SendMessageW(control, WM_LBUTTONUP, 0, MAKELPARAM(path.back().x, path.back().y));
}

// Creating, destroying, hiding and showing a top-level window each cost seconds under Wine without a window
// manager: frames stay on the screen and are reused (a screenshot brings its frame to the top).
namespace {
std::vector<HWND> g_spareFrames;
} // namespace

// The window procedure is reset before the children go, so a procedure that a test put on the
// frame sees neither their destruction nor the frame's next use.
void ReleaseFrame(HWND frame) {
    SetWindowLongPtrW(frame, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DefWindowProcW));
    // Asks for the first child anew each time, because the handle just destroyed cannot be used to
    // find the next one.
    while (HWND child = GetWindow(frame, GW_CHILD))
        DestroyWindow(child);
    g_spareFrames.push_back(frame);
}

HWND MakeFrame(const wchar_t* title) {
    // A reused frame gets only a new title; it keeps the size and position its last user gave it.
    if (!g_spareFrames.empty()) {
        const HWND frame = g_spareFrames.back();
        g_spareFrames.pop_back();
        SetWindowTextW(frame, title);
        return frame;
    }
    static const ATOM cls = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
        wc.lpszClassName = L"LumivexTestFrame";
        return RegisterClassW(&wc);
    }();
    (void)cls;
    return CreateWindowExW(WS_EX_CONTROLPARENT, L"LumivexTestFrame", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                           20, 20, 900, 700, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

bool SaveWindow(HWND window, const std::string& path) {
    return lvxtools::SaveWindowBmp(window, path);
}

namespace {

// The reference counts are constants because the factory belongs to the vector in ShowSystemFrame;
// COM's releases never delete it.
struct PageFactory final : IClassFactory {
    dsb::CreateFunction create;
    explicit PageFactory(dsb::CreateFunction c) : create(c) {}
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
        // The non-delegating calls reach the page itself even when an outer object is given. The
        // release comes after the query, so on success the page lives on through the caller's
        // reference.
        hr = o->NonDelegatingQueryInterface(iid, ppv);
        o->NonDelegatingRelease();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

} // namespace

bool& FrameShown() {
    static bool shown = false;
    return shown;
}

UINT_PTR CancelFrameWhenShown() {
    FrameShown() = false;
    // A thread timer without a window: the modal loop of the property frame dispatches it. It
    // ticks every 300 ms until this thread has an active window, then stops itself and posts
    // Cancel, so the frame closes through its own loop.
    return SetTimer(nullptr, 0, 300, [](HWND, UINT, UINT_PTR id, DWORD) {
        HWND frame = GetActiveWindow();
        if (!frame) return;
        FrameShown() = true;
        KillTimer(nullptr, id);
        PostMessageW(frame, WM_COMMAND, IDCANCEL, 0);
    });
}

bool ShowSystemFrame(FakeVelkor& camera, std::span<const PageClass> pages) {
    const UINT_PTR timer = CancelFrameWhenShown();
    std::vector<PageFactory> factories;
    // COM is given the addresses of the elements, so the vector must not reallocate while it is
    // being filled.
    factories.reserve(pages.size());
    std::vector<DWORD> cookies(pages.size());
    std::vector<CLSID> list;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        factories.emplace_back(pages[i].create);
        CoRegisterClassObject(*pages[i].clsid, &factories[i], CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                              &cookies[i]);
        list.push_back(*pages[i].clsid);
    }
    IUnknown* obj = static_cast<IVelkor*>(&camera);
    const HRESULT hr = OleCreatePropertyFrame(nullptr, 0, 0, L"Lumivex", 1, &obj,
                                              static_cast<ULONG>(list.size()), list.data(), 0, 0, nullptr);
    // Needed when no frame ever became active: the timer would otherwise go on and cancel some
    // later window.
    KillTimer(nullptr, timer);
    for (const DWORD cookie : cookies)
        CoRevokeClassObject(cookie);
    return hr == S_OK && FrameShown();
}

namespace {
std::function<void(HWND)> g_modalAnswer;
int* g_modalShown = nullptr;
bool g_modalVisible = false;

// Stands in for the modal call: the answer runs while the dialog exists, and the caller then gets
// IDOK however the dialog was ended. The count rises before the answer runs, so the answer can
// tell which dialog it has.
INT_PTR ShowModeless(HINSTANCE module, int id, HWND owner, DLGPROC proc, LPARAM param) {
    const HWND dialog = CreateDialogParamW(module, MAKEINTRESOURCEW(id), owner, proc, param);
    if (!dialog) return -1;
    ++*g_modalShown;
    if (g_modalVisible) ShowWindow(dialog, SW_SHOWNA);
    g_modalAnswer(dialog);
    DestroyWindow(dialog);
    return IDOK;
}
} // namespace

// The handler's state is global and points into this object, so only one may live at a time; the
// destructor clears the handler and does not restore an earlier one.
ModalDialogAnswer::ModalDialogAnswer(std::function<void(HWND dialog)> answer, bool visible) {
    g_modalAnswer = std::move(answer);
    g_modalVisible = visible;
    g_modalShown = &shown;
    pages::SetModalDialogHandler(ShowModeless);
}

ModalDialogAnswer::~ModalDialogAnswer() {
    pages::SetModalDialogHandler(nullptr);
    g_modalAnswer = nullptr;
    g_modalShown = nullptr;
}

int g_boxes = 0;
std::wstring g_lastBox;
// The count runs on across tests, so a test sets it to zero before the step it checks.
int CountBox(HWND, const wchar_t* text, const wchar_t*, UINT) {
    ++g_boxes;
    g_lastBox = text;
    return IDOK;
}

const char* ScreenshotDir() {
    const char* dir = std::getenv("LUMIVEX_SCREENSHOTS");
    if (!dir || !*dir) return nullptr;
    CreateDirectoryA(dir, nullptr);
    return dir;
}

// Call it only when ScreenshotDir gives a folder, as the path is built from it unchecked. The page
// "cooling" in a German run at 96 dpi becomes cooling_de_96.bmp.
void ShootPage(Hosted& h, const char* name, const wchar_t* const title[2]) {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    const Language& lang = RunLanguage();
    if (lang.id == kLanguages[0].id || GermanRun()) {
        EXPECT_EQ(h.title, title[GermanRun() ? 1 : 0]) << name;
    }
    // The frame shows the page at its size, titled as the frame would title its tab.
    SetWindowTextW(h.frame, h.title.c_str());
    // Starts from the client size and grows it by caption and borders; left and top turn negative,
    // hence the subtractions for width and height.
    RECT want{0, 0, h.size.cx, h.size.cy};
    AdjustWindowRectEx(&want, WS_OVERLAPPEDWINDOW, FALSE, WS_EX_CONTROLPARENT);
    SetWindowPos(h.frame, HWND_TOP, 20, 20, want.right - want.left, want.bottom - want.top, SWP_SHOWWINDOW);
    RedrawWindow(h.frame, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Pump();
    Sleep(100);
    Pump();
    const std::string path =
        std::string(ScreenshotDir()) + "/" + name + "_" + lang.code + "_" + std::to_string(dpi) + ".bmp";
    EXPECT_TRUE(SaveWindow(h.frame, path)) << path;
}

void ShootPages(std::span<const PageShot> pages, void (*prepare)(FakeVelkor& camera)) {
    for (const PageShot& p : pages) {
        Hosted h(p.create);
        // The camera is set up before Open, so the page already finds these values when it is
        // activated.
        prepare(h.cam);
        ASSERT_EQ(h.Open(), S_OK) << p.name;
        ShootPage(h, p.name, p.title);
    }
}

} // namespace pagetest
