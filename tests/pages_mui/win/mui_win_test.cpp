// Localisation on Windows: MSXML reads the resources built into this program as our own reader does, and
// the module-wide map translates window texts and message boxes.
#include "pages/mui_win/mui.h"

#include "platform/host.h"

#include <gtest/gtest.h>

#include <objbase.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The name is the resource's name and MUI its type, the same pair TheModuleCarriesEveryDocument
// gives to FindResourceW, so both lookups mean the same entry.
std::span<const std::uint8_t> resource(const char* name) {
    return plat::moduleResource(plat::toWide(name), L"MUI");
}

// MSXML is a COM library, and COM has to be initialised on each thread that uses it. Tests declare
// this object first, so it is destroyed last, after the locals that were filled through COM.
struct ComApartment {
    ComApartment() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    ~ComApartment() { CoUninitialize(); }
};

// The order of the two passes matters: the English document (true) lays down the entries, then the
// language document (false) adds its texts to them. For the name EN the same document goes through
// both passes. Problems are dropped here, since the callers compare the maps.
MuiStringMap mapOf(const MuiXmlReader& read, const char* language) {
    MuiStringMap map;
    std::vector<std::string> problems;
    map.apply(read(resource("EN")), true, problems);
    map.apply(read(resource(language)), false, problems);
    return map;
}

// GetWindowTextW returns the length without the terminator, and 0 for an empty text or a failure;
// both give an empty string here. A text beyond 255 characters would be cut.
std::wstring windowText(HWND w) {
    wchar_t buf[256];
    const int n = GetWindowTextW(w, buf, 256);
    return std::wstring(buf, n > 0 ? n : 0);
}

// The message box handler is a plain function without a context argument, so what it receives is
// kept in globals for the test to read.
std::wstring g_boxText, g_boxCaption;
UINT g_boxType = 0;

// Stands in for the real box, so nothing waits for a click. The fixed IDOK lets the test see that
// the handler's answer is passed back to the caller.
int recordBox(HWND, const wchar_t* text, const wchar_t* caption, UINT type) {
    g_boxText = text;
    g_boxCaption = caption;
    g_boxType = type;
    return IDOK;
}

} // namespace

TEST(MuiWindows, MsxmlReadsEveryResourceAsOurOwnReaderDoes) {
    ComApartment com;
    for (const char* name : MuiResourceNames) {
        SCOPED_TRACE(name);
        ASSERT_FALSE(resource(name).empty());
        const MuiDocument viaMsxml = MuiReadXmlMsxml(resource(name));
        const MuiDocument viaOwn = MuiReadXml(resource(name));
        ASSERT_TRUE(viaMsxml.ok) << viaMsxml.error;
        ASSERT_TRUE(viaOwn.ok) << viaOwn.error;
        EXPECT_EQ(viaMsxml.nodes, viaOwn.nodes);
        const MuiStringMap a = mapOf(MuiReadXmlMsxml, name), b = mapOf(MuiReadXml, name);
        EXPECT_EQ(a.entries(), b.entries());
        EXPECT_EQ(a.entries().size(), 154u);
    }
}

TEST(MuiWindows, MsxmlRefusesABrokenDocumentAndTheEnglishTextsStay) {
    ComApartment com;
    // The str element is never closed, so the closing mui tag does not match and the document is
    // not well-formed. The English one below is the real resource.
    const std::string broken = "<mui><str id=\"exposure\" val=\"Belichtung\"></mui>";
    std::map<std::string, std::string> docs = {
        {"EN", std::string(reinterpret_cast<const char*>(resource("EN").data()), resource("EN").size())},
        {"DE", broken}};
    // The spans returned here point into the strings of docs, which is declared first and so
    // outlives the context. A request for a name other than EN or DE makes at() throw and fails
    // the test.
    MuiContext context(
        [&](std::string_view name) {
            const std::string& d = docs.at(std::string(name));
            return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(d.data()), d.size());
        },
        MuiReadXmlMsxml);
    // 0x0407 is German as used in Germany: primary language 0x07 with sublanguage 1 in the bits
    // from 10 up.
    context.init(0x0407);
    EXPECT_FALSE(context.active());
    EXPECT_EQ(context.map().entries().size(), 154u);
    EXPECT_STREQ(context.translate(0x0407, L"Exposure"), L"Exposure");
    ASSERT_EQ(context.problems().size(), 1u);
    // rfind with position 0 can match at the very start alone, so this is a prefix test. The line
    // number and the parser's own wording stay open.
    EXPECT_EQ(context.problems()[0].rfind("MUI DE: line ", 0), 0u) << context.problems()[0];
}

#ifdef LUMIVEX_MODULE_FILE
TEST(MuiWindows, TheModuleCarriesEveryDocument) {
    std::wstring path = LUMIVEX_MODULE_FILE;
    if (!path.empty() && path[0] == L'/') path = L"Z:" + path; // the build folder, seen from Wine
    for (wchar_t& c : path)
        c = c == L'/' ? L'\\' : c;
    // Loading as a data file maps the module without running its entry point or resolving its
    // imports, which is enough to read resources. The pointers from LockResource hold until
    // FreeLibrary.
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr) << GetLastError();
    for (const char* name : MuiResourceNames) {
        const std::wstring wide = plat::toWide(name);
        HRSRC found = FindResourceW(module, wide.c_str(), L"MUI");
        ASSERT_NE(found, nullptr) << name;
        const DWORD size = SizeofResource(module, found);
        const void* bytes = LockResource(LoadResource(module, found));
        ASSERT_NE(bytes, nullptr) << name;
        const std::span<const std::uint8_t> own = resource(name);
        // The sizes are compared first, so memcmp never runs past the shorter block.
        EXPECT_TRUE(size == own.size() && std::memcmp(bytes, own.data(), size) == 0) << name;
    }
    FreeLibrary(module);
}
#endif

// The module-wide map, as a page uses it: first use with the user's language (German here).
TEST(MuiWindows, PagesTranslateControlsAndMessages) {
    ComApartment com;
    plat::setUserUiLanguageOverride(0x0407);
    MuiInit(0);
    // The override is needed just while MuiInit picks the language, and is taken back before any
    // check.
    plat::setUserUiLanguageOverride(0);
    ASSERT_TRUE(MuiIsActive());
    EXPECT_STREQ(MuiTranslate(0x040C, L"Exposure"), L"Belichtung"); // the first language stays

    // Message-only windows need no display; the child procedure is what EnumChildWindows calls per control.
    struct Control {
        const wchar_t* cls;
        const wchar_t* text;
        const wchar_t* translated;
    };
    // The first three show that a closing colon and an ampersand shortcut survive translation. The
    // last three must come out as they went in, among them a known text with a blank after its
    // colon.
    const Control controls[] = {
        {L"BUTTON", L"Exposure Time:", L"Belichtungszeit:"},
        {L"STATIC", L"Red", L"Rot"},
        {L"BUTTON", L"&Gray", L"&Grau"},
        {L"STATIC", L"HCG", L"HCG"},
        {L"STATIC", L"Exposure Time: ", L"Exposure Time: "},
        {L"STATIC", L"", L""},
    };
    for (const Control& c : controls) {
        HWND w = CreateWindowExW(0, c.cls, c.text, 0, 0, 0, 50, 20, HWND_MESSAGE, nullptr, nullptr, nullptr);
        ASSERT_NE(w, nullptr) << GetLastError();
        // EnumChildWindows stops at the first FALSE, so the procedure has to return TRUE for
        // untranslated controls too.
        EXPECT_TRUE(MuiTranslateChildProc(w, 0));
        EXPECT_EQ(windowText(w), c.translated);
        DestroyWindow(w);
    }

    // A page's dialog, translated as a page does it, where a display lets dialogs be made.
    std::vector<WORD> t;
    // The dialog template is built as a run of 16-bit words; a 32-bit value goes in low word
    // first, as it lies in memory.
    auto dword = [&](DWORD v) { t.push_back(LOWORD(v)), t.push_back(HIWORD(v)); };
    auto text = [&](const wchar_t* s) {
        for (; *s; ++s)
            t.push_back(static_cast<WORD>(*s));
        t.push_back(0);
    };
    // Style, extended style and the item count come first, then position and size, then two zeros
    // for no menu and the default window class. DS_SETFONT makes the font size and face after the
    // title mandatory.
    dword(WS_POPUP | DS_SETFONT), dword(0), t.push_back(3);
    t.insert(t.end(), {0, 0, 100, 60, 0, 0});
    text(L"Exposure Time");
    t.push_back(8);
    text(L"MS Shell Dlg");
    const std::pair<WORD, const wchar_t*> items[] = {
        {0x0082, L"Gain:"}, {0x0080, L"Defaults"}, {0x0082, L"ms"}};
    for (WORD id = 0; id < 3; ++id) {
        // Each item has to start on a 32-bit boundary. The header takes 11 words, the title 14,
        // the font size 1 and the face 13, together 39, so the first item gets one word of
        // padding.
        if (t.size() % 2) t.push_back(0);
        dword(WS_CHILD | WS_VISIBLE), dword(0);
        // 0xFFFF announces a predefined class given by number: 0x0082 is a static text, 0x0080 a
        // button. The zero pushed after the text says that no creation data follows.
        t.insert(t.end(), {0, static_cast<WORD>(id * 20), 80, 14, static_cast<WORD>(1000 + id), 0xFFFF,
                           items[id].first});
        text(items[id].second);
        t.push_back(0);
    }
    HWND dialog = CreateDialogIndirectParamW(
        GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(t.data()), nullptr,
        [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0);
    if (dialog) {
        MuiTranslateWindow(dialog);
        // EnumChildWindows visits the controls but not the dialog itself, so the title needs the
        // separate call before it.
        EnumChildWindows(dialog, MuiTranslateChildProc, 0);
        EXPECT_EQ(windowText(dialog), L"Belichtungszeit");
        EXPECT_EQ(windowText(GetDlgItem(dialog, 1000)), L"Verstärkung:");
        EXPECT_EQ(windowText(GetDlgItem(dialog, 1001)), L"Standardwerte");
        EXPECT_EQ(windowText(GetDlgItem(dialog, 1002)), L"ms");
        DestroyWindow(dialog);
    } else {
        std::printf("no display: the dialog case is left out\n");
    }

    MuiSetMessageBoxHandler(recordBox);
    EXPECT_EQ(MuiMessageBox(0, nullptr, L"The input value is out of range [%.1f, %.1f].", nullptr,
                            MB_OK | MB_ICONWARNING, -30.0, 30.0),
              IDOK);
    EXPECT_EQ(g_boxText, L"Der Eingabewert liegt außerhalb des Bereichs [-30.0, 30.0].");
    EXPECT_EQ(g_boxCaption, L"Fehler");
    EXPECT_EQ(g_boxType, static_cast<UINT>(MB_OK | MB_ICONWARNING));
    // A text longer than the message buffer is cut, never written past it.
    const std::wstring longName(6000, L'x');
    MuiMessageBox(0, nullptr, L"%ls", L"Preset", MB_OK, longName.c_str());
    EXPECT_LE(g_boxText.size(), kMuiMaxText);
    EXPECT_EQ(g_boxCaption, L"Voreinstellung");
    // A format that wide printf would misread is shown as it stands.
    MuiMessageBox(0, nullptr, L"%s: %.1f", L"Error", MB_OK, L"Cooling Power", 1.5);
    EXPECT_EQ(g_boxText, L"%s: %.1f");
    MuiSetMessageBoxHandler(nullptr);
}
