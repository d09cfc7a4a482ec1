#include "dshow/logic/stream_clock.h"

namespace dshow {

void StreamClock::stamp(std::uint64_t timestampUs, std::uint32_t nowTick, std::int64_t* start,
                        std::int64_t* stop) {
    if (timestampUs != 0) {
        const auto t = static_cast<std::int64_t>(timestampUs * 10);
        *start = m_clock != 0 ? m_clock : t;
        *stop = t;
        m_clock = t;
        return;
    }
    std::uint32_t delta = nowTick - m_lastTick; // wraps with the tick count
    if (delta > 15000) delta = 15000;
    m_lastTick = nowTick;
    *start = m_clock;
    *stop = m_clock + static_cast<std::int64_t>(delta) * 10000;
    m_clock = *stop;
}

} // namespace dshow
