/*
 * Serves the module handles and the screen DPI from globals when these are set, and otherwise
 * works them out on the spot.
 */
#include "platform/module_values.h"

#ifdef _WIN32

HINSTANCE g_moduleInstance = nullptr;
HINSTANCE g_resourceInstance = nullptr;
int g_screenDpiX = 0;

namespace plat {
namespace {

HINSTANCE moduleHoldingThisCode() {
    HMODULE m = nullptr;
    // The unchanged-refcount flag makes this a pure lookup, so callers have nothing to release.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&moduleHoldingThisCode), &m);
    return m;
}

} // namespace

HINSTANCE moduleInstance() {
    return g_moduleInstance ? g_moduleInstance : moduleHoldingThisCode();
}

HINSTANCE resourceInstance() {
    return g_resourceInstance ? g_resourceInstance : moduleHoldingThisCode();
}

int readScreenDpiX() {
    HDC screen = GetDC(nullptr);
    if (!screen) return 0;
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return dpi;
}

int screenDpiX() {
    if (g_screenDpiX > 0) return g_screenDpiX;
    // Read once: a failed read (0) is kept too, and every later fallback call then answers 96, the
    // Windows default DPI.
    static const int read = readScreenDpiX();
    return read > 0 ? read : 96;
}

} // namespace plat

#endif
