/*
 * Cycles a fixed set of aligned frame buffers between a free list and a full list. A filler takes
 * a slot with PopFree and hands it on with PushFull; a reader takes it with PopFull and gives it
 * back with PushFree. Both lists hold pointers into slots_ and are guarded by listMutex. A popped
 * slot is in neither list, so its holder must return it, and nothing can be popped until
 * AllocateSlots has run.
 */
#include "core/camera/front_buffer.h"

#include "core/runtime/log.h"
#include "core/runtime/module_globals.h"

#include <algorithm>

// The configured count is held to 2..kMaxSlots, so a setting of 0 still gives two slots.
FrontBufferImpl::FrontBufferImpl(std::uint32_t bytes, const ModelInfo* model)
    : frameBytes(bytes), frontModel(model),
      slotCount(static_cast<std::int32_t>(std::clamp<std::uint32_t>(g_frontEndCount, 2, kMaxSlots))) {}

FrontBufferImpl::~FrontBufferImpl() {
    FreeSlots();
}

void FrontBufferImpl::AllocateSlots(std::uint32_t bytes) {
    std::lock_guard<std::mutex> g(listMutex);
    free_.clear();
    full_.clear();
    for (std::int32_t i = 0; i < slotCount && i < static_cast<std::int32_t>(kMaxSlots); ++i) {
        FrontBufferSlot& s = slots_[static_cast<std::size_t>(i)];
        plat::AlignedBuffer& b = slotBuffers_[static_cast<std::size_t>(i)];
        s = FrontBufferSlot{};
        // The first failure ends the loop, but slots queued before it stay usable, so the pool can
        // be smaller than slotCount.
        if (!b.allocate(bytes)) {
            if (LogError()) LogPrint("%s: failed to alloc front buffer, %d", "init_frontbuffer", i);
            break;
        }
        s.buffer = b.data();
        s.bufferBytes = bytes;
        s.data = s.buffer;
        free_.push_back(&s);
    }
}

void FrontBufferImpl::FreeSlots() {
    std::lock_guard<std::mutex> g(listMutex);
    free_.clear();
    full_.clear();
    for (FrontBufferSlot& s : slots_)
        s = FrontBufferSlot{};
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
    free_.push_front(slot);
}

void FrontBufferImpl::PushFree(FrontBufferSlot* slot) {
    PushFreeQuiet(slot);
    slotFreed.set();
}

void FrontBufferImpl::PushFull(FrontBufferSlot* slot, bool keepNewest) {
    {
        std::lock_guard<std::mutex> g(listMutex);
        // Unread frames return to free_, leaving the new slot alone in the queue: with A and B
        // full, pushing C leaves only C.
        if (keepNewest) {
            for (FrontBufferSlot* s : full_)
                free_.push_front(s);
            full_.clear();
        }
        full_.push_back(slot);
    }
    frameReady.set();
}

std::size_t FrontBufferImpl::FullCount() {
    std::lock_guard<std::mutex> g(listMutex);
    return full_.size();
}

std::size_t FrontBufferImpl::FreeCount() {
    std::lock_guard<std::mutex> g(listMutex);
    return free_.size();
}
