// The camera object's device operations: cooling and temperature, speed and frame rates, trigger and video
// times, ST4 guiding, raw requests, the user area of the EEPROM, pipes and blocks, identity and versions, the
// raw output's description, grab-error tolerance, calibration, presets and I/O lines. Every caller value
// that becomes an offset, a length or a request code is checked here before it reaches the device.
#include "camera/base_impl.h"
#include "camera/engine_internal.h"
#include "camera/io_lines.h"
#include "camera/ops_internal.h"

#include "core/catalog/model_info.h"
#include "core/config/implcfg.h"
#include "core/runtime/log.h"
#include "core/usb/usb_device.h"
#include "format/pixel_format.h"
#include "pipeline/calib/calibration.h"
#include "pipeline/helper/pl_helper.h"
#include "platform/clock.h"
#include "platform/text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Turns calls on the camera object into work for the helper, which carries settings and the
// processing contexts, or for the USB device, which carries raw requests. A method typically tests
// the model's flags, the pointers and ranges, and then whether the helper or device exists, before
// it passes the call on. Settings run under a ContextGuard, with a FailedRequestWatch around some
// of them so that a failed request reaches the caller; plain control transfers meet in
// plainRequest. Preset changes go through the helper's Change, and loading one may restart the
// stream and undo itself. Where both locks are needed, the context guard comes before opsMutex_.
bool hasFlag(const ModelInfo* m, std::uint64_t f) {
    return m && (m->flags & f) != 0;
}
// Unlike hasFlag, which is content with one bit of the mask, this wants the whole mask present.
// For a mask of two flags and a model with one of them, hasFlag answers true and this answers
// false. A null model answers false in both.
bool hasAll(const ModelInfo* m, std::uint64_t f) {
    return m && (m->flags & f) == f;
}

// Setting a target needs both flags, so this mask belongs with hasAll; with hasFlag a model that
// has just one of the two would pass.
constexpr std::uint64_t kRegulated = ModelFlag::TecOnOff | ModelFlag::Tec;
// The user area starts this far into the camera's user data; the part before it holds the name block.
constexpr std::int64_t kUserAreaOffset = 192;
// A control transfer carries at most a 16-bit length.
constexpr std::uint32_t kControlMax = 0xFFFF;
// A pipe transfer answers its byte count as a positive result.
constexpr std::uint32_t kPipeMax = 0x2000000;

} // namespace

// ---- cooling and temperature ----

HRESULT BaseImpl::get_Temperature(std::int16_t* temperature) {
    if (!hasFlag(model, ModelFlag::Temperature)) return E_NOTIMPL;
    if (!temperature) return E_POINTER;
    if (!helper) return E_UNEXPECTED;
    std::int16_t t = 0;
    // The device is read before opsMutex_ is taken, so a request in progress does not hold up
    // other users of that mutex.
    const HRESULT hr = helper->ReadTemperature(&t);
    // The tick is taken after the read has returned, so the age of a kept reading counts from its
    // arrival and not from the moment it was asked for.
    const std::uint32_t now = plat::clock().tickCount();
    std::lock_guard<std::mutex> g(opsMutex_);
    // S_FALSE passes SUCCEEDED, so it needs its own test. A value outside -1000..1000 is treated
    // like a failed read and is not kept, which leaves the last plausible reading in place.
    if (SUCCEEDED(hr) && hr != S_FALSE && t >= -1000 && t <= 1000) {
        lastTemperature = t;
        lastTemperatureTick = now;
        *temperature = t;
        return hr;
    }
    // A reading taken within the last second stands in for a failed one (or for none, the model's S_FALSE)
    // as a reading of its own.
    if (lastTemperature >= -1000 && lastTemperature <= 1000 && now - lastTemperatureTick <= 1000) {
        *temperature = lastTemperature;
        // With a reading kept at tick 5000, a failed read at tick 5900 is 900 old and is answered
        // from the kept value; at tick 6001 the age is 1001 and the error below is returned.
        return S_OK;
    }
    // Reaching this point with a success code means no usable value was written, so the code is
    // turned into E_FAIL; otherwise the caller would take an untouched *temperature for a reading.
    return FAILED(hr) ? hr : E_FAIL;
}

// Setting the temperature is setting the cooler's target, so the flags, the range and the S_FALSE
// answer are those of put_TECTarget.
HRESULT BaseImpl::put_Temperature(std::int16_t temperature) {
    return put_TECTarget(temperature);
}

// The model's flag decides whether the call is supported at all; the helper's own flag decides
// whether a stored level is reported. Without a helper the level is 0 and the call still succeeds.
HRESULT BaseImpl::get_Fan(std::uint16_t* level) {
    const ContextGuard held(helper);
    if (!hasFlag(model, ModelFlag::Fan)) return E_NOTIMPL;
    if (!level) return E_POINTER;
    *level = helper && helper->HasFlag(ModelFlag::Fan) ? StoredSetting(helper, helper->fanLevel) : 0;
    return S_OK;
}

HRESULT BaseImpl::put_Fan(std::int32_t level) {
    const ContextGuard held(helper);
    if (!hasFlag(model, ModelFlag::Fan)) return E_NOTIMPL;
    if (!helper) return E_UNEXPECTED;
    const auto v = static_cast<std::uint16_t>(level);
    // An unchanged level is answered with S_FALSE, a success code, only while the session runs.
    // Before the start the stored level does not prove what the device holds, so the call is
    // passed on.
    if (session.Started() && v == helper->fanLevel) return S_FALSE;
    // The watch has to exist before the request is made, since its Result folds in the failures
    // that happen while it watches. Moving it below SetFan would lose them.
    const FailedRequestWatch watch;
    return watch.Result(helper->SetFan(v));
}

std::int32_t BaseImpl::get_FanMaxSpeed() {
    // The error travels through a return type that otherwise carries a speed. E_NOTIMPL is
    // negative as an int32, so a caller tells the two apart by the sign.
    if (!hasFlag(model, ModelFlag::Fan)) return E_NOTIMPL;
    return static_cast<std::int32_t>(model->maxFan);
}

// TecOnOff decides whether the call is supported, while the stored switch is reported only for a
// model that has Tec too; otherwise the answer is 0 with S_OK.
HRESULT BaseImpl::get_TEC(std::int32_t* on) {
    const ContextGuard held(helper);
    if (!hasFlag(model, ModelFlag::TecOnOff)) return E_NOTIMPL;
    if (!on) return E_POINTER;
    *on = hasFlag(model, ModelFlag::Tec) && helper
              ? static_cast<std::int32_t>(StoredSetting(helper, helper->tecOn))
              : 0;
    return S_OK;
}

HRESULT BaseImpl::put_TEC(std::int32_t on) {
    const ContextGuard held(helper);
    if (!hasFlag(model, ModelFlag::TecOnOff)) return E_NOTIMPL;
    if (!helper) return E_UNEXPECTED;
    std::int32_t now = 0;
    // get_TEC takes the context guard again on the same thread, so that lock has to allow nested
    // holding. Its result needs no test: the flag was checked above and the pointer is valid.
    get_TEC(&now);
    // The argument is reduced to 0 or 1 before the comparison, so on = 5 counts as unchanged when
    // the cooler is already on. The value handed to SetTEC below is the caller's own.
    if (session.Started() && (on != 0 ? 1 : 0) == now) return S_FALSE;
    const FailedRequestWatch watch;
    return watch.Result(helper->SetTEC(on));
}

HRESULT BaseImpl::get_TECTarget(std::int32_t* target) {
    if (!hasFlag(model, ModelFlag::TecOnOff)) return E_NOTIMPL;
    if (!target) return E_POINTER;
    // Only opsMutex_ is needed here, because put_TECTarget writes the target under it. Reading the
    // target therefore does not wait for whoever holds the contexts.
    std::lock_guard<std::mutex> g(opsMutex_);
    *target = helper ? helper->tecTarget : 0;
    return S_OK;
}

HRESULT BaseImpl::put_TECTarget(std::int32_t target) {
    const ContextGuard held(helper);
    if (!hasFlag(model, ModelFlag::TecOnOff)) return E_NOTIMPL;
    if (!helper) return E_UNEXPECTED;
    // This is the lock order to keep: contexts first, then opsMutex_. Taking them the other way
    // round in another method could deadlock with this one.
    std::lock_guard<std::mutex> g(opsMutex_);
    // This comes before the next two tests, so repeating the current target on a running session
    // answers S_FALSE without being checked against the flags or the range.
    if (session.Started() && target == helper->tecTarget) return S_FALSE;
    // TecOnOff alone let the call in; a target also needs Tec. A model that can only switch its
    // cooler is turned away here.
    if (!hasAll(model, kRegulated)) return E_NOTIMPL;
    // Both ends are allowed: -300 and 300 pass, 301 is refused and not clamped.
    if (target < -300 || target > 300) return E_INVALIDARG;
    // The target is kept only when the device took it.
    const HRESULT hr = helper->PLHlperSetTECTarget(target);
    if (SUCCEEDED(hr)) helper->tecTarget = target;
    return hr;
}

// ---- speed, frame rate, real time ----

std::uint32_t BaseImpl::get_MaxRetry() {
    return device ? device->GetMaxRetry() : 0;
}

HRESULT BaseImpl::put_Speed(std::uint16_t level) {
    const ContextGuard held(helper);
    const std::uint32_t maxSpeed = get_MaxSpeed();
    // A highest level of 0 means there is no speed to choose, and it is reported in the same way
    // as a missing helper.
    if (maxSpeed == 0 || !helper) return E_UNEXPECTED;
    // A level above the model's highest is lowered, not refused: with a highest level of 3, a
    // request for 9 sets 3. The minimum is taken in 32 bits, and the result fits because level
    // itself has 16.
    const auto v = static_cast<std::uint16_t>(std::min<std::uint32_t>(level, maxSpeed));
    // The level is persisted before the device is told; a level the device did not take (any of the requests
    // failed) is reported and put back, in the store too.
    const std::uint16_t before = helper->speedLevel.load();
    const FailedRequestWatch watch; // written out here, so that the analysis sees the guard above
    if (store) store->put("FrameRate", v);
    const HRESULT hr = watch.Result(helper->PLHlperSetSpeed(v, 0));
    if (FAILED(hr)) {
        // The old level is put back in the helper and the store only; no second request goes to a
        // device that has just failed one.
        helper->speedLevel = before;
        if (store) store->put("FrameRate", before);
        return hr;
    }
    // Other success codes from the helper are flattened, so the caller sees S_OK for a level that
    // was taken.
    return S_OK;
}

HRESULT BaseImpl::get_Speed(std::uint16_t* level) {
    if (get_MaxSpeed() == 0) return E_UNEXPECTED;
    if (!level) return E_POINTER;
    *level = helper ? helper->speedLevel.load() : 0;
    return S_OK;
}

std::int32_t BaseImpl::get_NominalFrameRate() {
    return device ? device->GetFrameRate(static_cast<std::int32_t>(previewIndex)) : 0;
}

std::int32_t BaseImpl::get_NominalFrameRateOf(std::uint32_t index) {
    // The index is compared with the model's resolution count while still unsigned, before the
    // cast; an index that is out of range answers 0 and never reaches the device.
    if (!device || !model || index >= model->previewCount) return 0;
    return device->GetFrameRate(static_cast<std::int32_t>(index));
}

HRESULT BaseImpl::put_RealTime(std::int32_t mode) {
    // The cast turns a negative mode into a large number, so one comparison covers both ends: -1
    // becomes 4294967295 and is refused, while 0, 1 and 2 pass.
    if (static_cast<std::uint32_t>(mode) > 2) return E_INVALIDARG;
    const std::int32_t before = realTime.load();
    const HRESULT hr = DoneOrUndone(
        [&] {
            // The mode is stored first because UpdateDeviceRealtime works from the stored value.
            // If the device refuses, the second function puts the previous mode back, so the
            // stored mode does not run ahead of the device.
            realTime.store(mode);
            return UpdateDeviceRealtime();
        },
        [&] { realTime.store(before); });
    return FAILED(hr) ? hr : S_OK;
}

// The device keeps only its newest frame (real-time mode) when the application asks for it (RealTime 1,
// DDR_DEPTH 1), and also while auto exposure runs on a free-running stream, so that each exposure step is
// seen on the next frame instead of behind the device's queue.
HRESULT BaseImpl::UpdateDeviceRealtime() {
    // Without a device, or with a model that lacks Flush, there is nothing to tell, and success
    // lets put_RealTime keep the mode it stored.
    if (!device || !hasFlag(model, ModelFlag::Flush)) return S_OK;
    bool on = realTime.load() == 1 || ddrDepth == 1;
    // Auto exposure is consulted only if the application has not asked already, no trigger credits
    // remain and trigger mode is 0. In trigger mode it must not switch the queue off, since frames
    // of triggers already given could be dropped for newer ones.
    if (!on && triggerCredits.Left() == 0 && !device->triggerMode) {
        std::int32_t autoExpo = 0;
        // A failed query counts as auto exposure off. For example, with RealTime 0, DDR_DEPTH 0,
        // no credits and trigger mode 0, auto exposure on gives on = true.
        on = SUCCEEDED(get_AutoExpoEnable(&autoExpo)) && autoExpo != 0;
    }
    // The mode is sent on each call, not just on a change, so callers can use this freely after
    // anything that feeds the decision, as LoadPreset does inside its restart.
    const HRESULT hr = device->DdrRealtime(on);
    // A closed device is told the mode by the next start, which sets it again.
    return FAILED(hr) && !device->isOpen() ? S_OK : hr;
}

// ---- trigger and video times ----

HRESULT BaseImpl::put_ModeTime(std::int32_t trigger, std::uint32_t us) {
    const ContextGuard held(helper);
    if (!hasFlag(model, kTriggerFlags)) return E_NOTIMPL;
    if (!helper) return E_UNEXPECTED;
    // The mode in force decides whether the time is also written as the exposure now. With the
    // camera in video mode, put_ModeTime(1, 20000) only stores 20000 as the trigger time, while
    // put_ModeTime(0, 20000) stores it and sets the exposure.
    const bool inTrigger = helper->PLHlperIsTriggerMode();
    HRESULT hr = S_OK;
    if (trigger) {
        // The helper's copy is what get_ModeTime answers from, and the store holds the persistent
        // one; the two are set together so that they agree.
        helper->triggerModeTime = us;
        if (store) store->put("TriggerModeTime", us);
        if (inTrigger) hr = helper->PL_SetExpoTime(us);
    } else {
        helper->videoModeTime = us;
        if (store) store->put("VideoModeTime", us);
        if (!inTrigger) hr = helper->PL_SetExpoTime(us);
    }
    // The time stays stored; a failed write of it is reported.
    return FAILED(hr) ? hr : S_OK;
}

HRESULT BaseImpl::get_ModeTime(std::int32_t trigger, std::uint32_t* us) {
    const ContextGuard held(helper);
    if (!us) return E_POINTER;
    if (!hasFlag(model, kTriggerFlags)) return E_NOTIMPL;
    *us = helper ? StoredSetting(helper, trigger ? helper->triggerModeTime : helper->videoModeTime) : 0;
    return S_OK;
}

// ---- ST4 guiding ----

HRESULT BaseImpl::VelkorImplBase_ST4PlusGuide(std::uint32_t direction, std::uint32_t ms) {
    if (direction > 4) return E_INVALIDARG;
    // Directions 0 to 3 need a duration; direction 4 is the one that may come with ms = 0.
    if (direction < 4 && ms == 0) return E_INVALIDARG;
    return device ? device->ST4PlusGuide(static_cast<std::uint8_t>(direction), ms) : E_UNEXPECTED;
}

std::int32_t BaseImpl::VelkorImplBase_ST4PlusGuideState() {
    std::uint8_t b = 0;
    // A request that fails answers 0, the same as a device that reports no guiding, so a caller
    // cannot tell the two apart from this value.
    if (FAILED(plainRequest(0x81, kDirIn, 0, 0, &b, 1, nullptr))) return 0;
    return b ? 1 : 0;
}

HRESULT BaseImpl::IVelkorST4_ST4PlusGuide(std::uint32_t direction, std::uint32_t ms) {
    // No other checks on this interface, but a direction outside 0..4 would become another request code.
    if (direction > 4) return E_INVALIDARG;
    return device ? device->ST4PlusGuide(static_cast<std::uint8_t>(direction), ms) : E_UNEXPECTED;
}

// S_OK and S_FALSE are both success codes, so the caller has to compare with S_OK; SUCCEEDED would
// be true either way.
HRESULT BaseImpl::IVelkorST4_ST4PlusGuideState() {
    return VelkorImplBase_ST4PlusGuideState() ? S_OK : S_FALSE;
}

// ---- raw device access ----

HRESULT BaseImpl::plainRequest(std::uint8_t bRequest, std::uint8_t direction, std::uint16_t wValue,
                               std::uint16_t wIndex, void* data, std::uint32_t length, std::uint32_t* got) {
    // The request helpers that rely on this one need no device test of their own: a missing device
    // comes back as E_UNEXPECTED and an oversized length as E_INVALIDARG, in both cases before
    // anything is sent.
    if (!device) return E_UNEXPECTED;
    if (length > kControlMax) return E_INVALIDARG;
    // The order here is direction, request, value, index. send_VendorRequest takes the index
    // before the value, and as both are 16-bit the compiler would not notice a swap.
    const VendorRequest rq{direction, bRequest, wValue, wIndex};
    return device->VenReq(&rq, data, length, got);
}

HRESULT BaseImpl::write_Register(std::uint8_t high, std::uint8_t low, std::uint16_t value) {
    // The two address bytes travel as the index and the data as the value: high 0x30 and low 0x12
    // give index 0x3012. The cast is needed because the shift is done in int.
    return plainRequest(0xED, kDirOut, value, static_cast<std::uint16_t>(high << 8 | low), nullptr, 0,
                        nullptr);
}

namespace {
// The device offset of an address of the user area, or -1 when [address, address + length) leaves it.
std::int64_t userAreaOffset(std::int32_t address, std::uint32_t length) {
    if (address < 0) return -1;
    // The sum is made in 64 bits, so an address near the top of int32 cannot overflow and slip
    // past the test below. Address 0 becomes offset 192, address 10 becomes 202.
    const std::int64_t offset = static_cast<std::int64_t>(address) + kUserAreaOffset;
    // A range that ends exactly at kUserDataSize is still inside; one byte more is refused.
    if (offset + length > static_cast<std::int64_t>(usbproto::kUserDataSize)) return -1;
    return offset;
}
} // namespace

HRESULT BaseImpl::read_EEPROM(std::int32_t address, std::uint8_t* buffer, std::uint32_t length) {
    if (!buffer) return E_POINTER;
    // An empty range is refused here, because the range test below would accept a length of 0.
    if (length == 0) return E_INVALIDARG;
    const std::int64_t offset = userAreaOffset(address, length);
    // Every negative offset is a refusal, so after this line the cast to unsigned below cannot
    // change the value.
    if (offset < 0) return E_INVALIDARG;
    if (!device) return E_UNEXPECTED;
    // One sequence of requests, ordered with the handle's open and close.
    const CUsb::HandleLock handle(*device);
    return device->ReadUserData(static_cast<std::uint32_t>(offset), buffer, length);
}

HRESULT BaseImpl::write_EEPROM(std::int32_t address, const std::uint8_t* buffer, std::uint32_t length) {
    if (!buffer) return E_POINTER;
    if (length == 0) return E_INVALIDARG;
    const std::int64_t offset = userAreaOffset(address, length);
    if (offset < 0) return E_INVALIDARG;
    if (!device) return E_UNEXPECTED;
    // As in read_EEPROM, the lock covers the whole write, so the handle is not opened or closed
    // between the requests that make it up.
    const CUsb::HandleLock handle(*device);
    return device->WriteUserData(static_cast<std::uint32_t>(offset), buffer, length);
}

HRESULT BaseImpl::read_Data(std::uint8_t* buffer, std::uint32_t length) {
    if (!buffer) return E_POINTER;
    if (length > kControlMax) return E_INVALIDARG;
    if (!device) return E_UNEXPECTED;
    if (model && model->ioCount > 0) {
        // On a model with I/O lines the data goes through the io object and needs the sequencer.
        // If either is absent the call is refused; it does not fall back to the plain device read.
        if (!device->HasSequencer() || !io) return E_NOTIMPL;
        // The cast to 16 bits loses nothing, because longer lengths were refused above.
        return io->Read(buffer, static_cast<std::uint16_t>(length));
    }
    return device->ReadData(buffer, static_cast<std::uint16_t>(length));
}

HRESULT BaseImpl::write_Data(const std::uint8_t* buffer, std::uint32_t length) {
    if (!buffer) return E_POINTER;
    if (length > kControlMax) return E_INVALIDARG;
    if (!device) return E_UNEXPECTED;
    // Takes the same route as read_Data, so a model reads and writes its data over one and the
    // same channel; change the two together.
    if (model && model->ioCount > 0) {
        if (!device->HasSequencer() || !io) return E_NOTIMPL;
        return io->Write(buffer, static_cast<std::uint16_t>(length));
    }
    return device->WriteData(buffer, static_cast<std::uint16_t>(length));
}

HRESULT BaseImpl::read_Pipe(std::uint32_t pipe, void* buffer, std::uint32_t length) {
    if (!buffer) return E_POINTER;
    // The upper limit, 33554432 bytes, keeps a byte count well inside the positive half of a
    // 32-bit result, where it cannot be mistaken for an error code.
    if (length == 0 || length > kPipeMax) return E_INVALIDARG;
    return device ? device->RawPipeRead(pipe, buffer, length) : E_UNEXPECTED;
}

HRESULT BaseImpl::write_Pipe(std::uint32_t pipe, const void* buffer, std::uint32_t length) {
    if (!buffer) return E_POINTER;
    if (length == 0 || length > kPipeMax) return E_INVALIDARG;
    return device ? device->PipeWrite(pipe, buffer, length) : E_UNEXPECTED;
}

HRESULT BaseImpl::wake_Pipe(std::uint16_t value) {
    return plainRequest(0x36, kDirOut, value, 0, nullptr, 0, nullptr);
}

HRESULT BaseImpl::send_VendorRequest(std::uint8_t scramble, std::uint8_t bRequest, std::uint8_t direction,
                                     std::uint16_t wIndex, std::uint16_t wValue, void* buffer,
                                     std::uint32_t length, std::uint32_t* transferred) {
    if (!device) return E_UNEXPECTED;
    // A null buffer is fine for a request without data; with a length there must be memory behind
    // it.
    if (length && !buffer) return E_POINTER;
    if (direction > 1 || length > kControlMax) return E_INVALIDARG;
    // XOR is applied to the by-value copies of index and value, so the caller's variables stay as
    // they were. The data stage and the request code are not changed.
    if (scramble) {
        wIndex ^= device->ScrambleKey();
        wValue ^= device->ScrambleKey();
    }
    const VendorRequest rq{direction, bRequest, wValue, wIndex};
    // Starting from 0 gives *transferred a defined value even when the request fails before
    // reporting a count.
    std::uint32_t got = 0;
    const HRESULT hr = device->VenReq(&rq, length ? buffer : nullptr, length, &got);
    // The count is capped at the caller's length, so it can be used as the number of valid bytes
    // in the buffer. It is written on failure too.
    if (transferred) *transferred = std::min(got, length);
    return hr;
}

HRESULT BaseImpl::DeviceReset() {
    return plainRequest(0x30, kDirOut, 0, 0, nullptr, 0, nullptr);
}

HRESULT BaseImpl::write_Block(const void* buffer, std::uint32_t length, std::uint16_t index) {
    if (length && !buffer) return E_POINTER;
    // plainRequest takes one non-const pointer for both directions; the cast only satisfies that
    // signature, as an outgoing transfer reads from the buffer. Its length limit applies, so a
    // block holds at most 65535 bytes.
    return plainRequest(0x31, kDirOut, 0, index, const_cast<void*>(buffer), length, nullptr);
}

std::uint32_t BaseImpl::read_Block(void* buffer, std::uint32_t length, std::uint16_t index) {
    if (length && !buffer) return 0;
    std::uint32_t got = 0;
    // A failure and a count larger than the buffer both become 0, because the return value is a
    // byte count with no room for an error. A caller therefore treats 0 as nothing read.
    if (FAILED(plainRequest(0x32, kDirIn, 0, index, buffer, length, &got)) || got > length) return 0;
    return got;
}

HRESULT BaseImpl::put_BlockControl(std::uint8_t value) {
    return device ? device->RevReq(0x33, value, 0) : E_UNEXPECTED;
}

HRESULT BaseImpl::get_BlockStatus() {
    // The start value is non-zero, so a request that succeeds without delivering the byte still
    // reads as pending and not as finished.
    std::uint8_t b = 0xFF;
    // A failed request is also answered with E_PENDING, so a caller that polls this needs a limit
    // of its own; it would not learn from the result that the device is gone.
    if (FAILED(plainRequest(0x34, kDirIn, 0, 0, &b, 1, nullptr))) return E_PENDING;
    return b == 0 ? S_OK : E_PENDING;
}

HRESULT BaseImpl::put_BlockSelect(std::uint8_t value) {
    // The selection travels as the index, with the value left at 0, unlike wake_Pipe, which sends
    // its argument as the value.
    return plainRequest(0x35, kDirOut, 0, value, nullptr, 0, nullptr);
}

HRESULT BaseImpl::send_EndRequest() {
    // The pause comes before the request and blocks the calling thread.
    plat::clock().sleep(30);
    return plainRequest(0xFE, kDirOut, 0, 0, nullptr, 0, nullptr);
}

HRESULT BaseImpl::VelkorImplBase_HasUSM() {
    return device && device->HasUSM() ? S_OK : S_FALSE;
}

HRESULT BaseImpl::VelkorImplBase_QueryFeature(std::int32_t a, std::int32_t b, std::int32_t c) {
    return device && device->QueryFeature(a, b, c) ? S_OK : S_FALSE;
}

HRESULT BaseImpl::get_ModelValues(std::int32_t* a, std::int32_t* b, std::int32_t* c) {
    // The zeros are what the caller gets without a helper. Any of the three pointers may be null
    // when that value is not wanted.
    int x = 0, y = 0, z = 0;
    if (helper) helper->PLHlperGetModelValues(&x, &y, &z);
    if (a) *a = x;
    if (b) *b = y;
    if (c) *c = z;
    return S_OK;
}

// ---- identity and versions ----

HRESULT BaseImpl::get_SerialNumber(char serial[32]) {
    const ContextGuard held(helper);
    if (!serial) return E_POINTER;
    // This is a bare pointer into tables that the helper holds, so the guard above has to stay in
    // force until the serial has been copied.
    const DefectTables* defects = helper ? StoredSetting(helper, helper->defects).get() : nullptr;
    if (!defects || !defects->serialPresent()) return E_FAIL;
    std::memcpy(serial, defects->serial(), kVelkorSerialBytes);
    // The last byte is overwritten whatever the device stored there, so the result is terminated
    // even if the serial fills its field.
    serial[kVelkorSerialBytes - 1] = '\0';
    return S_OK;
}

HRESULT BaseImpl::get_ModelName(char* name) {
    if (!name) return E_POINTER;
    const std::string n = model && model->name ? plat::toUtf8(model->name) : std::string();
    // The caller's buffer must hold kVelkorNameBytes, which the parameter type does not say; a
    // longer name is cut to fit. Without a model the name is empty and the call still succeeds.
    std::snprintf(name, kVelkorNameBytes, "%s", n.c_str());
    return S_OK;
}

HRESULT BaseImpl::versionString(std::uint8_t bRequest, char version[16]) {
    if (!version) return E_POINTER;
    // The answer is read into a local buffer, so the caller's string stays untouched when the
    // request fails or brings nothing.
    char buf[kVelkorVersionBytes] = {};
    std::uint32_t got = 0;
    const HRESULT hr = plainRequest(bRequest, kDirIn, 0, 0, buf, sizeof buf, &got);
    if (FAILED(hr)) return hr;
    // A successful request with no bytes is a failure here; otherwise the caller would receive an
    // empty version with S_OK.
    if (got == 0) return E_FAIL;
    // Sixteen bytes from the device keep room for the terminator: the last one is cut.
    got = std::min<std::uint32_t>(got, kVelkorVersionBytes - 1);
    std::memcpy(version, buf, got);
    // With 16 bytes received, 15 are copied and the terminator goes to index 15; with 5 received,
    // it goes to index 5.
    version[got] = '\0';
    return S_OK;
}

HRESULT BaseImpl::get_FwVersion(char version[16]) {
    return versionString(0x1E, version);
}
HRESULT BaseImpl::get_HwVersion(char version[16]) {
    return versionString(0x1F, version);
}

HRESULT BaseImpl::get_ProductionDate(char date[9]) {
    if (!date) return E_POINTER;
    char serial[kVelkorSerialBytes];
    if (FAILED(get_SerialNumber(serial))) return E_FAIL;
    // The date is six characters of the serial, starting at its third, behind a fixed century: a
    // serial beginning "AB240315" gives "20240315". That is eight characters and a terminator,
    // which fills the nine bytes of date.
    std::snprintf(date, kVelkorDateBytes, "20%.6s", serial + 2);
    return S_OK;
}

HRESULT BaseImpl::get_FpgaVersion(char* version) {
    if (!version) return E_POINTER;
    if (!device) return E_UNEXPECTED;
    std::uint16_t v = 0;
    HRESULT hr;
    {
        // The version the open sequence read (or a request): ordered with a start's open on another thread.
        const CUsb::HandleLock handle(*device);
        hr = device->GetFpgaVersion(&v);
    }
    // The high byte is the major number and the low byte the minor, both in decimal: 0x020A prints
    // as "2.10". On failure the caller's string is left alone.
    if (SUCCEEDED(hr))
        std::snprintf(version, kVelkorVersionBytes, "%hu.%hu", static_cast<unsigned short>(v >> 8),
                      static_cast<unsigned short>(v & 0xFF));
    return hr;
}

HRESULT BaseImpl::get_Revision(std::uint16_t* revision) {
    if (!revision) return E_POINTER;
    *revision = device ? device->revision : 0;
    return S_OK;
}

HRESULT BaseImpl::get_VidPid(std::uint16_t* vid, std::uint16_t* pid) {
    // Both pointers are required, and both are tested before either is written. Without a device
    // the two numbers are 0 and the call succeeds.
    if (!vid || !pid) return E_POINTER;
    *vid = device ? device->vid : 0;
    *pid = device ? device->pid : 0;
    return S_OK;
}

HRESULT BaseImpl::put_Name(const char* name) {
    if (!device) return E_UNEXPECTED;
    const CUsb::HandleLock handle(*device);
    return device->WriteName(name);
}

HRESULT BaseImpl::get_Name(char name[64]) {
    if (!name) return E_POINTER;
    if (!device) return E_UNEXPECTED;
    const CUsb::HandleLock handle(*device);
    return device->ReadName(name);
}

// The caller receives the object's own pointer, not a copy, so it must not free the record. Before
// a model is known the pointer is null and the answer is still S_OK.
HRESULT BaseImpl::get_ModelInfo(const ModelInfo** info) {
    if (!info) return E_POINTER;
    *info = model;
    return S_OK;
}

HRESULT BaseImpl::get_PixelSize(std::uint32_t index, float* x, float* y) {
    if (!model || index >= model->previewCount) return E_INVALIDARG;
    // Either pointer may be null on its own; only a call that asks for neither value is refused.
    if (!x && !y) return E_POINTER;
    const ResolutionEntry& r = resolutions[index];
    // A zero denominator is taken as 1, so an entry without one scales by its numerator alone and
    // there is no division by zero. A ratio of 2/1 on a pixel 2.4 wide gives 4.8.
    const float den = r.ratioDenominator ? static_cast<float>(r.ratioDenominator) : 1.0f;
    if (x) *x = static_cast<float>(r.ratioNumerator) * model->pixelWidth / den;
    if (y) *y = static_cast<float>(r.ratioNumerator) * model->pixelHeight / den;
    return S_OK;
}

HRESULT BaseImpl::get_FocusMotor(VelkorFocusMotor* record) {
    if (!hasFlag(model, ModelFlag::FocusMotor)) return E_NOTIMPL;
    if (!record) return E_POINTER;
    // Without a helper the record is left as the caller had it, with S_OK.
    if (helper) helper->PLHlperGetFocusMotor(record);
    return S_OK;
}

HRESULT BaseImpl::get_RawFormat(std::uint32_t* fourCC, std::uint32_t* bits) {
    // When a table of real sizes exists and its entry for the current resolution differs from the
    // nominal one in width or height, no raw format is described. Without the table the test is
    // skipped.
    if (realSizes && (realSizes[previewIndex].width != resolutions[previewIndex].width ||
                      realSizes[previewIndex].height != resolutions[previewIndex].height))
        return E_NOTIMPL;
    if (!helper) return E_UNEXPECTED;
    // The format is loaded once, so the code and the bit count below describe the same format even
    // if another thread changes it in between.
    const std::uint8_t format = helper->pixelFormat.load();
    const std::uint32_t code = RawFourCC(format, 0, 0);
    // A code of 0 means the format has no raw description, which is reported as an error instead
    // of being handed out.
    if (!code) return E_UNEXPECTED;
    if (fourCC) *fourCC = code;
    // The index is checked against the table's size before it is used; a format beyond the table
    // reports 0 bits.
    if (bits) *bits = format < kPixelFormatCount ? PixelFormatBits[format] : 0;
    return S_OK;
}

// ---- grab errors ----

HRESULT BaseImpl::put_GrabErrorCallback(VelkorGrabErrorCallback fn, void* ctx) {
    // The function and its context change together under the lock, so whoever reads them under the
    // same lock never pairs a new function with an old context.
    std::lock_guard<std::mutex> g(callbackMutex_);
    grabErrorCallback_ = fn;
    grabErrorCtx_ = ctx;
    return S_OK;
}

HRESULT BaseImpl::EnableGrabErrorTolerance(std::int32_t code) {
    // -4 is the only error code whose tolerance can be switched; DisableGrabErrorTolerance must
    // accept the same one.
    if (code != -4) return E_INVALIDARG;
    if (device) device->grabErrorTolerance = 1;
    return S_OK;
}

HRESULT BaseImpl::DisableGrabErrorTolerance(std::int32_t code) {
    if (code != -4) return E_INVALIDARG;
    if (device) device->grabErrorTolerance = 0;
    return S_OK;
}

// ---- calibration ----

HRESULT BaseImpl::FfcOnce() {
    const ContextGuard held(helper);
    // The running state is tested with the context guard already held, and a session that has not
    // started is refused before the helper is asked.
    if (!session.Started()) return E_UNEXPECTED;
    return helper ? helper->PL_FfcOnce() : E_UNEXPECTED;
}

HRESULT BaseImpl::DfcOnce() {
    const ContextGuard held(helper);
    if (!session.Started()) return E_UNEXPECTED;
    return helper ? helper->PL_DfcOnce() : E_UNEXPECTED;
}

HRESULT BaseImpl::put_FfcStatus(std::int32_t status) {
    // Status goes through the general option path under number 27, with 29 for the Dfc
    // counterpart, so the checks made there apply here too. The getters below must use the same
    // pair of numbers.
    return put_Option(27, status);
}
HRESULT BaseImpl::put_DfcStatus(std::int32_t status) {
    return put_Option(29, status);
}
HRESULT BaseImpl::get_FfcStatus(std::int32_t* status) {
    if (!status) return E_POINTER;
    return get_Option(27, status);
}
HRESULT BaseImpl::get_DfcStatus(std::int32_t* status) {
    if (!status) return E_POINTER;
    return get_Option(29, status);
}

HRESULT BaseImpl::calibrationFile(bool dark, bool import, const plat::wchar16* path) {
    // The caller holds the context guard, as the four methods below do, so the context found here
    // stays valid for the call that uses it. The test for a context comes before the one for the
    // path.
    if (!helper || !helper->ActiveContext()) return E_UNEXPECTED;
    if (!path) return E_POINTER;
    if (import && LogInfo()) LogPrint("%s: %s", dark ? "DfcImport" : "FfcImport", plat::toUtf8(path).c_str());
    return helper->CalibrationFile(dark, import, path);
}

HRESULT BaseImpl::DfcExport(const plat::wchar16* path) {
    const ContextGuard held(helper);
    return calibrationFile(true, false, path);
}
HRESULT BaseImpl::DfcImport(const plat::wchar16* path) {
    const ContextGuard held(helper);
    return calibrationFile(true, true, path);
}
HRESULT BaseImpl::FfcExport(const plat::wchar16* path) {
    const ContextGuard held(helper);
    return calibrationFile(false, false, path);
}
HRESULT BaseImpl::FfcImport(const plat::wchar16* path) {
    const ContextGuard held(helper);
    return calibrationFile(false, true, path);
}

// ---- presets ----

std::int32_t BaseImpl::get_PresetCount() {
    if (!helper) return 0;
    // The count is taken under the list's lock, but it can be out of date once returned;
    // OverwritePreset therefore tests its index again inside the change.
    std::lock_guard<std::mutex> g(helper->presetMutex);
    return static_cast<std::int32_t>(helper->presets.size());
}

HRESULT BaseImpl::get_PresetModelName(plat::wchar16* name) {
    if (!name) return E_POINTER;
    if (!helper) return E_UNEXPECTED;
    // The length of the key is bounded by kKeyChars, so a key that fills its array without a
    // terminator is not read past its end. The caller's buffer must hold
    // kVelkorPresetModelNameChars characters.
    plat::wideCopy(
        name, kVelkorPresetModelNameChars,
        plat::wstring16_view(helper->presetKey, plat::wideLength(helper->presetKey, Preset::kKeyChars)));
    return S_OK;
}

HRESULT BaseImpl::get_Preset(std::uint32_t index, PresetRecord* record) {
    if (!record) return E_POINTER;
    if (!helper) return E_UNEXPECTED;
    helper->GetRecord(record, index); // under the list's lock
    return S_OK;
}

std::int32_t BaseImpl::SavePreset(const plat::wchar16* name) {
    const ContextGuard held(helper);
    // The results form a small code: -1 for no context or an exception, -2 for a missing or empty
    // name, -3 for a name already in the list, and 0 when the preset is added.
    if (!helper || !helper->ActiveContext()) return -1;
    if (!name || name[0] == 0) return -2;
    // Building the record and growing the list can throw, for instance when memory runs out;
    // catching it here keeps exceptions from crossing the interface.
    try {
        PresetRecord r{};
        // The settings are taken first and the name is set after them, so filling the record
        // cannot overwrite the name.
        helper->FillPreset(&r);
        plat::wideCopy(r.name, PresetRecord::kNameChars,
                       plat::wstring16_view(name, plat::wideLength(name, PresetRecord::kNameChars)));
        // The name is compared in the form the record holds, not as the caller passed it, so names
        // that become equal once fitted into kNameChars count as duplicates.
        const plat::wstring16_view wanted(r.name, plat::wideLength(r.name, PresetRecord::kNameChars));
        // The search for a duplicate and the append happen within one Change call, on the same
        // state of the list. Searching beforehand would let another thread add the same name in
        // between.
        return helper->Change([&](PresetList& list) {
            for (const PresetRecord& p : list)
                if (plat::wstring16_view(p.name, plat::wideLength(p.name, PresetRecord::kNameChars)) ==
                    wanted)
                    return -3;
            list.push_back(r);
            return 0;
        });
    } catch (...) {
        return -1;
    }
}

std::int32_t BaseImpl::OverwritePreset(std::uint32_t index) {
    const ContextGuard held(helper);
    if (!helper || !helper->ActiveContext()) return -1;
    try {
        PresetRecord r{};
        helper->FillPreset(&r);
        return helper->Change([&](PresetList& list) {
            // The index is tested inside the change, against the list as it is at that moment, not
            // as the caller last counted it.
            if (index >= list.size()) return -1;
            // The new record has no name of its own, so the old one is copied in before the entry
            // is replaced. Reversing these two lines would lose the preset's name.
            std::memcpy(r.name, list[index].name, sizeof r.name);
            list[index] = r;
            return 0;
        });
    } catch (...) {
        return -1;
    }
}

std::int32_t BaseImpl::put_Presets(const PresetRecord* records, std::uint32_t count) {
    if (!helper) return -1;
    // Null records are allowed with a count of 0, which empties the list.
    if (count && !records) return -1;
    try {
        return helper->Change([&](PresetList& list) {
            list.assign(records, records + count);
            for (PresetRecord& r : list) {
                // The names come from the caller and may lack a terminator, so the last character
                // is forced to 0.
                r.name[PresetRecord::kNameChars - 1] = 0;
                // The record stores its settings as bytes, so they are decoded, the three vignette
                // values are cleared, and the block is encoded back. Presets put in by this route
                // therefore carry no vignette, whatever the caller supplied.
                PLParamBlock b = PL_BlockFromPresetBytes(&r);
                b.vignetOn = 0;
                b.vignetAmount = 0;
                b.vignetStart = 0;
                PL_BlockToPresetBytes(&r, b);
            }
            return 0;
        });
    } catch (...) {
        return -1;
    }
}

std::int32_t BaseImpl::LoadPreset(std::int32_t index) {
    // A restart from a callback would join the thread that runs it.
    if (OnOwnThread()) return RPC_E_WRONG_THREAD;
    if (!helper) return -1;
    const ControlLock c(session.Control(), helper);
    // The format is noted before the load, because the load can change it. It decides later
    // whether a restart is needed, and it is what a failed restart returns to.
    const std::uint8_t before = helper->pixelFormat.load();
    // A load is done or not done: when any of its requests failed, the settings in force before it (taken as
    // a record) are put back, and the load answers the failure.
    PresetRecord had{};
    if (helper->ActiveContext()) {
        helper->FillPreset(&had);
        had.name[0] = u'-';
    }
    // The queue depth is kept apart from the record because factoryReset sets it to 0 in this
    // object, and takeBack must restore it along with the settings.
    const std::int32_t ddrBefore = ddrDepth;
    auto takeBack = [&] {
        helper->Contexts().assertHeld(); // as the caller holds it (the analysis sees no lambda's caller)
        helper->LoadPresetRecord(had);
        ddrDepth = ddrBefore;
    };
    const FailedRequestWatch watch;
    const int r = helper->LoadPreset(index);
    // A negative result is returned at once, without taking anything back; the undo below is for
    // loads that went ahead and had a request fail.
    if (r < 0) return r;
    if (watch.Failed()) {
        // The old settings are put back before the error is returned. They are sent while the
        // watch still runs, but the outcome is already a failure.
        takeBack();
        return watch.Result(E_FAIL);
    }
    // A restart that failed takes the load back, its pixel format with it.
    auto takeBackAll = [&] {
        helper->Contexts().assertHeld();
        takeBack();
        // The format follows the settings, since the pipeline may already have been switched to
        // the preset's format inside the failed restart.
        helper->SetPixelFormat(before, true, true);
    };
    auto factoryReset = [&] {
        helper->Contexts().assertHeld(); // as the caller holds it (the analysis sees no lambda's caller)
        // Index -1 stands for the factory settings, which also cover state outside a preset
        // record: the queue depth, and the Dfc and Ffc status, each set to -1 when a context is
        // active.
        ddrDepth = 0;
        if (PLContextBase* ctx = helper->ActiveContext()) {
            if (LogInfo()) LogPrint("%s: %d", "PL_SetDfcStatus", -1);
            helper->PL_SetDfcStatus(-1);
            if (LogInfo()) LogPrint("%s: %d", "PL_SetFfcStatus", -1);
            helper->PL_SetFfcStatus(-1);
            static_cast<void>(ctx);
        }
        // The event is raised only when the application has registered a receiver.
        if (eventSink().proc) EvtCallback(EVENT_FACTORY);
    };
    // With no session running there are no threads to stop and no stream to switch, so the load
    // ends here, after the factory part if that was asked for.
    if (!session.Started()) {
        if (index == -1) factoryReset();
        return 0;
    }
    // The pipeline switches to the preset's format as a preset load: the black balance comes from what the
    // preset stored for that format, not from the current one scaled to the other depth.
    const std::uint8_t now = helper->pixelFormat.load();
    // A factory load restarts the stream even when the pixel format stays the same; an ordinary
    // preset does so only when the format changes.
    if (index == -1) {
        const HRESULT hr = RestartWithin(
            [&] {
                factoryReset();
                if (device) {
                    // The flag is set under the device's own mutex, in a scope that ends before
                    // SetPixelFormat, so the mutex is not held during that call.
                    std::lock_guard<std::mutex> g(device->deviceMutex);
                    device->roiPending = 1;
                }
                helper->SetPixelFormat(now, true, true);
                // Sent within the restart (with the threads stopped), so that its failure takes the load back
                // too.
                UpdateDeviceRealtime();
                return S_OK;
            },
            true, takeBackAll);
        // A failed HRESULT is negative, which fits the int32 result; any success code becomes 0,
        // so callers need only test for a negative value.
        return FAILED(hr) ? static_cast<std::int32_t>(hr) : 0;
    }
    // With the format unchanged the load has already put the settings in force, and the stream can
    // go on without interruption.
    if (now == before) return 0;
    const HRESULT hr = RestartWithin(
        [&] {
            helper->SetPixelFormat(now, true, true);
            return S_OK;
        },
        false, takeBackAll);
    return FAILED(hr) ? static_cast<std::int32_t>(hr) : 0;
}

// ---- I/O lines ----

HRESULT BaseImpl::IoControl(std::uint32_t line, std::uint32_t code, std::int32_t in, std::int32_t* out) {
    if (!model || model->ioCount == 0 || !io) return E_NOTIMPL;
    // Codes 41 to 46 need the sequencer and 47 to 52 the extended set. Both tests come before the
    // line and value checks, so an unsupported code answers E_NOTIMPL whatever the other arguments
    // are.
    if (code >= 41 && code <= 46 && !(device && device->HasSequencer())) return E_NOTIMPL;
    if (code >= 47 && code <= 52 && !io->HasExtendedCodes()) return E_NOTIMPL;
    if (line >= model->ioCount) return E_INVALIDARG;
    const std::uint32_t effective = iolines::IsGlobal(code) ? 0 : line;
    // A code without a row gives null: its value is then neither checked against a range nor
    // persisted, but it is still sent.
    const iolines::Row* row = iolines::Find(code);
    if (code & 1) {
        if (!out) return E_POINTER;
    } else {
        if (LogInfo())
            LogPrint("%s: ioLineNumber = %u, nType = %u, outVal = %d", "IoControl", effective, code, in);
        // Values are compared as unsigned, so -1 becomes 4294967295 and fails the range of a row
        // unless its maximum is that very number, as it is for code 40.
        const auto value = static_cast<std::uint32_t>(in);
        if (row && (value < row->minimum || value > row->maximum)) return E_INVALIDARG;
        if (code == iolines::kLineModeCode) {
            const std::uint8_t mode = device ? device->triggerMode.load() : 0;
            // The line mode depends on the trigger mode: in mode 0, or without a device, no value
            // is accepted; in mode 1 only 5 is; in other modes the value passes on to the io
            // object.
            if (mode == 0 || (mode == 1 && in != 5)) return E_INVALIDARG;
        }
        // These three codes have a fixed limit of 5000000 in the table, and the camera's longest
        // exposure narrows it further. With a longest exposure of 2000000, a value of 3000000
        // passes the table and is refused here. If the range cannot be read, the table's limit
        // stands alone.
        if (code == 16 || code == 36 || code == 38) {
            std::uint32_t maxTime = 0;
            if (SUCCEEDED(get_ExpoTimeRange(nullptr, &maxTime, nullptr)) && value > maxTime)
                return E_INVALIDARG;
        }
    }
    const HRESULT hr = io->IoControl(effective, code, in, out);
    // Only a write that the device accepted is kept, so a refused value does not return at the
    // next open. Rows with persist false, such as code 42, are sent but not stored, and the key
    // uses the effective line so that a global code has a single entry.
    if (SUCCEEDED(hr) && !(code & 1) && row && row->persist && store && store->exists())
        store->put(iolines::Key(effective, code).text, in);
    return hr;
}
