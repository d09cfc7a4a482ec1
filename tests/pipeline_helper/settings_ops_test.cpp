// The settings operations: result codes and clamps as one table, then the operations whose effects need a
// closer look (rectangles to a camera ISP, level ranges, the device-busy mark).
#include "tests/pipeline_helper/helper_fixture.h"

#include "format/pixel_format.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "tests/support/held_context.h"
#include "tests/support/temp_dir.h"
#include "tests/support/watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

using namespace helpertest;
using fakes::FakeModel;

namespace {

PLParamBlock paramsOf(PLContextBase* ctx) {
    std::lock_guard<std::mutex> g(ctx->paramMutex);
    return ctx->params;
}

// Cameras of every kind the table needs, opened and started (except `closed`, which has no context).
struct Cameras {
    Camera closed{fakes::ColourTwoFormatModel()};
    Camera noLevel{fakes::ThreeFormatModel()};
    Camera closedCooled{fakes::CooledModel(), fakes::CooledOptions()};
    Camera colour{fakes::ColourTwoFormatModel()};
    Camera plain{fakes::Plain8BitModel()};
    Camera rgb{fakes::ColourTwoFormatModel(), {}, true};
    Camera cooled{fakes::CooledModel(), fakes::CooledOptions()};
    Camera usm{fakes::Plain8BitModel(), [] {
                   fakes::FakeOptions o;
                   o.hasUsm = true;
                   return o;
               }()};
    Cameras() {
        for (Camera* c : {&colour, &plain, &rgb, &cooled, &usm})
            c->OpenAndStart();
    }
};

} // namespace

TEST(HelperSettings, ResultCodesAndClamps) {
    Cameras c;
    const std::uint8_t lo[4] = {10, 20, 200, 0}, hi[4] = {100, 10, 250, 255};
    const std::int32_t wb[3] = {200, -200, 0};
    struct Row {
        const char* what;
        std::function<HRESULT()> call;
        HRESULT want;
        std::function<bool()> effect;
    };
    const std::vector<Row> rows = {
        {"white balance gains in temperature mode",
         [&] { return lvxtest::Held(c.colour, &PLHlperBase::PL_SetWhiteBalanceGain, wb); }, E_NOTIMPL,
         nullptr},
        {"white balance gains",
         [&] { return lvxtest::Held(c.rgb, &PLHlperBase::PL_SetWhiteBalanceGain, wb); }, S_OK,
         [&] {
             PLContextBase* x = lvxtest::HeldActiveContext(&*c.rgb);
             return x->wbGain[0] == 255 && x->wbGain[1] == 1 && x->wbGain[2] == 128 &&
                    c.rgb.store->get("WBGainR", 0, -127, 127) == 127 &&
                    c.rgb.store->get("WBGainG", 0, -127, 127) == -127;
         }},
        {"black balance without context",
         [&] {
             const std::uint16_t l[3] = {1, 2, 3};
             return lvxtest::Held(c.closed, &PLHlperBase::PL_SetBlackBalance, l);
         },
         E_FAIL, nullptr},
        {"black balance above the samples",
         [&] {
             const std::uint16_t l[3] = {40000, 300, 3};
             return lvxtest::Held(c.colour, &PLHlperBase::PL_SetBlackBalance, l);
         },
         S_OK,
         [&] {
             const PLParamBlock b = paramsOf(lvxtest::HeldActiveContext(&*c.colour));
             return b.blackBalance[0] == 255 && b.blackBalance[1] == 255 && b.blackBalance[2] == 3;
         }},
        {"level range without context",
         [&] { return lvxtest::Held(c.closed, &PLHlperBase::PL_SetLevelRange, lo, hi); }, E_UNEXPECTED,
         nullptr},
        {"level range, low not below high",
         [&] { return lvxtest::Held(c.colour, &PLHlperBase::PL_SetLevelRange, lo, hi); }, S_OK,
         [&] {
             const PLParamBlock b = paramsOf(lvxtest::HeldActiveContext(&*c.colour));
             return b.levelLow[0] == 10 && b.levelHigh[0] == 100 && b.levelLow[1] == 0 &&
                    b.levelHigh[1] == 255 && b.levelLow[3] == 0;
         }},
        {"light frequency 3", [&] { return lvxtest::Held(c.colour, &PLHlperBase::PL_SetLightFrquency, 3); },
         E_INVALIDARG, nullptr},
        {"light frequency without context",
         [&] { return lvxtest::Held(c.closed, &PLHlperBase::PL_SetLightFrquency, 1); }, E_UNEXPECTED,
         nullptr},
        {"light frequency", [&] { return lvxtest::Held(c.colour, &PLHlperBase::PL_SetLightFrquency, 1); },
         S_OK, [&] { return paramsOf(lvxtest::HeldActiveContext(&*c.colour)).hz == 1; }},
        {"low noise without context",
         [&] { return lvxtest::Held(c.closedCooled, &PLHlperBase::PL_SetLowNoise, true); }, E_UNEXPECTED,
         [&] { return c.closedCooled->Count("SetLowNoise") == 0; }}, // nothing reaches the sensor
        {"low noise on a model without it",
         [&] { return lvxtest::Held(c.colour, &PLHlperBase::PL_SetLowNoise, true); }, E_NOTIMPL, nullptr},
        {"low noise", [&] { return lvxtest::Held(c.cooled, &PLHlperBase::PL_SetLowNoise, true); }, S_OK,
         [&] {
             return (paramsOf(lvxtest::HeldActiveContext(&*c.cooled)).flags & PL_FLAG_LOWNOISE) &&
                    c.cooled->Count("SetLowNoise") > 0;
         }},
        {"conversion gain on a model without it",
         [&] { return lvxtest::Held(c.colour, &PLHlperBase::PL_SetCG, 1); }, E_NOTIMPL, nullptr},
        {"conversion gain 2", [&] { return lvxtest::Held(c.cooled, &PLHlperBase::PL_SetCG, 2); }, S_OK,
         [&] {
             return lvxtest::Held(c.cooled, &PLHlperBase::PL_GetCG) == 2 &&
                    c.cooled->Last("SetCG") == "SetCG 2";
         }},
        {"rotation without context", [&] { return lvxtest::Held(c.closed, &PLHlperBase::PL_SetRotate, 90); },
         E_UNEXPECTED, nullptr},
        {"rotation 90", [&] { return lvxtest::Held(c.colour, &PLHlperBase::PL_SetRotate, 90); }, S_OK,
         [&] { return lvxtest::HeldRotated90(&*c.colour); }},
        {"rotation 90 again", [&] { return lvxtest::Held(c.colour, &PLHlperBase::PL_SetRotate, 90); },
         S_FALSE, nullptr},
        {"rotation 45 clears", [&] { return lvxtest::Held(c.colour, &PLHlperBase::PL_SetRotate, 45); }, S_OK,
         [&] {
             return (paramsOf(lvxtest::HeldActiveContext(&*c.colour)).flags & PL_FLAG_ROTATE_MASK) == 0 &&
                    !lvxtest::HeldRotated90(&*c.colour);
         }},
        {"rotation 270", [&] { return lvxtest::Held(c.colour, &PLHlperBase::PL_SetRotate, 270); }, S_OK,
         [&] { return lvxtest::HeldRotated90(&*c.colour); }},
        {"software sharpening",
         [&] { return lvxtest::Held(c.colour, &PLHlperBase::PL_SetUSM, 100 | (3u << 16) | (7u << 24)); },
         S_OK,
         [&] {
             // The context sharpens with the three values; the helper keeps them and the store too, as for
             // a camera that sharpens itself.
             PLContextBase* x = lvxtest::HeldActiveContext(&*c.colour);
             return PL_UsmAmount(paramsOf(x)) == 100 && x->usmRadius == 3 && x->usmThreshold == 7 &&
                    c.colour->usmStrength == 100 && c.colour->usmRadius == 3 && c.colour->usmThreshold == 7 &&
                    c.colour.store->get("UsmStrength", std::uint16_t{0}, std::uint16_t{0},
                                        std::uint16_t{500}) == 100 &&
                    c.colour.store->get("UsmRadius", std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{10}) ==
                        3 &&
                    c.colour.store->get("UsmThreshold", std::uint8_t{0}, std::uint8_t{0},
                                        std::uint8_t{255}) == 7;
         }},
        {"software sharpening, radius 0",
         [&] { return lvxtest::Held(c.colour, &PLHlperBase::PL_SetUSM, 50); }, S_OK,
         [&] { return lvxtest::HeldActiveContext(&*c.colour)->usmRadius == 2; }},
        {"sharpening 501", [&] { return lvxtest::Held(c.colour, &PLHlperBase::PL_SetUSM, 501); },
         E_INVALIDARG, nullptr},
        {"sharpening radius 11",
         [&] { return lvxtest::Held(c.colour, &PLHlperBase::PL_SetUSM, 100 | (11u << 16)); }, E_INVALIDARG,
         nullptr},
        {"software sharpening without context",
         [&] { return lvxtest::Held(c.closed, &PLHlperBase::PL_SetUSM, 100); }, E_UNEXPECTED, nullptr},
        {"camera sharpening", [&] { return lvxtest::Held(c.usm, &PLHlperBase::PL_SetUSM, 300 | (4u << 16)); },
         S_OK,
         [&] {
             return c.usm->Last("SetUSM") == "SetUSM 300 4 0" &&
                    c.usm.store->get("UsmStrength", std::uint16_t{0}, std::uint16_t{0}, std::uint16_t{500}) ==
                        300;
         }},
        {"camera sharpening unchanged",
         [&] { return lvxtest::Held(c.usm, &PLHlperBase::PL_SetUSM, 300 | (4u << 16)); }, S_FALSE, nullptr},
        {"denoise", [&] { return c.plain->SetDenoise(30); }, S_OK,
         [&] { return c.plain->Last("SetDenoise") == "SetDenoise 30"; }},
        {"denoise unchanged", [&] { return c.plain->SetDenoise(30); }, S_FALSE, nullptr},
        {"vignetting without context",
         [&] { return lvxtest::Held(c.closed, &PLHlperBase::PL_SetVignetEnable, true); }, E_UNEXPECTED,
         nullptr},
        {"vignetting", [&] { return lvxtest::Held(c.colour, &PLHlperBase::PL_SetVignetEnable, true); }, S_OK,
         [&] { return paramsOf(lvxtest::HeldActiveContext(&*c.colour)).vignetOn == 1; }},
        {"black level on a model without it",
         [&] { return lvxtest::Held(c.noLevel, &PLHlperBase::SetBlackLevel, 0); }, E_NOTIMPL, nullptr},
        {"black level read on a model without it",
         [&] {
             std::uint32_t v;
             return lvxtest::Held(c.noLevel, &PLHlperBase::GetBlackLevel, &v);
         },
         E_NOTIMPL, nullptr},
        {"black level 32 on an 8-bit model",
         [&] { return lvxtest::Held(c.plain, &PLHlperBase::SetBlackLevel, 32); }, E_INVALIDARG, nullptr},
        {"black level 496 on a 12-bit model",
         [&] { return lvxtest::Held(c.colour, &PLHlperBase::SetBlackLevel, 496); }, S_OK,
         [&] {
             std::uint32_t v = 0;
             lvxtest::Held(c.colour, &PLHlperBase::GetBlackLevel, &v);
             return v == 31 && c.colour->Last("SetBlackLevel") == "SetBlackLevel 31";
         }},
        {"black level 497 on a 12-bit model",
         [&] { return lvxtest::Held(c.colour, &PLHlperBase::SetBlackLevel, 497); }, E_INVALIDARG, nullptr},
        {"fan on a model without one", [&] { return lvxtest::Held(c.plain, &PLHlperBase::SetFan, 1); },
         E_NOTIMPL, nullptr},
        {"fan above the maximum", [&] { return lvxtest::Held(c.cooled, &PLHlperBase::SetFan, 3); },
         E_INVALIDARG, nullptr},
        {"fan 0 switches the cooler off", [&] { return lvxtest::Held(c.cooled, &PLHlperBase::SetFan, 0); },
         S_OK, [&] { return c.cooled->tecOn == 0 && c.cooled->Last("SetTEC") == "SetTEC 0"; }},
        {"cooler on with the fan off", [&] { return lvxtest::Held(c.cooled, &PLHlperBase::SetTEC, 1); }, S_OK,
         [&] {
             return c.cooled->fanLevel == 2 && c.cooled->Last("SetFan") == "SetFan 2" &&
                    c.cooled->Last("SetTEC") == "SetTEC 1";
         }},
        {"cooler on a model without one", [&] { return lvxtest::Held(c.plain, &PLHlperBase::SetTEC, 1); },
         E_NOTIMPL, nullptr},
        {"heater -1", [&] { return lvxtest::Held(c.cooled, &PLHlperBase::SetHeat, -1); }, E_INVALIDARG,
         nullptr},
        {"heater 5", [&] { return lvxtest::Held(c.cooled, &PLHlperBase::SetHeat, 5); }, E_INVALIDARG,
         nullptr},
        {"heater 4", [&] { return lvxtest::Held(c.cooled, &PLHlperBase::SetHeat, 4); }, S_OK,
         [&] { return c.cooled->heatLevel == 4; }},
        {"light source 4", [&] { return lvxtest::Held(c.cooled, &PLHlperBase::SetLightSource, 4); },
         E_INVALIDARG, nullptr},
        {"light source on a model without one",
         [&] { return lvxtest::Held(c.plain, &PLHlperBase::SetLightSource, 0); }, E_NOTIMPL, nullptr},
        {"flat field without context", [&] { return lvxtest::Held(c.closed, &PLHlperBase::PL_FfcOnce); },
         E_UNEXPECTED, nullptr},
        {"dark-field status without context",
         [&] { return lvxtest::Held(c.closed, &PLHlperBase::PL_SetDfcStatus, 0); }, E_UNEXPECTED, nullptr},
        {"flat-field frames 0",
         [&] {
             return lvxtest::Held(c.colour, &PLHlperBase::PL_SetFfcStatus,
                                  static_cast<std::int32_t>(0xFF000000u));
         },
         E_INVALIDARG, nullptr},
        {"flat-field discard without data",
         [&] { return lvxtest::Held(c.colour, &PLHlperBase::PL_SetFfcStatus, -1); }, S_FALSE, nullptr},
        {"flat field once", [&] { return lvxtest::Held(c.colour, &PLHlperBase::PL_FfcOnce); }, S_OK, nullptr},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.call(), r.want) << r.what;
        if (r.effect) {
            EXPECT_TRUE(r.effect()) << r.what;
        }
    }
    EXPECT_EQ(lvxtest::Held(c.closed, &PLHlperBase::PL_GetCG), c.closed->conversionGainDefault);
    EXPECT_EQ(lvxtest::Held(c.closed, &PLHlperBase::PL_GetCurve), 0);
    EXPECT_FALSE(lvxtest::HeldRotated90(&*c.closed));
}

TEST(HelperSettings, RectanglesAreCheckedScaledAndPushedToTheIsp) {
    fakes::FakeOptions o;
    o.ispHasBB = true;
    Camera cam(fakes::IspModel(), o);
    EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetAERect, nullptr), E_INVALIDARG);
    const RECT r{8, 8, 40, 32};
    EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetAERect, &r), E_INVALIDARG); // no context yet
    cam.OpenAndStart();
    const RECT edge{8, 8, 64, 32};
    EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetAERect, &edge), E_INVALIDARG);
    const RECT negative{-1, 8, 40, 32};
    EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetAWBRect, &negative), E_INVALIDARG);
    cam->ClearCalls();
    EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetABBRect, &r), S_OK);
    EXPECT_EQ(cam->Calls(), std::vector<std::string>{"IspSetABBRect 8 32 16 24"});
    // Against a sensor region of interest, whose rows are counted from the bottom (48 rows): the rectangle
    // goes as (x from the region's left, width, its distance from the region's flipped bottom, height), and
    // only when it lies inside the flipped region.
    const RECT low{8, 14, 40, 40};
    struct Push {
        RECT sensorRoi;
        const RECT* rect;
        std::vector<std::string> calls;
    };
    const Push pushes[] = {
        {{0, 8, 64, 40}, &r, {"IspSetAERect 8 32 8 24"}},   // rows 8..40, the same flipped
        {{0, 4, 64, 40}, &r, {"IspSetAERect 8 32 12 24"}},  // rows 4..40 are 8..44 flipped
        {{0, 0, 64, 36}, &r, {}},                           // rows 0..36 are 12..48: row 8 is outside
        {{0, 0, 64, 36}, &low, {"IspSetAERect 8 32 8 26"}}, // rows 14..40 are inside
        {{16, 8, 64, 40}, &r, {}},                          // left of the region
    };
    for (const Push& p : pushes) {
        cam->sensorRoi = p.sensorRoi;
        cam->ClearCalls();
        EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetAERect, p.rect), S_OK);
        EXPECT_EQ(cam->Calls(), p.calls) << p.sensorRoi.top << " " << p.rect->top;
    }
    cam->sensorRoi = {16, 8, 64, 40};
    cam->ClearCalls();
    EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetAllRects, &r), S_OK);
    EXPECT_TRUE(cam->Calls().empty());
    cam->sensorRoi = {};
    cam->ClearCalls();
    EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetAllRects, &r), S_OK);
    EXPECT_EQ(cam->Calls().size(), 3u);

    // On a camera without ISP the rectangle is scaled to the output size.
    Camera plain(fakes::Plain8BitModel());
    plain.OpenAndStart();
    PLContextBase* ctx = lvxtest::HeldActiveContext(&*plain);
    ctx->outputWidth = 32;
    ctx->outputHeight = 24;
    EXPECT_EQ(lvxtest::Held(plain, &PLHlperBase::PL_SetAWBRect, &r), S_OK);
    EXPECT_EQ(ctx->wbRectPx.left, 4);
    EXPECT_EQ(ctx->wbRectPx.bottom, 16);
    EXPECT_TRUE(plain->Calls().empty() || plain->Count("IspSetAWBRect") == 0);
}

TEST(HelperSettings, LevelRangeModes) {
    const std::uint16_t low[4] = {10, 20, 30, 40}, high[4] = {200, 210, 220, 230};
    {
        Camera cam(fakes::Plain8BitModel());
        cam.OpenAndStart();
        EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::SetLevelRangeV2, 0, nullptr, low, nullptr), E_POINTER);
        EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::SetLevelRangeV2, 0, nullptr, low, high), S_OK);
        EXPECT_EQ(paramsOf(lvxtest::HeldActiveContext(&*cam)).levelLow[3], 40);
        EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::SetLevelRangeV2, 1, nullptr, nullptr, nullptr), S_OK);
        EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::SetLevelRangeV2, 2, nullptr, nullptr, nullptr),
                  E_INVALIDARG);
    }
    fakes::FakeOptions o;
    o.colourCode = 4;
    Camera cam(fakes::MonoLevelRangeModel(), o);
    cam.OpenAndStart();
    const RECT whole{0, 0, 64, 48}, tooWide{0, 0, 65, 48};
    EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::SetLevelRangeV2, 0xFFFF, &tooWide, nullptr, nullptr),
              E_INVALIDARG);
    EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::SetLevelRangeV2, 0xFFFF, &whole, nullptr, nullptr), S_OK);
    EXPECT_EQ(cam->Last("SetLevelRange"), "SetLevelRange 65535 1 0 0");
    EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::SetLevelRangeV2, 2, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(cam.store->get("LevelRange", 0, 0, 0xFFFF), 2);
    EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::SetLevelRangeV2, 0xFFFE, nullptr, nullptr, high), E_POINTER);
    EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::SetLevelRangeV2, 0xFFFE, nullptr, low, high), S_OK);
    EXPECT_EQ(cam->Last("SetLevelRange"), "SetLevelRange 0 0 0 255");
    EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::SetLevelRangeV2, 0, nullptr, low, high), S_OK);
    EXPECT_EQ(cam->Last("SetLevelRange"), "SetLevelRange 0 0 10 200");
    EXPECT_EQ(cam.store->get("LevelRangeLow", 0u, 0u, 0xFFFFFFFFu), 0x281E140Au);
    EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::SetLevelRangeV2, 7, nullptr, low, high), E_INVALIDARG);

    // Automatic once: the range the camera reports on its second frame is kept as a manual one.
    ScopedDrivers drivers;
    EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::SetLevelRangeV2, 1, nullptr, nullptr, nullptr), S_OK);
    cam.store->put("LevelRange", std::uint16_t{5});
    std::vector<std::uint8_t> raw(64 * 48 + PL_FRAME_TRAILER_SLACK, 0), out(64 * 48 * 4);
    raw[64 * 48 + 2112] = 30;
    raw[64 * 48 + 2120] = 150;
    raw[64 * 48 + 2129] = 1;
    lvxtest::StreamProcessFrame8(cam, raw.data(), out.data(), nullptr, nullptr, 1, 0, PL_FRAME_TRAILER_SLACK);
    EXPECT_EQ(cam.store->get("LevelRange", 9, 0, 0xFFFF), 5);
    lvxtest::StreamProcessFrame8(cam, raw.data(), out.data(), nullptr, nullptr, 1, 0, PL_FRAME_TRAILER_SLACK);
    EXPECT_EQ(cam.store->get("LevelRange", 9, 0, 0xFFFF), 0);
    EXPECT_EQ(cam.store->get("LevelRangeHigh", 0u, 0u, 0xFFFFFFFFu), 0x96969696u);
}

// A device write that fails leaves the setting, its stored copy and its persisted value as they were, so that
// the same value tried again reaches the device; once the device takes it, it is kept.
TEST(HelperSettings, AFailedDeviceWriteLeavesNothingBehind) {
    auto withOptions = [](bool usm, bool denoise) {
        fakes::FakeOptions o = fakes::CooledOptions();
        o.hasUsm = usm;
        o.hasDenoise = denoise;
        return o;
    };
    Camera cooled(fakes::CooledModel(), withOptions(true, true));
    fakes::FakeOptions monoOptions;
    monoOptions.colourCode = 4;
    Camera mono(fakes::MonoLevelRangeModel(), monoOptions);
    cooled.OpenAndStart();
    mono.OpenAndStart();
    ASSERT_EQ(lvxtest::Held(cooled, &PLHlperBase::SetTEC, 0), S_OK);
    const std::uint16_t low[4] = {10, 20, 30, 40}, high[4] = {200, 210, 220, 230};
    Implcfg& cs = *cooled.store;
    Implcfg& ms = *mono.store;
    auto levelState = [&] {
        return std::to_string(mono->levelRangeMode.load()) + " " +
               std::to_string(paramsOf(lvxtest::HeldActiveContext(&*mono)).levelLow[0]) + " " +
               std::to_string(ms.get("LevelRange", 99u, 0u, 0xFFFFu)) + " " +
               std::to_string(ms.get("LevelRangeLow", 99u, 0u, 0xFFFFFFFFu));
    };
    struct Row {
        const char* what;
        fakes::FakeModel* cam;
        std::function<HRESULT()> call;
        std::function<std::string()> state;
        std::function<bool()> applied;
    };
    const std::vector<Row> rows = {
        {"denoise", cooled.model.get(), [&] { return cooled->SetDenoise(30); },
         [&] {
             return std::to_string(cooled->denoise) + " " + std::to_string(cs.get("Denoise", 99, 0, 100));
         },
         [&] { return cooled->denoise == 30 && cs.get("Denoise", 99, 0, 100) == 30; }},
        {"camera sharpening", cooled.model.get(),
         [&] { return lvxtest::Held(cooled, &PLHlperBase::PL_SetUSM, 100u | (3u << 16) | (5u << 24)); },
         [&] {
             return std::to_string(cooled->usmStrength) + " " + std::to_string(cooled->usmRadius) + " " +
                    std::to_string(cooled->usmThreshold) + " " +
                    std::to_string(cs.get("UsmStrength", 999, 0, 999));
         },
         [&] { return cooled->usmStrength == 100 && cs.get("UsmStrength", 999, 0, 999) == 100; }},
        {"cooler", cooled.model.get(), [&] { return lvxtest::Held(cooled, &PLHlperBase::SetTEC, 1); },
         [&] { return std::to_string(cooled->tecOn); }, [&] { return cooled->tecOn == 1; }},
        {"fan", cooled.model.get(), [&] { return lvxtest::Held(cooled, &PLHlperBase::SetFan, 1); },
         [&] { return std::to_string(cooled->fanLevel); }, [&] { return cooled->fanLevel == 1; }},
        {"heater", cooled.model.get(), [&] { return lvxtest::Held(cooled, &PLHlperBase::SetHeat, 2); },
         [&] { return std::to_string(cooled->heatLevel); }, [&] { return cooled->heatLevel == 2; }},
        {"light source", cooled.model.get(),
         [&] { return lvxtest::Held(cooled, &PLHlperBase::SetLightSource, 2); },
         [&] { return std::to_string(cooled->lightSource); }, [&] { return cooled->lightSource == 2; }},
        {"black level", cooled.model.get(),
         [&] { return lvxtest::Held(cooled, &PLHlperBase::SetBlackLevel, 100); },
         [&] { return std::to_string(lvxtest::HeldBlackLevel(cooled)); },
         [&] { return lvxtest::HeldBlackLevel(cooled) == 100; }},
        {"level range once", mono.model.get(),
         [&] { return lvxtest::Held(mono, &PLHlperBase::SetLevelRangeV2, 1, nullptr, nullptr, nullptr); },
         levelState, [&] { return mono->levelRangeMode.load() == 1; }},
        {"level range continuous", mono.model.get(),
         [&] { return lvxtest::Held(mono, &PLHlperBase::SetLevelRangeV2, 2, nullptr, nullptr, nullptr); },
         levelState,
         [&] { return mono->levelRangeMode.load() == 2 && ms.get("LevelRange", 99u, 0u, 0xFFFFu) == 2; }},
        {"level range manual", mono.model.get(),
         [&] { return lvxtest::Held(mono, &PLHlperBase::SetLevelRangeV2, 0, nullptr, low, high); },
         levelState,
         [&] {
             return mono->levelRangeMode.load() == 0 &&
                    paramsOf(lvxtest::HeldActiveContext(&*mono)).levelLow[0] == 10 &&
                    ms.get("LevelRangeLow", 0u, 0u, 0xFFFFFFFFu) == 0x281E140Au;
         }},
        {"level range manual, camera off", mono.model.get(),
         [&] { return lvxtest::Held(mono, &PLHlperBase::SetLevelRangeV2, 0xFFFE, nullptr, low, high); },
         levelState, [&] { return mono->levelRangeMode.load() == 0xFFFE; }},
    };
    for (const Row& r : rows) {
        const std::string before = r.state();
        r.cam->deviceResult = E_FAIL;
        EXPECT_EQ(r.call(), E_FAIL) << r.what;
        EXPECT_EQ(r.state(), before) << r.what;
        r.cam->deviceResult = S_OK;
        EXPECT_EQ(r.call(), S_OK) << r.what << ": the same value again reaches the device";
        EXPECT_TRUE(r.applied()) << r.what;
    }

    // A cooler switch that cannot have the device keeps the setting as it was too.
    {
        plat::VirtualClock clock;
        plat::ScopedClock useClock(clock);
        cooled->deviceBusy = true;
        EXPECT_EQ(lvxtest::Held(cooled, &PLHlperBase::SetTEC, 0), E_PENDING);
        EXPECT_EQ(cooled->tecOn, 1u);
        cooled->deviceBusy = false;
    }
    // The automatic level range of a camera without its own needs a context, as the manual one does.
    Camera closed(fakes::ThreeFormatModel());
    EXPECT_EQ(lvxtest::Held(closed, &PLHlperBase::SetLevelRangeV2, 1, nullptr, nullptr, nullptr),
              E_UNEXPECTED);
    EXPECT_EQ(lvxtest::Held(closed, &PLHlperBase::SetLevelRangeV2, 0, nullptr, low, high), E_UNEXPECTED);
}

TEST(HelperSettings, AutomaticLevelRangeSearch) {
    float hist[4][256] = {};
    std::uint8_t low[4], high[4];
    for (auto& h : hist)
        h[0] = 1.0f;
    PLHlperBase::CalcLevelRangeAuto(hist, low, high);
    EXPECT_EQ(low[0], 0);
    EXPECT_EQ(high[3], 0);
    for (auto& h : hist)
        std::fill(h, h + 256, 1.0f / 256);
    PLHlperBase::CalcLevelRangeAuto(hist, low, high);
    EXPECT_EQ(low[2], 2);
    EXPECT_EQ(high[2], 253);
    // The common range is the widest of the four.
    hist[1][0] = 0.5f;
    PLHlperBase::CalcLevelRangeAuto(hist, low, high);
    EXPECT_EQ(low[3], 1);
    EXPECT_EQ(high[0], 253);
}

TEST(HelperSettings, ColourMatrixRowsAreNormalisedUnlessTheirSumIsZero) {
    Camera cam(fakes::Plain8BitModel());
    cam.OpenAndStart();
    const double m[9] = {2, 0, 0, 1, -1, 0, 0, 0.5, 0.5};
    std::copy(m, m + 9, cam->userMatrix);
    lvxtest::Held(cam, &PLHlperBase::ApplyColorMatrix);
    PLContextBase* ctx = lvxtest::HeldActiveContext(&*cam);
    EXPECT_DOUBLE_EQ(ctx->colorMatrix[0], 1.0);
    EXPECT_DOUBLE_EQ(ctx->colorMatrix[3], 1.0);
    EXPECT_DOUBLE_EQ(ctx->colorMatrix[4], -1.0);
    EXPECT_DOUBLE_EQ(ctx->colorMatrix[8], 0.5);
    EXPECT_EQ(ctx->colorMatrixActive, 1);
    // A new context gets the same matrix.
    cam.Start(1);
    EXPECT_DOUBLE_EQ(lvxtest::HeldActiveContext(&*cam)->colorMatrix[4], -1.0);
    EXPECT_DOUBLE_EQ(lvxtest::HeldActiveContext(&*cam)->colorMatrix[0], 1.0);
    cam->userMatrixOn = 0;
    lvxtest::Held(cam, &PLHlperBase::ApplyColorMatrix);
    EXPECT_EQ(lvxtest::HeldActiveContext(&*cam)->colorMatrixActive, 0);
}

TEST(HelperSettings, CoolerSwitchingAndTemperatureReadsNeverOverlap) {
    Camera cam(fakes::CooledModel());
    cam.OpenAndStart();
    cam->deviceDelayMs = 1;
    std::thread switcher([&] {
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::SetTEC, i & 1), S_OK);
    });
    std::thread reader([&] {
        for (int i = 0; i < 20; ++i) {
            std::int16_t t = 0;
            EXPECT_EQ(cam->ReadTemperature(&t), S_OK);
        }
    });
    lvxtest::Join(switcher, "the switcher thread to end");
    lvxtest::Join(reader, "the temperature reader to end");
    EXPECT_EQ(cam->busyOverlap.load(), 0);
    EXPECT_FALSE(cam->deviceBusy.load());
}

// A stop switches the fan (level 0 clears the cooler's enable register too) and the cooler off under the same
// mark, and leaves the user's settings (persisted as "Fan" and "TEC") as they were.
TEST(HelperSettings, StopSwitchesTheFanAndTheCoolerOffUnderTheBusyMark) {
    Camera cam(fakes::CooledModel(), fakes::CooledOptions());
    cam.OpenAndStart();
    ASSERT_EQ(lvxtest::Held(cam, &PLHlperBase::SetFan, 2), S_OK);
    ASSERT_EQ(lvxtest::Held(cam, &PLHlperBase::SetTEC, 1), S_OK);
    cam->deviceDelayMs = 1;
    std::atomic<bool> stopped{false};
    std::thread reader([&] {
        while (!stopped) {
            std::int16_t t = 0;
            EXPECT_EQ(cam->ReadTemperature(&t), S_OK);
        }
    });
    for (int i = 0; i < 30; ++i)
        cam->FiniPLHlper();
    stopped = true;
    lvxtest::Join(reader, "the temperature reader to end");
    EXPECT_EQ(cam->busyOverlap.load(), 0);
    EXPECT_EQ(cam->Last("SetFan"), "SetFan 0");
    EXPECT_EQ(cam->Last("SetTEC"), "SetTEC 0");
    EXPECT_EQ(cam->fanLevel, 2u);
    EXPECT_EQ(cam->tecOn, 1u);
    EXPECT_EQ(cam.store->get("Fan", 0, 0, 9), 2);
    EXPECT_EQ(cam.store->get("TEC", 0, 0, 1), 1);
}

namespace {

// Virtual time whose sleeps also run `onSleep` with the time they reach (the mark's holder at work).
class HookedClock final : public plat::Clock {
  public:
    std::uint32_t tickCount() override { return v_.tickCount(); }
    std::int64_t perfCounter() override { return v_.perfCounter(); }
    std::int64_t perfFrequency() override { return v_.perfFrequency(); }
    void sleep(std::uint32_t ms) override {
        v_.advance(ms);
        if (onSleep) onSleep(v_.now());
    }
    bool isVirtual() const override { return true; }
    std::function<void(std::uint64_t now)> onSleep;

  private:
    plat::VirtualClock v_;
};

} // namespace

namespace {

// The cooled camera started, with its fan at level 2 and its cooler on, and the calls so far forgotten.
void StartWithFanAndCooler(Camera& cam) {
    cam.OpenAndStart();
    ASSERT_EQ(lvxtest::Held(cam, &PLHlperBase::SetFan, 2), S_OK);
    ASSERT_EQ(lvxtest::Held(cam, &PLHlperBase::SetTEC, 1), S_OK);
    cam->ClearCalls();
}

} // namespace

// While the device-busy mark is held elsewhere, a stop writes neither the fan nor the cooler. Given back in
// time, the fan and then the cooler are switched off; never given back, the stop writes neither (after the
// bounded wait) and leaves the mark as it found it. The user's settings stay as they were either way.
TEST(HelperSettings, StopWaitsForTheBusyMarkBeforeTheFanAndTheCooler) {
    struct Case {
        const char* what;
        std::uint64_t releaseAt; // virtual ms into the stop at which the holder gives the mark back; 0: never
        std::vector<std::string> writes;
    };
    const Case cases[] = {
        {"given back after a while", 1000, {"SetFan 0", "SetTEC 0"}},
        {"never given back", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HookedClock clock;
        plat::ScopedClock useClock(clock);
        Camera cam(fakes::CooledModel(), fakes::CooledOptions());
        ASSERT_NO_FATAL_FAILURE(StartWithFanAndCooler(cam));
        auto writes = [&] {
            std::vector<std::string> w;
            for (const std::string& l : cam->Calls())
                if (l.rfind("SetFan", 0) == 0 || l.rfind("SetTEC", 0) == 0) w.push_back(l);
            return w;
        };
        cam->deviceBusy = true;
        bool released = false;
        clock.onSleep = [&](std::uint64_t now) {
            if (released || c.releaseAt == 0 || now < c.releaseAt) return;
            EXPECT_EQ(writes(), std::vector<std::string>{}) << "written while the mark was held elsewhere";
            released = true;
            cam->deviceBusy = false;
        };
        cam->FiniPLHlper();
        clock.onSleep = nullptr;
        EXPECT_EQ(released, c.releaseAt != 0);
        EXPECT_EQ(writes(), c.writes);
        EXPECT_EQ(cam->deviceBusy.load(), c.releaseAt == 0);
        EXPECT_EQ(cam->fanLevel, 2u);
        EXPECT_EQ(cam->tecOn, 1u);
        EXPECT_EQ(cam.store->get("Fan", 0, 0, 9), 2);
        EXPECT_EQ(cam.store->get("TEC", 0, 0, 1), 1);
        cam->deviceBusy = false;
    }
}

// SetFan (0) on a regulated cooler takes the device-busy mark twice: for the cooler's switch, then for the
// fan's write (fan level 0 clears the cooler's enable register too). A mark held elsewhere once the cooler is
// off keeps the fan's write back until it is given back; never given back, the fan is not written and SetFan
// answers E_PENDING: the cooler stays off, the fan level stays as it was, in the helper and in the store.
TEST(HelperSettings, TheFanWaitsForTheBusyMarkAfterTheCoolerSwitch) {
    struct Case {
        const char* what;
        std::uint64_t releaseAt; // virtual ms into the wait at which the holder gives the mark back; 0: never
        HRESULT answer;
        std::vector<std::string> writes;
        std::uint16_t fan;
    };
    const Case cases[] = {
        {"given back after a while", 1000, S_OK, {"SetTEC 0", "SetFan 0"}, 0},
        {"never given back", 0, E_PENDING, {"SetTEC 0"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HookedClock clock;
        plat::ScopedClock useClock(clock);
        Camera cam(fakes::CooledModel(), fakes::CooledOptions());
        ASSERT_NO_FATAL_FAILURE(StartWithFanAndCooler(cam));
        // The second take is the fan's: the mark is taken elsewhere just before it.
        int takes = 0;
        cam->onDeviceBusyTake = [&] {
            if (++takes == 2) cam->deviceBusy = true;
        };
        bool released = false;
        clock.onSleep = [&](std::uint64_t now) {
            if (released || c.releaseAt == 0 || now < c.releaseAt) return;
            EXPECT_EQ(cam->Calls(), std::vector<std::string>{"SetTEC 0"})
                << "the fan written before its mark";
            released = true;
            cam->deviceBusy = false;
        };
        EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::SetFan, 0), c.answer);
        clock.onSleep = nullptr;
        cam->onDeviceBusyTake = nullptr;
        EXPECT_EQ(takes, 2);
        EXPECT_EQ(released, c.releaseAt != 0);
        EXPECT_EQ(cam->Calls(), c.writes);
        EXPECT_EQ(cam->deviceBusy.load(), c.releaseAt == 0); // a mark held elsewhere is not ours to clear
        EXPECT_EQ(cam->fanLevel, c.fan);
        EXPECT_EQ(cam->tecOn, 0u);
        cam->deviceBusy = false;
        cam->FiniPLHlper();
        EXPECT_EQ(cam.store->get("Fan", 9, 0, 9), c.fan);
        EXPECT_EQ(cam.store->get("TEC", 9, 0, 9), 0);
    }
}

TEST(HelperSettings, TheBusyWaitIsBounded) {
    plat::VirtualClock clock;
    plat::ScopedClock useClock(clock);
    Camera cam(fakes::CooledModel());
    cam->deviceBusy = true; // held elsewhere and never given back
    std::int16_t t = 0;
    EXPECT_EQ(cam->ReadTemperature(&t), E_PENDING);
    EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::SetTEC, 0), E_PENDING);
    EXPECT_GE(clock.now(), PL_DEVICE_BUSY_WAIT_MS);
    EXPECT_TRUE(cam->deviceBusy.load()); // not ours to clear
    EXPECT_EQ(cam->ReadTemperature(nullptr), E_POINTER);
}

// The camera object's calibration files: the geometry is that of the frames the drivers get now, the region
// of interest turned upside down as the capture engine turns it.
TEST(HelperSettings, CalibrationFilesFollowTheFramesGeometry) {
    Camera cam(fakes::ColourTwoFormatModel());
    cam.OpenAndStart();
    const std::filesystem::path file = lvxtest::TempPath("lvx-helper", "dark");
    const plat::wstring16 path = plat::toWide(file.string());
    const int H = 48;
    auto region = [&](const RECT& r) { return RECT{r.left, H - r.bottom, r.right, H - r.top}; };
    std::vector<std::uint8_t> out(static_cast<std::size_t>(ProcessedFrameBytes(32, 16, 24)));
    auto frame = [&](const RECT& roi, std::uint8_t value) {
        std::vector<std::uint8_t> raw(32 * 16 + PL_FRAME_TRAILER_SLACK, value);
        RECT r = region(roi);
        lvxtest::StreamProcessFrame8(cam, raw.data(), out.data(), nullptr, &r, 1, 0, 0);
        return raw[5]; // the raw frame after calibration and black level
    };
    const RECT roi{8, 4, 40, 20}, moved{10, 4, 42, 20};
    cam->sensorRoi = roi;
    ASSERT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_DfcOnce), S_OK);
    frame(roi, 5);
    ASSERT_TRUE(lvxtest::HeldActiveContext(&*cam)->dfcValid.load());
    EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::CalibrationFile, true, false, path.c_str()), S_OK);
    cam->sensorRoi = moved; // the same size elsewhere: not the data's frames
    EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::CalibrationFile, true, false, path.c_str()), E_UNEXPECTED);
    EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::CalibrationFile, true, true, path.c_str()),
              S_FALSE); // replaces the data, at `moved`
    ASSERT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetDfcStatus, 1), S_OK);
    EXPECT_EQ(frame(moved, 20), 15);
    EXPECT_EQ(frame(roi, 20), 20);
    cam->binning = 2;
    EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::CalibrationFile, true, false, path.c_str()), E_UNEXPECTED);
    EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::CalibrationFile, false, false, nullptr), E_POINTER);
    std::error_code ec;
    std::filesystem::remove(file, ec);
}

// The fan stops only once the cooler is off. When the cooler cannot be switched off (the device marked busy
// by a temperature read, or refusing the switch), SetFan (0) answers that failure and the fan and the cooler
// stay on: in the helper, on the device (no fan call reaches it) and in what the store keeps at the stop.
// Once the cooler switches, the fan follows it, under the device-busy mark too (fan level 0 switches the
// cooler on some boards). A fan without a cooler stops as asked.
TEST(HelperSettings, TheFanStaysOnWhileTheCoolerCannotBeSwitchedOff) {
    plat::VirtualClock clock;
    plat::ScopedClock useClock(clock);
    struct Case {
        const char* what;
        bool busy;
        HRESULT device;
        HRESULT want;
    };
    const Case cases[] = {
        {"device busy", true, S_OK, E_PENDING},
        {"switch refused", false, E_FAIL, E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Camera cooled(fakes::CooledModel(), fakes::CooledOptions());
        cooled.OpenAndStart();
        ASSERT_EQ(lvxtest::Held(cooled, &PLHlperBase::SetFan, 2), S_OK);
        ASSERT_EQ(lvxtest::Held(cooled, &PLHlperBase::SetTEC, 1), S_OK);
        cooled->ClearCalls();
        cooled->deviceBusy = c.busy;
        cooled->deviceResult = c.device;
        EXPECT_EQ(lvxtest::Held(cooled, &PLHlperBase::SetFan, 0), c.want);
        EXPECT_EQ(cooled->fanLevel, 2u);
        EXPECT_EQ(cooled->tecOn, 1u);
        EXPECT_EQ(cooled->Last("SetFan"), "");
        cooled->deviceBusy = false;
        cooled->deviceResult = S_OK;

        // The same switch again reaches the device: the cooler first, then the fan, each under the mark
        // (fan level 0 switches the cooler too).
        cooled->ClearCalls();
        EXPECT_EQ(lvxtest::Held(cooled, &PLHlperBase::SetFan, 0), S_OK);
        EXPECT_EQ(cooled->fanLevel, 0u);
        EXPECT_EQ(cooled->tecOn, 0u);
        EXPECT_EQ(cooled->Calls(), (std::vector<std::string>{"SetTEC 0", "SetFan 0"}));
        EXPECT_EQ(cooled->unmarkedCoolerSwitches.load(), 0);
    }

    // What the store keeps at the stop after a switch the busy device put off: the fan and the cooler as
    // they were.
    Camera cooled(fakes::CooledModel(), fakes::CooledOptions());
    cooled.OpenAndStart();
    ASSERT_EQ(lvxtest::Held(cooled, &PLHlperBase::SetFan, 1), S_OK);
    ASSERT_EQ(lvxtest::Held(cooled, &PLHlperBase::SetTEC, 1), S_OK);
    cooled->deviceBusy = true;
    EXPECT_EQ(lvxtest::Held(cooled, &PLHlperBase::SetFan, 0), E_PENDING);
    cooled->deviceBusy = false;
    cooled->FiniPLHlper();
    EXPECT_EQ(cooled.store->get("Fan", 9, 0, 9), 1);
    EXPECT_EQ(cooled.store->get("TEC", 9, 0, 9), 1);

    ModelInfo fanOnly = fakes::CooledModel();
    fanOnly.flags &= ~ModelFlag::Tec;
    Camera fan(fanOnly, fakes::CooledOptions());
    fan.OpenAndStart();
    ASSERT_EQ(lvxtest::Held(fan, &PLHlperBase::SetFan, 2), S_OK);
    fan->ClearCalls();
    EXPECT_EQ(lvxtest::Held(fan, &PLHlperBase::SetFan, 0), S_OK);
    EXPECT_EQ(fan->fanLevel, 0u);
    EXPECT_EQ(fan->Calls(), std::vector<std::string>{"SetFan 0"});
}
