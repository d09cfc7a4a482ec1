/*
 * Carries the shared half of a sensor model: pipeline calls enter through the Dev slots, which
 * hand the register work to the Write functions of the derived class. Range, timeout and preset
 * questions are answered by the mdl helpers from the spec. The cmosbus functions below are the
 * request layer for register code. DevOpenUSB has to succeed before the slots have a device to
 * write to; bit depth and black level take the sequence lock themselves once the device is open.
 */
#include "models/cmos/cmos_model.h"

#include "models/common/constant_ops.h"

#include "core/catalog/model_info.h"
#include "core/presets/preset_record.h"
#include "core/runtime/log.h"
#include "core/usb/vendor_request.h"
#include "platform/sync.h"

namespace cmosbus {

// The downcast is unchecked, so d must really be a CCmos.
HRESULT Sensor(CUsb& d, std::uint16_t address, std::uint16_t value) {
    return static_cast<CCmos&>(d).WriteSensorReg(address, value);
}

HRESULT Board(CUsb& d, std::uint16_t reg, std::uint16_t value) {
    // One key is read once and applied to both words: with key 0x1234, register 0x0010 and value
    // 0x0001 travel as 0x1224 and 0x1235.
    const std::uint16_t key = d.ScrambleKey();
    return d.RevReq(usbproto::kReqBoardWrite, static_cast<std::uint16_t>(reg ^ key),
                    static_cast<std::uint16_t>(value ^ key));
}

std::uint16_t ReadSensor(CCmos& d, std::uint16_t address) {
    std::uint16_t v = 0;
    // A register that really holds 0 looks the same as a failed read here.
    if (FAILED(d.ReadSensorReg(address, &v))) return 0;
    return v;
}

bool PollSensor(CCmos& d, std::uint16_t address, std::uint16_t expected, int attempts,
                std::uint32_t pauseMs) {
    for (int i = 0; i < attempts; ++i) {
        if (ReadSensor(d, address) == expected) return true;
        // No pause follows the last miss, so 5 attempts at 10 ms pause 40 ms in total.
        if (i + 1 < attempts) mdl::Pause(pauseMs);
    }
    return false;
}

HRESULT ReadBoardStatus(CUsb& d, std::uint16_t reg, std::uint16_t* value) {
    const VendorRequest rq{kDirIn, usbproto::kReqReadFpga, 0, reg};
    std::uint8_t b[4] = {};
    std::uint32_t got = 0;
    const HRESULT hr = d.VenReq(&rq, b, 4, &got);
    if (FAILED(hr)) return hr;
    // The status is the third byte, so a shorter reply is rejected before it is examined.
    if (got < 3) return E_FAIL;
    if (b[2] != usbproto::kStatusOk) {
        if (LogError()) LogPrint("%s: error, 0x%02hhx", "bReadFPGA", b[2]);
        return E_FAIL;
    }
    // High byte first: 0x12, 0x34 gives 0x1234. A null value pointer just checks the status.
    if (value) *value = static_cast<std::uint16_t>(b[0] * 256 + b[1]);
    return S_OK;
}

HRESULT Output(CUsb& d, std::uint16_t wValue, std::uint16_t wIndex) {
    const VendorRequest rq{kDirOut, kReqOutput, wValue, wIndex};
    return d.VenReq(&rq, nullptr, 0, nullptr);
}

} // namespace cmosbus

// The base reads the parameter s because the spec member is bound only after the base is built.
// Spec and link are kept as references and must outlive the model.
CCmosModel::CCmosModel(const ModelSpec& s, const ModelInfo* info, const plat::wchar16* id, PipelineLink& l,
                       std::uint8_t* resolutionIndex)
    : CCmos(resolutionIndex, s.packetSize, s.inEndpoint, info, id), spec(s), link(l) {}

std::uint32_t CCmosModel::FrameTimeoutMs() const {
    return mdl::FrameTimeoutMs(spec, Triggered());
}

bool CCmosModel::ReadSize(std::uint32_t width, std::uint32_t height, const RECT* roi, std::uint32_t* w,
                          std::uint32_t* h) const {
    return mdl::ReadSize(spec, width, height, roi, w, h);
}

void CCmosModel::ResolutionSize(std::uint8_t index, std::uint32_t* w, std::uint32_t* h) const {
    mdl::ResolutionSize(spec, index, w, h);
}

std::uint32_t CCmosModel::RestoreExposureTime() const {
    return mdl::RestoreExposureTime(spec, link);
}

int CCmosModel::ReadFrame(FrameSlot& slot, std::uint32_t bytes, std::uint32_t readSize, plat::Event* stop) {
    if (!slot.buffer || bytes > slot.capacity) return kGrabFailed;
    // Zero asks for the whole frame in a single bulk read.
    if (readSize == 0) readSize = bytes;
    return UsbGrabFrame(slot.buffer, stop, readSize, bytes, FrameTimeoutMs(), slot.capacity);
}

HRESULT CCmosModel::DevOpenUSB() {
    Guard g(sequenceMutex);
    // E_UNEXPECTED marks a device not yet opened; any other stored result, failures included, is
    // returned without touching the device again.
    if (hrusb != E_UNEXPECTED) return hrusb;
    HRESULT hr = OpenStreaming();
    if (SUCCEEDED(hr)) hr = SendNonce();
    hrusb = FAILED(hr) ? hr : S_OK;
    return hrusb;
}

HRESULT CCmosModel::DevSetExpoTime(std::uint32_t us) {
    return mdl::ExpoTimeSlot(*this, us, [&] { WriteExposureLines(us); });
}

HRESULT CCmosModel::DevSetExpoAGain(std::uint16_t gain) {
    // Starts as success so that the slot's own answer stands when the lambda does not run.
    HRESULT written = S_OK;
    const HRESULT hr = mdl::ExpoGainSlot(*this, gain, [&] { written = WriteGain(gain); });
    return FAILED(written) ? written : hr;
}

void CCmosModel::DevSetBitDepth(std::uint8_t deep) {
    if (!isOpen()) return;
    Guard g(sequenceMutex);
    WriteBitDepth(deep);
}

HRESULT CCmosModel::DevSetBlackLevel(std::uint16_t value) {
    // S_FALSE passes SUCCEEDED, so a closed device is not reported as a failure.
    if (!isOpen()) return S_FALSE;
    Guard g(sequenceMutex);
    return WriteBlackLevel(value);
}

HRESULT CCmosModel::DevSetCG(std::uint8_t) {
    return E_NOTIMPL;
}

void CCmosModel::DevDefaultPreset(PresetRecord* p) const {
    mdl::DefaultPreset(spec, modelInfo ? modelInfo->flags : 0, p);
}

void CCmosModel::DevModelValues(int* a, int* b, int* c) const {
    mdl::ModelValues(a, b, c);
}

HRESULT CCmosModel::DevSetFan(std::uint16_t) {
    return mdl::UncooledAnswer(*this);
}

HRESULT CCmosModel::DevSetTEC(bool) {
    return mdl::UncooledAnswer(*this);
}

HRESULT CCmosModel::DevSetTECTarget(std::int16_t) {
    return mdl::UncooledAnswer(*this);
}

HRESULT CCmosModel::DevGetTemperature(std::int16_t* temperature) {
    return mdl::DeviceTemperature(*this, temperature);
}

HRESULT CCmosModel::ExpoTimeRange(std::uint32_t* min, std::uint32_t* max, std::uint32_t* def) const {
    return mdl::ExpoTimeRange(spec, min, max, def);
}

HRESULT CCmosModel::ExpoAGainRange(std::uint16_t* min, std::uint16_t* max, std::uint16_t* def) const {
    return mdl::ExpoAGainRange(spec, min, max, def);
}

std::int32_t CCmosModel::GetFrameRate(std::int32_t resolutionIndex) {
    return mdl::FrameRate(spec, resolutionIndex);
}
