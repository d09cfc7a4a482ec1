// Set-up of the Ulmo and Yarrow model tests: a simulated CCmos board per model, the device part on a small
// pipeline link of its own, virtual time and the register trace (sensor writes of request 0x0B appear as
// Write events, board words of request 0x0D as Write events of that request).
#pragma once

#include "core/catalog/model_info.h"
#include "models/cmos/cmos_dialect.h"
#include "models/cmos/yarrow_sony.h"
#include "models/common/skip_link.h"
#include "sim/boards/cmos_board.h"
#include "tests/models/model_fixture.h"

#include <algorithm>

namespace ctest {

using mtest::P;
using mtest::R;
using mtest::Sl;
using mtest::W;
using sim::TraceEvent;

inline TraceEvent B(std::uint16_t reg, std::uint16_t value) {
    return {TraceEvent::Write, 0x0D, reg, value};
}
inline TraceEvent Out(std::uint16_t wValue, std::uint16_t wIndex) {
    return {TraceEvent::Request, 0x22, wIndex, wValue};
}

// The pipeline helper's part as a device used on its own sees it: speed, pixel format, the context's
// exposure and gain, the skip flag.
class CmosLink final : public PipelineLink, public SkipLink {
  public:
    explicit CmosLink(const ModelInfo* info) : info_(info) {}
    void Attach(CCmosModel* d) {
        dev_ = d;
        speed_ = d->spec.defaultSpeed;
        exposure_ = d->spec.expoDefault;
        gain_ = d->spec.gainDefault;
        cg = d->spec.cgDefault;
    }
    std::uint8_t* ResolutionIndexByte() { return &resolution_; }
    std::uint16_t SpeedLevel() const override { return speed_; }
    void SetSpeedLevel(std::uint16_t s) override { speed_ = s; }
    bool Is16BitFormat() const override {
        return ((info_ ? info_->flags : 0) & ModelFlag::HighBitDepth) && PixelFormatIs16Bit(pixelFormat);
    }
    bool UpdateFw() const override { return false; }
    bool HasContext() const override { return context_; }
    std::uint32_t ContextExpoTime() const override { return exposure_; }
    std::uint16_t ContextGain() const override { return gain_; }
    std::uint8_t ContextCG() const override { return cg; }
    std::uint32_t RoundExpoTimeToHZ(std::uint32_t us) const override { return us; }
    void InitPipeLineStep1(std::uint8_t resolution, std::uint32_t, std::uint32_t) override {
        resolution_ = resolution;
        context_ = true;
    }
    void ExpoProcTime(bool) override {
        if (context_ && dev_)
            dev_->DevSetExpoTime(std::clamp(exposure_, dev_->spec.expoMin, dev_->spec.expoMax));
    }
    void ExpoProcAGain(std::uint16_t g, bool) override {
        gain_ = g;
        if (dev_) dev_->DevSetExpoAGain(std::clamp(g, dev_->spec.gainMin, dev_->spec.gainMax));
    }
    void ApplyBlackLevel() override {}
    int SkipFlag() const override { return skip_; }
    void SetSkipFlag(int s) override { skip_ = s; }
    void SelectDefectTable() override { defectTable = resolution_ == 0 ? 0 : (skip_ ? 2 : 1); }

    void SetExposure(std::uint32_t us) {
        exposure_ = us;
        ExpoProcTime(true);
    }

    std::uint8_t pixelFormat = 0;
    std::uint8_t cg = 1;
    std::uint32_t defectTable = 0;

  private:
    const ModelInfo* info_;
    CCmosModel* dev_ = nullptr;
    std::uint8_t resolution_ = 0;
    std::uint16_t speed_ = 0;
    bool context_ = false;
    std::uint32_t exposure_ = 0;
    std::uint16_t gain_ = 100;
    int skip_ = 0;
};

enum class Kind {
    Ulmo1M,
    Ulmo1MV3,
    Ulmo1C,
    Ulmo1CV2,
    Ulmo1CV3,
    Yarrow1M,
    Yarrow1C,
    Yarrow2M,
    Yarrow2C,
    Yarrow1CX
};
struct CmosCase {
    const char* name;
    std::uint16_t pid;
    Kind kind;
    std::uint16_t revision = 0; // Yarrow2C on product id 0x1367: board word 0xFEFF
};
inline const CmosCase kDialectModels[] = {
    {"CUlmo1M", 0xB124, Kind::Ulmo1M},     {"CUlmo1MV3", 0xB134, Kind::Ulmo1MV3},
    {"CUlmo1C", 0xB122, Kind::Ulmo1C},     {"CUlmo1CV2", 0xB123, Kind::Ulmo1CV2},
    {"CUlmo1CV3", 0xB133, Kind::Ulmo1CV3}, {"CYarrow1M", 0x1004, Kind::Yarrow1M},
    {"CYarrow1C", 0x1003, Kind::Yarrow1C},
};
inline const CmosCase kSonyModels[] = {
    {"CYarrow2M", 0x10FF, Kind::Yarrow2M},
    {"CYarrow2C", 0x10FE, Kind::Yarrow2C},
    {"CYarrow2C 0x1367 rev 0x200", 0x1367, Kind::Yarrow2C, 0x200},
    {"CYarrow2C 0x1367 rev 0x300", 0x1367, Kind::Yarrow2C, 0x300},
    {"CYarrow1CX", 0x1005, Kind::Yarrow1CX},
};

struct CmosRig {
    const CmosCase* model = nullptr;
    const ModelInfo* info = nullptr;
    sim::SimCamera* cam = nullptr;
    std::unique_ptr<CmosLink> link;
    std::unique_ptr<CCmosModel> dev;
    template <class T> T& as() { return static_cast<T&>(*dev); }
};

class CmosTest : public mtest::ModelTest {
  protected:
    CmosRig& make(const CmosCase& model);
    CmosRig& open(const CmosCase& model);
    // Opened and started at `resolution` with pixel format `format`, trace cleared.
    CmosRig& start(const CmosCase& model, int resolution = 0, std::uint8_t format = 0);
    std::vector<std::unique_ptr<CmosRig>> cmos_;
};

const CmosCase& Case(const char* name);
// The first row of a frame read into `slot` holds the board's test pattern (16-bit samples for a deep
// pixel format, already unpacked).
::testing::AssertionResult FirstRowIsPattern(const FrameSlot& slot, std::uint32_t width, std::uint32_t height,
                                             std::uint8_t format, std::uint32_t bayer);
// The value of the last write to `reg` of request `request` in a trace (-1 when none).
long Last(const std::vector<TraceEvent>& trace, std::uint16_t reg, std::uint8_t request = 0x0B);

} // namespace ctest
