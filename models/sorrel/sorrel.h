// The Sorrel line: ten models on CSonyCmos boards whose FPGA sits between USB and the sensor. The sensor is
// programmed through the firmware's I2C bridge (request 0x26 writes, 0x27 reads), the FPGA through register
// words (line length, frame length, readout mode, output window, trigger counter). CSorrel holds what the
// line shares (exposure as shutter line and frame length, logarithmic gain, black level, trigger, frame
// read, restart, temperature, region of interest); each model family adds its start-up sequence, line
// lengths and window registers.
//
//   CSorrel1CV2, CSorrel1MV2, CSorrel1M, CSorrel1C   3040 x 2048, 14 bits, full and 2 x 2 binned readout
//   CSorrel2C                                         1280 x 960, 12 bits, full and 640 x 480 bin or skip
//   CSorrel3C, CSorrel4M, CSorrel4C                   1920 x 1080, 12 bits
//   CSorrel5M, CSorrel5C                              720 x 540, 12 bits, own thermometer
#pragma once

#include "models/common/sensor_dialect.h"
#include "models/common/skip_link.h"
#include "models/common/sony_model.h"

#include <atomic>
#include <cstdint>

namespace sorrel {

constexpr std::uint8_t kReqSensorReset = 0x25; // Sorrel1 boards: plain OUT, not acknowledged
constexpr std::uint8_t kReqSensorWrite = 0x26;
constexpr std::uint8_t kReqSensorRead = 0x27;

// Sensor register write through the bridge: address and value scrambled, acknowledged.
HRESULT SensorWrite(CUsb& d, std::uint16_t address, std::uint16_t value);
// Sensor register read (bReadSonyI2C): IN 0x27 with the plain address; byte 0 the value, byte 1 the status
// (8 = success). A failed transfer leaves both outputs 0.
HRESULT ReadSensorI2C(CUsb& d, std::uint16_t address, std::uint8_t* value, std::uint8_t* status);

enum class Thermometer { None, Board, Sensor };

// What the line's shared routines need of a model besides ModelSpec.
struct LineSpec {
    mdl::DialectExposure exposure;
    std::uint16_t frameExtra; // nominal frame length = window height + this
    mdl::GainCode gainCode;
    std::uint16_t gainLow, gainHigh; // gainHigh 0: one 16-bit write of the code to gainLow
    std::uint8_t gainHighMask;
    bool gainHold;
    std::uint16_t blackLow, blackHigh;
    std::uint8_t blackHighMask;
    std::uint16_t standbyReg;  // written 1 by the stop
    std::uint32_t stopSleepMs; // after it
    Thermometer thermometer;
    bool binnedNoMinimum; // the binned readout's region has no minimum size
};

// The constants of every model: model data of the catalog's classes.
extern const ModelSpec kSorrel1CV2, kSorrel1MV2, kSorrel1M, kSorrel1C, kSorrel2C, kSorrel3C, kSorrel4M,
    kSorrel4C, kSorrel5M, kSorrel5C;
extern const LineSpec kLineSorrel1V2, kLineSorrel1, kLineSorrel2C, kLineSorrel3C, kLineSorrel4, kLineSorrel5;

// Start-up tables (sensor addresses, 0xFFFF sleeps).
extern const RegPair kSorrel1InitA[88];
extern const RegPair kSorrel1InitB[8];
extern const RegPair kSorrel1FullReadout[4];
extern const RegPair kSorrel1BinnedReadout[6];
extern const RegPair kSorrel2CStart[6];
extern const RegPair kSorrel3CInit[7];
extern const RegPair kSorrel4ReadoutDeep[5];
extern const RegPair kSorrel4Readout8[5];
extern const RegPair kSorrel34Closing[5];
extern const RegPair kSorrel5InitA[4];
extern const RegPair kSorrel5InitB[8];

} // namespace sorrel

class CSorrel : public CSonyModel {
  public:
    // `resolutionIndex` is the pipeline helper's resolution-index byte; `link` is not called during
    // construction.
    CSorrel(const ModelSpec& spec, const sorrel::LineSpec& line, const ModelInfo* info,
            const plat::wchar16* id, PipelineLink& link, std::uint8_t* resolutionIndex);

    const sorrel::LineSpec& line;

    int DevGrabFrame(FrameSlot& slot, std::uint32_t width, std::uint32_t height, const RECT* roi,
                     plat::Event* stop) override;
    void StopCamera() override;

    HRESULT Trigger(std::uint16_t n) override;
    void SetTriggerMode() override;
    HRESULT GetTemperature(std::int16_t* temperature) override;
    HRESULT GetFpgaVersion(std::uint16_t* version) override;
    RECT* AlignRoi(RECT* out, const RECT* in) override;

    // Streaming was started (StartCamera succeeded) and not stopped since.
    bool Started() const { return started_; }
    std::uint16_t WindowHeight() const { return windowHeight_; }
    // Shutter and frame length the exposure rule gives for `us` at the current line length and window.
    mdl::DialectTiming Timing(std::uint32_t us) const;
    // Bytes of a frame read (image and 4 trailer bytes); 0 for a region that is empty, inverted or larger
    // than the sensor. Packet size of the read.
    std::uint32_t FrameBytes(std::uint32_t width, std::uint32_t height, const RECT* roi,
                             std::uint8_t format) const;
    virtual std::uint32_t PacketSizeFor(std::uint32_t width) const;
    // The gain code written for `percent`.
    int GainCode(std::uint16_t percent) const { return mdl::DialectGainCode(line.gainCode, percent); }

  protected:
    // Runs the model's start-up sequence for the whole resolution and records whether streaming started.
    HRESULT ResetHW() final;
    // The model's start-up sequence with the readout mode written for window `w`: the resolution's at a
    // start, the one being read at a restart for a new bit depth.
    virtual HRESULT StartSensor(const Window& w) = 0;
    virtual std::uint32_t NominalFrameLength() const { return windowHeight_ + line.frameExtra; }
    // The black-level register value of a level prepared by the pipeline.
    virtual std::uint16_t BlackLevelValue(std::uint16_t level) const;
    // The restart for a new bit depth re-applies the exposure before the gain.
    virtual bool ExposureBeforeGain() const { return false; }

    HRESULT WriteExposure(std::uint32_t us) override;
    HRESULT WriteGain(std::uint16_t gain) override;
    HRESULT WriteBlackLevel(std::uint16_t value) override;
    void WriteBitDepth(std::uint8_t deep) override;

    HRESULT Sensor(std::uint16_t address, std::uint16_t value) {
        return sorrel::SensorWrite(*this, address, value);
    }
    // A value split over two sensor registers: bits 0..7 to `lowReg`, bits 8 and up (masked) to `highReg`;
    // the second write's result.
    HRESULT SensorSplit(std::uint16_t lowReg, std::uint16_t highReg, std::uint32_t value,
                        std::uint8_t highMask) {
        Sensor(lowReg, static_cast<std::uint16_t>(value & 0xFF));
        return Sensor(highReg, static_cast<std::uint16_t>((value >> 8) & highMask));
    }
    HRESULT RunSensorTable(const RegPair* table, std::size_t count, mdl::TableForm form);
    template <std::size_t N> HRESULT RunSensorTable(const RegPair (&t)[N], mdl::TableForm form) {
        return RunSensorTable(t, N, form);
    }
    // Conversion gain is on in the active context (the default without one).
    bool CG() const;
    // Starts continuous delivery unless the trigger-mode byte is set.
    HRESULT StartDelivery();

    std::atomic<bool> started_{false};
    std::uint16_t windowHeight_;
};

// ---- Sorrel1: full readout (index 0) and the sensor's 2 x 2 binned readout (index 1) ----
class CSorrel1 : public CSorrel {
  public:
    CSorrel1(const ModelSpec& spec, const sorrel::LineSpec& line, const ModelInfo* info,
             const plat::wchar16* id, PipelineLink& link, std::uint8_t* resolutionIndex);

  protected:
    HRESULT StartSensor(const Window& w) override;
    void WriteReadoutMode(const Window& w);
    void WriteLineLength(std::uint16_t speed) override;
    void WriteWindow(std::uint16_t w, std::uint16_t h, std::uint16_t x, std::uint16_t y) override;
    std::uint32_t NominalFrameLength() const override;
    std::uint16_t BlackLevelValue(std::uint16_t level) const override;

    std::uint16_t fullWidth_ = 3040, fullHeight_ = 2048, binnedWidth_ = 1520, binnedHeight_ = 1024;
};
class CSorrel1CV2 final : public CSorrel1 {
  public:
    CSorrel1CV2(const ModelInfo* i, const plat::wchar16* id, PipelineLink& l, std::uint8_t* r)
        : CSorrel1(sorrel::kSorrel1CV2, sorrel::kLineSorrel1V2, i, id, l, r) {}
};
class CSorrel1MV2 final : public CSorrel1 {
  public:
    CSorrel1MV2(const ModelInfo* i, const plat::wchar16* id, PipelineLink& l, std::uint8_t* r)
        : CSorrel1(sorrel::kSorrel1MV2, sorrel::kLineSorrel1V2, i, id, l, r) {}
};
class CSorrel1M final : public CSorrel1 {
  public:
    CSorrel1M(const ModelInfo* i, const plat::wchar16* id, PipelineLink& l, std::uint8_t* r)
        : CSorrel1(sorrel::kSorrel1M, sorrel::kLineSorrel1, i, id, l, r) {}
};
class CSorrel1C final : public CSorrel1 {
  public:
    CSorrel1C(const ModelInfo* i, const plat::wchar16* id, PipelineLink& l, std::uint8_t* r)
        : CSorrel1(sorrel::kSorrel1C, sorrel::kLineSorrel1, i, id, l, r) {}
};

// ---- Sorrel2C: full readout and a 640 x 480 readout that bins or skips ----
class CSorrel2C final : public CSorrel {
  public:
    CSorrel2C(const ModelInfo* info, const plat::wchar16* id, PipelineLink& link,
              std::uint8_t* resolutionIndex, SkipLink& skip);
    HRESULT DevSetCG(std::uint8_t mode) override;
    // The skip setting (0 bins, nonzero skips) of the 640 x 480 readout.
    void DevSetSkip(int skip);
    std::uint32_t PacketSizeFor(std::uint32_t width) const override;

  protected:
    HRESULT StartSensor(const Window& w) override;
    void WriteReadoutMode(const Window& w);
    void WriteBinnedGroup();
    HRESULT ApplySkipMode();
    void WriteLineLength(std::uint16_t speed) override;
    void WriteWindow(std::uint16_t w, std::uint16_t h, std::uint16_t x, std::uint16_t y) override;
    std::uint32_t NominalFrameLength() const override;
    bool ExposureBeforeGain() const override { return true; }

    SkipLink& skip_;
};

// ---- Sorrel3C and Sorrel4: 1920 x 1080, switchable conversion gain ----
class CSorrel34 : public CSorrel {
  public:
    CSorrel34(const ModelSpec& spec, const sorrel::LineSpec& line, bool sorrel4, const ModelInfo* info,
              const plat::wchar16* id, PipelineLink& link, std::uint8_t* resolutionIndex);
    HRESULT DevSetCG(std::uint8_t mode) override;

  protected:
    HRESULT StartSensor(const Window& w) override;
    void WriteReadoutMode(const Window& w);
    void WriteLineLength(std::uint16_t speed) override;
    void WriteWindow(std::uint16_t w, std::uint16_t h, std::uint16_t x, std::uint16_t y) override;

    bool sorrel4_;
};
class CSorrel3C final : public CSorrel34 {
  public:
    CSorrel3C(const ModelInfo* i, const plat::wchar16* id, PipelineLink& l, std::uint8_t* r)
        : CSorrel34(sorrel::kSorrel3C, sorrel::kLineSorrel3C, false, i, id, l, r) {}
};
class CSorrel4M final : public CSorrel34 {
  public:
    CSorrel4M(const ModelInfo* i, const plat::wchar16* id, PipelineLink& l, std::uint8_t* r)
        : CSorrel34(sorrel::kSorrel4M, sorrel::kLineSorrel4, true, i, id, l, r) {}
};
class CSorrel4C final : public CSorrel34 {
  public:
    CSorrel4C(const ModelInfo* i, const plat::wchar16* id, PipelineLink& l, std::uint8_t* r)
        : CSorrel34(sorrel::kSorrel4C, sorrel::kLineSorrel4, true, i, id, l, r) {}
};

// ---- Sorrel5: 720 x 540, bit depth changed without a restart, the sensor's own thermometer ----
class CSorrel5 : public CSorrel {
  public:
    CSorrel5(const ModelSpec& spec, std::uint16_t windowRow, const ModelInfo* info, const plat::wchar16* id,
             PipelineLink& link, std::uint8_t* resolutionIndex);
    HRESULT GetTemperature(std::int16_t* temperature) override;
    // Tenths of a degree of a raw thermometer reading: (246.312 - raw x 0.304) x 10, truncated.
    static std::int16_t TemperatureOf(std::uint32_t raw);

  protected:
    HRESULT StartSensor(const Window& w) override;
    void WriteReadoutMode();
    void WriteDepthRegisters();
    void WriteLineLength(std::uint16_t speed) override;
    void WriteWindow(std::uint16_t w, std::uint16_t h, std::uint16_t x, std::uint16_t y) override;
    void WriteBitDepth(std::uint8_t deep) override;
    std::uint16_t BlackLevelValue(std::uint16_t level) const override { return level; }

    std::uint16_t windowRow_; // register word 0xA800 of the window
};
class CSorrel5M final : public CSorrel5 {
  public:
    CSorrel5M(const ModelInfo* i, const plat::wchar16* id, PipelineLink& l, std::uint8_t* r)
        : CSorrel5(sorrel::kSorrel5M, 12, i, id, l, r) {}
};
class CSorrel5C final : public CSorrel5 {
  public:
    CSorrel5C(const ModelInfo* i, const plat::wchar16* id, PipelineLink& l, std::uint8_t* r)
        : CSorrel5(sorrel::kSorrel5C, 11, i, id, l, r) {}
};
