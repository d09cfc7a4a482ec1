// The main job on a simulated camera. Until cameras stream, it prints the module's start-up state and the
// model catalog, and reads frames from the cameras that LUMIVEX_SIMULATE creates.
#include "core/catalog/model_catalog_print.h"
#include "core/catalog/model_table.h"
#include "core/runtime/init_dll.h"
#include "core/runtime/log.h"
#include "core/usb/usb_device.h"
#include "platform/clock.h"
#include "sim/sim_camera.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Opens every simulated camera through the transport and reads a few frames of its first resolution.
void ReadSimulatedCameras() {
    const std::size_t count = sim::InstallFromEnvironment();
    if (count == 0)
        std::printf("no camera: LUMIVEX_SIMULATE names no simulated camera (for example LUMIVEX_SIMULATE=0x11ea)\n");
    for (std::size_t i = 0; i < count; ++i) {
        sim::SimCamera& cam = sim::EnvironmentHost()->camera(i);
        const ModelTableEntry* row = FindModelByProductId(cam.config().pid);
        sim::FrameFormat f;
        if (row) {
            f.width = row->info->res[0].width;
            f.height = row->info->res[0].height;
        }
        cam.setFrameFormat(f);
        std::uint8_t resolution = 0;
        CSonyCmos dev(&resolution, 0x80000, 1, row ? row->info : nullptr, cam.id().c_str());
        const HRESULT hr = dev.OpenDevice(cam.config().readyCode, 2000, false, nullptr);
        std::printf("camera %s: open 0x%08x, revision 0x%04x\n", plat::toUtf8(cam.id()).c_str(),
                    static_cast<unsigned>(hr), static_cast<unsigned>(dev.revision));
        if (FAILED(hr)) continue;
        dev.bSysInit(3);
        std::vector<std::uint8_t> frame(f.bytes());
        const std::uint32_t t0 = plat::clock().tickCount();
        int frames = 0;
        while (frames < 20 && dev.UsbGrabFrame(frame.data(), nullptr, 0x80000, f.bytes(), 3000) == 1)
            ++frames;
        const std::uint32_t ms = plat::clock().tickCount() - t0;
        std::printf("camera %s: %d frames of %ux%u in %u ms\n", plat::toUtf8(cam.id()).c_str(), frames,
                    f.width, f.height, ms);
    }
}

} // namespace

const char kUsage[] =
    "usage: lumivex_demo [--help]\n"
    "Prints the module's start-up state and the model catalog, then opens each simulated camera that the\n"
    "environment variable LUMIVEX_SIMULATE names (hex product ids, \"w:\" before an id for a WinUSB camera,\n"
    "\"c:\" for the Cmos board) and reads a few raw frames from it.\n"
    "Switches come from the file hive named by LUMIVEX_REGISTRY, as the module reads them from the registry.\n";

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        std::fprintf(stderr, "lumivex_demo: unknown option \"%s\"\n%s", arg.c_str(), kUsage);
        return 2;
    }
    InitDll(); // as the module does when it is loaded: switches (LUMIVEX_REGISTRY) and log files
    std::printf("lumivex: option flags 0x%x\n", g_optionFlags);
    PrintModelCatalog(stdout);
    ReadSimulatedCameras();
    return 0;
}
