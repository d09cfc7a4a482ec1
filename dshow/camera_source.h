// The seam between the capture filter and the camera object: what the filter, its pins, its controls and the
// module's exports ask of a camera, and how cameras are counted and opened. The camera object plugs in by
// implementing CameraSource and CameraProvider and installing the provider at load.
#pragma once

#include "dshow/logic/camera_access.h"
#include "dshow/logic/st4_coding.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

struct VelkorImplBase;

namespace dshow {

struct FrameSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// One open camera. Every call may come from any thread; the camera guards its own state.
class CameraSource : public CameraControls {
  public:
    // The camera object behind this camera, which the filter's camera interfaces forward to; null when there
    // is none (the filter's camera interfaces then answer as without a camera).
    virtual VelkorImplBase* velkor() { return nullptr; }
    // Preview resolutions.
    virtual int resolutionCount() = 0;
    virtual HRESULT resolution(int index, FrameSize* size) = 0;
    virtual HRESULT currentResolution(int* index) = 0;
    virtual HRESULT selectResolution(int index) = 0;
    // The current output size: the region of interest of the current resolution, binned and turned as
    // the frames come out.
    virtual HRESULT outputSize(FrameSize* size) = 0;
    // Drops the region of interest: the frames come out at the whole current resolution (binned and turned).
    virtual HRESULT dropRegion() { return S_OK; }
    // Frames per second the device states for a resolution; 0 when none.
    virtual std::uint32_t nominalFrameRate(int index) = 0;

    // Still resolutions (none on most models).
    virtual int stillCount() = 0;
    virtual HRESULT stillResolution(int index, FrameSize* size) = 0;
    virtual HRESULT currentStill(int* index) = 0;
    virtual HRESULT selectStill(int index) = 0;
    virtual HRESULT stillSize(FrameSize* size) = 0;

    // Starts and stops the stream in pull mode.
    virtual HRESULT start() = 0;
    virtual HRESULT stop() = 0;
    // Converts the next preview frame into `buffer` as RGB24 (bottom-up rows padded to 4 bytes) of the
    // current output size. S_OK with the frame's timestamp in microseconds (0 when it has none); S_FALSE when
    // no frame is ready or `abort` is set; E_FAIL when `size` is too small or the camera failed.
    virtual HRESULT pullImage(void* buffer, std::uint32_t size, HANDLE abort, std::uint64_t* timestampUs) = 0;
    // The same for the still frame of the current still size.
    virtual HRESULT pullStill(void* buffer, std::uint32_t size, HANDLE abort) = 0;
    // Closes the camera; nothing else is called afterwards.
    virtual void close() = 0;
};

// The ST4 guide port of a camera opened for control requests only.
class GuidePort {
  public:
    virtual ~GuidePort() = default;
    // The OUT vendor request of a pulse; its result.
    virtual HRESULT pulse(const St4Request& request) = 0;
    // The IN state request into one byte; its result.
    virtual HRESULT state(std::uint8_t* pulsing) = 0;
};

class CameraProvider {
  public:
    virtual ~CameraProvider() = default;
    // Every connected catalogued device.
    virtual unsigned deviceCount() = 0;
    // Opens camera `index` of the camera list (without filter wheels); null when there is none or it cannot
    // be opened. `displayName` receives the enumerated name.
    virtual std::unique_ptr<CameraSource> open(unsigned index, std::string* displayName) = 0;
    // Connected cameras with an ST4 port, and the guide port of one of them (null when it cannot be opened).
    virtual unsigned guideCameraCount() = 0;
    virtual std::unique_ptr<GuidePort> openGuideCamera(unsigned index) = 0;
};

// The provider in force: none installed means no cameras.
CameraProvider& cameraProvider();
// Installs a provider (null: no cameras); the caller keeps it alive while installed.
void setCameraProvider(CameraProvider* provider);

} // namespace dshow
