/*
 * Keeps the installed camera provider in an atomic pointer, with a provider that has no cameras
 * standing in while that pointer is null.
 */
#include "dshow/camera_source.h"

#include <atomic>

namespace dshow {
namespace {

class NoCameras final : public CameraProvider {
  public:
    unsigned deviceCount() override { return 0; }
    std::unique_ptr<CameraSource> open(unsigned, std::string*) override { return nullptr; }
    unsigned guideCameraCount() override { return 0; }
    std::unique_ptr<GuidePort> openGuideCamera(unsigned) override { return nullptr; }
};

NoCameras g_noCameras;
std::atomic<CameraProvider*> g_provider{nullptr};

} // namespace

CameraProvider& cameraProvider() {
    // One load, so the test and the dereference see the same pointer.
    CameraProvider* p = g_provider.load();
    return p ? *p : g_noCameras;
}

void setCameraProvider(CameraProvider* provider) {
    g_provider.store(provider);
}

} // namespace dshow
