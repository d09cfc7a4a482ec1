// Sample times of the preview stream in 100-ns units. The camera's times come from its frame timestamps where
// frames carry one, else from the tick count, each gap at most 15 s. Under a reference clock they are moved
// into stream time (the clock's time less the filter's start time), where a renderer schedules them.
#pragma once

#include <atomic>
#include <cstdint>

namespace dshow {

class StreamClock {
  public:
    // At the camera's start: its times begin anew.
    void reset(std::uint32_t nowTick) {
        m_clock = 0;
        m_lastTick = nowTick;
        m_based = false;
    }
    // The camera's times of a frame: `timestampUs` is its own timestamp, 0 when it has none.
    void stamp(std::uint64_t timestampUs, std::uint32_t nowTick, std::int64_t* start, std::int64_t* stop);
    // The camera's times moved into stream time, for a sample delivered at stream time `streamNow` (which a
    // graph may start below 0). The first sample after each Run (`newRun`) starts and stops at `streamNow`,
    // or at the last stop since the camera's start when that is later (so the interval across a pause is not
    // kept), and sets the offset between the two clocks; later samples keep the camera's intervals but never
    // stop after `streamNow`. Times never go back.
    void stampInStreamTime(std::uint64_t timestampUs, std::uint32_t nowTick, std::int64_t streamNow,
                           bool newRun, std::int64_t* start, std::int64_t* stop);

  private:
    std::int64_t m_clock = 0;
    std::uint32_t m_lastTick = 0;
    std::int64_t m_offset = 0;   // stream time less camera time
    std::int64_t m_lastStop = 0; // in stream time
    bool m_based = false; // whether a sample was stamped since the start (the offset and last stop are set)
};

// The times of the preview samples, each taken when its sample is filled and kept only when that sample is
// delivered: a sample that is dropped (its pin paused while it was filled) leaves the clock, and whether the
// next sample is the first of its Run, as they were. Stamps and commits come from one thread; a Run may be
// noted from any.
class SampleStamps {
  public:
    // At the camera's start.
    void reset(std::uint32_t nowTick) { m_clock.reset(nowTick); }
    // At each Run: the next delivered sample is the first of a run.
    void newRun() { m_newRun = true; }
    // The times of a sample being filled, in stream time when `inStreamTime` (`streamNow` being the stream
    // time now), else the camera's own; nothing changes until commit().
    void stamp(std::uint64_t timestampUs, std::uint32_t nowTick, bool inStreamTime, std::int64_t streamNow,
               std::int64_t* start, std::int64_t* stop);
    // The latest stamped sample is delivered.
    void commit();

  private:
    StreamClock m_clock;
    std::atomic<bool> m_newRun{false};
    StreamClock m_stamped; // the clock as the latest stamp left it
    bool m_stampedNewRun = false;
};

} // namespace dshow
