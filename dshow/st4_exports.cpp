// The ST4 guiding exports: a guide port on the first camera with an ST4 port that opens, else on the USB HID
// guide box. One port is open at a time, process-wide.
#include "core/usb/device_id.h"
#include "dshow/camera_source.h"
#include "dshow/logic/st4_coding.h"
#include "platform/hid.h"
#include "platform/usb.h"

#include <mutex>

namespace {

constexpr std::uint16_t kGuideBoxVid = 0x10C4;
constexpr std::uint16_t kGuideBoxPid = 0x82CD;

std::mutex g_st4Lock;
std::unique_ptr<dshow::GuidePort> g_st4Usb;
std::unique_ptr<plat::HidDevice> g_st4Hid;

// The first guide box among the camera interfaces; true when it opened.
bool hidConnect() {
    for (const plat::wstring16& path : plat::usbHost().interfacePaths(usbid::kWinUsbInterfaceGuid)) {
        std::uint16_t vid = 0, pid = 0;
        if (!usbid::parseVidPid(path, &vid, &pid)) continue;
        if (vid != kGuideBoxVid || pid != kGuideBoxPid) continue;
        g_st4Hid = plat::openHidDevice(path);
        break;
    }
    return g_st4Hid != nullptr;
}

} // namespace

extern "C" int __stdcall AscomST4Connect(int on) {
    try {
        std::lock_guard<std::mutex> lock(g_st4Lock);
        if (!on) {
            g_st4Usb.reset();
            g_st4Hid.reset();
            return 1;
        }
        if (g_st4Usb || g_st4Hid) return 1;
        dshow::CameraProvider& provider = dshow::cameraProvider();
        const unsigned count = provider.guideCameraCount();
        for (unsigned i = 0; i < count; ++i) {
            g_st4Usb = provider.openGuideCamera(i);
            if (g_st4Usb) return 1;
        }
        return hidConnect() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

// Camera port: the request's result (0 on success; E_INVALIDARG for a direction past 4 or a duration too long
// for the request). Guide box: non-zero on success, 0 also for a refused direction or duration. No port: 0.
extern "C" int __stdcall AscomST4PlusGuide(unsigned direction, unsigned durationMs) {
    std::lock_guard<std::mutex> lock(g_st4Lock);
    if (g_st4Usb) {
        dshow::St4Request request{};
        if (!dshow::St4CameraPulse(direction, durationMs, &request)) return E_INVALIDARG;
        return g_st4Usb->pulse(request);
    }
    if (g_st4Hid) {
        std::uint8_t report[4] = {};
        if (!dshow::St4HidPulse(direction, durationMs, report)) return 0;
        return g_st4Hid->setOutputReport(report, sizeof(report)) ? 1 : 0;
    }
    return 0;
}

extern "C" int __stdcall AscomST4PlusGuideState() {
    std::lock_guard<std::mutex> lock(g_st4Lock);
    if (g_st4Usb) {
        std::uint8_t pulsing = 0;
        g_st4Usb->state(&pulsing);
        return pulsing ? 1 : 0;
    }
    if (g_st4Hid) {
        std::uint8_t report[2] = {dshow::kSt4HidStateReport, 0};
        return g_st4Hid->getInputReport(report, sizeof(report)) && report[1] ? 1 : 0;
    }
    return 0;
}
