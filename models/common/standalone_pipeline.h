// StandalonePipeline: a pipeline link for a device part used without a camera object (tests, tools). It
// keeps the helper fields the device reads and, once InitPipeLineStep1 ran, a context with an exposure time,
// a gain and a conversion-gain mode; light-period rounding is off (direct current).
#pragma once

#include "models/common/pipeline_link.h"

#include <atomic>
#include <cstdint>

class CSonyModel;
struct ModelInfo;

class StandalonePipeline final : public PipelineLink {
  public:
    explicit StandalonePipeline(const ModelInfo* info) : info_(info) {}
    void Attach(CSonyModel* device);

    // The resolution-index byte the device's transport is built with.
    std::uint8_t* ResolutionIndexByte() { return &resolution_; }
    std::uint16_t SpeedLevel() const override { return speed_; }
    void SetSpeedLevel(std::uint16_t speed) override { speed_ = speed; }
    bool Is16BitFormat() const override;
    bool UpdateFw() const override { return updateFw; }
    bool HasContext() const override { return context_; }
    std::uint32_t ContextExpoTime() const override { return exposure_; }
    std::uint16_t ContextGain() const override { return gain_; }
    std::uint8_t ContextCG() const override { return cg; }
    std::uint32_t RoundExpoTimeToHZ(std::uint32_t us) const override { return us; }
    void InitPipeLineStep1(std::uint8_t resolution, std::uint32_t width, std::uint32_t height) override;
    void ExpoProcTime(bool force) override;
    void ExpoProcAGain(std::uint16_t gain, bool force) override;
    void ApplyBlackLevel() override;
    bool ContextLowNoise() const override { return lowNoise; }

    // Settings as the helper would take them from the application.
    void SetExposure(std::uint32_t us);
    void SetGain(std::uint16_t percent);
    void SetPixelFormat(std::uint8_t format) { pixelFormat = format; }
    std::uint32_t Exposure() const { return exposure_; }

    std::uint8_t pixelFormat = 0;
    std::uint16_t blackLevel = 48; // sensor bit-depth units
    std::uint8_t cg = 1;
    bool updateFw = false;
    bool lowNoise = true; // the context's low-noise flag

  private:
    const ModelInfo* info_;
    CSonyModel* device_ = nullptr;
    std::uint8_t resolution_ = 0;
    std::uint16_t speed_ = 0;
    bool context_ = false;
    std::uint32_t exposure_ = 0;
    std::uint32_t written_ = 0;
    std::uint16_t gain_ = 0;
    bool gainWritten_ = false;
    std::uint16_t lastGain_ = 0;
};
