// What a model's device part needs of its pipeline helper. The helper part of the composed camera
// implements it; StandalonePipeline does the same for a device used on its own (tests, tools). The device
// calls none of these while it is being constructed, so the helper may be built after it.
#pragma once

#include <cstdint>

class PipelineLink {
  public:
    virtual ~PipelineLink() = default;
    virtual std::uint16_t SpeedLevel() const = 0;
    virtual void SetSpeedLevel(std::uint16_t speed) = 0;
    // The current pixel format is a 16-bit one on a model with a deep bit depth.
    virtual bool Is16BitFormat() const = 0;
    // The `updatefw` open parameter: the ready poll ends after its first read.
    virtual bool UpdateFw() const = 0;
    // The active pipeline context and the values the drivers read from it.
    virtual bool HasContext() const = 0;
    virtual std::uint32_t ContextExpoTime() const = 0;
    virtual std::uint16_t ContextGain() const = 0;
    virtual std::uint8_t ContextCG() const = 0; // 0 when the context holds none
    virtual std::uint32_t RoundExpoTimeToHZ(std::uint32_t us) const = 0;
    // Pipeline operations the sequences call.
    virtual void InitPipeLineStep1(std::uint8_t resolution, std::uint32_t width, std::uint32_t height) = 0;
    virtual void ExpoProcTime(bool force) = 0;
    virtual void ExpoProcAGain(std::uint16_t gain, bool force) = 0;
    virtual void ApplyBlackLevel() = 0;

    // Low-noise mode: bit 0x4000 of the active context's flags word (lines without the mode ignore it).
    virtual bool ContextLowNoise() const { return false; }
};
