// The process-wide string map of the module and the translation of windows and message boxes.
#include "pages/mui_win/mui.h"

#include "core/runtime/log.h"
#include "platform/host.h"

#include <atomic>
#include <cstdarg>
#include <cwchar>
#include <locale.h>
#include <wchar.h>

namespace {

std::atomic<MuiMessageBoxHandler> g_messageBox{nullptr};

// The "C" rules for numbers: the pages write a full stop as the decimal separator whatever locale the host
// program gave the C run time it shares with the module. Null when it could not be made (the run time's
// current locale applies then).
_locale_t NumberLocale() {
    static const _locale_t c = _create_locale(LC_NUMERIC, "C");
    return c;
}

} // namespace

MuiContext& MuiGlobal() {
    static MuiContext context(
        [](std::string_view name) { return plat::moduleResource(plat::toWide(name), L"MUI"); },
        MuiReadXmlMsxml,
        [](const std::string& problem) {
            if (LogError()) LogPrint("%s", problem.c_str());
        });
    return context;
}

void MuiReset() {
    MuiGlobal().reset();
}

bool MuiIsActive() {
    return MuiGlobal().active();
}

void MuiInit(LANGID langid) {
    try {
        MuiGlobal().init(langid);
    } catch (...) {
        // Out of memory: what was loaded so far stays.
    }
}

bool MuiLoadResource(const wchar_t* name, bool basePass) {
    if (!name) return false;
    try {
        return MuiGlobal().loadResource(plat::toUtf8(name), basePass);
    } catch (...) {
        return false;
    }
}

bool MuiLoadXml(const BYTE* bytes, DWORD size, bool basePass) {
    if (!bytes || !size) return false;
    try {
        return MuiGlobal().loadXml({bytes, size}, basePass, "document");
    } catch (...) {
        return false;
    }
}

const wchar_t* MuiTranslate(LANGID langid, const wchar_t* text) {
    try {
        return MuiGlobal().translate(langid, text);
    } catch (...) {
        return text;
    }
}

void MuiTranslateWindow(HWND window) {
    try {
        wchar_t text[kMuiMaxText + 1];
        const int n = GetWindowTextW(window, text, static_cast<int>(kMuiMaxText + 1));
        if (n <= 0) return;
        // An empty map finds nothing.
        if (const auto local =
                MuiGlobal().windowText(plat::wstring16_view(text, static_cast<std::size_t>(n))))
            SetWindowTextW(window, local->c_str());
    } catch (...) {
    }
}

BOOL CALLBACK MuiTranslateChildProc(HWND window, LPARAM) {
    MuiTranslateWindow(window);
    return TRUE;
}

int MuiMessageBox(LANGID langid, HWND owner, const wchar_t* format, const wchar_t* caption, UINT type, ...) {
    wchar_t text[kMuiMaxText + 1];
    text[0] = 0;
    if (format && !MuiScanFormat(format).valid()) {
        // A caller's format that wide printf would misread (a narrow %s, %n, ...) is shown as it stands.
        if (LogError())
            LogPrint("MUI: not a wide format, shown unformatted: %s", plat::toUtf8(format).c_str());
        MuiInit(langid);
        plat::wideCopy(text, kMuiMaxText + 1, format);
    } else if (format) {
        // The translation takes the arguments of its English text: the language pass refuses any other.
        const wchar_t* localFormat = MuiTranslate(langid, format);
        va_list args;
        va_start(args, type);
        const _locale_t numbers = NumberLocale();
        const int n = numbers ? _vsnwprintf_l(text, kMuiMaxText + 1, localFormat, numbers, args)
                              : std::vswprintf(text, kMuiMaxText + 1, localFormat, args);
        va_end(args);
        if (n < 0 || n > static_cast<int>(kMuiMaxText)) text[kMuiMaxText] = 0; // cut at the buffer's end
    }
    const wchar_t* title = MuiTranslate(langid, caption ? caption : L"Error");
    const MuiMessageBoxHandler handler = g_messageBox.load();
    return handler ? handler(owner, text, title, type) : MessageBoxW(owner, text, title, type);
}

void MuiSetMessageBoxHandler(MuiMessageBoxHandler handler) {
    g_messageBox.store(handler);
}
