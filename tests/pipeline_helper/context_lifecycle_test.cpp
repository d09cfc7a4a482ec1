// Building, rebuilding, switching and ending the pipeline context through the helper, with the settings that
// must survive each step.
#include "tests/pipeline_helper/helper_fixture.h"

#include "core/runtime/log.h"
#include "format/pixel_format.h"
#include "pipeline/util/numeric.h"
#include "platform/host.h"
#include "tests/support/held_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace helpertest;
using fakes::FakeModel;
namespace F = ModelFlag;

namespace {

// Copies the whole block under paramMutex. The copy is made before the guard releases the lock, so
// checks on several fields see one consistent state even while other threads run.
PLParamBlock paramsOf(PLContextBase* ctx) {
    std::lock_guard<std::mutex> g(ctx->paramMutex);
    return ctx->params;
}

// Any value of which other than 0 and 1 selects the black-balance rectangle. The lock is held for
// the copy, as in paramsOf.
RECT pixelRect(PLContextBase* ctx, int which) {
    std::lock_guard<std::mutex> g(ctx->paramMutex);
    return which == 0 ? ctx->aeRectPx : (which == 1 ? ctx->wbRectPx : ctx->bbRectPx);
}

// Picks the call by the depth of the context the camera holds, so tests can use it on either side
// of a format switch. The camera must have been opened, because there is no context before that.
void setHue(FakeModel& m, int hue, int saturation) {
    const std::int32_t hsb[3] = {hue, saturation, 0};
    if (lvxtest::HeldCtx8(m))
        PL_SetHSB(lvxtest::HeldCtx8(m), hsb);
    else
        PL_SetHSB(lvxtest::HeldCtx16(m), hsb);
}

// The camera's level range behind n pixel bytes: low at n + 2112, high at n + 2120, valid bit at n + 2129.
void putLevelRange(std::vector<std::uint8_t>& raw, std::size_t n, std::uint8_t low, std::uint8_t high) {
    // The offsets count from the end of the pixels, so n must be a byte count: width x height for
    // an 8-bit frame, twice that for a 16-bit one. The buffer needs at least n + 2130 bytes, which
    // the callers get by adding PL_FRAME_TRAILER_SLACK.
    raw[n + 2112] = low;
    raw[n + 2120] = high;
    raw[n + 2129] = 1;
}

} // namespace

// Checks what the constructor alone derives from the model description. The cameras here are not
// opened, so neither the store nor a context plays a part.
TEST(HelperConstruction, FormatsDefaultsAndDepthFollowTheModelFlags) {
    struct Row {
        const ModelInfo* info;
        int count;
        int defaultFormat;
        int maxDepth;
    } rows[] = {
        {&fakes::ColourTwoFormatModel(), 2, 0, 12},
        {&fakes::CooledModel(), 2, 0, 16},
        {&fakes::ThreeFormatModel(), 3, 0, 10},
        {&fakes::Plain8BitModel(), 1, 0, 8},
    };
    for (const Row& r : rows) {
        Camera cam(*r.info);
        EXPECT_EQ(cam->supportedFormatCount, r.count) << plat::toUtf8(r.info->name);
        EXPECT_EQ(cam->DefaultPixelFormat(), r.defaultFormat);
        EXPECT_EQ(cam->MaxBitDepth(), r.maxDepth);
        // Construction must not build a context yet; that is left to Open.
        EXPECT_EQ(lvxtest::HeldActiveContext(&*cam), nullptr);
    }
    // A model without raw 8 starts in its first special format.
    ModelInfo yuvOnly = fakes::ThreeFormatModel();
    // Clears the flag in a local copy, so the shared model description stays as it is for the
    // other tests.
    yuvOnly.flags &= ~F::Raw8;
    Camera y(yuvOnly);
    EXPECT_EQ(y->DefaultPixelFormat(), 6);
    EXPECT_EQ(y->pixelFormat.load(), 6);
}

// The third constructor argument selects the RGB white-balance mode. Both names get the same
// suffix, which keeps values saved in one mode from being read back in the other.
TEST(HelperConstruction, PresetKeyCarriesTheWhiteBalanceMode) {
    Camera tempTint(fakes::Plain8BitModel());
    EXPECT_EQ(plat::wstring16(tempTint->presetKey), LVX_W("Fake8"));
    EXPECT_STREQ(tempTint->StoreValueName(), "pgt");
    Camera rgb(fakes::Plain8BitModel(), {}, true);
    EXPECT_EQ(plat::wstring16(rgb->presetKey), LVX_W("Fake8@WBRGB"));
    EXPECT_STREQ(rgb->StoreValueName(), "pgt@WBRGB");
}

TEST(HelperContext, OpenBuildsTheContextOfTheStoredFormat) {
    Camera cam(fakes::ColourTwoFormatModel());
    // Has to be stored before Open, which reads it to choose the context's depth. Format 2 of this
    // model needs the 16-bit context, here with 12 significant bits.
    cam.store->put("PixelFormat", std::uint8_t{2});
    cam.Open();
    ASSERT_NE(lvxtest::HeldCtx16(cam), nullptr);
    EXPECT_EQ(lvxtest::HeldCtx8(cam), nullptr);
    EXPECT_EQ(lvxtest::HeldCtx16(cam)->bitDepth, 12);

    // A stored format the model lacks is ignored.
    Camera other(fakes::ColourTwoFormatModel());
    other.store->put("PixelFormat", std::uint8_t{4});
    other.Open();
    EXPECT_NE(lvxtest::HeldCtx8(other), nullptr);
    EXPECT_EQ(other->pixelFormat.load(), 0);
}

// Changes the settings on a running 64 x 48 context, starts again at half the size and expects the
// new context to hold them. Settings live in the context, so a rebuild that forgot to carry one
// over would reset it.
TEST(HelperContext, ResolutionChangeKeepsEverySetting) {
    ScopedDrivers drivers;
    Camera cam(fakes::ColourTwoFormatModel());
    cam.OpenAndStart();
    setHue(*cam, 40, 200);
    const RECT ae{8, 8, 40, 32}, wb{16, 4, 48, 20}, bb{0, 0, 32, 24};
    ASSERT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetAERect, &ae), S_OK);
    ASSERT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetAWBRect, &wb), S_OK);
    ASSERT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetABBRect, &bb), S_OK);
    const std::uint16_t levels[3] = {5, 6, 7};
    ASSERT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetBlackBalance, levels), S_OK);

    // Starts again without a stop in between, so the old context is still there as the source of
    // the settings and of the black balance that goes to the store.
    cam.Start(1); // 32 x 24
    PLContextBase* ctx = lvxtest::HeldActiveContext(&*cam);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->frameWidth, 32);
    const PLParamBlock b = paramsOf(ctx);
    EXPECT_EQ(b.hue, 40);
    EXPECT_EQ(b.saturation, 200);
    EXPECT_EQ(b.blackBalance[0], 5);
    EXPECT_EQ(b.blackBalance[2], 7);
    // The rectangles keep their place in the frame at half the size.
    const RECT a = pixelRect(ctx, 0), w = pixelRect(ctx, 1);
    // Both sides halve: the exposure rectangle {8, 8, 40, 32} becomes {4, 4, 20, 16} and the
    // white-balance one {16, 4, 48, 20} becomes {8, 2, 24, 10}. The tolerance of 1 leaves room for
    // rounding in the conversion.
    EXPECT_NEAR(a.left, 4, 1);
    EXPECT_NEAR(a.right, 20, 1);
    EXPECT_NEAR(w.top, 2, 1);
    EXPECT_NEAR(w.bottom, 10, 1);
    // The black balance of the old context went to the store under its format.
    EXPECT_EQ(cam.store->get("BBB0", std::uint16_t{0}, std::uint16_t{0}, std::uint16_t{255}), 7);
}

// Goes from 8 to 12 bits and back on a running camera. Black-balance levels are in units of the
// sample depth and must be rescaled, while hue has no depth and is carried unchanged.
TEST(HelperContext, DepthSwitchShiftsTheBlackBalanceAndCarriesTheBlink) {
    ScopedDrivers drivers;
    Camera cam(fakes::ColourTwoFormatModel());
    cam.OpenAndStart();
    const std::uint16_t levels[3] = {2, 3, 4};
    lvxtest::Held(cam, &PLHlperBase::PL_SetBlackBalance, levels);
    setHue(*cam, -30, 128);
    // The blink state is an atomic of the context and not part of the parameter block, so copying
    // the block alone would lose it in the switch.
    lvxtest::HeldCtx8(cam)->aeRectBlink.store(1);

    // The second argument is false: no preset is loaded, and the levels have to come from the
    // context in force.
    cam->SetPixelFormat(2, false, true);
    ASSERT_NE(lvxtest::HeldCtx16(cam), nullptr);
    EXPECT_EQ(lvxtest::HeldCtx8(cam), nullptr);
    EXPECT_EQ(cam->pixelFormat.load(), 2);
    EXPECT_EQ(cam->Last("SetBitDepth"), "SetBitDepth 1");
    PLParamBlock b = paramsOf(lvxtest::HeldCtx16(cam));
    // 12 - 8 = 4 bits of shift: 2 becomes 32 and 4 becomes 64, the same fraction of full scale as
    // before.
    EXPECT_EQ(b.blackBalance[0], 2 << 4);
    EXPECT_EQ(b.blackBalance[2], 4 << 4);
    EXPECT_EQ(b.hue, -30);
    EXPECT_EQ(lvxtest::HeldCtx16(cam)->aeRectBlink.load(), 1);
    EXPECT_EQ(cam.store->get("PixelFormat", std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{11}), 2);

    // A second 16-bit format while the 16-bit context runs: only the stored format changes.
    PLContext16* before = lvxtest::HeldCtx16(cam);
    // Calls SwitchPipeline directly. The running context keeps its address and pixelFormat stays
    // at 2 while the store already says 10, so the stored format and the one in force can differ
    // after this call.
    cam->SwitchPipeline(10, false, true);
    EXPECT_EQ(lvxtest::HeldCtx16(cam), before);
    EXPECT_EQ(cam->pixelFormat.load(), 2);
    EXPECT_EQ(cam.store->get("PixelFormat", std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{11}), 10);

    // The way back shifts right by the same 4 bits: 32 becomes 2 and 64 becomes 4, so a round trip
    // loses nothing for levels that began at 8 bits.
    cam->SetPixelFormat(0, false, true);
    ASSERT_NE(lvxtest::HeldCtx8(cam), nullptr);
    EXPECT_EQ(cam->Last("SetBitDepth"), "SetBitDepth 0");
    b = paramsOf(lvxtest::HeldCtx8(cam));
    EXPECT_EQ(b.blackBalance[0], 2);
    EXPECT_EQ(b.blackBalance[2], 4);
    EXPECT_EQ(b.hue, -30);
}

TEST(HelperContext, SwitchWithPresetLoadTakesTheStoredBlackBalanceOfTheTarget) {
    ScopedDrivers drivers;
    Camera cam(fakes::ColourTwoFormatModel());
    cam.OpenAndStart();
    const std::uint16_t stored[3] = {100, 200, 300};
    // Saved under format 2 while format 0 is running, thus already in 12-bit units. After the
    // switch the values must arrive as they are: 100 stays 100 and is not shifted to 1600.
    cam->StoreBlackBalance(stored, 2);
    cam->SetPixelFormat(2, true, true);
    ASSERT_NE(lvxtest::HeldCtx16(cam), nullptr);
    const PLParamBlock b = paramsOf(lvxtest::HeldCtx16(cam));
    EXPECT_EQ(b.blackBalance[0], 100);
    EXPECT_EQ(b.blackBalance[2], 300);
}

// Both formats use an 8-bit context, so no depth change forces a rebuild, but the device must
// still be told the new format and the settings must hold.
TEST(HelperContext, SwitchBetweenTwoEightBitFormatsKeepsTheSettingsInForce) {
    ScopedDrivers drivers;
    Camera cam(fakes::ThreeFormatModel());
    cam.OpenAndStart();
    // Settings made on the context and not yet persisted.
    setHue(*cam, 55, 90);
    // Rotation is kept as a bit in the flags word, so together with hue and saturation this covers
    // both plain fields and flags.
    ASSERT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetRotate, 180), S_OK);
    cam->SetPixelFormat(6, false, true);
    ASSERT_NE(lvxtest::HeldCtx8(cam), nullptr);
    EXPECT_EQ(cam->pixelFormat.load(), 6);
    EXPECT_EQ(cam->Last("SetPixelFormat"), "SetPixelFormat 6");
    const PLParamBlock b = paramsOf(lvxtest::HeldCtx8(cam));
    EXPECT_EQ(b.hue, 55);
    EXPECT_EQ(b.saturation, 90);
    EXPECT_TRUE(b.flags & PL_FLAG_ROTATE180);
    // An unsupported or unchanged format does nothing.
    PLContext8* ctx = lvxtest::HeldCtx8(cam);
    cam->SetPixelFormat(6, false, true);
    cam->SetPixelFormat(9, false, true);
    EXPECT_EQ(lvxtest::HeldCtx8(cam), ctx);
}

TEST(HelperContext, SwitchBeforeStartOnlyRecordsTheFormat) {
    Camera cam(fakes::ColourTwoFormatModel());
    cam.Open();
    PLContext8* ctx = lvxtest::HeldCtx8(cam);
    // Until the next start the recorded format and the context disagree: pixelFormat is 2 while
    // the 8-bit context is still held. Code that runs in between must not infer the context's
    // depth from pixelFormat.
    cam->SwitchPipeline(2, false, false);
    EXPECT_EQ(cam->pixelFormat.load(), 2);
    EXPECT_EQ(lvxtest::HeldCtx8(cam), ctx);
    // The next start builds the context of that depth.
    cam.Start();
    EXPECT_EQ(lvxtest::HeldCtx8(cam), nullptr);
    EXPECT_NE(lvxtest::HeldCtx16(cam), nullptr);
}

// Covers both halves of a stop: the device is switched off, and the user's settings are saved as
// they were before that, so that a later session can restore them.
TEST(HelperContext, StopSwitchesCoolingOffAndPersistsEverything) {
    fakes::FakeOptions o = fakes::CooledOptions();
    Camera cam(fakes::CooledModel(), o);
    cam.OpenAndStart();
    ASSERT_EQ(lvxtest::Held(cam, &PLHlperBase::SetFan, 2), S_OK);
    ASSERT_EQ(lvxtest::Held(cam, &PLHlperBase::SetHeat, 3), S_OK);
    ASSERT_EQ(lvxtest::Held(cam, &PLHlperBase::SetLightSource, 2), S_OK);
    ASSERT_EQ(lvxtest::Held(cam, &PLHlperBase::SetBlackLevel, 100), S_OK);
    setHue(*cam, 12, 128);
    cam->binning = 0x83;
    cam->speedLevel = 1;
    // Drops the calls made by the start and the setters, so that the first two entries checked
    // below belong to the stop.
    cam->ClearCalls();
    cam->FiniPLHlper();
    const auto calls = cam->Calls();
    ASSERT_GE(calls.size(), 2u);
    // The order is part of the check: the fan call comes first, then the cooler.
    EXPECT_EQ(calls[0], "SetFan 0");
    EXPECT_EQ(calls[1], "SetTEC 0");
    Implcfg& st = *cam.store;
    // The store must hold the chosen level 2, not the 0 just sent to the device. The same goes for
    // TEC, saved as 1 although the cooler was switched off.
    EXPECT_EQ(st.get("Fan", std::uint16_t{0}, std::uint16_t{0}, std::uint16_t{9}), 2);
    EXPECT_EQ(st.get("TEC", 0, 0, 1), 1);
    EXPECT_EQ(st.get("Heat", 0, 0, 9), 3);
    EXPECT_EQ(st.get("LightSource", std::uint16_t{0}, std::uint16_t{0}, std::uint16_t{9}), 2);
    EXPECT_EQ(st.get("BlackLevel", std::uint16_t{0}, std::uint16_t{0}, std::uint16_t{9999}), 100);
    EXPECT_EQ(st.get("Hue", 0, -180, 180), 12);
    EXPECT_EQ(st.get("Binning", std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{255}), 0x83);
    // speedLevel is saved under the name FrameRate. The default of 9 differs from the expected 1,
    // so an absent entry cannot pass.
    EXPECT_EQ(st.get("FrameRate", std::uint16_t{9}, std::uint16_t{0}, std::uint16_t{9}), 1);
    // The saved precise value is nonzero although the member is back at 0 after the stop, so the
    // reset must not reach the store.
    EXPECT_NE(st.get("PreciseB0", 0u, 0u, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(cam->precise, 0u);
    EXPECT_NE(lvxtest::HeldActiveContext(&*cam), nullptr); // the context stays until the next start

    // A new camera object on the same store comes back with the same device settings.
    auto again = cam.Reopen(o);
    again->LoadConfig();
    // Fan level 2 shows why the stop must not save its own zeros: the reopened camera would come
    // back with the fan off.
    EXPECT_EQ(again->fanLevel, 2);
    EXPECT_EQ(again->heatLevel, 3);
    EXPECT_EQ(again->lightSource, 2);
    EXPECT_EQ(again->binning, 0x83);
    EXPECT_EQ(again->speedLevel, 1);
    EXPECT_EQ(lvxtest::HeldBlackLevel(again), 100);
    EXPECT_EQ(paramsOf(lvxtest::HeldActiveContext(&*again)).hue, 12);
}

TEST(HelperContext, StoredBinningIsReducedBeforeTheDeviceGetsIt) {
    // The high bit 0x80 is kept and the rest must lie in 1 to 8, otherwise it becomes 1. So 0x8A,
    // with 10 in the low bits, gives 0x81, and 9 gives 1, while 8 is still accepted.
    const std::pair<int, int> rows[] = {{0x82, 0x82}, {0x80, 0x81}, {0x8A, 0x81}, {0, 1}, {9, 1}, {8, 8}};
    for (auto [stored, applied] : rows) {
        Camera cam(fakes::ColourTwoFormatModel());
        cam.store->put("Binning", static_cast<std::uint8_t>(stored));
        cam.Open();
        EXPECT_EQ(cam->binning, applied) << stored;
    }
}

// The stored video and trigger times are read at open within the model's exposure range (150 us to
// 3,600,000,000 us here). A time outside it is not taken: the camera keeps its own (the model's default video
// time, 5 s in trigger mode). With the store's "god" switch both are read clamped into the range, with those
// defaults for a time not stored.
TEST(HelperContext, TriggerTimesComeFromTheStoreOnlyInsideTheRange) {
    // The upper bound is beyond a signed 32-bit integer, as are 3600000001 and 4000000000 in the
    // table, so these times must stay unsigned all the way through the store.
    constexpr std::uint32_t kMin = 150, kMax = 3600000000u, kVideo = 10000, kTrigger = 5000000;
    const struct {
        const char* what;
        bool god;
        // An empty optional leaves the key out of the store, which is a different case from a
        // stored 0: it exercises the default instead of the range check.
        std::optional<std::uint32_t> video, trigger; // stored, or nothing
        std::uint32_t wantVideo, wantTrigger;
    } cases[] = {
        {"inside, at both ends", false, kMin, kMax, kMin, kMax},
        {"inside", false, 20000, 30000, 20000, 30000},
        {"video below, trigger above", false, kMin - 1, kMax + 1, kVideo, kTrigger},
        {"video above, trigger below", false, 4000000000u, 100, kVideo, kTrigger},
        {"god: inside, at both ends", true, kMax, kMin, kMax, kMin},
        {"god: video below, trigger above", true, kMin - 1, kMax + 1, kMin, kMax},
        {"god: video above, trigger below", true, 4000000000u, 100, kMax, kMin},
        {"god: only a trigger time", true, std::nullopt, 100, kVideo, kMin},
        {"god: only a video time", true, kMax + 1, std::nullopt, kMax, kTrigger},
    };
    // For example, a stored video time of 149 is dropped in favour of 10000 without the switch,
    // but becomes 150 with it. The two times are judged separately, so one may be taken while the
    // other is not.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Camera cam(fakes::ColourTwoFormatModel(), {}, false, c.god);
        // The expected values in the table rest on this range. Should the model's limits change,
        // the test stops here with a clear cause.
        ASSERT_EQ(cam->expoRange[0], kMin);
        ASSERT_EQ(cam->expoRange[1], kMax);
        ASSERT_EQ(cam->expoRange[2], kVideo);
        if (c.video) cam.store->put("VideoModeTime", *c.video);
        if (c.trigger) cam.store->put("TriggerModeTime", *c.trigger);
        cam.Open();
        EXPECT_EQ(cam->videoModeTime, c.wantVideo);
        EXPECT_EQ(cam->triggerModeTime, c.wantTrigger);
    }
}

// The worker count goes up in steps, at 4 and at 8 processors, so 7 still gives 1. The monochrome
// and ISP models get none even with 8 processors.
TEST(HelperContext, BandWorkersFollowTheProcessorCount) {
    struct Row {
        const ModelInfo* info;
        std::uint32_t colourCode;
        std::uint32_t cpus;
        std::uint32_t workers;
    } rows[] = {
        {&fakes::ColourTwoFormatModel(), 1, 3, 0}, {&fakes::ColourTwoFormatModel(), 1, 4, 1},
        {&fakes::ColourTwoFormatModel(), 1, 7, 1}, {&fakes::ColourTwoFormatModel(), 1, 8, 3},
        {&fakes::MonoLevelRangeModel(), 4, 8, 0},  {&fakes::IspModel(), 1, 8, 0},
    };
    for (const Row& r : rows) {
        fakes::FakeOptions o;
        o.colourCode = r.colourCode;
        Camera cam(*r.info, o);
        // Overrides the processor count before the start, which is when the workers are created,
        // so the result does not depend on the machine running the test.
        cam->processors = r.cpus;
        cam.OpenAndStart();
        EXPECT_EQ(lvxtest::HeldActiveContext(&*cam)->workerCount, r.workers)
            << plat::toUtf8(r.info->name) << " " << r.cpus;
    }
}

// A start logs the workers it started once, in the words of the band workers' start.
TEST(HelperContext, TheWorkerCountIsLoggedOnce) {
    // Declared outside the inner block, so that both outlive the camera whose workers write to
    // them through the sink.
    std::vector<std::string> lines; // the band workers log too, on their own threads
    std::mutex linesMutex;
    const std::uint32_t saved = g_optionFlags;
    std::FILE* savedFile = g_logFile;
    // The globals are shared by the whole process; they are saved above and put back below so that
    // later tests log as before. With no log file set, the lines are collected through the debug
    // sink.
    g_logFile = nullptr;
    g_optionFlags = FLAG_LOG_INFO;
    plat::setDebugOutputSink([&](const char* t) {
        std::lock_guard<std::mutex> g(linesMutex);
        lines.emplace_back(t);
    });
    {
        Camera cam(fakes::ColourTwoFormatModel());
        cam->processors = 8;
        cam.OpenAndStart();
    } // the band workers end with the camera, before the log is put back
    // The sink captures locals by reference and has to be removed before they go out of scope.
    plat::setDebugOutputSink({});
    g_optionFlags = saved;
    g_logFile = savedFile;
    // Needs no lock: the workers have ended and the sink is gone. With 8 processors the expected
    // number is 3, as in the worker-count test.
    EXPECT_EQ(std::count_if(
                  lines.begin(), lines.end(),
                  [](const std::string& l) { return l.find("PL_Start: thread = 3") != std::string::npos; }),
              1);
}

TEST(HelperContext, EepromIsReadAgainAfterAnEmptyRead) {
    fakes::FakeOptions o;
    // Makes the read at open come back empty. eepromRead then stays 0, and that is what lets the
    // start try again, taking the count from 1 to 2.
    o.calc2630 = false;
    Camera cam(fakes::ColourTwoFormatModel(), o);
    cam.Open();
    EXPECT_EQ(cam->Count("EEPROMRead"), 1u);
    EXPECT_EQ(cam->eepromRead, 0);
    cam.Start();
    EXPECT_EQ(cam->Count("EEPROMRead"), 2u);
}

TEST(HelperFrames, EachFrameGoesToTheDriverOfItsKind) {
    ScopedDrivers drivers;
    // One buffer serves all four frames, so it is sized for the largest: two bytes per pixel, as
    // YUV and 16-bit frames need, plus the trailer. The output has room for four bytes per pixel.
    std::vector<std::uint8_t> raw(64 * 48 * 2 + PL_FRAME_TRAILER_SLACK), out(64 * 48 * 4);
    {
        Camera cam(fakes::ThreeFormatModel());
        cam.OpenAndStart();
        RECT roi{2, 2, 34, 26};
        lvxtest::StreamProcessFrame8(cam, raw.data(), out.data(), nullptr, &roi, 2, 1, 0);
        cam->SetPixelFormat(6, false, true);
        // With 128 in all bytes, luma is mid-grey and both chroma components are neutral, so the
        // converted frame must be grey as well.
        std::fill(raw.begin(), raw.end(), std::uint8_t{128});
        lvxtest::StreamProcessFrame8(cam, raw.data(), out.data(), nullptr, nullptr, 1, 0, 0);
        cam->SetPixelFormat(1, false, true);
        lvxtest::StreamProcessFrame16(cam, reinterpret_cast<std::uint16_t*>(raw.data()), out.data(), nullptr,
                                      nullptr, 1, 0, 0);
    }
    {
        fakes::FakeOptions o;
        o.colourCode = 4;
        Camera mono(fakes::MonoLevelRangeModel(), o);
        mono.OpenAndStart();
        lvxtest::StreamProcessFrame8(mono, raw.data(), out.data(), nullptr, nullptr, 1, 0, 0);
    }
    const auto calls = ScopedDrivers::Log().all();
    // Asserts the count first, because the lines below index four entries. A dash in an entry
    // means that no region was passed.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], "raw8 2,2,34,26 2 1");
    EXPECT_EQ(calls[1], "yuv - 1");
    EXPECT_EQ(calls[2], "raw16 - 1 0");
    EXPECT_EQ(calls[3], "mono8 - 1");
    // The YUV frame was converted into the output first (a grey frame stays grey).
    EXPECT_NEAR(out[0], 128, 2);
}

TEST(HelperFrames, CameraLevelRangeFromTheTrailerOnlyWhenDelivered) {
    ScopedDrivers drivers;
    fakes::FakeOptions o;
    o.colourCode = 4;
    Camera cam(fakes::MonoLevelRangeModel(), o);
    cam.OpenAndStart();
    std::atomic<int> events{0};
    // The sink is a plain function pointer, so the counter travels through the context argument.
    // Other event codes are ignored to keep the count to level-range events.
    cam->SetEventSink(
        [](std::uint32_t code, void* c) {
            if (code == PL_EVENT_LEVELRANGE) static_cast<std::atomic<int>*>(c)->fetch_add(1);
        },
        &events);
    const std::size_t n = 64 * 48;
    std::vector<std::uint8_t> raw(n + PL_FRAME_TRAILER_SLACK, 0), out(n * 4);
    struct Row {
        std::uint8_t low, high;
        std::uint32_t trailer;
        int events;
        std::uint8_t wantLow, wantHigh;
    } rows[] = {
        {40, 200, 2200, 1, 40, 200}, // a valid range
        {200, 40, 2200, 1, 0, 255},  // low above high: the full range
        {50, 100, 2100, 0, 0, 255},  // the read did not deliver the range block: nothing read
        {50, 100, 0, 0, 0, 255},     // no trailer at all
    };
    // The rows run in order on one camera. The second leaves the full range 0 to 255, and the last
    // two expect to find just that, with no event sent.
    for (const Row& r : rows) {
        events = 0;
        // The block is written even for rows whose trailer length does not cover it. At 2100
        // delivered bytes the low value at offset 2112 is stale, and reading it anyway would show
        // up as 50 and 100.
        putLevelRange(raw, n, r.low, r.high);
        lvxtest::StreamProcessFrame8(cam, raw.data(), out.data(), nullptr, nullptr, 1, 0, r.trailer);
        const PLParamBlock b = paramsOf(lvxtest::HeldCtx8(cam));
        EXPECT_EQ(events.load(), r.events) << int(r.low) << "/" << r.trailer;
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(b.levelLow[k], r.wantLow);
            EXPECT_EQ(b.levelHigh[k], r.wantHigh);
        }
    }
    // A 16-bit frame's pixels take two bytes each: its block follows 2 x width x height bytes.
    cam->SetPixelFormat(2, false, true);
    ASSERT_NE(lvxtest::HeldCtx16(cam), nullptr);
    std::vector<std::uint8_t> raw16(2 * n + PL_FRAME_TRAILER_SLACK, 0);
    // A decoy: n + 2112 = 5184 is still inside the 6144 pixel bytes of a 16-bit frame. Code that
    // computed the offset from the pixel count would pick up 10 and 20 from the image.
    putLevelRange(raw16, n, 10, 20); // where an 8-bit frame's block would be
    putLevelRange(raw16, 2 * n, 30, 180);
    lvxtest::StreamProcessFrame16(cam, reinterpret_cast<std::uint16_t*>(raw16.data()), out.data(), nullptr,
                                  nullptr, 1, 0, PL_FRAME_TRAILER_SLACK);
    const PLParamBlock b = paramsOf(lvxtest::HeldCtx16(cam));
    // The camera's levels are taken over unscaled in the 16-bit context too: 30 stays 30 and is
    // not shifted by the extra bits.
    EXPECT_EQ(b.levelLow[0], 30);
    EXPECT_EQ(b.levelHigh[3], 180);
}

TEST(HelperFrames, MosaicFormatsAreConvertedInPlace) {
    ModelInfo info = fakes::Plain8BitModel();
    // The conversion depends on this model flag; the second camera below lacks it and its buffer
    // must come back untouched.
    info.flags |= F::Format9;
    Camera cam(info);
    cam.OpenAndStart();
    std::vector<std::uint8_t> frame(64 * 48, 77);
    cam->ConvertRawMosaic(frame.data(), 64, 48, 9);
    EXPECT_EQ(frame[64 * 10 + 10], 77); // a flat frame stays flat
    // Other models leave the frame alone.
    Camera plain(fakes::Plain8BitModel());
    std::vector<std::uint8_t> f2(16, 3);
    plain->ConvertRawMosaic(f2.data(), 4, 4, 9);
    EXPECT_EQ(f2[5], 3);
}

TEST(HelperHooks, OneShotCallbacksFireOnceAndANullOwnerDoesNothing) {
    Camera cam(fakes::Plain8BitModel());
    int once = 0, gains = 0, levels = 0;
    cam->SetAwbOnceCallback([](const void*, std::uint32_t, void* c) { ++*static_cast<int*>(c); }, &once);
    cam->SetAwbInitCallback([](const void*, void* c) { ++*static_cast<int*>(c); }, &gains);
    cam->SetAbbOnceCallback([](const void*, void* c) { ++*static_cast<int*>(c); }, &levels);
    // Two rounds fire the hooks twice, yet the counters must stop at 1: the registration has to be
    // dropped once it has been used.
    for (int i = 0; i < 2; ++i) {
        PLHlperBase::AwbOnceProc(nullptr, 0, cam.model.get());
        PLHlperBase::AwbInitProc(nullptr, cam.model.get());
        PLHlperBase::AbbOnceProc(nullptr, cam.model.get());
    }
    EXPECT_EQ(once, 1);
    EXPECT_EQ(gains, 1);
    EXPECT_EQ(levels, 1);
    // There is nothing to compare here; the test passes if these calls return without touching the
    // null owner.
    PLHlperBase::EventProc(1, nullptr);
    PLHlperBase::ExpoProc(100, nullptr);
    PLHlperBase::FfcProc(nullptr, 0, 0, 0);
}

TEST(HelperHooks, IspHooksRespectTheRawFlag) {
    Camera cam(fakes::IspModel());
    const double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const std::int32_t g[3] = {256, 256, 256};
    // The matrix and white-balance hooks run once before and once after the raw flag is set, and a
    // count of 1 shows that just one of the two calls reached the device. The black-balance hook
    // runs only with the flag set and must not arrive at all.
    PLHlperBase::IspMatrixProc(m, cam.model.get());
    PLHlperBase::IspWBProc(g, cam.model.get());
    cam.store->setRaw(1);
    PLHlperBase::IspMatrixProc(m, cam.model.get());
    PLHlperBase::IspWBProc(g, cam.model.get());
    PLHlperBase::IspBBProc(g, cam.model.get());
    EXPECT_EQ(cam->Count("IspSetMatrix"), 1u);
    EXPECT_EQ(cam->Count("IspSetWB"), 1u);
    EXPECT_EQ(cam->Count("IspSetBB"), 0u);
}

TEST(HelperContext, StartReadsAndReappliesTheDeviceSettings) {
    fakes::FakeOptions o = fakes::CooledOptions();
    o.hasUsm = true;
    o.hasDenoise = true;
    o.globalReset = true;
    Camera cam(fakes::CooledModel(), o);
    Implcfg& st = *cam.store;
    // The stored values must be in place before the camera opens. Some are out of range on
    // purpose, to show that the limits apply to what comes from the store: 900 is sent as 500, and
    // the precise value 5000 ends up as 1000.
    st.put("UsmStrength", std::uint16_t{900}); // limited to 500
    st.put("UsmRadius", std::uint8_t{4});
    st.put("UsmThreshold", std::uint8_t{9});
    st.put("Denoise", std::uint8_t{40});
    st.put("Bandwidth", std::uint8_t{70});
    st.put("PreciseB0", std::uint32_t{5000}); // above the device's maximum
    st.put("GlobalResetMode", 1);
    st.put("TECTarget", -120);
    cam->triggerMode = true;
    cam.OpenAndStart();
    EXPECT_EQ(cam->Last("SetUSM"), "SetUSM 500 4 9");
    EXPECT_EQ(cam->Last("SetDenoise"), "SetDenoise 40");
    EXPECT_EQ(cam->Last("SetBandwidth"), "SetBandwidth 70 0");
    EXPECT_EQ(cam->precise, 1000u);
    EXPECT_EQ(cam->Last("SetGlobalResetMode"), "SetGlobalResetMode 1");
    EXPECT_EQ(cam->Last("SetTECTarget"), "SetTECTarget -120");
    EXPECT_EQ(cam->Last("SetCG"), "SetCG 0");
    // Exposure and gain are written, forced, at every start (the time twice on a precise-rate model: once
    // for the precise value, once for the exposure itself).
    cam->ClearCalls();
    // A second start on a running camera: the device settings must be sent again even though
    // nothing has changed since the first one.
    cam.Start();
    EXPECT_EQ(cam->Count("SetExpoTime"), 2u);
    EXPECT_EQ(cam->Count("SetExpoAGain"), 1u);
    EXPECT_EQ(cam->Count("SetUSM"), 1u);
}

TEST(HelperContext, StartRestoresTheCameraLevelRange) {
    fakes::FakeOptions o;
    o.colourCode = 4;
    Camera cam(fakes::MonoLevelRangeModel(), o);
    const std::uint16_t low[4] = {12, 12, 12, 12}, high[4] = {200, 200, 200, 200};
    cam.store->putLevelRange(0xFFFE, low, high);
    cam.OpenAndStart();
    EXPECT_EQ(cam->levelRangeMode.load(), 0xFFFE);
    EXPECT_EQ(cam->Last("SetLevelRange"), "SetLevelRange 0 0 0 255");
    // The stored low level of 12 belongs in the context's parameter block. It does not appear in
    // the call the device received, so the two must not be mixed up.
    EXPECT_EQ(paramsOf(lvxtest::HeldCtx8(cam)).levelLow[0], 12);
}

TEST(HelperContext, IspCameraIsSetUpAtStartAndStopped) {
    Camera cam(fakes::IspModel());
    cam.store->setRaw(1); // raw output: the camera's ISP gets neutral settings
    cam.OpenAndStart();
    EXPECT_EQ(cam->ispRunning, 1);
    EXPECT_EQ(cam->Last("IspEnWB"), "IspEnWB 1");
    EXPECT_EQ(cam->Last("IspEnMatrix"), "IspEnMatrix 1");
    // Compares the first call of each kind, since later ones may follow during the start. 256 is
    // the neutral gain here, matching black-balance offsets of 0.
    EXPECT_EQ(cam->CallsNamed("IspSetWB").front(), "IspSetWB 256 256 256");
    EXPECT_EQ(cam->CallsNamed("IspSetBB").front(), "IspSetBB 0 0 0");
    EXPECT_EQ(cam->CallsNamed("IspSetMatrix").front(), "IspSetMatrix 1 1 1");
    EXPECT_EQ(cam->CallsNamed("IspSetGamma").front(), "IspSetGamma 1");
    EXPECT_EQ(cam->Count("IspSetAWBRect"), 1u);
    EXPECT_EQ(cam->Count("IspSetAERect"), 1u);
    EXPECT_EQ(cam->Count("IspSetABBRect"), 0u); // the ISP does not measure black balance
    // The stop must clear the running state as well, or the camera would still count as having its
    // ISP active.
    cam->FiniPLHlper();
    EXPECT_EQ(cam->ispRunning, 0);
}
