// The cooled board shared by the Kelp3, Kelp4 and Dune lines (CKelp3C, CKelp3M, CKelp4C, CDune1C, CDune1M,
// CDune2C): an FPGA between the USB controller and the sensor that forwards sensor writes through a paged
// bridge (register word 0x1000 + page, value (address << 8) | data), crops the window, times frames longer
// than the sensor's frame counter, streams 0x80000-byte packets on IN endpoint 1 with a 68-byte trailer
// (180 MHz tick count), and drives the cooler, the fan and the anti-dew heater.
//
// CDuneBoard is the board's driver written once: exposure (frame length VMAX, shutter line SHS, frame timer
// T), gain codes, conversion gain, black level, low noise, readout depth, cooling and heater, window,
// trigger, stop and the frame reader. A model is its constants (DuneSpec, ModelSpec and the tables of
// dune_board_data.cpp) and the routines its group gives: the window, the line length and the trigger.
#pragma once

#include "models/common/helper_defaults.h"
#include "models/common/sony_model.h"

#include <cstddef>
#include <cstdint>

namespace dune {

// The groups of models whose routines differ.
enum class Group : std::uint8_t { Kelp3, Kelp4C, Dune1, Dune2C };

// A register table of the board (register words; 0xFFFF sleeps).
struct Table {
    const RegPair* rows;
    std::size_t count;
};

// Line lengths in exposure-clock ticks: [speed 0..2][0 USB 3.0, 1 USB 2.0][resolution 0..2][0 8-bit, 1
// 16-bit][0 normal, 1 low noise]. On Dune1 the full-resolution entries are the base of the width rule.
using LineTable = std::uint16_t[3][2][3][2][2];

struct DuneSpec {
    Group group;
    std::uint32_t vmaxMargin; // frame length beyond the window height
    std::uint8_t shsAddress;  // page 0 address of the shutter line's low byte (high bits at + 1)
    std::uint16_t openValue;  // register word 0x0400 after the ready poll
    Table startup;            // first step of every start (stopping form)
    Table full[4];            // full-resolution readout: [(16-bit ? 0 : 2) + (low noise ? 1 : 0)]
    Table bin[2];             // bin 2, bin 3
    const LineTable* lines;
    std::uint8_t sensorBits; // 16 or 14: scaling of an 8-bit black level
    std::uint8_t triggerP;   // page 0 address of the trigger mode register
    std::uint8_t triggerQ;   // page 1 address of the trigger start register
    bool triggerSleep;       // 100 ms after Q on the long-exposure path
};

// The cooler-start table of every model.
extern const RegPair kCoolerStart[7];

// Page-0..0x0A bridge write as a register pair.
constexpr RegPair Bridge(std::uint8_t page, std::uint8_t address, std::uint8_t data) {
    return RegPair{static_cast<std::uint16_t>(0x1000 + page),
                   static_cast<std::uint16_t>((address << 8) | data)};
}

// ---- arithmetic of the board, exact as the devices expect it ----

// Sensor gain code of a gain in percent: (u16) trunc(4095 - 409500.0 / g). A gain of 0 has no code (false).
bool GainCode(std::uint16_t percent, std::uint16_t* code);

// The seven values of an exposure write.
struct Exposure {
    std::uint32_t lines; // exposure lines after the rule's minimum
    std::uint32_t shs;
    std::uint32_t vmax;
    std::uint64_t timer; // T, modulo 2^64
};
// Exposure of `us` microseconds in a window of `height` lines at line length `hmax`, resolution `index`.
Exposure ExposureFor(Group group, std::uint32_t us, std::uint32_t hmax, std::uint32_t height,
                     std::uint32_t vmaxMargin, std::uint8_t index, bool lowNoise);
// Exposure clock in ticks per microsecond.
constexpr std::uint32_t ExposureClock(Group g, bool lowNoise) {
    return g == Group::Dune2C && lowNoise ? 36 : 72;
}

// Line register and block count of the frame geometry of a w x h window.
struct Geometry {
    std::uint16_t line;  // register word 0x5A00
    std::uint32_t total; // 1024-byte blocks of the frame: 0x5C00 low, 0x5E00 high half
};
Geometry GeometryFor(std::uint16_t w, std::uint16_t h, bool deep);

// The Dune1 full-resolution line length of a window `width` wide: max(32 + trunc(width x c / 9568), floor).
std::uint32_t Dune1LineLength(std::uint32_t width, std::uint32_t base, bool deep, bool lowNoise);

// The black-level word the sensor receives: unchanged in 16-bit readout, else v x 2^(b-8) + 2^(b-9).
std::uint32_t BlackLevelWord(std::uint16_t v, bool deep, std::uint8_t sensorBits);

// Temperature in 0.1 degC of the raw register; false for a reading at or below -2730.0 degC.
bool TemperatureOf(std::uint16_t raw, std::int16_t* tenths);

// Heater level code of register word 0x2700.
std::uint16_t HeaterCode(std::uint16_t level);

// The pipeline helper's construction and defaults of a model of the board: the common ones with heater
// level 4 (every model of the board has the heater).
HelperDefaults HelperDefaultsOf(const ModelSpec& spec, std::uint64_t flags);

constexpr double kTickMHz = 180.0;
constexpr std::uint32_t kTrailerBytes = 68;
constexpr std::uint32_t kPacketSize = 0x80000;
constexpr std::uint32_t kLongExposureUs = 5000000;

} // namespace dune

class CDuneBoard : public CSonyModel {
  public:
    CDuneBoard(const ModelSpec& spec, const dune::DuneSpec& board, const ModelInfo* info,
               const plat::wchar16* id, PipelineLink& link, std::uint8_t* resolutionIndex);

    const dune::DuneSpec& board;

    // The pipeline helper's construction and defaults (the heater level of the board).
    static HelperDefaults HelperDefaultsOf(const ModelSpec& s, std::uint64_t flags) {
        return dune::HelperDefaultsOf(s, flags);
    }

    // ---- the device side of the pipeline helper's slots ----
    HRESULT DevOpenUSB() override;
    int DevGrabFrame(FrameSlot& slot, std::uint32_t width, std::uint32_t height, const RECT* roi,
                     plat::Event* stop) override;
    HRESULT DevSetCG(std::uint8_t mode) override;
    // After the context's low-noise flag changed.
    virtual HRESULT DevSetLowNoise() = 0;
    HRESULT DevSetFan(std::uint16_t level) override;
    HRESULT DevSetTEC(bool on) override;
    HRESULT DevSetTECTarget(std::int16_t target) override;
    HRESULT DevSetHeat(std::uint16_t level);
    std::uint16_t DevGetHeatMax() const { return 4; }
    void DevDefaultPreset(PresetRecord* preset) const override;
    void StopCamera() override;

    // ---- transport operations the board replaces ----
    HRESULT Trigger(std::uint16_t n) override;
    HRESULT GetTemperature(std::int16_t* temperature) override;
    HRESULT GetFpgaVersion(std::uint16_t* version) override;
    bool HasReload() override { return true; }
    void ApplyRoi(const RECT* roi) override;
    HRESULT bEnableTEC(std::uint8_t on) override;

    // ---- state ----
    // Low noise is in force with the context's flag, and while no context exists.
    bool LowNoise() const { return !link.HasContext() || link.ContextLowNoise(); }
    // The conversion-gain mode in force: the context's, else the model's default.
    std::uint8_t ConversionGain() const { return link.HasContext() ? link.ContextCG() : spec.cgDefault; }
    // The board's frame geometry write.
    void WriteFrameGeometry(std::uint16_t w, std::uint16_t h);
    // Page `page` address `address` := data.
    HRESULT Page(std::uint8_t page, std::uint8_t address, std::uint8_t data);

  protected:
    // A start programs the whole window of the resolution.
    HRESULT ResetHW() final { return StartSensor(ResolutionWindow()); }
    // The start-up sequence with the readout mode written for window `w`.
    virtual HRESULT StartSensor(const Window& w);
    HRESULT WriteExposure(std::uint32_t us) override;
    HRESULT WriteGain(std::uint16_t gain) override;
    HRESULT WriteBlackLevel(std::uint16_t value) override;
    void WriteBitDepth(std::uint8_t deep) override;
    void WriteLineLength(std::uint16_t speed) override;

    // Binning mode and readout table of the current resolution, then window `w`: the resolution's at a
    // start, the one being read when a readout-depth change or a restart rewrites the mode.
    virtual void WriteReadoutMode(const Window& w);
    // The full-resolution readout table of the current readout depth and noise mode.
    const dune::Table& FullTable() const;
    // A readout table as single writes that end at the first failure.
    void RunReadout(const dune::Table& t);
    // Conversion-gain registers of `mode` (result of the last write).
    HRESULT WriteCG(std::uint8_t mode);
    // The line length of the table at the current resolution, depth and noise mode for `speed`.
    std::uint32_t TableLineLength(std::uint16_t speed) const;
    // Trigger of every group but Dune2C.
    HRESULT CommonTrigger(std::uint16_t n);
    // Sleep 1 ms, flush, sleep 10 ms, then `n` frames.
    void FlushAndRun(mdl::FirstFailure& f, std::uint16_t n);
    // The long single exposure: sensor register `mode` := pulse around one frame pulse, := armed, the long
    // exposure armed on 0xB600, flushed and started, then 5 ms.
    void ArmLongExposure(mdl::FirstFailure& f, std::uint16_t n, std::uint8_t mode, std::uint8_t pulse,
                         std::uint8_t armed);
    HRESULT WriteBulk(const RegPair* pairs, std::uint32_t count);
    template <std::size_t N> HRESULT WriteBulk(const RegPair (&pairs)[N]) {
        return WriteBulk(pairs, static_cast<std::uint32_t>(N));
    }
};

// Kelp3: 6224 x 4168, 16-bit, the sensor crops vertically and the FPGA horizontally.
class CKelp3 : public CDuneBoard {
  public:
    using CDuneBoard::CDuneBoard;
    HRESULT DevSetLowNoise() override;

  protected:
    void WriteWindow(std::uint16_t w, std::uint16_t h, std::uint16_t x, std::uint16_t y) override;
};

// Kelp4C: 3008 x 3008, 14-bit; the sensor crops horizontally at full resolution.
class CKelp4C final : public CDuneBoard {
  public:
    CKelp4C(const ModelInfo* info, const plat::wchar16* id, PipelineLink& link,
            std::uint8_t* resolutionIndex);
    HRESULT DevSetLowNoise() override;

  protected:
    void WriteWindow(std::uint16_t w, std::uint16_t h, std::uint16_t x, std::uint16_t y) override;
    void WriteReadoutMode(const Window& w) override;
};

// Dune1: 9568 x 6380, 16-bit; readout tables go out as one bulk write, the line length follows the width.
class CDune1 : public CDuneBoard {
  public:
    using CDuneBoard::CDuneBoard;
    HRESULT DevSetLowNoise() override;

  protected:
    void WriteWindow(std::uint16_t w, std::uint16_t h, std::uint16_t x, std::uint16_t y) override;
    void WriteReadoutMode(const Window& w) override;
};

// Dune2C: 6064 x 4040, 14-bit, its own sensor register map; low noise halves the exposure clock and
// restarts the sensor.
class CDune2C final : public CDuneBoard {
  public:
    CDune2C(const ModelInfo* info, const plat::wchar16* id, PipelineLink& link,
            std::uint8_t* resolutionIndex);
    HRESULT DevSetLowNoise() override;
    HRESULT Trigger(std::uint16_t n) override;

  protected:
    HRESULT StartSensor(const Window& w) override;
    void WriteWindow(std::uint16_t w, std::uint16_t h, std::uint16_t x, std::uint16_t y) override;
};

namespace dune {
extern const ResolutionEntry kKelp3Resolutions[3], kKelp4Resolutions[3], kDune1Resolutions[3],
    kDune2Resolutions[3];
extern const ModelSpec kSpecKelp3C, kSpecKelp3M, kSpecKelp4C, kSpecDune1C, kSpecDune1M, kSpecDune2C;
extern const DuneSpec kKelp3, kKelp4C, kDune1, kDune2C;
} // namespace dune

class CKelp3C final : public CKelp3 {
  public:
    CKelp3C(const ModelInfo* info, const plat::wchar16* id, PipelineLink& link, std::uint8_t* resolutionIndex)
        : CKelp3(dune::kSpecKelp3C, dune::kKelp3, info, id, link, resolutionIndex) {}
};
class CKelp3M final : public CKelp3 {
  public:
    CKelp3M(const ModelInfo* info, const plat::wchar16* id, PipelineLink& link, std::uint8_t* resolutionIndex)
        : CKelp3(dune::kSpecKelp3M, dune::kKelp3, info, id, link, resolutionIndex) {}
};
class CDune1C final : public CDune1 {
  public:
    CDune1C(const ModelInfo* info, const plat::wchar16* id, PipelineLink& link, std::uint8_t* resolutionIndex)
        : CDune1(dune::kSpecDune1C, dune::kDune1, info, id, link, resolutionIndex) {}
};
class CDune1M final : public CDune1 {
  public:
    CDune1M(const ModelInfo* info, const plat::wchar16* id, PipelineLink& link, std::uint8_t* resolutionIndex)
        : CDune1(dune::kSpecDune1M, dune::kDune1, info, id, link, resolutionIndex) {}
};
