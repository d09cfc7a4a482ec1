#include "dshow/logic/stream_clock.h"

#include <algorithm>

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

void StreamClock::stampInStreamTime(std::uint64_t timestampUs, std::uint32_t nowTick, std::int64_t streamNow,
                                    bool newRun, std::int64_t* start, std::int64_t* stop) {
    std::int64_t cameraStart = 0, cameraStop = 0;
    stamp(timestampUs, nowTick, &cameraStart, &cameraStop);
    if (newRun || !m_based) {
        const std::int64_t t = m_based ? std::max(streamNow, m_lastStop) : streamNow;
        m_offset = t - cameraStop;
        m_based = true;
        *start = *stop = m_lastStop = t;
        return;
    }
    std::int64_t end = cameraStop + m_offset;
    if (end > streamNow) {
        // The camera's clock ran ahead of the reference clock: follow the reference clock from here on.
        end = streamNow;
        m_offset = streamNow - cameraStop;
    }
    end = std::max(end, m_lastStop);
    *start = m_lastStop;
    *stop = m_lastStop = end;
}

void SampleStamps::stamp(std::uint64_t timestampUs, std::uint32_t nowTick, bool inStreamTime,
                         std::int64_t streamNow, std::int64_t* start, std::int64_t* stop) {
    m_stampedNewRun = m_newRun.load();
    m_stamped = m_clock;
    if (inStreamTime)
        m_stamped.stampInStreamTime(timestampUs, nowTick, streamNow, m_stampedNewRun, start, stop);
    else
        m_stamped.stamp(timestampUs, nowTick, start, stop);
}

void SampleStamps::commit() {
    m_clock = m_stamped;
    // The first sample of the run goes out. No Run comes between a sample's stamp and its commit: a Run
    // follows a Pause, which waits for the sample being filled and drops it.
    if (m_stampedNewRun) m_newRun = false;
}

} // namespace dshow
