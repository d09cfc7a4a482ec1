// Image settings of the camera object against the numbers they must give: the one-shot balance requests
// each set their own flag in the context (and only on a started camera); the frame size the calibration
// files are made for, binned and made even; the auto-exposure minimum's defaults; the answers without a
// pipeline context; the level range's low bytes; the black-balance limit of each depth in force; the deepest
// bit depth of a model; a resolution change that clears the region of interest; and the software
// sharpening's values across a stop and a start of the simulated Kelp1.
#include "camera/velkor_options.h"
#include "pipeline/calib/calibration.h"
#include "platform/text.h"
#include "tests/camera/capable_camera.h"
#include "tests/models/camera_fixture.h"
#include "tests/support/held_context.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace enginetest;
namespace F = ModelFlag;

// ---- one-shot balances ----

// On a started camera (paused, so that no frame takes the requests away) each one-shot operation leaves its
// request flag in the active context: both white-balance operations the white-balance flag, and only with
// a colour stage; the black balance its own.
TEST(CameraSettings, OneShotBalancesSetTheirRequestFlags) {
    struct Case {
        const char* what;
        bool rgb;
        bool colourStage;
        HRESULT (*request)(BaseImpl&);
        std::uint8_t wb, bb;
    } cases[] = {
        {"temperature/tint", false, true, [](BaseImpl& c) { return c.AwbOnce(nullptr, nullptr); }, 1, 0},
        {"RGB gains", true, true, [](BaseImpl& c) { return c.AwbInit(nullptr, nullptr); }, 1, 0},
        {"black balance", false, true, [](BaseImpl& c) { return c.AbbOnce(nullptr, nullptr); }, 0, 1},
        {"temperature/tint without colour stage", false, false,
         [](BaseImpl& c) { return c.AwbOnce(nullptr, nullptr); }, 0, 0},
        {"RGB gains without colour stage", true, false,
         [](BaseImpl& c) { return c.AwbInit(nullptr, nullptr); }, 0, 0},
        {"black balance without colour stage", false, false,
         [](BaseImpl& c) { return c.AbbOnce(nullptr, nullptr); }, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ModelInfo& info = fakes::ColourTwoFormatModel();
        CapableCamera cam(info, fakes::MemoryStore(info, c.rgb));
        EXPECT_EQ(c.request(cam), E_UNEXPECTED); // not started: nothing requested
        PLContextBase* ctx = lvxtest::HeldActiveContext(&cam.fake);
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(ctx->wbOncePending.load() + ctx->bbOncePending.load(), 0);
        ASSERT_EQ(cam.start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1),
                  S_OK);
        ctx = lvxtest::HeldActiveContext(&cam.fake);
        ASSERT_NE(ctx, nullptr);
        ctx->colour = c.colourStage ? 1 : 0;
        EXPECT_EQ(c.request(cam), S_OK);
        EXPECT_EQ(ctx->wbOncePending.load(), c.wb);
        EXPECT_EQ(ctx->bbOncePending.load(), c.bb);
        cam.stop();
    }
}

// ---- calibration file size ----

// Dark-field and flat-field files are made for the frame as the pipeline gets it: the region of interest
// (else the output size), divided by the software-binning factor and made even. Data of exactly that size
// exports; the camera asking for any other size would find none.
TEST(CameraSettings, CalibrationFilesAreSizedForTheBinnedFrame) {
    struct Case {
        const char* what;
        std::uint8_t binning;
        RECT roi;
        int width, height;
    } cases[] = {
        {"whole frame", 1, {0, 0, 0, 0}, 64, 48},
        {"whole frame, binned by 3", 3, {0, 0, 0, 0}, 20, 16},
        {"whole frame, binned by 8", 8, {0, 0, 0, 0}, 8, 6},
        {"100 x 60, binned by 3", 3, {0, 0, 100, 60}, 32, 20},
        {"100 x 60, average of 3", 0x83, {0, 0, 100, 60}, 32, 20},
        {"30 x 22 at (10, 4), binned by 2", 2, {10, 4, 40, 26}, 14, 10},
        {"30 x 22 at (10, 4)", 1, {10, 4, 40, 26}, 30, 22},
    };
    const lvxtest::TempDir dir("lvx-calibration-size");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CapableCamera cam(fakes::Plain8BitModel());
        ASSERT_EQ(cam.put_Option(VELKOR_OPTION_UPSIDE_DOWN, 0), S_OK); // the region as the sensor has it
        cam.fake.binning = c.binning;
        cam.fake.sensorRoi = c.roi;
        auto* ctx = lvxtest::HeldCtx8(cam.fake);
        ASSERT_NE(ctx, nullptr);
        const bool roi = c.roi.right != 0;
        const int factor = c.binning & 0x7F;
        PLCalibGeometry g =
            PL_CalibGeometryOf(c.width, c.height, roi ? &c.roi : nullptr, static_cast<std::uint8_t>(factor));
        const std::size_t pixels = static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height);
        auto dark = std::make_shared<PLDarkData>();
        dark->geometry = g;
        dark->planes = 1;
        dark->plane8[0].assign(pixels, 5);
        auto flat = std::make_shared<PLFlatData>();
        flat->geometry = g;
        flat->planes = 1;
        flat->gains[0].assign(pixels, 4096);
        {
            std::lock_guard<std::mutex> l(ctx->dfcMutex);
            ctx->dfc.data = dark;
            ctx->dfcValid = 1;
        }
        {
            std::lock_guard<std::mutex> l(ctx->ffcMutex);
            ctx->ffc.data = flat;
            ctx->ffcValid = 1;
        }
        const plat::wstring16 darkPath = plat::toWide((dir / "dark").string());
        const plat::wstring16 flatPath = plat::toWide((dir / "flat").string());
        ASSERT_EQ(cam.DfcExport(darkPath.c_str()), S_OK);
        ASSERT_EQ(cam.FfcExport(flatPath.c_str()), S_OK);
        // The files come back into a camera of the same settings.
        CapableCamera other(fakes::Plain8BitModel());
        ASSERT_EQ(other.put_Option(VELKOR_OPTION_UPSIDE_DOWN, 0), S_OK);
        other.fake.binning = c.binning;
        other.fake.sensorRoi = c.roi;
        EXPECT_EQ(other.DfcImport(darkPath.c_str()), S_OK);
        EXPECT_EQ(other.FfcImport(flatPath.c_str()), S_OK);
    }
}

// ---- auto-exposure minimum ----

TEST(CameraSettings, AutoExposureMinimumDefaults) {
    struct Case {
        const char* what;
        std::uint32_t modelMinTime;
        std::uint16_t modelMinGain;
        std::uint32_t time;
        std::uint16_t gain;
        std::uint32_t storedTime;
        std::uint16_t storedGain;
        std::uint32_t contextTime; // 0: the context's minimum is left as it was
        std::uint16_t contextGain;
    } cases[] = {
        {"0, 0: 10 ms and 100 %", 150, 50, 0, 0, 10000, 100, 10000, 100},
        {"0, 0 with higher model minimums", 20000, 150, 0, 0, 20000, 150, 0, 0},
        {"given values", 150, 100, 30000, 200, 30000, 200, 30000, 200},
        {"below the model minimums", 150, 100, 100, 50, 150, 100, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CapableCamera cam(fakes::Plain8BitModel());
        cam.fake.expoRange[0] = c.modelMinTime;
        cam.fake.gainRange[0] = c.modelMinGain;
        PLContextBase* ctx = lvxtest::HeldActiveContext(&cam.fake);
        ASSERT_NE(ctx, nullptr);
        ctx->expoMin = c.modelMinTime;
        ctx->gainMin = c.modelMinGain;
        const std::uint32_t ctxTimeBefore = ctx->aeExpoMin;
        const std::uint16_t ctxGainBefore = ctx->aeGainMin;
        EXPECT_EQ(cam.put_AutoExpoMin(c.time, c.gain), S_OK);
        std::uint32_t t = 0;
        std::uint16_t g = 0;
        EXPECT_EQ(cam.get_AutoExpoMin(&t, &g), S_OK);
        EXPECT_EQ(t, c.storedTime);
        EXPECT_EQ(g, c.storedGain);
        EXPECT_EQ(ctx->aeExpoMin, c.contextTime ? c.contextTime : ctxTimeBefore);
        EXPECT_EQ(ctx->aeGainMin, c.contextGain ? c.contextGain : ctxGainBefore);
    }
}

// ---- without a pipeline context ----

// A camera opened to update its firmware has its device but no pipeline context: the getters write their
// defaults and answer E_UNEXPECTED (or E_FAIL where the operation says so).
TEST(CameraSettings, AnswersWithoutAContext) {
    const ModelInfo& info = fakes::ColourTwoFormatModel();
    auto store = std::make_unique<Implcfg>(info.name, plat::toWide("updatefw=1").c_str());
    CapableCamera cam(info, std::move(store));
    ASSERT_EQ(lvxtest::HeldActiveContext(&cam.fake), nullptr);
    double d = -1;
    EXPECT_EQ(cam.get_VignetStart(&d), E_UNEXPECTED);
    EXPECT_EQ(d, 0.125);
    EXPECT_EQ(cam.get_VignetAmount(&d), E_UNEXPECTED);
    EXPECT_EQ(d, 0.0);
    std::int32_t v = -1;
    EXPECT_EQ(cam.get_VignetStartInt(&v), E_UNEXPECTED);
    EXPECT_EQ(v, -1); // the integer form writes only what the double getter read
    EXPECT_EQ(cam.get_Hue(&v), E_FAIL);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(cam.get_Saturation(&v), E_FAIL);
    EXPECT_EQ(v, 128);
    EXPECT_EQ(cam.get_Brightness(&v), E_FAIL);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(cam.get_Contrast(&v), E_FAIL);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(cam.get_Gamma(&v), E_FAIL);
    EXPECT_EQ(v, 100);
    EXPECT_EQ(cam.get_HZ(&v), E_UNEXPECTED);
    EXPECT_EQ(cam.get_VignetStart(nullptr), E_POINTER);
    EXPECT_EQ(cam.DfcExport(LVX_W("never")), E_UNEXPECTED);
    EXPECT_EQ(cam.FfcImport(LVX_W("never")), E_UNEXPECTED);
    EXPECT_EQ(static_cast<IVelkorPreset&>(cam).SavePreset(LVX_W("p")), -1);
}

// ---- level range ----

TEST(CameraSettings, LevelRangeTakesTheLowByteOfEachValue) {
    CapableCamera cam(fakes::ColourTwoFormatModel());
    const std::uint16_t low[4] = {0x0110, 0x0220, 0xFF30, 0x0040};
    const std::uint16_t high[4] = {0x01F0, 0x02E0, 0xAAD0, 0x00C0};
    ASSERT_EQ(cam.put_LevelRange(low, high), S_OK);
    std::uint16_t gotLow[4] = {}, gotHigh[4] = {};
    ASSERT_EQ(cam.get_LevelRange(gotLow, gotHigh), S_OK);
    const std::vector<std::uint16_t> wantLow = {0x10, 0x20, 0x30, 0x40}, wantHigh = {0xF0, 0xE0, 0xD0, 0xC0};
    EXPECT_EQ(std::vector<std::uint16_t>(gotLow, gotLow + 4), wantLow);
    EXPECT_EQ(std::vector<std::uint16_t>(gotHigh, gotHigh + 4), wantHigh);
    EXPECT_EQ(cam.put_LevelRange(nullptr, high), E_POINTER);
    EXPECT_EQ(cam.put_LevelRange(low, nullptr), E_POINTER);
}

// ---- black-balance limit ----

// The limit follows the pixel format in force: 256 in 8 bits, and in a deep raw format 1024, 4096, 16384 or
// 65536 by the model's depth.
TEST(CameraSettings, BlackBalanceLimitOfEachDepth) {
    static const ModelInfo raw10 = WithFlags(fakes::Plain8BitModel(), F::Raw10);
    static const ModelInfo raw14 = WithFlags(fakes::Plain8BitModel(), F::Raw14);
    struct Case {
        const char* what;
        const ModelInfo& model;
        int format;                     // -1: the model's first
        std::uint16_t highest, refused; // refused 0: nothing is above the limit
    } cases[] = {
        {"8-bit only", fakes::Plain8BitModel(), -1, 256, 257},
        {"12-bit model in 8 bits", fakes::ColourTwoFormatModel(), 0, 256, 257},
        {"10 bits", raw10, 1, 1024, 1025},
        {"12 bits", fakes::ColourTwoFormatModel(), 2, 4096, 4097},
        {"12 bits of format 10", fakes::Native12Model(), -1, 4096, 4097},
        {"14 bits", raw14, 3, 16384, 16385},
        {"16 bits", fakes::CooledModel(), 4, 65535, 0},
        {"16-bit model in 8 bits", fakes::CooledModel(), 0, 256, 257},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CapableCamera cam(c.model);
        if (c.format >= 0) {
            ASSERT_TRUE(SUCCEEDED(cam.put_Option(VELKOR_OPTION_PIXEL_FORMAT, c.format)));
        }
        for (int k = 0; k < 3; ++k) {
            std::uint16_t level[3] = {0, 0, 0};
            level[k] = c.highest;
            EXPECT_EQ(cam.put_BlackBalance(level), S_OK) << "channel " << k;
            if (!c.refused) continue;
            level[k] = c.refused;
            EXPECT_EQ(cam.put_BlackBalance(level), E_INVALIDARG) << "channel " << k;
        }
    }
}

// ---- deepest bit depth ----

TEST(CameraSettings, MaxBitDepthIsTheModelsDeepestWhateverTheFormatInForce) {
    static const ModelInfo raw10 = WithFlags(fakes::Plain8BitModel(), F::Raw10);
    static const ModelInfo raw12 = WithFlags(fakes::Plain8BitModel(), F::Raw12);
    static const ModelInfo raw14 = WithFlags(fakes::Plain8BitModel(), F::Raw14);
    static const ModelInfo raw16 = WithFlags(fakes::Plain8BitModel(), F::Raw16);
    struct Case {
        const char* what;
        const ModelInfo& model;
        std::uint32_t depth;
    } cases[] = {
        {"8 bits", fakes::Plain8BitModel(), 8},    {"10 bits", raw10, 10}, {"12 bits", raw12, 12},
        {"format 10", fakes::Native12Model(), 12}, {"14 bits", raw14, 14}, {"16 bits", raw16, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CapableCamera cam(c.model);
        EXPECT_EQ(cam.get_MaxBitDepth(), c.depth);
        // The deep format in force changes nothing.
        if (c.depth > 8 && cam.put_Option(VELKOR_OPTION_BITDEPTH, 1) == S_OK) {
            EXPECT_EQ(cam.get_MaxBitDepth(), c.depth);
            ASSERT_EQ(cam.put_Option(VELKOR_OPTION_BITDEPTH, 0), S_OK);
            EXPECT_EQ(cam.get_MaxBitDepth(), c.depth);
        }
    }
}

// ---- resolution change and the region of interest ----

TEST(CameraSettings, ResolutionChangeClearsTheRegion) {
    CapableCamera cam(fakes::Plain8BitModel());
    ASSERT_EQ(cam.put_Roi(8, 8, 32, 16), S_OK);
    ASSERT_NE(cam.capable.roiPending, 0);
    std::uint32_t x = 0, y = 0, w = 0, h = 0;
    // The same index changes nothing.
    EXPECT_EQ(cam.put_eSize(0), S_OK);
    ASSERT_EQ(cam.get_Roi(&x, &y, &w, &h), S_OK);
    EXPECT_EQ(std::vector<std::uint32_t>({x, y, w, h}), std::vector<std::uint32_t>({8, 8, 32, 16}));
    // Another index: the region is gone and the whole new resolution is the frame.
    EXPECT_EQ(cam.put_eSize(1), S_OK);
    EXPECT_EQ(cam.capable.roiPending, 0);
    EXPECT_EQ(cam.capable.pendingRoi.left | cam.capable.pendingRoi.top | cam.capable.pendingRoi.right |
                  cam.capable.pendingRoi.bottom,
              0);
    ASSERT_EQ(cam.get_Roi(&x, &y, &w, &h), S_OK);
    EXPECT_EQ(std::vector<std::uint32_t>({x, y, w, h}), std::vector<std::uint32_t>({0, 0, 32, 24}));
    // Refused while started, the region kept.
    ASSERT_EQ(cam.put_Roi(2, 2, 16, 16), S_OK);
    Seen seen;
    ASSERT_EQ(cam.start(nullptr, OnFrameV2, nullptr, nullptr, &seen, nullptr, nullptr, nullptr, 0, 0), S_OK);
    EXPECT_EQ(cam.put_eSize(0), E_UNEXPECTED);
    ASSERT_EQ(cam.get_Roi(&x, &y, &w, &h), S_OK);
    EXPECT_EQ(std::vector<std::uint32_t>({x, y, w, h}), std::vector<std::uint32_t>({2, 2, 16, 16}));
    cam.stop();
    std::uint32_t index = 9;
    EXPECT_EQ(cam.get_eSize(&index), S_OK);
    EXPECT_EQ(index, 1u);
}

// ---- software sharpening across a stop and a start ----

// On the simulated Kelp1, which does not sharpen itself, strength 300, radius 5 and threshold 100 set through
// the SHARPENING option survive a stop and a start (each start makes a new pipeline context): the option
// reads them back, the next run's context holds them for its sharpening, and its picture is not the one that
// radius 2 and no threshold give.
class Sharpening : public camtest::CameraTest {
  protected:
    std::vector<std::uint8_t> OneFrame(BaseImpl* cam) {
        camtest::Delivered d;
        EXPECT_TRUE(Stream(cam, d, 1));
        std::lock_guard<std::mutex> g(d.m);
        return d.last;
    }
    static std::int32_t Option(BaseImpl* cam) {
        std::int32_t v = 0;
        EXPECT_EQ(cam->get_Option(VELKOR_OPTION_SHARPENING, &v), S_OK);
        return v;
    }
};

TEST_F(Sharpening, SurvivesAStopAndAStart) {
    constexpr std::int32_t kPlain = 300 | (2 << 16), kWide = 300 | (5 << 16) | (100 << 24);
    BaseImpl* cam = Open(0x11ea);
    ASSERT_NE(cam, nullptr);
    ASSERT_FALSE(cam->helper->PLHlperHasUSM());
    cam->previewIndex = static_cast<std::uint32_t>(sim::SmallestResolution(*cam->model));
    ASSERT_EQ(cam->put_AutoExpoEnable(0), S_OK);
    ASSERT_EQ(cam->put_Option(VELKOR_OPTION_SHARPENING, kPlain), S_OK);
    const std::vector<std::uint8_t> plain = OneFrame(cam);

    ASSERT_EQ(cam->put_Option(VELKOR_OPTION_SHARPENING, kWide), S_OK);
    EXPECT_EQ(Option(cam), kWide);
    OneFrame(cam);
    EXPECT_EQ(Option(cam), kWide) << "after a start and a stop";

    camtest::Delivered d;
    ASSERT_EQ(Start(cam, d), S_OK);
    ASSERT_TRUE(d.WaitFor(1));
    PLContextBase* ctx = lvxtest::HeldActiveContext(cam->helper);
    ASSERT_NE(ctx, nullptr);
    {
        std::lock_guard<std::mutex> g(ctx->paramMutex);
        EXPECT_EQ(PL_UsmAmount(ctx->params), 300u);
    }
    EXPECT_EQ(ctx->usmRadius.load(), 5u);
    EXPECT_EQ(ctx->usmThreshold.load(), 100u);
    ASSERT_EQ(cam->stop(), S_OK);
    std::vector<std::uint8_t> wide;
    {
        std::lock_guard<std::mutex> g(d.m);
        wide = d.last;
    }
    ASSERT_EQ(wide.size(), plain.size());
    EXPECT_NE(wide, plain) << "the run sharpened with radius 2 and no threshold";
    EXPECT_EQ(Option(cam), kWide);
    cam->close();
}

} // namespace
