// The Kelp3, Kelp4 and Dune cameras opened as an application opens them: every catalog row through the
// enumeration, streamed through the pipeline with the test pattern's colours; a region at the resolution's
// edge held inside it; low noise, heater and cooling through the camera's options.
#include "camera/velkor_options.h"
#include "core/presets/preset_record.h"
#include "tests/models/camera_fixture.h"
#include "tests/models/dune_fixture.h"

#include <algorithm>

namespace {

using namespace camtest;
using dune::Group;
using mtest::DuneCase;
using mtest::kDuneModels;
using sim::TraceEvent;

// The trace of a simulated camera, taken from the test's thread while the camera's threads add to it.
struct Trace {
    mtest::Recorder rec;
    void attach(sim::SimCamera* sc) {
        sc->setTraceSink([this](const TraceEvent& e) { rec.add(e); });
    }
};

// The last value written to register word `reg` (alone or in a bulk write); -1 when none was.
std::int64_t LastWrite(const std::vector<TraceEvent>& t, std::uint16_t reg) {
    for (auto it = t.rbegin(); it != t.rend(); ++it)
        if (it->kind == TraceEvent::Write && it->reg == reg) return it->value;
    return -1;
}
bool Wrote(const std::vector<TraceEvent>& t, std::uint16_t reg, std::uint16_t value) {
    return std::any_of(t.begin(), t.end(), [&](const TraceEvent& e) {
        return e.kind == TraceEvent::Write && e.reg == reg && e.value == value;
    });
}

// The rows of a table of the board data, written one by one.
std::vector<TraceEvent> Rows(const dune::Table& t) {
    std::vector<TraceEvent> out;
    for (std::size_t i = 0; i < t.count; ++i)
        out.push_back(mtest::W(t.rows[i].reg, t.rows[i].value));
    return out;
}

TEST_F(CameraTest, DuneModelsOpenStreamTheirPatternAndClose) {
    for (const DuneCase& m : kDuneModels) {
        SCOPED_TRACE(m.name);
        sim::SimCamera* sc = nullptr;
        BaseImpl* cam = OpenModel(m.pid, &sc);
        ASSERT_NE(cam, nullptr);
        EXPECT_EQ(cam->helper->colourCode == 4, m.mono);
        EXPECT_EQ(cam->helper->PLHlperGetHeatMax(), 4);
        EXPECT_EQ(cam->helper->heatLevel, 4);
        std::uint16_t gmin = 0, gmax = 0, gdef = 0;
        EXPECT_EQ(cam->get_ExpoAGainRange(&gmin, &gmax, &gdef), S_OK);
        EXPECT_EQ(gmax, m.group == Group::Kelp3 ? 10000 : 15000);
        PresetRecord preset{};
        cam->helper->PLHlperDefaultPreset(&preset);
        EXPECT_EQ(preset.heat, 4);
        EXPECT_EQ(preset.speed, 2);
        EXPECT_EQ(preset.fan, 1);
        if (!m.usb3) { // the same driver as the model's USB 3.0 row: opened and closed
            EXPECT_EQ(cam->close(), S_OK);
            continue;
        }
        cam->previewIndex = 2; // the smallest resolution streams the quickest
        Delivered d;
        ASSERT_TRUE(Stream(cam, d, 1));
        EXPECT_EQ(d.Info().width, cam->model->res[2].width);
        EXPECT_EQ(d.Info().height, cam->model->res[2].height);
        ExpectBars(d, m.mono);
        EXPECT_EQ(cam->close(), S_OK);
        EXPECT_FALSE(sc->isOpen());
    }
}

// A region reaching the right and bottom edges, off the model's grid where the resolution's height is: the
// aligned window is held at the edge (grown upwards to the minimum height where needed), and the frame is the
// region cut from that window, with the part of the pattern it covers.
TEST_F(CameraTest, DuneRegionAtTheEdgeStaysInsideTheResolution) {
    struct Case {
        std::uint16_t pid;
        std::uint32_t resolution;
        std::uint32_t h;    // requested height (width 100)
        std::uint32_t want; // height of the window read (width 112)
    } cases[] = {
        {0x12b7, 2, 36, 38}, // Kelp3C 2064 x 1386: rows 1348..1386
        {0x12bb, 0, 18, 24}, // Kelp4C 3008 x 3008, 12-row grid: 2988..3012 held at 3008, grown to 24
        {0x12e0, 1, 36, 38}, // Dune1C 4784 x 3190
        {0x12e4, 2, 36, 38}, // Dune2C 2016 x 1342
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pid) + " resolution " + std::to_string(c.resolution));
        BaseImpl* cam = Open(c.pid);
        ASSERT_NE(cam, nullptr);
        cam->previewIndex = c.resolution;
        const std::uint32_t W = cam->model->res[c.resolution].width, H = cam->model->res[c.resolution].height;
        // The picture may be upside down against the sensor: the region touches the sensor's last row.
        const std::uint32_t y = cam->helper->upsideDown.load() ? 0 : H - c.h;
        ASSERT_EQ(cam->put_Roi(W - 100, y, 100, c.h), S_OK);
        Delivered d;
        ASSERT_TRUE(Stream(cam, d, 1));
        EXPECT_EQ(d.Info().width, 100u);
        EXPECT_EQ(d.Info().height, c.h);
        const Geometry g = RegionGeometry(cam, 1);
        EXPECT_EQ(g.read.right, static_cast<std::int32_t>(W));
        EXPECT_EQ(g.read.bottom, static_cast<std::int32_t>(H));
        EXPECT_EQ(g.read.right - g.read.left, 112);
        EXPECT_EQ(static_cast<std::uint32_t>(g.read.bottom - g.read.top), c.want);
        ExpectRegionBars(d, g);
        cam->close();
    }
}

// Low noise switched through the camera reaches the sensor (the other models' switches are the device
// tests'): the readout timing code of Kelp3 at full resolution follows the context's flag, and Dune2C
// restarts its sensor (here at bin 2) with the exposure clock of the mode, keeps the region it was reading
// and streams on. Conversion gain away from the model's default.
TEST_F(CameraTest, DuneLowNoiseFollowsTheCamerasSetting) {
    for (const DuneCase* m : {&mtest::DuneModel("CKelp3C"), &mtest::DuneModel("CDune2C")}) {
        SCOPED_TRACE(m->name);
        sim::SimCamera* sc = nullptr;
        BaseImpl* cam = Open(m->pid, &sc);
        ASSERT_NE(cam, nullptr);
        Trace trace;
        trace.attach(sc);
        const bool dune2 = m->group == Group::Dune2C;
        cam->previewIndex = dune2 ? 1 : 0;
        ASSERT_EQ(cam->put_Roi(512, 256, 256, 64), S_OK); // small frames at any resolution
        Delivered d;
        ASSERT_EQ(Start(cam, d), S_OK);
        ASSERT_TRUE(d.WaitFor(1));
        const std::uint32_t width = d.Info().width, height = d.Info().height;
        std::int32_t on = 0;
        EXPECT_EQ(cam->get_Option(VELKOR_OPTION_LOW_NOISE, &on), S_OK);
        EXPECT_EQ(on, 1); // the models' default
        EXPECT_EQ(cam->put_Option(VELKOR_OPTION_LOW_NOISE, 1), S_FALSE);
        for (int mode : {0, 1}) {
            SCOPED_TRACE("low noise " + std::to_string(mode));
            trace.rec.clear();
            EXPECT_EQ(cam->put_Option(VELKOR_OPTION_LOW_NOISE, mode), S_OK);
            const auto t = trace.rec.take();
            switch (m->group) {
            case Group::Kelp3:
                EXPECT_EQ(LastWrite(t, 0xA800), mode ? 43 : 45);
                break;
            case Group::Dune2C: {
                // Stream off, standby and the flush, the mode word, then the restart at bin 2 (the mode word
                // again, the start-up table, the readout depth, the binning word and table, the region's
                // window and the speed, the stream), the conversion gain in force (LCG) and the gain (100 %).
                using mtest::B;
                using mtest::BB;
                using mtest::W;
                using mtest::WB;
                const auto mw = static_cast<std::uint16_t>(mode);
                std::vector<TraceEvent> want{W(0x0A00, 0), B(0, 0x00, 0x01), W(0xB200, 1), mtest::P(0x2A),
                                             W(0xB200, 0), W(0xDF00, mw),    W(0xDF00, mw)};
                const auto append = [&](const std::vector<TraceEvent>& part) {
                    want.insert(want.end(), part.begin(), part.end());
                };
                append(Rows(dune::kDune2C.startup));
                append({W(0x0200, 0), W(0x2000, 1)});
                append(Rows(dune::kDune2C.bin[0]));
                // The picture is upside down against the sensor: the region's first row is 2012 - 320 = 1692
                // of bin 2, the sensor's vertical start 2 x 1692 + 61 = 3445 (0xD75).
                append({B(0, 0x22, 0x75), B(0, 0x23, 0x0D), B(0, 0x24, 52), B(0, 0x25, 0), W(0xA200, 64),
                        W(0xA400, 64), W(0xA600, 131), W(0xA800, 47), W(0x5A00, 0x1000), W(0x5C00, 64),
                        W(0x5E00, 0), W(0x8000, 900), W(0x1D00, 400)});
                // 10 ms: 800 lines at 72 ticks a microsecond (VMAX 803), 400 at 36 (VMAX 403); SHS 3.
                append({mtest::Bulk(7), BB(0, 0x05, 3), BB(0, 0x06, 0), WB(0x4000, 0),
                        WB(0x5000, mode ? 403 : 803), WB(0x4400, 0xFFFF), WB(0x4500, mode ? 0xFF60 : 0xFEC1),
                        WB(0x4600, mode ? 0xBD4C : 0x700C)});
                append({W(0x0A00, 0xFFFF), W(0xEE00, 1), B(5, 0xE1, 0), B(5, 0xA6, 0x29), B(5, 0xA8, 0x27),
                        mtest::Bulk(6), BB(0, 0x3D, 0), BB(0, 0x3E, 0), BB(0, 0x3F, 0), BB(0, 0x40, 0),
                        BB(4, 0x1F, 0), BB(5, 0xE2, 0)});
                EXPECT_EQ(t, want) << mtest::Describe(t);
                // The exposure goes out again with the mode's clock: T = L x VMAX - 300 ms of ticks.
                const std::uint64_t l = static_cast<std::uint64_t>(LastWrite(t, 0x8000));
                const std::uint64_t vmax =
                    static_cast<std::uint64_t>(LastWrite(t, 0x4000) << 16 | LastWrite(t, 0x5000));
                const std::uint64_t timer = static_cast<std::uint64_t>(
                    LastWrite(t, 0x4400) << 32 | LastWrite(t, 0x4500) << 16 | LastWrite(t, 0x4600));
                EXPECT_EQ(timer, (l * vmax - (mode ? 10800000u : 21600000u)) & 0xFFFFFFFFFFFFull);
                // The region stays: the window is the region's again.
                EXPECT_EQ(LastWrite(t, 0xA200), 256 / 4);
                EXPECT_EQ(LastWrite(t, 0xA400), 64);
                break;
            }
            default:
                break;
            }
            EXPECT_TRUE(d.WaitFor(d.Frames() + 2));
            EXPECT_EQ(d.Info().width, width);
            EXPECT_EQ(d.Info().height, height);
        }
        struct Cg {
            std::int32_t mode;
            TraceEvent last;
        };
        const Cg cg =
            m->group == Group::Kelp3 ? Cg{0, mtest::B(0, 0x2F, 0x00)} : Cg{1, mtest::B(5, 0xA8, 0x29)};
        trace.rec.clear();
        EXPECT_EQ(cam->put_Option(VELKOR_OPTION_CG, cg.mode), S_OK);
        const auto t = trace.rec.take();
        ASSERT_FALSE(t.empty());
        EXPECT_TRUE(t.back() == cg.last) << mtest::Describe(t);
        EXPECT_EQ(cam->stop(), S_OK);
        cam->close();
    }
}

// Heater, cooler and its target, fan and temperature through the camera's options.
TEST_F(CameraTest, DuneHeaterAndCooling) {
    sim::SimCamera* sc = nullptr;
    BaseImpl* cam = Open(0x12e4, &sc);
    ASSERT_NE(cam, nullptr);
    Trace trace;
    trace.attach(sc);
    std::int32_t v = 0;
    EXPECT_EQ(cam->get_Option(VELKOR_OPTION_HEAT_MAX, &v), S_OK);
    EXPECT_EQ(v, 4);
    EXPECT_EQ(cam->put_Option(VELKOR_OPTION_HEAT, 5), E_INVALIDARG);
    EXPECT_EQ(cam->put_Option(VELKOR_OPTION_HEAT, 2), S_OK);
    EXPECT_EQ(trace.rec.take(), (std::vector<TraceEvent>{mtest::W(0x2700, 250), mtest::W(0x2500, 1)}));
    EXPECT_EQ(cam->put_Option(VELKOR_OPTION_HEAT, 0), S_OK);
    EXPECT_EQ(LastWrite(trace.rec.take(), 0x2500), 0);
    EXPECT_EQ(cam->put_Option(VELKOR_OPTION_TEC, 1), S_OK);
    auto t = trace.rec.take();
    EXPECT_EQ(t, (std::vector<TraceEvent>{mtest::W(0x4700, 0), mtest::W(0xB100, 0), mtest::W(0xD000, 0),
                                          mtest::W(0xA000, 48), mtest::W(0x4700, 1)}))
        << mtest::Describe(t);
    EXPECT_EQ(cam->put_Option(VELKOR_OPTION_TECTARGET, -150), S_OK);
    EXPECT_TRUE(Wrote(trace.rec.take(), 0x4800, 0xFF6A));
    std::int16_t temp = 0;
    EXPECT_EQ(cam->get_Temperature(&temp), S_OK);
    EXPECT_EQ(temp, 250); // the simulated sensor's 25.0 degC
    EXPECT_EQ(cam->put_Option(VELKOR_OPTION_TEC, 0), S_OK);
    t = trace.rec.take();
    EXPECT_EQ(LastWrite(t, 0x4700), 0);
    EXPECT_TRUE(Wrote(t, 0xF000, 0));
    cam->close();
}

} // namespace
