/*
 * Chooses the function that posts window messages: an installed override first, then the system's,
 * or null when there is neither, so callers must check the result.
 */
#include "platform/com.h"

#include <atomic>

namespace plat {
namespace {

std::atomic<WindowPoster> g_testPoster{nullptr};

#ifdef _WIN32
using PostMessageWFn = BOOL(WINAPI*)(HWND, UINT, WPARAM, LPARAM);

PostMessageWFn systemPostMessage() {
    // Looked up once; "User32.dll" is only used when the process has it loaded already.
    static const PostMessageWFn fn = [] {
        // GetModuleHandleW does not load the library. A failed lookup is remembered too, so
        // loading User32 later changes nothing.
        HMODULE user32 = GetModuleHandleW(L"User32.dll");
        return user32 ? reinterpret_cast<PostMessageWFn>(
                            reinterpret_cast<void*>(GetProcAddress(user32, "PostMessageW")))
                      : nullptr;
    }();
    return fn;
}

bool systemPoster(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    PostMessageWFn fn = systemPostMessage();
    return fn && fn(window, message, wParam, lParam) != 0;
}
#endif

} // namespace

WindowPoster windowPoster() {
    if (WindowPoster p = g_testPoster.load()) return p;
#ifdef _WIN32
    // Resolved up front so that a missing function shows as null, not as failing posts.
    return systemPostMessage() ? &systemPoster : nullptr;
#else
    return nullptr;
#endif
}

void setWindowPoster(WindowPoster poster) {
    g_testPoster.store(poster);
}

} // namespace plat
