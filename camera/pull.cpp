// Pulling queued frames into the application's buffer, converted to the bits it asks for.
#include "camera/base_impl.h"
#include "camera/engine_internal.h"

#include "core/catalog/model_info.h"
#include "core/config/implcfg.h"
#include "format/pixel_format.h"
#include "kernels/color/color_tables.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace {

using engine::Dib;
using engine::DibRow;
using engine::PullHolder;

// One row of `w` pixels from a frame in mode `m` to `bits` per pixel.
void convertRow(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t w, std::uint32_t m,
                std::int32_t bits, bool mono) {
    const std::uint32_t srcPixel = static_cast<std::uint32_t>(OutputModeBits(m)) / 8;
    if (bits == OutputModeBits(m)) {
        std::memcpy(dst, src, std::size_t{w} * srcPixel);
        return;
    }
    for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint8_t* s = src + std::size_t{x} * srcPixel;
        switch (bits) {
        case 8:
            dst[x] = mono ? s[0] : LumaOfRgb(s[2], s[1], s[0]);
            break;
        case 16: // first 16-bit sample
            std::memcpy(dst + 2 * std::size_t{x}, s, 2);
            break;
        case 24: // from 32: the fourth byte dropped
            std::memcpy(dst + 3 * std::size_t{x}, s, 3);
            break;
        case 32: // from 24: a fourth byte 0
            std::memcpy(dst + 4 * std::size_t{x}, s, 3);
            dst[4 * std::size_t{x} + 3] = 0;
            break;
        case 48: // from 64: the fourth sample dropped
            std::memcpy(dst + 6 * std::size_t{x}, s, 6);
            break;
        case 64: // from 48: three samples, the fourth 0
            std::memcpy(dst + 8 * std::size_t{x}, s, 6);
            std::memset(dst + 8 * std::size_t{x} + 6, 0, 2);
            break;
        default:
            break;
        }
    }
}

} // namespace

HRESULT BaseImpl::PeekRecord(std::deque<VelkorImageRecord>& queue, VelkorFrameInfo* info) {
    if (!info) return E_POINTER;
    std::lock_guard<std::mutex> l(listMutex);
    if (queue.empty()) return E_PENDING;
    *info = queue.front().info;
    return S_OK;
}

void BaseImpl::GiveBack(const VelkorImageRecord& r) {
    if (!r.data) return;
    if (r.stillPool) {
        ReturnStillBuffer(r.data);
        return;
    }
    VelkorImageRecord back{};
    back.data = r.data;
    {
        std::lock_guard<std::mutex> l(listMutex);
        backPool_.push_back(back);
    }
    backReturned_.set();
}

HRESULT BaseImpl::ConvertRecord(std::deque<VelkorImageRecord>& queue, void* buffer, std::int32_t bits,
                                std::int32_t pitch, VelkorFrameInfo* info) {
    const bool raw = store && store->raw();
    const std::uint32_t mode = helper ? helper->outputMode.load(std::memory_order_relaxed) : 0;
    const std::uint32_t m = OutputModeValid(mode) ? mode : 0;
    if (!raw && !OutputBitsConvertible(m, bits)) return E_INVALIDARG; // the record stays queued
    VelkorImageRecord r{};
    {
        std::lock_guard<std::mutex> l(listMutex);
        if (queue.empty()) return E_PENDING;
        r = queue.front();
        queue.pop_front();
    }
    const std::uint32_t w = r.info.width, h = r.info.height;
    if (!r.data || w == 0 || h == 0) {
        GiveBack(r);
        return E_PENDING;
    }
    if (info) *info = r.info;
    auto* dst = static_cast<std::uint8_t*>(buffer);
    const auto* src = static_cast<const std::uint8_t*>(r.data);
    if (raw) {
        const std::uint64_t row =
            std::uint64_t{w} * PixelFormatBytes[r.pixelFormat < kPixelFormatCount ? r.pixelFormat : 0];
        if (pitch == 0 || pitch == -1 || static_cast<std::uint64_t>(pitch) == row) {
            std::memcpy(dst, src, row * h);
        } else if (pitch < 0 || static_cast<std::uint64_t>(pitch) < row) {
            GiveBack(r);
            return E_OUTOFMEMORY;
        } else {
            for (std::uint32_t y = 0; y < h; ++y)
                std::memcpy(dst + std::uint64_t{y} * static_cast<std::uint32_t>(pitch), src + y * row, row);
        }
        GiveBack(r);
        return S_OK;
    }
    const std::uint64_t srcRow = DibRow(static_cast<std::uint32_t>(OutputModeBits(m)), w);
    const std::uint64_t packed = std::uint64_t{w} * static_cast<std::uint32_t>(bits) / 8;
    std::uint64_t dstRow;
    if (pitch == 0)
        dstRow = (bits == 32 || bits == 64) ? packed : DibRow(static_cast<std::uint32_t>(bits), w);
    else if (pitch == -1)
        dstRow = packed;
    else if (pitch < 0 || static_cast<std::uint64_t>(pitch) < packed) {
        GiveBack(r);
        return E_OUTOFMEMORY;
    } else
        dstRow = static_cast<std::uint32_t>(pitch);
    const bool mono = model && (model->flags & ModelFlag::Mono);
    if (bits == OutputModeBits(m) && dstRow == srcRow) {
        std::memcpy(dst, src, srcRow * h);
    } else {
        for (std::uint32_t y = 0; y < h; ++y)
            convertRow(src + y * srcRow, dst + y * dstRow, w, m, bits, mono);
    }
    GiveBack(r);
    return S_OK;
}

HRESULT BaseImpl::pullimage(void* buffer, std::int32_t bits, std::int32_t pitch, VelkorFrameInfo* info) {
    if (!buffer) return PeekRecord(imageQueue_, info);
    // A callback of the DirectShow pull runs on the thread that holds the pull mutex already. A callback of
    // the delivery thread's render must not wait for the mutex: its holder may be waiting for that render's
    // turn to end; with the mutex taken it finds no image now.
    if (renderTurn_.HeldHere()) {
        if (!pullMutex_.try_lock()) return E_PENDING;
        const plat::LockGuard<plat::Mutex> p(pullMutex_, std::adopt_lock);
        return ConvertRecord(imageQueue_, buffer, bits, pitch, info);
    }
    if (session.pullThreadId.load() == plat::currentThreadId())
        return ConvertRecord(imageQueue_, buffer, bits, pitch, info);
    const plat::LockGuard<plat::Mutex> p(pullMutex_);
    return ConvertRecord(imageQueue_, buffer, bits, pitch, info);
}

HRESULT BaseImpl::pullstill(void* buffer, std::int32_t bits, std::int32_t pitch, VelkorFrameInfo* info) {
    if (!buffer) return PeekRecord(stillQueue_, info);
    return ConvertRecord(stillQueue_, buffer, bits, pitch, info);
}

std::size_t BaseImpl::QueuedImages() {
    std::lock_guard<std::mutex> g(listMutex);
    return imageQueue_.size();
}

// ---- pull ----
HRESULT BaseImpl::PopRecord(std::deque<VelkorImageRecord>& queue, VelkorImageRecord* record) {
    if (!record) return E_POINTER;
    record->data = nullptr;
    record->info = {};
    std::lock_guard<std::mutex> l(listMutex);
    if (!queue.empty()) {
        *record = queue.front();
        queue.pop_front();
        if (record->data) outstanding_.insert(record->data); // the application's until it gives it back
    }
    return S_OK;
}

HRESULT BaseImpl::popimage(VelkorImageRecord* record) {
    return PopRecord(imageQueue_, record);
}

HRESULT BaseImpl::popstill(VelkorImageRecord* record) {
    return PopRecord(stillQueue_, record);
}

HRESULT BaseImpl::returnbuffer(VelkorImageRecord* record) {
    if (!record) return E_POINTER;
    if (record->data) {
        // Only a buffer this start's pool handed out goes back, and only once: a record of an earlier start
        // (sized for other settings) or a second return is refused and the record left as it is.
        std::unique_lock<std::mutex> l(listMutex);
        if (!outstanding_.erase(record->data)) return E_INVALIDARG;
        if (record->stillPool) {
            l.unlock();
            ReturnStillBuffer(record->data);
        } else {
            VelkorImageRecord back{};
            back.data = record->data;
            backPool_.push_back(back);
        }
    }
    backReturned_.set();
    *record = VelkorImageRecord{};
    return S_OK;
}

HRESULT BaseImpl::freebuffer(VelkorImageRecord* record) {
    if (!record) return E_POINTER;
    if (record->data) {
        std::lock_guard<std::mutex> l(listMutex);
        outstanding_.erase(record->data);
        DropRecordBuffer(record->data);
    }
    *record = VelkorImageRecord{};
    return S_OK;
}

std::uint8_t* BaseImpl::PullTarget(void* sample, std::int32_t size, std::uint64_t layout) {
    if (size >= 0 && layout <= static_cast<std::uint64_t>(size)) return static_cast<std::uint8_t*>(sample);
    if (layout > SIZE_MAX) return nullptr;
    if (pullScratch_.size() < layout && !pullScratch_.allocate(static_cast<std::size_t>(layout)))
        return nullptr;
    return pullScratch_.data();
}

HRESULT BaseImpl::pullaximage(void* sample, std::int32_t size, plat::Event* abort, std::int64_t* timestamp) {
    // From a callback of this very pull, whose frame is not finished yet, or of a render on this thread.
    if (session.pullThreadId.load() == plat::currentThreadId() || renderTurn_.HeldHere()) return E_UNEXPECTED;
    // A stream that ended on an error (a grab error, the device gone, a failed still) reports it until the
    // application stops the camera; a stopped one has no frame, whatever ended its last stream.
    if (session.Result() < 0) return session.Started() ? E_FAIL : S_FALSE;
    if (session.GrabberState() == kGrabberStopped) return S_FALSE;
    plat::UniqueLock<plat::Mutex> p(pullMutex_);
    FrontBufferSlot* slot = PopFull();
    if (!slot) {
        p.unlock();
        plat::Event* waits[4] = {&frameReady, session.StopEvent(), session.StreamEnded(), abort};
        plat::waitAny(waits, abort ? 4 : 3, plat::kInfinite);
        return S_FALSE;
    }
    // From here the pipeline may call the application back on this thread, while a stop waits for the pull
    // mutex: the thread counts as one of the camera's own until it lets go of the mutex.
    const PullHolder holder(session.pullThreadId);
    // The frame is cropped and binned as for the other deliveries; the pipeline takes it as binned. Raw
    // output is the frame's samples as the data callbacks get them.
    RawFrame f{};
    const bool raw = Layout(0).raw;
    const bool ready = PrepareRawFrame(*slot, f, raw, true);
    // What is written: raw samples, or the output mode's pixels turned by 90 or 270 degrees when the image
    // turns; checked against the frame itself while this pull holds it, so the sample gets that frame or
    // none.
    const DeliveredLayout l = Layout(f.format);
    const auto bits = static_cast<std::uint64_t>(l.bits);
    const PLHlperBase::ContextRole role(helper); // this pull holds its frame
    const auto need = static_cast<std::uint64_t>(l.Bytes(f.w, f.h, helper && helper->IsRotated90()));
    if (!ready || !sample || !SampleFits(size, need, WholeFrameBytes(l, previewIndex.load()))) {
        PushFree(slot);
        return E_FAIL;
    }
    if (l.raw) {
        std::memcpy(sample, slot->data, static_cast<std::size_t>(need));
    } else {
        // A frame turned by a quarter goes straight from the pipeline's own frame into the sample. Where the
        // pipeline would write the unturned image first (with rows padded to 4 bytes that one can be the
        // larger) into a sample that holds the turned one only, it writes nothing; the frame is then rendered
        // aside and the turned image copied into the sample.
        const std::uint64_t layout = std::max(need, Dib(bits, f.w, f.h));
        const auto holds = static_cast<std::uint64_t>(size);
        // Without a pipeline helper nothing limits the render: a sample short of the unturned image gets it
        // aside.
        bool aside = holds < layout && !helper;
        if (!aside) {
            const RenderTurn::Caller turn(renderTurn_, pullMutex_);
            if (helper) helper->LimitOutput(holds < layout ? static_cast<std::size_t>(holds) : 0);
            ProcessFrame(slot->data, f.format, static_cast<std::uint8_t*>(sample), nullptr, f.regionPtr,
                         f.binning, 0, slot->trailerBytes);
            if (helper) {
                aside = helper->OutputRefused();
                helper->LimitOutput(0);
            }
        }
        if (aside) {
            std::uint8_t* target = PullTarget(sample, size, layout);
            if (!target) {
                PushFree(slot);
                return E_OUTOFMEMORY;
            }
            {
                const RenderTurn::Caller turn(renderTurn_, pullMutex_);
                ProcessFrame(slot->data, f.format, target, nullptr, f.regionPtr, f.binning, 0,
                             slot->trailerBytes);
            }
            if (target != sample) std::memcpy(sample, target, static_cast<std::size_t>(need));
        }
    }
    if (timestamp)
        *timestamp = (slot->flags & FRAME_FLAG_TIMESTAMP) ? static_cast<std::int64_t>(slot->timestamp) : 0;
    PushFree(slot);
    return S_OK;
}
