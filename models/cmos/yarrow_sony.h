// The Yarrow2 and Yarrow1CX models: sensors of the shutter-line kind (8-bit registers, a hold register, a
// shutter line counted back from the frame end) on CCmos boards that take sensor writes with the CCmos
// request codes and keep line length, frame length, trigger counter and output window in board words
// (request 0x0D). CYarrowSony holds what the three share; each model family adds its start-up, line
// lengths, window and exposure rule.
//
//   CYarrow2M    1920 x 1080 monochrome                                                yarrow2.cpp
//   CYarrow2C    1920 x 1080 colour, the Yarrow2 body on its board generation          yarrow2c.cpp
//   CYarrow1CX   1280 x 960 colour, 640 x 480 binned or skipped                        yarrow1cx.cpp
//
// Yarrow2C exists in two board generations, told apart by the revision read at open on product id 0x1367:
// from revision 0x300 sensor writes go through the board's sensor port words, the output window counts in
// units of 4 pixels on a 16-pixel grid, the line lengths differ, 12-bit samples arrive high bits first and
// the board has its own flush, real-time switch, trigger and bit-depth requests. The open chooses the
// generation once; the model's routines ask it.
#pragma once

#include "models/cmos/cmos_model.h"
#include "models/common/sensor_dialect.h"
#include "models/common/skip_link.h"

#include <cstddef>
#include <cstdint>

namespace yarrowsony {

extern const ModelSpec kSpecYarrow2M, kSpecYarrow2C, kSpecYarrow1CX;

// Start-up tables beside the shared sensor tables (sensor addresses; 0xFFFF sleeps).
extern const RegPair kYarrow2Mode[3];
extern const RegPair kYarrow2MLevel[8];
extern const RegPair kYarrow2CLevel[8];
extern const RegPair kYarrow2CPortMode[9]; // the newer Yarrow2C, through the sensor port
extern const RegPair kYarrow1CXFullMode[3];
extern const RegPair kYarrow1CXLevel[7];

// Exposure rules: the Yarrow2 line factor 66.5 (27 in integers on the newer Yarrow2C), the Yarrow1CX pixel
// rate of its full readout; the shutter registers 0x3020..0x3022 inside the hold register 0x3001.
extern const mdl::DialectExposure kExpo2, kExpo2Newer, kExpo1CX;

// Line lengths of the Yarrow2 boards per speed (doubled while high bit depth is in use).
extern const std::uint16_t kLine2[3], kLine2Newer[3];

constexpr std::uint16_t kReady = 0x327A;
constexpr std::uint16_t kNewGeneration = 0x300;

// Shutter line and frame length of a Yarrow2 exposure of `lines` lines in a window of `height` rows.
struct Timing {
    std::uint32_t shutter, frame;
};
Timing Yarrow2Timing(std::uint32_t lines, std::uint32_t height);

} // namespace yarrowsony

class CYarrowSony : public CCmosModel {
  public:
    // `cgLow`: the conversion-gain register's value in the low mode (0x10 more in the high one).
    CYarrowSony(const ModelSpec& spec, std::uint16_t cgLow, const ModelInfo* info, const plat::wchar16* id,
                PipelineLink& link, std::uint8_t* resolutionIndex);

    int DevGrabFrame(FrameSlot& slot, std::uint32_t width, std::uint32_t height, const RECT* roi,
                     plat::Event* stop) override;
    void DevSetSpeed(std::uint16_t speed, bool force) override;
    HRESULT DevSetCG(std::uint8_t mode) override;
    // The pipeline's start for the resolution asked for (the Yarrow2 models have one), then ResetHW.
    HRESULT StartCamera(int resolution) override;
    void StopCamera() override;

    // The trigger counter: register word 0x0A00 = 0, then n; the switch the CSonyCmos models share.
    HRESULT Trigger(std::uint16_t n) override;
    void SetTriggerMode() override;
    RECT* AlignRoi(RECT* out, const RECT* in) override;
    void ApplyRoi(const RECT* roi) override;
    HRESULT ST4PlusGuide(std::uint8_t direction, std::uint32_t ms) override;

    // The start: the model's sensor set-up, a 10 ms exposure and the trigger counter's start-up pulse.
    HRESULT ResetHW();
    virtual std::uint32_t WriteLineLength(std::uint16_t speed) = 0;
    virtual void WriteWindow(std::uint32_t width, std::uint32_t height, std::uint32_t left,
                             std::uint32_t top) = 0;
    // Shutter and frame length of `us`; the lines of the exposure.
    virtual std::uint32_t WriteExposure(std::uint32_t us) = 0;
    std::uint32_t LineLength();

  protected:
    // A sensor register write in the board's form: the sensor request (scrambled, acknowledged).
    virtual HRESULT Sensor(std::uint16_t address, std::uint16_t value);
    HRESULT Board(std::uint16_t reg, std::uint16_t value) { return cmosbus::Board(*this, reg, value); }
    HRESULT RunTable(const RegPair* table, std::size_t count, mdl::TableForm form);
    template <std::size_t N> HRESULT RunTable(const RegPair (&t)[N], mdl::TableForm form) {
        return RunTable(t, N, form);
    }
    // The model's sensor set-up of a start, up to the exposure; the first failure of a stopping table.
    virtual HRESULT StartSensor() = 0;
    // The grid regions align to; whether 12-bit samples arrive high bits first (rotated after the read).
    virtual mdl::RoiGrid Grid() const { return spec.roiGrid; }
    virtual bool SamplesHighBitsFirst() const { return false; }
    // Hold = 1, shutter, frame length (board words), hold = 0.
    void WriteTiming(const mdl::DialectExposure& rule, const mdl::DialectTiming& t);
    std::uint16_t CGValue() const {
        return static_cast<std::uint16_t>(cgLow_ | (link.ContextCG() ? 0x10 : 0));
    }
    std::uint32_t WriteExposureLines(std::uint32_t us) override { return WriteExposure(us); }
    HRESULT WriteBlackLevel(std::uint16_t value) override;
    // Readout word 0x0200 = the depth flag, then the speed again.
    void WriteBitDepth(std::uint8_t deep) override;
    void SoftReset() { Sensor(0x3003, 1); }
    void StartStream();

    std::uint32_t line_;
    std::uint32_t width_, height_; // the last window written

  private:
    std::uint16_t cgLow_;
};

// ---- Yarrow2M and Yarrow2C: 1920 x 1080, one resolution ----
class CYarrow2 : public CYarrowSony {
  public:
    CYarrow2(const ModelSpec& spec, const ModelInfo* info, const plat::wchar16* id, PipelineLink& link,
             std::uint8_t* resolutionIndex);
    std::uint32_t WriteLineLength(std::uint16_t speed) override;
    void WriteWindow(std::uint32_t width, std::uint32_t height, std::uint32_t left,
                     std::uint32_t top) override;
    std::uint32_t WriteExposure(std::uint32_t us) override;

  protected:
    HRESULT WriteGain(std::uint16_t gain) override;
    // What a board generation sets: line lengths per speed, the exposure rule, the words written before the
    // line length, the output window and what follows a window.
    virtual const std::uint16_t* LineLengths() const { return yarrowsony::kLine2; }
    virtual const mdl::DialectExposure& ExposureRule() const { return yarrowsony::kExpo2; }
    virtual void BeforeLineLength() {}
    virtual void OutputWindow(std::uint32_t width, std::uint32_t height);
    virtual void AfterWindow() {}
};

class CYarrow2M final : public CYarrow2 {
  public:
    CYarrow2M(const ModelInfo* info, const plat::wchar16* id, PipelineLink& link, std::uint8_t* resolution);

  protected:
    HRESULT StartSensor() override;
};

class CYarrow2C final : public CYarrow2 {
  public:
    CYarrow2C(const ModelInfo* info, const plat::wchar16* id, PipelineLink& link, std::uint8_t* resolution);

    // Reads the revision (product id 0x1367 only), chooses the board generation and waits for its ready
    // answer.
    HRESULT DevOpenUSB() override;
    HRESULT Trigger(std::uint16_t n) override;
    void SetTriggerMode() override;
    HRESULT Flush() override;
    HRESULT DdrRealtime(bool on) override;
    HRESULT GetFpgaVersion(std::uint16_t* version) override;

    // The revision read at open (0 on product id 0x10FE); true from revision 0x300.
    std::uint16_t HardwareRevision() const { return revision_; }
    bool OnNewerBoard() const;

  protected:
    HRESULT Sensor(std::uint16_t address, std::uint16_t value) override;
    HRESULT StartSensor() override;
    mdl::RoiGrid Grid() const override;
    bool SamplesHighBitsFirst() const override;
    void WriteBitDepth(std::uint8_t deep) override;
    const std::uint16_t* LineLengths() const override;
    const mdl::DialectExposure& ExposureRule() const override;
    void BeforeLineLength() override;
    void OutputWindow(std::uint32_t width, std::uint32_t height) override;
    void AfterWindow() override;

  private:
    // What one board generation does differently, and the two generations (yarrow2c.cpp).
    class Generation;
    class OlderBoard;
    class NewerBoard;
    static const Generation& Older();
    static const Generation& Newer();

    const Generation* generation_;
    std::uint16_t revision_ = 0;
};

// ---- Yarrow1CX: 1280 x 960, a 640 x 480 readout that bins or skips ----
class CYarrow1CX final : public CYarrowSony {
  public:
    CYarrow1CX(const ModelInfo* info, const plat::wchar16* id, PipelineLink& link, std::uint8_t* resolution,
               SkipLink& skip);
    // Binned (0) or skipped (nonzero) readout of resolution 1.
    void DevSetSkip(int flag);
    std::uint32_t WriteLineLength(std::uint16_t speed) override;
    void WriteWindow(std::uint32_t width, std::uint32_t height, std::uint32_t left,
                     std::uint32_t top) override;
    std::uint32_t WriteExposure(std::uint32_t us) override;

  protected:
    HRESULT StartSensor() override;
    HRESULT WriteGain(std::uint16_t gain) override;
    // The binned or skipped readout has no minimum size.
    mdl::RoiGrid Grid() const override;

  private:
    bool Skipping() const { return skip_.SkipFlag() != 0; }
    void ReadoutMode1(bool skip);

    SkipLink& skip_;
    std::uint32_t baseFrame_ = 1100, heightOffset_ = 0, widthOffset_ = 0;
};
