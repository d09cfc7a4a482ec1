// What the module calls at load that a build may add: the development builds link the simulated cameras
// (sim/module), which set the camera hook while the module's static objects are built, before DllMain.
#pragma once

#include <cstddef>

namespace dshow {

// Creates the cameras the process asks for and gives how many it made; null in a build without them.
extern std::size_t (*g_cameraInstallHook)();

} // namespace dshow
