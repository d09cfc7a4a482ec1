// The front buffers of the capture engine: a fixed pool of slots moving between a FREE and a FULL list, the
// frame statistics and the frame-rate limiter. Slot buffers are allocated once per stream start.
#pragma once

#include "camera/frame_rate.h"
#include "pipeline/helper/front_buffer_slot.h"
#include "platform/aligned_buffer.h"
#include "platform/sync.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

struct ModelInfo;

class FrontBufferImpl {
  public:
    static constexpr std::size_t kMaxSlots = 1024;

    FrontBufferImpl(std::uint32_t frameBytes, const ModelInfo* model);
    ~FrontBufferImpl();
    FrontBufferImpl(const FrontBufferImpl&) = delete;
    FrontBufferImpl& operator=(const FrontBufferImpl&) = delete;

    // Slot buffers for the slot count, sized for preview resolution `index` and samples of `sampleBytes`
    // bytes (SlotBudget) with room for a frame trailer; fewer when memory runs out (logged). A buffer kept
    // from the stream before that is large enough serves again.
    void init_frontbuffer(std::uint32_t index, std::uint8_t sampleBytes);
    // Empties the slots; their buffers are freed unless `keepBuffers` (a restart, whose next start takes
    // them again).
    void fini_frontbuffer(bool keepBuffers = false);
    // Bytes of one slot for a stream at preview resolution `index`: a frame-byte budget given for the first
    // resolution, (height + 1) x width + 512 (twice that on a model with formats deeper than 8 bits), is
    // worked out again for resolution `index` (and on such a model times the bytes of a sample); any other
    // budget stays as it is.
    std::uint32_t SlotBudget(std::uint32_t index, std::uint8_t sampleBytes) const;
    // Oldest FULL slot, or null.
    FrontBufferSlot* PopFull();
    // Slot to the front of FREE, then slot-freed set (or not, Quiet).
    void PushFree(FrontBufferSlot* slot);
    void PushFreeQuiet(FrontBufferSlot* slot);
    // First FREE slot, or null.
    FrontBufferSlot* PopFree();
    // Slot to the tail of FULL; with keepNewest every FULL slot goes back to FREE first. Sets frame-ready.
    void PushFull(FrontBufferSlot* slot, bool keepNewest);
    std::size_t FullCount();
    std::size_t FreeCount();

    // Frames grabbed that reached no data callback: given up by the engine's own trigger (exposed before
    // it), for a newer frame, by a flush, a pause or the frame-rate limit. Counted when one is given up,
    // never for a frame that goes on.
    std::atomic<std::uint32_t> framesGivenUp{0};

    CFrameRate frameRate;
    CFrameCount limiter; // guarded by frameRate.mutex
    std::uint32_t frameBytes;
    const ModelInfo* frontModel;
    std::int32_t slotCount;
    std::mutex listMutex;
    plat::Event slotFreed{false, true};
    plat::Event frameReady{false, false};

  protected:
    std::deque<FrontBufferSlot*> free_, full_; // guarded by listMutex
    std::array<FrontBufferSlot, kMaxSlots> slots_{};
    std::array<plat::AlignedBuffer, kMaxSlots> slotBuffers_; // the slots' buffers, slot by slot
};
