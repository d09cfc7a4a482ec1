// The module's entry point.
#include "dshow/module_main.h"

#include "core/runtime/init_dll.h"
#include "dshow/velkor_camera.h"
#include "platform/host.h"

#ifdef LUMIVEX_SIMULATOR
#include "sim/sim_camera.h"
#endif

HINSTANCE g_moduleInstance = nullptr;
_locale_t g_moduleLocale = nullptr;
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
        // The user's default locale for the module's own texts. The run time (msvcrt.dll) is shared with the
        // host program, so its global locale stays the host's: the module keeps a locale object of its own.
        g_moduleLocale = _create_locale(LC_ALL, "");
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
        // The filter and the exports reach the cameras through the camera library.
        dshow::setCameraProvider(&dshow::velkorProvider());
        g_resourceInstance = instance;
        g_screenDpiX = readScreenDpiX();
        break;
    case DLL_PROCESS_DETACH:
        // `reserved` is set when the process is ending rather than the module being unloaded.
        try {
            UninitDll(reserved != nullptr);
        } catch (...) {
        }
        if (g_moduleLocale && !reserved) _free_locale(g_moduleLocale);
        g_moduleLocale = nullptr;
        break;
    default:
        break;
    }
    return TRUE;
}
