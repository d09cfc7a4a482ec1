// The module's entry point.
#include "dshow/module_main.h"

#include "core/runtime/init_dll.h"
#include "platform/host.h"

#ifdef LUMIVEX_SIMULATOR
#include "sim/sim_camera.h"
#endif

#include <clocale>
#include <locale.h>

HINSTANCE g_moduleInstance = nullptr;
HINSTANCE g_resourceInstance = nullptr;
int g_screenDpiX = 0;

namespace {

int readScreenDpiX() {
    HDC screen = GetDC(nullptr);
    if (!screen) return 0;
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return dpi;
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        g_moduleInstance = instance;
        plat::setModuleHandle(instance);
        _wsetlocale(LC_ALL, L""); // the user's default locale for every category
        try {
            InitDll();
        } catch (...) {
            // Out of memory at load: the module runs with what was set so far.
        }
#ifdef LUMIVEX_SIMULATOR
        try {
            // The cameras of LUMIVEX_SIMULATE, in development builds only. Their threads run the module's
            // code for the rest of the process, so the module then stays loaded.
            if (sim::InstallFromEnvironment() > 0) {
                HMODULE self = nullptr;
                GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                   reinterpret_cast<LPCWSTR>(&DllMain), &self);
            }
        } catch (...) {
        }
#endif
        g_resourceInstance = instance;
        g_screenDpiX = readScreenDpiX();
        break;
    case DLL_PROCESS_DETACH:
        // `reserved` is set when the process is ending rather than the module being unloaded.
        try {
            UninitDll(reserved != nullptr);
        } catch (...) {
        }
        break;
    default:
        break;
    }
    // The DirectShow class layer's own entry point is called here too, once the filter and its classes exist.
    return TRUE;
}
