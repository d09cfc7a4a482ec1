// Exposure control: the context's exposure state to the sensor (written only when it changes), the exposure
// setters, the per-frame grab with defect repair and auto exposure, the still grab and the precise frame
// rate.
#include "core/runtime/log.h"
#include "core/usb/failed_requests.h"
#include "format/pixel_format.h"
#include "pipeline/defect/defect_repair.h"
#include "pipeline/helper/helper_drivers.h"
#include "pipeline/helper/helper_internal.h"
#include "platform/clock.h"

#include <algorithm>
#include <cstring>
#include <new>

using plhelper::yesNo;

namespace {

// A rectangle counts as zero only when its four edges are 0. An empty one elsewhere, such as left
// = right = 8, is not zero and still passes for a region.
bool rectIsZero(const RECT& r) {
    return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0;
}

// A frame read's answer for a write of the stream's own thread (a region, an auto-exposure step) that failed
// twice: the device has gone, or the read failed. Nobody else hears of it: the stream ends and says so.
int StreamWriteFailure(HRESULT hr) {
    return hr == HRESULT_FROM_WIN32(ERROR_GEN_FAILURE) ? kGrabGone : kGrabFailed;
}

} // namespace

// Serialises deriving an exposure value with writing it to the sensor. Lock order: this mutex
// first, paramMutex inside it, and paramMutex is released again before the sensor write. The
// thread that holds this one may take it again.
plat::CountedRecursiveMutex& PLHlperBase::ExposureWriteMutex() {
    return exposureWrites_;
}

// Works from the context's wanted time, not from the last one written. It uses the active context
// unchecked, so a caller tests for null first, as ExpoProcTimeLocked and ExpoProcBoth do. It takes
// paramMutex, which is not recursive, so it must not be called with that lock held.
std::uint32_t PLHlperBase::DeriveExpoTime() {
    PLContextBase* ctx = ActiveContext();
    std::uint32_t t;
    {
        // The rounding reads the light mode and the limits, which setters change under this lock.
        std::lock_guard<std::mutex> g(ctx->paramMutex);
        t = ctx->params.expoTime;
        if (const auto round = HelperDrivers().roundExpoTimeToHZ) t = round(ctx, t);
    }
    // The limit comes after the rounding, so a rounded time cannot leave expoRange. std::clamp
    // needs low <= high; the inner max keeps that even for a reversed range: with limits 100 and
    // 50 the upper one becomes 100, and so does the result.
    return std::clamp(t, expoRange[0], std::max(expoRange[0], expoRange[1]));
}

// Limits a gain to gainRange, with the same guard against an upper limit below the lower one as in
// DeriveExpoTime.
std::uint16_t PLHlperBase::ClampGain(std::uint16_t gain) const {
    return std::clamp(gain, gainRange[0], std::max(gainRange[0], gainRange[1]));
}

// Expects a time already rounded and limited, and the caller holding ExposureWriteMutex. The
// comparison is made on that final value, so two requests that round to the same time cost one
// write.
HRESULT PLHlperBase::WriteExpoTime(std::uint32_t t, bool force, const char* name, const char* what) {
    // The exchange records the new time and yields the old one in a single step, so a forced write
    // is remembered too. With 10000 stored, a second 10000 returns S_OK without touching the
    // sensor unless force is set.
    if (lastExpoTime.exchange(t) == t && !force) return S_OK;
    if (LogInfo()) LogPrint("%s: %sreal = %u", name, what, t);
    const HRESULT hr = PLHlperSetExpoTime(t);
    // A time that did not reach the sensor is not remembered, so that the next call writes it again.
    if (FAILED(hr)) lastExpoTime.store(0);
    return hr;
}

// The gain's counterpart of WriteExpoTime, under the same lock. The callers pass the gain through
// ClampGain first, so lastGain holds limited values.
HRESULT PLHlperBase::WriteExpoGain(std::uint16_t g, bool force, const char* name, const char* what) {
    if (lastGain.exchange(g) == g && !force) return S_OK;
    if (LogInfo()) LogPrint("%s: %sreal = %u", name, what, unsigned{g});
    const HRESULT hr = PLHlperSetExpoAGain(g);
    // Forgetting the gain after a failure lets the next unforced call with the same gain through
    // to the sensor, where it would otherwise be skipped as unchanged.
    if (FAILED(hr)) lastGain.store(0);
    return hr;
}

// For callers that already hold ExposureWriteMutex, such as PL_SetExpoTime, which ties the write
// to its own change of the context. Without an active context there is no time to derive, and that
// counts as success.
HRESULT PLHlperBase::ExpoProcTimeLocked(bool force) {
    if (!ActiveContext()) return S_OK;
    const std::uint32_t t = DeriveExpoTime();
    if (LogVerbose()) LogPrint("%s: %u, force = %s", "ExpoProcTime", t, yesNo(force));
    return WriteExpoTime(t, force, "ExpoProcTime", "");
}

HRESULT PLHlperBase::ExpoProcTime(bool force) {
    if (LogVerbose()) LogPrint("%s: force = %s", "ExpoProcTime", yesNo(force));
    HRESULT hr;
    {
        const std::lock_guard<plat::CountedRecursiveMutex> w(ExposureWriteMutex());
        hr = ExpoProcTimeLocked(force);
    }
    // Sent after the lock is released, so a listener does not run while exposure writes are
    // blocked. It is also sent when the write failed or was skipped as unchanged.
    NotifyExpoChanged();
    return hr;
}

// Writes the gain it is given, limited to gainRange; the context's own gain is neither read nor
// changed here.
HRESULT PLHlperBase::ExpoProcAGain(std::uint16_t gain, bool force) {
    if (LogVerbose()) LogPrint("%s: %hu, force = %s", "ExpoProcAGain", gain, yesNo(force));
    HRESULT hr;
    {
        const std::lock_guard<plat::CountedRecursiveMutex> w(ExposureWriteMutex());
        hr = WriteExpoGain(ClampGain(gain), force, "ExpoProcAGain", "");
    }
    NotifyExpoChanged();
    return hr;
}

// Writes time and gain as a pair under one hold of the lock, so no other exposure write falls
// between them. The argument counts only without an active context; otherwise the context's gain
// replaces it. Neither write is forced, so a step that changed the gain alone sends the gain
// alone.
void PLHlperBase::ExpoProcBoth(std::uint16_t gain) {
    if (LogVerbose()) LogPrint("%s: %hu, force = %s", "ExpoProcBoth", gain, "false");
    {
        // The time and the gain are taken from the context under the lock: a setter that changed them since
        // the auto-exposure step wrote its own values, which stay.
        const std::lock_guard<plat::CountedRecursiveMutex> w(ExposureWriteMutex());
        if (PLContextBase* ctx = ActiveContext()) {
            const std::uint32_t t = DeriveExpoTime();
            {
                std::lock_guard<std::mutex> g(ctx->paramMutex);
                gain = ctx->params.gain;
            }
            if (LogVerbose()) LogPrint("%s: %u, %hu, force = %s", "ExpoProcBoth", t, gain, "false");
            WriteExpoTime(t, false, "ExpoProcBoth", "time, ");
        }
        WriteExpoGain(ClampGain(gain), false, "ExpoProcBoth", "gain, ");
    }
    NotifyExpoChanged();
}

// Two limits apply. A time outside expoRange is refused with nothing changed; one inside it is
// then limited to the context's own expoMin and expoMax. With expoMax at 350000, a request of
// 500000 that expoRange admits puts 350000 into the context, while the mode's stored time stays
// 500000. The caller holds contextMutex_.
HRESULT PLHlperBase::PL_SetExpoTime(std::uint32_t us) {
    if (us < expoRange[0] || us > expoRange[1]) return E_INVALIDARG;
    PLContextBase* ctx = ActiveContext();
    if (!ctx) return E_FAIL;
    if (LogInfo()) LogPrint("%s: %u", "PL_SetExpoTime", us);
    HRESULT hr;
    {
        // The new time and its write are one step against auto exposure's writes. A time the sensor did not
        // take is put back: the getters tell the time in force.
        const std::lock_guard<plat::CountedRecursiveMutex> w(ExposureWriteMutex());
        // Trigger and video mode each keep their own time. The reference is bound once, so the
        // undo step restores the same variable that was changed.
        std::uint32_t& modeTime = PLHlperIsTriggerMode() ? triggerModeTime : videoModeTime;
        const std::uint32_t modeBefore = modeTime;
        std::uint32_t timeBefore, currentBefore;
        {
            std::lock_guard<std::mutex> g(ctx->paramMutex);
            timeBefore = ctx->params.expoTime;
            currentBefore = ctx->expoCurrent;
        }
        hr = DoneOrUndone(
            [&] {
                contextMutex_.assertHeld(); // as this function's caller holds it
                {
                    std::lock_guard<std::mutex> g(ctx->paramMutex);
                    const std::uint32_t t =
                        std::clamp(us, ctx->expoMin, std::max(ctx->expoMin, ctx->expoMax));
                    ctx->ae.counter = 0;
                    ctx->ae.status = 0;
                    ctx->params.expoTime = t;
                    // Both values change together because PL_AutoExposure compares them: a
                    // difference there means that auto exposure made a step. Setting expoTime
                    // alone would make the next measured frame report this manual change as one.
                    ctx->expoCurrent = t;
                }
                modeTime = us;
                if (LogVerbose()) LogPrint("%s: force = %s", "ExpoProcTime", yesNo(false));
                return ExpoProcTimeLocked(false);
            },
            [&] {
                std::lock_guard<std::mutex> g(ctx->paramMutex);
                ctx->params.expoTime = timeBefore;
                ctx->expoCurrent = currentBefore;
                modeTime = modeBefore;
            });
    }
    NotifyExpoChanged();
    // Success codes other than S_OK are folded into S_OK; failures pass unchanged.
    return FAILED(hr) ? hr : S_OK;
}

HRESULT PLHlperBase::PL_SetExpoAGain(std::uint16_t percent) {
    if (percent < gainRange[0] || percent > gainRange[1]) return E_INVALIDARG;
    PLContextBase* ctx = ActiveContext();
    if (!ctx) return E_FAIL;
    if (LogInfo()) LogPrint("%s: %hu", "PL_SetExpoAGain", percent);
    HRESULT hr;
    {
        const std::lock_guard<plat::CountedRecursiveMutex> w(ExposureWriteMutex());
        {
            std::lock_guard<std::mutex> g(ctx->paramMutex);
            const std::uint16_t v = std::clamp(percent, ctx->gainMin, std::max(ctx->gainMin, ctx->gainMax));
            ctx->ae.counter = 0;
            ctx->ae.status = 0;
            ctx->params.gain = v;
            // Kept equal to params.gain for the same reason as expoCurrent in PL_SetExpoTime:
            // PL_AutoExposure must not take a manual gain for its own step.
            ctx->gainCurrent = v;
        }
        if (LogVerbose()) LogPrint("%s: %hu, force = %s", "ExpoProcAGain", percent, yesNo(false));
        hr = WriteExpoGain(ClampGain(percent), false, "ExpoProcAGain", "");
    }
    NotifyExpoChanged();
    return FAILED(hr) ? hr : S_OK;
}

// A non-zero mode also restarts the auto-exposure state; 0 leaves that state alone and just stores
// the mode, which makes PL_AutoExposure stop before it measures.
HRESULT PLHlperBase::PL_SetAutoExpoEnable(int mode) {
    PLContextBase* ctx = ActiveContext();
    if (!ctx) return E_UNEXPECTED;
    if (LogInfo()) LogPrint("%s: %d", "PL_SetAutoExpoEnable", mode);
    {
        std::lock_guard<std::mutex> g(ctx->paramMutex);
        if (mode) {
            ctx->ae.counter = 2;
            ctx->ae.status = 0;
        }
        ctx->params.aeMode = static_cast<std::uint32_t>(mode);
    }
    // Called after paramMutex is released, since DeriveExpoTime locks it again and would deadlock.
    // Being unforced, it reaches the sensor only if the derived time differs from the last one
    // written.
    const HRESULT hr = ExpoProcTime(false);
    return FAILED(hr) ? hr : S_OK;
}

// Sets the ceilings for auto exposure, not the exposure in force. They are stored in the helper
// even without a context; with one, they are narrowed further to the context's limits.
void PLHlperBase::PL_SetAutoExpoMax(std::uint32_t maxTime, std::uint16_t maxGain) {
    std::uint32_t t = maxTime;
    // The default is put in before the upper limit is applied, so it is limited too: maxTime = 0
    // with expoRange[1] = 200000 ends as 200000, not 350000.
    if (t == 0 || t < expoRange[0]) t = 350000;
    if (t > expoRange[1]) t = expoRange[1];
    aeMaxTime = t;
    std::uint16_t g = maxGain;
    if (g == 0 || g < gainRange[0]) g = 500;
    if (g >= gainRange[1]) g = gainRange[1];
    aeMaxGain = g;
    PLContextBase* ctx = ActiveContext();
    if (!ctx) return;
    std::lock_guard<std::mutex> lock(ctx->paramMutex);
    const std::uint32_t ct = std::min(t, ctx->expoMax);
    // A ceiling that is not above the context's minimum would leave auto exposure no room, so it
    // is dropped and the previous aeExpoMax stays. The gain below follows the same rule.
    if (ct > ctx->expoMin) ctx->aeExpoMax = ct;
    const std::uint16_t cg = std::min(g, ctx->gainMax);
    if (cg > ctx->gainMin) ctx->aeGainMax = cg;
}

int PLHlperBase::GrabFrame(FrontBufferSlot* slot, std::uint32_t width, std::uint32_t height, RECT* rect,
                           plat::Event* stopEvent, std::uint8_t preview) {
    if (LogVerbose()) LogPrint("%s: <--", "GrabFrame");
    const int r = PLHlperGrabFrame(slot, width, height, rect, stopEvent, preview);
    if (LogVerbose()) LogPrint("%s: -->, %d", "GrabFrame", r);
    return r;
}

// Handles one video frame in a fixed order: region to the device, grab, defect repair, then the
// exposure measurement. Repair comes first so that the measurement sees repaired samples. It
// returns 1 for a usable frame, the grab's own result when that is not 1, and a failure code when
// the region or the exposure step could not be written.
int PLHlperBase::PL_AutoExposure(FrontBufferSlot* slot, plat::Event* stopEvent) {
    if (!slot) return -1;
    // A region the device did not take ends the stream: its frames would come in another window.
    if (const HRESULT roi = PLHlperUpdateRoi(slot, stopEvent); FAILED(roi)) return StreamWriteFailure(roi);
    RECT rect{};
    RECT* rectPtr = nullptr;
    // rectPtr stays null unless both the region and the data rectangle are non-zero. The grab, the
    // repair and the measurement all receive this same pointer.
    if (rectIsZero(slot->roi)) {
        slot->roiValid = 0;
    } else {
        slot->roiValid = 1;
        if (!rectIsZero(slot->dataRect)) {
            rect = slot->dataRect;
            rectPtr = &rect;
        }
    }
    // The member is read once, so the slot's tag and the choice between the 8-bit and 16-bit paths
    // agree for this frame even if pixelFormat changes meanwhile.
    const std::uint8_t format = pixelFormat;
    slot->pixelFormat = format;
    const int r = GrabFrame(slot, frameWidth, frameHeight, rectPtr, stopEvent, 1);
    if (r != 1) return r;

    const bool deep = PixelFormatUsesContext16(format, modelFlags);
    if (defects) {
        // Limited before the cast, so that a size above 0x7FFFFFFF cannot turn negative as an int.
        const int ow = static_cast<int>(std::min<std::uint32_t>(outputWidth, 0x7FFFFFFF));
        const int oh = static_cast<int>(std::min<std::uint32_t>(outputHeight, 0x7FFFFFFF));
        PLContext8* const c8 = ctx8;
        PLContext16* const c16 = ctx16;
        defects->WithActiveTable([&](std::int32_t count, const DefectEntry* entries) {
            if (count <= 0) return;
            if (deep && c16)
                PL_RepairDefects(c16, count, entries, ow, oh, reinterpret_cast<std::uint16_t*>(slot->data),
                                 rectPtr);
            else if (!deep && c8)
                PL_RepairDefects(c8, count, entries, ow, oh, slot->data, rectPtr);
        });
    }
    if (PLHlperIsTriggerMode()) return r;
    // Mirrors the rectangle vertically for the measurement. With h = 1000, top 100 and bottom 300
    // become 700 and 900, the height staying 200. It must follow the grab and the repair, which
    // use the unmirrored rectangle, because rectPtr points at this same variable. The old top is
    // saved since it is overwritten first.
    if (rectPtr && upsideDown) {
        const std::int32_t h = static_cast<std::int32_t>(std::min<std::uint32_t>(frameHeight, 0x7FFFFFFF));
        const std::int32_t top = rect.top;
        rect.top = h - rect.bottom;
        rect.bottom = h - top;
    }
    PLContextBase* ctx = deep ? static_cast<PLContextBase*>(ctx16) : static_cast<PLContextBase*>(ctx8);
    if (!ctx) return r;
    std::uint32_t statusBefore;
    {
        std::lock_guard<std::mutex> g(ctx->paramMutex);
        if (ctx->params.aeMode == 0) return r;
        // Kept to recognise, after the measurement, a status that went from non-zero back to 0.
        statusBefore = ctx->ae.status;
    }
    const PLHelperDrivers& d = HelperDrivers();
    // A slot that states no buffer size passes SIZE_MAX, which sets no limit for the driver.
    const std::size_t frameBytes = slot->bufferBytes ? slot->bufferBytes : SIZE_MAX;
    bool stable = false;
    if (deep) {
        if (d.autoExposure16) stable = d.autoExposure16(ctx16, slot->data, rectPtr, frameBytes);
    } else if (d.autoExposure8) {
        stable = d.autoExposure8(ctx8, slot->data, rectPtr, frameBytes);
    }
    // The comparison with what was applied, and taking the new values as applied, is one step under the lock,
    // so that a setter on another thread is never overwritten by an older result or reported twice.
    bool call = false;
    std::uint32_t newTime, oldTime;
    std::uint16_t newGain, oldGain;
    {
        std::lock_guard<std::mutex> g(ctx->paramMutex);
        // params holds what is wanted now, and the Current fields what was last taken as applied.
        // If expoTime is 20000 and expoCurrent 10000, the hook is called and 20000 becomes the
        // current time.
        newTime = ctx->params.expoTime;
        newGain = ctx->params.gain;
        oldTime = ctx->expoCurrent;
        oldGain = ctx->gainCurrent;
        if (newTime == oldTime && newGain == oldGain) {
            if (ctx->ae.status == 0 && statusBefore != 0) ctx->ae.counter = 2;
        } else {
            ctx->expoCurrent = newTime;
            ctx->gainCurrent = newGain;
            ctx->ae.counter = 0;
            call = true;
        }
    }
    if (LogVerbose())
        LogPrint("%s: %s, new = %u, %hu, old = %u, %hu", "PL_AutoExposure", call ? "do call" : "do nothing",
                 newTime, newGain, oldTime, oldGain);
    if (call && ctx->hooks.expoProc) {
        // A failed write is not remembered as applied: the step's second try writes it again.
        const HRESULT hr = WrittenOnceMore([&] { ctx->hooks.expoProc(newGain, ctx->owner); });
        // The frame has already been grabbed and repaired, but the caller gets the failure code
        // instead of 1.
        if (FAILED(hr)) return StreamWriteFailure(hr);
    }
    if (stable && ctx->hooks.eventProc) ctx->hooks.eventProc(PL_EVENT_AUTOEXPO, ctx->owner);
    return r;
}

// Reading and rendering are separate steps that share stillSlot_ and the result. The result
// pointer comes back either way, so the caller judges by its status, not by the pointer.
PLStillResult* PLHlperBase::GrabStillFrame(PLStillResult* result, std::uint8_t* output,
                                           std::size_t outputBytes, std::uint8_t* rawCopy,
                                           std::size_t rawCopyBytes, bool process, plat::Event* abortEvent,
                                           std::uint32_t width, std::uint32_t height, std::uint32_t outW,
                                           std::uint32_t outH, std::uint32_t resolution) {
    if (!ReadStillFrame(result, abortEvent, width, height)) return result;
    return RenderStillFrame(result, output, outputBytes, rawCopy, rawCopyBytes, process, width, height, outW,
                            outH, resolution);
}

// Leaves the frame in stillSlot_, where RenderStillFrame picks it up, so no other still may be
// read between the two calls. It repeats the grab while that answers 0, and ends on a frame, an
// error or the abort event.
bool PLHlperBase::ReadStillFrame(PLStillResult* result, plat::Event* abortEvent, std::uint32_t width,
                                 std::uint32_t height, bool window) {
    if (!result) return false;
    *result = PLStillResult{};
    const std::size_t stillBytes = std::size_t{rawFrameBytes} + PL_FRAME_TRAILER_SLACK;
    // The buffer is allocated on first use and kept for later stills. It is not resized here, so a
    // larger rawFrameBytes needs the old buffer released first.
    if (!stillBuffer && !stillBuffer.allocateZeroed(stillBytes)) return false;
    const std::uint8_t format = pixelFormat;
    FrontBufferSlot& slot = stillSlot_;
    slot = FrontBufferSlot{};
    slot.buffer = slot.data = stillBuffer.data();
    slot.bufferBytes = static_cast<std::uint32_t>(std::min<std::size_t>(stillBytes, 0xFFFFFFFFu));
    slot.pixelFormat = format;
    result->pixelFormat = format;
    RECT rect{};
    RECT* rectPtr = nullptr;
    // Without window no region is sent to the device, and the grab gets a null rectangle.
    if (window) {
        if (const HRESULT roi = PLHlperUpdateRoi(&slot, abortEvent); FAILED(roi)) {
            result->status = StreamWriteFailure(roi);
            return false;
        }
        slot.roiValid = rectIsZero(slot.roi) ? 0 : 1;
        if (slot.roiValid && !rectIsZero(slot.dataRect)) {
            rect = slot.dataRect;
            rectPtr = &rect;
        }
    }
    for (;;) {
        if (LogVerbose()) LogPrint("%s: <--", "GrabFrame");
        const int r = PLHlperGrabFrame(&slot, width, height, rectPtr, abortEvent, 0);
        if (LogVerbose()) LogPrint("%s: -->, %d", "GrabFrame", r);
        result->status = r;
        if (r < 0) return false;
        if (r > 0) return true;
        // Looked at only after a read that brought nothing, so a frame that did arrive is kept
        // even if the abort event is set by then. An abort is reported as status -2.
        if (abortEvent && abortEvent->isSet()) {
            result->status = -2;
            return false;
        }
        // A read that answers at once with nothing must not make this loop spin.
        plat::clock().sleep(1);
    }
}

// Does nothing unless ReadStillFrame left a positive status. After that the status tells the
// outcome: 1 for a finished still, 0 when no driver rendered it, -1 when a buffer is absent or too
// small for the sizes asked.
PLStillResult* PLHlperBase::RenderStillFrame(PLStillResult* result, std::uint8_t* output,
                                             std::size_t outputBytes, std::uint8_t* rawCopy,
                                             std::size_t rawCopyBytes, bool process, std::uint32_t width,
                                             std::uint32_t height, std::uint32_t outW, std::uint32_t outH,
                                             std::uint32_t resolution) {
    if (!result || result->status <= 0) return result;
    const FrontBufferSlot& slot = stillSlot_;
    const std::size_t stillBytes = std::size_t{rawFrameBytes} + PL_FRAME_TRAILER_SLACK;
    // Taken from the result, where ReadStillFrame noted it, because pixelFormat may have changed
    // since the frame was read.
    const std::uint8_t format = result->pixelFormat;
    const std::size_t bpp = format < kPixelFormatCount ? PixelFormatBytes[format] : 0;
    const bool deep = PixelFormatUsesContext16(format, modelFlags);
    const int ow = static_cast<int>(std::min<std::uint32_t>(outW, 0x7FFFFFFF));
    const int oh = static_cast<int>(std::min<std::uint32_t>(outH, 0x7FFFFFFF));
    // The factors are widened to size_t before multiplying, so the product is not formed in 32-bit
    // int. At 1920 x 1080 and 2 bytes per pixel it is 4147200.
    const std::size_t outFrame = std::size_t(ow) * std::size_t(oh) * bpp;
    const std::size_t rawFrame = std::size_t{width} * height * bpp;
    // Both sizes are checked against the still buffer before it is touched: outFrame bounds the
    // unprocessed copy, rawFrame the raw copy.
    if (outFrame > stillBytes || rawFrame > stillBytes) {
        result->status = -1;
        return result;
    }
    if (defects) {
        // The table is chosen by the still's own resolution, whereas the video path uses the
        // active table. The repair works in the still buffer ahead of both branches below, so the
        // unprocessed output and rawCopy also hold repaired samples.
        const std::uint32_t index =
            DefectTables::TableIndex(resolution, HasFlag(ModelFlag::BinSkip), skip != 0);
        if (index < defects->tableCount()) {
            defects->ClampDefectTable(index, ow, oh);
            const DefectTable& t = defects->table(index);
            if (t.count > 0 && t.entries) {
                if (deep && ctx16)
                    PL_RepairDefects(ctx16, t.count, t.entries.get(), ow, oh,
                                     reinterpret_cast<std::uint16_t*>(slot.data), nullptr);
                else if (!deep && ctx8)
                    PL_RepairDefects(ctx8, t.count, t.entries.get(), ow, oh, slot.data, nullptr);
            }
        }
    }
    if (!process) {
        if (!output || outFrame > outputBytes) {
            result->status = -1;
            return result;
        }
        std::memcpy(output, slot.data, outFrame);
    } else {
        const PLHelperDrivers& d = HelperDrivers();
        const int bits = OutputModeBits(outputMode);
        // The render drivers are not told the size of the output buffer, so it has to be checked
        // here, using the output mode's bits rather than the raw format's.
        if (!output || static_cast<std::uint64_t>(ProcessedFrameBytes(ow, oh, bits)) > outputBytes) {
            result->status = -1;
            return result;
        }
        if (rawCopy && (deep ? ctx16 != nullptr : ctx8 != nullptr)) {
            if (rawFrame > rawCopyBytes) {
                result->status = -1;
                return result;
            }
            // Copied before rendering, because the driver gets the still buffer as writable memory
            // and may change it.
            std::memcpy(rawCopy, slot.data, rawFrame);
        }
        const auto w = static_cast<std::int32_t>(std::min<std::uint32_t>(width, 0x7FFFFFFF));
        const auto h = static_cast<std::int32_t>(std::min<std::uint32_t>(height, 0x7FFFFFFF));
        // A still that nothing rendered (no context for its format, or a failed driver) is no frame:
        // status 0, which ends nothing, and no frame information.
        bool rendered = false;
        if (deep && ctx16 && d.renderStill16)
            rendered =
                d.renderStill16(ctx16, reinterpret_cast<std::uint16_t*>(slot.data), output, ow, oh, w, h);
        else if (!deep && ctx8 && d.renderStill8)
            rendered = d.renderStill8(ctx8, slot.data, output, ow, oh, w, h);
        if (!rendered) {
            result->status = 0;
            return result;
        }
    }
    result->flags = slot.flags;
    result->sequence = slot.sequence;
    result->timestamp = slot.timestamp;
    result->status = 1;
    return result;
}

// Returns a usable value without storing it. If either limit is 0 the answer is 0. A value of 0
// asks for the default, 90 percent of the maximum: 900 for a maximum of 1000, raised to the
// minimum if that is higher.
std::uint32_t PLHlperBase::FixPrecise(std::uint32_t value) {
    const std::uint32_t max = PLHlperGetPreciseMax();
    const std::uint32_t min = PLHlperGetPreciseMin();
    if (LogInfo()) LogPrint("%s: %u, min = %u, max = %u", "FixPrecise", value, min, max);
    if (max == 0 || min == 0) return 0;
    // Multiplied in 64 bits, since a maximum above 47721858 times 90 no longer fits in 32.
    if (value == 0) value = static_cast<std::uint32_t>(std::uint64_t{max} * 90 / 100);
    const std::uint32_t r = value < min ? min : std::min(value, max);
    if (LogInfo()) LogPrint("%s: %u", "FixPrecise", r);
    return r;
}

// Stores the limited value and applies it. Unlike in FixPrecise, 0 asks for no default: with
// limits 100 and 1000, 0 becomes 100 and 5000 becomes 1000.
HRESULT PLHlperBase::SetPrecise(std::uint32_t value) {
    const std::uint32_t max = PLHlperGetPreciseMax();
    const std::uint32_t min = PLHlperGetPreciseMin();
    if (LogInfo()) LogPrint("%s: %u, min = %u, max = %u", "SetPrecise", value, min, max);
    precise = value < min ? min : std::min(value, std::max(min, max));
    // Forced, because the exposure time itself has usually not changed and WriteExpoTime would
    // otherwise skip the write.
    return ExpoProcTime(true);
}
