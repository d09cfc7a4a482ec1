/*
 * Keeps a pool of frame slots moving between a free and a full list: a free slot is taken, filled
 * and pushed to the full list, then taken from there oldest first and given back. A popped slot is
 * in neither list and belongs to whoever popped it until it is pushed again. The mutex guards the
 * lists, not the contents of a popped slot. Setting up and tearing down reset the slots and may
 * free their buffers, so no popped slot may still be in use then.
 */
#include "camera/front_buffer.h"
#include "platform/locks.h"

#include "core/catalog/model_info.h"
#include "core/runtime/log.h"
#include "core/runtime/module_globals.h"
#include "pipeline/helper/pl_helper.h"

#include <algorithm>

// The global count is read once, here, so a later change to it does not reach this object. With
// the minimum of two, one slot can be filled while the other is read.
FrontBufferImpl::FrontBufferImpl(std::uint32_t bytes, const ModelInfo* model)
    : frameBytes(bytes), frontModel(model),
      slotCount(static_cast<std::int32_t>(std::clamp<std::uint32_t>(g_frontEndCount, 2, kMaxSlots))) {}

FrontBufferImpl::~FrontBufferImpl() {
    fini_frontbuffer();
    plat::ForgetLock(&listMutex);
}

namespace {

// Model flags of the formats deeper than 8 bits: such a model's budget is given for two-byte samples.
constexpr std::uint64_t kDeepFormatFlags = ModelFlag::Raw10 | ModelFlag::Raw12 | ModelFlag::Raw14 |
                                           ModelFlag::Raw16 | ModelFlag::Format5 | ModelFlag::Format6 |
                                           ModelFlag::Format10;

// One byte a pixel, a row to spare and 512 bytes of trailer.
std::uint64_t rowsBudget(const Resolution& r) {
    // Widened before multiplying so that large sizes do not overflow 32 bits. 1920 x 1080 gives
    // 1081 * 1920 + 512 = 2076032.
    return (std::uint64_t{r.height} + 1) * r.width + 512;
}

} // namespace

std::uint32_t FrontBufferImpl::SlotBudget(std::uint32_t index, std::uint8_t sampleBytes) const {
    const ModelInfo* m = frontModel;
    // The index is checked against both the model's count and the array size because res[index] is
    // read below.
    if (!m || index >= m->previewCount || index >= kModelMaxResolutions) return frameBytes;
    // A factory's budget in the usual form for the first resolution follows the resolution the stream starts
    // with (and, on a model with deep formats, the size of a sample); any other budget is the model's own.
    const std::uint64_t first = rowsBudget(m->res[0]), here = rowsBudget(m->res[index]);
    std::uint64_t b = frameBytes;
    if (m->flags & kDeepFormatFlags) {
        // This applies to the first resolution too: a budget of 4152064 for 1920 x 1080 becomes
        // 2076032 when samples take one byte. A sample size of 0 counts as 1.
        if (frameBytes == 2 * first) b = here * std::max<std::uint8_t>(sampleBytes, 1);
    } else if (index != 0 && frameBytes == first) {
        b = here;
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(b, 0xFFFFFFFFu));
}

void FrontBufferImpl::init_frontbuffer(std::uint32_t index, std::uint8_t sampleBytes) {
    const std::uint32_t budget = SlotBudget(index, sampleBytes);
    if (LogInfo()) LogPrint("%s: frontend = %d, size = %u", "init_frontbuffer", slotCount, budget);
    // Room for the frame trailer a read leaves behind the pixels comes on top.
    const std::uint32_t bytes = std::max<std::uint32_t>(budget, 1) + PL_FRAME_TRAILER_SLACK;
    std::lock_guard<std::mutex> g(listMutex);
    free_.clear();
    full_.clear();
    for (std::int32_t i = 0; i < slotCount && i < static_cast<std::int32_t>(kMaxSlots); ++i) {
        FrontBufferSlot& s = slots_[static_cast<std::size_t>(i)];
        plat::AlignedBuffer& b = slotBuffers_[static_cast<std::size_t>(i)];
        s = FrontBufferSlot{};
        // A failed allocation ends the loop; the slots already in the free list stay usable, and
        // there may be none.
        if (b.size() < bytes && !b.allocate(bytes)) {
            if (LogError()) LogPrint("%s: failed to alloc front buffer, %d", "init_frontbuffer", i);
            break;
        }
        s.buffer = b.data();
        // Records the size asked for, even when a kept buffer is larger.
        s.bufferBytes = bytes;
        s.data = s.buffer;
        free_.push_back(&s);
    }
}

void FrontBufferImpl::fini_frontbuffer(bool keepBuffers) {
    if (LogInfo()) LogPrint("%s: frontend = %d", "fini_frontbuffer", slotCount);
    std::lock_guard<std::mutex> g(listMutex);
    free_.clear();
    full_.clear();
    // Resetting the slots drops their pointers before the buffers go. Kept buffers remain in
    // slotBuffers_, where the next init_frontbuffer finds them.
    for (FrontBufferSlot& s : slots_)
        s = FrontBufferSlot{};
    if (keepBuffers) return;
    for (plat::AlignedBuffer& b : slotBuffers_)
        b.reset();
}

FrontBufferSlot* FrontBufferImpl::PopFull() {
    std::lock_guard<std::mutex> g(listMutex);
    if (full_.empty()) return nullptr;
    FrontBufferSlot* s = full_.front();
    full_.pop_front();
    return s;
}

FrontBufferSlot* FrontBufferImpl::PopFree() {
    std::lock_guard<std::mutex> g(listMutex);
    if (free_.empty()) return nullptr;
    FrontBufferSlot* s = free_.front();
    free_.pop_front();
    return s;
}

void FrontBufferImpl::PushFreeQuiet(FrontBufferSlot* slot) {
    if (!slot) return;
    std::lock_guard<std::mutex> g(listMutex);
    // Returned slots go to the front, so the one used last is taken again first.
    free_.push_front(slot);
}

void FrontBufferImpl::PushFree(FrontBufferSlot* slot) {
    PushFreeQuiet(slot);
    slotFreed.set();
}

void FrontBufferImpl::PushFull(FrontBufferSlot* slot, bool keepNewest) {
    {
        std::lock_guard<std::mutex> g(listMutex);
        if (keepNewest) {
            // Counted before the list is cleared: with three frames waiting, the count rises by
            // three and only the new frame remains.
            framesGivenUp.fetch_add(static_cast<std::uint32_t>(full_.size()), std::memory_order_relaxed);
            for (FrontBufferSlot* s : full_)
                free_.push_front(s);
            full_.clear();
        }
        full_.push_back(slot);
    }
    // Set after the lock is released, so a woken thread does not run straight into a held mutex.
    frameReady.set();
}

// The count is a snapshot, as is FreeCount's: another thread may change the list as soon as the
// lock is released.
std::size_t FrontBufferImpl::FullCount() {
    std::lock_guard<std::mutex> g(listMutex);
    return full_.size();
}

std::size_t FrontBufferImpl::FreeCount() {
    std::lock_guard<std::mutex> g(listMutex);
    return free_.size();
}
