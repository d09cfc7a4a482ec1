// The register dialect of the 1280 x 960 sensor of the Ulmo and Yarrow1 models (CmosDialect): 16-bit sensor
// registers behind the CCmos request codes, a start-up table with sleep rows, clock dividers and line
// lengths per speed, window width and bit depth, and a long-exposure mode with a slow clock and the longest
// line. Variant U serves the five Ulmo models, variant Y the Yarrow1M and Yarrow1C; CmosVariant carries
// what each class chooses.
//
//   CUlmo1M, CUlmo1MV3, CUlmo1C, CUlmo1CV2, CUlmo1CV3   variant U, long exposure above 89 s
//   CYarrow1M, CYarrow1C                                variant Y, long exposure above 100 s
#pragma once

#include "models/cmos/cmos_model.h"

#include <atomic>
#include <cstdint>

namespace cmosdialect {

constexpr std::uint16_t kChipId = 0x2402;
constexpr std::uint16_t kStreamOff = 0x10D8;
constexpr std::uint16_t kStreamOn = 0x10DE;
constexpr std::uint32_t kLongLine = 0xFFFE;

enum class Prepare { None, A, B, C };
enum class DepthRequest { Nothing, Zero, UnlessTriggered };

struct CmosVariant {
    bool yarrow;                // variant Y, else U
    std::uint32_t idPauseMs;    // between chip-id reads
    std::uint32_t resetPauseMs; // after a soft reset (start-up and stop)
    bool tableLeavesStreaming;  // two more start-up rows: sleep 20 ms, stream on
    bool deep;                  // 12-bit line lengths and pixel rates
    bool trigger;               // trigger flow; no stream-on in trigger mode; output stop after a frame
    bool outputOffFirst;        // every trigger request first switches the output off
    std::uint32_t windowPauseBeforeMs, windowPauseAfterMs;
    Prepare prepare;
    DepthRequest depthRequest;
    bool unpack;       // 12-bit samples rotated after the read
    bool shiftColumns; // column registers one higher
};

extern const CmosVariant kUlmo1M, kUlmo1MV3, kUlmo1C, kUlmo1CV2, kUlmo1CV3, kYarrow1M, kYarrow1C;
extern const ModelSpec kSpecUlmo1M, kSpecUlmo1MV3, kSpecUlmo1C, kSpecUlmo1CV2, kSpecUlmo1CV3, kSpecYarrow1M,
    kSpecYarrow1C;

// The start-up table every model runs (register 0xFFFF sleeps), and the two rows CUlmo1C appends.
extern const RegPair kStartup[10];
extern const RegPair kStartupStreaming[2];

// Clock of one setting: multiplier M, system divider S, pixel divider P, line length L.
struct Clock {
    std::uint32_t m, s, p, l;
};
// The clock of a speed (0..4; higher counts as 4), resolution (0 full, 1 binned), window width and depth.
Clock ClockFor(const CmosVariant& v, bool longMode, std::uint16_t speed, std::uint8_t resolution,
               std::uint32_t width, bool deep12);
// Longest exposure in microseconds that 65,535 lines of the clock allow.
std::uint64_t LongestExposure(const Clock& c);
// Gain code 0..7 of a gain in percent, and the digital gain in steps of 1/32 that completes it.
int GainStep(std::uint16_t percent);
std::uint16_t DigitalGain(std::uint16_t percent);

} // namespace cmosdialect

class CCmosDialect : public CCmosModel {
  public:
    CCmosDialect(const ModelSpec& spec, const cmosdialect::CmosVariant& variant, const ModelInfo* info,
                 const plat::wchar16* id, PipelineLink& link, std::uint8_t* resolutionIndex);

    const cmosdialect::CmosVariant& variant;

    int DevGrabFrame(FrameSlot& slot, std::uint32_t width, std::uint32_t height, const RECT* roi,
                     plat::Event* stop) override;
    void DevSetSpeed(std::uint16_t speed, bool force) override;
    HRESULT StartCamera(int resolution) override;
    void StopCamera() override;

    HRESULT Trigger(std::uint16_t n) override;
    void SetTriggerMode() override;
    bool RestartExposure() override;
    void PrepareStream() override;
    void ApplyRoi(const RECT* roi) override;
    void DevModelValues(int* a, int* b, int* c) const override;

    // The device operations of the dialect.
    HRESULT ResetHW();
    std::uint32_t WriteLineLength(std::uint16_t speed, bool longMode);
    std::uint16_t WriteExposure(std::uint32_t us, std::uint16_t speed);
    void WriteWindow(const RECT& rect);

    // ---- state ----
    std::uint32_t LongThreshold() const { return variant.yarrow ? 100000000u : 89000000u; }
    std::uint32_t LineLength();
    std::uint32_t ProgrammedLineLength();
    bool LongMode();

  protected:
    std::uint32_t WriteExposureLines(std::uint32_t us) override;
    HRESULT WriteGain(std::uint16_t gain) override;
    HRESULT WriteBlackLevel(std::uint16_t value) override;
    void WriteBitDepth(std::uint8_t deep) override;

  private:
    HRESULT W(std::uint16_t reg, std::uint16_t value) { return WriteSensorReg(reg, value); }
    std::uint16_t DeepIndex() const { return Deep() ? 1 : 0; }
    bool Deep12() const { return variant.deep && Deep(); }

    std::uint32_t line_ = 2700;       // line length of the current speed, window and mode
    std::uint32_t programmed_ = 2700; // what register 0x300C holds
    bool long_ = false;
    std::uint32_t windowWidth_ = 0;
    // Triggers that switched the output on (counted after the switch, under the sequence lock).
    std::atomic<std::uint32_t> restarts_{0};
};

// The seven models: constants and variant only.
#define LVX_CMOS_DIALECT_MODEL(Class, Spec, Variant)                                                         \
    class Class final : public CCmosDialect {                                                                \
      public:                                                                                                \
        Class(const ModelInfo* info, const plat::wchar16* id, PipelineLink& link, std::uint8_t* resolution)  \
            : CCmosDialect(cmosdialect::Spec, cmosdialect::Variant, info, id, link, resolution) {}           \
    }
LVX_CMOS_DIALECT_MODEL(CUlmo1M, kSpecUlmo1M, kUlmo1M);
LVX_CMOS_DIALECT_MODEL(CUlmo1MV3, kSpecUlmo1MV3, kUlmo1MV3);
LVX_CMOS_DIALECT_MODEL(CUlmo1C, kSpecUlmo1C, kUlmo1C);
LVX_CMOS_DIALECT_MODEL(CUlmo1CV2, kSpecUlmo1CV2, kUlmo1CV2);
LVX_CMOS_DIALECT_MODEL(CUlmo1CV3, kSpecUlmo1CV3, kUlmo1CV3);
LVX_CMOS_DIALECT_MODEL(CYarrow1M, kSpecYarrow1M, kYarrow1M);
LVX_CMOS_DIALECT_MODEL(CYarrow1C, kSpecYarrow1C, kYarrow1C);
#undef LVX_CMOS_DIALECT_MODEL
