/*
 * Decodes frame trailers, plays register tables to the board or sensor, and does the shutter, gain
 * and region arithmetic that models share. A trailer goes from raw bytes to a sequence number and
 * a microsecond time stored in the frame slot. For an exposure, RoundedLines yields a line count
 * that ShutterFor can turn into a shutter position and frame length. The arithmetic keeps no
 * state; the trigger switch holds the device's sequence lock throughout.
 */
#include "core/runtime/log.h"
#include "models/common/model_engines.h"
#include "models/common/model_formats.h"
#include "models/common/register_bus.h"
#include "platform/clock.h"

#include <algorithm>
#include <cmath>
#include <cstring>

bool ReadTrailer68(const std::uint8_t* data, std::uint32_t bytes, FrameTrailer* out) {
    // The length check comes first because the fields are located back from the end of the data;
    // on false, `out` is left as it was.
    if (!data || bytes < kTrailer68) return false;
    std::uint8_t seq[4], tick[8];
    std::memcpy(seq, data + bytes - 20, 4);
    std::memcpy(tick, data + bytes - 12, 8);
    out->sequence = 0;
    out->ticks = 0;
    // Both fields are stored low byte first and rebuilt from the high end, whatever the host's
    // byte order: 01 02 00 00 gives 513.
    for (int i = 3; i >= 0; --i)
        out->sequence = (out->sequence << 8) | seq[i];
    for (int i = 7; i >= 0; --i)
        out->ticks = (out->ticks << 8) | tick[i];
    return true;
}

std::uint64_t TrailerMicroseconds(std::uint64_t ticks, double mhz) {
    // Written as a negation so that NaN is refused along with zero and negative clocks. Ticks over
    // MHz are microseconds: 54000 at 27 MHz is 2000.
    if (!(mhz > 0)) return 0;
    const double us = static_cast<double>(ticks) / mhz;
    // The literal rounds to 2^64 as a double, and converting a value that large to 64 bits would
    // be undefined.
    if (us >= 18446744073709551615.0) return ~0ull;
    return static_cast<std::uint64_t>(us);
}

void RecordTrailer68(FrameSlot& slot, std::uint32_t bytes, double mhz) {
    FrameTrailer t;
    if (!ReadTrailer68(slot.buffer, bytes, &t)) return;
    slot.sequence = t.sequence;
    slot.timestamp = TrailerMicroseconds(t.ticks, mhz);
    // Assigned, not merged: flags set on the slot earlier are lost.
    slot.flags = kFrameFlagSequence | kFrameFlagTime;
    if (LogInfo())
        LogPrint("seq = %u, ts = %llu", slot.sequence, static_cast<unsigned long long>(slot.timestamp));
}

namespace mdl {

void Pause(std::uint32_t ms) {
    plat::clock().sleep(ms);
}

void SwitchTriggerMode(CUsb& d) {
    // Held across both pauses, so another sequence on this device waits at least 50 ms.
    SequenceGuard g(d.sequenceMutex);
    d.Trigger(d.triggerMode ? 0 : 0xFFFF);
    Pause(20);
    Plain(d, usbproto::kReqCommit);
    Pause(30);
}

HRESULT ReadWord(CUsb& d, std::uint16_t reg, std::uint16_t* value, std::uint16_t fallback) {
    std::uint16_t v = fallback;
    // The output is written even on failure, so the returned code is what tells a real reading
    // from the fallback.
    const HRESULT hr = d.ReadReg(reg, &v);
    *value = SUCCEEDED(hr) ? v : fallback;
    return hr;
}

HRESULT RunTable(CSonyCmos& d, const RegPair* table, std::size_t count, TableTarget target, TableForm form) {
    if (!table && count) return E_POINTER;
    for (std::size_t i = 0; i < count; ++i) {
        if (table[i].reg == 0xFFFF) {
            Pause(table[i].value);
            continue;
        }
        const HRESULT hr = target == TableTarget::Board ? d.RegisterWrite(table[i].reg, table[i].value)
                                                        : d.WriteSensorReg(table[i].reg, table[i].value);
        // Both forms end at the first failed write; they differ in whether the caller hears of it.
        if (FAILED(hr)) return form == TableForm::Stopping ? hr : S_OK;
    }
    return S_OK;
}

// Standard reflected CRC-32 over each entry's register and value, low byte first, so neither host
// byte order nor struct padding affects it. Pause entries count too, and an empty table gives 0.
std::uint32_t TableChecksum(const RegPair* table, std::size_t count) {
    std::uint32_t crc = 0xFFFFFFFFu;
    auto feed = [&crc](std::uint8_t b) {
        crc ^= b;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    };
    for (std::size_t i = 0; i < count; ++i) {
        feed(static_cast<std::uint8_t>(table[i].reg));
        feed(static_cast<std::uint8_t>(table[i].reg >> 8));
        feed(static_cast<std::uint8_t>(table[i].value));
        feed(static_cast<std::uint8_t>(table[i].value >> 8));
    }
    return ~crc;
}

std::uint64_t RoundedLines(std::uint64_t numerator, std::uint32_t hmax, std::uint32_t overflow) {
    if (hmax == 0) return overflow;
    // numerator + hmax / 2 cannot wrap: the numerators are at most 0xFFFFFFFF x 54.
    const std::uint64_t q = (numerator + hmax / 2) / hmax;
    return q > 0xFFFFFFFFull ? overflow : q;
}

Shutter ShutterFor(std::uint64_t lines, std::uint32_t vmax, std::uint32_t margin) {
    // Testing vmax against margin first keeps the unsigned subtraction from wrapping. With vmax
    // 1125 and margin 7, 1000 lines give {125, 1125} and 2000 give {7, 2007}.
    if (vmax > margin && lines < static_cast<std::uint64_t>(vmax - margin))
        return {static_cast<std::uint32_t>(vmax - lines), vmax};
    const std::uint64_t frame = lines + margin;
    return {margin, frame > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(frame)};
}

double GainDb(std::uint16_t percent) {
    // 200 % is about 6.02 dB; 0 has no finite logarithm, so callers need a gain above zero.
    return 20.0 * std::log10(static_cast<double>(percent) / 100.0);
}

namespace {

std::int32_t down(std::int32_t v, std::int32_t a) {
    // Division truncates toward zero, so this rounds down for non-negative values only;
    // AlignToGrid clamps beforehand.
    return a > 1 ? v / a * a : v;
}
std::int32_t up(std::int32_t v, std::int32_t a) {
    return a > 1 ? (v + a - 1) / a * a : v;
}

using Edge = decltype(RECT::left); // 32-bit, but `long` on Windows

// Grows [lo, hi) to `minimum` inside [0, full): away from the nearer frame edge.
void widen(Edge& lo, Edge& hi, Edge full, Edge minimum) {
    if (hi - lo >= minimum) return;
    // In a frame of 1920 with minimum 368, [100, 200) becomes [100, 468) and [1800, 1900) becomes
    // [1532, 1900).
    if (lo < full - hi)
        hi = lo + minimum;
    else
        lo = hi - minimum;
    // Clipping matters only for a minimum above half the frame; up to that, the moved edge stays
    // inside.
    if (lo < 0) lo = 0;
    if (hi > full) hi = full;
}

} // namespace

// With a 4-step grid, minimums 368 x 304 and a 1920 x 1080 frame, (101, 50, 203, 99) rounds
// outward to (100, 48, 204, 100) and then widens to (100, 48, 468, 352).
RECT AlignToGrid(const RECT& in, std::int32_t fullWidth, std::int32_t fullHeight, const RoiGrid& g) {
    const RECT full{0, 0, fullWidth, fullHeight};
    if (in.left == 0 && in.top == 0 && in.right == 0 && in.bottom == 0) return full;
    // Outside values are held inside the frame before anything else.
    RECT r{std::clamp<std::int32_t>(in.left, 0, fullWidth), std::clamp<std::int32_t>(in.top, 0, fullHeight),
           std::clamp<std::int32_t>(in.right, 0, fullWidth),
           std::clamp<std::int32_t>(in.bottom, 0, fullHeight)};
    // Swapped before rounding, so that an inverted rectangle also grows outward rather than
    // shrinking.
    if (r.right < r.left) std::swap(r.left, r.right);
    if (r.bottom < r.top) std::swap(r.top, r.bottom);
    r.left = down(static_cast<std::int32_t>(r.left), g.xAlign);
    r.right = std::min(up(static_cast<std::int32_t>(r.right), g.xAlign), fullWidth);
    r.top = down(static_cast<std::int32_t>(r.top), g.yAlign);
    r.bottom = std::min(up(static_cast<std::int32_t>(r.bottom), g.yAlign), fullHeight);
    // A region wholly above and left of the frame clamps to zero and so selects the whole frame
    // too.
    if (r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0) return full;
    widen(r.left, r.right, fullWidth, g.minWidth);
    widen(r.top, r.bottom, fullHeight, g.minHeight);
    return r;
}

} // namespace mdl
