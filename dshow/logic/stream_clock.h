// Sample times of the preview stream in 100-ns units: from the camera's frame timestamps where frames carry
// one, else from the tick count, each gap at most 15 s.
#pragma once

#include <cstdint>

namespace dshow {

class StreamClock {
  public:
    void reset(std::uint32_t nowTick) {
        m_clock = 0;
        m_lastTick = nowTick;
    }
    // `timestampUs` is the frame's own timestamp, 0 when it has none.
    void stamp(std::uint64_t timestampUs, std::uint32_t nowTick, std::int64_t* start, std::int64_t* stop);

  private:
    std::int64_t m_clock = 0;
    std::uint32_t m_lastTick = 0;
};

} // namespace dshow
