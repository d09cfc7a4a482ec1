// Still capture: snap requests, the grab at another resolution with the grabber paused, the DirectShow
// still pull, and the resolution and still-size queries.
#include "camera/base_impl.h"
#include "camera/engine_internal.h"

#include "core/catalog/model_info.h"
#include "core/config/implcfg.h"
#include "core/runtime/log.h"
#include "core/usb/usb_device.h"
#include "format/pixel_format.h"
#include "platform/clock.h"

#include <algorithm>
#include <cstring>

namespace {

using engine::Dib;
using engine::FindResolution;
using engine::PullHolder;

} // namespace

HRESULT BaseImpl::snap(std::int32_t index, std::uint32_t count, std::uint64_t user) {
    if (count == 0) return E_INVALIDARG;
    if (!session.Started() || (device && device->triggerMode)) return E_UNEXPECTED;
    // A stream that has ended takes no request: it would never be served.
    if (DeviceGone()) return kDeviceGone;
    if (session.Result() < 0) return E_FAIL;
    const std::uint32_t i = index == -1 ? stillIndex.load() : static_cast<std::uint32_t>(index);
    if (i != previewIndex) {
        if (!model || model->stillCount == 0) return E_NOTIMPL;
        if (i >= model->stillCount) return E_INVALIDARG;
    }
    plat::LockGuard<plat::Mutex> g(stillMutex);
    stillRequests.push_back({i, count, user});
    stillPending = 1;
    return S_OK;
}

bool BaseImpl::begin_to_still_grabber(plat::Event* abort) {
    if (LogInfo()) LogPrint("%s", "begin_to_still_grabber");
    // A grabber that left on an error pauses no more, though its state still says running.
    if (session.Result() < 0) return false;
    if (!session.RequestPause()) return false;
    slotFreed.set();
    if (device && device->triggerMode) {
        // A grabber waiting for a trigger would take the next triggered frame as a preview frame before it
        // pauses: its wait ends now, so that a trigger sent while this still waits brings the still.
        session.EndGrabberRead();
        if (triggerGate) triggerGate->set();
    }
    while (session.GrabberState() == kGrabberPauseRequested) {
        if ((abort && abort->isSet()) || session.Result() < 0) {
            // Withdrawn, or the stream ended meanwhile; a grabber that paused meanwhile goes on as well.
            session.ResumeReads();
            if (!session.WithdrawPause()) ResumeGrabber();
            return false;
        }
        plat::clock().sleep(50);
    }
    return session.GrabberState() == kGrabberPaused;
}

void BaseImpl::ResumeGrabber() {
    // The grabber reads again: the end of its wait that the pause asked for is taken back first.
    session.Resume();
}

void BaseImpl::end_to_still_grabber() {
    if (LogInfo()) LogPrint("%s: StillCapture: %u, false", "end_to_still_grabber", previewIndex.load());
    StillCapture(previewIndex, 0);
    if (model && (model->flags & ModelFlag::Roi) && device && previewIndex < model->previewCount)
        device->UpdateRoi(static_cast<std::int32_t>(model->res[previewIndex].width),
                          static_cast<std::int32_t>(model->res[previewIndex].height));
    ResumeGrabber();
}

std::uint32_t BaseImpl::StillBufferBytes(std::uint32_t index) const {
    if (!model || index >= model->previewCount) return 0;
    const std::uint64_t w = model->res[index].width, h = model->res[index].height;
    std::uint64_t bytes;
    if (store && store->raw()) {
        bytes = 8 * w * h;
    } else {
        const auto bits = static_cast<std::uint64_t>(
            OutputModeBits(helper ? helper->outputMode.load(std::memory_order_relaxed) : 0));
        bytes = std::max(Dib(bits, w, h), Dib(bits, h, w));
    }
    return bytes > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(bytes);
}

void* BaseImpl::TakeStillBuffer(std::uint32_t bytes) {
    {
        std::lock_guard<std::mutex> l(listMutex);
        // Pool buffers are all of one size per start; one that is too small is never handed out.
        while (!stillPool_.empty()) {
            const StillBuffer b = stillPool_.front();
            stillPool_.pop_front();
            if (b.bytes >= bytes) {
                stillSizes_[b.data] = b.bytes;
                return b.data;
            }
            DropRecordBuffer(b.data);
        }
    }
    if (bytes == 0) return nullptr;
    void* p = MakeRecordBuffer(bytes);
    if (!p) return nullptr;
    std::lock_guard<std::mutex> l(listMutex);
    stillSizes_[p] = bytes;
    return p;
}

void BaseImpl::ReturnStillBuffer(void* buffer) {
    if (!buffer) return;
    std::lock_guard<std::mutex> l(listMutex);
    const auto it = stillSizes_.find(buffer);
    const std::uint32_t bytes = it == stillSizes_.end() ? 0 : it->second;
    if (it != stillSizes_.end()) stillSizes_.erase(it);
    stillPool_.push_front({buffer, bytes});
}

// The stream ends on a still grab that failed: every data callback is told once, then the end event of a
// failed stream (device gone, or error). The end is reported before the workers are told to leave, so that a
// callback thread still takes the event over.
void BaseImpl::EndStreamOnStillError(int status) {
    if (status == -3) {
        session.MarkGone(true);
        grabStatus = 3;
    }
    ReportStreamEnd(status);
    session.StopGrabber();
    session.SetResult(status);
    session.SignalStop();
}

void BaseImpl::still_grabber(std::uint32_t index, std::uint32_t count, std::uint64_t user) {
    if (LogInfo()) LogPrint("%s: snapsize = %u, num = %u", "still_grabber", index, count);
    if (!model || index >= model->previewCount || !helper) return;
    const std::uint32_t w = model->res[index].width, h = model->res[index].height;
    const bool raw = store && store->raw();
    // Raw stills are described by the helper's pixel format and its FourCC at the sensor's origin, whatever
    // the format of a later grab says; the header itself is made per delivery (the image may turn meanwhile).
    const std::uint8_t fmt = helper->pixelFormat.load();
    const std::uint32_t fourCC = RawFourCC(fmt, 0, 0);
    if (!begin_to_still_grabber()) return;
    const std::uint32_t realW = realSizes ? realSizes[index].width : w;
    const std::uint32_t realH = realSizes ? realSizes[index].height : h;
    if (LogInfo()) LogPrint("%s: StillCapture: %u, true", "still_grabber", index);
    StillCapture(index, 1);
    bool released = false;
    const std::uint32_t bytes = StillBufferBytes(index);
    // A provider's buffer holds the still as its header describes it: the pool's size, but the packed
    // frame in raw output; its raw copy holds the packed frame.
    const std::uint64_t packed = std::uint64_t{w} * h * (fmt < kPixelFormatCount ? PixelFormatBytes[fmt] : 0);
    const std::uint32_t providedBytes =
        raw ? static_cast<std::uint32_t>(std::min<std::uint64_t>(packed, bytes)) : bytes;
    for (std::uint32_t n = 0; n < count && session.GrabberState() != kGrabberStopped; ++n) {
        void* buffer = nullptr;
        void* rawCopy = nullptr;
        void* out48 = nullptr;
        const DataCallbacks cb = dataCallbacks();
        const bool fromPool = cb.provider == nullptr;
        if (cb.provider)
            cb.provider(1, &buffer, &rawCopy, &out48, cb.ctx);
        else
            buffer = TakeStillBuffer(bytes);
        if (!buffer) continue;
        PLStillResult result;
        if (helper->ReadStillFrame(&result, session.StopEvent(), w, h)) {
            // This is the delivery thread: the render takes its turn as a frame's does.
            const RenderTurn::Delivery turn(renderTurn_);
            const PLHlperBase::ContextRole stream(helper);
            helper->RenderStillFrame(&result, static_cast<std::uint8_t*>(out48 ? out48 : buffer),
                                     fromPool ? bytes : providedBytes, static_cast<std::uint8_t*>(rawCopy),
                                     rawCopy ? static_cast<std::size_t>(packed) : 0, !raw, w, h, realW, realH,
                                     index);
        }
        if (count == 1) {
            end_to_still_grabber();
            released = true;
        }
        if (result.status <= 0) {
            if (LogError()) LogPrint("%s: StillFrame: %d", "still_grabber", result.status);
            if (fromPool) ReturnStillBuffer(buffer);
            if (result.status < 0) {
                EndStreamOnStillError(result.status);
                return;
            }
            continue;
        }
        if (LogInfo()) LogPrint("%s: StillFrame: %d", "still_grabber", result.status);
        const BITMAPINFOHEADER header = FrameHeader(w, h, fmt, fourCC);
        VelkorFrameInfo info{static_cast<std::uint32_t>(header.biWidth),
                             static_cast<std::uint32_t>(header.biHeight), result.flags, result.sequence,
                             result.timestamp};
        if (cb.d) {
            cb.d(buffer, &header, 1, cb.ctx);
        } else if (cb.d2) {
            cb.d2(buffer, &info, 1, cb.ctx);
        } else if (cb.d3) {
            cb.d3(buffer, &header, 1, rawCopy, out48, &info, result.pixelFormat, fourCC, user, cb.ctx);
        } else if (fromPool) {
            VelkorImageRecord r{};
            r.data = buffer;
            r.info = info;
            r.pixelFormat = result.pixelFormat;
            r.stillPool = 1;
            {
                std::lock_guard<std::mutex> l(listMutex);
                stillQueue_.push_back(r);
            }
            EvtCallback(EVENT_STILLIMAGE);
            continue;
        } else {
            // Pull mode with the application's own buffer: filled, announced, never queued or pooled.
            EvtCallback(EVENT_STILLIMAGE);
        }
        if (fromPool) ReturnStillBuffer(buffer);
        if (info.width == 0) break;
    }
    if (!released) end_to_still_grabber();
}

HRESULT BaseImpl::pullaxstill(void* sample, std::int32_t size, plat::Event* abort) {
    // From a callback of a pull or a render on this thread, which holds the turn this still would wait for,
    // or of the grabber, which would wait for itself to pause.
    const std::uint32_t me = plat::currentThreadId();
    if (session.pullThreadId.load() == me || session.grabberThreadId.load() == me || renderTurn_.HeldHere())
        return E_UNEXPECTED;
    // The still size may change meanwhile: the sample is checked for, and the still grabbed at, one index. A
    // model without still resolutions of its own reads frames only at the size it streams (at another its
    // read waits for ever or brings no picture): its still is taken at the preview's, as snap takes it.
    if (!model || !helper) return E_FAIL;
    const std::uint32_t index = model->stillCount == 0 ? previewIndex.load() : stillIndex.load();
    if (index >= model->previewCount) return E_FAIL;
    const std::uint32_t w = model->res[index].width, h = model->res[index].height;
    // At the preview's resolution a region or software binning makes the still what the preview delivers,
    // at the size get_FinalSize reports: the window the sensor sends for the region is read, then cropped,
    // binned and rendered as a frame of the stream. The sample is checked before the grabber pauses, and
    // again against the still itself when it is rendered.
    const StillGeometry g = PreviewStillGeometry(index);
    const DeliveredLayout l = Layout(helper->pixelFormat.load());
    bool turned;
    {
        // The turn is read from the pipeline context, which only the contexts' lock keeps alive here.
        const ContextGuard held(helper);
        turned = helper->IsRotated90();
    }
    const auto need =
        static_cast<std::uint64_t>(l.Bytes(g.asPreview ? g.w : w, g.asPreview ? g.h : h, turned));
    if (!sample || !SampleFits(size, need, WholeFrameBytes(l, index))) return E_FAIL;
    // A stream that has ended answers at once, as pullaximage does.
    if (session.Result() < 0) return E_FAIL;
    // From here to its end the still belongs to the running stream: a stop (or a restart's) waits for it.
    {
        plat::LockGuard<plat::Mutex> lock(stillMutex);
        if (session.Stopping() || !session.Started()) return E_FAIL;
        ++stillsInFlight_;
    }
    struct InFlight {
        BaseImpl& camera;
        ~InFlight() {
            // Notified under the lock: a stop that sees no still left may let close free the camera, so
            // nothing of it is touched once the lock is let go of.
            plat::LockGuard<plat::Mutex> lock(camera.stillMutex);
            --camera.stillsInFlight_;
            camera.stillsDone_.notify_all();
        }
    } const inFlight{*this};
    return PullStill(sample, size, abort, index, w, h, g);
}

HRESULT BaseImpl::PullStill(void* sample, std::int32_t size, plat::Event* abort, std::uint32_t index,
                            std::uint32_t w, std::uint32_t h, const StillGeometry& g) {
    // In trigger mode the grabber's read waits for the triggered frame, or is reading it: the still takes
    // that frame over, so that no triggered frame is cut off or lost, and a still waits for a trigger.
    if (device && device->triggerMode && index == previewIndex.load())
        return PullTriggeredStill(sample, size, abort, index);
    // A still wait that the caller's abort ends is not an error: S_FALSE, and the stream goes on.
    if (!begin_to_still_grabber(abort))
        return abort && abort->isSet() && session.Result() >= 0 && !session.Stopping() ? S_FALSE : E_FAIL;
    if (previewIndex != index) {
        if (LogInfo()) LogPrint("%s: StillCapture: %u, true", "pullaxstill", previewIndex.load());
        StillCapture(index, 1);
    }
    const std::uint32_t realW = realSizes ? realSizes[index].width : w;
    const std::uint32_t realH = realSizes ? realSizes[index].height : h;
    // The read ends with the stream (its stop event) whatever the caller passed, and on the caller's abort.
    plat::Event readEnd(true, false);
    readEnd.follow(session.StopEvent(), abort);
    PLStillResult result;
    bool tooSmall = false;
    if (helper->ReadStillFrame(&result, &readEnd, w, h, g.asPreview)) {
        // Rendered as pullaximage renders a frame: under the pull mutex and in the caller's turn, so that
        // neither a preview pull nor the delivery thread renders on the context meanwhile; and, since this
        // thread is none of the stream's, under the contexts' lock, so that a restart on another thread does
        // not replace the context while it renders. The lock comes last: a render of the delivery thread
        // that the turn waits for may call the application, and the application a setting that takes it.
        const plat::LockGuard<plat::Mutex> p(pullMutex_);
        const PullHolder holder(session.pullThreadId);
        const RenderTurn::Caller turn(renderTurn_, pullMutex_);
        const ContextGuard held(helper);
        if (g.asPreview) {
            result.status = RenderStillAsPreview(sample, size, index, tooSmall);
        } else if (const DeliveredLayout l = Layout(result.pixelFormat);
                   !SampleFits(size, static_cast<std::uint64_t>(l.Bytes(w, h, helper->IsRotated90())),
                               WholeFrameBytes(l, index))) {
            tooSmall = true;
            result.status = 0;
        } else {
            helper->RenderStillFrame(&result, static_cast<std::uint8_t*>(sample),
                                     static_cast<std::size_t>(size), nullptr, 0,
                                     !Layout(result.pixelFormat).raw, w, h, realW, realH, index);
        }
    }
    // Ended by a stop or a restart (or the stream's own end): a failure to the caller, and the stop reports
    // the rest; this still ends no stream.
    const bool streamEnded = session.Stopping() || session.StopSignalled();
    if (result.status < 0 && result.status != -2 && !streamEnded) {
        // The still failed on a stream that ran: reported like any failed stream, and to the caller as a
        // failure.
        EndStreamOnStillError(result.status);
        return E_FAIL;
    }
    // A still, none, or an aborted wait: the still ends here, and the grabber goes on.
    if (LogInfo()) LogPrint("%s: StillCapture: %u, false", "pullaxstill", previewIndex.load());
    StillCapture(previewIndex, 0);
    ResumeGrabber();
    if (tooSmall) return E_FAIL;
    if (result.status > 0) return S_OK;
    return streamEnded ? E_FAIL : S_FALSE;
}

HRESULT BaseImpl::PullTriggeredStill(void* sample, std::int32_t size, plat::Event* abort,
                                     std::uint32_t index) {
    if (!session.AwaitStillFrame()) return E_FAIL; // another still awaits the frame
    if (LogInfo()) LogPrint("%s: StillCapture: %u, true", "pullaxstill", previewIndex.load());
    FrontBufferSlot* slot = session.TakeStillFrame(session.StopEvent(), abort);
    if (LogInfo()) LogPrint("%s: StillCapture: %u, false", "pullaxstill", previewIndex.load());
    if (!slot) {
        // Withdrawn by the caller on a stream that goes on, or ended with the stream.
        const bool ended = session.Stopping() || session.StopSignalled() || session.Result() < 0;
        return abort && abort->isSet() && !ended ? S_FALSE : E_FAIL;
    }
    bool tooSmall = false;
    int status;
    {
        // Rendered as pullaximage renders a frame (see PullStill).
        const plat::LockGuard<plat::Mutex> p(pullMutex_);
        const PullHolder holder(session.pullThreadId);
        const RenderTurn::Caller turn(renderTurn_, pullMutex_);
        const ContextGuard held(helper);
        status = RenderStillAsPreview(sample, size, index, tooSmall, slot);
    }
    PushFree(slot);
    if (tooSmall) return E_FAIL;
    return status > 0 ? S_OK : S_FALSE;
}

BaseImpl::StillGeometry BaseImpl::PreviewStillGeometry(std::uint32_t index) {
    StillGeometry g;
    if (!model || index != previewIndex.load() || index >= model->previewCount) return g;
    const std::uint32_t W = model->res[index].width, H = model->res[index].height;
    std::uint32_t x = 0, y = 0, w = W, h = H;
    if (FAILED(get_Roi(&x, &y, &w, &h))) return g;
    const std::uint32_t k = helper ? std::max<std::uint32_t>(helper->PLHlperGetBinning() & 0x7F, 1) : 1;
    if (w == W && h == H && k == 1) return g;
    g.asPreview = true;
    g.w = w / k - (w / k & 1);
    g.h = h / k - (h / k & 1);
    return g;
}

int BaseImpl::RenderStillAsPreview(void* sample, std::int32_t size, std::uint32_t index, bool& tooSmall,
                                   FrontBufferSlot* handed) {
    FrontBufferSlot& slot = handed ? *handed : helper->StillSlot();
    if (!handed) {
        const std::uint8_t binning = helper->PLHlperGetBinning();
        slot.binningFactor = static_cast<std::uint8_t>(binning & 0x7F ? binning & 0x7F : 1);
        slot.binningAverage = static_cast<std::uint8_t>(binning >> 7);
    }
    // Cropped and binned as pullaximage takes a frame of the stream.
    RawFrame f{};
    const DeliveredLayout l = Layout(slot.pixelFormat);
    if (!PrepareRawFrame(slot, f, l.raw, true)) return 0;
    const auto need = static_cast<std::uint64_t>(l.Bytes(f.w, f.h, helper->IsRotated90()));
    if (!SampleFits(size, need, WholeFrameBytes(l, index))) {
        // The region changed since the sample was checked.
        tooSmall = true;
        return 0;
    }
    if (l.raw) {
        std::memcpy(sample, slot.data, static_cast<std::size_t>(need));
        return 1;
    }
    const auto bits = static_cast<std::uint64_t>(l.bits);
    std::uint8_t* target = PullTarget(sample, size, std::max(need, Dib(bits, f.w, f.h)));
    if (!target) {
        tooSmall = true;
        return 0;
    }
    ProcessFrame(slot.data, f.format, target, nullptr, f.regionPtr, f.binning, 1, slot.trailerBytes);
    if (target != sample) std::memcpy(sample, target, static_cast<std::size_t>(need));
    return 1;
}

// ---- still resolutions ----
HRESULT BaseImpl::put_eStillSize(std::uint32_t index) {
    if (!model || index >= model->stillCount) return E_INVALIDARG;
    stillIndex = index;
    return S_OK;
}

HRESULT BaseImpl::get_eStillSize(std::uint32_t* index) {
    if (!model || model->stillCount == 0) return E_INVALIDARG;
    if (!index) return E_POINTER;
    *index = stillIndex.load();
    return S_OK;
}

HRESULT BaseImpl::put_StillSize(std::int32_t width, std::int32_t height) {
    const int i = FindResolution(model, width, height);
    return i < 0 ? E_INVALIDARG : put_eStillSize(static_cast<std::uint32_t>(i));
}

HRESULT BaseImpl::get_StillResolution(std::uint32_t index, std::int32_t* width, std::int32_t* height) {
    if (!model || index >= model->stillCount) return E_INVALIDARG;
    return get_Resolution(index, width, height);
}

HRESULT BaseImpl::get_StillSize(std::int32_t* width, std::int32_t* height) {
    std::uint32_t index = 0;
    const HRESULT hr = get_eStillSize(&index);
    return FAILED(hr) ? hr : get_StillResolution(index, width, height);
}
