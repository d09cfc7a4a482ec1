// The routines of the Kelp2 line.
#include "models/kelp2/kelp2.h"

#include "core/runtime/log.h"

#include <cmath>

using mdl::FirstFailure;
using mdl::Pause;
using mdl::Plain;
using mdl::TableForm;
using mdl::TableTarget;
using mdl::Word;
using usbproto::kReqCommit;

namespace {
// A group of bridge writes: page 2 address 0x34 = 1 before, = 0 after.
constexpr std::uint16_t kBridgePage2 = 0x1002;
constexpr std::uint16_t kGroupOpen = 0x3401;
constexpr std::uint16_t kGroupClose = 0x3400;
} // namespace

CKelp2::CKelp2(const ModelSpec& s, const ModelInfo* info, const plat::wchar16* id, PipelineLink& link,
               std::uint8_t* resolutionIndex)
    : CSonyModel(s, info, id, link, resolutionIndex) {}

// The tables and the writes between them run in a fixed order. A failing Stopping table ends the
// reset with its code; the standby table is Tolerant and its result is not looked at.
HRESULT CKelp2::ResetHW() {
    HRESULT hr = mdl::RunTable(*this, kelp2::kSensorInit, TableTarget::Board, TableForm::Stopping);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = mdl::RunTable(*this, kelp2::kSensorClock, TableTarget::Board, TableForm::Stopping)))
        return hr;
    Word(*this, 0x0200, Deep() ? 1 : 0);
    if (FAILED(hr = mdl::RunTable(*this, kelp2::kSensorMode, TableTarget::Board, TableForm::Stopping)))
        return hr;
    // Before a context exists the model's default applies. The word has the same form as the one
    // DevSetCG writes, 0x1000 or 0x1001.
    const std::uint8_t cg = link.HasContext() ? link.ContextCG() : spec.cgDefault;
    Word(*this, 0x1007, static_cast<std::uint16_t>(0x1000 | cg));
    mdl::RunTable(*this, kelp2::kSensorStandby, TableTarget::Board, TableForm::Tolerant);
    // This sets frameHeight_ to 1100, so it has to come before the exposure write below, which
    // works from that height plus 76 lines.
    WriteWindow(1600, 1100, 0, 0);
    DevSetSpeed(link.SpeedLevel(), true);
    if (FAILED(hr = mdl::RunTable(*this, kelp2::kSensorStart, TableTarget::Board, TableForm::Stopping)))
        return hr;
    WriteExposure(1000);
    // In trigger mode the counter stays stopped until a trigger, whatever the board did before.
    if (Triggered())
        Word(*this, 0x0A00, 0);
    else if (FAILED(hr = Trigger(0xFFFF)))
        return hr;
    Pause(10);
    return Word(*this, 0xEE00, 1);
}

void CKelp2::StopCamera() {
    Guard g(sequenceMutex);
    Word(*this, 0x0A00, 0);
    SetFan(0);
}

// The counter is cleared before n is written, and the second write goes out even if the first
// failed. The camera passes 0xFFFF when it is not in trigger mode.
HRESULT CKelp2::Trigger(std::uint16_t n) {
    Guard g(sequenceMutex);
    FirstFailure f;
    f(Word(*this, 0x0A00, 0));
    f(Word(*this, 0x0A00, n));
    return f.result();
}

// The flag is stored before the write, so it keeps the requested state even when the write fails.
HRESULT CKelp2::DdrRealtime(bool on) {
    ddrRealtime = on;
    return Word(*this, 0xB600, on);
}

HRESULT CKelp2::GetFpgaVersion(std::uint16_t* version) {
    if (!version) return E_POINTER;
    *version = fpgaVersion_;
    return S_OK;
}

HRESULT CKelp2::GetTemperature(std::int16_t* temperature) {
    if (!temperature) return E_POINTER;
    Guard g(sequenceMutex);
    // With the cooler power at 0, the register is written twice with 0 before it is read.
    if (tecPower == 0) {
        static const RegPair kWake[] = {{0x6000, 0}, {0xFFFF, 1}, {0x6000, 0}, {0xFFFF, 1}};
        mdl::RunTable(*this, kWake, TableTarget::Board, TableForm::Tolerant);
    }
    std::uint16_t raw = 0;
    if (FAILED(mdl::ReadWord(*this, 0x6000, &raw))) return E_FAIL;
    // The word is signed: 0xFF38 is -200 and gives -20.0, where an unsigned reading would give
    // 6533.6. Rounding on the way back keeps a product just below a whole number from losing one.
    const double t = static_cast<std::int16_t>(raw) / 10.0;
    if (t <= -2730.0) return E_FAIL;
    *temperature = static_cast<std::int16_t>(std::lround(t * 10.0));
    return S_OK;
}

void CKelp2::WriteLineLength(std::uint16_t speed) {
    const bool usb3 = Usb3();
    // This value stays for speed levels above 2, and the doubling below leaves it alone.
    std::uint32_t h = 2000;
    switch (speed) {
    case 0:
        h = usb3 ? 360 : 1800;
        break;
    case 1:
        h = usb3 ? 240 : 1200;
        break;
    case 2:
        h = usb3 ? 180 : 900;
        break;
    default:
        break;
    }
    // Only 16-bit mode on USB 2 needs the doubled line: speed 0 goes from 1800 to 3600.
    if (speed <= 2 && Deep() && !usb3) h *= 2;
    // Must be stored before the exposure is rewritten, because WriteExposure converts time to
    // lines with hmax_. Without the rewrite, the old line count would last a different time.
    hmax_ = h;
    Word(*this, 0x8000, static_cast<std::uint16_t>(h));
    WriteExposure(RestoreExposureTime());
}

// Takes 5 us off and counts 20 units per microsecond: 10000 us gives 9995 * 20 = 199900, or
// 0x30CDC. Times below 5 us give 0 instead of wrapping round.
std::uint32_t CKelp2::ExposureWord(std::uint32_t us) {
    // Above about 214.7 s the word no longer fits 32 bits: it holds at its largest value.
    const std::uint64_t e = static_cast<std::uint64_t>(us >= 5 ? us - 5 : 0) * 20;
    return e > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(e);
}

// Uses the same 5 us offset and 20 units per microsecond as ExposureWord. At a line length of 360,
// 10000 us is 199900 / 360, about 555 lines. The result is at least 1, and hmax must not be 0.
std::uint32_t CKelp2::ExposureLines(std::uint32_t us, std::uint32_t hmax) {
    const std::uint64_t d = us >= 5 ? us - 5 : 0;
    const std::uint64_t n = mdl::RoundedLines(d * 20, hmax, 1);
    return n == 0 ? 1 : static_cast<std::uint32_t>(n);
}

// The three shutter bytes go out between group open and group close. Each write is made whether or
// not an earlier one failed, so the group is still closed after an error.
HRESULT CKelp2::WriteExposure(std::uint32_t us) {
    const std::uint32_t n = ExposureLines(us, hmax_);
    const mdl::Shutter s = mdl::ShutterFor(n, frameHeight_ + 76u, 12);
    FirstFailure f;
    f(Word(*this, kBridgePage2, kGroupOpen));
    // The high byte of each word picks the register and the low byte carries the data, low part
    // first: 0x012345 goes out as 0x4045, 0x4123, 0x4201.
    f(Word(*this, 0x1004, static_cast<std::uint16_t>(0x4000 | (s.shs & 0xFF))));
    f(Word(*this, 0x1004, static_cast<std::uint16_t>(0x4100 | ((s.shs >> 8) & 0xFF))));
    f(Word(*this, 0x1004, static_cast<std::uint16_t>(0x4200 | ((s.shs >> 16) & 0xFF))));
    f(Word(*this, kBridgePage2, kGroupClose));
    f(Word(*this, 0x4000, static_cast<std::uint16_t>(s.vmax >> 16)));
    f(Word(*this, 0x5000, static_cast<std::uint16_t>(s.vmax & 0xFFFF)));
    const std::uint32_t e = ExposureWord(us);
    f(Word(*this, 0xEC05, static_cast<std::uint16_t>(e >> 16)));
    f(Word(*this, 0xEC06, static_cast<std::uint16_t>(e & 0xFFFF)));
    return f.result();
}

HRESULT CKelp2::WriteGain(std::uint16_t gain) {
    // The gain is cut to tenths of a decibel and sent as nine bits: 30 dB gives 300 = 0x12C, so
    // 0x142C and then 0x1501.
    const int code = static_cast<int>(mdl::GainDb(gain) * 10.0);
    FirstFailure f;
    f(Word(*this, kBridgePage2, kGroupOpen));
    f(Word(*this, 0x1007, static_cast<std::uint16_t>(0x1400 | (code & 0xFF))));
    f(Word(*this, 0x1007, static_cast<std::uint16_t>(0x1500 | ((code >> 8) & 1))));
    f(Word(*this, kBridgePage2, kGroupClose));
    return f.result();
}

HRESULT CKelp2::DevSetCG(std::uint8_t mode) {
    if (!isOpen()) return S_FALSE;
    Guard g(sequenceMutex);
    Word(*this, 0x1007, mode ? 0x1001 : 0x1000);
    // The gain is applied again after the mode change, with the value the context holds; without a
    // context only the mode is written.
    if (link.HasContext()) link.ExpoProcAGain(link.ContextGain(), true);
    return 0;
}

HRESULT CKelp2::WriteBlackLevel(std::uint16_t v) {
    // The register takes 12 bits. In 8-bit mode the value is moved up four bits, so 10 becomes 160
    // and goes out as 0xC0A0 and 0xC100; in 16-bit mode it goes out unscaled.
    const std::uint16_t w = Deep() ? v : static_cast<std::uint16_t>(v << 4);
    Word(*this, 0x1007, static_cast<std::uint16_t>(0xC000 | (w & 0xFF)));
    return Word(*this, 0x1007, static_cast<std::uint16_t>(0xC100 | ((w >> 8) & 0x0F)));
}

void CKelp2::WriteWindow(std::uint16_t w, std::uint16_t h, std::uint16_t x, std::uint16_t y) {
    StoreWindow(w, h, x, y);
    // The sensor window is 16 columns and 8 rows larger than the image: 1600 x 1100 is written as
    // 1616 (0x2450, 0x2506) and 1108 (0x2654, 0x2704).
    const std::uint32_t w16 = w + 16u, h8 = h + 8u;
    const std::uint16_t page3[] = {0x0403,
                                   static_cast<std::uint16_t>(0x2000 | (x & 0xFF)),
                                   static_cast<std::uint16_t>(0x2100 | ((x >> 8) & 0x1F)),
                                   static_cast<std::uint16_t>(0x2200 | (y & 0xFF)),
                                   static_cast<std::uint16_t>(0x2300 | ((y >> 8) & 0x0F)),
                                   static_cast<std::uint16_t>(0x2400 | (w16 & 0xFF)),
                                   static_cast<std::uint16_t>(0x2500 | ((w16 >> 8) & 0x1F)),
                                   static_cast<std::uint16_t>(0x2600 | (h8 & 0xFF)),
                                   static_cast<std::uint16_t>(0x2700 | ((h8 >> 8) & 0x0F))};
    for (std::uint16_t v : page3)
        Word(*this, 0x1003, v);
    Word(*this, 0xA200, static_cast<std::uint16_t>(w >> 2));
    Word(*this, 0xA400, h);
    Word(*this, 0xA600, 2);
    Word(*this, 0xA800, 35);
    // Set before the speed call, so that an exposure written from here on uses the new height.
    frameHeight_ = h;
    DevSetSpeed(link.SpeedLevel(), true);
    Word(*this, 0xB200, 1);
    std::uint16_t geometry;
    std::uint32_t blocks;
    if (Deep()) {
        // Rows are counted in blocks of 256 pixels, with the rest in groups of 4. A width of 1600
        // is 6 blocks and 16 groups, so geometry is 0x1006 and blocks rounds up to 7.
        const std::uint32_t part = (w >> 2) & 0x3F;
        geometry = static_cast<std::uint16_t>(part * 256 + (w >> 8));
        blocks = part ? (w >> 8) + 1u : (w >> 8);
    } else {
        // At one byte per pixel a block is 512 pixels and a group 8: 1600 is 3 blocks and 8
        // groups, giving 0x0803 and 4 blocks.
        const std::uint32_t part = (w >> 3) & 0x3F;
        geometry = static_cast<std::uint16_t>(part * 256 + (w >> 9));
        blocks = part ? (w >> 9) + 1u : (w >> 9);
    }
    Word(*this, 0x5C00, geometry);
    Word(*this, 0x5E00, static_cast<std::uint16_t>((h * blocks) & 0xFFFF));
    Word(*this, 0xB200, 0);
}

// The counter is stopped before the depth changes. The window is then written again, because its
// block geometry depends on the depth, and the counter restarts only outside trigger mode.
void CKelp2::WriteBitDepth(std::uint8_t d) {
    Word(*this, 0x0A00, 0);
    Word(*this, 0xB200, 1);
    Pause(1);
    Plain(*this, kReqCommit);
    Pause(1);
    Word(*this, 0x0200, d);
    const Window win = window_;
    WriteWindow(win.width, win.height, win.x, win.y);
    Word(*this, 0xB200, 0);
    Pause(1);
    if (!Triggered()) Word(*this, 0x0A00, 0xFFFF);
}

int CKelp2::DevGrabFrame(FrameSlot& slot, std::uint32_t width, std::uint32_t height, const RECT* roi,
                         plat::Event* stop) {
    std::uint32_t w = 0, h = 0;
    if (!ReadSize(width, height, roi, &w, &h)) return kGrabFailed;
    // The trailer follows the image in the same transfer: 1600 x 1100 takes 1760068 bytes in 8-bit
    // mode and 3520068 in 16-bit mode.
    const std::uint64_t bytes =
        static_cast<std::uint64_t>(w) * h * (PixelFormatIs16Bit(slot.pixelFormat) ? 2 : 1) + kTrailer68;
    slot.trailerLength = kTrailer68;
    slot.image = slot.buffer;
    const int r = UsbGrabFrame(slot.buffer, stop, 0x80000, static_cast<std::uint32_t>(bytes),
                               FrameTimeoutMs(), slot.capacity);
    // Any other result goes back to the caller unchanged, and the trailer is read only from a
    // complete frame.
    if (r != kGrabFrame) return r;
    RecordTrailer68(slot, static_cast<std::uint32_t>(bytes), kelp2::kTickMHz);
    return kGrabFrame;
}
