#include "models/common/sensor_dialect.h"

#include "models/common/model_engines.h"

#include <cmath>

namespace mdl {

HRESULT RunSensorTable(CUsb& d, SensorWriter sensor, const RegPair* table, std::size_t count,
                       TableForm form) {
    if (!table && count) return E_POINTER;
    for (std::size_t i = 0; i < count; ++i) {
        if (table[i].reg == 0xFFFF) {
            Pause(table[i].value);
            continue;
        }
        const HRESULT hr = sensor(d, table[i].reg, table[i].value);
        if (FAILED(hr)) return form == TableForm::Stopping ? hr : S_OK;
    }
    return S_OK;
}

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
    if (frame > e.margin && t.lines < frame - e.margin) {
        t.shutter = frame - t.lines;
    } else {
        t.shutter = e.minShutter;
        const std::uint64_t f = static_cast<std::uint64_t>(t.lines) + e.minShutter;
        t.frame = f > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(f);
    }
    return t;
}

namespace {
HRESULT RegisterWord(CUsb& d, std::uint16_t reg, std::uint16_t value) {
    return d.RegisterWrite(reg, value);
}
} // namespace

void WriteDialectExposure(CUsb& d, SensorWriter sensor, const DialectExposure& e, const DialectTiming& t) {
    WriteDialectExposure(d, sensor, RegisterWord, e, t);
}

void WriteDialectExposure(CUsb& d, SensorWriter sensor, SensorWriter board, const DialectExposure& e,
                          const DialectTiming& t) {
    sensor(d, e.holdReg, 1);
    sensor(d, e.shutterReg[0], static_cast<std::uint16_t>(t.shutter & 0xFF));
    sensor(d, e.shutterReg[1], static_cast<std::uint16_t>((t.shutter >> 8) & 0xFF));
    sensor(d, e.shutterReg[2], static_cast<std::uint16_t>((t.shutter >> 16) & e.topMask));
    if (e.releaseBeforeFrameLength) sensor(d, e.holdReg, 0);
    board(d, 0x4000, static_cast<std::uint16_t>(t.frame >> 16));
    board(d, 0x5000, static_cast<std::uint16_t>(t.frame & 0xFFFF));
    if (!e.releaseBeforeFrameLength) sensor(d, e.holdReg, 0);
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
