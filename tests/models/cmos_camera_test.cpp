// The Ulmo and Yarrow cameras opened as an application opens them (enumeration, OpenInternal), streamed at
// each resolution through the whole pipeline with the test pattern's colours and size checked, and the
// helper's answers on these uncooled boards.
#include "tests/models/camera_fixture.h"
#include "tests/models/cmos_fixture.h"
#include "tests/support/held_context.h"

#include "core/config/implcfg.h"

#include <span>

namespace {

using namespace camtest;

struct LineCase {
    const char* name;
    std::uint16_t pid;
    bool mono;
    bool wide;      // the helper's model values are 102, 12000, 20000 (else 102, 4000, 8000)
    bool everySize; // streams every resolution, else only the smallest
};
const LineCase kUlmo[] = {
    {"Ulmo1M", 0xb124, true, true, false},
    {"Ulmo1MV3", 0xb134, true, true, false},
    {"Ulmo1MV3 second id", 0xb136, true, true, false},
    {"Ulmo1C", 0xb122, false, true, true},
    {"Ulmo1CV2", 0xb123, false, true, false},
    {"Ulmo1CV3", 0xb133, false, true, false},
};
const LineCase kYarrow[] = {
    {"Yarrow1M", 0x1004, true, true, false},
    {"Yarrow1C", 0x1003, false, true, true},
    {"Yarrow2M", 0x10ff, true, false, true},
    {"Yarrow2C", 0x10fe, false, false, true},
    {"Yarrow2C newer board", 0x1367, false, false, true},
    {"Yarrow1CX", 0x1005, false, false, true},
};

// Opens each camera through the enumeration, checks the helper's answers of these uncooled boards, and
// streams the test pattern through the pipeline at the case's resolutions.
void StreamLine(CameraTest& t, std::span<const LineCase> cases) {
    for (const LineCase& m : cases) {
        SCOPED_TRACE(m.name);
        BaseImpl* cam = t.Open(m.pid);
        ASSERT_NE(cam, nullptr);
        ASSERT_EQ(cam->device->hrusb, S_OK);
        EXPECT_EQ(cam->helper->colourCode == 4, m.mono);
        PLHlperBase& h = *cam->helper;
        EXPECT_EQ(h.PLHlperSetFan(1), E_NOTIMPL);
        EXPECT_EQ(h.PLHlperSetTEC(1), E_NOTIMPL);
        EXPECT_EQ(lvxtest::Held(h, &PLHlperBase::PLHlperSetTECTarget, -50), E_NOTIMPL);
        EXPECT_EQ(h.PLHlperGetCoolingPowerMax(), 0);
        int a = 0, b = 0, c = 0;
        h.PLHlperGetModelValues(&a, &b, &c);
        EXPECT_EQ((std::vector<int>{a, b, c}),
                  (m.wide ? std::vector<int>{102, 12000, 20000} : std::vector<int>{102, 4000, 8000}));
        const std::uint32_t count = cam->model->previewCount;
        for (std::uint32_t r = m.everySize ? 0 : count - 1; r < count; ++r) {
            SCOPED_TRACE("resolution " + std::to_string(r));
            cam->previewIndex = r;
            Delivered d;
            ASSERT_TRUE(CameraTest::Stream(cam, d, 1));
            EXPECT_EQ(d.Info().width, cam->model->res[r].width);
            EXPECT_EQ(d.Info().height, cam->model->res[r].height);
            ExpectBars(d, m.mono);
        }
        EXPECT_EQ(cam->close(), S_OK);
    }
}

TEST_F(CameraTest, UlmoCamerasStreamThePattern) {
    StreamLine(*this, kUlmo);
}

TEST_F(CameraTest, YarrowCamerasStreamThePattern) {
    StreamLine(*this, kYarrow);
}

// The skip setting reaches the Yarrow1CX sensor through the helper while the binned resolution streams: the
// readout switches to skipping and the frames keep their size and pattern.
TEST_F(CameraTest, Yarrow1CXSkipSettingReachesTheSensor) {
    mtest::Recorder trace;
    BaseImpl* cam = OpenTraced(0x1005, [&](const sim::TraceEvent& e) { trace.add(e); });
    ASSERT_NE(cam, nullptr);
    cam->previewIndex = 1;
    Delivered d;
    ASSERT_EQ(Start(cam, d), S_OK);
    ASSERT_TRUE(d.WaitFor(1));
    const std::int32_t before = cam->helper->skip != 0 ? 1 : 0;
    trace.take();
    ASSERT_EQ(cam->put_Skip(before ? 0 : 1), S_OK);
    const auto t = trace.take();
    EXPECT_EQ(ctest::Last(t, 0x3005), before ? 0 : 1);
    EXPECT_EQ(ctest::Last(t, 0x3006), before ? 0x22 : 0x33);
    std::int32_t skip = -1;
    EXPECT_EQ(cam->get_Skip(&skip), S_OK);
    EXPECT_EQ(skip, before ? 0 : 1);
    ASSERT_TRUE(d.WaitFor(d.Frames() + 2));
    cam->stop();
    EXPECT_EQ(d.Info().width, 640u);
    EXPECT_EQ(d.Info().height, 480u);
    ExpectBars(d, false);
    cam->close();
}

// Loading the factory preset (skipping readout) while the binned readout of resolution 1 streams switches
// the sensor to skipping, as the skip setting itself does.
TEST_F(CameraTest, Yarrow1CXPresetLoadSwitchesTheReadout) {
    mtest::Recorder trace;
    BaseImpl* cam = OpenTraced(0x1005, [&](const sim::TraceEvent& e) { trace.add(e); });
    ASSERT_NE(cam, nullptr);
    ASSERT_EQ(cam->put_Skip(0), S_OK);
    cam->previewIndex = 1;
    Delivered d;
    ASSERT_EQ(Start(cam, d), S_OK);
    ASSERT_TRUE(d.WaitFor(1));
    trace.take();
    EXPECT_GE(cam->LoadPreset(-1), 0);
    const auto t = trace.take();
    EXPECT_EQ(ctest::Last(t, 0x3005), 1);
    EXPECT_EQ(ctest::Last(t, 0x3006), 0x33);
    EXPECT_EQ(cam->helper->skip, 1u);
    cam->stop();
    cam->close();
}

// With no device behind the id the helper answers as on a closed device, without a request.
TEST_F(CameraTest, UlmoHelperAnswersOnADeviceThatDidNotOpen) {
    const ModelTableEntry* row = FindModelByProductId(0xb124);
    ASSERT_NE(row, nullptr);
    BaseImpl* cam = CallModelFactory(*row, LVX_W("0-b124"), new Implcfg(row->info->name, LVX_W("")));
    ASSERT_NE(cam, nullptr);
    EXPECT_TRUE(FAILED(cam->device->hrusb));
    PLHlperBase& h = *cam->helper;
    EXPECT_EQ(h.PLHlperSetFan(1), S_FALSE);
    EXPECT_EQ(h.PLHlperSetTEC(1), S_FALSE);
    EXPECT_EQ(h.PLHlperSetBlackLevel(3), S_FALSE);
    std::int16_t t = 7;
    EXPECT_EQ(h.PLHlperGetTemperature(&t), S_FALSE);
    EXPECT_EQ(t, 7);
    PresetRecord p{};
    h.PLHlperDefaultPreset(&p);
    EXPECT_EQ(p.speed, 4);
    EXPECT_EQ(p.fan, 0);
    EXPECT_EQ(cam->close(), S_OK);
}

} // namespace
