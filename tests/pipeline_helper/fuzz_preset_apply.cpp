// Fuzz target: preset records from any bytes (a stored list or an imported file) applied to a camera. Every
// value the helper hands on must come out inside the model's ranges, and nothing may read or write outside
// its buffers.
#include "format/pixel_format.h"
#include "pipeline/context/preset_block.h"
#include "tests/fakes/fake_model.h"
#include "tests/support/held_context.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct Rig {
    std::unique_ptr<Implcfg> store = fakes::MemoryStore(fakes::CooledModel());
    std::unique_ptr<fakes::FakeModel> cam;
    Rig() {
        cam = std::make_unique<fakes::FakeModel>(fakes::CooledModel(), store.get(), fakes::CooledOptions());
        cam->LoadConfig();
        const ModelInfo& m = fakes::CooledModel();
        cam->InitPipeLineStep1(0, m.res[0].width, m.res[0].height);
        cam->InitPipeLineStep2();
    }
};

void check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Rig rig;
    fakes::FakeModel& cam = *rig.cam;
    // The fake keeps a line for every model operation; one input's lines are all the checks could want, and
    // kept across millions of inputs they would grow without bound.
    cam.ClearCalls();
    // The bytes as whole records, and as a container of any layout.
    PresetList list;
    for (std::size_t at = 0; at + sizeof(PresetRecord) <= size && list.size() < 4;
         at += sizeof(PresetRecord)) {
        PresetRecord r;
        PresetRecordFromBytes(data + at, r);
        r.name[0] = LVX_W('f');
        list.push_back(r);
    }
    PresetList parsed;
    if (PresetParseContainer(data, size, cam.presetKey, parsed) == PRESET_OK)
        list.insert(list.end(), parsed.begin(),
                    parsed.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(parsed.size(), 4)));
    cam.presets = list;
    for (std::size_t i = 0; i < list.size(); ++i) {
        PresetRecord clamped = list[i];
        cam.ClampPreset(&clamped);
        check(clamped.name[127] == 0);
        if (lvxtest::Held(cam, &PLHlperBase::LoadPreset, static_cast<int>(i)) != 0) continue;
        PLContextBase* ctx = lvxtest::HeldActiveContext(&cam);
        check(ctx != nullptr);
        PLParamBlock b;
        {
            std::lock_guard<std::mutex> g(ctx->paramMutex);
            b = ctx->params;
        }
        check(b.expoTime >= cam.expoRange[0] && b.expoTime <= cam.expoRange[1]);
        check(b.gain >= cam.gainRange[0] && b.gain <= cam.gainRange[1]);
        check(b.hue >= -180 && b.hue <= 180 && b.gamma >= 20 && b.gamma <= 180 && b.aeMode <= 2);
        check(PL_UsmAmount(b) <= 500 && b.demosaicVideo <= 4 && b.hz <= 2);
        check(cam.speedLevel <= fakes::CooledModel().maxSpeed && cam.fanLevel <= fakes::CooledModel().maxFan);
        check(cam.triggerModeTime >= cam.expoRange[0] && cam.triggerModeTime <= cam.expoRange[1]);
        check(cam.videoModeTime >= cam.expoRange[0] && cam.videoModeTime <= cam.expoRange[1]);
        check(lvxtest::HeldBlackLevel(&cam) <= 7936 && cam.heatLevel <= 4 && cam.lightSource <= 3);
        const std::uint8_t bin = cam.binning;
        check((bin & 0x0F) >= 1 && (bin & 0x0F) <= 8);
        check(cam.pixelFormat.load() < kPixelFormatCount && cam.supportedFormats[cam.pixelFormat.load()]);
        check(cam.aeMaxTime >= cam.expoRange[0] && cam.aeMaxTime <= cam.expoRange[1]);
        check(cam.tecTarget >= -300 && cam.tecTarget <= 300);
    }
    return 0;
}
