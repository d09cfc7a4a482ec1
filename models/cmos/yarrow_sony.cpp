#include "models/cmos/yarrow_sony.h"

#include "core/catalog/model_info.h"
#include "core/runtime/log.h"
#include "core/usb/vendor_request.h"
#include "kernels/color/format_convert.h"
#include "models/common/model_engines.h"
#include "models/shared_tables/sensor_tables.h"

#include <algorithm>

using mdl::Pause;
using mdl::TableForm;

namespace yarrowsony {

namespace {
const ResolutionEntry kRes2[1] = {{1920, 1080, 1, 1}};
const ResolutionEntry kRes1CX[2] = {{1280, 960, 1, 1}, {640, 480, 2, 1}};
const std::int32_t kRate2[1] = {16};
const std::int32_t kRate1CX[2] = {27, 54};

constexpr ModelSpec yarrow2(const char* name, std::uint8_t bayer) {
    return ModelSpec{name,
                     bayer,
                     4152064,
                     1920,
                     1080,
                     kRes2,
                     1,
                     kRate2,
                     105,
                     1000000000u,
                     10000,
                     100,
                     5000,
                     100,
                     2,
                     3400,
                     1,
                     0,
                     0x20000,
                     2,
                     {kReady, 0, 0, 0},
                     false,
                     {4, 4, 368, 304},
                     0};
}

// Exposure rules: Yarrow2 by line factor 66.5 (27 in integers on the newer Yarrow2C), Yarrow1CX by the pixel
// rate of its readout; the shutter registers 0x3020..0x3022 inside the hold register 0x3001.
constexpr mdl::DialectExposure kExpo2{0, 66.5, 7, 8, {0x3020, 0x3021, 0x3022}, 0x01, 0x3001, false};
constexpr mdl::DialectExposure kExpo2New{27, 0.0, 7, 8, {0x3020, 0x3021, 0x3022}, 0x01, 0x3001, false};
constexpr mdl::DialectExposure kExpo1CX{0, 56.95, 7, 8, {0x3020, 0x3021, 0x3022}, 0x01, 0x3001, false};

const std::uint16_t kLine2[3] = {6800, 5100, 3400};
const std::uint16_t kLine2New[3] = {2600, 1950, 1340};
// CYarrow1CX per speed: resolution 0 at 8 bits, at 12 bits (both less the width offset), resolution 1.
const std::uint16_t kLine1CX[3][3] = {{3600, 6000, 1900}, {2500, 4800, 1250}, {1900, 3800, 950}};

HRESULT BoardWord(CUsb& d, std::uint16_t reg, std::uint16_t value) {
    return cmosbus::Board(d, reg, value);
}
} // namespace

const ModelSpec kSpecYarrow2M = yarrow2("CYarrow2M", 4);
const ModelSpec kSpecYarrow2C = yarrow2("CYarrow2C", 1);
const ModelSpec kSpecYarrow1CX{
    "CYarrow1CX", 1, 2461184, 1280, 960, kRes1CX, 2, kRate1CX,     105,   1000000000u,      10000, 100, 5000,
    100,          2, 1900,    1,    0,   0x8000,  2, {0, 0, 0, 0}, false, {2, 2, 368, 304}, 0};

const RegPair kYarrow2Mode[3] = {{0x3005, 0x01}, {0x3046, 0x01}, {0x3007, 0x40}};
const RegPair kYarrow2MLevel[8] = {{0x3012, 0x64}, {0x3013, 0x00}, {0x300A, 0x00}, {0x300B, 0x00},
                                   {0x300E, 0x00}, {0x3129, 0x00}, {0x317C, 0x00}, {0x31EC, 0x0E}};
const RegPair kYarrow2CLevel[8] = {{0x3012, 0x64}, {0x3013, 0x00}, {0x300A, 0x00}, {0x300B, 0x00},
                                   {0x300E, 0xF0}, {0x3129, 0x00}, {0x317C, 0x00}, {0x31EC, 0x0E}};
const RegPair kYarrow2CPortMode[9] = {{0x3005, 0x01}, {0x3129, 0x00}, {0x317C, 0x00},
                                      {0x31EC, 0x0E}, {0x3046, 0xE1}, {0x3007, 0x40},
                                      {0x3009, 0x12}, {0x3012, 0x64}, {0x3013, 0x00}};
const RegPair kYarrow1CXFullMode[3] = {{0x3005, 0x01}, {0x3006, 0x00}, {0x3007, 0x40}};
const RegPair kYarrow1CXLevel[7] = {{0x3044, 0x01}, {0x3054, 0x67}, {0x300A, 0x00}, {0x300B, 0x00},
                                    {0x300E, 0xF0}, {0x3000, 0x00}, {0xFFFF, 30}};

Timing Yarrow2Timing(std::uint32_t lines, std::uint32_t height) {
    const std::uint32_t frame = height + 45;
    if (lines < frame - 7) return {frame - 1 - lines, frame};
    const std::uint64_t longer = static_cast<std::uint64_t>(lines) + 8;
    return {7, longer > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(longer)};
}

} // namespace yarrowsony

using namespace yarrowsony;

CYarrowSony::CYarrowSony(const ModelSpec& s, Family f, const ModelInfo* info, const plat::wchar16* id,
                         PipelineLink& l, std::uint8_t* resolutionIndex, SkipLink* skip)
    : CCmosModel(s, info, id, l, resolutionIndex), family(f), skip_(skip), line_(s.initialHmax),
      width_(s.fullWidth), height_(s.fullHeight) {}

HRESULT CYarrowSony::SensorWrite(CUsb& d, std::uint16_t address, std::uint16_t value) {
    auto& y = static_cast<CYarrowSony&>(d);
    if (!y.Newer()) return cmosbus::Sensor(d, address, value);
    const std::uint8_t page = static_cast<std::uint8_t>(address >> 8);
    if (page < 0x30 || page > 0x34) return E_INVALIDARG; // the port reaches 0x30xx..0x34xx only
    return cmosbus::Board(d, static_cast<std::uint16_t>(0x1002 + (page - 0x30)),
                          static_cast<std::uint16_t>(((address & 0xFF) << 8) | (value & 0xFF)));
}

std::uint32_t CYarrowSony::LineLength() {
    Guard g(sequenceMutex);
    return line_;
}

// ---- open ----

bool CYarrowSony::Ready() {
    if (!Newer()) return cmosbus::ReadSensor(*this, 0x301E) == 0xB200;
    std::uint16_t v = 0;
    return SUCCEEDED(cmosbus::ReadBoardStatus(*this, 0xFFFF, &v)) && v == kReady;
}

HRESULT CYarrowSony::DevOpenUSB() {
    if (family != Family::Yarrow2C) return CCmosModel::DevOpenUSB();
    Guard g(sequenceMutex);
    if (hrusb != E_UNEXPECTED) return hrusb;
    HRESULT hr = OpenStreaming();
    if (SUCCEEDED(hr)) hr = SendNonce();
    if (FAILED(hr)) return hrusb = hr;
    if (pid == 0x1367) {
        std::uint16_t rev = 0;
        if (SUCCEEDED(cmosbus::ReadBoardStatus(*this, 0xFEFF, &rev))) revision_ = rev;
    }
    for (int i = 0; i < 30; ++i) {
        Pause(50);
        if (Ready()) return hrusb = S_OK;
    }
    return hrusb = static_cast<HRESULT>(0x8007001F);
}

// ---- start-up ----

void CYarrowSony::SoftReset() {
    S(0x3003, 1);
}

void CYarrowSony::StartStream() {
    Trigger(0xFFFF);
    Pause(600);
    Trigger(0);
    if (!Triggered()) Trigger(0xFFFF);
}

HRESULT CYarrowSony::ResetHW() {
    Guard g(sequenceMutex);
    const std::uint16_t deep = Deep() ? 1 : 0;
    const std::uint16_t cg = link.ContextCG() ? 1 : 0;
    HRESULT hr = S_OK;
    auto table = [this](const RegPair* t, std::size_t n, TableForm form) {
        return mdl::RunSensorTable(*this, SensorWrite, t, n, form);
    };
    switch (family) {
    case Family::Yarrow2M:
        cmosbus::PollSensor(*this, 0x301E, 0xB200, 30, 30);
        SoftReset();
        Pause(10);
        if (FAILED(hr = table(shared_tables::kSensor1920Clock, 8, TableForm::Stopping))) return hr;
        if (FAILED(hr = table(shared_tables::kSensor1920Init, 41, TableForm::Stopping))) return hr;
        table(kYarrow2Mode, 3, TableForm::Tolerant);
        S(0x3009, cg ? 0x12 : 0x02);
        if (FAILED(hr = table(kYarrow2MLevel, 8, TableForm::Stopping))) return hr;
        Bw(0x0200, deep);
        WriteWindow(1920, 1080, 0, 0);
        S(0x3000, 0);
        Pause(30);
        break;
    case Family::Yarrow2C:
        if (Newer()) cmosbus::Output(*this, 1, deep);
        SoftReset();
        Pause(10);
        if (FAILED(hr = table(shared_tables::kSensor1920Clock, 8, TableForm::Stopping))) return hr;
        if (FAILED(hr = table(shared_tables::kSensor1920Init, 41, TableForm::Stopping))) return hr;
        if (!Newer()) {
            if (FAILED(hr = table(kYarrow2Mode, 3, TableForm::Stopping))) return hr;
            S(0x3009, cg ? 0x12 : 0x02);
            if (FAILED(hr = table(kYarrow2CLevel, 8, TableForm::Stopping))) return hr;
            Bw(0x0200, deep);
            WriteWindow(1920, 1080, 0, 0);
            S(0x3000, 0);
        } else {
            S(0x3000, 1);
            if (FAILED(hr = table(kYarrow2CPortMode, 9, TableForm::Stopping))) return hr;
            S(0x3009, cg ? 0x12 : 0x02);
            WriteWindow(1920, 1080, 0, 0);
            S(0x3000, 0);
        }
        Pause(30);
        Flush();
        break;
    case Family::Yarrow1CX:
        cmosbus::PollSensor(*this, 0x3382, 0x5700, 5, 20);
        SoftReset();
        Pause(10);
        if (FAILED(hr = table(shared_tables::kSensor1280Init, 41, TableForm::Stopping))) return hr;
        Bw(0x0200, deep);
        if (Resolution() == 1) {
            ReadoutMode1(skip_ && skip_->SkipFlag() != 0);
            WriteWindow(640, 480, 0, 0);
        } else {
            table(kYarrow1CXFullMode, 3, TableForm::Tolerant);
            WriteWindow(1280, 960, 0, 0);
        }
        S(0x3009, cg ? 0x11 : 0x01);
        if (FAILED(hr = table(kYarrow1CXLevel, 7, TableForm::Stopping))) return hr;
        break;
    }
    WriteExposure(10000);
    StartStream();
    return S_OK;
}

void CYarrowSony::ReadoutMode1(bool skip) {
    S(0x3005, skip ? 1 : 0);
    S(0x3006, skip ? 0x33 : 0x22);
    S(0x3007, 0x00);
}

HRESULT CYarrowSony::StartCamera(int resolution) {
    if (family == Family::Yarrow1CX) {
        std::uint32_t w = 0, h = 0;
        ResolutionSize(static_cast<std::uint8_t>(resolution), &w, &h);
        link.InitPipeLineStep1(static_cast<std::uint8_t>(resolution), w, h);
    } else {
        link.InitPipeLineStep1(0, 1920, 1080); // one resolution, whatever index is asked
    }
    Guard g(sequenceMutex);
    return ResetHW();
}

void CYarrowSony::StopCamera() {
    Guard g(sequenceMutex);
    Trigger(0);
    SoftReset();
    Pause(10);
}

// ---- line length, exposure, gain, black level ----

std::uint32_t CYarrowSony::WriteLineLength(std::uint16_t speed) {
    Guard g(sequenceMutex);
    const int s = std::min<int>(speed, 2);
    std::uint32_t l;
    if (family == Family::Yarrow1CX) {
        if (Resolution() == 1)
            l = speed > 2 ? 1900 : kLine1CX[s][2];
        else
            l = (speed > 2 ? 1900 : kLine1CX[s][Deep() ? 1 : 0]) - widthOffset_;
    } else {
        l = (Newer() ? kLine2New[s] : kLine2[s]) * (Deep() ? 2u : 1u);
        if (Newer()) {
            Bw(0xB600, ddrRealtime ? 0 : 1);
            const std::uint32_t n = (width_ / 4) * height_;
            Bw(0x5A00, static_cast<std::uint16_t>(n & 0x1F));
            Bw(0x5C00, static_cast<std::uint16_t>((n >> 5) & 0xFFFF));
            Bw(0x5E00, static_cast<std::uint16_t>(n >> 21));
        }
    }
    line_ = l;
    Bw(0x8000, static_cast<std::uint16_t>(l));
    return l;
}

std::uint32_t CYarrowSony::WriteExposure(std::uint32_t us) {
    Guard g(sequenceMutex);
    mdl::DialectTiming t{};
    if (family == Family::Yarrow1CX) {
        mdl::DialectExposure e = kExpo1CX;
        if (Resolution() == 1) e.doubleFactor = 56.95 / ((skip_ && skip_->SkipFlag()) ? 2 : 4);
        const std::uint32_t frame = Resolution() == 1 ? 550 : baseFrame_ - heightOffset_;
        t = mdl::DialectShutter(e, us, line_, frame);
        mdl::WriteDialectExposure(*this, SensorWrite, BoardWord, e, t);
    } else {
        const mdl::DialectExposure& e = Newer() ? kExpo2New : kExpo2;
        t.lines = mdl::DialectLines(e, us, line_);
        const Timing y = Yarrow2Timing(t.lines, height_);
        t.shutter = y.shutter;
        t.frame = y.frame;
        mdl::WriteDialectExposure(*this, SensorWrite, BoardWord, e, t);
    }
    return t.lines;
}

HRESULT CYarrowSony::WriteGain(std::uint16_t gain) {
    if (family == Family::Yarrow1CX) {
        const int c = mdl::DialectGainCode(mdl::GainCode::Tenths, gain);
        S(0x3001, 1);
        S(0x3014, static_cast<std::uint16_t>(c & 0xFF));
        S(0x3015, static_cast<std::uint16_t>((c >> 8) & 3));
        S(0x3001, 0);
        return S_OK;
    }
    S(0x3014, static_cast<std::uint16_t>(mdl::DialectGainCode(mdl::GainCode::ThirdTenths, gain)));
    return S_OK;
}

HRESULT CYarrowSony::WriteBlackLevel(std::uint16_t value) {
    const std::uint32_t v = Deep() ? value : value * 16u;
    S(0x3001, 1);
    S(0x300A, static_cast<std::uint16_t>(v & 0xFF));
    S(0x300B, static_cast<std::uint16_t>((v >> 8) & 1));
    return S(0x3001, 0);
}

void CYarrowSony::WriteBitDepth(std::uint8_t deep) {
    if (Newer()) {
        cmosbus::Output(*this, 0, static_cast<std::uint16_t>(1 - (deep ? 1 : 0)));
        Pause(10);
        cmosbus::Output(*this, 1, deep);
    } else {
        Bw(0x0200, deep);
    }
    DevSetSpeed(Speed(), true);
}

HRESULT CYarrowSony::DevSetCG(std::uint8_t mode) {
    if (!isOpen()) return S_FALSE;
    Guard g(sequenceMutex);
    if (family == Family::Yarrow1CX) return S(0x3009, mode ? 0x11 : 0x01);
    return S(0x3009, mode ? 0x12 : 0x02);
}

void CYarrowSony::DevSetSpeed(std::uint16_t speed, bool force) {
    Guard g(sequenceMutex);
    if (!force && speed == link.SpeedLevel()) return;
    link.SetSpeedLevel(speed);
    WriteLineLength(speed);
    link.ExpoProcTime(true);
}

void CYarrowSony::DevSetSkip(int flag) {
    if (!skip_) return;
    Guard g(sequenceMutex);
    if ((flag != 0) == (skip_->SkipFlag() != 0)) return;
    skip_->SetSkipFlag(flag);
    if (Resolution() != 1 || !isOpen()) return;
    skip_->SelectDefectTable();
    ReadoutMode1(flag != 0);
    link.ExpoProcTime(true);
}

// ---- window ----

RECT* CYarrowSony::AlignRoi(RECT* out, const RECT* in) {
    if (!out) return out;
    if (!in) {
        *out = RECT{0, 0, 0, 0};
        return out;
    }
    std::uint32_t w = 0, h = 0;
    ResolutionSize(Resolution(), &w, &h);
    mdl::RoiGrid grid = spec.roiGrid;
    if (Newer()) grid.xAlign = grid.yAlign = 16;
    if (family == Family::Yarrow1CX && Resolution() == 1) grid.minWidth = grid.minHeight = 0;
    // Edges are held inside the frame, so a region rounded to the grid never outgrows the frame buffer.
    *out = mdl::AlignToGrid(*in, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h), grid);
    return out;
}

void CYarrowSony::ApplyRoi(const RECT* roi) {
    std::uint32_t w = 0, h = 0;
    ResolutionSize(Resolution(), &w, &h);
    RECT r{0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
    if (roi && (roi->left || roi->top || roi->right || roi->bottom)) r = *roi;
    WriteWindow(static_cast<std::uint32_t>(r.right - r.left), static_cast<std::uint32_t>(r.bottom - r.top),
                static_cast<std::uint32_t>(r.left), static_cast<std::uint32_t>(r.top));
}

void CYarrowSony::WriteWindow(std::uint32_t width, std::uint32_t height, std::uint32_t left,
                              std::uint32_t top) {
    Guard g(sequenceMutex);
    auto u = [](std::uint32_t v) { return static_cast<std::uint16_t>(v); };
    if (family == Family::Yarrow1CX) {
        width_ = width;
        height_ = height;
        if (Resolution() == 1) {
            Bw(0x8200, u(width));
            Bw(0x8400, u(height));
            Bw(0x8600, u(left + 9));
            Bw(0x8800, u(top + 14));
            widthOffset_ = heightOffset_ = 0;
        } else {
            S(0x3038, u((top + 8) & 0xFF));
            S(0x3039, u(((top + 8) >> 8) & 3));
            S(0x303A, u(height & 0xFF));
            S(0x303B, u((height >> 8) & 3));
            S(0x303C, u((left + 12) & 0xFF));
            S(0x303D, u(((left + 12) >> 8) & 7));
            S(0x303E, u(width & 0xFF));
            S(0x303F, u((width >> 8) & 7));
            Bw(0x8200, u(width));
            Bw(0x8400, u(height));
            Bw(0x8600, 5);
            Bw(0x8800, 0x12);
            widthOffset_ = 1280 > width ? 1280 - width : 0;
            heightOffset_ = 960 > height ? 960 - height : 0;
        }
        DevSetSpeed(Speed(), true);
        return;
    }
    if (family == Family::Yarrow2C) width_ = width;
    height_ = height;
    S(0x303C, u((top + 8) & 0xFF));
    S(0x303D, u(((top + 8) >> 8) & 7));
    S(0x303E, u(height & 0xFF));
    S(0x303F, u((height >> 8) & 7));
    S(0x3040, u((left + 12) & 0xFF));
    S(0x3041, u(((left + 12) >> 8) & 7));
    S(0x3042, u(width & 0xFF));
    S(0x3043, u((width >> 8) & 7));
    if (Newer()) {
        Bw(0xA200, u(width / 4));
        Bw(0xA400, u(height));
        Bw(0xA600, 1);
        Bw(0xA800, 0x0D);
    } else {
        Bw(0x8200, u(width));
        Bw(0x8400, u(height));
        Bw(0x8600, 0);
        Bw(0x8800, 0x0D);
    }
    DevSetSpeed(Speed(), true);
    if (Newer()) Flush();
}

// ---- trigger, flush, real-time, version, guide port ----

HRESULT CYarrowSony::Trigger(std::uint16_t n) {
    Guard g(sequenceMutex);
    if (Newer()) {
        if (n == 0xFFFF) {
            Bw(0x0A00, 0xFFFF);
        } else if (n == 0) {
            bSysInit(0);
            Pause(10);
            Bw(0x0A00, 0);
            Flush();
            bSysInit(3);
            Pause(10);
        } else {
            Bw(0x0A00, 0);
            Bw(0x0A00, n);
        }
        return S_OK;
    }
    Bw(0x0A00, 0);
    return Bw(0x0A00, n);
}

void CYarrowSony::SetTriggerMode() {
    Guard g(sequenceMutex);
    if (Newer()) {
        bSysInit(0);
        Pause(10);
        Trigger(triggerMode ? 0 : 0xFFFF);
        Flush();
        bSysInit(3);
    } else {
        Trigger(triggerMode ? 0 : 0xFFFF);
        Pause(20);
    }
    mdl::Plain(*this, usbproto::kReqCommit);
    Pause(30);
}

HRESULT CYarrowSony::Flush() {
    if (family != Family::Yarrow2C) return CCmosModel::Flush();
    if (!Newer()) return S_OK;
    Guard g(sequenceMutex);
    Bw(0xB200, 1);
    Pause(1);
    mdl::Plain(*this, usbproto::kReqCommit);
    Pause(30);
    Bw(0xB200, 0);
    Pause(1);
    return S_OK;
}

HRESULT CYarrowSony::DdrRealtime(bool on) {
    if (family != Family::Yarrow2C) return CCmosModel::DdrRealtime(on);
    Guard g(sequenceMutex);
    ddrRealtime = on ? 1 : 0;
    if (Newer()) Bw(0xB600, on ? 0 : 1);
    return S_OK;
}

HRESULT CYarrowSony::GetFpgaVersion(std::uint16_t* version) {
    if (!Newer()) return E_NOTIMPL;
    if (version) *version = revision_;
    return S_OK;
}

HRESULT CYarrowSony::ST4PlusGuide(std::uint8_t direction, std::uint32_t ms) {
    // Directions 0..3 pulse, 4 stops; any other value would choose another request code.
    if (!St4DirectionValid(direction)) return E_INVALIDARG;
    const std::uint64_t twice = 2ull * ms;
    if (twice / 30 > 0xFFFF) return E_INVALIDARG;
    const VendorRequest rq{kDirOut, static_cast<std::uint8_t>(usbproto::kReqSt4Base + direction),
                           static_cast<std::uint16_t>(twice / 30), static_cast<std::uint16_t>(twice % 30)};
    return VenReq(&rq, nullptr, 0, nullptr);
}

// ---- frames ----

int CYarrowSony::DevGrabFrame(FrameSlot& slot, std::uint32_t width, std::uint32_t height, const RECT* roi,
                              plat::Event* stop) {
    std::uint32_t w = 0, h = 0;
    if (!ReadSize(width, height, roi, &w, &h)) return kGrabFailed;
    const bool deepFormat = IsDeepPixelFormat(slot.pixelFormat);
    slot.image = slot.buffer;
    const int r =
        ReadFrame(slot, w * h * (deepFormat ? 2 : 1), family == Family::Yarrow1CX ? 0x8000 : 0x20000, stop);
    if (r != 1) return r;
    if (deepFormat && Newer())
        RotateWordsLeft4(reinterpret_cast<std::uint16_t*>(slot.buffer), static_cast<std::int32_t>(w),
                         static_cast<std::int32_t>(h));
    return 1;
}
