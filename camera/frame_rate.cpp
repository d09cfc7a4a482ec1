/*
 * Counts grabbed and delivered frames, sampling both counters into a ring to measure the recent
 * rate, and decides frame by frame whether the target rate lets one through. Nothing here locks,
 * so callers hold the mutex around these calls. Tick differences are unsigned and stay right when
 * the tick count wraps.
 */
#include "camera/frame_rate.h"

void CFrameRate::Reset() {
    firstTick = grabbed = delivered = 0;
    ringStart_ = ringCount_ = 0;
}

void CFrameRate::addSample(std::uint32_t tick) {
    if (ringCount_ > 0) {
        const Sample& newest = ring_[(ringStart_ + ringCount_ - 1) % kRingSize];
        // A newest sample at 0xFFFFFFF6 and a tick of 10 are 20 ms apart, so no sample is added.
        if (static_cast<std::uint32_t>(tick - newest.tick) < kSampleSpacingMs) return;
    }
    const Sample s{tick, grabbed, delivered};
    if (ringCount_ < kRingSize) {
        ring_[(ringStart_ + ringCount_++) % kRingSize] = s;
    } else {
        ring_[ringStart_] = s; // the newest overwrites the oldest
        ringStart_ = (ringStart_ + 1) % kRingSize;
    }
}

void CFrameRate::AddGrabbed(std::uint32_t tick) {
    if (firstTick == 0) firstTick = tick;
    ++grabbed;
    addSample(tick);
}

void CFrameRate::AddDelivered(std::uint32_t tick) {
    ++delivered;
    addSample(tick);
}

void CFrameRate::Read(std::uint32_t now, bool fromDelivered, std::uint32_t* frames, std::uint32_t* ms,
                      std::uint32_t* total) const {
    const std::uint32_t count = fromDelivered ? delivered : grabbed;
    std::uint32_t f = count, t = firstTick ? now - firstTick : 0;
    if (ringCount_ > 0) {
        const Sample& oldest = ring_[ringStart_];
        // An oldest sample of 30 frames at tick 1000, read at tick 5000 with 150 counted, gives
        // 120 frames in 4000 ms.
        f = count - (fromDelivered ? oldest.delivered : oldest.grabbed);
        t = now - oldest.tick;
    }
    if (frames) *frames = f;
    if (ms) *ms = t;
    if (total) *total = count;
}

bool CFrameCount::SetTargetRate(std::uint32_t fps) {
    if (fps > kMaxRate) return false;
    targetRate_ = fps;
    started_ = false;
    return true;
}

bool CFrameCount::Accept(std::uint32_t tick, bool still) {
    if (still || noLimit_ || targetRate_ == 0) return true;
    constexpr std::uint64_t kFrame = 1000;
    if (!started_) {
        started_ = true;
        lastTick_ = tick;
        credit_ = 0;
        return true;
    }
    const std::uint32_t elapsed = tick - lastTick_; // wraps with the tick count
    lastTick_ = tick;
    // At target 30 with a frame every 20 ms, each earns 600: the credit reaches 600, 1200, 800,
    // 1400, 1000, so three of five pass.
    credit_ += std::uint64_t{elapsed} * targetRate_;
    if (credit_ > 2 * kFrame) credit_ = 2 * kFrame;
    if (credit_ < kFrame) return false;
    credit_ -= kFrame;
    return true;
}
