/*
 * Turns an exposure time into a line count, a shutter line and a frame length, and a gain in
 * percent into a logarithmic code. The functions are plain arithmetic without state or register
 * access: DialectShutter builds on DialectLines, and its result is what WriteDialectExposure
 * sends.
 */
#include "models/common/sensor_dialect.h"

#include "models/common/model_engines.h"

#include <cmath>

namespace mdl {

std::uint32_t DialectLines(const DialectExposure& e, std::uint32_t us, std::uint32_t h) {
    std::uint64_t lines = 0;
    if (h != 0) {
        if (e.intFactor) {
            // t x factor needs 64 bits: 1,000,000,000 us x 72 is far beyond 32.
            lines = RoundedLines(static_cast<std::uint64_t>(us) * e.intFactor, h, 0);
        } else {
            const double q = static_cast<double>(us) * e.doubleFactor / static_cast<double>(h) + 0.5;
            lines = q < 4294967296.0 ? static_cast<std::uint64_t>(q) : 0;
        }
    }
    return lines == 0 ? 1u : static_cast<std::uint32_t>(lines);
}

DialectTiming DialectShutter(const DialectExposure& e, std::uint32_t us, std::uint32_t h,
                             std::uint32_t frame) {
    DialectTiming t{DialectLines(e, us, h), 0, frame};
    // The first test keeps frame - margin from wrapping below zero. With frame 1125, margin 4 and
    // minShutter 4, 1000 lines give shutter 125 in the nominal frame, while 2000 lines give
    // shutter 4 and a frame of 2004.
    if (frame > e.margin && t.lines < frame - e.margin) {
        t.shutter = frame - t.lines;
    } else {
        t.shutter = e.minShutter;
        const std::uint64_t f = static_cast<std::uint64_t>(t.lines) + e.minShutter;
        t.frame = f > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(f);
    }
    return t;
}

int DialectGainCode(GainCode form, std::uint16_t percent) {
    if (percent == 0) return 0; // no logarithm of zero; the pipeline clamps to 100 first
    switch (form) {
    case GainCode::Offset142:
        return static_cast<int>(10.0 * (20.0 * std::log10(1.42 * percent / 100.0) - 3.0));
    case GainCode::Tenths:
        return static_cast<int>(std::log10(percent / 100.0) * 20.0 * 10.0);
    case GainCode::ThirdTenths:
        return static_cast<int>(std::log10(percent / 100.0) * 20.0 * 10.0 / 3.0);
    }
    return 0;
}

} // namespace mdl
