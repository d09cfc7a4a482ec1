// Operations every model answers from its constants alone (ModelSpec), whatever its board family: frame-read
// size and timeout, resolution sizes, ranges, the factory preset, and the exposure and gain slot pattern
// (log line, the model's write under the sequence lock, sequencer entry 0).
#pragma once

#include "core/usb/failed_requests.h"
#include "core/usb/usb_device.h"
#include "models/common/pipeline_link.h"
#include "models/common/register_bus.h"

#include <cstdint>

struct ModelSpec;
struct PresetRecord;

namespace mdl {

// Frame-read timeout: unbounded in trigger mode, else the longest exposure plus 3 s.
std::uint32_t FrameTimeoutMs(const ModelSpec& s, bool triggered);
// Width and height of a frame read: the region's when one is given, else the arguments; false for a region
// that is empty, inverted or larger than the sensor.
bool ReadSize(const ModelSpec& s, std::uint32_t width, std::uint32_t height, const RECT* roi,
              std::uint32_t* w, std::uint32_t* h);
// Nominal frames per second of resolution `index`; the first resolution's rate for an index the model
// lacks.
std::int32_t FrameRate(const ModelSpec& s, std::int32_t index);
// Width and height of resolution `index`; the full size for an index the model lacks.
void ResolutionSize(const ModelSpec& s, std::uint8_t index, std::uint32_t* w, std::uint32_t* h);
// The exposure a sequence restores: the context's, rounded to the light period, else the minimum.
std::uint32_t RestoreExposureTime(const ModelSpec& s, const PipelineLink& link);
void DefaultPreset(const ModelSpec& s, std::uint64_t modelFlags, PresetRecord* p);
// The helper's three model values; most models answer 102, 4000, 8000.
void ModelValues(int* a, int* b, int* c, int second = 4000, int third = 8000);
// What an uncooled model answers to a fan or cooler request: S_FALSE while the device is closed, else
// E_NOTIMPL.
HRESULT UncooledAnswer(const CUsb& d);
// The sensor temperature the transport reads: E_POINTER without an output, S_FALSE while closed.
HRESULT DeviceTemperature(CUsb& d, std::int16_t* temperature);
HRESULT ExpoTimeRange(const ModelSpec& s, std::uint32_t* min, std::uint32_t* max, std::uint32_t* def);
HRESULT ExpoAGainRange(const ModelSpec& s, std::uint16_t* min, std::uint16_t* max, std::uint16_t* def);

void LogExpoTime(std::uint32_t us);
void LogExpoGain(std::uint16_t gain);

// The exposure slot: "%s: %u" with "PLHlperSetExpoTime" when the log allows, `write` under the sequence lock,
// then sequencer entry 0 on a device with a sequencer. A request of `write` that failed is the slot's answer
// (its writes answer nothing of their own), and the sequencer is then left alone.
template <class Write> HRESULT ExpoTimeSlot(CUsb& d, std::uint32_t us, Write write) {
    LogExpoTime(us);
    const FailedRequestWatch watch;
    {
        SequenceGuard g(d.sequenceMutex);
        write();
    }
    if (watch.Failed()) return watch.Result(S_OK);
    if (d.HasSequencer()) return d.SetSequencerExpoTime(0, us);
    return 0;
}
// The gain slot: "%s: %hu" with "PLHlperSetExpoAGain", then as above.
template <class Write> HRESULT ExpoGainSlot(CUsb& d, std::uint16_t gain, Write write) {
    LogExpoGain(gain);
    const FailedRequestWatch watch;
    {
        SequenceGuard g(d.sequenceMutex);
        write();
    }
    if (watch.Failed()) return watch.Result(S_OK);
    if (d.HasSequencer()) return d.SetSequencerExpoGain(0, gain);
    return 0;
}

} // namespace mdl
