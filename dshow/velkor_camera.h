// The camera library behind the filter's seam: a CameraSource over an open camera object, and the provider
// that counts cameras through the enumeration and opens them with OpenInternal. The module installs the
// provider at load; tests may install another.
#pragma once

#include "camera/velkor_interfaces.h"
#include "dshow/camera_source.h"

#include <memory>

namespace dshow {

// One open camera object, owned: close() closes it (the object deletes itself).
class VelkorCamera final : public CameraSource {
  public:
    explicit VelkorCamera(VelkorImplBase* camera);
    ~VelkorCamera() override;
    VelkorCamera(const VelkorCamera&) = delete;
    VelkorCamera& operator=(const VelkorCamera&) = delete;

    VelkorImplBase* velkor() override { return m_cam; }

    HRESULT getControl(Control c, std::int64_t* value) override;
    HRESULT setControl(Control c, std::int64_t value) override;
    HRESULT controlRange(Control c, std::int64_t* min, std::int64_t* max, std::int64_t* def) override;
    int resolutionCount() override;
    HRESULT resolution(int index, FrameSize* size) override;
    HRESULT currentResolution(int* index) override;
    HRESULT selectResolution(int index) override;
    HRESULT outputSize(FrameSize* size) override;
    HRESULT dropRegion() override;
    std::uint32_t nominalFrameRate(int index) override;
    int stillCount() override;
    HRESULT stillResolution(int index, FrameSize* size) override;
    HRESULT currentStill(int* index) override;
    HRESULT selectStill(int index) override;
    HRESULT stillSize(FrameSize* size) override;
    HRESULT start() override;
    HRESULT stop() override;
    HRESULT pullImage(void* buffer, std::uint32_t size, HANDLE abort, std::uint64_t* timestampUs) override;
    HRESULT pullStill(void* buffer, std::uint32_t size, HANDLE abort) override;
    void close() override;

  private:
    // A sister interface of the camera object, or null.
    template <class I> I* sister();

    VelkorImplBase* m_cam;
    struct Bridge;
    std::unique_ptr<Bridge> m_image, m_still;
};

// Counts cameras with EnumDeviceV1, opens camera `index` of EnumCamera's list as "$<id>;registry=", and opens
// the ST4 port of a camera (model flag 0x200) on a bare device object.
class VelkorProvider final : public CameraProvider {
  public:
    unsigned deviceCount() override;
    std::unique_ptr<CameraSource> open(unsigned index, std::string* displayName) override;
    unsigned guideCameraCount() override;
    std::unique_ptr<GuidePort> openGuideCamera(unsigned index) override;
};

// The provider the module installs at load.
VelkorProvider& velkorProvider();

} // namespace dshow
