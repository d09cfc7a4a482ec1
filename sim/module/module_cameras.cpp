// The simulated cameras of LUMIVEX_SIMULATE in the module of a development build: sets the module's camera
// hook, which DllMain calls once the module has started up.
#include "dshow/module_hooks.h"
#include "sim/sim_camera.h"

namespace {

[[maybe_unused]] const bool g_hookSet = (dshow::g_cameraInstallHook = &sim::InstallFromEnvironment, true);

} // namespace
