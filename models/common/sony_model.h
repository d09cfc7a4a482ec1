// CSonyModel: the device part of a model on a CSonyCmos board, written once for every such model line. A
// model is its constant data (ModelSpec) and the few routines its line gives (ResetHW, WriteLineLength,
// WriteExposure, WriteGain, WriteWindow, the frame reader); the patterns every model shares (open sequence,
// speed, exposure and gain slots, fan and cooler, ranges, region of interest) live here.
//
// Every register sequence holds the device's sequence lock (CUsb::sequenceMutex); the frame readers take
// it only around their register work, never across the wait for a frame.
#pragma once

#include "core/usb/usb_device.h"
#include "models/common/model_engines.h"
#include "models/common/model_formats.h"
#include "models/common/pipeline_link.h"
#include "models/common/register_bus.h"

#include <cstdint>

struct ModelInfo;
struct PresetRecord;

// The constants of one model.
struct ModelSpec {
    const char* name;          // class name, for the log
    std::uint8_t bayerPattern; // 0..3, 4 for monochrome
    std::uint32_t frameBufferBytes;
    std::uint32_t fullWidth, fullHeight;
    const ResolutionEntry* resolutions;
    std::uint32_t resolutionCount;
    const std::int32_t* frameRates;              // nominal frames per second of each resolution
    std::uint32_t expoMin, expoMax, expoDefault; // microseconds
    std::uint16_t gainMin, gainMax, gainDefault; // percent
    std::uint16_t defaultSpeed;
    std::uint32_t initialHmax;
    std::uint8_t cgDefault, lowNoiseDefault;
    std::uint32_t packetSize;
    std::uint8_t inEndpoint;
    CSonyCmos::ReadyPoll ready;
    bool keepsFpgaVersion; // reads register word 0xFEFF at open
    mdl::RoiGrid roiGrid;
    bool cooled; // a fan and a cooler (factory preset: fan 1)
};

class CSonyModel : public CSonyCmos {
  public:
    // `resolutionIndex` is the pipeline helper's resolution-index byte; `link` is not called during
    // construction.
    CSonyModel(const ModelSpec& spec, const ModelInfo* info, const plat::wchar16* id, PipelineLink& link,
               std::uint8_t* resolutionIndex);

    const ModelSpec& spec;
    PipelineLink& link;

    // ---- the device side of the pipeline helper's per-model slots ----
    virtual HRESULT DevOpenUSB();
    virtual int DevGrabFrame(FrameSlot& slot, std::uint32_t width, std::uint32_t height, const RECT* roi,
                             plat::Event* stop) = 0;
    void DevSetSpeed(std::uint16_t speed, bool force);
    HRESULT DevSetExpoTime(std::uint32_t us);
    HRESULT DevSetExpoAGain(std::uint16_t gain);
    void DevSetBitDepth(std::uint8_t deep);
    HRESULT DevSetBlackLevel(std::uint16_t value);
    virtual HRESULT DevSetCG(std::uint8_t mode);
    // Fan, cooler and its target: the Kelp boards' bodies on a cooled model; E_NOTIMPL elsewhere.
    virtual HRESULT DevSetFan(std::uint16_t level);
    virtual HRESULT DevSetTEC(bool on);
    virtual HRESULT DevSetTECTarget(std::int16_t target);
    HRESULT DevGetTemperature(std::int16_t* temperature);
    virtual void DevDefaultPreset(PresetRecord* preset) const;
    // Full scale of the cooling power: 61 on a cooled model, 0 elsewhere.
    std::int32_t DevCoolingPowerMax() const { return spec.cooled ? 61 : 0; }
    void DevModelValues(int* a, int* b, int* c) const;

    // ---- the camera object's per-model operations ----
    HRESULT StartCamera(int resolution);
    virtual void StopCamera() = 0;
    HRESULT ExpoTimeRange(std::uint32_t* min, std::uint32_t* max, std::uint32_t* def) const;
    HRESULT ExpoAGainRange(std::uint16_t* min, std::uint16_t* max, std::uint16_t* def) const;

    // ---- transport operations the line replaces ----
    void SetTriggerMode() override;
    std::int32_t GetFrameRate(std::int32_t resolutionIndex) override;
    RECT* AlignRoi(RECT* out, const RECT* in) override;
    void ApplyRoi(const RECT* roi) override;

    // ---- state ----
    std::uint16_t FpgaVersion() const { return fpgaVersion_; }
    std::uint32_t LineLength() const { return hmax_; }
    struct Window {
        std::uint16_t width, height, x, y;
    };
    Window StoredWindow();
    std::uint8_t Resolution() const { return resolutionIndex ? *resolutionIndex : 0; }
    bool Deep() const { return link.Is16BitFormat(); }
    bool Usb3() const;
    bool Triggered() const { return triggerMode != 0; }
    // Width and height of a frame read: the region's when one is given, else the arguments; false for a
    // region that is empty, inverted or larger than the sensor.
    bool ReadSize(std::uint32_t width, std::uint32_t height, const RECT* roi, std::uint32_t* w,
                  std::uint32_t* h) const;
    // Frame-read timeout: unbounded in trigger mode, else the longest exposure plus 3 s.
    std::uint32_t FrameTimeoutMs() const;

  protected:
    using Guard = mdl::SequenceGuard;

    // The line's routines.
    virtual HRESULT ResetHW() = 0;
    virtual void WriteLineLength(std::uint16_t speed) = 0;
    virtual HRESULT WriteExposure(std::uint32_t us) = 0;
    virtual HRESULT WriteGain(std::uint16_t gain) = 0;
    virtual HRESULT WriteBlackLevel(std::uint16_t value) = 0;
    virtual void WriteBitDepth(std::uint8_t deep) = 0;
    virtual void WriteWindow(std::uint16_t w, std::uint16_t h, std::uint16_t x, std::uint16_t y) = 0;
    // Whether the region of interest is the whole current resolution whatever is asked.
    virtual bool FullFrameOnly() const { return false; }

    // The exposure a sequence restores: the context's, rounded to the light period, else the minimum.
    std::uint32_t RestoreExposureTime() const;
    void StoreWindow(std::uint16_t w, std::uint16_t h, std::uint16_t x, std::uint16_t y);
    // Width and height of resolution `index`; the full size for an index the model lacks.
    void ResolutionSize(std::uint8_t index, std::uint32_t* w, std::uint32_t* h) const;
    // The whole current resolution as a window at (0, 0).
    Window ResolutionWindow() const;

    std::uint32_t hmax_ = 0;
    std::uint16_t fpgaVersion_ = 0;
    Window window_{};
};
