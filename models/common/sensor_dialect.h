// The sensor register dialect of the boards that program exposure as a shutter line inside a frame of F
// lines (the Sorrel line, and the Yarrow boards with the same sensors): the line count of an exposure, the
// shutter and frame length it gives, the bracketed write of both, and the logarithmic gain codes.
#pragma once

#include "core/usb/usb_device.h"
#include "models/common/register_bus.h"

#include <cstdint>

namespace mdl {

// Runs a table of sensor addresses (0xFFFF sleeps) through `write(address, value)`, a board's own sensor
// request, in the loop form of RunTable.
template <class Write>
HRESULT RunSensorTable(const RegPair* table, std::size_t count, TableForm form, Write write) {
    if (!table && count) return E_POINTER;
    for (std::size_t i = 0; i < count; ++i) {
        if (table[i].reg == 0xFFFF) {
            Pause(table[i].value);
            continue;
        }
        const HRESULT hr = write(table[i].reg, table[i].value);
        if (FAILED(hr)) return form == TableForm::Stopping ? hr : S_OK;
    }
    return S_OK;
}

// The constants of one model's exposure rule.
struct DialectExposure {
    // Lines of a time t at line length h: (t x intFactor + h / 2) / h in 64-bit integers when intFactor is
    // set, else t x doubleFactor / h + 0.5 in double precision, truncated.
    std::uint32_t intFactor;
    double doubleFactor;
    std::uint32_t margin;          // an exposure shorter than F - margin lines fits the nominal frame
    std::uint32_t minShutter;      // shutter line of a longer exposure, whose frame grows to lines + this
    std::uint16_t shutterReg[3];   // bits 0..7, 8..15, and the top bits
    std::uint8_t topMask;          // bits of the third register that are sent
    std::uint16_t holdReg;         // 1 before the group, 0 after it
    bool releaseBeforeFrameLength; // the hold returns to 0 before the two frame-length words
};

// Line count of an exposure: at least 1; 0 (then 1) when the line length is 0 or the count does not fit
// 32 bits.
std::uint32_t DialectLines(const DialectExposure& e, std::uint32_t us, std::uint32_t lineLength);

struct DialectTiming {
    std::uint32_t lines;
    std::uint32_t shutter;
    std::uint32_t frame; // frame length in lines, held at 0xFFFFFFFF
};
DialectTiming DialectShutter(const DialectExposure& e, std::uint32_t us, std::uint32_t lineLength,
                             std::uint32_t nominalFrame);

// Hold = 1; the three shutter registers; frame length to board words 0x4000 (bits 16..31) and 0x5000
// (bits 0..15); hold = 0 (before the frame-length words when the rule says so). `sensor(address, value)`
// and `board(register word, value)` write in the board's own request forms; results are not kept.
template <class SensorWrite, class BoardWrite>
void WriteDialectExposure(const DialectExposure& e, const DialectTiming& t, SensorWrite sensor,
                          BoardWrite board) {
    sensor(e.holdReg, 1);
    sensor(e.shutterReg[0], static_cast<std::uint16_t>(t.shutter & 0xFF));
    sensor(e.shutterReg[1], static_cast<std::uint16_t>((t.shutter >> 8) & 0xFF));
    sensor(e.shutterReg[2], static_cast<std::uint16_t>((t.shutter >> 16) & e.topMask));
    if (e.releaseBeforeFrameLength) sensor(e.holdReg, 0);
    board(0x4000, static_cast<std::uint16_t>(t.frame >> 16));
    board(0x5000, static_cast<std::uint16_t>(t.frame & 0xFFFF));
    if (!e.releaseBeforeFrameLength) sensor(e.holdReg, 0);
}

// Gain codes of a gain in percent (100..5000), truncated toward zero:
enum class GainCode {
    Offset142,   // 10 x (20 log10(1.42 g / 100) - 3)
    Tenths,      // log10(g / 100) x 20 x 10: tenths of a decibel
    ThirdTenths, // log10(g / 100) x 20 x 10 / 3: units of 0.3 dB
};
int DialectGainCode(GainCode form, std::uint16_t percent);

} // namespace mdl
