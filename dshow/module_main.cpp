// The module's entry point: the module's values (platform/module_values.h) and start-up on attach, clean-up
// on detach.
#include "core/runtime/init_dll.h"
#include "dshow/module_hooks.h"
#include "dshow/velkor_camera.h"
#include "platform/module_values.h"

namespace dshow {
std::size_t (*g_cameraInstallHook)() = nullptr;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        // The module's first handle, before the start-up that names the log file after it. The run time's
        // locale is left alone: the run time (msvcrt.dll) is shared with the host program, whose locale stays
        // its own, and the pages make and read their numbers by rules of their own, whatever the locale.
        g_moduleInstance = instance;
        try {
            InitDll();
        } catch (...) {
            // Out of memory at load: the module runs with what was set so far.
        }
        try {
            // The cameras the hook makes (the simulated cameras of development builds). Their threads run the
            // module's code for the rest of the process, so the module then stays loaded.
            if (dshow::g_cameraInstallHook != nullptr && dshow::g_cameraInstallHook() > 0) {
                HMODULE self = nullptr;
                GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                   reinterpret_cast<LPCWSTR>(&DllMain), &self);
            }
        } catch (...) {
        }
        // The filter and the exports reach the cameras through the camera library.
        dshow::setCameraProvider(&dshow::velkorProvider());
        g_resourceInstance = instance;
        g_screenDpiX = plat::readScreenDpiX();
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
    return TRUE;
}
