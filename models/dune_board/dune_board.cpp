// The driver of the Kelp3/Kelp4/Dune board: its arithmetic and the routines every model of it shares.
#include "models/dune_board/dune_board.h"

#include "core/catalog/model_info.h"
#include "core/presets/preset_record.h"
#include "core/runtime/log.h"

#include <algorithm>
#include <cmath>

using mdl::Word;

namespace dune {

// Maps a gain g to 4095 x (1 - 100 / g), truncated: 100 % gives 0, 200 % gives 2047 and 800 %
// gives 3583. Zero would divide by zero, so it returns false and leaves *code untouched.
bool GainCode(std::uint16_t percent, std::uint16_t* code) {
    if (percent == 0) return false;
    // Gains below 100 % give negative values; the conversion keeps their low 16 bits.
    const double c = std::trunc(4095.0 - 409500.0 / percent);
    *code = static_cast<std::uint16_t>(static_cast<std::int64_t>(c));
    return true;
}

namespace {

// n + k as the frame length of a stretched frame, held at the board's bound.
std::uint32_t Stretch(std::uint32_t n, std::uint32_t k) {
    // The bound depends on k so that n + k stays below 2^32. A count at or above it yields the
    // bound itself instead of wrapping to a tiny frame.
    const std::uint32_t bound = k == 3 ? 0xFFFFFFFCu : 0xFFFFFFFDu;
    return n >= bound ? bound : n + k;
}

std::uint32_t IntegerLines(std::uint32_t us, std::uint32_t hmax, std::uint32_t clock,
                           std::uint32_t overflow) {
    if (hmax == 0) return overflow;
    // Adding half of hmax rounds to the nearest line: with hmax 1000, clock 72 and 10 us, (500 +
    // 720) / 1000 gives 1 where plain division gives 0. The product is formed in 64 bits, and
    // `overflow` also answers a zero hmax.
    const std::uint64_t q =
        (static_cast<std::uint64_t>(hmax / 2) + static_cast<std::uint64_t>(clock) * us) / hmax;
    return q > 0xFFFFFFFFull ? overflow : static_cast<std::uint32_t>(q);
}

std::uint32_t DoubleLines(std::uint32_t us, std::uint32_t hmax, std::uint32_t clock) {
    const double q = static_cast<double>(us) * clock / hmax + 0.5;
    // The negated comparison also catches NaN, which 0 us over a zero hmax produces; converting
    // such a value to an integer would be undefined.
    if (!(q < 4294967296.0)) return 0; // also L = 0 (infinite quotient)
    return static_cast<std::uint32_t>(q);
}

} // namespace

// Converts the time to n lines, then places the shutter inside a frame of vmax = height + margin
// lines. An exposure that fits keeps that frame and starts at vmax - n, halved in the line-pair
// modes; a longer one stretches the frame and takes the smallest shutter line. The group,
// resolution index and low-noise flag choose between these forms. The timer is computed last
// because it needs the final vmax.
Exposure ExposureFor(Group g, std::uint32_t us, std::uint32_t hmax, std::uint32_t height,
                     std::uint32_t margin, std::uint8_t index, bool lowNoise) {
    const std::uint32_t clock = ExposureClock(g, lowNoise);
    std::uint32_t n = g == Group::Dune2C ? DoubleLines(us, hmax, clock)
                                         : IntegerLines(us, hmax, clock, g == Group::Kelp4C ? 1 : 0);
    std::uint32_t vmax = height + margin;
    std::uint32_t shs = 0;
    switch (g) {
    case Group::Kelp3:
    case Group::Dune1:
        if (index == 1 || (index == 0 && lowNoise)) { // single lines
            if (n < 1) n = 1;
            // With vmax 1100, 100 lines give shs 1000. At 1099 lines the exposure no longer fits,
            // so the frame becomes n + 1 = 1100 and shs 1. The test on vmax guards the unsigned
            // subtraction.
            if (vmax >= 1 && n < vmax - 1) {
                shs = vmax - n;
            } else {
                vmax = Stretch(n, 1);
                shs = 1;
            }
        } else { // line pairs
            if (n < 2) n = 2;
            // The shutter counts pairs here, so the remaining lines are halved: vmax 1100 and n
            // 100 give 500. Since n stays below vmax - 2, at least three lines remain and the
            // halved value cannot reach 0.
            if (vmax >= 2 && n < vmax - 2) {
                shs = (vmax - n) >> 1;
            } else {
                vmax = Stretch(n, 2);
                shs = 1;
            }
        }
        break;
    case Group::Kelp4C:
        if (n < 1) n = 1;
        // Indices above 2 keep the nominal frame and a fixed shutter line whatever the exposure,
        // so this test has to precede the stretching one.
        if (index > 2) {
            shs = 3;
        } else if (vmax < 3 || n >= vmax - 3) {
            // Testing vmax < 3 first keeps vmax - 3 from wrapping, which would make a long
            // exposure appear to fit.
            vmax = Stretch(n, 3);
            shs = 3;
        } else if (index == 0) {
            shs = lowNoise ? vmax - n : (vmax - n) >> 1;
        } else if (index == 1) {
            shs = vmax - n;
        } else {
            shs = (vmax - n) >> 1;
        }
        break;
    case Group::Dune2C: {
        if (n < 1) n = 1;
        // k is both the distance the exposure must keep from the frame end and the shutter line of
        // a stretched frame: 3 at index 1, otherwise 2.
        const std::uint32_t k = index == 1 ? 3 : 2;
        if (vmax >= k && n < vmax - k) {
            shs = (vmax - n) >> 1;
        } else {
            vmax = Stretch(n, k);
            shs = k;
        }
        break;
    }
    }
    const std::uint64_t offset = static_cast<std::uint64_t>(clock) * 300000u;
    // Frames shorter than the offset wrap: the board takes the low 48 bits of the difference.
    const std::uint64_t timer = static_cast<std::uint64_t>(hmax) * vmax - offset;
    return Exposure{n, shs, vmax, timer};
}

Geometry GeometryFor(std::uint16_t w, std::uint16_t h, bool deep) {
    std::uint32_t line, blocks;
    if (deep) {
        line = (((static_cast<std::uint32_t>(w) >> 3) << 8) & 0x3FFF) | (w >> 9);
        blocks = (w >> 9) + ((w & 0x1F8) ? 1u : 0u);
    } else {
        line = (((static_cast<std::uint32_t>(w) >> 4) << 8) & 0x3FFF) | ((w >> 10) & 0x3F);
        blocks = (w >> 10) + ((w & 0x3F0) ? 1u : 0u);
    }
    return Geometry{static_cast<std::uint16_t>(line), static_cast<std::uint32_t>(h) * blocks};
}

std::uint32_t Dune1LineLength(std::uint32_t width, std::uint32_t base, bool deep, bool lowNoise) {
    // The negative divisor makes part negative, so subtracting it below adds the share of base
    // that belongs to the width. Width 4784 is half of 9568: with base 2000 the length is 32 +
    // 1000 = 1032, which passes the floor of 640 but is raised to 1180 in low-noise mode.
    const double part = std::trunc(static_cast<double>(width) / -9568.0 * base);
    const std::uint32_t lw = static_cast<std::uint32_t>(static_cast<std::int64_t>(32.0 - part));
    const std::uint32_t floor = lowNoise ? (deep ? 5630u : 1180u) : (deep ? 2820u : 640u);
    return lw > floor ? lw : floor;
}

std::uint32_t BlackLevelWord(std::uint16_t v, bool deep, std::uint8_t bits) {
    if (deep) return v;
    // Scales an 8-bit level to the sensor's depth and adds half a step: 3 at 14 bits becomes 192 +
    // 32 = 224. bits must be at least 9, or the second shift count goes negative.
    return (static_cast<std::uint32_t>(v) << (bits - 8)) + (1u << (bits - 9));
}

bool TemperatureOf(std::uint16_t raw, std::int16_t* tenths) {
    const std::int16_t r = static_cast<std::int16_t>(raw);
    // A rejected reading leaves *tenths as it was, and GetTemperature turns the false into E_FAIL.
    if (r <= -27300) return false;
    // The reading is whole tenths: it is reported as read (a single-precision division would turn 253
    // into 252).
    *tenths = r;
    return true;
}

HelperDefaults HelperDefaultsOf(const ModelSpec& spec, std::uint64_t flags) {
    HelperDefaults d = ::HelperDefaultsOf(spec, flags);
    d.heaterLevel = 4;
    return d;
}

// The code falls as the level rises: 350, 250, 150, 0. Level 1 and levels above 4 share the
// default; level 0 does not get here from DevSetHeat, which switches the heater off instead.
std::uint16_t HeaterCode(std::uint16_t level) {
    switch (level) {
    case 2:
        return 250;
    case 3:
        return 150;
    case 4:
        return 0;
    default:
        return 350;
    }
}

} // namespace dune

using namespace dune;

CDuneBoard::CDuneBoard(const ModelSpec& s, const DuneSpec& b, const ModelInfo* info, const plat::wchar16* id,
                       PipelineLink& link, std::uint8_t* resolutionIndex)
    : CSonyModel(s, info, id, link, resolutionIndex), board(b) {}

// Sends one sensor byte as a single board word, with Bridge packing page, address and data. Bulk
// writes use the same pairs, so a register can move between the two forms unchanged.
HRESULT CDuneBoard::Page(std::uint8_t page, std::uint8_t address, std::uint8_t data) {
    const RegPair p = Bridge(page, address, data);
    return Word(*this, p.reg, p.value);
}

HRESULT CDuneBoard::WriteBulk(const RegPair* pairs, std::uint32_t count) {
    return bWriteRegBulk(pairs, count);
}

// ---- open ----

HRESULT CDuneBoard::DevOpenUSB() {
    Guard g(sequenceMutex);
    if (hrusb != E_UNEXPECTED) return hrusb;
    HRESULT hr = OpenDevice(spec.ready, link.UpdateFw(), nullptr);
    if (FAILED(hr)) return hr;
    // Opening counts as complete only after this word is accepted: its result replaces hrusb, and
    // later calls return that stored value.
    hr = Word(*this, 0x0400, board.openValue);
    mdl::Pause(100);
    hrusb = SUCCEEDED(hr) ? S_OK : hr;
    return hrusb;
}

// ---- start and stop ----

HRESULT CDuneBoard::StartSensor(const Window& w) {
    // The startup table stops at its first failing row, and the start is then abandoned before the
    // depth or the readout mode is written.
    HRESULT hr = mdl::RunTable(*this, board.startup.rows, board.startup.count, mdl::TableTarget::Board,
                               mdl::TableForm::Stopping);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = Word(*this, 0x0200, Deep() ? 1 : 0))) return hr;
    // Needs the depth and resolution already set in the link, because both select the table; it
    // ends by writing the window.
    WriteReadoutMode(w);
    if (board.group == Group::Kelp4C) {
        Page(0, 0x4E, 0x00);
        Page(0, 0xA4, 0x00);
    }
    mdl::Pause(10);
    // In trigger mode the counter stays stopped until a trigger, whatever the board did before.
    Word(*this, 0x0A00, Triggered() ? 0 : 0xFFFF);
    // The result of this last word is what the caller gets once the table and the depth word have
    // succeeded.
    return Word(*this, 0xEE00, 1);
}

void CDuneBoard::StopCamera() {
    Guard g(sequenceMutex);
    // The counter stops first, then the sensor is written, and only then do the cooler and fan go
    // off. bEnableTEC also clears tecPower, which changes how GetTemperature reads afterwards.
    Word(*this, 0x0A00, 0);
    Page(0, 0x00, 0x01);
    mdl::Pause(20);
    bEnableTEC(0);
    mdl::Pause(20);
    Word(*this, 0xE000, 0);
    mdl::Pause(20);
    Word(*this, 0xF000, 0);
}

const Table& CDuneBoard::FullTable() const {
    // Order of the four tables: deep, deep low-noise, 8-bit, 8-bit low-noise. An 8-bit low-noise
    // readout is therefore entry 2 + 1 = 3.
    return board.full[(Deep() ? 0 : 2) + (LowNoise() ? 1 : 0)];
}

void CDuneBoard::RunReadout(const Table& t) {
    mdl::RunTable(*this, t.rows, t.count, mdl::TableTarget::Board, mdl::TableForm::Tolerant);
}

void CDuneBoard::WriteReadoutMode(const Window& w) {
    const std::uint8_t index = Resolution();
    // Indices 1 and 2 are the binned modes, with tables stored from 0. Other indices use a
    // full-resolution table, where Dune2C has a single entry and the other groups choose by depth
    // and noise mode.
    if (index == 1 || index == 2) {
        Word(*this, 0x2000, index);
        RunReadout(board.bin[index - 1]);
    } else {
        Word(*this, 0x2000, 0);
        Word(*this, 0x0300, board.group == Group::Dune2C ? 2 : Deep() ? 3 : 1);
        RunReadout(board.group == Group::Dune2C ? board.full[0] : FullTable());
    }
    WriteWindow(w.width, w.height, w.x, w.y);
}

// ---- frames ----

int CDuneBoard::DevGrabFrame(FrameSlot& slot, std::uint32_t width, std::uint32_t height, const RECT* roi,
                             plat::Event* stop) {
    std::uint32_t w = 0, h = 0;
    if (!ReadSize(width, height, roi, &w, &h)) return kGrabFailed;
    const std::uint64_t pixels = static_cast<std::uint64_t>(w) * h;
    // Computed in 64 bits so that the comparison with the capacity sees the true size; a deep 1920
    // x 1080 frame is 4,147,200 bytes plus the trailer. The length must also fit 32 bits, the
    // width in which it is passed to the read.
    const std::uint64_t bytes = pixels * (Deep() ? 2 : 1) + kTrailerBytes;
    // A frame that would not fit the slot is never asked for.
    if (bytes > slot.capacity || bytes > 0xFFFFFFFFull) return kGrabFailed;
    slot.trailerLength = kTrailerBytes;
    slot.image = slot.buffer;
    const int r = UsbGrabFrame(slot.buffer, stop, kPacketSize, static_cast<std::uint32_t>(bytes),
                               FrameTimeoutMs(), slot.capacity);
    // Only a complete frame has its trailer recorded; other results go back to the caller
    // unchanged.
    if (r != kGrabFrame) return r;
    RecordTrailer68(slot, static_cast<std::uint32_t>(bytes), kTickMHz);
    return kGrabFrame;
}

// ---- exposure, gain, conversion gain, black level ----

HRESULT CDuneBoard::WriteExposure(std::uint32_t us) {
    // Relies on window_ and hmax_ being current: a new window height or line length leaves the
    // registers stale until the exposure is written again. This is why DevSetSpeed forces an
    // exposure write after the line length.
    const Window w = window_;
    const Exposure e =
        ExposureFor(board.group, us, hmax_, w.height, board.vmaxMargin, Resolution(), LowNoise());
    // Shutter, frame length and timer go out as one bulk write. The shutter is sent as 15 bits,
    // the frame length as two words, high first (0x12345 becomes 1 and 0x2345), and the timer as
    // its low 48 bits in three words.
    const RegPair pairs[] = {
        Bridge(0, board.shsAddress, static_cast<std::uint8_t>(e.shs & 0xFF)),
        Bridge(0, static_cast<std::uint8_t>(board.shsAddress + 1),
               static_cast<std::uint8_t>((e.shs >> 8) & 0x7F)),
        {0x4000, static_cast<std::uint16_t>(e.vmax >> 16)},
        {0x5000, static_cast<std::uint16_t>(e.vmax & 0xFFFF)},
        {0x4400, static_cast<std::uint16_t>((e.timer >> 32) & 0xFFFF)},
        {0x4500, static_cast<std::uint16_t>((e.timer >> 16) & 0xFFFF)},
        {0x4600, static_cast<std::uint16_t>(e.timer & 0xFFFF)},
    };
    return WriteBulk(pairs);
}

HRESULT CDuneBoard::WriteGain(std::uint16_t gain) {
    std::uint16_t code = 0;
    if (!GainCode(gain, &code)) return E_INVALIDARG;
    const auto lo = static_cast<std::uint8_t>(code & 0xFF);
    const auto hi = static_cast<std::uint8_t>((code >> 8) & 0x0F);
    // The analog step follows the code: 199 % gives 2037 and step 0, 200 % gives 2047 and step 2.
    // The high range starts between 795 % (3579) and 796 % (3580).
    const std::uint8_t step = code < 2043 ? 0x00 : code < 3580 ? 0x02 : 0x04;
    const bool high = code >= 3580;
    switch (board.group) {
    // Register 0x2F holds the conversion-gain bit together with the high-range bit 0x10. A gain
    // write must repeat the current conversion gain here, or it would clear it.
    case Group::Kelp3: {
        const RegPair p[] = {
            Bridge(0, 0x30, lo),
            Bridge(0, 0x31, hi),
            Bridge(0, 0x32, lo),
            Bridge(0, 0x33, hi),
            Bridge(0, 0x2F, static_cast<std::uint8_t>((ConversionGain() ? 1 : 0) | (high ? 0x10 : 0))),
            Bridge(0, 0x4F, step)};
        return WriteBulk(p);
    }
    case Group::Kelp4C: {
        const RegPair p[] = {Bridge(0, 0x30, lo), Bridge(0, 0x31, hi)};
        return WriteBulk(p);
    }
    case Group::Dune1: {
        const RegPair p[] = {Bridge(0, 0x2E, lo),
                             Bridge(0, 0x2F, hi),
                             Bridge(0, 0x30, lo),
                             Bridge(0, 0x31, hi),
                             Bridge(0, 0x2D, high ? 0x10 : 0x00),
                             Bridge(0, 0x4D, step)};
        return WriteBulk(p);
    }
    case Group::Dune2C: {
        const RegPair p[] = {Bridge(0, 0x3D, lo),
                             Bridge(0, 0x3E, hi),
                             Bridge(0, 0x3F, lo),
                             Bridge(0, 0x40, hi),
                             Bridge(4, 0x1F, high ? (ConversionGain() ? 0x1D : 0x0E) : 0x00),
                             Bridge(5, 0xE2, high ? 0x01 : 0x00)};
        return WriteBulk(p);
    }
    }
    return E_FAIL;
}

HRESULT CDuneBoard::WriteCG(std::uint8_t mode) {
    const bool on = mode != 0;
    switch (board.group) {
    case Group::Kelp3: {
        std::uint16_t code = 0;
        // The mirror of WriteGain for the shared register 0x2F: the high-range bit is worked out
        // again from the context's gain so that a mode change keeps it. A gain of 0 has no code
        // and counts as not high.
        const bool high = GainCode(link.ContextGain(), &code) && code >= 3580;
        return Page(0, 0x2F, static_cast<std::uint8_t>((on ? 1 : 0) | (high ? 0x10 : 0)));
    }
    case Group::Kelp4C:
        return Page(0, 0x2D, on ? 0x01 : 0x00);
    case Group::Dune1:
        // The sense is inverted in this group: the mode is on with 0x00 and off with 0x22.
        return Page(6, 0x7F, on ? 0x00 : 0x22);
    case Group::Dune2C:
        Page(5, 0xE1, on ? 0x01 : 0x00);
        Page(5, 0xA6, on ? 0x2A : 0x29);
        return Page(5, 0xA8, on ? 0x29 : 0x27);
    }
    return E_FAIL;
}

HRESULT CDuneBoard::DevSetCG(std::uint8_t mode) {
    if (!isOpen()) return S_FALSE;
    Guard g(sequenceMutex);
    return WriteCG(mode);
}

HRESULT CDuneBoard::WriteBlackLevel(std::uint16_t v) {
    const std::uint32_t w = BlackLevelWord(v, Deep(), board.sensorBits);
    const auto lo = static_cast<std::uint8_t>(w & 0xFF);
    // Sensors below 16 bits take six bits in the high byte, 14 in all. The word 224 splits into
    // 0xE0 and 0x00.
    const std::uint8_t mask = board.sensorBits == 16 ? 0xFF : 0x3F;
    const auto hi = static_cast<std::uint8_t>((w >> 8) & mask);
    switch (board.group) {
    case Group::Kelp3: {
        const RegPair p[] = {Bridge(0, 0x42, lo), Bridge(0, 0x43, hi), Bridge(0, 0x44, lo),
                             Bridge(0, 0x45, hi)};
        return WriteBulk(p);
    }
    case Group::Kelp4C:
    case Group::Dune1: {
        const RegPair p[] = {Bridge(0, 0x40, lo), Bridge(0, 0x41, hi), Bridge(0, 0x42, lo),
                             Bridge(0, 0x43, hi)};
        return WriteBulk(p);
    }
    case Group::Dune2C: {
        const RegPair p[] = {Bridge(0, 0x5C, lo), Bridge(0, 0x5D, hi)};
        return WriteBulk(p);
    }
    }
    return E_FAIL;
}

// ---- geometry, line length, readout depth ----

void CDuneBoard::WriteFrameGeometry(std::uint16_t w, std::uint16_t h) {
    const Geometry g = GeometryFor(w, h, Deep());
    // Writes the packed line word first, then the block total split into its low and high halves.
    Word(*this, 0x5A00, g.line);
    Word(*this, 0x5C00, static_cast<std::uint16_t>(g.total & 0xFFFF));
    Word(*this, 0x5E00, static_cast<std::uint16_t>(g.total >> 16));
}

std::uint32_t CDuneBoard::TableLineLength(std::uint16_t speed) const {
    const std::uint8_t index = Resolution();
    // Indexed by speed, link, resolution, depth and noise mode in that order. Speeds above 1 share
    // row 2 and resolutions above 2 share entry 2, which keeps both indices inside the table;
    // entry 0 of the link dimension is USB 3.
    return (*board.lines)[speed > 1 ? 2 : speed][Usb3() ? 0 : 1][index <= 2 ? index : 2][Deep() ? 1 : 0]
                         [LowNoise() ? 1 : 0];
}

void CDuneBoard::WriteLineLength(std::uint16_t speed) {
    const Window w = window_;
    if (board.group != Group::Kelp3) WriteFrameGeometry(w.width, w.height);
    std::uint32_t l = TableLineLength(speed);
    // Only Dune1 at index 0 shortens its line with the window width; there the table value serves
    // as the base for the full 9568 pixels.
    if (board.group == Group::Dune1 && Resolution() == 0) l = Dune1LineLength(w.width, l, Deep(), LowNoise());
    // The exposure arithmetic uses this full value, while the board word below carries only its
    // low 16 bits. It has to be set before the exposure is rewritten.
    hmax_ = l;
    Word(*this, 0x8000, static_cast<std::uint16_t>(l & 0xFFFF));
    switch (board.group) {
    case Group::Kelp3:
    case Group::Dune2C:
        Word(*this, 0x1D00, Deep() ? 2000 : 400);
        break;
    case Group::Dune1:
        Word(*this, 0x1D00, Deep() ? 8192 : 1024);
        break;
    case Group::Kelp4C:
        break;
    }
}

// The argument is unused: the depth comes from Deep(), so the link must already hold the new pixel
// format. Readout mode, depth word and geometry follow that format in turn.
void CDuneBoard::WriteBitDepth(std::uint8_t) {
    // The frame reader goes on asking for the window being read: the readout mode is written for it, not
    // for the whole resolution, whose frames would no longer match the bytes asked for.
    const Window w = window_;
    if (Resolution() == 0) WriteReadoutMode(w);
    Word(*this, 0x0200, Deep() ? 1 : 0);
    WriteFrameGeometry(w.width, w.height);
    // The level is unchanged, so the call is forced: the line length depends on the depth, and the
    // exposure must be recomputed from it. The lock is taken again on the same thread.
    DevSetSpeed(link.SpeedLevel(), true);
}

// ---- region of interest ----

void CDuneBoard::ApplyRoi(const RECT* roi) {
    std::uint32_t w = 0, h = 0;
    ResolutionSize(Resolution(), &w, &h);
    RECT r{0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
    if (roi && (roi->left || roi->top || roi->right || roi->bottom)) {
        // The window never reaches past the current resolution.
        r.left = std::clamp<std::int32_t>(roi->left, 0, r.right);
        r.top = std::clamp<std::int32_t>(roi->top, 0, r.bottom);
        // The left edge is clamped first and then serves as the lower limit, so the width cannot
        // go negative before it is narrowed to 16 bits. On a 1920-wide resolution, -10 to 3000
        // becomes 0 to 1920.
        r.right = std::clamp<std::int32_t>(roi->right, r.left, r.right);
        r.bottom = std::clamp<std::int32_t>(roi->bottom, r.top, r.bottom);
    }
    CSonyModel::ApplyRoi(&r);
}

// ---- trigger ----

HRESULT CDuneBoard::Trigger(std::uint16_t n) {
    return CommonTrigger(n);
}

HRESULT CDuneBoard::CommonTrigger(std::uint16_t n) {
    Guard g(sequenceMutex);
    mdl::FirstFailure f; // every write goes out; the first failure is told
    // Only a single trigger (n = 1) takes the long path. Stopping with 0 and continuous delivery
    // with 0xFFFF use the short sequence below, whatever the exposure.
    if (n == 1 && RestoreExposureTime() > kLongExposureUs) {
        ArmLongExposure(f, n, board.triggerP, 0x10, 0x11);
        f(Page(1, board.triggerQ, 0x05));
        if (board.triggerSleep) mdl::Pause(100);
        f(Word(*this, 0xB600, n));
        return f.result();
    }
    f(Word(*this, 0xB600, 0));
    f(Page(0, board.triggerP, 0x10));
    f(Page(1, board.triggerQ, 0x01));
    // The counter is held at 0 before the flush; FlushAndRun then gives it n, so a call with n = 0
    // leaves it stopped.
    f(Word(*this, 0x0A00, 0));
    FlushAndRun(f, n);
    return f.result();
}

// Shared tail of both trigger paths. The flush happens between the mode writes and the new counter
// value, with pauses on both sides, and its failure is recorded without skipping the start.
void CDuneBoard::FlushAndRun(mdl::FirstFailure& f, std::uint16_t n) {
    mdl::Pause(1);
    f(Flush());
    mdl::Pause(10);
    f(Word(*this, 0x0A00, n));
}

// Runs the counter for 10 ms in the pulse mode, stops it, then switches to the armed mode and
// starts it for the real exposure. Each write goes through f, so a failure does not cut the
// sequence short and the counter still receives its final value.
void CDuneBoard::ArmLongExposure(mdl::FirstFailure& f, std::uint16_t n, std::uint8_t mode, std::uint8_t pulse,
                                 std::uint8_t armed) {
    f(Page(0, mode, pulse));
    f(Word(*this, 0x0A00, 0));
    f(Word(*this, 0x0A00, n));
    mdl::Pause(10);
    f(Word(*this, 0x0A00, 0));
    f(Page(0, mode, armed));
    f(Word(*this, 0xB600, n));
    FlushAndRun(f, n);
    mdl::Pause(5);
}

// ---- cooling, heater, temperature ----

HRESULT CDuneBoard::bEnableTEC(std::uint8_t on) {
    Guard g(sequenceMutex);
    mdl::Pause(20);
    Word(*this, 0x4700, on);
    // GetTemperature consults this flag, so cooler changes must go through this method to keep it
    // in step with register 0x4700. The lock is recursive, which lets callers already holding it
    // come in.
    tecPower = on;
    mdl::Pause(100);
    return S_OK;
}

HRESULT CDuneBoard::DevSetTEC(bool on) {
    if (!isOpen()) return S_FALSE;
    Guard g(sequenceMutex);
    // The cooler is disabled before both branches. To switch it on, the start table runs first and
    // power follows; to switch it off, 0xF000 is cleared after a further pause.
    bEnableTEC(0);
    if (!on) {
        mdl::Pause(20);
        Word(*this, 0xF000, 0);
        return S_OK;
    }
    mdl::RunTable(*this, kCoolerStart, mdl::TableTarget::Board, mdl::TableForm::Tolerant);
    bEnableTEC(1);
    return S_OK;
}

HRESULT CDuneBoard::DevSetFan(std::uint16_t level) {
    if (!isOpen()) return S_FALSE;
    Guard g(sequenceMutex);
    mdl::Pause(20);
    // Every nonzero level has the same effect. Level 0 also disables the cooler before clearing
    // 0xE000 and 0xF000, so the cooler does not stay powered once those words are cleared.
    if (level) {
        Word(*this, 0xB100, 0);
        return S_OK;
    }
    bEnableTEC(0);
    mdl::Pause(20);
    Word(*this, 0xE000, 0);
    mdl::Pause(20);
    Word(*this, 0xF000, 0);
    return S_OK;
}

HRESULT CDuneBoard::DevSetTECTarget(std::int16_t target) {
    if (!isOpen()) return S_FALSE;
    Guard g(sequenceMutex);
    mdl::Pause(20);
    return Word(*this, 0x4800, static_cast<std::uint16_t>(target));
}

HRESULT CDuneBoard::GetTemperature(std::int16_t* temperature) {
    if (!temperature) return E_POINTER;
    Guard g(sequenceMutex);
    // With the cooler off, the register is written twice, 1 ms apart, before it is read; with the
    // cooler on it is read directly. *temperature changes only when a valid reading is returned.
    if (tecPower == 0) {
        Word(*this, 0x8800, 0);
        mdl::Pause(1);
        Word(*this, 0x8800, 0);
        mdl::Pause(1);
    }
    std::uint16_t raw = 0;
    if (FAILED(ReadReg(0x8800, &raw))) return E_FAIL;
    return TemperatureOf(raw, temperature) ? S_OK : E_FAIL;
}

HRESULT CDuneBoard::DevSetHeat(std::uint16_t level) {
    if (!isOpen()) return S_FALSE;
    Guard g(sequenceMutex);
    if (level == 0) {
        Word(*this, 0x2500, 0);
        return S_OK;
    }
    // The strength is set before 0x2500 enables the heater, so it does not start with the strength
    // of an earlier level.
    Word(*this, 0x2700, HeaterCode(level));
    return Word(*this, 0x2500, 1);
}

void CDuneBoard::DevDefaultPreset(PresetRecord* p) const {
    if (!p) return;
    CSonyModel::DevDefaultPreset(p);
    // Set after the base preset, which could otherwise overwrite it; 4 is also the heater level
    // given by HelperDefaultsOf.
    p->heat = 4;
}

// ---- other transport operations ----

HRESULT CDuneBoard::GetFpgaVersion(std::uint16_t* version) {
    if (!version) return E_POINTER;
    std::uint16_t v = 0;
    const HRESULT hr = ReadReg(usbproto::kRegFpgaVersion, &v);
    // The caller's value is left alone when the read fails, unlike mdl::ReadWord, which stores a
    // fallback.
    if (SUCCEEDED(hr)) *version = v;
    return hr;
}
