// The Yarrow2 and Yarrow1CX models: sensors of the shutter-line kind (8-bit registers, a hold register, a
// shutter line counted back from the frame end) on CCmos boards that take sensor writes with the CCmos
// request codes and keep line length, frame length, trigger counter and output window in board words
// (request 0x0D). Yarrow2C exists in two generations: from board revision 0x300 (read at open, on product id
// 0x1367 only) sensor writes go through the board's sensor port words, the output window counts in units of
// 4 pixels on a 16-pixel grid, the line lengths differ, 12-bit samples arrive high bits first and the board
// has its own flush, real-time switch and bit-depth requests.
//
//   CYarrow2M                  1920 x 1080 monochrome
//   CYarrow2C                  1920 x 1080 colour, both generations
//   CYarrow1CX                 1280 x 960 colour, 640 x 480 binned or skipped
#pragma once

#include "models/cmos/cmos_model.h"
#include "models/common/skip_link.h"

#include <cstdint>

namespace yarrowsony {

enum class Family { Yarrow2M, Yarrow2C, Yarrow1CX };

extern const ModelSpec kSpecYarrow2M, kSpecYarrow2C, kSpecYarrow1CX;

// Start-up tables beside the shared sensor tables (sensor addresses; 0xFFFF sleeps).
extern const RegPair kYarrow2Mode[3];
extern const RegPair kYarrow2MLevel[8];
extern const RegPair kYarrow2CLevel[8];
extern const RegPair kYarrow2CPortMode[9]; // the newer Yarrow2C, through the sensor port
extern const RegPair kYarrow1CXFullMode[3];
extern const RegPair kYarrow1CXLevel[7];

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
    CYarrowSony(const ModelSpec& spec, yarrowsony::Family family, const ModelInfo* info,
                const plat::wchar16* id, PipelineLink& link, std::uint8_t* resolutionIndex,
                SkipLink* skip = nullptr);

    const yarrowsony::Family family;

    HRESULT DevOpenUSB() override;
    int DevGrabFrame(FrameSlot& slot, std::uint32_t width, std::uint32_t height, const RECT* roi,
                     plat::Event* stop) override;
    void DevSetSpeed(std::uint16_t speed, bool force) override;
    HRESULT DevSetCG(std::uint8_t mode) override;
    // Binned (0) or skipped (nonzero) readout of resolution 1 (CYarrow1CX).
    void DevSetSkip(int flag);
    HRESULT StartCamera(int resolution) override;
    void StopCamera() override;

    HRESULT Trigger(std::uint16_t n) override;
    void SetTriggerMode() override;
    RECT* AlignRoi(RECT* out, const RECT* in) override;
    void ApplyRoi(const RECT* roi) override;
    HRESULT Flush() override;
    HRESULT DdrRealtime(bool on) override;
    HRESULT GetFpgaVersion(std::uint16_t* version) override;
    HRESULT ST4PlusGuide(std::uint8_t direction, std::uint32_t ms) override;

    HRESULT ResetHW();
    std::uint32_t WriteLineLength(std::uint16_t speed);
    void WriteWindow(std::uint32_t width, std::uint32_t height, std::uint32_t left, std::uint32_t top);
    std::uint32_t WriteExposure(std::uint32_t us);

    // Board revision read at open (0 on product id 0x10FE and the other models); true from 0x300 on a
    // Yarrow2C, which selects every newer path.
    std::uint16_t HardwareRevision() const { return revision_; }
    bool Newer() const {
        return family == yarrowsony::Family::Yarrow2C && revision_ >= yarrowsony::kNewGeneration;
    }
    std::uint32_t LineLength();

    // A sensor write in this board's form: the sensor request, or the sensor port on the newer Yarrow2C.
    static HRESULT SensorWrite(CUsb& d, std::uint16_t address, std::uint16_t value);

  protected:
    std::uint32_t WriteExposureLines(std::uint32_t us) override { return WriteExposure(us); }
    HRESULT WriteGain(std::uint16_t gain) override;
    HRESULT WriteBlackLevel(std::uint16_t value) override;
    void WriteBitDepth(std::uint8_t deep) override;

  private:
    HRESULT S(std::uint16_t address, std::uint16_t value) { return SensorWrite(*this, address, value); }
    HRESULT Bw(std::uint16_t reg, std::uint16_t value) { return cmosbus::Board(*this, reg, value); }
    bool Ready();
    void SoftReset();
    void StartStream(); // the trigger counter's start-up pulse
    void ReadoutMode1(bool skip);

    SkipLink* skip_;
    std::uint16_t revision_ = 0;
    std::uint32_t line_;
    std::uint32_t width_, height_;
    std::uint32_t baseFrame_ = 1100, heightOffset_ = 0, widthOffset_ = 0; // CYarrow1CX
};

class CYarrow2M final : public CYarrowSony {
  public:
    CYarrow2M(const ModelInfo* info, const plat::wchar16* id, PipelineLink& link, std::uint8_t* resolution)
        : CYarrowSony(yarrowsony::kSpecYarrow2M, yarrowsony::Family::Yarrow2M, info, id, link, resolution) {}
};
class CYarrow2C final : public CYarrowSony {
  public:
    CYarrow2C(const ModelInfo* info, const plat::wchar16* id, PipelineLink& link, std::uint8_t* resolution)
        : CYarrowSony(yarrowsony::kSpecYarrow2C, yarrowsony::Family::Yarrow2C, info, id, link, resolution) {}
};
class CYarrow1CX final : public CYarrowSony {
  public:
    CYarrow1CX(const ModelInfo* info, const plat::wchar16* id, PipelineLink& link, std::uint8_t* resolution,
               SkipLink& skip)
        : CYarrowSony(yarrowsony::kSpecYarrow1CX, yarrowsony::Family::Yarrow1CX, info, id, link, resolution,
                      &skip) {}
};
