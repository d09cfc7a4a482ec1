// What a model with a binning/skipping choice needs of its pipeline helper besides PipelineLink: the skip
// flag (0 bins, nonzero skips) and the selection of the defect table of the current readout.
// StandaloneSkip keeps both for a device used without a camera object.
#pragma once

#include <cstdint>

class SkipLink {
  public:
    virtual ~SkipLink() = default;
    virtual int SkipFlag() const = 0;
    virtual void SetSkipFlag(int skip) = 0;
    // Resolution 0 uses table 0; resolution i > 0 uses table 2i - 1 when binning and 2i when skipping.
    virtual void SelectDefectTable() = 0;
};

class StandaloneSkip final : public SkipLink {
  public:
    explicit StandaloneSkip(const std::uint8_t* resolution) : resolution_(resolution) {}
    int SkipFlag() const override { return skip_; }
    void SetSkipFlag(int skip) override { skip_ = skip; }
    void SelectDefectTable() override {
        const std::uint32_t i = resolution_ ? *resolution_ : 0;
        table_ = i == 0 ? 0 : (skip_ ? 2 * i : 2 * i - 1);
    }
    std::uint32_t ActiveDefectTable() const { return table_; }

  private:
    const std::uint8_t* resolution_;
    int skip_ = 0;
    std::uint32_t table_ = 0;
};
