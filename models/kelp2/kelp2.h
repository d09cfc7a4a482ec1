// The Kelp2 line: cooled 1600 x 1100 cameras (CKelp2C, CKelp2M) on a CSonyCmos board whose FPGA reaches the
// sensor through a paged bridge: register word 0x10PP with value (address << 8) | data writes one byte of
// sensor page PP. Groups of related bridge writes are framed by page 2 address 0x34 = 1 ... = 0.
#pragma once

#include "models/common/sony_model.h"

namespace kelp2 {

extern const ResolutionEntry kResolutions[1];
extern const std::int32_t kFrameRates[1];
constexpr double kTickMHz = 49.553;

// Register-word tables of the start-up sequence, in the order it runs them.
extern const RegPair kSensorInit[166]; // sensor initialisation, ending with a 5 ms sleep
extern const RegPair kSensorClock[5];  // page 4 clock set-up and a 10 ms sleep
extern const RegPair kSensorMode[10];
extern const RegPair kSensorStandby[5]; // tolerant
extern const RegPair kSensorStart[6];

extern const ModelSpec kSpecC, kSpecM;

} // namespace kelp2

class CKelp2 : public CSonyModel {
  public:
    CKelp2(const ModelSpec& spec, const ModelInfo* info, const plat::wchar16* id, PipelineLink& link,
           std::uint8_t* resolutionIndex);

    int DevGrabFrame(FrameSlot& slot, std::uint32_t width, std::uint32_t height, const RECT* roi,
                     plat::Event* stop) override;
    HRESULT DevSetCG(std::uint8_t mode) override;
    void StopCamera() override;

    HRESULT Trigger(std::uint16_t n) override;
    HRESULT GetTemperature(std::int16_t* temperature) override;
    HRESULT DdrRealtime(bool on) override;
    HRESULT GetFpgaVersion(std::uint16_t* version) override;
    bool HasReload() override { return fpgaVersion_ >= 0x102; }

    // The 32-bit exposure word of registers 0xEC05/0xEC06: (t - 5) x 20 held at 0xFFFFFFFF.
    static std::uint32_t ExposureWord(std::uint32_t us);
    // Sensor lines of an exposure at line length `hmax`.
    static std::uint32_t ExposureLines(std::uint32_t us, std::uint32_t hmax);

  protected:
    HRESULT ResetHW() override;
    void WriteLineLength(std::uint16_t speed) override;
    HRESULT WriteExposure(std::uint32_t us) override;
    HRESULT WriteGain(std::uint16_t gain) override;
    HRESULT WriteBlackLevel(std::uint16_t value) override;
    void WriteBitDepth(std::uint8_t deep) override;
    void WriteWindow(std::uint16_t w, std::uint16_t h, std::uint16_t x, std::uint16_t y) override;

    std::uint16_t frameHeight_ = 1100;
};

class CKelp2C final : public CKelp2 {
  public:
    CKelp2C(const ModelInfo* info, const plat::wchar16* id, PipelineLink& link, std::uint8_t* resolutionIndex)
        : CKelp2(kelp2::kSpecC, info, id, link, resolutionIndex) {}
};
class CKelp2M final : public CKelp2 {
  public:
    CKelp2M(const ModelInfo* info, const plat::wchar16* id, PipelineLink& link, std::uint8_t* resolutionIndex)
        : CKelp2(kelp2::kSpecM, info, id, link, resolutionIndex) {}
};
