// Frame statistics and the frame-rate limiter of the capture engine.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

// Counters of grabbed and delivered frames with a ring of samples at least 200 ms apart, so that the rate
// over the last few seconds can be read. Every member is used under `mutex`.
class CFrameRate {
  public:
    struct Sample {
        std::uint32_t tick, grabbed, delivered;
    };
    static constexpr std::size_t kRingSize = 20;
    static constexpr std::uint32_t kSampleSpacingMs = 200;

    void Reset();
    void AddGrabbed(std::uint32_t tick);
    void AddDelivered(std::uint32_t tick);
    // Frames grabbed (or delivered) and milliseconds over the ring: against the oldest sample, or since the
    // first frame while the ring is empty; `total` the count since the reset.
    void Read(std::uint32_t now, bool delivered, std::uint32_t* frames, std::uint32_t* ms,
              std::uint32_t* total) const;

    std::uint32_t firstTick = 0;
    std::uint32_t grabbed = 0;
    std::uint32_t delivered = 0;
    mutable std::mutex mutex;

  private:
    void addSample(std::uint32_t tick);
    std::array<Sample, kRingSize> ring_{};
    std::size_t ringStart_ = 0, ringCount_ = 0;
};

// The frame-rate limiter (option FRAMERATE, 1 to 63 frames per second; 0 off). A frame is delivered when
// the time since the last delivered frame has earned it: every elapsed millisecond earns `target` credit
// units and a frame costs 1000, so frames arriving faster than the target are delivered at the target on
// average, whatever the arrival pattern. Credit is capped at two frames: a frame that arrives a little late
// is made up by the next one, and a long gap gives at most one extra frame, never a burst. Still frames, and every frame while the no-limit flag is set, pass
// without being counted.
class CFrameCount {
  public:
    static constexpr std::uint32_t kMaxRate = 63;

    // 0 turns the limiter off; values above kMaxRate are refused (false, nothing changes).
    bool SetTargetRate(std::uint32_t framesPerSecond);
    std::uint32_t TargetRate() const { return targetRate_; }
    // 100 / target rate, 0 when off (the rate in 10-ms slots, for those that read it).
    std::uint32_t SlotsPerFrame() const { return targetRate_ ? 100 / targetRate_ : 0; }
    void SetNoLimit(bool on) { noLimit_ = on; }
    bool NoLimit() const { return noLimit_; }
    // Forgets the previous stream (at start).
    void Restart() { started_ = false; }
    // True when the frame at `tick` (milliseconds) is to be delivered.
    bool Accept(std::uint32_t tick, bool still);

  private:
    std::uint32_t targetRate_ = 0;
    bool noLimit_ = false;
    bool started_ = false;
    std::uint32_t lastTick_ = 0;
    std::uint64_t credit_ = 0; // in 1/1000 frame
};
