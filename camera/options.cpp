// The camera object's option switchboard (put_Option / get_Option). Every value is checked against its range
// before it is scaled or stored; options that change the stream's shape restart it through RestartStream.
#include "camera/base_impl.h"
#include "camera/engine_internal.h"
#include "camera/velkor_options.h"

#include "camera/ops_internal.h"
#include "core/catalog/model_info.h"
#include "core/config/cfbz_eeprom_io.h"
#include "core/config/implcfg.h"
#include "core/runtime/log.h"
#include "core/usb/usb_device.h"
#include "format/pixel_format.h"
#include "pipeline/helper/pl_helper.h"
#include "pipeline/tables/context_tables.h"

#include <algorithm>

namespace {

// Takes the bare option name and adds the putCameraOption prefix itself. With info logging off it
// does no formatting.
void logOption(const char* name, std::int32_t value) {
    if (LogInfo()) LogPrint("%s: %s = %d", "putCameraOption", name, value);
}

// A null model has no flags, so each capability test made through here fails without a separate
// null check. A mask of several bits passes when any one of them is set: 0x1C, for example, passes
// on bit 2, 3 or 4 alone.
bool has(const ModelInfo* m, std::uint64_t f) {
    return m && (m->flags & f) != 0;
}

// Scale of an 8-bit black level up to the deepest format of the model.
std::uint32_t blackLevelScale(std::uint64_t f) {
    // The first flag that matches decides, so the order of the tests matters. Each factor is two
    // to the power of the bits beyond eight: 4 for Raw10, 16 for Raw12, 64 for Raw14, and 256 when
    // none of these is set. A level of 10 on a Raw12 model becomes 160.
    if (!(f & ModelFlag::HighBitDepth)) return 1;
    if (f & ModelFlag::Raw10) return 4;
    if (f & (ModelFlag::Raw12 | ModelFlag::Format10)) return 16;
    if (f & ModelFlag::Raw14) return 64;
    return 256;
}

// The status word of a calibration (27, 29): state, and while capturing frames to average and captured.
template <class State>
std::int32_t calibrationStatus(std::mutex& m, const std::atomic<std::uint8_t>& valid,
                               const std::atomic<std::uint8_t>& on,
                               const std::atomic<std::uint8_t>& capturing, const State& st) {
    // Flags and counters are read in one hold of the calibration's mutex, so a writer that takes
    // the same mutex cannot change one of them between two reads.
    std::lock_guard<std::mutex> g(m);
    // 0 means no valid data, 1 valid and switched on, 2 valid but switched off. The on flag says
    // nothing until valid is set.
    const std::int32_t state = valid.load() ? (on.load() ? 1 : 2) : 0;
    if (!capturing.load()) return state;
    // The state stays in the low byte, the captured count goes to bits 8 to 15 and the frames to
    // average to bits 16 to 23. With state 0 and 3 of 10 frames captured the word is 0x000A0300.
    // Each count is cut to eight bits, so 256 would read as 0.
    return state | static_cast<std::int32_t>((st.capture.framesN & 0xFFu) << 16) |
           static_cast<std::int32_t>((st.capture.count & 0xFFu) << 8);
}

} // namespace

// Picks the handler by model and turns any exception into E_FAIL, so that none leaves through the
// HRESULT interface. The filter wheel branch comes first, so the test for a lost device applies to
// cameras and not to wheels.
HRESULT BaseImpl::put_Option(std::uint32_t option, std::int32_t value) {
    try {
        if (has(model, ModelFlag::FilterWheel)) return putFILTERWHEELOption(option, value);
        // Nothing is changed on a camera whose device has gone.
        if (DeviceGone()) return kDeviceGone;
        return putCameraOption(option, value);
    } catch (...) {
        return E_FAIL;
    }
}

// Mirrors put_Option but makes no test for a lost device: many settings are answered from values
// kept in this object or the helper, and these stay readable after the device has gone.
HRESULT BaseImpl::get_Option(std::uint32_t option, std::int32_t* value) {
    try {
        if (has(model, ModelFlag::FilterWheel)) return getFILTERWHEELOption(option, value);
        return getCameraOption(option, value);
    } catch (...) {
        return E_FAIL;
    }
}

// A filter wheel serves only its slot count and position, through its own part; without that part there is
// nothing to serve.
HRESULT BaseImpl::putFILTERWHEELOption(std::uint32_t option, std::int32_t value) {
    if (!filterWheel) return E_NOTIMPL;
    switch (option) {
    case VELKOR_OPTION_SLOT:
        if (LogInfo()) LogPrint("%s: SLOT = %d", "putFILTERWHEELOption", value);
        return filterWheel->SetSlotCount(value);
    case VELKOR_OPTION_POSITION:
        if (LogInfo()) LogPrint("%s: POSITION = %d", "putFILTERWHEELOption", value);
        return filterWheel->MoveTo(value);
    default:
        return E_NOTIMPL;
    }
}

// A negative slot count and a position below -1 (-1: moving) are failures, answered as the result.
HRESULT BaseImpl::getFILTERWHEELOption(std::uint32_t option, std::int32_t* value) {
    // The pointer is tested before the part, so a null pointer answers E_POINTER even when there
    // is no wheel.
    if (!value) return E_POINTER;
    if (!filterWheel) return E_NOTIMPL;
    switch (option) {
    case VELKOR_OPTION_SLOT: {
        const std::int32_t count = filterWheel->GetSlotCount();
        if (count < 0) return count;
        *value = count;
        return S_OK;
    }
    case VELKOR_OPTION_POSITION: {
        const std::int32_t position = filterWheel->GetPosition();
        // -1 passes this test and is stored as a position with S_OK. From -2 down the number is
        // itself returned as the failing HRESULT, and *value stays untouched.
        if (position < -1) return position;
        *value = position;
        return S_OK;
    }
    default:
        return E_NOTIMPL;
    }
}

// A restart option's change: refused on the camera's own threads, else the stream is stopped around it.
HRESULT BaseImpl::putRestartOption(std::uint32_t option, std::int32_t value) {
    // Expects values that putCameraOption has already checked and translated, and a helper it has
    // tested for null in the cases that use one without a test. For BITDEPTH the value is a pixel
    // format code, not the caller's on/off. The lambdas below capture locals by reference, so
    // RestartStream has to run them before it returns.
    switch (option) {
    case VELKOR_OPTION_BITDEPTH:
    case VELKOR_OPTION_PIXEL_FORMAT: {
        // The pipeline switches before the device is told: a depth the device did not take switches it back.
        const auto switchTo = [&](std::uint8_t format) {
            helper->SetPixelFormat(format, false, session.Started());
            return S_OK;
        };
        // Read before the restart begins, because switchTo overwrites the format that the undo
        // step has to bring back.
        const std::uint8_t before = helper->pixelFormat.load();
        return RestartStream([&] { return switchTo(static_cast<std::uint8_t>(value)); }, false,
                             [&] { switchTo(before); });
    }
    case VELKOR_OPTION_BINNING: {
        // The old binning is kept for the undo step. The 1 used without a device is never written
        // anywhere, since both lambdas test the device again.
        const std::uint8_t before = device ? device->binning.load() : std::uint8_t{1};
        return RestartStream(
            [&] {
                // The new binning is stored before the two calibration calls, so whatever they
                // read from the device object is already the new value.
                if (device) device->binning = static_cast<std::uint8_t>(value);
                // The control lock holds the contexts' lock already; the analysis sees no lock a lambda's
                // caller holds.
                const ContextGuard held(helper);
                if (helper) {
                    helper->PL_SetFfcStatus(-1);
                    helper->PL_SetDfcStatus(-1);
                }
                return S_OK;
            },
            false,
            [&] {
                // The undo step puts back the binning alone. The two status calls made by the
                // change are not reversed here.
                if (device) device->binning = before;
            });
    }
    case VELKOR_OPTION_ROTATE:
        return RestartStream(
            [&] {
                const ContextGuard held(helper); // the control lock's, taken again for the analysis
                // The result of PL_SetRotate becomes the result of the change, and no undo step is
                // passed. The caller sends a rotation here just when the frame's width and height
                // swap.
                return helper->PL_SetRotate(value);
            },
            false);
    case VELKOR_OPTION_BYTEORDER:
        return RestartStream(
            [&] {
                // The stored value is what getCameraOption answers for BYTEORDER. It is then
                // applied to one existing context, the 8-bit one when there is one, otherwise the
                // 16-bit one. With neither, storing it is all that happens.
                helper->colorBGR.store(value ? 1 : 0);
                const ContextGuard held(helper); // the control lock's, taken again for the analysis
                if (helper->ctx8)
                    PL_SetByteOrder(helper->ctx8, value ? 1 : 0);
                else if (helper->ctx16)
                    PL_SetByteOrder(helper->ctx16, value ? 1 : 0);
                return S_OK;
            },
            false);
    default:
        // A new restart option needs a case above as well as its call in putCameraOption,
        // otherwise the change ends here as a bad argument.
        return E_INVALIDARG;
    }
}

// Writes the settings store out to its backing. It takes no lock itself: putCameraOption calls it
// before taking the contexts' lock for a settings file, and under that lock when the backend is
// 'e'.
HRESULT BaseImpl::DumpStore() {
    if (LogInfo()) LogPrint("%s: DUMP_CFG", "putCameraOption");
    if (!store || !store->exists()) return E_NOTIMPL;
    // The EEPROM accessor lives on this stack frame, so the dump must be done with it when it
    // returns. Without a device the store gets a null accessor and decides for itself what it can
    // write.
    if (device) {
        CfbzEepromIo eeprom = CfbzEepromIo::ForDevice(*device);
        return store->dump(&eeprom);
    }
    return store->dump(nullptr);
}

// Works in stages: two options that must not wait for the contexts' lock, then the codes that
// carry an index or type, then the plain codes in the switch. S_FALSE means the value was already
// set, E_NOTIMPL that the model or device lacks the feature, E_INVALIDARG a value out of range,
// and E_UNEXPECTED a needed part that is absent or a state that forbids the change.
HRESULT BaseImpl::putCameraOption(std::uint32_t option, std::int32_t value) {
    if (option == VELKOR_OPTION_THREAD_PRIORITY) {
        // Needs no pipeline context: may run while a start rebuilds them, and from the camera's own threads.
        logOption("THREAD_PRIORITY", value);
        return SetThreadPriorityLevel(value);
    }
    // A settings file is written without the contexts' lock: the write may wait for a file that another
    // program holds, and every setting would wait with it. The camera's EEPROM is written under it, so that
    // the write never meets a stop closing the device.
    if (option == VELKOR_OPTION_DUMP_CFG && !(store && store->backend() == 'e')) return DumpStore();
    // Held until the method returns, so another thread's start cannot rebuild the contexts while a
    // case below works on them. Cases that need the control lock, paramMutex or opsMutex_ take it
    // after this one, and new code should keep that order.
    const ContextGuard held(helper);
    // The top byte names a family of options and the low 24 bits carry its index or type:
    // 0x02000005 sets the gain of sequencer entry 5, and 0x01000005 its exposure time.
    const std::uint32_t high = option >> 24;
    // Matched as a whole code before the families are looked at, so its top byte is never taken
    // for one of them. The value goes to the helper unscaled, unlike VELKOR_OPTION_BLACKLEVEL
    // below. The shortcut for an unchanged value needs the model flag; without it SetBlackLevel
    // gives the answer.
    if (option == VELKOR_OPTION_BLACKLEVEL_SENSOR) {
        if (LogInfo()) LogPrint("%s: BLACKLEVEL= %d", "putCameraOption", value);
        if (!helper) return E_UNEXPECTED;
        if (value < 0) return E_INVALIDARG;
        if (has(model, ModelFlag::BlackLevel) && static_cast<std::uint32_t>(value) == helper->blackLevel)
            return S_FALSE;
        return helper->SetBlackLevel(static_cast<std::uint32_t>(value));
    }
    if (high == 0x01 || high == 0x02) {
        const std::uint32_t i = option & 0xFFFFFF;
        if (LogInfo())
            LogPrint(high == 1 ? "%s: SEQUENCER_EXPOTIME= %u, %u" : "%s: SEQUENCER_EXPOGAIN = %u, %u",
                     "putCameraOption", i, static_cast<unsigned>(value));
        // Entries run from 1 to 254. This and the range checks come before the test for a
        // sequencer, so a bad index or value answers E_INVALIDARG even on a camera that has none.
        if (i < 1 || i > 254 || !helper) return E_INVALIDARG;
        if (high == 1) {
            // The sign is tested before the casts: -1 would turn into 4294967295 and could pass
            // the lower limit as a very long exposure.
            if (value < 0 || static_cast<std::uint32_t>(value) < helper->expoRange[0] ||
                static_cast<std::uint32_t>(value) > helper->expoRange[1])
                return E_INVALIDARG;
            if (!device || !device->HasSequencer()) return E_NOTIMPL;
            return device->SetSequencerExpoTime(i, static_cast<std::uint32_t>(value));
        }
        if (value < helper->gainRange[0] || value > helper->gainRange[1]) return E_INVALIDARG;
        if (!device || !device->HasSequencer()) return E_NOTIMPL;
        return device->SetSequencerExpoGain(i, static_cast<std::uint16_t>(value));
    }
    if (high == 0x04) {
        // The type field can hold up to 0xFFFFFF, more than the 16 bits sent on. Type 0x10001, for
        // example, would be cut to 1, which the check below prevents.
        const std::uint32_t t = option & 0xFFFFFF;
        if (LogInfo()) LogPrint("%s: EVENT_HARDWARE, type = 0x%x, value = %d", "putCameraOption", t, value);
        if (!has(model, ModelFlag::EventEndpoint)) return E_NOTIMPL;
        // The device takes a 16-bit type: a larger one would alias another.
        if (t > 0xFFFF) return E_INVALIDARG;
        return device ? device->SetHardwareEvent(static_cast<std::uint16_t>(t), value != 0) : E_UNEXPECTED;
    }
    // Past this point there are just the plain codes 1 to 73. A code added above 73 stays
    // unreachable until this bound is raised, here and in getCameraOption.
    if (high != 0 || option == 0 || option > 73) return E_INVALIDARG;

    const bool mono = has(model, ModelFlag::Mono);
    const bool deep = has(model, ModelFlag::HighBitDepth);
    // Taken before the switch, and null without a helper or an active context. A case that
    // restarts the stream must not use it afterwards, because a start rebuilds the contexts.
    PLContextBase* ctx = helper ? helper->ActiveContext() : nullptr;
    switch (option) {
    case VELKOR_OPTION_NOFRAME_TIMEOUT: {
        logOption("NOFRAME_TIMEOUT", value);
        const std::uint8_t on = value != 0;
        // On the camera's own threads a stream runs, and the grabber re-arms from the new setting.
        const ControlLockOffOwnThread c(session.Control(), helper, OnOwnThread());
        // The exchange stores the new setting and yields the old one in a single step, so no other
        // write can slip in between the comparison and the store.
        if (noFrameTimeout.exchange(on) == on) return S_FALSE;
        // With a running stream the active copy is left to the grabber and just the re-arm mark is
        // cleared. With no stream there is nobody to pick the setting up, so the active copy is
        // written directly.
        if (session.Started())
            noFrameRearm.store(0);
        else
            noFrameTimeoutActive = on;
        return S_OK;
    }
    case VELKOR_OPTION_RAW: {
        logOption("RAW", value);
        if (!store) return E_UNEXPECTED;
        const std::uint8_t on = value != 0;
        // The unchanged test comes before the started test, so repeating the current value during
        // a stream answers S_FALSE instead of an error. RGB, MULTITHREAD, UPSIDE_DOWN,
        // CALLBACK_THREAD and the deque lengths follow the same order.
        if (on == store->raw()) return S_FALSE;
        if (session.Started()) {
            if (LogInfo()) LogPrint("%s: RAW, failed by started", "putCameraOption");
            return E_UNEXPECTED;
        }
        store->setRaw(on);
        return S_OK;
    }
    case VELKOR_OPTION_HISTOGRAM:
        logOption("HISTOGRAM", value);
        histogramOption = value != 0;
        return S_OK;
    case VELKOR_OPTION_BITDEPTH: {
        logOption("BITDEPTH", value);
        if (!deep) return E_NOTIMPL;
        if (!helper) return E_UNEXPECTED;
        // The model is not null here, since deep can be true just with a model that has the flag.
        const std::uint64_t f = model->flags;
        int format;
        // The on/off value is translated into a pixel format code, and the first matching flag
        // wins. On a model with Raw8 and Raw12 but not Raw10, 1 gives format 2 and 0 gives format
        // 0. A model with no fitting flag gives -1, refused below. From here on the code and not
        // the caller's value is compared and handed on.
        if (value) {
            format = (f & ModelFlag::Raw10)      ? 1
                     : (f & ModelFlag::Raw12)    ? 2
                     : (f & ModelFlag::Raw14)    ? 3
                     : (f & ModelFlag::Raw16)    ? 4
                     : (f & ModelFlag::Format10) ? 10
                                                 : -1;
        } else {
            format = (f & ModelFlag::Raw8) ? 0 : (f & ModelFlag::Format9) ? 9 : -1;
        }
        if (format < 0) return E_INVALIDARG;
        if (format == helper->pixelFormat.load()) {
            if (LogInfo()) LogPrint("%s: BITDEPTH, ignore, %d", "putCameraOption", format);
            return S_FALSE;
        }
        return putRestartOption(option, format);
    }
    case VELKOR_OPTION_FAN:
        logOption("FAN", value);
        return put_Fan(static_cast<std::uint16_t>(value));
    case VELKOR_OPTION_TEC:
        logOption("TEC", value);
        return put_TEC(value != 0);
    case VELKOR_OPTION_LINEAR: {
        logOption("LINEAR", value);
        std::int32_t flags = 0;
        // put_ProcessFlag takes the whole set of flags, so the current set is read first and just
        // the linear bit is changed in it. Writing the bit alone would clear the others.
        get_ProcessFlag(&flags);
        flags = value ? (flags | PL_PROCESS_LINEAR) : (flags & ~PL_PROCESS_LINEAR);
        return put_ProcessFlag(static_cast<std::uint8_t>(flags));
    }
    case VELKOR_OPTION_CURVE: {
        logOption("CURVE", value);
        if (value < 0 || value > 2) return E_INVALIDARG;
        if (!helper) return E_UNEXPECTED;
        if (value == helper->PL_GetCurve()) return S_FALSE;
        // The 8-bit context is preferred, and the 16-bit one counts only on a model with high bit
        // depth. The table update further down repeats the choice, so the flags and the table
        // belong to the same context.
        PLContextBase* c = helper->ctx8 ? static_cast<PLContextBase*>(helper->ctx8)
                                        : (deep ? static_cast<PLContextBase*>(helper->ctx16) : nullptr);
        if (!c) return E_UNEXPECTED;
        if (LogInfo()) LogPrint("%s: %d", "PL_SetCurve", value);
        if (!c->toneMappingAvailable) return E_NOTIMPL;
        {
            // This scope ends before the tone table is updated. Keep the update outside it:
            // std::mutex is not recursive, so code that locks paramMutex again on this thread
            // would deadlock.
            std::lock_guard<std::mutex> g(c->paramMutex);
            // Both tone bits are cleared before one is set, so the two are never on together.
            // Curve 0 leaves both clear, 1 sets PL_FLAG_TONEMAP1 and 2 sets PL_FLAG_TONEMAP2.
            std::uint32_t f = c->params.flags & ~(PL_FLAG_TONEMAP1 | PL_FLAG_TONEMAP2);
            if (value == 1) f |= PL_FLAG_TONEMAP1;
            if (value == 2) f |= PL_FLAG_TONEMAP2;
            if (f == c->params.flags) return S_FALSE;
            c->params.flags = f;
        }
        if (helper->ctx8)
            PL_UpdateToneLut(helper->ctx8);
        else
            PL_UpdateToneLut(helper->ctx16);
        return S_OK;
    }
    case VELKOR_OPTION_TRIGGER: {
        logOption("TRIGGER", value);
        const bool anyTrigger = has(model, kTriggerFlags);
        // The value is split into a mode and a sequencer flag: 0 becomes (0, 0), 1 becomes (1, 0),
        // 2 becomes (2, 0) and 3 becomes (2, 1). getCameraOption joins the pair again, so a new
        // value has to be added on both sides.
        std::uint8_t mode, seq = 0;
        switch (value) {
        case 0:
            mode = 0;
            break;
        case 1:
            // A model with no trigger flag at all still accepts mode 1. It is refused when the
            // model has some trigger flag but not the one for software triggering.
            if (anyTrigger && !has(model, ModelFlag::SoftTrigger)) return E_NOTIMPL;
            mode = 1;
            break;
        case 2:
            if (!has(model, ModelFlag::ExtTrigger)) return E_NOTIMPL;
            mode = 2;
            break;
        case 3:
            if (!device || !device->HasSequencer()) return E_NOTIMPL;
            mode = 2;
            seq = 1;
            break;
        default:
            return E_INVALIDARG;
        }
        if (!device) return E_UNEXPECTED;
        // The sequencer flag is compared in mode 2 alone, the one mode in which it tells two
        // values apart. Going from 2 to 3 keeps the mode but is still a change.
        if (device->triggerMode == mode && (mode != 2 || device->triggerSequencer == seq)) return S_FALSE;
        // The mode is stored before its requests go out (they read it); a mode the device did not take is
        // put back the same way.
        const auto setMode = [&](std::uint8_t m, std::uint8_t q) {
            {
                // The inner scope lets go of the frame rate mutex before the device requests
                // below, so threads that count frames do not wait for them.
                std::lock_guard<std::mutex> g(frameRate.mutex);
                frameRate.Reset();
            }
            device->triggerMode = m;
            device->triggerSequencer = q;
            const ContextGuard held(helper); // the control lock's, taken again for the analysis
            // Trigger and video mode each keep their own exposure time. The matching one is
            // applied on a change, provided the model has a trigger flag and there is an existing
            // settings store.
            if (anyTrigger && helper && store && store->exists())
                helper->PL_SetExpoTime(helper->PLHlperIsTriggerMode() ? helper->triggerModeTime
                                                                      : helper->videoModeTime);
            UpdateDeviceRealtime();
            // Without a started session the mode is just stored at this point, and neither the
            // trigger mode request nor the global reset load is made.
            if (session.Started()) {
                device->SetTriggerMode();
                if (helper) helper->LoadGlobalResetMode();
            }
            return S_OK;
        };
        // The old pair is read before the restart. The undo step runs the whole of setMode with
        // it, so the exposure time and the device requests go back along with the two fields.
        const std::uint8_t modeBefore = device->triggerMode, seqBefore = device->triggerSequencer;
        return RestartStream([&] { return setMode(mode, seq); }, false,
                             [&] { setMode(modeBefore, seqBefore); });
    }
    case VELKOR_OPTION_RGB: {
        logOption("RGB", value);
        // Two tests give two answers: a number that is no output mode is a bad argument, while a
        // real mode that does not suit this model's colour or depth is not implemented.
        if (!OutputModeValid(value)) return E_INVALIDARG;
        if (!OutputModeAllowed(value, mono, deep)) return E_NOTIMPL;
        if (!helper) return E_UNEXPECTED;
        if (static_cast<std::uint32_t>(value) == helper->outputMode) return S_FALSE;
        if (session.Started()) return E_UNEXPECTED;
        helper->outputMode = static_cast<std::uint32_t>(value);
        return S_OK;
    }
    case VELKOR_OPTION_COLORMATIX:
    case VELKOR_OPTION_WBGAIN: {
        const bool matrix = option == VELKOR_OPTION_COLORMATIX;
        logOption(matrix ? "COLORMATIX" : "WBGAIN", value);
        if (!helper) return E_UNEXPECTED;
        // One hold covers the comparison, the new flag and the recalculation, so two callers
        // cannot leave a flag that disagrees with the gains or matrix applied last.
        std::lock_guard<std::mutex> g(opsMutex_);
        std::uint8_t& flag = matrix ? helper->userMatrixOn : helper->userWbGainOn;
        if ((value != 0) == (flag != 0)) return S_FALSE;
        flag = value != 0;
        if (matrix)
            helper->ApplyColorMatrix();
        else
            helper->ApplyWBGain();
        return S_OK;
    }
    case VELKOR_OPTION_TECTARGET:
        logOption("TECTARGET", value);
        return put_TECTarget(value);
    case VELKOR_OPTION_AUTOEXP_POLICY:
    case VELKOR_OPTION_AUTOEXP_THRESHOLD: {
        const bool policy = option == VELKOR_OPTION_AUTOEXP_POLICY;
        logOption(policy ? "AUTOEXP_POLICY" : "AUTOEXP_THRESHOLD", value);
        // The policy runs from 0 to 3 and the threshold from 2 to 15, both ends included. Both fit
        // the narrower types they are later cast to.
        if (policy ? (value < 0 || value > 3) : (value < 2 || value > 15)) return E_INVALIDARG;
        if (!ctx) return E_UNEXPECTED;
        std::lock_guard<std::mutex> g(ctx->paramMutex);
        // An unchanged policy answers S_FALSE, whereas the threshold is stored without comparison
        // and answers S_OK even when it stays the same.
        if (policy) {
            if (ctx->params.aePolicy == value) return S_FALSE;
            if (LogInfo()) LogPrint("%s: %hhu", "PL_SetAePolicy", static_cast<std::uint8_t>(value));
            ctx->params.aePolicy = static_cast<std::uint8_t>(value);
        } else {
            if (LogInfo()) LogPrint("%s: %d", "PL_SetAeThreshold", value);
            ctx->params.aeThreshold = value;
        }
        return S_OK;
    }
    case VELKOR_OPTION_FRAMERATE:
        logOption("FRAMERATE", value);
        if (value < 0 || value > 63) return E_INVALIDARG;
        return SetFrameRateLimit(static_cast<std::uint32_t>(value));
    case VELKOR_OPTION_DEMOSAIC:
    case VELKOR_OPTION_DEMOSAIC_VIDEO:
    case VELKOR_OPTION_DEMOSAIC_STILL: {
        logOption(option == VELKOR_OPTION_DEMOSAIC         ? "DEMOSAIC"
                  : option == VELKOR_OPTION_DEMOSAIC_VIDEO ? "DEMOSAIC_VIDEO"
                                                           : "DEMOSAIC_STILL",
                  value);
        if (mono) return E_NOTIMPL;
        if (!ctx) return E_UNEXPECTED;
        if (value < 0 || value > 4) return E_INVALIDARG;
        const auto v = static_cast<std::uint8_t>(value);
        std::lock_guard<std::mutex> g(ctx->paramMutex);
        // The common option writes the video and the still method, and reports no change just when
        // both already match. The two single options write their own field without comparing.
        if (option == VELKOR_OPTION_DEMOSAIC) {
            if (ctx->params.demosaicVideo == v && ctx->params.demosaicStill == v) return S_FALSE;
            ctx->params.demosaicVideo = ctx->params.demosaicStill = v;
        } else if (option == VELKOR_OPTION_DEMOSAIC_VIDEO) {
            ctx->params.demosaicVideo = v;
        } else {
            ctx->params.demosaicStill = v;
        }
        return S_OK;
    }
    case VELKOR_OPTION_BLACKLEVEL: {
        logOption("BLACKLEVEL", value);
        if (!helper) return E_UNEXPECTED;
        // The unchanged test runs before the capability test, so a camera without the black level
        // flag answers S_FALSE when asked for the level it already reports.
        std::uint32_t now = 0;
        if (SUCCEEDED(helper->GetBlackLevel(&now)) && value >= 0 && static_cast<std::uint32_t>(value) == now)
            return S_FALSE;
        if (!has(model, ModelFlag::BlackLevel)) return E_NOTIMPL;
        // Checked before it is scaled: a large value must not wrap into range.
        if (value < 0 || value > 0xFFFF) return E_INVALIDARG;
        std::uint64_t v = static_cast<std::uint32_t>(value);
        // The value counts as an 8-bit level unless a 16-bit format is in use on a deep model,
        // when it is taken as it stands. In an 8-bit format on a Raw12 model, 20 is set as 320.
        if (!(deep && PixelFormatIs16Bit(helper->pixelFormat.load()))) v *= blackLevelScale(model->flags);
        // The largest product now possible, 65535 times 256, is 16776960 and fits in 32 bits. The
        // 64-bit arithmetic and this test matter if the accepted range or a scale grows.
        if (v > 0xFFFFFFFFull) return E_INVALIDARG;
        return helper->SetBlackLevel(static_cast<std::uint32_t>(v));
    }
    case VELKOR_OPTION_MULTITHREAD:
    case VELKOR_OPTION_UPSIDE_DOWN: {
        const bool mt = option == VELKOR_OPTION_MULTITHREAD;
        logOption(mt ? "MULTITHREAD" : "UPSIDE_DOWN", value);
        // MULTITHREAD takes exactly 0 or 1, while UPSIDE_DOWN treats any other number than 0 as
        // on.
        if (mt && (value < 0 || value > 1)) return E_INVALIDARG;
        if (!helper) return E_UNEXPECTED;
        const std::uint8_t v = value != 0;
        const std::uint8_t cur = mt ? helper->multithreading : helper->upsideDown.load();
        if (v == cur) return S_FALSE;
        if (session.Started()) return E_UNEXPECTED;
        if (mt)
            helper->multithreading = v;
        else
            helper->upsideDown.store(v);
        return S_OK;
    }
    case VELKOR_OPTION_BINNING: {
        if (LogInfo()) LogPrint("%s: BINNING = 0x%08x", "putCameraOption", static_cast<unsigned>(value));
        // 0x81 is folded into 1, so the two spellings compare as equal and cause no needless
        // restart. What remains is 1 to 8 or 0x82 to 0x88, which fits the single byte in which the
        // device object keeps it.
        std::int32_t v = value == 0x81 ? 1 : value;
        if (!((v >= 1 && v <= 8) || (v >= 0x82 && v <= 0x88))) return E_INVALIDARG;
        if (!device) return E_UNEXPECTED;
        if (device->binning == v) return S_FALSE;
        return putRestartOption(option, v);
    }
    case VELKOR_OPTION_ROTATE: {
        logOption("ROTATE", value);
        if (value != 0 && value != 90 && value != 180 && value != 270) return E_INVALIDARG;
        if (!helper) return E_UNEXPECTED;
        const bool swapNow = helper->IsRotated90();
        const bool swapAfter = value == 90 || value == 270;
        // Going from 0 to 90 swaps width and height and needs a restart. Going from 0 to 180 or
        // from 90 to 270 keeps the frame's shape and is done in place. On both paths any success,
        // S_FALSE included, is answered as S_OK.
        if (swapNow != swapAfter) {
            const HRESULT hr = putRestartOption(option, value);
            return FAILED(hr) ? hr : S_OK;
        }
        const HRESULT hr = helper->PL_SetRotate(value);
        return FAILED(hr) ? hr : S_OK;
    }
    case VELKOR_OPTION_CG: {
        logOption("CG", value);
        if (!has(model, ModelFlag::ConvGain)) return E_NOTIMPL;
        // The top value is 2 on a model with the HDR flag and 1 otherwise, so a value of 2 without
        // that flag is a bad argument.
        const int top = has(model, ModelFlag::ConvGainHdr) ? 2 : 1;
        if (value < 0 || value > top) return E_INVALIDARG;
        if (!helper) return E_UNEXPECTED;
        if (value == helper->PL_GetCG()) return S_FALSE;
        return helper->PL_SetCG(static_cast<std::uint8_t>(value));
    }
    case VELKOR_OPTION_PIXEL_FORMAT: {
        logOption("PIXEL_FORMAT", value);
        // This range check protects the table lookup two lines down, so the table needs an entry
        // for each code from 0 to 11.
        if (value < 0 || value > 11) return E_INVALIDARG;
        if (!helper) return E_UNEXPECTED;
        if (!helper->supportedFormats[value]) return E_NOTIMPL;
        // A model with a single supported format has nothing to switch to, which is answered as no
        // change and not as an error.
        if (value == helper->pixelFormat.load() || helper->supportedFormatCount <= 1) return S_FALSE;
        return putRestartOption(option, value);
    }
    case VELKOR_OPTION_FFC:
        return helper ? helper->PL_SetFfcStatus(value) : E_UNEXPECTED;
    case VELKOR_OPTION_DFC:
        return helper ? helper->PL_SetDfcStatus(value) : E_UNEXPECTED;
    case VELKOR_OPTION_DDR_DEPTH:
        logOption("DDR_DEPTH", value);
        if (!has(model, 0x1C)) return E_NOTIMPL;
        if (value < -1 || value > 1) return E_INVALIDARG;
        if (value == ddrDepth) return S_FALSE;
        {
            const std::int32_t before = ddrDepth;
            // UpdateDeviceRealtime takes no argument, so the new depth has to be in the member
            // before the call. The second lambda brings the old depth back when the update fails.
            const HRESULT hr = DoneOrUndone(
                [&] {
                    ddrDepth = value;
                    return UpdateDeviceRealtime();
                },
                [&] { ddrDepth = before; });
            return FAILED(hr) ? hr : S_OK;
        }
    case VELKOR_OPTION_SHARPENING:
        logOption("SHARPENING", value);
        return helper ? helper->PL_SetUSM(static_cast<std::uint32_t>(value)) : E_UNEXPECTED;
    case VELKOR_OPTION_FACTORY: {
        logOption("FACTORY", value);
        if (value != 0) return E_INVALIDARG;
        if (OnOwnThread()) return RPC_E_WRONG_THREAD;
        // The preset load answers nothing of its own writes: any of its requests that failed is its answer.
        const FailedRequestWatch watch;
        // The watch above must exist before the load starts, or requests that fail early would be
        // missed. A negative result from the load is turned into E_FAIL before the watch gives the
        // final answer.
        const std::int32_t r = LoadPreset(-1);
        return watch.Result(r < 0 ? E_FAIL : S_OK);
    }
    case VELKOR_OPTION_DEVICE_RESET:
        if (LogInfo()) LogPrint("%s: DEVICE_RESET", "putCameraOption");
        return DeviceReset();
    case VELKOR_OPTION_FOCUSPOS:
        logOption("FOCUSPOS", value);
        if (!has(model, ModelFlag::FocusMotor)) return E_NOTIMPL;
        return device ? device->SetFocusPos(value) : E_UNEXPECTED;
    case VELKOR_OPTION_AFMODE:
    case VELKOR_OPTION_AFZONE:
        logOption(option == VELKOR_OPTION_AFMODE ? "AFMODE" : "AFZONE", value);
        if (!has(model, ModelFlag::Focuser)) return E_NOTIMPL;
        if (!device) return E_UNEXPECTED;
        return option == VELKOR_OPTION_AFMODE ? device->SetAfMode(value) : device->SetAfZone(value);
    case VELKOR_OPTION_TESTPATTERN:
        logOption("TESTPATTERN", value);
        return io ? io->SetTestPattern(value) : E_NOTIMPL;
    case VELKOR_OPTION_BYTEORDER: {
        // A mono camera has no colour order to change, so any value is accepted as no change.
        // Reading the option on such a camera answers E_NOTIMPL instead.
        if (mono) return S_FALSE;
        logOption("BYTEORDER", value);
        if (!helper) return E_UNEXPECTED;
        if ((value != 0) == (helper->colorBGR.load() != 0)) return S_FALSE;
        return putRestartOption(option, value != 0);
    }
    case VELKOR_OPTION_NOPACKET_TIMEOUT:
        logOption("NOPACKET_TIMEOUT", value);
        if (value < 0) return E_INVALIDARG;
        if (!device) return E_UNEXPECTED;
        if (device->noPacketTimeout.exchange(static_cast<std::uint32_t>(value)) ==
            static_cast<std::uint32_t>(value))
            return S_FALSE;
        return S_OK;
    case VELKOR_OPTION_PRECISE_FRAMERATE: {
        logOption("PRECISE_FRAMERATE", value);
        if (!has(model, ModelFlag::Precise)) return E_NOTIMPL;
        if (!device || !helper) return E_UNEXPECTED;
        // Both sides are widened to 64 bits, so a negative value falls below the minimum instead
        // of turning into a large unsigned number.
        if (value < static_cast<std::int64_t>(device->GetPreciseMin()) ||
            value > static_cast<std::int64_t>(device->GetPreciseMax()))
            return E_INVALIDARG;
        const auto v = static_cast<std::uint32_t>(value);
        if (v == helper->precise) return S_FALSE;
        // Two ranges apply: a value outside the device's is refused above, one outside the
        // helper's is pulled to its nearest end. With helper limits of 50 and 400, an accepted 900
        // becomes 400, and if 400 is already set the call ends as no change.
        const std::uint32_t lo = helper->PLHlperGetPreciseMin(), hi = helper->PLHlperGetPreciseMax();
        const std::uint32_t c = std::clamp(v, lo, hi);
        if (c == helper->precise) {
            if (LogInfo()) LogPrint("%s: ignore, %u, min = %u, max = %u", "SetPreciseLoose", v, lo, hi);
            return S_FALSE;
        }
        if (LogInfo()) LogPrint("%s: %u, min = %u, max = %u", "SetPrecise", c, lo, hi);
        const HRESULT hr = helper->SetPrecise(c);
        helper->PersistPrecise();
        return hr;
    }
    case VELKOR_OPTION_BANDWIDTH: {
        logOption("BANDWIDTH", value);
        if (!has(model, ModelFlag::Precise)) return E_NOTIMPL;
        if (value < 1 || value > 100) return E_INVALIDARG;
        if (!helper) return E_UNEXPECTED;
        if (value == helper->bandwidth) return S_FALSE;
        if (LogInfo()) LogPrint("%s: %u", "SetBandwidthLoose", static_cast<unsigned>(value));
        const HRESULT hr = helper->PLHlperSetBandwidth(static_cast<std::uint8_t>(value), 1);
        // The value is saved after the helper has accepted it, and it is read back from the
        // helper, so the store holds what is in use.
        if (SUCCEEDED(hr) && store) store->put("Bandwidth", helper->bandwidth);
        return hr;
    }
    case VELKOR_OPTION_RELOAD:
        if (LogInfo()) LogPrint("%s: RELOAD", "putCameraOption");
        if (!device || !device->HasReload()) return E_NOTIMPL;
        // Mode 0 is the one without a trigger, and a reload is refused there.
        if (device->triggerMode == 0) return E_UNEXPECTED;
        return device->Reload();
    case VELKOR_OPTION_CALLBACK_THREAD: {
        logOption("CALLBACK_THREAD", value);
        const std::uint8_t on = value != 0;
        if (on == callbackThreadOn) return S_FALSE;
        if (session.Started()) return E_UNEXPECTED;
        callbackThreadOn = on;
        return S_OK;
    }
    case VELKOR_OPTION_FRONTEND_DEQUE_LENGTH:
    case VELKOR_OPTION_BACKEND_DEQUE_LENGTH: {
        const bool front = option == VELKOR_OPTION_FRONTEND_DEQUE_LENGTH;
        logOption(front ? "FRONTEND_DEQUE_LENGTH" : "BACKEND_DEQUE_LENGTH", value);
        if (value < 2 || value > 1024) return E_INVALIDARG;
        // On the camera's own threads a stream runs: a change is refused as while started anywhere.
        const ControlLockOffOwnThread c(session.Control(), helper, OnOwnThread());
        // The two lengths have different integer types, so both are widened to 64 bits for one
        // signed comparison.
        const std::int64_t cur = front ? slotCount : static_cast<std::int64_t>(backEndCount);
        if (value == cur) return S_FALSE;
        if (session.Started()) return E_UNEXPECTED;
        if (front)
            slotCount = value;
        else
            backEndCount = static_cast<std::uint32_t>(value);
        return S_OK;
    }
    case VELKOR_OPTION_SEQUENCER_ONOFF:
        logOption("SEQUENCER_ONOFF", value);
        if (!device || !device->HasSequencer()) return E_NOTIMPL;
        return device->SetSequencerOnOff(value != 0);
    case VELKOR_OPTION_SEQUENCER_NUMBER:
        logOption("SEQUENCER_NUMBER", value);
        if (value < 1 || value > 255) return E_INVALIDARG;
        if (!device || !device->HasSequencer()) return E_NOTIMPL;
        return device->SetSequencerNumber(static_cast<std::uint16_t>(value));
    case VELKOR_OPTION_DENOISE:
        logOption("DENOISE", value);
        // The cast catches both ends with one test: -1 becomes 4294967295 and is refused like 101.
        if (static_cast<std::uint32_t>(value) > 100) return E_INVALIDARG;
        if (!helper) return E_UNEXPECTED;
        if (value == helper->denoise) return S_FALSE;
        if (!device || !device->HasDenoise()) return E_NOTIMPL;
        return helper->SetDenoise(static_cast<std::uint8_t>(value));
    case VELKOR_OPTION_HEAT:
    case VELKOR_OPTION_LIGHTSOURCE: {
        const bool heat = option == VELKOR_OPTION_HEAT;
        logOption(heat ? "HEAT" : "LIGHTSOURCE", value);
        if (!has(model, heat ? ModelFlag::Heater : ModelFlag::LightSource)) return E_NOTIMPL;
        if (!helper) return E_UNEXPECTED;
        const std::int32_t top = heat ? helper->PLHlperGetHeatMax() : helper->PLHlperGetLightSourceMax();
        if (value < 0 || value > top) return E_INVALIDARG;
        // The shortcut holds during a stream. With no stream running, a repeated value still goes
        // through to the setter.
        if (session.Started() && value == (heat ? helper->heatLevel : helper->lightSource)) return S_FALSE;
        return heat ? helper->SetHeat(static_cast<std::int16_t>(value))
                    : helper->SetLightSource(static_cast<std::uint16_t>(value));
    }
    case VELKOR_OPTION_LOW_NOISE: {
        logOption("LOW_NOISE", value);
        if (!has(model, ModelFlag::LowNoise)) return E_NOTIMPL;
        if (!helper) return E_UNEXPECTED;
        // Without a context low noise counts as on, the same default getCameraOption reports. A
        // request to switch it on is then no change, and a request to switch it off still reaches
        // the helper.
        bool cur = true;
        if (ctx) {
            std::lock_guard<std::mutex> g(ctx->paramMutex);
            cur = (ctx->params.flags & PL_FLAG_LOWNOISE) != 0;
        }
        if ((value != 0) == cur) return S_FALSE;
        return helper->PL_SetLowNoise(value != 0);
    }
    case VELKOR_OPTION_GLOBAL_RESET_MODE: {
        logOption("GLOBAL_RESET_MODE", value);
        if (!has(model, kTriggerFlags)) return E_NOTIMPL;
        if (!device || device->triggerMode == 0) return E_UNEXPECTED;
        const HRESULT hr = device->SetGlobalResetMode(value);
        // Saved just after the device accepted it, so the store never receives a mode that was
        // refused by this call.
        if (SUCCEEDED(hr) && store) store->put("GlobalResetMode", value);
        return hr;
    }
    case VELKOR_OPTION_FLUSH:
        logOption("FLUSH", value);
        return FlushFrames(value);
    case VELKOR_OPTION_DUMP_CFG:
        // Reached when the backend is 'e'. Other stores were handled before the contexts' lock was
        // taken.
        return DumpStore();
    case VELKOR_OPTION_DEFECT_PIXEL: {
        logOption("DEFECT_PIXEL", value);
        if (!ctx) return E_UNEXPECTED;
        std::lock_guard<std::mutex> g(ctx->paramMutex);
        // The flag word also holds the tone, low noise and rotation bits, so the one bit is
        // changed in place under paramMutex and the rest stay as they are.
        SetBit(ctx->params.flags, PL_FLAG_DEFECT, value != 0);
        return S_OK;
    }
    case VELKOR_OPTION_HEARTBEAT:
        logOption("HEARTBEAT", value);
        if (!has(model, ModelFlag::EventEndpoint)) return E_NOTIMPL;
        // 0 is accepted beside the range of 100 to 10000, and each accepted value fits the 16 bits
        // it is cast to.
        if (value != 0 && (value < 100 || value > 10000)) return E_INVALIDARG;
        return device ? device->SetHeartbeat(static_cast<std::uint16_t>(value)) : E_UNEXPECTED;
    // These codes answer E_INVALIDARG and not the E_NOTIMPL of the default branch. Callers can see
    // the difference, so keep them listed apart.
    case 3:
    case VELKOR_OPTION_HEAT_MAX:
    case VELKOR_OPTION_OPEN_ERRORCODE:
    case 60:
    case VELKOR_OPTION_NUMBER_DROP_FRAME:
        return E_INVALIDARG;
    default:
        // The read-only codes and the filter-wheel codes on a camera without one.
        return E_NOTIMPL;
    }
}

// Reads under the same contexts' lock as the setter. Cases differ in whether the feature or the
// pointer is tested first, and a missing helper, device or context gives an error in some and a
// default value in others. Options that are read through a local variable leave *value untouched
// on failure.
HRESULT BaseImpl::getCameraOption(std::uint32_t option, std::int32_t* value) {
    const ContextGuard held(helper);
    const std::uint32_t high = option >> 24;
    if (option == VELKOR_OPTION_BLACKLEVEL_SENSOR) {
        if (!helper || !helper->HasFlag(ModelFlag::BlackLevel)) return E_NOTIMPL;
        if (!value) return E_POINTER;
        *value = helper->blackLevel;
        return S_OK;
    }
    if (high == 0x04) {
        if (!has(model, ModelFlag::EventEndpoint)) return E_NOTIMPL;
        if (!value) return E_POINTER;
        const std::uint32_t t = option & 0xFFFFFF;
        if (t > 0xFFFF) return E_INVALIDARG;
        if (!device) return E_UNEXPECTED;
        // The HRESULT carries the state as well: a failure is returned as it is, S_OK means off
        // and any other success code means on.
        const HRESULT hr = device->GetHardwareEvent(static_cast<std::uint16_t>(t));
        if (FAILED(hr)) return hr;
        *value = hr != 0 ? 1 : 0;
        return S_OK;
    }
    // The sequencer families 0x01 and 0x02 have no branch above, so they end here: their entries
    // can be set but not read back.
    if (high != 0 || option == 0 || option > 73) return E_INVALIDARG;
    const bool mono = has(model, ModelFlag::Mono);
    const bool deep = has(model, ModelFlag::HighBitDepth);
    PLContextBase* ctx = helper ? helper->ActiveContext() : nullptr;
    // The shared way to answer a plain value, with the null check in one place. The argument is
    // worked out before that check, so it must be valid to read even when the caller passed no
    // pointer.
    auto put = [&](std::int32_t v) {
        if (!value) return E_POINTER;
        *value = v;
        return S_OK;
    };
    auto needs = [&](bool capability) { return capability ? S_OK : E_NOTIMPL; };
    // Copies the whole parameter block under its mutex, so fields taken from one copy belong to
    // the same moment. It uses ctx without a test, so each caller has to rule out null first.
    auto block = [&]() {
        std::lock_guard<std::mutex> g(ctx->paramMutex);
        return ctx->params;
    };
    switch (option) {
    case VELKOR_OPTION_NOFRAME_TIMEOUT:
        return put(noFrameTimeout);
    case VELKOR_OPTION_THREAD_PRIORITY:
        return put(ThreadPriorityLevel());
    case VELKOR_OPTION_RAW:
        return put(store ? store->raw() : 0);
    case VELKOR_OPTION_HISTOGRAM:
        return put(histogramOption);
    case VELKOR_OPTION_BITDEPTH:
        if (!deep) return E_NOTIMPL;
        return put(helper && PixelFormatIs16Bit(helper->pixelFormat.load()) ? 1 : 0);
    case VELKOR_OPTION_FAN: {
        if (!has(model, ModelFlag::Fan)) return E_NOTIMPL;
        if (!value) return E_POINTER;
        std::uint16_t v = 0;
        const HRESULT hr = get_Fan(&v);
        if (FAILED(hr)) return hr;
        *value = v;
        return S_OK;
    }
    case VELKOR_OPTION_TEC: {
        if (!has(model, ModelFlag::TecOnOff)) return E_NOTIMPL;
        if (!value) return E_POINTER;
        std::int32_t v = 0;
        get_TEC(&v);
        *value = v ? 1 : 0;
        return S_OK;
    }
    case VELKOR_OPTION_LINEAR:
        return put(ctx ? ((block().processFlags & PL_PROCESS_LINEAR) ? 1 : 0) : 0);
    case VELKOR_OPTION_CURVE:
        if (!helper || !helper->toneMappingAvailable) return E_NOTIMPL;
        return put(helper->PL_GetCurve());
    case VELKOR_OPTION_TRIGGER: {
        if (!device) return put(0);
        // The mode and the sequencer flag change together in a restart, under the control mutex.
        const ControlLockOffOwnThread c(session.Control(), helper, OnOwnThread());
        const std::uint8_t mode = device->triggerMode.load();
        // Mode 2 with the sequencer flag reads back as 3, the value that set it. In other modes
        // the flag is ignored.
        return put(mode == 2 && device->triggerSequencer.load() ? 3 : mode);
    }
    case VELKOR_OPTION_RGB:
        return put(helper ? static_cast<std::int32_t>(helper->outputMode.load()) : 0);
    case VELKOR_OPTION_COLORMATIX:
        return put(helper ? helper->userMatrixOn : 0);
    case VELKOR_OPTION_WBGAIN:
        return put(helper ? helper->userWbGainOn : 0);
    case VELKOR_OPTION_TECTARGET:
        if (!has(model, ModelFlag::TecOnOff)) return E_NOTIMPL;
        return get_TECTarget(value);
    case VELKOR_OPTION_AUTOEXP_POLICY:
        if (!ctx) return E_UNEXPECTED;
        return put(block().aePolicy);
    case VELKOR_OPTION_AUTOEXP_THRESHOLD:
        if (!ctx) return E_UNEXPECTED;
        return put(block().aeThreshold);
    case VELKOR_OPTION_FRAMERATE: {
        // The limiter's target is read under the frame rate mutex, on top of the contexts' lock
        // already held.
        std::lock_guard<std::mutex> g(frameRate.mutex);
        const std::int32_t r = static_cast<std::int32_t>(limiter.TargetRate());
        return put(r);
    }
    case VELKOR_OPTION_DEMOSAIC:
    case VELKOR_OPTION_DEMOSAIC_VIDEO:
    case VELKOR_OPTION_DEMOSAIC_STILL: {
        if (mono) return E_NOTIMPL;
        if (!ctx) return E_UNEXPECTED;
        const PLParamBlock b = block();
        if (option == VELKOR_OPTION_DEMOSAIC_VIDEO) return put(b.demosaicVideo);
        if (option == VELKOR_OPTION_DEMOSAIC_STILL) return put(b.demosaicStill);
        // A model without still sizes has just the video method to report. Otherwise the common
        // option has an answer when both methods agree: video 1 with still 2 is refused, since no
        // single number describes it.
        if (!model->stillCount) return put(b.demosaicVideo);
        if (b.demosaicVideo != b.demosaicStill) return E_INVALIDARG;
        return put(b.demosaicVideo);
    }
    case VELKOR_OPTION_BLACKLEVEL: {
        if (!has(model, ModelFlag::BlackLevel) || !helper) return E_NOTIMPL;
        if (!value) return E_POINTER;
        std::uint32_t v = 0;
        const HRESULT hr = helper->GetBlackLevel(&v);
        if (SUCCEEDED(hr)) *value = static_cast<std::int32_t>(v);
        return hr;
    }
    case VELKOR_OPTION_MULTITHREAD:
        return put(helper ? helper->multithreading : 0);
    case VELKOR_OPTION_BINNING:
        // 1, no binning, is the answer without a device. A binning set as 0x81 reads back as 1,
        // because the setter stored it that way.
        return put(device ? device->binning.load() : 1);
    case VELKOR_OPTION_ROTATE: {
        if (!ctx) return E_UNEXPECTED;
        // One copy of the flags serves all three tests, so a rotation changed at the same time
        // cannot be seen half done. No rotation bit means 0.
        const std::uint32_t f = block().flags;
        return put((f & PL_FLAG_ROTATE90)    ? 90
                   : (f & PL_FLAG_ROTATE180) ? 180
                   : (f & PL_FLAG_ROTATE270) ? 270
                                             : 0);
    }
    case VELKOR_OPTION_CG:
        if (!has(model, ModelFlag::ConvGain)) return E_NOTIMPL;
        return put(helper ? helper->PL_GetCG() : 0);
    case VELKOR_OPTION_PIXEL_FORMAT:
        return put(helper ? helper->pixelFormat.load() : 0);
    case VELKOR_OPTION_FFC:
        if (!ctx) return E_UNEXPECTED;
        return put(calibrationStatus(ctx->ffcMutex, ctx->ffcValid, ctx->ffcOn, ctx->ffcCapturing, ctx->ffc));
    case VELKOR_OPTION_DFC:
        if (!ctx) return E_UNEXPECTED;
        return put(calibrationStatus(ctx->dfcMutex, ctx->dfcValid, ctx->dfcOn, ctx->dfcCapturing, ctx->dfc));
    case VELKOR_OPTION_DDR_DEPTH:
        if (!has(model, 0x1C)) return E_NOTIMPL;
        return put(ddrDepth);
    case VELKOR_OPTION_SHARPENING: {
        if (!helper) return put(0);
        // The strength sits in the low bits, the radius from bit 16 and the threshold from bit 24:
        // strength 100, radius 2 and threshold 5 give 0x05020064. These numbers come from the
        // helper when it reports sharpening of its own, otherwise from the context that does the
        // work.
        if (helper->PLHlperHasUSM())
            return put(static_cast<std::int32_t>(helper->usmStrength |
                                                 (std::uint32_t{helper->usmRadius} << 16) |
                                                 (std::uint32_t{helper->usmThreshold} << 24)));
        PLContextBase* c = helper->UsmContext();
        if (!c) return put(0);
        std::uint32_t amount;
        {
            std::lock_guard<std::mutex> g(c->paramMutex);
            amount = PL_UsmAmount(c->params);
        }
        // Each part is masked to its field, nine bits for the amount and eight for the others, so
        // none can spill into its neighbour. A threshold of 128 or more sets the top bit, and the
        // result then reads as a negative number.
        return put(static_cast<std::int32_t>((amount & 0x1FF) | ((c->usmRadius.load() & 0xFF) << 16) |
                                             ((c->usmThreshold.load() & 0xFF) << 24)));
    }
    case VELKOR_OPTION_TEC_VOLTAGE: {
        if (!has(model, ModelFlag::TecOnOff)) return E_NOTIMPL;
        if (!value) return E_POINTER;
        const std::int32_t p = device ? device->GetCoolingPower() : -1;
        // -1 marks a failed reading, and a missing device is mapped to the same number so that
        // both end here.
        if (p == -1) return E_FAIL;
        *value = p;
        return S_OK;
    }
    case VELKOR_OPTION_TEC_VOLTAGE_MAX:
        if (!has(model, ModelFlag::TecOnOff)) return E_NOTIMPL;
        return put(helper ? helper->PLHlperGetCoolingPowerMax() : 0);
    case VELKOR_OPTION_UPSIDE_DOWN:
        return put(helper ? helper->upsideDown.load() : 1);
    case VELKOR_OPTION_FOCUSPOS:
        if (!has(model, ModelFlag::FocusMotor)) return E_NOTIMPL;
        if (!value) return E_POINTER;
        return device ? device->GetFocusPos(value) : E_UNEXPECTED;
    case VELKOR_OPTION_AFMODE:
    case VELKOR_OPTION_AFZONE:
    case VELKOR_OPTION_AFFEEDBACK:
        if (!has(model, ModelFlag::Focuser)) return E_NOTIMPL;
        if (!value) return E_POINTER;
        if (!device) return E_UNEXPECTED;
        return option == VELKOR_OPTION_AFMODE   ? device->GetAfMode(value)
               : option == VELKOR_OPTION_AFZONE ? device->GetAfZone(value)
                                                : device->GetOption39(value);
    case VELKOR_OPTION_BYTEORDER:
        if (mono) return E_NOTIMPL;
        return put(helper ? helper->colorBGR.load() : 1);
    case VELKOR_OPTION_NOPACKET_TIMEOUT:
        return put(device ? static_cast<std::int32_t>(device->noPacketTimeout.load()) : 0);
    case VELKOR_OPTION_MAX_PRECISE_FRAMERATE:
    case VELKOR_OPTION_MIN_PRECISE_FRAMERATE:
    case VELKOR_OPTION_PRECISE_FRAMERATE:
    case VELKOR_OPTION_BANDWIDTH:
        if (FAILED(needs(has(model, ModelFlag::Precise)))) return E_NOTIMPL;
        if (!helper) return E_UNEXPECTED;
        return put(static_cast<std::int32_t>(
            option == VELKOR_OPTION_MAX_PRECISE_FRAMERATE   ? helper->PLHlperGetPreciseMax()
            : option == VELKOR_OPTION_MIN_PRECISE_FRAMERATE ? helper->PLHlperGetPreciseMin()
            : option == VELKOR_OPTION_PRECISE_FRAMERATE     ? helper->precise
                                                            : helper->bandwidth));
    case VELKOR_OPTION_RELOAD:
        // The result is the whole answer: S_OK says a reload is supported. *value is neither
        // written nor checked, so it may be null.
        return device && device->HasReload() ? S_OK : E_NOTIMPL;
    case VELKOR_OPTION_CALLBACK_THREAD:
        return put(callbackThreadOn);
    case VELKOR_OPTION_FRONTEND_DEQUE_LENGTH: {
        // The setter changes this length under the control lock, so the read takes it too, except
        // on the camera's own threads.
        const ControlLockOffOwnThread c(session.Control(), helper, OnOwnThread());
        return put(slotCount);
    }
    case VELKOR_OPTION_SEQUENCER_ONOFF: {
        if (!device || !device->HasSequencer()) return E_NOTIMPL;
        if (!value) return E_POINTER;
        std::uint8_t b = 0;
        const HRESULT hr = device->GetSequencerOnOff(&b);
        if (FAILED(hr)) return hr;
        *value = b ? 1 : 0;
        return S_OK;
    }
    case VELKOR_OPTION_SEQUENCER_NUMBER: {
        if (!device || !device->HasSequencer()) return E_NOTIMPL;
        if (!value) return E_POINTER;
        std::uint16_t n = 0;
        const HRESULT hr = device->GetSequencerNumber(&n);
        if (FAILED(hr)) return hr;
        *value = n;
        return S_OK;
    }
    case VELKOR_OPTION_DENOISE:
        if (!device || !device->HasDenoise()) return E_NOTIMPL;
        return put(helper ? helper->denoise : 0);
    case VELKOR_OPTION_HEAT_MAX:
    case VELKOR_OPTION_HEAT:
        if (!has(model, ModelFlag::Heater)) return E_NOTIMPL;
        if (!helper) return E_UNEXPECTED;
        return put(option == VELKOR_OPTION_HEAT_MAX ? helper->PLHlperGetHeatMax()
                                                    : static_cast<std::int16_t>(helper->heatLevel));
    case VELKOR_OPTION_LOW_NOISE:
        if (!has(model, ModelFlag::LowNoise)) return E_NOTIMPL;
        // The 1 given without a context matches the default the setter assumes, so the two agree
        // on what counts as a change.
        return put(ctx ? ((block().flags & PL_FLAG_LOWNOISE) ? 1 : 0) : 1);
    case VELKOR_OPTION_OPTION57:
        if (!value) return E_POINTER;
        return device ? device->GetOption57(value) : E_NOTIMPL;
    case VELKOR_OPTION_GLOBAL_RESET_MODE: {
        if (!has(model, kTriggerFlags)) return E_NOTIMPL;
        if (!device) return E_UNEXPECTED;
        std::int32_t scratch = 0;
        // A null pointer is allowed here: the device then writes into the scratch variable and its
        // result is still returned.
        return device->GetGlobalResetMode(value ? value : &scratch);
    }
    case VELKOR_OPTION_OPEN_ERRORCODE:
        // The error code is the value and not the result. Without a device the call succeeds and
        // delivers E_UNEXPECTED through the pointer.
        return put(device ? device->hrusb : E_UNEXPECTED);
    case VELKOR_OPTION_NUMBER_DROP_FRAME: {
        // Both counters are copied in one hold of the mutex, so the difference belongs to one
        // moment. 120 grabbed and 117 delivered give 3, and more delivered than grabbed gives 0
        // instead of wrapping round.
        std::uint32_t grabbed, delivered;
        {
            std::lock_guard<std::mutex> g(frameRate.mutex);
            grabbed = frameRate.grabbed;
            delivered = frameRate.delivered;
        }
        return put(grabbed > delivered ? static_cast<std::int32_t>(grabbed - delivered) : 0);
    }
    case VELKOR_OPTION_DEFECT_PIXEL:
        return put(ctx ? ((block().flags & PL_FLAG_DEFECT) ? 1 : 0) : 1);
    case VELKOR_OPTION_BACKEND_DEQUE_LENGTH: {
        const ControlLockOffOwnThread c(session.Control(), helper, OnOwnThread());
        return put(static_cast<std::int32_t>(backEndCount));
    }
    case VELKOR_OPTION_LIGHTSOURCE_MAX:
    case VELKOR_OPTION_LIGHTSOURCE:
        if (!has(model, ModelFlag::LightSource)) return E_NOTIMPL;
        if (!helper) return E_UNEXPECTED;
        return put(option == VELKOR_OPTION_LIGHTSOURCE_MAX ? helper->PLHlperGetLightSourceMax()
                                                           : helper->lightSource);
    case VELKOR_OPTION_HEARTBEAT:
        if (!has(model, ModelFlag::EventEndpoint)) return E_NOTIMPL;
        if (!value) return E_POINTER;
        return device ? device->GetHeartbeat(value) : E_UNEXPECTED;
    case VELKOR_OPTION_FRONTEND_DEQUE_CURRENT: {
        if (!value) return E_POINTER;
        // The queue changes as frames come and go, so its size is read under the list's own mutex
        // and may be out of date once the call returns.
        std::lock_guard<std::mutex> g(listMutex);
        *value = static_cast<std::int32_t>(imageQueue_.size());
        return S_OK;
    }
    case VELKOR_OPTION_BACKEND_DEQUE_CURRENT:
        return put(static_cast<std::int32_t>(FullCount()));
    case VELKOR_OPTION_PACKET_NUMBER:
        return put(device ? static_cast<std::int32_t>(device->packetCount.load()) : 0);
    case VELKOR_OPTION_FACTORY:
        return E_NOTIMPL;
    default:
        // Codes 3 and 60 and two of the pure commands, flush and dump, are bad arguments for a
        // read. Other codes without a case, such as DEVICE_RESET and TESTPATTERN, answer
        // E_NOTIMPL.
        return option == 3 || option == 60 || option == VELKOR_OPTION_FLUSH ||
                       option == VELKOR_OPTION_DUMP_CFG
                   ? E_INVALIDARG
                   : E_NOTIMPL;
    }
}
