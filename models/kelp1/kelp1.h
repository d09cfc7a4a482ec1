// The Kelp1 line: cooled 4640 x 3506 cameras on a CSonyCmos board in two revisions. The V3 board
// (CKelp1CV3, CKelp1MV3) keeps an FPGA version, sends 68-byte trailers from version 0x300 and places its
// FPGA registers differently from the older board (CKelp1C, CKelp1M), which ends each frame with a
// 4-byte footer.
#pragma once

#include "models/common/sony_model.h"

#include <atomic>

namespace kelp1 {

extern const ResolutionEntry kResolutions[3];
extern const std::int32_t kFrameRates[3];

// Sensor-address tables of the line.
extern const RegPair kSingleTriggerTable[15];     // V3 single-frame trigger
extern const RegPair kLongExposureTable[12];      // set-up of one exposure longer than 5 s
constexpr std::size_t kLongExposureStopCount = 8; // the entries that end a long exposure

// Line lengths (HMAX) of a speed level: resolution 0 in 16-bit / 8-bit mode, resolution 1 in 16-bit /
// 8-bit mode, resolution 2; for the USB 3 and USB 2 connections.
struct HmaxRow {
    std::uint32_t res0Deep, res0, res1Deep, res1, res2;
};
extern const HmaxRow kHmaxV3[4][2]; // [speed][0: USB 3, 1: USB 2]
extern const HmaxRow kHmaxOld[4][2];

// Readout registers A, B, C, D (register words 0xA200, 0xA400, 0xA600, 0xA800) of a fixed window; D
// differs in the long-exposure readout.
struct Readout {
    std::uint16_t a, b, c, d, dLong;
};
// The readout of a window at resolution 0 in 8-bit mode: A = w >> aShift, B = h + 20, C = x / cDivisor +
// cOffset; sensor 0x02DC = y + rowStart and 0x02DD = h + y + rowEnd (their long-exposure values apart);
// the V3 board also writes sensor 0x0209 = h + 80.
struct WindowReadout {
    std::uint16_t aShift, cDivisor, cOffset, d, dLong;
    std::uint16_t rowStart, rowStartLong, rowEnd, rowEndLong;
    bool writes0209;
};

// Register-word layout of a board revision.
struct BoardLayout {
    bool v3;
    std::uint16_t hmaxReg;    // 0x4200 (V3) or 0x8000
    std::uint16_t vmaxLowReg; // 0x4100 (V3) or 0x5000
    std::uint32_t vmaxPad;    // frame length beyond the window height: 303 (V3) or 101
    double tickMHz;           // trailer tick clock
    const HmaxRow (*hmax)[2];
    Readout full16, bin2, bin3; // resolution 0 in 16-bit mode, resolutions 1 and 2
    WindowReadout window;       // resolution 0 in 8-bit mode
};

} // namespace kelp1

class CKelp1 : public CSonyModel {
  public:
    CKelp1(const ModelSpec& spec, const kelp1::BoardLayout& layout, const ModelInfo* info,
           const plat::wchar16* id, PipelineLink& link, std::uint8_t* resolutionIndex);

    int DevGrabFrame(FrameSlot& slot, std::uint32_t width, std::uint32_t height, const RECT* roi,
                     plat::Event* stop) override;
    void StopCamera() override;

    HRESULT GetTemperature(std::int16_t* temperature) override;
    HRESULT GetFpgaVersion(std::uint16_t* version) override;

    bool LongExposure() const { return longExposure_.load(); }
    // Bytes of image data one frame of the current resolution carries (before a 16-bit doubling).
    std::uint32_t ImageBytes(std::uint32_t width, std::uint32_t height, const RECT* roi) const;

    const kelp1::BoardLayout& layout;

  protected:
    void WriteLineLength(std::uint16_t speed) override;
    HRESULT WriteExposure(std::uint32_t us) override;
    HRESULT WriteGain(std::uint16_t gain) override;
    HRESULT WriteBlackLevel(std::uint16_t value) override;
    void WriteWindow(std::uint16_t w, std::uint16_t h, std::uint16_t x, std::uint16_t y) override;
    bool FullFrameOnly() const override { return Deep() || Resolution() != 0; }

    // Board-specific window (long: the long-exposure readout).
    virtual void WriteWindowOf(std::uint16_t w, std::uint16_t h, std::uint16_t x, std::uint16_t y,
                               bool longExposure) = 0;
    // Binning mode and window of the current resolution.
    void ModeSetup();
    // The readout registers of a window (long: the long-exposure readout); the lines of the frame, or the
    // window's height at a resolution the board has no readout for.
    std::uint32_t WriteReadout(std::uint16_t w, std::uint16_t h, std::uint16_t x, std::uint16_t y, bool lng);
    // Gain and black level as the context holds them.
    void RestoreGainAndBlack();
    HRESULT LongExposureSetup(std::uint16_t a, std::uint32_t us);
    // Row width the footer moves the image by.
    std::uint32_t RowWidth(std::uint32_t width, const RECT* roi) const;
    virtual void DataProcess_PSV(FrameSlot& slot, std::uint32_t bytes, std::uint32_t rowWidth) = 0;
    // Bytes the board sends after the image: V3 68 from FPGA version 0x300, else 20; older board 4.
    virtual std::uint32_t TrailerBytes() const = 0;

    // True for a frame that `arrived` (tick) before LongExposureSetup armed the long exposure or sooner than
    // half of the shortest exposure written since after: the set-up's own 1 ms frame, which a board may still
    // send although its output was off, never the long exposure's. That comes no sooner than the whole
    // exposure after the arm, or, when the application changed the exposure while it ran, no sooner than the
    // shorter of the two (a board that takes the new one at once ends it there or starts it afresh). Sequence
    // lock held.
    bool SetupFrameOfLongExposure(std::uint32_t arrived) const;

    std::atomic<bool> longExposure_{false};
    std::uint32_t longArmTick_ = 0; // tick just before the long exposure's frame count was written
    std::uint32_t longArmUs_ = 0;   // the exposure armed then, or a shorter one written since (sequence lock)
};

// The V3 board.
class CKelp1V3 : public CKelp1 {
  public:
    using CKelp1::CKelp1;
    HRESULT Trigger(std::uint16_t n) override;
    HRESULT Flush() override;
    HRESULT DdrRealtime(bool on) override;
    bool HasReload() override { return fpgaVersion_ >= 0x300; }
    HRESULT Reload() override;
    HRESULT GetFpgaVersion(std::uint16_t* version) override;

  protected:
    HRESULT ResetHW() override;
    void WriteBitDepth(std::uint8_t deep) override;
    void WriteWindowOf(std::uint16_t w, std::uint16_t h, std::uint16_t x, std::uint16_t y,
                       bool longExposure) override;
    void DataProcess_PSV(FrameSlot& slot, std::uint32_t bytes, std::uint32_t rowWidth) override;
    std::uint32_t TrailerBytes() const override { return fpgaVersion_ >= 0x300 ? kTrailer68 : 20; }
};

// The older board. `mono` selects the copies of CKelp1M, which differ in what they report.
class CKelp1Old : public CKelp1 {
  public:
    CKelp1Old(const ModelSpec& spec, bool mono, const ModelInfo* info, const plat::wchar16* id,
              PipelineLink& link, std::uint8_t* resolutionIndex);
    HRESULT Trigger(std::uint16_t n) override;

  protected:
    HRESULT ResetHW() override;
    void WriteBitDepth(std::uint8_t deep) override;
    void WriteWindowOf(std::uint16_t w, std::uint16_t h, std::uint16_t x, std::uint16_t y,
                       bool longExposure) override;
    void DataProcess_PSV(FrameSlot& slot, std::uint32_t bytes, std::uint32_t rowWidth) override;
    std::uint32_t TrailerBytes() const override { return 4; }

    bool mono_;
};

namespace kelp1 {
extern const ModelSpec kSpecCV3, kSpecMV3, kSpecC, kSpecM;
extern const BoardLayout kLayoutV3, kLayoutOld;
} // namespace kelp1

class CKelp1CV3 final : public CKelp1V3 {
  public:
    CKelp1CV3(const ModelInfo* info, const plat::wchar16* id, PipelineLink& link,
              std::uint8_t* resolutionIndex)
        : CKelp1V3(kelp1::kSpecCV3, kelp1::kLayoutV3, info, id, link, resolutionIndex) {}
};
class CKelp1MV3 final : public CKelp1V3 {
  public:
    CKelp1MV3(const ModelInfo* info, const plat::wchar16* id, PipelineLink& link,
              std::uint8_t* resolutionIndex)
        : CKelp1V3(kelp1::kSpecMV3, kelp1::kLayoutV3, info, id, link, resolutionIndex) {}
};
class CKelp1C final : public CKelp1Old {
  public:
    CKelp1C(const ModelInfo* info, const plat::wchar16* id, PipelineLink& link, std::uint8_t* resolutionIndex)
        : CKelp1Old(kelp1::kSpecC, false, info, id, link, resolutionIndex) {}
};
class CKelp1M final : public CKelp1Old {
  public:
    CKelp1M(const ModelInfo* info, const plat::wchar16* id, PipelineLink& link, std::uint8_t* resolutionIndex)
        : CKelp1Old(kelp1::kSpecM, true, info, id, link, resolutionIndex) {}
};
