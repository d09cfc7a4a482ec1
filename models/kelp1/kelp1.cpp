// The routines of the Kelp1 line: what both board revisions share, then the V3 board, then the older one.
#include "models/kelp1/kelp1.h"

#include "core/runtime/log.h"
#include "platform/clock.h"

#include <cmath>

using mdl::FirstFailure;
using mdl::Pause;
using mdl::Plain;
using mdl::Sensor;
using mdl::Word;
using usbproto::kReqCommit;

namespace {
// Computes sensor and board register values in the base class CKelp1, while CKelp1V3 and CKelp1Old
// order the writes into reset, trigger and bit-depth sequences; register numbers and offsets that
// differ by revision come from layout. WriteLineLength stores hmax_, by which WriteExposure turns
// microseconds into lines, so the line length must be set before the exposure. A single exposure
// above this limit switches the window to its long form and runs LongExposureSetup. The state this
// leaves in longExposure_, longArmTick_ and longArmUs_ lets DevGrabFrame drop the set-up frame and
// hand the real one to DataProcess_PSV. Sequences nest under sequenceMutex, which the same thread
// locks again.
constexpr std::uint32_t kLongSetupUs = 5000000; // longer single exposures take the long set-up
} // namespace

CKelp1::CKelp1(const ModelSpec& s, const kelp1::BoardLayout& l, const ModelInfo* info,
               const plat::wchar16* id, PipelineLink& link, std::uint8_t* resolutionIndex)
    : CSonyModel(s, info, id, link, resolutionIndex), layout(l) {}

// ---- shared ----

void CKelp1::StopCamera() {
    Guard g(sequenceMutex);
    // Trigger(0) still writes window, gain and black level to the sensor, so register 0x0000 is
    // cleared only after it.
    Trigger(0);
    Sensor(*this, 0x0000, 0);
}

HRESULT CKelp1::GetFpgaVersion(std::uint16_t* version) {
    if (!version) return E_POINTER;
    // Reading into a local leaves the caller's value untouched when the read fails.
    std::uint16_t v = 0;
    const HRESULT hr = mdl::ReadWord(*this, usbproto::kRegFpgaVersion, &v);
    if (SUCCEEDED(hr)) *version = v;
    return hr;
}

// The result is in tenths, as the register holds it in signed form: raw 0xFF38 is -200, or -20.0.
// On failure the caller's value is not changed.
HRESULT CKelp1::GetTemperature(std::int16_t* temperature) {
    if (!temperature) return E_POINTER;
    Guard g(sequenceMutex);
    if (tecPower == 0) {
        Word(*this, 0x6000, 0);
        Pause(1);
        Word(*this, 0x6000, 0);
        Pause(1);
    }
    std::uint16_t raw = 0;
    // The start value marks a read that failed. The test below also rejects raw values of -27300
    // and less.
    double t = -2732.0;
    if (SUCCEEDED(mdl::ReadWord(*this, 0x6000, &raw))) t = static_cast<std::int16_t>(raw) / 10.0;
    if (t <= -2730.0) return E_FAIL;
    *temperature = static_cast<std::int16_t>(std::lround(t * 10.0));
    return S_OK;
}

void CKelp1::WriteLineLength(std::uint16_t speed) {
    // This length stays for a speed above 3 or a resolution index above 2, which also keeps the
    // table lookup within its rows.
    std::uint32_t h = 6440;
    const std::uint8_t res = Resolution();
    if (speed <= 3 && res <= 2) {
        const kelp1::HmaxRow& row = layout.hmax[speed][Usb3() ? 0 : 1];
        const bool deep = Deep();
        h = res == 0   ? (deep ? row.res0Deep : row.res0)
            : res == 1 ? (deep ? row.res1Deep : row.res1)
                       : row.res2;
        // Binned deep readout over a link that is not USB 3 takes twice the table's line length: a
        // row value of 1000 becomes 2000.
        if (res != 0 && deep && !Usb3()) h *= 2;
    }
    // Kept for WriteExposure, which divides by it; a change of line length alone leaves the
    // exposure registers computed for the old length.
    hmax_ = h;
    Word(*this, layout.hmaxReg, static_cast<std::uint16_t>(h));
}

// Converts the time to a line count and spreads it over the frame length and the shutter position.
// On the older board, 1000 us at a line length of 6440 is 1000 * 53.539 / 6440 + 0.5 = 8.8, so 8
// lines. A line length of zero gives no lines, which is then raised to one.
HRESULT CKelp1::WriteExposure(std::uint32_t us) {
    std::uint64_t n;
    if (layout.v3) {
        n = mdl::RoundedLines(static_cast<std::uint64_t>(us) * 54, hmax_, 0);
    } else {
        const double lines = hmax_ ? static_cast<double>(us) * 53.539 / hmax_ + 0.5 : 0.0;
        n = lines > 4294967295.0 ? 0 : static_cast<std::uint64_t>(lines);
    }
    // Frame length in lines before any stretching. The two binned values below replace this one
    // whatever the depth, so 3710 is effective at full resolution only.
    std::uint32_t vmax = Deep() ? 3710 : window_.height + layout.vmaxPad;
    if (Resolution() == 1) vmax = 2051;
    if (Resolution() == 2) vmax = 1540;
    if (n < 1) n = 1;
    // A long exposure's frame may come as soon as the shortest exposure written since its arm ends.
    if (us < longArmUs_) longArmUs_ = us;
    const mdl::Shutter s = mdl::ShutterFor(n, vmax, 10);
    FirstFailure f;
    f(Sensor(*this, 0x0056, 0));
    f(Sensor(*this, 0x0057, static_cast<std::uint16_t>(s.shs & 0x1FFF)));
    // The frame length is wider than one register word: 100000 is 0x186A0, so 1 goes here and
    // 0x86A0 to the low word, whose address depends on the board.
    f(Word(*this, 0x4000, static_cast<std::uint16_t>(s.vmax >> 16)));
    f(Word(*this, layout.vmaxLowReg, static_cast<std::uint16_t>(s.vmax & 0xFFFF)));
    return f.result();
}

HRESULT CKelp1::WriteGain(std::uint16_t gain) {
    const bool full16 = Resolution() == 0 && Deep();
    const double offset = full16 ? (layout.v3 ? 0.0 : 3.0) : -9.0;
    // One step is 0.09375 dB and code 256 stands for a sum of 0 dB. With the offset of -9, a gain
    // of 0 dB gives 160, the lower limit; the upper limit of 576 is a sum of 30 dB.
    int code = static_cast<std::int16_t>(static_cast<int>((mdl::GainDb(gain) + offset) / 0.09375 + 256.0));
    if (code < 160) code = 160;
    if (code > 576) code = 576;
    Sensor(*this, 0x0052, static_cast<std::uint16_t>(code & 0x3FF));
    return Sensor(*this, 0x0054, 256);
}

// The level is scaled to the readout's depth: v = 64 is written as 64 in deep full resolution, as
// 16 in deep binned modes and as 256 when not deep. The same value goes to both black-level
// registers.
HRESULT CKelp1::WriteBlackLevel(std::uint16_t v) {
    std::uint16_t w;
    if (Deep())
        w = Resolution() == 0 ? v : static_cast<std::uint16_t>(v >> 2);
    else
        w = static_cast<std::uint16_t>(v << 2);
    Sensor(*this, 0x01CC, w);
    return Sensor(*this, 0x02CC, w);
}

void CKelp1::WriteWindow(std::uint16_t w, std::uint16_t h, std::uint16_t x, std::uint16_t y) {
    WriteWindowOf(w, h, x, y, false);
}

// Programs the four readout words and returns the row count written to 0xA400, from which the V3
// board computes its frame size. Only the full-resolution readout that is not deep follows the
// window; the other modes take fixed values from the layout. An index above 2 writes nothing and
// returns h.
std::uint32_t CKelp1::WriteReadout(std::uint16_t w, std::uint16_t h, std::uint16_t x, std::uint16_t y,
                                   bool lng) {
    const std::uint8_t res = Resolution();
    kelp1::Readout r;
    if (res == 0 && Deep()) {
        r = layout.full16;
    } else if (res == 0) {
        const kelp1::WindowReadout& k = layout.window;
        Sensor(*this, 0x0218, static_cast<std::uint16_t>(h + 28));
        Sensor(*this, 0x021C, static_cast<std::uint16_t>(h + 29));
        Sensor(*this, 0x021E, static_cast<std::uint16_t>(h + 28));
        // First and last row shift together with y; a long exposure uses its own pair of offsets.
        Sensor(*this, 0x02DC, static_cast<std::uint16_t>(y + (lng ? k.rowStartLong : k.rowStart)));
        Sensor(*this, 0x02DD, static_cast<std::uint16_t>(h + y + (lng ? k.rowEndLong : k.rowEnd)));
        if (k.writes0209) Sensor(*this, 0x0209, static_cast<std::uint16_t>(h + 80));
        Pause(10);
        // The 20 rows added to the height are the same 20 that ImageBytes counts. They must change
        // together, or the size asked of USB no longer fits the frame: h = 1000 is read as 1020
        // rows.
        r = {static_cast<std::uint16_t>(w >> k.aShift), static_cast<std::uint16_t>(h + 20),
             static_cast<std::uint16_t>(x / k.cDivisor + k.cOffset), k.d, k.dLong};
    } else if (res == 1) {
        r = layout.bin2;
    } else if (res == 2) {
        r = layout.bin3;
    } else {
        return h;
    }
    Word(*this, 0xA200, r.a);
    Word(*this, 0xA400, r.b);
    Word(*this, 0xA600, r.c);
    Word(*this, 0xA800, lng ? r.dLong : r.d);
    return r.b;
}

void CKelp1::ModeSetup() {
    const std::uint8_t res = Resolution();
    if (res <= 2) {
        static const std::uint16_t kMode[3] = {0, 1, 2};
        // Deep readout has a number of its own at full resolution only; the binned modes use 2 and
        // 3 at either depth.
        const std::uint16_t readout = res == 0 ? (Deep() ? 4 : 1) : res == 1 ? 2 : 3;
        Word(*this, 0x2000, kMode[res]);
        Word(*this, 0x1200, readout);
        Pause(100);
        // Puts the window back to the whole resolution at the origin, so a region set earlier does
        // not survive this call.
        WriteWindow(static_cast<std::uint16_t>(kelp1::kResolutions[res].width),
                    static_cast<std::uint16_t>(kelp1::kResolutions[res].height), 0, 0);
    } else if (!layout.v3) {
        Pause(100);
    }
    if (!layout.v3) Pause(100);
}

// The trigger routines call this after writing 5 to 0x1200. Gain is restored only when the link
// has a context, the black level in either case.
void CKelp1::RestoreGainAndBlack() {
    if (link.HasContext()) link.ExpoProcAGain(link.ContextGain(), true);
    link.ApplyBlackLevel();
}

// Runs in two stages: a brief start at 1000 us with a short line length, stopped after the pause,
// and then the real exposure, armed by the final write of a to 0x0A00. The brief start can deliver
// a frame of its own, which DevGrabFrame has to tell from the wanted one.
HRESULT CKelp1::LongExposureSetup(std::uint16_t a, std::uint32_t us) {
    WriteExposure(1000);
    const std::uint8_t res = Resolution();
    const std::uint16_t h = res == 0 ? (Deep() ? 1320 : 660) : res == 1 ? (Deep() ? 720 : 600) : 600;
    // Written to the register only. hmax_ keeps its value, so WriteExposure(us) below still counts
    // in lines of the normal length.
    Word(*this, layout.hmaxReg, h);
    Word(*this, 0xB600, 0);
    Word(*this, 0xE600, 0);
    Sensor(*this, 0x000A, 1);
    Word(*this, 0x0A00, 0);
    Word(*this, 0x0A00, 1);
    Pause(150);
    Word(*this, 0x0A00, 0);
    WriteExposure(us);
    DevSetSpeed(link.SpeedLevel(), true);
    Word(*this, 0xE600, 1);
    Word(*this, 0xB600, 1);
    Sensor(*this, 0x01DC, 32);
    Sensor(*this, 0x01DD, 3556);
    if (!layout.v3) Sensor(*this, 0x01CC, 0);
    Sensor(*this, 0x000A, 1);
    Word(*this, 0x0A00, 0);
    Sensor(*this, 0x0060, 17);
    // Both marks are taken just before the exposure starts. The assignment of longArmUs_ has to
    // come after the WriteExposure calls, which only ever lower it: the first one would otherwise
    // leave 1000 here, and the set-up frame would pass for the real one.
    longArmTick_ = plat::clock().tickCount();
    longArmUs_ = us;
    Word(*this, 0x0A00, a);
    return mdl::RunTable(*this, kelp1::kLongExposureTable, mdl::TableTarget::Sensor,
                         mdl::TableForm::Stopping);
}

// Size at one byte per pixel, without the trailer; DevGrabFrame doubles it for 16-bit formats.
// Only full resolution that is not deep depends on the region: 1000 by 1000 gives 1000 * 1020 =
// 1020000 bytes. The other modes read a fixed window, hence the constants. Zero means that the
// region could not be resolved.
std::uint32_t CKelp1::ImageBytes(std::uint32_t width, std::uint32_t height, const RECT* roi) const {
    switch (Resolution()) {
    case 0: {
        if (Deep()) return 16360640;
        std::uint32_t w = 0, h = 0;
        if (!ReadSize(width, height, roi, &w, &h)) return 0;
        return w * (h + 20);
    }
    case 1:
        return 4078080;
    default:
        return 1812480;
    }
}

std::uint32_t CKelp1::RowWidth(std::uint32_t width, const RECT* roi) const {
    std::uint32_t w = width, h = 0;
    // A region narrows the rows only in the mode whose readout follows the window; elsewhere the
    // rows arrive at full width.
    if (roi && Resolution() == 0 && !Deep() && ReadSize(width, 0, roi, &w, &h)) return w;
    return width;
}

// A frame that comes before half the armed time has passed cannot be the long one: for a 10 s
// exposure that is anything within 5000 ticks of the arm. The signed difference stays right when
// the tick counter wraps, and a negative one means that the frame came before the arm.
bool CKelp1::SetupFrameOfLongExposure(std::uint32_t arrived) const {
    const auto since = static_cast<std::int32_t>(arrived - longArmTick_);
    return since < 0 || static_cast<std::uint64_t>(since) * 1000 < longArmUs_ / 2;
}

int CKelp1::DevGrabFrame(FrameSlot& slot, std::uint32_t width, std::uint32_t height, const RECT* roi,
                         plat::Event* stop) {
    std::uint32_t bytes;
    {
        // The lock covers the size computation but not the USB read below, so a trigger can run
        // while this thread waits for a frame.
        Guard g(sequenceMutex);
        bytes = ImageBytes(width, height, roi);
    }
    if (bytes == 0) return kGrabFailed;
    if (PixelFormatIs16Bit(slot.pixelFormat)) bytes *= 2;
    const std::uint32_t trailer = TrailerBytes();
    if (layout.v3) slot.trailerLength = trailer; // the older board's footer is not recorded
    // Added after the doubling, because the trailer's length does not depend on the pixel size.
    bytes += trailer;
    slot.image = slot.buffer;
    const int r = UsbGrabFrame(slot.buffer, stop, 0x80000, bytes, FrameTimeoutMs(), slot.capacity);
    if (r != kGrabFrame) return r;
    const std::uint32_t arrived = plat::clock().tickCount(); // before any wait for the sequence lock
    // The flag the last trigger left when the frame came (the read may have begun before that trigger).
    bool longExposure;
    {
        Guard g(sequenceMutex);
        longExposure = longExposure_.load();
        if (longExposure && SetupFrameOfLongExposure(arrived)) {
            if (LogInfo()) LogPrint("%s: %s", "DevGrabFrame", "the long exposure's set-up frame, given up");
            framesGivenUp.fetch_add(1, std::memory_order_relaxed);
            return kGrabNone;
        }
    }
    // bytes must still include the trailer, as the older board finds its footer byte by counting
    // back from the end. The call may move slot.image past leading rows.
    if (longExposure) DataProcess_PSV(slot, bytes, RowWidth(width, roi));
    if (trailer == kTrailer68) RecordTrailer68(slot, bytes, layout.tickMHz);
    return kGrabFrame;
}

// ---- V3 board ----

HRESULT CKelp1V3::ResetHW() {
    // The first write also serves as a check that the board answers; a failure ends the reset
    // before anything else is sent.
    HRESULT hr = Word(*this, 0x0A00, 0);
    if (FAILED(hr)) return hr;
    Pause(50);
    Word(*this, 0x5200, 0);
    ModeSetup();
    Sensor(*this, 0x002D, 0x1041);
    Sensor(*this, 0x01CC, 0);
    Sensor(*this, 0x02CC, 0);
    Word(*this, 0x0200, Deep() ? 1 : 0);
    DevSetSpeed(link.SpeedLevel(), true);
    Word(*this, 0xB400, 0);
    Word(*this, 0xB600, 0);
    Word(*this, 0xE800, 20);
    Pause(20);
    WriteExposure(1000);
    // The sensor runs freely for a while at 1000 us and is then stopped. It is started again below
    // only if the camera is not in trigger mode, where it has to wait for a trigger.
    if (FAILED(hr = Trigger(0xFFFF))) return hr;
    Pause(600);
    if (FAILED(hr = Trigger(0))) return hr;
    Word(*this, 0x5200, 1);
    if (!Triggered() && FAILED(hr = Trigger(0xFFFF))) return hr;
    return Word(*this, 0xEE00, 1);
}

void CKelp1V3::WriteWindowOf(std::uint16_t w, std::uint16_t h, std::uint16_t x, std::uint16_t y, bool lng) {
    StoreWindow(w, h, x, y);
    // A long exposure skips the stop and commit here and the restart at the end, since
    // LongExposureSetup makes its own start.
    if (!lng) {
        Word(*this, 0x0A00, 0);
        Pause(1);
        Plain(*this, kReqCommit);
        Pause(1);
    }
    const bool deep = Deep();
    Word(*this, 0x0200, deep ? 1 : 0);
    const std::uint32_t m = WriteReadout(w, h, x, y, lng);
    longExposure_ = lng;
    DevSetSpeed(link.SpeedLevel(), true);
    Word(*this, 0x5200, 0);
    std::uint16_t geometry;
    std::uint32_t blocks;
    // Describes a row in blocks of 512 bytes: whole blocks in the low byte, the remainder in the
    // high byte. At a width of 4656, one byte per pixel gives 9 whole blocks and 48 pixels left,
    // so geometry 0x0609 and 10 blocks. Two bytes per pixel give 0x0C12 and 19 blocks.
    if (deep) {
        geometry = static_cast<std::uint16_t>((((w >> 2) & 0x3F) << 8) | ((w >> 8) & 0xFF));
        blocks = (w & 0xFC) ? (w >> 8) + 1u : (w >> 8);
    } else {
        geometry = static_cast<std::uint16_t>((((w >> 3) & 0x3F) << 8) | ((w >> 9) & 0x7F));
        blocks = (w & 0x1F8) ? (w >> 9) + 1u : (w >> 9);
    }
    Word(*this, 0x5A00, geometry);
    // Uses the rows actually read out, not h: 1020 rows of 10 blocks make 10200. The total is
    // split over two words.
    const std::uint32_t total = m * blocks;
    Word(*this, 0x5C00, static_cast<std::uint16_t>(total & 0xFFFF));
    Word(*this, 0x5E00, static_cast<std::uint16_t>(total >> 16));
    Word(*this, 0x5200, 1);
    if (!lng && !Triggered()) Word(*this, 0x0A00, 0xFFFF);
}

// 0 stops, 0xFFFF runs continuously and 1 takes a single frame, in the long form when the exposure
// exceeds kLongSetupUs. For other counts no branch runs. Writes continue after a failure and the
// first one is returned.
HRESULT CKelp1V3::Trigger(std::uint16_t n) {
    Guard g(sequenceMutex);
    const std::uint32_t t = RestoreExposureTime();
    FirstFailure f;
    auto restore = [&] {
        f(Word(*this, 0x1200, 5));
        Pause(3);
        RestoreGainAndBlack();
    };
    const Window win = window_;
    if (n == 0 || n == 0xFFFF) {
        f(Word(*this, 0x0A00, 0));
        f(Word(*this, 0xB600, 0));
        f(Word(*this, 0xE600, 1));
        restore();
        WriteWindowOf(win.width, win.height, win.x, win.y, false);
        longExposure_ = false;
        if (n == 0xFFFF) f(Word(*this, 0x0A00, 0xFFFF));
    } else if (n == 1 && t > kLongSetupUs) {
        // In a series of long exposures the window is already in its long form and is not written
        // again.
        if (!longExposure_) WriteWindowOf(win.width, win.height, win.x, win.y, true);
        restore();
        f(LongExposureSetup(1, t));
        longExposure_ = true;
    } else if (n == 1) {
        // Leaving the long form: LongExposureSetup left 1 in 0xB600, and the readout offsets are
        // still the long ones, so both are put back before the ordinary single trigger.
        if (longExposure_) {
            restore();
            f(Word(*this, 0xB600, 0));
            f(Word(*this, 0xE600, 1));
            WriteWindowOf(win.width, win.height, win.x, win.y, false);
        }
        f(Word(*this, 0x0A00, 0));
        f(mdl::RunTable(*this, kelp1::kSingleTriggerTable, mdl::TableTarget::Sensor,
                        mdl::TableForm::Stopping));
        f(Word(*this, 0x0A00, 1));
        longExposure_ = false;
    }
    return f.result();
}

// WriteWindow goes by Deep() and writes 0x0200 again from it, so the stored depth must already
// agree with d when this is called.
void CKelp1V3::WriteBitDepth(std::uint8_t d) {
    Word(*this, 0x0A00, 0);
    Pause(1);
    Plain(*this, kReqCommit);
    Pause(1);
    Word(*this, 0x5200, 0);
    Word(*this, 0x0200, d);
    longExposure_ = false;
    const Window win = window_;
    // Binned modes have one 0x1200 value for both depths, so rewriting the window is enough for
    // them.
    if (Resolution() != 0) {
        WriteWindow(win.width, win.height, win.x, win.y);
        Word(*this, 0x5200, 1);
        if (!Triggered()) Trigger(0xFFFF);
        return;
    }
    Word(*this, 0xB600, 0);
    Word(*this, 0xE600, 1);
    Word(*this, 0x1200, d ? 4 : 1);
    Pause(100);
    Sensor(*this, 0x002D, 0x1041);
    Sensor(*this, 0x01CC, 0);
    Sensor(*this, 0x02CC, 0);
    WriteWindow(win.width, win.height, win.x, win.y);
    if (link.HasContext()) link.ExpoProcAGain(link.ContextGain(), true);
    Plain(*this, kReqCommit);
    Word(*this, 0x5200, 1);
    if (!Triggered()) Word(*this, 0x0A00, 0xFFFF);
}

HRESULT CKelp1V3::Flush() {
    // The default's sequence on this board's frame-path word: 0x5200 = 0 where the default writes 0xB200 = 1,
    // 0x5200 = 1 where it writes 0xB200 = 0, around the same stream restart and sleeps. The V3 board has no
    // 0xB200 flush register.
    Guard g(sequenceMutex);
    const HRESULT stop = Word(*this, 0x5200, 0);
    Pause(1);
    Plain(*this, kReqCommit);
    Pause(30);
    // Sent even when the first write failed, so that the frame path is not left switched off; the
    // earlier failure is the one returned.
    const HRESULT resume = Word(*this, 0x5200, 1);
    Pause(1);
    return FAILED(stop) ? stop : resume;
}

HRESULT CKelp1V3::DdrRealtime(bool on) {
    ddrRealtime = on;
    return Word(*this, 0x5100, on);
}

HRESULT CKelp1V3::Reload() {
    Guard g(sequenceMutex);
    // In trigger mode the word goes from 0 to 1 on each call; otherwise it is left at 0.
    if (triggerMode) {
        Word(*this, 0x5F00, 0);
        Word(*this, 0x5F00, 1);
    } else {
        Word(*this, 0x5F00, 0);
    }
    return S_OK;
}

// Answers from the stored version without a register read, unlike the base class.
HRESULT CKelp1V3::GetFpgaVersion(std::uint16_t* version) {
    if (!version) return E_POINTER;
    *version = fpgaVersion_;
    return S_OK;
}

void CKelp1V3::DataProcess_PSV(FrameSlot& slot, std::uint32_t bytes, std::uint32_t rowWidth) {
    Guard g(sequenceMutex);
    const std::uint8_t res = Resolution();
    const bool deep = Deep();
    // A footer that cannot be read moves nothing.
    std::uint16_t f = 0xFFFF;
    mdl::ReadWord(*this, res == 0 && deep ? 0xE400 : 0xE200, &f, 0xFFFF);
    if (LogInfo()) LogPrint("%s: footer = %u", "DataProcess_PSV", static_cast<unsigned>(f));
    // The footer tells how many leading rows to skip. With f = 5 in deep full resolution k is 12,
    // and a row width of 4656 moves the image by 12 * 4656 * 2 = 111744 bytes. The limit of 12
    // keeps the subtractions positive and also rejects the preset 0xFFFF.
    if (f <= 12) {
        std::uint32_t k = 0;
        if ((res == 0 && deep) || res == 1)
            k = 17u - f;
        else if (res == 0 || res == 2)
            k = 15u - f;
        const std::uint64_t move = static_cast<std::uint64_t>(k) * rowWidth * (deep ? 2 : 1);
        // Only the pointer moves, no pixels are copied; a move beyond the received bytes is
        // ignored.
        if (move < bytes) slot.image = slot.buffer + move;
    }
    Word(*this, 0x0A00, 0);
    mdl::RunTable(*this, kelp1::kLongExposureTable, kelp1::kLongExposureStopCount, mdl::TableTarget::Sensor,
                  mdl::TableForm::Stopping);
}

// ---- older board ----

CKelp1Old::CKelp1Old(const ModelSpec& s, bool mono, const ModelInfo* info, const plat::wchar16* id,
                     PipelineLink& link, std::uint8_t* resolutionIndex)
    : CKelp1(s, kelp1::kLayoutOld, info, id, link, resolutionIndex), mono_(mono) {}

HRESULT CKelp1Old::ResetHW() {
    Pause(100);
    ModeSetup();
    HRESULT hr = Sensor(*this, 0x002D, 0x1041);
    if (FAILED(hr)) return hr;
    Sensor(*this, 0x01CC, 0);
    Sensor(*this, 0x02CC, 0);
    Word(*this, 0x0200, Deep() ? 1 : 0);
    Pause(20);
    DevSetSpeed(link.SpeedLevel(), true);
    Word(*this, 0xB400, 1);
    Word(*this, 0xB600, 0);
    Plain(*this, usbproto::kReqBoardWrite, 0xE800, 20);
    Pause(20);
    WriteExposure(1000);
    // All three triggers go out whatever fails, whereas the V3 board returns at the first failure.
    FirstFailure f;
    f(Trigger(0xFFFF));
    Pause(600);
    f(Trigger(0));
    if (!Triggered()) f(Trigger(0xFFFF));
    // With mono_ set, trigger failures are not reported; a failed write of 0x002D has already
    // returned above.
    return mono_ ? S_OK : f.result();
}

// Sets depth, readout and speed only. The stream is neither stopped nor restarted here, so that is
// up to the caller.
void CKelp1Old::WriteWindowOf(std::uint16_t w, std::uint16_t h, std::uint16_t x, std::uint16_t y, bool lng) {
    StoreWindow(w, h, x, y);
    const bool deep = Deep();
    Word(*this, 0x0200, deep ? 1 : 0);
    WriteReadout(w, h, x, y, lng);
    longExposure_ = lng;
    DevSetSpeed(link.SpeedLevel(), true);
}

HRESULT CKelp1Old::Trigger(std::uint16_t n) {
    Guard g(sequenceMutex);
    const std::uint32_t t = RestoreExposureTime();
    FirstFailure f;
    const Window win = window_;
    if (n == 0 || n == 0xFFFF) {
        // Both branches make the same four writes, but those of the table do not count towards the
        // returned result.
        if (mono_) {
            static const RegPair kStop[] = {{0x0A00, 0}, {0xB600, 0}, {0xE600, 1}, {0x1200, 5}, {0xFFFF, 3}};
            mdl::RunTable(*this, kStop, mdl::TableTarget::Board, mdl::TableForm::Tolerant);
        } else {
            f(Word(*this, 0x0A00, 0));
            f(Word(*this, 0xB600, 0));
            f(Word(*this, 0xE600, 1));
            f(Word(*this, 0x1200, 5));
            Pause(3);
        }
        RestoreGainAndBlack();
        WriteWindowOf(win.width, win.height, win.x, win.y, false);
        if (n == 0xFFFF) f(Word(*this, 0x0A00, 0xFFFF));
        // Cleared before the next test, because 0 and 0xFFFF go on into it: with an exposure of up
        // to 5 s the block below then only restarts the sensor with n and does not write the
        // window a second time.
        longExposure_ = false;
    }
    if (t <= kLongSetupUs) {
        if (longExposure_) {
            f(Word(*this, 0x1200, 5));
            Pause(3);
            RestoreGainAndBlack();
            f(Word(*this, 0xB600, 0));
            WriteWindowOf(win.width, win.height, win.x, win.y, false);
        }
        f(Sensor(*this, 0x000A, 1));
        f(Word(*this, 0x0A00, 0));
        f(Word(*this, 0x0A00, n));
        longExposure_ = false;
    } else if (n == 1) {
        // The window takes its long form only on the change from ordinary to long exposures.
        if (!longExposure_) WriteWindowOf(win.width, win.height, win.x, win.y, true);
        f(Word(*this, 0x1200, 5));
        Pause(3);
        RestoreGainAndBlack();
        f(LongExposureSetup(1, t));
        longExposure_ = true;
    }
    return f.result();
}

void CKelp1Old::WriteBitDepth(std::uint8_t d) {
    bSysInit(0);
    // Only full resolution has a separate 0x1200 value for each depth and needs this sequence. A
    // binned mode gets by with the depth word and the speed that follow the block.
    if (Resolution() == 0) {
        longExposure_ = false;
        Plain(*this, usbproto::kReqBoardWrite, 0xB600, 0);
        Word(*this, 0xE600, 1);
        Word(*this, 0x2400, 1);
        Pause(50);
        Word(*this, 0x2800, 1);
        Pause(200);
        Word(*this, 0x1200, d ? 4 : 1);
        Pause(100);
        Sensor(*this, 0x002D, 0x1041);
        Sensor(*this, 0x01CC, 0);
        Sensor(*this, 0x02CC, 0);
        const Window win = window_;
        WriteWindow(win.width, win.height, win.x, win.y);
        if (link.HasContext()) link.ExpoProcAGain(link.ContextGain(), true);
        WriteExposure(1000);
        // The same free run and stop as in ResetHW, after which the sensor runs on only outside
        // trigger mode.
        Trigger(0xFFFF);
        Pause(600);
        Trigger(0);
        Plain(*this, kReqCommit);
        if (!Triggered()) Trigger(0xFFFF);
    }
    Word(*this, 0x0200, d);
    DevSetSpeed(link.SpeedLevel(), true);
    bSysInit(3);
}

void CKelp1Old::DataProcess_PSV(FrameSlot& slot, std::uint32_t bytes, std::uint32_t rowWidth) {
    Guard g(sequenceMutex);
    // The footer is a byte of the frame's own trailer, four from the end, where the V3 board reads
    // a register.
    const std::uint8_t f = slot.buffer[bytes - 4];
    if (LogInfo()) LogPrint("%s: footer = %u", "DataProcess_PSV", static_cast<unsigned>(f));
    // With f = 5 the image skips 15 rows in deep full resolution, 13 in full resolution that is
    // not deep and in bin 2, and 11 in bin 3. For f = 17 in bin 3 the unsigned subtraction wraps
    // to a huge count, which the comparison with bytes rejects, so the image stays where it is.
    if (f <= 17) {
        const std::uint8_t res = Resolution();
        const bool deep = Deep();
        std::uint32_t k = 0;
        if (res == 1)
            k = 18u - f;
        else if (res == 2)
            k = 16u - f;
        else if (res == 0)
            k = deep ? 20u - f : 18u - f;
        const std::uint64_t move = static_cast<std::uint64_t>(k) * rowWidth * (deep ? 2 : 1);
        if (move < bytes) slot.image = slot.buffer + move;
    }
    Word(*this, 0x0A00, 0);
    mdl::RunTable(*this, kelp1::kLongExposureTable, kelp1::kLongExposureStopCount, mdl::TableTarget::Sensor,
                  mdl::TableForm::Stopping);
}
