// CCmosModel: the device part of a model on a CCmos board, whose firmware takes sensor requests with its own
// request codes (plain 3-byte sensor reads, scrambled acknowledged sensor writes) and, on the newer boards,
// board register words through request 0x0D. It holds what the Ulmo and Yarrow lines share: the open
// sequence, the exposure and gain slots, ranges, frame rates, the preset and the frame-read arithmetic. The
// lines add their sensor routines (cmos_dialect.h for the 1280 x 960 sensor of the Ulmo and Yarrow1 models,
// yarrow_sony.h for the Yarrow2 and Yarrow1CX models).
//
// Every register sequence holds the device's sequence lock (CUsb::sequenceMutex); the frame readers take
// it only around their register work, never across the wait for a frame.
#pragma once

#include "core/usb/usb_device.h"
#include "models/common/model_formats.h"
#include "models/common/pipeline_link.h"
#include "models/common/register_bus.h"
#include "models/common/sensor_dialect.h"
#include "models/common/sony_model.h"

#include <cstdint>

struct ModelInfo;
struct PresetRecord;

namespace cmosbus {

constexpr std::uint8_t kReqOutput = 0x22; // wValue: output on (1) or off (0); wIndex: 12-bit samples

// Sensor register write with the board's sensor request code (scrambled, acknowledged).
HRESULT Sensor(CUsb& d, std::uint16_t address, std::uint16_t value);
// Board register word write through request 0x0D (scrambled, acknowledged).
HRESULT Board(CUsb& d, std::uint16_t reg, std::uint16_t value);
// Plain sensor read; 0 when the request fails.
std::uint16_t ReadSensor(CCmos& d, std::uint16_t address);
// Polls a sensor register up to `attempts` times until it answers `expected`, pausing `pauseMs` after each
// miss but the last; true when seen.
bool PollSensor(CCmos& d, std::uint16_t address, std::uint16_t expected, int attempts, std::uint32_t pauseMs);
// Board status read (IN 0x0C, 4 bytes: value high, value low, status): S_OK with the value when the status
// is 8; a bad status logs "%s: error, 0x%02hhx" with "bReadFPGA" and answers E_FAIL.
HRESULT ReadBoardStatus(CUsb& d, std::uint16_t reg, std::uint16_t* value);
// OUT request 0x22 without data, neither scrambled nor acknowledged; its result is ignored by callers.
HRESULT Output(CUsb& d, std::uint16_t wValue, std::uint16_t wIndex);

} // namespace cmosbus

class CCmosModel : public CCmos {
  public:
    // `resolutionIndex` is the pipeline helper's resolution-index byte; `link` is not called during
    // construction.
    CCmosModel(const ModelSpec& spec, const ModelInfo* info, const plat::wchar16* id, PipelineLink& link,
               std::uint8_t* resolutionIndex);

    const ModelSpec& spec;
    PipelineLink& link;

    // ---- the device side of the pipeline helper's per-model slots ----
    virtual HRESULT DevOpenUSB();
    virtual int DevGrabFrame(FrameSlot& slot, std::uint32_t width, std::uint32_t height, const RECT* roi,
                             plat::Event* stop) = 0;
    virtual void DevSetSpeed(std::uint16_t speed, bool force) = 0;
    HRESULT DevSetExpoTime(std::uint32_t us);
    HRESULT DevSetExpoAGain(std::uint16_t gain);
    void DevSetBitDepth(std::uint8_t deep);
    HRESULT DevSetBlackLevel(std::uint16_t value);
    virtual HRESULT DevSetCG(std::uint8_t mode);
    void DevDefaultPreset(PresetRecord* preset) const;
    virtual void DevModelValues(int* a, int* b, int* c) const;
    // No model of these boards has a fan or a cooler.
    HRESULT DevSetFan(std::uint16_t level);
    HRESULT DevSetTEC(bool on);
    HRESULT DevSetTECTarget(std::int16_t target);
    HRESULT DevGetTemperature(std::int16_t* temperature);
    std::int32_t DevCoolingPowerMax() const { return 0; }

    // ---- the camera object's per-model operations ----
    virtual HRESULT StartCamera(int resolution) = 0;
    virtual void StopCamera() = 0;
    HRESULT ExpoTimeRange(std::uint32_t* min, std::uint32_t* max, std::uint32_t* def) const;
    HRESULT ExpoAGainRange(std::uint16_t* min, std::uint16_t* max, std::uint16_t* def) const;

    // ---- transport operations ----
    std::int32_t GetFrameRate(std::int32_t resolutionIndex) override;

    // ---- state ----
    std::uint8_t Resolution() const { return resolutionIndex ? *resolutionIndex : 0; }
    bool Deep() const { return link.Is16BitFormat(); }
    bool Triggered() const { return triggerMode != 0; }
    std::uint16_t Speed() const { return link.SpeedLevel(); }
    // Width and height of a frame read: the region's when one is given, else the arguments; false for a
    // region that is empty, inverted or larger than the sensor.
    bool ReadSize(std::uint32_t width, std::uint32_t height, const RECT* roi, std::uint32_t* w,
                  std::uint32_t* h) const;
    // Frame-read timeout: unbounded in trigger mode, else the longest exposure plus 3 s.
    std::uint32_t FrameTimeoutMs() const;

  protected:
    using Guard = mdl::SequenceGuard;

    virtual std::uint32_t WriteExposureLines(std::uint32_t us) = 0; // the exposure slot's device work
    // The gain slot's device work: a failure it reports is the slot's answer (register writes that fail are
    // not reported).
    virtual HRESULT WriteGain(std::uint16_t gain) = 0;
    virtual HRESULT WriteBlackLevel(std::uint16_t value) = 0;
    virtual void WriteBitDepth(std::uint8_t deep) = 0;

    // Reads a frame of `bytes` into the slot in bulk reads of `readSize`; 1 on success.
    int ReadFrame(FrameSlot& slot, std::uint32_t bytes, std::uint32_t readSize, plat::Event* stop);
    // Width and height of resolution `index`; the full size for an index the model lacks.
    void ResolutionSize(std::uint8_t index, std::uint32_t* w, std::uint32_t* h) const;
    // The exposure a sequence restores: the context's, rounded to the light period, else the minimum.
    std::uint32_t RestoreExposureTime() const;
};
