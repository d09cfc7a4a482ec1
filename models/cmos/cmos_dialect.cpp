/*
 * Runs the Ulmo and Yarrow1 CMOS models with one class: constant tables describe how the models
 * differ, free functions work out clock, exposure and gain values, and CCmosDialect writes them to
 * the sensor. StartCamera and Trigger reset the sensor, which loads the startup table, and then
 * ask for the window again. WriteWindow sets clock and line length, and WriteExposure turns
 * microseconds into lines of that length, so the window comes before the exposure. line_,
 * programmed_, long_ and windowWidth_ carry this state between calls, and sequenceMutex keeps
 * register sequences from running into each other.
 */
#include "models/cmos/cmos_dialect.h"

#include "core/usb/vendor_request.h"
#include "kernels/color/format_convert.h"
#include "models/common/constant_ops.h"

#include <algorithm>
#include <cmath>

using mdl::Pause;

namespace cmosdialect {

namespace {
const ResolutionEntry kRes[2] = {{1280, 960, 1, 1}, {640, 480, 2, 1}};
const std::int32_t kRateUlmo[2] = {18, 30};
const std::int32_t kRateYarrow[2] = {30, 30};

// What sets one Ulmo or Yarrow1 model apart from the others.
struct Row {
    const char* name;
    std::uint8_t bayerPattern;
    // Has to hold a whole 1280 x 960 frame: 1,228,800 bytes at one byte a pixel fit in 1,230,592,
    // and 2,457,600 at two bytes fit in 2,461,184.
    std::uint32_t frameBufferBytes;
    std::uint16_t gainMax;
    std::uint32_t expoMin;
    const std::int32_t* frameRates;
};

constexpr ModelSpec Spec(const Row& r) {
    return ModelSpec{
        .name = r.name,
        .bayerPattern = r.bayerPattern,
        .frameBufferBytes = r.frameBufferBytes,
        .fullWidth = 1280,
        .fullHeight = 960,
        .resolutions = kRes,
        .resolutionCount = std::size(kRes),
        .frameRates = r.frameRates,
        .expoMin = r.expoMin,
        .expoMax = 800000000u,
        .expoDefault = 85000,
        .gainMin = 100,
        .gainMax = r.gainMax,
        .gainDefault = 100,
        .defaultSpeed = 4,
        .initialHmax = 2700,
        .cgDefault = 0,
        .lowNoiseDefault = 0,
        .packetSize = 0x28000,
        .inEndpoint = 2,
        .ready = {.readyCode = 0, .limitMs = 0, .sleepBeforeReadMs = 0, .sleepAfterMissMs = 0},
        .keepsFpgaVersion = false,
        .roiGrid = {.xAlign = 2, .yAlign = 2, .minWidth = 0, .minHeight = 0},
        .cooled = false,
    };
}
} // namespace

const ModelSpec kSpecUlmo1M = Spec({.name = "CUlmo1M",
                                    .bayerPattern = 4,
                                    .frameBufferBytes = 2461184,
                                    .gainMax = 1000,
                                    .expoMin = 180,
                                    .frameRates = kRateUlmo});
const ModelSpec kSpecUlmo1MV3 = Spec({.name = "CUlmo1MV3",
                                      .bayerPattern = 4,
                                      .frameBufferBytes = 2461184,
                                      .gainMax = 1000,
                                      .expoMin = 180,
                                      .frameRates = kRateUlmo});
const ModelSpec kSpecUlmo1C = Spec({.name = "CUlmo1C",
                                    .bayerPattern = 0,
                                    .frameBufferBytes = 1230592,
                                    .gainMax = 600,
                                    .expoMin = 180,
                                    .frameRates = kRateUlmo});
const ModelSpec kSpecUlmo1CV2 = Spec({.name = "CUlmo1CV2",
                                      .bayerPattern = 0,
                                      .frameBufferBytes = 2461184,
                                      .gainMax = 1000,
                                      .expoMin = 180,
                                      .frameRates = kRateUlmo});
const ModelSpec kSpecUlmo1CV3 = Spec({.name = "CUlmo1CV3",
                                      .bayerPattern = 0,
                                      .frameBufferBytes = 2461184,
                                      .gainMax = 1000,
                                      .expoMin = 180,
                                      .frameRates = kRateUlmo});
const ModelSpec kSpecYarrow1M = Spec({.name = "CYarrow1M",
                                      .bayerPattern = 4,
                                      .frameBufferBytes = 2461184,
                                      .gainMax = 1000,
                                      .expoMin = 115,
                                      .frameRates = kRateYarrow});
const ModelSpec kSpecYarrow1C = Spec({.name = "CYarrow1C",
                                      .bayerPattern = 1,
                                      .frameBufferBytes = 2461184,
                                      .gainMax = 1000,
                                      .expoMin = 115,
                                      .frameRates = kRateYarrow});

namespace {
// The first Ulmo models: slower pauses, output request 0x22 with the output always off, no trigger.
constexpr CmosVariant kUlmoFirst{
    .yarrow = false,
    .idPauseMs = 30,
    .resetPauseMs = 100,
    .tableLeavesStreaming = false,
    .deep = true,
    .trigger = false,
    .outputOffFirst = false,
    .windowPauseBeforeMs = 10,
    .windowPauseAfterMs = 20,
    .prepare = Prepare::A,
    .depthRequest = DepthRequest::Zero,
    .unpack = true,
    .shiftColumns = false,
};
// The trigger-capable models: short pauses, output request 0x22 with the output on unless in trigger mode.
constexpr CmosVariant kTriggerCapable{
    .yarrow = false,
    .idPauseMs = 20,
    .resetPauseMs = 20,
    .tableLeavesStreaming = false,
    .deep = true,
    .trigger = true,
    .outputOffFirst = false,
    .windowPauseBeforeMs = 20,
    .windowPauseAfterMs = 0,
    .prepare = Prepare::B,
    .depthRequest = DepthRequest::UnlessTriggered,
    .unpack = true,
    .shiftColumns = false,
};
constexpr CmosVariant With(CmosVariant v, auto change) {
    change(v);
    return v;
}
} // namespace

const CmosVariant kUlmo1M = kUlmoFirst;
const CmosVariant kUlmo1MV3 = kTriggerCapable;
// 8-bit only: the table leaves the sensor streaming, no output request, no unpacking.
const CmosVariant kUlmo1C = With(kUlmoFirst, [](CmosVariant& v) {
    v.tableLeavesStreaming = true;
    v.deep = false;
    v.prepare = Prepare::None;
    v.depthRequest = DepthRequest::Nothing;
    v.unpack = false;
});
const CmosVariant kUlmo1CV2 = With(kUlmoFirst, [](CmosVariant& v) {
    v.windowPauseBeforeMs = 20;
    v.windowPauseAfterMs = 0;
    v.prepare = Prepare::C;
});
const CmosVariant kUlmo1CV3 = kTriggerCapable;
const CmosVariant kYarrow1M = With(kTriggerCapable, [](CmosVariant& v) {
    v.yarrow = true;
    v.outputOffFirst = true;
});
// Copies kYarrow1M, so it must stay below it: constants of one file are initialised in the order
// they are written. The shift moves each window one column to the right in WriteWindow.
const CmosVariant kYarrow1C = With(kYarrow1M, [](CmosVariant& v) { v.shiftColumns = true; });

// Register and value pairs, run in this order. The table passes through 0x10DE in 0x301A but ends
// on 0x10D8, so the sensor is not left streaming; kStartupStreaming adds the 0x10DE where a model
// wants it.
const RegPair kStartup[10] = {
    {0x3082, 0x0029}, {0x301E, 0x0000}, {0x3044, 0x0000}, {0x3064, 0x1802}, {0x301A, 0x10D8},
    {0x30D4, 0xC007}, {0x30BA, 0x0008}, {0x301A, 0x10DE}, {0xFFFF, 300},    {0x301A, 0x10D8},
};
const RegPair kStartupStreaming[2] = {{0xFFFF, 20}, {0x301A, 0x10DE}};

namespace {
// Line lengths at resolution 0 by width band (up to 1024, 1100, 1150, 1200, above), per speed.
const std::uint16_t kLineU[5][5] = {
    {1830, 2000, 2100, 2200, 2300}, {1630, 1800, 1900, 2000, 2100}, {1430, 1600, 1700, 1800, 1900},
    {2230, 2400, 2500, 2550, 2600}, {1830, 2000, 2100, 2150, 2200},
};
const std::uint16_t kLineUBinned[5][2] = {
    {2500, 2700}, {2400, 2600}, {2300, 2500}, {2400, 2400}, {2300, 2300}};
const std::uint16_t kLineY[5][5] = {
    {2000, 2050, 2100, 2150, 2200}, {1800, 1850, 1900, 1950, 2000}, {1600, 1650, 1700, 1750, 1800},
    {1400, 1450, 1500, 1550, 1600}, {1450, 1450, 1450, 1450, 1450},
};
const std::uint16_t kLineYBinned[5] = {2200, 2000, 1800, 1600, 1450};

// Upper bounds are inclusive: 1024 is band 0, 1025 is band 1 and a full 1280 is band 4, the last
// column of the tables.
int WidthBand(std::uint32_t width) {
    if (width <= 1024) return 0;
    if (width <= 1100) return 1;
    if (width <= 1150) return 2;
    if (width <= 1200) return 3;
    return 4;
}
} // namespace

// Picks the clock settings and the line length. 24 * m / (2 * s * p) is the pixel rate per
// microsecond, and WriteExposure repeats these rates as its own constants: m 40, s 2, p 16 gives
// 960 / 64 = 15, and the long mode's 32, 6, 12 gives 768 / 144 = 16 / 3. Change one and the other
// must follow.
Clock ClockFor(const CmosVariant& v, bool longMode, std::uint16_t speed, std::uint8_t resolution,
               std::uint32_t width, bool deep12) {
    if (longMode) return {32, 6, 12, kLongLine};
    const int s = std::min<int>(speed, 4); // the record's maximum speed is 4
    const bool binned = resolution == 1;
    Clock c{0, 2, 0, 0};
    if (v.yarrow) {
        c.m = 42;
        c.p = deep12 ? 12 : 6;
        if (binned)
            c.l = kLineYBinned[s];
        else
            c.l = (s == 4 && deep12) ? 1500 : kLineY[s][WidthBand(width)];
        return c;
    }
    c.m = 40;
    if (deep12)
        c.p = 16;
    else
        c.p = s < 3 ? 8 : (binned ? 5 : 6);
    // At 12 bits the unbinned lines of speeds 0 to 2 grow by 400: width 1280 at speed 1 gives 2100
    // + 400 = 2500.
    if (binned)
        c.l = kLineUBinned[s][deep12 ? 1 : 0];
    else
        c.l = kLineU[s][WidthBand(width)] + (deep12 && s < 3 ? 400 : 0);
    return c;
}

// The longest time in microseconds that a 16-bit line count can express with this clock, rounded
// by adding half the divisor. For a binned 8-bit Yarrow at speed 4 (m 42, s 2, p 6, l 1450) it is
// 65,535 * 1450 / 42, or 2,262,518: about 2.26 seconds.
std::uint64_t LongestExposure(const Clock& c) {
    // 65,535 lines of the longest line at the slowest clock exceed 32 bits in the product: 64-bit throughout.
    return (65535ull * 2 * c.s * c.p * c.l + 12ull * c.m) / (24ull * c.m);
}

// Finds the largest analog step not above the wanted gain. A step is worth 2^(code / 2) *
// 1.25^(code % 2), so steps 0 to 7 stand for 1, 1.25, 2, 2.5, 4, 5, 8 and 10. Gains under 100 also
// get step 0.
int GainStep(std::uint16_t g) {
    if (g < 125) return 0;
    if (g < 200) return 1;
    if (g < 250) return 2;
    if (g < 400) return 3;
    if (g < 500) return 4;
    if (g < 800) return 5;
    if (g < 1000) return 6;
    return 7;
}

// Covers what the analog step leaves over, in units of 1/32. A gain of 300 is step 3, worth 2.5;
// the rest is 1.2, stored as 32 + 6 = 38. The fraction is truncated, so the result does not exceed
// the gain asked for.
std::uint16_t DigitalGain(std::uint16_t percent) {
    const int code = GainStep(percent);
    const double x = (percent / 100.0) / std::pow(2.0, code / 2) / std::pow(1.25, code % 2);
    const double whole = std::trunc(x);
    return static_cast<std::uint16_t>(whole * 32 + std::trunc((x - whole) * 32));
}

} // namespace cmosdialect

using namespace cmosdialect;

CCmosDialect::CCmosDialect(const ModelSpec& s, const CmosVariant& v, const ModelInfo* info,
                           const plat::wchar16* id, PipelineLink& l, std::uint8_t* resolutionIndex)
    : CCmosModel(s, info, id, l, resolutionIndex), variant(v) {}

// The line length chosen with the clock, on which exposure times are based. Methods that already
// hold the lock call others that take it, as when WriteExposure calls WriteLineLength, so
// sequenceMutex must allow the same thread to lock it again.
std::uint32_t CCmosDialect::LineLength() {
    Guard g(sequenceMutex);
    return line_;
}
// What register 0x300C was last given; it differs from line_ while a long exposure has stretched
// the line.
std::uint32_t CCmosDialect::ProgrammedLineLength() {
    Guard g(sequenceMutex);
    return programmed_;
}
bool CCmosDialect::LongMode() {
    Guard g(sequenceMutex);
    return long_;
}

// Success depends on the startup tables alone: neither the chip id check nor the first write to
// 0x301A can fail it.
HRESULT CCmosDialect::ResetHW() {
    Guard g(sequenceMutex);
    cmosbus::PollSensor(*this, 0x3000, kChipId, 5, variant.idPauseMs); // a mismatch is no error
    W(0x301A, 1);
    Pause(variant.resetPauseMs);
    auto sensor = [this](std::uint16_t a, std::uint16_t v) { return W(a, v); };
    HRESULT hr = mdl::RunSensorTable(kStartup, std::size(kStartup), mdl::TableForm::Stopping, sensor);
    if (SUCCEEDED(hr) && variant.tableLeavesStreaming)
        hr = mdl::RunSensorTable(kStartupStreaming, std::size(kStartupStreaming), mdl::TableForm::Stopping,
                                 sensor);
    return hr;
}

std::uint32_t CCmosDialect::WriteLineLength(std::uint16_t speed, bool longMode) {
    Guard g(sequenceMutex);
    Clock c = ClockFor(variant, longMode, speed, Resolution(), windowWidth_, Deep12());
    W(0x3030, static_cast<std::uint16_t>(c.m));
    W(0x302E, 2);
    W(0x302C, static_cast<std::uint16_t>(c.s));
    W(0x302A, static_cast<std::uint16_t>(c.p));
    // If the stored exposure would need more than 65,535 lines, the longest line is used at once.
    if (RestoreExposureTime() > LongestExposure(c)) c.l = kLongLine;
    W(0x300C, static_cast<std::uint16_t>(c.l));
    line_ = programmed_ = c.l;
    return c.l;
}

// Returns the line count for us microseconds and leaves writing it to 0x3012 to the caller. It may
// also rewrite the clock and the line length on the way.
std::uint16_t CCmosDialect::WriteExposure(std::uint32_t us, std::uint16_t speed) {
    Guard g(sequenceMutex);
    const bool longMode = us > LongThreshold();
    // The clock differs between the two modes, so the stream is stopped around the change. In
    // trigger mode it stays off, since Trigger switches it on again. long_ still holds the old
    // mode afterwards; WriteExposureLines updates it.
    if (longMode != long_) {
        W(0x301A, kStreamOff);
        Pause(15);
        WriteLineLength(speed, longMode);
        Pause(20);
        if (!(variant.trigger && Triggered())) W(0x301A, kStreamOn);
    }
    // All products in 64 bits: 800,000,000 us at 48 pixels per microsecond is far beyond 32.
    const std::uint64_t t = us;
    if (longMode) {
        // The long clock runs at 16 / 3 pixels per microsecond, so lines = 16 * t / (3 * line_),
        // rounded; a line length of 0 gives 0 lines.
        const std::uint64_t l3 = 3ull * line_;
        const std::uint64_t lines = l3 ? (16 * t + l3 / 2) / l3 : 0;
        return static_cast<std::uint16_t>(std::min<std::uint64_t>(lines, 0xFFFF));
    }
    std::uint64_t rate;
    if (variant.yarrow) {
        rate = Deep12() ? 21 : 42;
    } else if (Deep12()) {
        rate = 15;
    } else {
        static const std::uint8_t kRate[2][5] = {{30, 30, 30, 40, 40}, {30, 30, 30, 48, 48}};
        rate = kRate[Resolution() == 1 ? 1 : 0][std::min<int>(speed, 4)];
    }
    const std::uint64_t pixels = t * rate;
    std::uint32_t h = line_;
    std::uint64_t lines = 0;
    // Yarrow truncates, Ulmo rounds: at 10,000 us, 42 * 10,000 / 1450 = 289.7 becomes 289, while
    // 48 * 10,000 / 2300 = 208.7 becomes 209.
    if (h) lines = variant.yarrow ? pixels / h : (pixels + h / 2) / h;
    // Too many lines for 16 bits: count again with the longest line, and cap what still does not
    // fit. The same path covers a line length not set yet.
    if (lines > 0xFFFF || h == 0) {
        h = kLongLine;
        lines = variant.yarrow ? pixels / h : (pixels + 0x7FFF) / h;
        lines = std::min<std::uint64_t>(lines, 0xFFFF);
    }
    // line_ keeps the normal length, so the next shorter exposure finds h different from
    // programmed_ and puts the normal line back.
    if (h != programmed_) {
        W(0x300C, static_cast<std::uint16_t>(h));
        programmed_ = h;
    }
    return static_cast<std::uint16_t>(lines);
}

std::uint32_t CCmosDialect::WriteExposureLines(std::uint32_t us) {
    const std::uint16_t lines = WriteExposure(us, Speed());
    W(0x3012, lines);
    // Changed after WriteExposure, which compares the old value with the new mode to notice a
    // switch.
    long_ = us > LongThreshold();
    return lines;
}

HRESULT CCmosDialect::WriteGain(std::uint16_t gain) {
    const int code = GainStep(gain);
    // Gain 300 is step 3: coarse 1 goes into bits 4 and 5 of 0x30B0, fine 1 into bit 8 of 0x3EE4,
    // and 0x305E gets 38. coarse is at most 3, so it fits its two bits.
    const std::uint16_t coarse = static_cast<std::uint16_t>(code / 2),
                        fine = static_cast<std::uint16_t>(code % 2);
    // Both registers are read, changed in their gain bits and written back. A register that could not be
    // read is left as it is: written back from nothing, it would lose every other bit it holds. The first
    // failed read is the answer, so that the gain is asked for again.
    std::uint16_t analog = 0, stage = 0;
    const HRESULT analogRead = ReadSensorReg(0x30B0, &analog);
    const HRESULT stageRead = ReadSensorReg(0x3EE4, &stage);
    if (SUCCEEDED(analogRead)) W(0x30B0, static_cast<std::uint16_t>((analog & ~0x30u) + coarse * 16));
    if (SUCCEEDED(stageRead)) W(0x3EE4, static_cast<std::uint16_t>((stage & ~0x100u) + fine * 256));
    W(0x305E, DigitalGain(gain));
    return FAILED(analogRead) ? analogRead : stageRead;
}

HRESULT CCmosDialect::WriteBlackLevel(std::uint16_t value) {
    return W(0x301E, Deep() ? value : static_cast<std::uint16_t>(value << 4));
}

void CCmosDialect::WriteBitDepth(std::uint8_t deep) {
    if (variant.depthRequest == DepthRequest::Nothing) return;
    const std::uint16_t on = variant.depthRequest == DepthRequest::UnlessTriggered && !Triggered() ? 1 : 0;
    cmosbus::Output(*this, on, deep);
    // Forced, because the speed is the same but the line length also depends on the depth, so the
    // window has to be written again.
    DevSetSpeed(Speed(), true);
    link.ExpoProcTime(true);
}

void CCmosDialect::DevSetSpeed(std::uint16_t speed, bool force) {
    // No register traffic: the next frame read rewrites the window, which programs clock, line length and
    // exposure of the new speed together. The level changes under the sequence lock, as the window reads it.
    Guard g(sequenceMutex);
    if (!force && speed == link.SpeedLevel()) return;
    link.SetSpeedLevel(speed);
    // The lock order is sequenceMutex, then deviceMutex; taking them the other way round elsewhere
    // could deadlock.
    std::lock_guard<std::mutex> d(deviceMutex);
    roiPending = 1;
}

void CCmosDialect::WriteWindow(const RECT& rect) {
    Guard g(sequenceMutex);
    RECT r = rect;
    // An all-zero rectangle stands for the full frame of the current resolution; ApplyRoi passes
    // it for a null roi.
    if (!r.left && !r.top && !r.right && !r.bottom) {
        std::uint32_t w = 0, h = 0;
        ResolutionSize(Resolution(), &w, &h);
        r = RECT{0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
    }
    // Set before WriteLineLength, which picks the width band from it.
    windowWidth_ = static_cast<std::uint32_t>(r.right - r.left);
    const std::int32_t height = r.bottom - r.top;
    W(0x301A, kStreamOff);
    WriteLineLength(Speed(), long_);
    const std::int32_t shift = variant.shiftColumns ? 1 : 0;
    const bool binned = Resolution() == 1;
    auto u = [](std::int32_t v) { return static_cast<std::uint16_t>(v); };
    // right and bottom are exclusive in RECT, while the unbinned registers take the last column
    // and row: 0 to 1279 for the full width. Binned windows are in output pixels and are doubled,
    // so 640 columns run from 0 to 2 * 640 + 1 = 1281.
    if (binned) {
        W(0x3004, u(2 * r.left + shift));
        W(0x3008, u(2 * r.right + 1 + shift));
        W(0x3002, u(2 * r.top));
        W(0x3006, u(2 * r.bottom + 1));
    } else {
        W(0x3004, u(r.left + shift));
        W(0x3008, u(r.right - 1 + shift));
        W(0x3002, u(r.top));
        W(0x3006, u(r.bottom - 1));
    }
    W(0x300A, u(height + 40));
    W(0x3032, binned ? 2 : 0);
    Pause(variant.windowPauseBeforeMs);
    W(0x301A, kStreamOn);
    if (variant.windowPauseAfterMs) Pause(variant.windowPauseAfterMs);
    // Comes last, because the line count of the exposure depends on the line length just written.
    link.ExpoProcTime(true);
}

void CCmosDialect::ApplyRoi(const RECT* roi) {
    WriteWindow(roi ? *roi : RECT{0, 0, 0, 0});
}

void CCmosDialect::DevModelValues(int* a, int* b, int* c) const {
    mdl::ModelValues(a, b, c, 12000, 20000);
}

HRESULT CCmosDialect::StartCamera(int resolution) {
    std::uint32_t w = 0, h = 0;
    ResolutionSize(static_cast<std::uint8_t>(resolution), &w, &h);
    link.InitPipeLineStep1(static_cast<std::uint8_t>(resolution), w, h);
    Guard g(sequenceMutex);
    // Worked out before the reset, as the window write that follows takes the clock mode from
    // long_.
    long_ = RestoreExposureTime() > LongThreshold();
    const HRESULT hr = ResetHW();
    if (FAILED(hr)) return hr;
    UpdateRoi(0, 0);
    return 0;
}

void CCmosDialect::StopCamera() {
    Guard g(sequenceMutex);
    W(0x301A, 1);
    Pause(variant.resetPauseMs);
}

HRESULT CCmosDialect::Trigger(std::uint16_t n) {
    // n is 0 to stop the output, 0xFFFF to restart free running, and another value to expose on a
    // trigger. Models without a trigger leave it to the base class.
    if (!variant.trigger) return CCmos::Trigger(n);
    // One restart at a time, and never in the middle of the grabber's output stop after a frame.
    Guard g(sequenceMutex);
    // A trigger for frames switches the output off first on every model, so that a trigger while the frame of
    // the one before is exposed gives that frame up and exposes afresh from its own output switch.
    if (variant.outputOffFirst || n != 0xFFFF) cmosbus::Output(*this, 0, DeepIndex());
    if (n == 0) return S_OK;
    // long_ is refreshed for the exposure now in force; after the reset, window and gain are
    // requested again before the stream starts.
    long_ = RestoreExposureTime() > LongThreshold();
    ResetHW();
    UpdateRoi(0, 0);
    if (link.HasContext()) link.ExpoProcAGain(link.ContextGain(), true);
    W(0x301A, kStreamOn);
    Pause(n == 0xFFFF ? 10 : 300);
    cmosbus::Output(*this, 1, DeepIndex());
    // Counts full restarts, not calls with n = 0; DevGrabFrame compares the count.
    restarts_.fetch_add(1);
    return S_OK;
}

void CCmosDialect::SetTriggerMode() {
    if (!variant.trigger) return;
    Guard g(sequenceMutex);
    Trigger(triggerMode ? 0 : 0xFFFF);
    Pause(20);
    mdl::Plain(*this, usbproto::kReqCommit);
}

void CCmosDialect::PrepareStream() {
    Guard g(sequenceMutex);
    // C starts the stream and goes on as A, which leaves the output off after the wait; B ends
    // with the output on unless in trigger mode.
    switch (variant.prepare) {
    case Prepare::None:
        return;
    case Prepare::C:
        W(0x301A, kStreamOn);
        [[fallthrough]];
    case Prepare::A:
        Pause(300);
        cmosbus::Output(*this, 0, DeepIndex());
        return;
    case Prepare::B:
        Pause(300);
        cmosbus::Output(*this, Triggered() ? 0 : 1, DeepIndex());
        return;
    }
}

int CCmosDialect::DevGrabFrame(FrameSlot& slot, std::uint32_t width, std::uint32_t height, const RECT* roi,
                               plat::Event* stop) {
    std::uint32_t w = 0, h = 0;
    if (!ReadSize(width, height, roi, &w, &h)) return kGrabFailed;
    const bool deepFormat = PixelFormatIs16Bit(slot.pixelFormat);
    const std::uint32_t bytes = w * h * (deepFormat ? 2 : 1);
    slot.image = slot.buffer;
    const int r = ReadFrame(slot, bytes, width * 128, stop);
    if (r != 1) return r;
    if (variant.trigger) {
        // The output stop after a frame belongs to the trigger that frame answers. A trigger that restarted
        // the sensor after the frame came (the grabber waited for the sequence lock meanwhile) has its own
        // frame still to come: the output stays on for it.
        const std::uint32_t seen = restarts_.load();
        // The count is read before waiting for the lock. Read afterwards, it would already include
        // a restart made in the meantime, and the comparison would hold when it should not.
        Guard g(sequenceMutex);
        if (Triggered() && restarts_.load() == seen) Trigger(0);
    }
    // Runs after the lock has been released, so a trigger does not have to wait for the unpacking.
    if (deepFormat && variant.unpack)
        RotateWordsLeft4(reinterpret_cast<std::uint16_t*>(slot.buffer), static_cast<std::int32_t>(w),
                         static_cast<std::int32_t>(h));
    return 1;
}
