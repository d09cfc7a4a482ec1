// Frame delivery: the fill thread takes grabbed frames, crops and bins them, runs the pipeline and hands the
// result to the application's data callback or to the pull queue; the frame header and raw FourCC of what is
// delivered.
#include "camera/base_impl.h"
#include "camera/engine_internal.h"

#include "core/catalog/model_info.h"
#include "core/config/implcfg.h"
#include "core/runtime/log.h"
#include "core/usb/usb_device.h"
#include "format/pixel_format.h"
#include "kernels/binning/software_binning.h"
#include "kernels/geometry/crop.h"
#include "platform/clock.h"

#include <algorithm>
#include <cstring>

namespace {

using engine::Dib;
using engine::Tick;

} // namespace

// The larger of the two orientations counts, because a quarter turn of the picture swaps width and
// height. Without a model, or with an index past its list, the answer is 0. start() keeps the
// result in outputBytes_, which sizes the pull records and the callback buffer.
std::uint32_t BaseImpl::OutputBufferBytes() const {
    if (!model || previewIndex >= model->previewCount) return 0;
    const std::uint64_t w = model->res[previewIndex].width, h = model->res[previewIndex].height;
    const auto bits = static_cast<std::uint64_t>(
        OutputModeBits(helper ? helper->outputMode.load(std::memory_order_relaxed) : 0));
    std::uint64_t bytes = std::max(Dib(bits, w, h), Dib(bits, h, w));
    if (store && store->raw()) {
        // Raw output holds the packed frame of any pixel format (up to three bytes a pixel).
        const std::uint64_t widest =
            *std::max_element(PixelFormatBytes, PixelFormatBytes + kPixelFormatCount);
        // For example, 1920 x 1080 with a widest sample of 3 bytes needs at least 6,220,800 bytes.
        bytes = std::max<std::uint64_t>(bytes, w * h * widest);
    }
    // The sum is made in 64 bits, so a size that does not fit in 32 is answered as 0 and not cut
    // to a smaller number.
    return bytes > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(bytes);
}

// The function and its context change together under the mutex. Delivery copies the pair under the
// same mutex and calls it unlocked, so the callback may itself call this method.
void BaseImpl::put_RawCallback(VelkorRawCallback fn, void* ctx) {
    std::lock_guard<std::mutex> c(callbackMutex_);
    rawCallback_ = fn;
    rawCtx_ = ctx;
}

// The helper keeps this callback, not the camera object, so it is set under the contexts' lock.
// Without a helper the call has no effect.
void BaseImpl::put_RawHistogramCallback(PLRawHistogramCallback fn, void* ctx) {
    const ContextGuard held(helper);
    if (helper) helper->SetRawHistogramCallback(fn, ctx);
}

void BaseImpl::put_DemosaicCallback(PLDemosaicCallback fn, void* ctx) {
    const ContextGuard held(helper);
    if (helper) helper->SetDemosaicCallback(fn, ctx);
}

// ---- delivery ----
bool BaseImpl::TakeBackRecord(VelkorImageRecord& out) {
    // A stream that has ended waits for no record the application may never give back: its frames left are
    // dropped, and its end is reported.
    while (session.GrabberState() != kGrabberStopped && session.Result() >= 0) {
        {
            // The lock ends before the wait below, so that another thread can put a record back in
            // the meantime.
            std::lock_guard<std::mutex> l(listMutex);
            if (!backPool_.empty()) {
                out = backPool_.back();
                backPool_.pop_back();
                // Only the description of the earlier frame is cleared; the data pointer stays,
                // since the record still stands for its buffer.
                out.info = {};
                return true;
            }
        }
        // Whichever event wakes the thread, the loop tests the state and the pool again. The wait
        // needs no timeout because a stop and the end of the stream both end it.
        plat::Event* waits[] = {&backReturned_, session.StopEvent(), session.StreamEnded()};
        plat::waitAny(waits, 3, plat::kInfinite);
    }
    return false;
}

// Each turn of the loop picks up a still request if none is running, serves one of another
// resolution on the spot, then takes one grabbed frame, delivers it and returns its slot. It ends
// on a stop, or once a failed stream has no full slot left.
void BaseImpl::thread_fillbuffer() {
    if (LogInfo()) LogPrint("%s: <--", "thread_fillbuffer");
    const StreamSession::PriorityScope priority(session);
    if (session.GrabberState() == kGrabberStopped) return;
    std::uint32_t stillCount = 0;
    bool still = false;
    std::uint64_t stillUser = 0;
    StillRequest other{};
    for (;;) {
        // Frames grabbed before the stream ended are still delivered, then the end is reported.
        if (session.Result() < 0 && FullCount() == 0) break;
        // A running still keeps its request until its count is used up, so requests are served one
        // after another, in queue order. A request with a count of 0 is taken off the queue and
        // has no effect.
        if (!still || stillCount == 0) {
            still = false;
            plat::LockGuard<plat::Mutex> g(stillMutex);
            if (stillPending && !stillRequests.empty()) {
                const StillRequest req = stillRequests.front();
                stillRequests.pop_front();
                stillPending = !stillRequests.empty();
                // A still of the preview's own resolution needs no separate read: the next frames
                // of the stream are delivered as stills.
                if (req.count != 0 && req.index == previewIndex) {
                    still = true;
                    stillCount = req.count;
                    stillUser = req.user;
                } else if (req.count != 0) {
                    other = req;
                }
            }
        }
        if (other.count != 0) {
            // Another resolution: the grabber pauses while the still grab reads the device itself.
            for (FrontBufferSlot* s = PopFull(); s; s = PopFull()) {
                // Frames queued for the preview are given up first, which also frees their slots
                // before the still grab begins.
                framesGivenUp.fetch_add(1, std::memory_order_relaxed);
                PushFree(s);
            }
            still_grabber(other.index, other.count, other.user);
            // Cleared so that the next turn does not grab the same still again.
            other = {};
            if (session.GrabberState() == kGrabberStopped) break;
            continue;
        }
        FrontBufferSlot* slot = nullptr;
        if (session.ApplicationPaused()) {
            // Frames that arrive during a pause are dropped, so none of them shows up late after
            // the resume. The slot stays null and the turn goes on to the wait below.
            for (FrontBufferSlot* s = PopFull(); s; s = PopFull()) {
                framesGivenUp.fetch_add(1, std::memory_order_relaxed);
                PushFree(s);
            }
        } else {
            slot = PopFull();
        }
        if (slot) {
            bool accept;
            {
                // The limiter and the rate counters share this mutex with the methods that set the
                // limit and read the rate. It is let go before delivery, which may take long.
                std::lock_guard<std::mutex> g(frameRate.mutex);
                accept = limiter.Accept(Tick(), still);
                if (accept) frameRate.AddDelivered(Tick());
            }
            if (accept) {
                void* output = nullptr;
                void* rawCopy = nullptr;
                void* out48 = nullptr;
                VelkorImageRecord record{};
                bool pooled = false;
                const DataCallbacks cb = dataCallbacks();
                // The application's own buffers come first, then the raw slot itself, then the
                // shared callback buffer, and a pooled record only when no data callback is set.
                if (cb.provider) {
                    cb.provider(still ? 1 : 0, &output, &rawCopy, &out48, cb.ctx);
                } else if (DataCallbacksSet() && store && store->raw()) {
                    // Raw output reaches the data callbacks from its own slot, which stays the frame's until
                    // they return: no copy.
                    output = slot->data;
                } else if (DataCallbacksSet()) {
                    // Allocated with the first frame that needs it and reused for later ones;
                    // stopLocked() frees it.
                    if (!callbackBuffer) callbackBuffer.allocateZeroed(outputBytes_);
                    if (!callbackBuffer) {
                        // The slot goes back here because the break skips the common return below.
                        // The result of -1 then makes the end of this thread report an error
                        // event.
                        PushFree(slot);
                        session.EndWithResult(-1);
                        break;
                    }
                    output = callbackBuffer.data();
                } else if (TakeBackRecord(record)) {
                    output = record.data;
                    pooled = true;
                }
                // Output is null when the provider gave no buffer or the stream ended while
                // waiting for a record: the frame is then not delivered, but its slot is still
                // returned.
                if (output)
                    DeliverFrame(slot, pooled ? &record : nullptr, output, out48, rawCopy, still, stillUser);
                // With a count of 3, the frames leave 2, 1 and 0, and the third one ends the
                // still.
                if (still && stillCount > 0 && --stillCount == 0) still = false;
            } else {
                // A frame the limiter refuses does not use up a still's count, and it still
                // reaches the raw callback.
                framesGivenUp.fetch_add(1, std::memory_order_relaxed);
                DeliverDroppedFrame(slot);
            }
            // The slot may be refilled from here on, so the callbacks that read it without a copy
            // must have returned by now.
            PushFree(slot);
        } else {
            // With no frame at hand, the rest of the still goes back to the front of the queue,
            // ahead of later requests. If one of 3 frames was delivered, it returns with a count
            // of 2 and the same user value.
            if (still && stillCount > 0) {
                plat::LockGuard<plat::Mutex> g(stillMutex);
                stillRequests.push_front({previewIndex, stillCount, stillUser});
                stillPending = 1;
                still = false;
                stillCount = 0;
            }
            plat::Event* waits[] = {&frameReady, session.StopEvent()};
            // The wait ends after a second at the latest, so the result and the state are looked
            // at again even if no event comes.
            plat::waitAny(waits, 2, 1000);
        }
        if (session.GrabberState() == kGrabberStopped) break;
    }
    const int result = session.Result();
    // Only a stream that failed reports its end; one that was stopped ends silently.
    if (result < 0 && session.GrabberState() != kGrabberStopped) ReportStreamEnd(result);
    if (LogInfo()) LogPrint("%s: -->", "thread_fillbuffer");
}

// ---- raw frames before the pipeline ----
bool engine::SoftwareBinning(std::uint8_t* buffer, std::uint32_t& w, std::uint32_t& h, std::uint8_t k,
                             bool average, std::uint8_t bits, bool colour) {
    // Factors outside 2 to 8, such as the 1 of an unbinned frame, leave the buffer and the extents
    // as they are.
    if (k < 2 || k > 8) return false;
    if (w > 0x7FFFFFFF || h > 0x7FFFFFFF) return false;
    const auto W = static_cast<std::int32_t>(w), H = static_cast<std::int32_t>(h);
    // Samples of more than 8 bits lie in 16-bit words, so they need the other kernel family.
    if (bits > 8) {
        BinUshortKernel bin = BinKernelUshort(k, average);
        if (!bin) return false;
        bin(reinterpret_cast<std::uint16_t*>(buffer), W, H, bits, colour ? 1 : 0);
    } else {
        BinByteKernel bin = BinKernelByte(k, average);
        if (!bin) return false;
        bin(buffer, W, H, bits, colour ? 1 : 0);
    }
    // The extents change only after the kernel has run, so an answer of false means that w and h
    // still describe the buffer.
    w = BinnedExtent<std::uint32_t>(w, k);
    h = BinnedExtent<std::uint32_t>(h, k);
    return true;
}

// Crops, preprocesses and bins in place, in that order, and describes the result in f. The slot
// records the crop and the binning, so neither is done twice. False means that the frame must not
// be delivered.
bool BaseImpl::PrepareRawFrame(FrontBufferSlot& slot, RawFrame& f, bool preprocess, bool bin) {
    // An unknown format is treated as format 0, which keeps the table lookups by f.format in
    // range.
    f.format = slot.pixelFormat < kPixelFormatCount ? slot.pixelFormat : 0;
    f.binning = 1;
    f.regionPtr = nullptr;
    std::uint32_t W = 0, H = 0;
    if (model && previewIndex < model->previewCount) {
        W = model->res[previewIndex].width;
        H = model->res[previewIndex].height;
    }
    f.w = W;
    f.h = H;
    const std::uint8_t bytes = PixelFormatBytes[f.format];
    if (slot.roiValid) {
        // What the buffer holds: its own rectangle, or the whole preview resolution.
        RECT d = slot.dataRect;
        // An all-zero rectangle stands for the whole preview resolution.
        if (d.left == 0 && d.top == 0 && d.right == 0 && d.bottom == 0)
            d = RECT{0, 0, static_cast<std::int32_t>(W), static_cast<std::int32_t>(H)};
        const RECT& r = slot.roi;
        f.w = engine::Extent(r.left, r.right);
        f.h = engine::Extent(r.top, r.bottom);
        if (f.w == 0 || f.h == 0) return false;
        if (r.left != d.left || r.top != d.top || r.right != d.right || r.bottom != d.bottom) {
            // The device read a larger window than asked for: keep only the region (and the trailer behind
            // it).
            const std::uint32_t dw = engine::Extent(d.left, d.right), dh = engine::Extent(d.top, d.bottom);
            // The region's place inside the data read: data from column 64 and a region from
            // column 80 give x = 16. A region that begins before the data gives a negative offset
            // and is refused.
            const std::int64_t x = std::int64_t{r.left} - d.left, y = std::int64_t{r.top} - d.top;
            const std::uint64_t need = std::uint64_t{dw} * dh * bytes + slot.trailerBytes;
            if (dw > 0x7FFFFFFF || dh > 0x7FFFFFFF || x < 0 || y < 0 || x > 0x7FFFFFFF || y > 0x7FFFFFFF ||
                (slot.bufferBytes && need > slot.bufferBytes) ||
                !CropRoiInPlace(slot.data, static_cast<std::int32_t>(dw), static_cast<std::int32_t>(dh),
                                static_cast<std::int32_t>(f.w), static_cast<std::int32_t>(f.h),
                                static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), bytes,
                                slot.trailerBytes))
                return false;
            // The buffer now holds just the region.
            slot.dataRect = r;
        }
        f.region = r;
        // An upside-down picture mirrors the reported rows only. With a height of 1080, rows 100
        // to 300 become 780 to 980; slot.roi keeps the sensor's rows.
        if (helper && helper->upsideDown.load()) {
            const auto h = static_cast<std::int32_t>(H);
            f.region.top = h - r.bottom;
            f.region.bottom = h - r.top;
        }
        // This points into f itself, so f must stay in place for as long as the pointer is used.
        f.regionPtr = &f.region;
    }
    if (preprocess) PreprocessRaw(slot.data, static_cast<int>(f.w), static_cast<int>(f.h), f.format);
    if (bin) {
        const std::uint8_t k = slot.binningFactor;
        const bool colour = !(model && (model->flags & ModelFlag::Mono));
        // f.binning changes from 1 only if the binning was really done. Without a model the frame
        // counts as colour.
        if (engine::SoftwareBinning(slot.data, f.w, f.h, k, slot.binningAverage != 0,
                                    PixelFormatBits[f.format], colour))
            f.binning = k;
        slot.binningFactor = 1; // a frame is binned once
    }
    return f.w > 0 && f.h > 0;
}

void BaseImpl::DeliverDroppedFrame(FrontBufferSlot* slot) {
    VelkorRawCallback raw;
    void* rawCtx;
    {
        std::lock_guard<std::mutex> c(callbackMutex_);
        raw = rawCallback_;
        rawCtx = rawCtx_;
    }
    // Without a raw callback nobody sees the dropped frame, so the cost of preparing it is saved.
    if (!raw) return;
    RawFrame f{};
    if (PrepareRawFrame(*slot, f, true, true)) raw(slot->data, f.regionPtr, f.format, rawCtx);
}

// Prepares the frame, copies or renders it into output, calls the data callbacks and last queues
// the record or raises the event. A record passed in either goes back to the pool or moves to a
// queue.
void BaseImpl::DeliverFrame(FrontBufferSlot* slot, VelkorImageRecord* record, void* output, void* output48,
                            void* rawCopy, bool still, std::uint64_t user) {
    RawFrame f{};
    if (!PrepareRawFrame(*slot, f, true, true)) {
        if (LogError()) LogPrint("%s: region outside the frame read", "DeliverFrame");
        // Handed back at once, or the pool would lose a record with each refused frame.
        if (record) GiveBack(*record);
        return;
    }
    const std::uint8_t fmt = f.format;
    const std::size_t rawBytes = std::size_t{f.w} * f.h * PixelFormatBytes[fmt];
    const std::uint32_t fourCC =
        RawFourCC(fmt, f.regionPtr ? slot->roi.left : 0, f.regionPtr ? slot->roi.top : 0);
    if (store && store->raw()) {
        // Raw output: the frame's samples after cropping and binning, copied into a pull record's or the
        // application's buffer (they hold OutputBufferBytes, which covers every raw sample size; nothing is
        // written past it); the data callbacks without a buffer of the application read the slot itself.
        if (output != slot->data)
            std::memcpy(output, slot->data, std::min<std::size_t>(rawBytes, outputBytes_));
    } else {
        VelkorRawCallback raw;
        void* rawCtx;
        {
            std::lock_guard<std::mutex> c(callbackMutex_);
            raw = rawCallback_;
            rawCtx = rawCtx_;
        }
        if (raw) raw(slot->data, f.regionPtr, fmt, rawCtx);
        // The application's buffer must have room for the whole frame after cropping and binning.
        if (rawCopy) std::memcpy(rawCopy, slot->data, rawBytes);
        // The turn and the role end with this branch, before the data callbacks run.
        const RenderTurn::Delivery turn(renderTurn_);
        // The delivery thread: one of the stream's own.
        const PLHlperBase::ContextRole stream(helper);
        ProcessFrame(slot->data, fmt, static_cast<std::uint8_t*>(output), output48, f.regionPtr, f.binning,
                     still ? 1 : 0, slot->trailerBytes);
    }
    const BITMAPINFOHEADER header = FrameHeader(f.w, f.h, fmt, fourCC);
    // Taken from the header, since a quarter turn may have swapped the sides there.
    const auto w = static_cast<std::uint32_t>(header.biWidth),
               h = static_cast<std::uint32_t>(header.biHeight);
    VelkorFrameInfo info{w, h, slot->flags, slot->sequence, slot->timestamp};
    const DataCallbacks cb = dataCallbacks();
    const std::int32_t s = still ? 1 : 0;
    if (cb.d) cb.d(output, &header, s, cb.ctx);
    if (cb.d2) cb.d2(output, &info, s, cb.ctx);
    if (cb.d3) cb.d3(output, &header, s, rawCopy, output48, &info, fmt, fourCC, still ? user : 0, cb.ctx);
    if (record) {
        // Filled in before the push, because the queue stores a copy of the record.
        record->info = info;
        record->pixelFormat = fmt;
        {
            std::lock_guard<std::mutex> l(listMutex);
            (still ? stillQueue_ : imageQueue_).push_back(*record);
        }
        // Raised after the list lock is released and with the record already queued, so a handler
        // can pull the image at once.
        EvtCallback(still ? EVENT_STILLIMAGE : EVENT_IMAGE);
    } else if (cb.provider && !cb.d && !cb.d2 && !cb.d3) {
        // Pull mode with the application's own buffers: the image is in the buffer it gave for this frame.
        // Nothing is queued, since the camera never keeps or pools a buffer it does not own; the event says
        // the buffer is filled.
        EvtCallback(still ? EVENT_STILLIMAGE : EVENT_IMAGE);
    }
}

// Tells every data callback once (null data) and raises the end event of the stream's result.
void BaseImpl::ReportStreamEnd(int result) {
    // Marked before the callbacks run, so that EndStream() does not report the same end again.
    session.MarkEndReported();
    const DataCallbacks cb = dataCallbacks();
    if (cb.d) cb.d(nullptr, nullptr, 0, cb.ctx);
    if (cb.d2) cb.d2(nullptr, nullptr, 0, cb.ctx);
    if (cb.d3) cb.d3(nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, 0, cb.ctx);
    // For example, -3 raises the device-gone event, -5 the no-frame timeout and -1 the general
    // error.
    EvtCallback(result == -3 ? EVENT_DEVICEGONE : result == -5 ? EVENT_NOFRAME_TIMEOUT : EVENT_ERROR);
}

BITMAPINFOHEADER BaseImpl::FrameHeader(std::uint32_t w, std::uint32_t h, std::uint8_t fmt,
                                       std::uint32_t fourCC) const {
    BITMAPINFOHEADER header{};
    header.biSize = 40;
    header.biPlanes = 1;
    // Made by the delivery thread and by pulls holding their frame (the rule's other holders).
    const PLHlperBase::ContextRole role(helper);
    const DeliveredLayout l = Layout(fmt);
    // A layout that turns, seen through a helper rotated by 90 degrees, makes 1920 x 1080 into
    // 1080 x 1920.
    if (l.Turns() && helper && helper->IsRotated90()) std::swap(w, h);
    header.biWidth = static_cast<std::int32_t>(w);
    header.biHeight = static_cast<std::int32_t>(h);
    header.biBitCount = static_cast<std::uint16_t>(l.bits);
    if (l.raw) header.biCompression = fourCC;
    const std::uint64_t bytes = static_cast<std::uint64_t>(l.Bytes(w, h));
    // A size beyond 32 bits is capped at the field's largest value and does not wrap around.
    header.biSizeImage = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, 0xFFFFFFFFu));
    return header;
}

DeliveredLayout BaseImpl::Layout(std::uint8_t fmt) const {
    return DeliveredLayoutOf(store && store->raw(),
                             helper ? helper->outputMode.load(std::memory_order_relaxed) : 0, fmt);
}

// A buffer fits if it has the frame's exact size or is at least as large as a whole frame. With a
// frame of 1000 bytes and a whole of 4000, sizes 1000, 4000 and 5000 fit, but 2000 does not. A
// whole of 0 leaves only the exact size.
bool BaseImpl::SampleFits(std::int32_t size, std::uint64_t frame, std::uint64_t whole) {
    if (size < 0) return false;
    const auto s = static_cast<std::uint64_t>(size);
    return s == frame || (s > frame && whole > 0 && s >= whole);
}

std::uint64_t BaseImpl::WholeFrameBytes(const DeliveredLayout& l, std::uint32_t index) const {
    if (!model || index >= model->previewCount) return 0;
    const std::int64_t w = model->res[index].width, h = model->res[index].height;
    // For a layout that can turn, the smaller orientation sets the limit, so a buffer made for
    // either one is accepted.
    return static_cast<std::uint64_t>(std::min(l.Bytes(w, h), l.Turns() ? l.Bytes(h, w) : l.Bytes(w, h)));
}

// Only the parity of the region's corner matters, since a colour pattern repeats every two pixels:
// x = 101 counts as 1, x = 100 as 0. An unknown format gives 0.
std::uint32_t BaseImpl::RawFourCC(std::uint8_t fmt, std::int64_t x, std::int64_t y) const {
    return fmt < kPixelFormatCount ? PixelFormatFourCC(fmt, helper ? static_cast<int>(helper->colourCode) : 4,
                                                       model && (model->flags & ModelFlag::Mono),
                                                       static_cast<int>(x & 1), static_cast<int>(y & 1))
                                   : 0;
}

// Returns a copy made under the mutex, so the callers run the callbacks without holding it, with
// functions and context from the same moment.
BaseImpl::DataCallbacks BaseImpl::dataCallbacks() const {
    std::lock_guard<std::mutex> c(callbackMutex_);
    return {data_, dataV2_, dataV3_, bufferCallback_, dataCtx_};
}
