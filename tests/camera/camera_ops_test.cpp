// The camera object's image settings, device operations and options over the fake model: results per model,
// capability and state as tables; user tables copied and kept alive; device failures reported; the user area
// and raw requests kept in bounds; option round trips and range ends; restarts refused on the camera's own
// threads; settings changed from one thread while another streams.
#include "camera/base_impl.h"
#include "camera/velkor_options.h"
#include "core/config/implcfg.h"
#include "core/usb/usb_device.h"
#include "platform/clock.h"
#include "tests/camera/camera_test_object.h"
#include "tests/core/config_fixtures.h"
#include "tests/core/usb_fixture.h"
#include "tests/fakes/fake_model.h"
#include "tests/support/held_context.h"
#include "tests/support/watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Two entries, so 0 and 1 are the valid size indexes and 2 is the first one past the end. Entry 0
// gives the 64 by 48 frame that the 64 * 48 * 2 in the OpsCamera constructor is worked out from.
const ResolutionEntry kRes[] = {{64, 48, 1, 1}, {32, 24, 1, 2}};

// A device that opens as far as the engine asks, without a USB device behind it.
class QuietDevice final : public CUsb {
  public:
    // The base class is built before resolution gets its initial 0, so its constructor receives an
    // address whose value is not set yet. hrusb is set to S_OK by hand because no real open takes
    // place; CameraRawAccess does the same after opening its simulated device.
    explicit QuietDevice(const ModelInfo* m) : CUsb(&resolution, 512, 1, m, LVX_W("0-1234")) { hrusb = S_OK; }
    void CloseUSB() override {}
    HRESULT bSysInit(std::uint8_t) override { return S_OK; }
    void PrepareStream() override {}
    std::uint32_t GetPreciseMin() override { return preciseMin; }
    std::uint32_t GetPreciseMax() override { return preciseMax; }
    std::uint8_t resolution = 0;
    // The minimum lies above the maximum, so the default range is empty and no precise rate fits
    // in it. A test that wants precise rates sets both fields before it hands the device to the
    // camera.
    std::uint32_t preciseMin = 1, preciseMax = 0; // the range a device without precise frame rates answers
};

// The camera object joined to the fake model and a device (quiet, or a simulated camera's).
class OpsCamera final : public VelkorImpl<fakes::FakeModel> {
  public:
    // The base is constructed first and takes the settings store as a raw pointer given up by
    // release(); the fake model follows because it is built from the store member the base has by
    // then. The device arrives as a unique_ptr and stays owned by dev, while the base works with a
    // plain pointer to it.
    OpsCamera(const ModelInfo& info, std::unique_ptr<CUsb> usb, bool rgbMode = false,
              fakes::FakeOptions options = {})
        : VelkorImpl<fakes::FakeModel>(64 * 48 * 2, &info, fakes::MemoryStore(info, rgbMode).release(), kRes),
          fake(info, store, options), dev(std::move(usb)) {
        // The base reaches the fake model and the device through these pointers, so they are set
        // before FirstUSB runs.
        helper = &fake;
        device = dev.get();
        modelObject = &fake;
        FirstUSB();
    }
    // Runs the first pipeline step with the size taken from the model's own resolution list and
    // starts no hardware. The index must be a valid entry of model->res, since it is used for the
    // lookup directly.
    HRESULT StartCamera(std::uint32_t index) override {
        fake.InitPipeLineStep1(static_cast<std::uint8_t>(index), model->res[index].width,
                               model->res[index].height);
        return S_OK;
    }
    void StopCamera() override {}

    fakes::FakeModel fake;
    std::unique_ptr<CUsb> dev;
};

// Hands on the address of info, to the device as well as the camera. Tests that need a changed
// record therefore keep it in a local variable declared before the camera, so that it outlives it.
std::unique_ptr<OpsCamera> makeCamera(const ModelInfo& info, bool rgbMode = false) {
    return std::make_unique<OpsCamera>(info, std::make_unique<QuietDevice>(&info), rgbMode);
}

// A model record with extra flags on top of a fake model's.
ModelInfo withFlags(const ModelInfo& base, std::uint64_t add, std::uint64_t remove = 0) {
    ModelInfo m = base;
    // Flags are added first and removed afterwards, so a bit named in both masks ends up cleared.
    // With flags 0101, add 0010 and remove 0001 the result is 0110.
    m.flags = (m.flags | add) & ~remove;
    return m;
}

using Op = std::function<HRESULT(BaseImpl&)>;
// One call and the exact result it must give. The result is compared as a number, not through
// SUCCEEDED, so S_OK and S_FALSE count as different, and an operation that returns a byte count
// can be listed with that count.
struct Row {
    const char* what;
    Op op;
    HRESULT expected;
};

// Rows run in order on the same camera, and what one row sets is still in force for the next and
// for the checks after the table. A failed row is reported and the remaining rows still run.
void runTable(BaseImpl& cam, const std::vector<Row>& rows, const char* where) {
    for (const Row& r : rows)
        EXPECT_EQ(r.op(cam), r.expected) << where << ": " << r.what;
}

// ---- image settings ----

TEST(CameraImageOps, ResultsOnAColourModel) {
    // The flag decides which white-balance calls the camera accepts. With it, gains are taken and
    // put_TempTint answers E_NOTIMPL; without it, as in MonochromeAndTempTintModes, the answers
    // are the other way round.
    auto cam = makeCamera(fakes::ColourTwoFormatModel(), true); // RGB-gain white balance
    // Gains beyond the range are pulled to its ends instead of being refused: 500 reads back as
    // 127 and -500 as -127, so the range is symmetric and does not reach -128.
    std::int32_t g3[3] = {500, -500, 0};
    // 256 is the highest level an 8-bit format accepts, and 257 is one past it. A single channel
    // over the limit is enough for the whole triple to be refused.
    const std::uint16_t bb256[3] = {256, 256, 256}, bb257[3] = {257, 0, 0};
    runTable(
        *cam,
        {
            {"target 16", [](BaseImpl& c) { return c.put_AutoExpoTarget(16); }, S_OK},
            {"target 220", [](BaseImpl& c) { return c.put_AutoExpoTarget(220); }, S_OK},
            {"target 15", [](BaseImpl& c) { return c.put_AutoExpoTarget(15); }, E_INVALIDARG},
            {"target 221", [](BaseImpl& c) { return c.put_AutoExpoTarget(221); }, E_INVALIDARG},
            {"target 256 + 100", [](BaseImpl& c) { return c.put_AutoExpoTarget(356); }, S_OK},
            {"hue -181", [](BaseImpl& c) { return c.put_Hue(-181); }, E_INVALIDARG},
            {"hue 180", [](BaseImpl& c) { return c.put_Hue(180); }, S_OK},
            {"saturation 256", [](BaseImpl& c) { return c.put_Saturation(256); }, E_INVALIDARG},
            {"brightness 64", [](BaseImpl& c) { return c.put_Brightness(64); }, S_OK},
            {"contrast 101", [](BaseImpl& c) { return c.put_Contrast(101); }, E_INVALIDARG},
            {"contrast -100", [](BaseImpl& c) { return c.put_Contrast(-100); }, S_OK},
            {"gamma 19", [](BaseImpl& c) { return c.put_Gamma(19); }, E_INVALIDARG},
            {"gamma 180", [](BaseImpl& c) { return c.put_Gamma(180); }, S_OK},
            {"WB gains clamp", [&](BaseImpl& c) { return c.put_WhiteBalanceGain(g3); }, S_OK},
            {"temp/tint in RGB mode", [](BaseImpl& c) { return c.put_TempTint(6500, 1000); }, E_NOTIMPL},
            {"black balance 256 (8-bit)", [&](BaseImpl& c) { return c.put_BlackBalance(bb256); }, S_OK},
            {"black balance 257 (8-bit)", [&](BaseImpl& c) { return c.put_BlackBalance(bb257); },
             E_INVALIDARG},
            {"HZ 3", [](BaseImpl& c) { return c.put_HZ(3); }, E_INVALIDARG},
            {"HZ 1", [](BaseImpl& c) { return c.put_HZ(1); }, S_OK},
            {"skip", [](BaseImpl& c) { return c.put_Skip(1); }, S_OK},
            {"eSize past the count", [](BaseImpl& c) { return c.put_eSize(2); }, E_INVALIDARG},
            {"eSize current", [](BaseImpl& c) { return c.put_eSize(0); }, S_OK},
            {"one-shot WB when stopped", [](BaseImpl& c) { return c.AwbInit(nullptr, nullptr); },
             E_UNEXPECTED},
            {"one-shot BB when stopped", [](BaseImpl& c) { return c.AbbOnce(nullptr, nullptr); },
             E_UNEXPECTED},
            {"level range auto stopped", [](BaseImpl& c) { return c.LevelRangeAuto(); }, E_UNEXPECTED},
            {"histogram stopped", [](BaseImpl& c) { return c.GetHistogram(nullptr, nullptr); }, E_UNEXPECTED},
            {"chrome", [](BaseImpl& c) { return c.put_Chrome(1); }, S_OK},
            {"colour matrix null", [](BaseImpl& c) { return c.put_ColorMatrix(nullptr); }, E_POINTER},
        },
        "colour");
    // These reads see what the table left behind, so moving or adding rows there can change the
    // values expected here.
    std::int32_t back[3] = {};
    EXPECT_EQ(cam->get_WhiteBalanceGain(back), S_OK);
    EXPECT_EQ(back[0], 127);
    EXPECT_EQ(back[1], -127);
    EXPECT_EQ(back[2], 0);
    std::uint16_t target = 0;
    EXPECT_EQ(cam->get_AutoExpoTarget(&target), S_OK);
    // The last accepted target was 356. Its low byte is taken before the range check: 356 - 256 =
    // 100, which lies within 16 to 220, so the call succeeds and 100 is what reads back.
    EXPECT_EQ(target, 100);
    std::int32_t mono = 0;
    EXPECT_EQ(cam->get_Chrome(&mono), S_OK);
    EXPECT_EQ(mono, 1);
    double v = 0;
    // Vignetting values are clamped and the call still succeeds, unlike hue or contrast, which
    // refuse a value out of range. 250 becomes 100 and a start of -1 becomes 0.
    EXPECT_EQ(cam->put_VignetAmount(250.0), S_OK);
    EXPECT_EQ(cam->get_VignetAmount(&v), S_OK);
    EXPECT_EQ(v, 100.0);
    EXPECT_EQ(cam->put_VignetStart(-1.0), S_OK);
    EXPECT_EQ(cam->get_VignetStart(&v), S_OK);
    EXPECT_EQ(v, 0.0);
    // A deep raw format raises the black-balance limit to its depth.
    ASSERT_EQ(cam->put_Option(VELKOR_OPTION_PIXEL_FORMAT, 2), S_OK);
    // The same triple that the table above saw refused in the 8-bit format.
    EXPECT_EQ(cam->put_BlackBalance(bb257), S_OK);
}

TEST(CameraImageOps, MonochromeAndTempTintModes) {
    auto cam = makeCamera(fakes::MonoLevelRangeModel());
    // A monochrome model has one black level, so the three values must agree; a single differing
    // one (10, 10, 11) makes the call fail.
    const std::uint16_t unequal[3] = {10, 10, 11}, equal[3] = {10, 10, 10};
    std::int32_t v = 0;
    // Whether the model supports a setting is decided before the argument is looked at: the gain
    // row passes a null pointer and still expects E_NOTIMPL, not E_POINTER.
    runTable(
        *cam,
        {
            {"chrome", [](BaseImpl& c) { return c.put_Chrome(1); }, E_NOTIMPL},
            {"hue", [](BaseImpl& c) { return c.put_Hue(0); }, E_NOTIMPL},
            {"WB gain", [](BaseImpl& c) { return c.put_WhiteBalanceGain(nullptr); }, E_NOTIMPL},
            {"unequal black levels", [&](BaseImpl& c) { return c.put_BlackBalance(unequal); }, E_INVALIDARG},
            {"equal black levels", [&](BaseImpl& c) { return c.put_BlackBalance(equal); }, S_OK},
            {"get chrome", [&](BaseImpl& c) { return c.get_Chrome(&v); }, S_FALSE},
            {"skip without bin/skip", [](BaseImpl& c) { return c.put_Skip(1); }, E_NOTIMPL},
            {"byte order", [](BaseImpl& c) { return c.put_Option(VELKOR_OPTION_BYTEORDER, 0); }, S_FALSE},
            {"demosaic", [](BaseImpl& c) { return c.put_Option(VELKOR_OPTION_DEMOSAIC, 1); }, E_NOTIMPL},
        },
        "mono");
    // The chrome getter answers S_FALSE here but writes its value all the same. S_FALSE is a
    // success code, so callers may use what was written.
    EXPECT_EQ(v, 1);

    // Temperature/tint mode: the range ends, and a context without a colour stage stores nothing.
    auto tt = makeCamera(fakes::ColourTwoFormatModel());
    // In this mode gains are refused even though the pointer is valid. In the two range rows below
    // one argument is kept valid, so 1999 alone or 2501 alone causes the refusal.
    std::int32_t gains[3] = {};
    EXPECT_EQ(tt->put_WhiteBalanceGain(gains), E_NOTIMPL);
    EXPECT_EQ(tt->put_TempTint(6500, 1000), S_OK);
    EXPECT_EQ(tt->put_TempTint(1999, 1000), E_INVALIDARG);
    EXPECT_EQ(tt->put_TempTint(6500, 2501), E_INVALIDARG);
    // Changed directly in the live context, after a put_TempTint that worked, so the different
    // answer comes from the missing colour stage and not from the values. S_FALSE would pass a
    // SUCCEEDED check; a caller that needs to know whether the setting was stored has to compare
    // with S_OK.
    lvxtest::HeldActiveContext(&tt->fake)->colour = 0;
    EXPECT_EQ(tt->put_TempTint(7000, 1000), S_FALSE); // nothing to act on: not claimed as stored
}

// A rectangle reads back as it was set, before any save of the settings; each getter reads its own.
TEST(CameraImageOps, RectanglesReadBackWhatWasSet) {
    auto cam = makeCamera(fakes::ColourTwoFormatModel());
    PLContextBase* ctx = lvxtest::HeldActiveContext(&cam->fake);
    ASSERT_NE(ctx, nullptr);
    // The numbers below depend on this frame size: the whole-frame rectangle and the halved output
    // are both written out for 64 by 48.
    ASSERT_EQ(ctx->frameWidth, 64);
    const auto same = [](const RECT& a, const RECT& b) {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    };
    RECT got{};
    const RECT all{8, 6, 40, 30};
    ASSERT_EQ(cam->put_AllRects(&all), S_OK);
    // One put_AllRects call must reach all the rectangles, so each getter is called through a
    // member pointer and compared with the same value. got is cleared every time, so an earlier
    // answer cannot pass for a new one.
    for (auto get :
         {&BaseImpl::get_AllRects, &BaseImpl::get_AERect, &BaseImpl::get_AWBRect, &BaseImpl::get_ABBRect}) {
        got = {};
        ASSERT_EQ(((*cam).*get)(&got), S_OK);
        EXPECT_TRUE(same(got, all)) << got.left << " " << got.top << " " << got.right << " " << got.bottom;
    }
    // Setting the exposure rectangle on its own must leave the others alone. get_AllRects still
    // gives the earlier rectangle because it reports the white-balance one.
    const RECT ae{1, 2, 3, 4};
    ASSERT_EQ(cam->put_AERect(&ae), S_OK);
    ASSERT_EQ(cam->get_AERect(&got), S_OK);
    EXPECT_TRUE(same(got, ae));
    ASSERT_EQ(cam->get_AllRects(&got), S_OK); // the white-balance rectangle
    EXPECT_TRUE(same(got, all));
    // A refused rectangle changes nothing.
    const RECT whole{0, 0, 64, 48};
    EXPECT_EQ(cam->put_AllRects(&whole), E_INVALIDARG);
    ASSERT_EQ(cam->get_ABBRect(&got), S_OK);
    EXPECT_TRUE(same(got, all));
    // Against an output of half the frame the stored rectangle is halved and scaled back, truncated.
    ctx->outputWidth = 32;
    ctx->outputHeight = 24;
    // The stored form is in output pixels, half the frame here. 9, 7, 41, 31 is stored as 4, 3,
    // 20, 15 and read back doubled as 8, 6, 40, 30, which is why the expected value is the earlier
    // rectangle and not the one just set.
    const RECT odd{9, 7, 41, 31};
    ASSERT_EQ(cam->put_AWBRect(&odd), S_OK);
    ASSERT_EQ(cam->get_AWBRect(&got), S_OK);
    EXPECT_TRUE(same(got, all)) << got.left << " " << got.top << " " << got.right << " " << got.bottom;
}

TEST(CameraImageOps, WithoutAContext) {
    // This object has no pipeline context. The answer then depends on the setting: image values
    // give E_FAIL, others E_UNEXPECTED, and the auto-exposure minimum is still accepted. Callers
    // can tell these apart, so the codes are checked exactly.
    camtest::ObjectOnly cam;
    std::int32_t v = -1;
    std::uint32_t t = 0;
    runTable(cam,
             {
                 {"hue", [](BaseImpl& c) { return c.put_Hue(1); }, E_FAIL},
                 {"get saturation", [&](BaseImpl& c) { return c.get_Saturation(&v); }, E_FAIL},
                 {"contrast", [](BaseImpl& c) { return c.put_Contrast(1); }, E_FAIL},
                 {"target", [](BaseImpl& c) { return c.put_AutoExpoTarget(100); }, E_FAIL},
                 {"HZ", [&](BaseImpl& c) { return c.get_HZ(&v); }, E_UNEXPECTED},
                 {"negative", [](BaseImpl& c) { return c.put_Negative(1); }, E_UNEXPECTED},
                 {"expo time", [&](BaseImpl& c) { return c.get_ExpoTime(&t); }, E_UNEXPECTED},
                 {"auto-exposure minimum", [](BaseImpl& c) { return c.put_AutoExpoMin(0, 0); }, S_OK},
                 {"policy", [](BaseImpl& c) { return c.put_Option(VELKOR_OPTION_AUTOEXP_POLICY, 1); },
                  E_UNEXPECTED},
             },
             "no context");
    // The getter fails and still writes a neutral value, 128 for saturation and 100 for gamma, so
    // a caller that ignores the result does not work with an uninitialised number.
    EXPECT_EQ(cam.get_Saturation(&v), E_FAIL);
    EXPECT_EQ(v, 128);
    EXPECT_EQ(cam.get_Gamma(&v), E_FAIL);
    EXPECT_EQ(v, 100);
}

// The caller's tables are copied: they may be freed at once, and the deep table is never read past the
// entries of the depth it was made for, whatever depth the stream switches to.
TEST(CameraImageOps, UserTablesAreCopiedAndOutliveTheCaller) {
    auto cam = makeCamera(fakes::ColourTwoFormatModel()); // raw 8 and raw 12
    {
        // Both tables live in heap blocks of exactly the size the caller owes, and the blocks are
        // freed at the closing brace. Reading a 4097th deep entry would leave the block, and
        // keeping the caller's pointer would leave the camera with freed memory.
        auto t8 = std::make_unique<std::uint8_t[]>(256);
        auto t16 = std::make_unique<std::uint16_t[]>(4096); // exactly 2^12 entries
        for (int i = 0; i < 256; ++i)
            t8[i] = static_cast<std::uint8_t>(255 - i);
        for (int i = 0; i < 4096; ++i)
            t16[i] = static_cast<std::uint16_t>(4095 - i);
        EXPECT_EQ(cam->put_Linear(t8.get(), t16.get()), S_OK);
        EXPECT_EQ(cam->put_Curve(t8.get(), t16.get()), S_OK);
        ASSERT_NE(lvxtest::HeldCtx8(cam->fake), nullptr);
        EXPECT_NE(lvxtest::HeldCtx8(cam->fake)->userLinear, t8.get());
    }
    // The caller's table is gone by now, so this reads the camera's copy: entry 0 was filled with
    // 255 - 0.
    EXPECT_EQ(lvxtest::HeldCtx8(cam->fake)->userLinear[0], 255);
    ASSERT_EQ(cam->put_Option(VELKOR_OPTION_PIXEL_FORMAT, 2), S_OK);
    // Looked up after the switch to the deep format, when the 16-bit table is the one in use. It
    // has 65536 entries although the caller gave 4096: index 0 holds 4095 - 0, index 4095 holds
    // 4095 - 4095 = 0, and the entries after it repeat that last value.
    const std::uint16_t* deep = cam->fake.userLinear16;
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep[0], 4095);
    EXPECT_EQ(deep[4095], 0);
    EXPECT_EQ(deep[65535], 0); // entries above the caller's depth read its last one
    EXPECT_EQ(cam->put_Option(VELKOR_OPTION_LINEAR, 1), S_OK);
    std::int32_t on = 0;
    EXPECT_EQ(cam->get_Option(VELKOR_OPTION_LINEAR, &on), S_OK);
    EXPECT_EQ(on, 1);
}

// ---- device operations ----

// ---- presets ----

// Every preset operation of the camera object returns (none waits on the list's lock it already holds),
// and the list it keeps is the one it stores; saves from two threads all land.
TEST(CameraPresets, SaveOverwriteReplaceAndReadBack) {
    auto cam = makeCamera(fakes::ColourTwoFormatModel());
    // Compares the name up to its terminator and not the whole fixed array, so leftover characters
    // behind the terminator make no difference.
    const auto nameOf = [&](std::uint32_t i) {
        PresetRecord r{};
        EXPECT_EQ(cam->get_Preset(i, &r), S_OK);
        return plat::wstring16(r.name, plat::wideLength(r.name, PresetRecord::kNameChars));
    };
    // Starts from an empty list so that the indexes used below are known: the first save becomes 0
    // and the second 1.
    ASSERT_EQ(cam->put_Presets(nullptr, 0), 0);
    EXPECT_EQ(cam->SavePreset(LVX_W("dusk")), 0);
    EXPECT_EQ(cam->SavePreset(LVX_W("dawn")), 0);
    EXPECT_EQ(cam->SavePreset(LVX_W("dusk")), -3); // a name the list has
    EXPECT_EQ(cam->get_PresetCount(), 2);
    EXPECT_EQ(nameOf(1), LVX_W("dawn"));
    // An overwrite captures the settings in force at that moment, here hue 40, and keeps the
    // preset's name. The hue is then set to 0 so that the 40 read after LoadPreset can only have
    // come from the preset.
    ASSERT_EQ(cam->put_Hue(40), S_OK);
    EXPECT_EQ(cam->OverwritePreset(0), 0);
    // Two presets exist, so 2 is the first index past the end and gives -1. A repeated name gives
    // -3, so the two failures can be told apart.
    EXPECT_EQ(cam->OverwritePreset(2), -1);
    EXPECT_EQ(nameOf(0), LVX_W("dusk"));
    ASSERT_EQ(cam->put_Hue(0), S_OK);
    EXPECT_EQ(cam->LoadPreset(0), 0);
    std::int32_t hue = 0;
    ASSERT_EQ(cam->get_Hue(&hue), S_OK);
    EXPECT_EQ(hue, 40);

    // A record that was read can be given back as a complete new list. The old entries go, and the
    // preset that was at index 1 is now at 0.
    PresetRecord one{};
    ASSERT_EQ(cam->get_Preset(1, &one), S_OK);
    EXPECT_EQ(cam->put_Presets(&one, 1), 0);
    EXPECT_EQ(cam->get_PresetCount(), 1);
    EXPECT_EQ(nameOf(0), LVX_W("dawn"));
    // A list given whole (read from a preset file, kept by another program) may carry bytes after a name's
    // terminator: the name ends there, for a save's repeat check too.
    PresetRecord padded = one;
    // The name "dawn" takes characters 0 to 3 and its terminator character 4. Filling from 5 keeps
    // the terminator and puts text behind it.
    std::fill(std::begin(padded.name) + 5, std::end(padded.name), u'x');
    ASSERT_EQ(cam->put_Presets(&padded, 1), 0);
    EXPECT_EQ(nameOf(0), LVX_W("dawn"));
    EXPECT_EQ(cam->SavePreset(LVX_W("dawn")), -3);
    EXPECT_EQ(cam->get_PresetCount(), 1);
    EXPECT_EQ(cam->put_Presets(nullptr, 1), -1);

    // The first letter differs per thread and the second per save, giving aa to aj and ba to bj,
    // so no save can be refused as a repeat. With the one preset already in the list the count
    // must reach 1 + 2 * 10 = 21; a lost update would leave it lower.
    std::vector<std::thread> savers;
    for (int t = 0; t < 2; ++t)
        savers.emplace_back([&cam, t] {
            for (int i = 0; i < 10; ++i) {
                const plat::wchar16 name[] = {static_cast<plat::wchar16>('a' + t),
                                              static_cast<plat::wchar16>('a' + i), 0};
                EXPECT_EQ(cam->SavePreset(name), 0);
            }
        });
    for (std::thread& t : savers)
        lvxtest::Join(t, "a preset saver to end");
    EXPECT_EQ(cam->get_PresetCount(), 21);
    EXPECT_EQ(cam->put_Presets(nullptr, 0), 0);
    EXPECT_EQ(cam->get_PresetCount(), 0);
}

TEST(CameraDeviceOps, SettersReportDeviceFailures) {
    // Time moves only when the test advances this clock, which makes the 1000 and 1001 ms cases
    // below exact. It is declared before the cameras and so stays in place until they are
    // destroyed.
    plat::VirtualClock clock{50000};
    plat::ScopedClock useClock{clock};
    auto cam = makeCamera(fakes::CooledModel());
    cam->fake.settingResult = E_FAIL;
    std::uint16_t speed = 0;
    ASSERT_EQ(cam->get_Speed(&speed), S_OK);
    const std::uint16_t speedBefore = speed;
    // The refused call asks for level 3 after clamping. If the level were 3 already, an unchanged
    // value would prove nothing.
    ASSERT_NE(speedBefore, 3);
    // Lowered to 3 and persisted before the device is told; the device refused it: the failure is said, and
    // the level in force stays, in the store too.
    EXPECT_EQ(cam->put_Speed(500), E_FAIL);
    // The speed level is kept in the store under the key FrameRate. Checking the store as well as
    // the getter shows that the value written ahead of the device call was put back in both
    // places.
    EXPECT_EQ(cam->store->get("FrameRate", std::uint16_t{0}, std::uint16_t{0}, std::uint16_t{10}),
              speedBefore);
    EXPECT_EQ(cam->get_Speed(&speed), S_OK);
    EXPECT_EQ(speed, speedBefore);
    std::int32_t target = 0;
    ASSERT_EQ(cam->get_TECTarget(&target), S_OK);
    const std::int32_t before = target;
    // Ten above the current target, so a value wrongly kept would show in the read that follows.
    EXPECT_EQ(cam->put_TECTarget(before + 10), E_FAIL);
    EXPECT_EQ(cam->get_TECTarget(&target), S_OK);
    EXPECT_EQ(target, before); // not kept: the device refused it
    cam->fake.settingResult = S_OK;
    // The fake accepts settings again from here on, so this refusal comes from the range check and
    // not from the device.
    EXPECT_EQ(cam->put_TECTarget(301), E_INVALIDARG);
    EXPECT_EQ(cam->put_TECTarget(-300), S_OK);
    // A mode time behaves differently from the speed and the cooler target: the failed write is
    // reported, yet the new value is kept and reads back as 20000.
    cam->fake.writeResult = E_FAIL;
    EXPECT_EQ(cam->put_ModeTime(0, 20000), E_FAIL);
    std::uint32_t us = 0;
    EXPECT_EQ(cam->get_ModeTime(0, &us), S_OK);
    EXPECT_EQ(us, 20000u);
    cam->fake.writeResult = S_OK;
    auto skipper = makeCamera(fakes::ColourTwoFormatModel());
    std::int32_t skip = -1, skipBefore = -1;
    ASSERT_EQ(skipper->get_Skip(&skipBefore), S_OK);
    skipper->fake.settingResult = E_FAIL;
    // Asks for the opposite of the current state, so that keeping the refused value would be
    // visible.
    EXPECT_EQ(skipper->put_Skip(skipBefore ? 0 : 1), E_FAIL);
    EXPECT_EQ(skipper->get_Skip(&skip), S_OK);
    EXPECT_EQ(skip, skipBefore); // not kept: the device refused it
    auto unregulated = withFlags(fakes::CooledModel(), 0, ModelFlag::Tec);
    auto plain = makeCamera(unregulated);
    EXPECT_EQ(plain->put_TECTarget(-300), E_NOTIMPL);

    // A reading taken within the last second (at most 1000 ms ago) stands in, as a reading (S_OK), for a
    // failed read, an out-of-range value, or none at all (the model's S_FALSE: nothing was read, whatever it
    // left behind). Later the read's own answer comes through.
    struct Read {
        const char* what;
        std::uint32_t after; // ms since the step before
        HRESULT model;
        std::int16_t value;
        HRESULT want;
        std::int16_t seen; // when `want` succeeds
    };
    // The rows share one clock and one cached reading, so their order matters. 250 is read at 0
    // ms, stands in at 500, 900 and 1000 ms, and is too old at 1001. Being served from the cache
    // does not renew a reading's age, or the 1001 ms row would succeed. The 77 left behind with
    // S_FALSE must not show up anywhere, and -40 is a real reading, so a negative value is not
    // taken for an error.
    const Read reads[] = {
        {"a reading", 0, S_OK, 250, S_OK, 250},
        {"a failed read within the second", 500, E_FAIL, 0, S_OK, 250},
        {"no reading within the second", 400, S_FALSE, 77, S_OK, 250},
        {"a failed read 1000 ms after the reading", 100, E_FAIL, 0, S_OK, 250},
        {"a failed read 1001 ms after the reading", 1, E_FAIL, 0, E_FAIL, 0},
        {"no reading after the second", 0, S_FALSE, 77, E_FAIL, 0},
        {"out of range, nothing cached", 0, S_OK, 1500, E_FAIL, 0},
        {"a reading below zero", 0, S_OK, -40, S_OK, -40},
        {"out of range within the second", 600, S_OK, -1001, S_OK, -40},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(r.what);
        clock.advance(r.after);
        cam->fake.temperatureResult = r.model;
        cam->fake.temperature = r.value;
        std::int16_t t = 0;
        EXPECT_EQ(cam->get_Temperature(&t), r.want);
        if (SUCCEEDED(r.want)) {
            EXPECT_EQ(t, r.seen);
        }
    }
    cam->fake.temperatureResult = S_OK;
}

class CameraRawAccess : public usbtest::UsbTest {};

TEST_F(CameraRawAccess, UserAreaAndRequestsStayInBounds) {
    sim::SimCamera& sc = addCamera();
    const ModelInfo& info = fakes::ColourTwoFormatModel();
    // A real CUsb over the simulated camera, opened before the camera object takes it. Requests
    // therefore end up in the simulator's log, which the checks below examine.
    auto usb = std::make_unique<CUsb>(&resolution, 0x1000, 1, &info, sc.id().c_str());
    ASSERT_EQ(usb->OpenStreaming(), S_OK);
    usb->hrusb = S_OK;
    OpsCamera cam(info, std::move(usb));
    sc.setRequestHook([](const sim::ControlRecord& rq, std::vector<std::uint8_t>&, std::uint32_t&) {
        return rq.bRequest == 0xED; // register writes by address
    });
    std::uint8_t buf[32] = {1, 2, 3, 4};
    // User addresses start 192 bytes into a 65536-byte area, which leaves 65344 of them. A 16-byte
    // write at areaEnd - 16 ends exactly at the end, one at areaEnd - 8 runs 8 bytes over, and
    // address -8 would fall at offset 184, before the user part. For 0x7FFFFFF0 the sum with 16 no
    // longer fits in 32 signed bits, so the bounds check must not depend on that sum.
    const std::int32_t areaEnd = 0x10000 - 192;
    // Accepted writes return the number of bytes, hence 16 and not S_OK. The casts in the guide
    // rows pick the interface, because both bases declare ST4PlusGuide and each has its own slot
    // for it.
    runTable(
        cam,
        {
            {"write at -8", [&](BaseImpl& c) { return c.write_EEPROM(-8, buf, 16); }, E_INVALIDARG},
            {"write at INT_MIN", [&](BaseImpl& c) { return c.write_EEPROM(INT32_MIN, buf, 16); },
             E_INVALIDARG},
            {"write past the end", [&](BaseImpl& c) { return c.write_EEPROM(areaEnd - 8, buf, 16); },
             E_INVALIDARG},
            {"write wrapping", [&](BaseImpl& c) { return c.write_EEPROM(0x7FFFFFF0, buf, 16); },
             E_INVALIDARG},
            {"write last bytes", [&](BaseImpl& c) { return c.write_EEPROM(areaEnd - 16, buf, 16); }, 16},
            {"write at 0", [&](BaseImpl& c) { return c.write_EEPROM(0, buf, 16); }, 16},
            {"read at -8", [&](BaseImpl& c) { return c.read_EEPROM(-8, buf, 16); }, E_INVALIDARG},
            {"read length 0", [&](BaseImpl& c) { return c.read_EEPROM(0, buf, 0); }, E_INVALIDARG},
            {"read null", [&](BaseImpl& c) { return c.read_EEPROM(0, nullptr, 4); }, E_POINTER},
            {"vendor request longer than a transfer",
             [&](BaseImpl& c) { return c.send_VendorRequest(0, 0x40, 1, 0, 0, buf, 0x10000, nullptr); },
             E_INVALIDARG},
            {"vendor request without its buffer",
             [&](BaseImpl& c) { return c.send_VendorRequest(0, 0x40, 1, 0, 0, nullptr, 4, nullptr); },
             E_POINTER},
            {"block write longer than a transfer",
             [&](BaseImpl& c) { return c.write_Block(buf, 0x10000, 0); }, E_INVALIDARG},
            {"pipe read length 0", [&](BaseImpl& c) { return c.read_Pipe(1, buf, 0); }, E_INVALIDARG},
            {"ST4 direction 5",
             [](BaseImpl& c) { return static_cast<VelkorImplBase&>(c).ST4PlusGuide(5, 100); }, E_INVALIDARG},
            {"ST4 direction 0 for 0 ms",
             [](BaseImpl& c) { return static_cast<VelkorImplBase&>(c).ST4PlusGuide(0, 0); }, E_INVALIDARG},
            {"ST4 interface, direction 0xAE",
             [](BaseImpl& c) { return static_cast<IVelkorST4&>(c).ST4PlusGuide(0xAE, 100); }, E_INVALIDARG},
            {"ST4 interface, direction 0x6B",
             [](BaseImpl& c) { return static_cast<IVelkorST4&>(c).ST4PlusGuide(0x6B, 100); }, E_INVALIDARG},
        },
        "raw access");
    EXPECT_EQ(sc.userData()[192], 1); // address 0 is user-data offset 192
    // read_Block reports a byte count, so its refusal is 0, where write_Block with the same length
    // answers E_INVALIDARG.
    EXPECT_EQ(cam.read_Block(buf, 0x10000, 0), 0u);
    // Nothing refused above reached the device as a request.
    for (const auto& r : sc.controlLog()) {
        EXPECT_NE(r.bRequest, 0x30) << "a guide direction became a device reset";
        EXPECT_NE(r.bRequest, 0xED) << "a guide direction became a register write";
    }
    // The register write below sends request 0xED for a good reason, so the log is checked for
    // stray requests first and emptied before that call.
    sc.clearLogs();
    EXPECT_EQ(cam.write_Register(0x12, 0x34, 0x5678), S_OK);
    const auto regs = usbtest::requestsOf(sc, 0xED);
    ASSERT_EQ(regs.size(), 1u);
    // The first two arguments form the index, high byte first: 0x12 and 0x34 give 0x1234. The
    // third travels as the value.
    EXPECT_EQ(regs[0].wIndex, 0x1234);
    EXPECT_EQ(regs[0].wValue, 0x5678);
}

// ---- options ----

struct OptionRow {
    std::uint32_t code;
    std::int32_t value;
    HRESULT put;
    // When this is false, got is not looked at and its 0 means nothing.
    bool checkGet;
    std::int32_t got;
};

// Each put is followed at once by its get, so the value is checked before a later row can change
// it. The start value -12345 is one no row expects, which exposes a getter that returns S_OK
// without writing.
void runOptions(BaseImpl& cam, const std::vector<OptionRow>& rows, const char* where) {
    for (const OptionRow& r : rows) {
        EXPECT_EQ(cam.put_Option(r.code, r.value), r.put)
            << where << ": put 0x" << std::hex << r.code << " " << std::dec << r.value;
        if (!r.checkGet) continue;
        std::int32_t v = -12345;
        EXPECT_EQ(cam.get_Option(r.code, &v), S_OK) << where << ": get " << r.code;
        EXPECT_EQ(v, r.got) << where << ": get " << r.code;
    }
}

TEST(CameraOptions, RoundTripsAndRangeEnds) {
    auto cam = makeCamera(fakes::ColourTwoFormatModel());
    // S_FALSE marks a put that changes nothing, so rows depend on those before them: the second
    // DEMOSAIC 2 gives S_FALSE because the first one took effect. Some values read back in a
    // reduced form: a no-frame timeout of 7 and a callback thread of 5 both come back as 1, and
    // binning 0x81 comes back as 1 while 0x82 keeps its high bit.
    runOptions(*cam,
               {
                   {0, 1, E_INVALIDARG, false, 0},
                   {74, 1, E_INVALIDARG, false, 0},
                   {3, 1, E_INVALIDARG, false, 0},
                   {54, 1, E_INVALIDARG, false, 0},
                   {59, 1, E_INVALIDARG, false, 0},
                   {62, 1, E_INVALIDARG, false, 0},
                   {0x03000001, 1, E_INVALIDARG, false, 0},
                   {32, 1, E_NOTIMPL, false, 0},
                   {44, 1, E_NOTIMPL, false, 0},
                   {69, 1, E_NOTIMPL, false, 0},
                   {VELKOR_OPTION_THREAD_PRIORITY, 4, E_INVALIDARG, false, 0},
                   {VELKOR_OPTION_THREAD_PRIORITY, 1, S_FALSE, false, 0},
                   {VELKOR_OPTION_THREAD_PRIORITY, 3, S_OK, true, 3},
                   {VELKOR_OPTION_NOFRAME_TIMEOUT, 7, S_OK, true, 1},
                   {VELKOR_OPTION_NOFRAME_TIMEOUT, 1, S_FALSE, false, 0},
                   {VELKOR_OPTION_TRIGGER, 2, E_NOTIMPL, false, 0},
                   {VELKOR_OPTION_TRIGGER, 4, E_INVALIDARG, false, 0},
                   {VELKOR_OPTION_TRIGGER, 1, S_OK, true, 1},
                   {VELKOR_OPTION_TRIGGER, 0, S_OK, true, 0},
                   {VELKOR_OPTION_BINNING, 9, E_INVALIDARG, false, 0},
                   {VELKOR_OPTION_BINNING, 0x80, E_INVALIDARG, false, 0},
                   {VELKOR_OPTION_BINNING, 0x81, S_FALSE, true, 1},
                   {VELKOR_OPTION_BINNING, 0x82, S_OK, true, 0x82},
                   {VELKOR_OPTION_ROTATE, 45, E_INVALIDARG, false, 0},
                   {VELKOR_OPTION_ROTATE, 90, S_OK, true, 90},
                   {VELKOR_OPTION_ROTATE, 0, S_OK, true, 0},
                   {VELKOR_OPTION_RGB, 6, E_INVALIDARG, false, 0},
                   {VELKOR_OPTION_RGB, 3, E_NOTIMPL, false, 0},
                   {VELKOR_OPTION_RGB, 1, S_OK, true, 1},
                   {VELKOR_OPTION_FRAMERATE, 64, E_INVALIDARG, false, 0},
                   {VELKOR_OPTION_FRAMERATE, 63, S_OK, true, 63},
                   {VELKOR_OPTION_FRAMERATE, 0, S_OK, true, 0},
                   {VELKOR_OPTION_AUTOEXP_THRESHOLD, 1, E_INVALIDARG, false, 0},
                   {VELKOR_OPTION_AUTOEXP_THRESHOLD, 15, S_OK, true, 15},
                   {VELKOR_OPTION_AUTOEXP_POLICY, 4, E_INVALIDARG, false, 0},
                   {VELKOR_OPTION_AUTOEXP_POLICY, 3, S_OK, true, 3},
                   {VELKOR_OPTION_DEMOSAIC, 5, E_INVALIDARG, false, 0},
                   {VELKOR_OPTION_DEMOSAIC, 2, S_OK, true, 2},
                   {VELKOR_OPTION_DEMOSAIC, 2, S_FALSE, false, 0},
                   {VELKOR_OPTION_DEMOSAIC_VIDEO, 2, S_OK, true, 2},
                   {VELKOR_OPTION_CALLBACK_THREAD, 5, S_OK, true, 1},
                   {VELKOR_OPTION_FRONTEND_DEQUE_LENGTH, 1, E_INVALIDARG, false, 0},
                   {VELKOR_OPTION_FRONTEND_DEQUE_LENGTH, 1024, S_OK, true, 1024},
                   {VELKOR_OPTION_BACKEND_DEQUE_LENGTH, 1025, E_INVALIDARG, false, 0},
                   {VELKOR_OPTION_BACKEND_DEQUE_LENGTH, 2, S_OK, true, 2},
                   {VELKOR_OPTION_NOPACKET_TIMEOUT, -1, E_INVALIDARG, false, 0},
                   {VELKOR_OPTION_NOPACKET_TIMEOUT, 500, S_OK, true, 500},
                   {VELKOR_OPTION_HEARTBEAT, 100, E_NOTIMPL, false, 0},
                   {VELKOR_OPTION_FACTORY, 1, E_INVALIDARG, false, 0},
                   {VELKOR_OPTION_DEFECT_PIXEL, 0, S_OK, true, 0},
                   {VELKOR_OPTION_MULTITHREAD, 2, E_INVALIDARG, false, 0},
                   {VELKOR_OPTION_MULTITHREAD, 0, S_OK, true, 0},
                   {VELKOR_OPTION_BYTEORDER, 0, S_OK, true, 0},
                   // Black level: range-checked before it is scaled to the deepest format (x16 here).
                   {VELKOR_OPTION_BLACKLEVEL, 0x01000001, E_INVALIDARG, false, 0},
                   {VELKOR_OPTION_BLACKLEVEL, -1, E_INVALIDARG, false, 0},
                   {VELKOR_OPTION_BLACKLEVEL, 10, S_OK, false, 0},
               },
               "colour");
    // The level is given on the 8-bit scale and stored for the 12-bit format: 10 * 2^(12 - 8) =
    // 160. The sensor variant below takes its value as it stands, so 10 stays 10.
    EXPECT_EQ(lvxtest::HeldBlackLevel(cam->fake), 160);
    EXPECT_EQ(cam->put_Option(VELKOR_OPTION_BLACKLEVEL_SENSOR, 10), S_OK);
    EXPECT_EQ(lvxtest::HeldBlackLevel(cam->fake), 10);
    std::int32_t v = 0;
    // The factory option can be put but has no value to read.
    EXPECT_EQ(cam->get_Option(VELKOR_OPTION_FACTORY, &v), E_NOTIMPL);
    EXPECT_EQ(cam->get_Option(VELKOR_OPTION_BACKEND_DEQUE_LENGTH, nullptr), E_POINTER);

    // RAW output with a 16-bit format: every output buffer holds the whole raw frame.
    EXPECT_EQ(cam->put_Option(VELKOR_OPTION_RAW, 1), S_OK);
    EXPECT_EQ(cam->put_Option(VELKOR_OPTION_PIXEL_FORMAT, 2), S_OK);
    // A raw frame with two bytes per pixel needs 64 * 48 * 2 = 6144 bytes. The buffer may be
    // larger, so this is a lower bound.
    EXPECT_GE(cam->OutputBufferBytes(), 64u * 48u * 2u);

    // Filter-wheel options on a model without a filter-wheel part: refused, nothing dereferenced.
    const ModelInfo wheel = withFlags(fakes::Plain8BitModel(), ModelFlag::FilterWheel);
    auto w = makeCamera(wheel);
    EXPECT_EQ(w->put_Option(VELKOR_OPTION_SLOT, 5), E_NOTIMPL);
    EXPECT_EQ(w->put_Option(VELKOR_OPTION_POSITION, 1), E_NOTIMPL);
    EXPECT_EQ(w->put_Option(VELKOR_OPTION_FRAMERATE, 10), E_NOTIMPL);
    EXPECT_EQ(w->get_Option(VELKOR_OPTION_POSITION, &v), E_NOTIMPL);
}

TEST(CameraOptions, CooledModelOptions) {
    auto cam = makeCamera(fakes::CooledModel(), false);
    // The refused values sit just outside their ranges, such as 0 and 101 for bandwidth. The
    // cooler target has the same upper bound here as in put_TECTarget, where 301 is refused too.
    runOptions(*cam,
               {
                   {VELKOR_OPTION_HEAT, 5, E_INVALIDARG, false, 0},
                   {VELKOR_OPTION_BANDWIDTH, 0, E_INVALIDARG, false, 0},
                   {VELKOR_OPTION_BANDWIDTH, 101, E_INVALIDARG, false, 0},
                   {VELKOR_OPTION_CG, 2, E_INVALIDARG, false, 0},
                   {VELKOR_OPTION_TECTARGET, 301, E_INVALIDARG, false, 0},
                   {VELKOR_OPTION_TECTARGET, -100, S_OK, true, -100},
                   {VELKOR_OPTION_FAN, 2, S_OK, true, 2},
               },
               "cooled");
}

// A filter wheel: what the camera asked of it, and what it answers.
class FakeWheel final : public IFILTERWHEEL {
  public:
    // Records the request even when it is set to fail, and leaves position untouched. What
    // GetPosition answers is therefore whatever the test assigned, not the result of an earlier
    // move.
    HRESULT MoveTo(std::int32_t position) override {
        calls.push_back("MoveTo " + std::to_string(position));
        return moveResult;
    }
    std::int32_t GetPosition() override { return position; }
    HRESULT SetSlotCount(std::int32_t count) override {
        calls.push_back("SetSlotCount " + std::to_string(count));
        return slotResult;
    }
    std::int32_t GetSlotCount() override { return slots; }

    std::vector<std::string> calls;
    HRESULT moveResult = S_OK, slotResult = S_OK;
    std::int32_t position = 0, slots = 5;
};

// On a filter wheel the options serve its slot count and position through the wheel and nothing else; -1 is
// a position (moving), a lower answer a failure.
TEST(CameraOptions, FilterWheelOptionsReachTheWheel) {
    const ModelInfo info = withFlags(fakes::Plain8BitModel(), ModelFlag::FilterWheel);
    auto cam = makeCamera(info);
    FakeWheel wheel;
    cam->filterWheel = &wheel;
    {
        // Captures the log for this block. Each put is expected in it, including the move the
        // wheel refuses, so the line cannot depend on the outcome.
        cfgtest::LogCapture log;
        EXPECT_EQ(cam->put_Option(VELKOR_OPTION_SLOT, 7), S_OK);
        EXPECT_EQ(cam->put_Option(VELKOR_OPTION_POSITION, -1), S_OK);
        wheel.moveResult = E_FAIL;
        EXPECT_EQ(cam->put_Option(VELKOR_OPTION_POSITION, 3), E_FAIL);
        EXPECT_TRUE(log.contains("putFILTERWHEELOption: SLOT = 7"));
        EXPECT_TRUE(log.contains("putFILTERWHEELOption: POSITION = -1"));
        EXPECT_TRUE(log.contains("putFILTERWHEELOption: POSITION = 3"));
    }
    EXPECT_EQ(wheel.calls, (std::vector<std::string>{"SetSlotCount 7", "MoveTo -1", "MoveTo 3"}));
    EXPECT_EQ(cam->put_Option(VELKOR_OPTION_FRAMERATE, 10), E_NOTIMPL);
    // Still three calls: the refused frame-rate option did not reach the wheel.
    EXPECT_EQ(wheel.calls.size(), 3u);

    // A slot count below zero is a failure, while for the position -1 is a valid answer and
    // failure starts at -2. The wheel's negative answer is passed on unchanged as the result, so
    // -2 comes back as -2. On failure the out value keeps its 99.
    struct Get {
        std::uint32_t option;
        std::int32_t answer;
        HRESULT hr;
        std::int32_t written; // the value left in the out pointer
    } gets[] = {
        {VELKOR_OPTION_SLOT, 5, S_OK, 5},
        {VELKOR_OPTION_SLOT, 0, S_OK, 0},
        {VELKOR_OPTION_SLOT, E_FAIL, E_FAIL, 99},
        {VELKOR_OPTION_POSITION, 2, S_OK, 2},
        {VELKOR_OPTION_POSITION, -1, S_OK, -1},
        {VELKOR_OPTION_POSITION, -2, -2, 99},
        {VELKOR_OPTION_FRAMERATE, 0, E_NOTIMPL, 99},
    };
    for (const Get& g : gets) {
        // Both answers get the same value, so a row needs one field whichever option it reads.
        wheel.slots = wheel.position = g.answer;
        std::int32_t v = 99;
        EXPECT_EQ(cam->get_Option(g.option, &v), g.hr) << g.option << " " << g.answer;
        EXPECT_EQ(v, g.written) << g.option << " " << g.answer;
    }
    EXPECT_EQ(cam->get_Option(VELKOR_OPTION_SLOT, nullptr), E_POINTER);
}

// A precise frame rate is stored at once under its context letter and resolution, not only when the
// stream stops.
TEST(CameraOptions, PreciseFrameRateIsStoredAtOnce) {
    auto usb = std::make_unique<QuietDevice>(&fakes::CooledModel());
    // The range must be set before the device is moved into the camera, because usb is empty
    // afterwards. Both 500 and 640 lie within 10 to 1000.
    usb->preciseMin = 10;
    usb->preciseMax = 1000;
    OpsCamera cam(fakes::CooledModel(), std::move(usb), false, fakes::CooledOptions());
    ASSERT_EQ(cam.put_Option(VELKOR_OPTION_PRECISE_FRAMERATE, 500), S_OK);
    EXPECT_EQ(cam.store->get("PreciseB0", 0u, 0u, 0xFFFFFFFFu), 500u);
    // A second value shows that each put replaces the stored entry, again without the stream being
    // started or stopped.
    ASSERT_EQ(cam.put_Option(VELKOR_OPTION_PRECISE_FRAMERATE, 640), S_OK);
    EXPECT_EQ(cam.store->get("PreciseB0", 0u, 0u, 0xFFFFFFFFu), 640u);
}

// ---- the camera's own threads ----

struct Restarts {
    BaseImpl* cam = nullptr;
    // Written in the frame callback and read by the test thread, hence atomic. The results start
    // as S_OK, which is not the expected answer, so a call that was never made fails the test.
    std::atomic<int> frames{0};
    std::atomic<HRESULT> preset{S_OK}, factory{S_OK}, format{S_OK};
};

void OnFrameRestart(const void*, const VelkorFrameInfo*, std::int32_t, void* ctx) {
    auto* r = static_cast<Restarts*>(ctx);
    // The three calls are made on the first frame alone. Later frames just count, which lets the
    // test see whether the stream goes on after the refusals.
    if (r->frames++ == 0) {
        r->preset = static_cast<IVelkorPreset*>(r->cam)->LoadPreset(-1);
        r->factory = r->cam->put_Option(VELKOR_OPTION_FACTORY, 0);
        r->format = r->cam->put_Option(VELKOR_OPTION_PIXEL_FORMAT, 2);
    }
}

// Polls for at most 2000 * 5 ms, about 10 seconds, then tests the condition once more, so
// something that came true during the last sleep still counts.
bool waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

TEST(CameraOptions, RestartsAreRefusedOnTheCamerasOwnThreads) {
    auto cam = makeCamera(fakes::ColourTwoFormatModel());
    Restarts r;
    r.cam = cam.get();
    ASSERT_EQ(cam->start(nullptr, OnFrameRestart, nullptr, nullptr, &r, nullptr, nullptr, nullptr, 0, 0),
              S_OK);
    ASSERT_TRUE(waitFor([&] { return r.frames.load() > 1; }));
    EXPECT_EQ(cam->put_eSize(1), E_UNEXPECTED); // started
    // From an application thread the factory preset restarts the stream, which goes on.
    EXPECT_EQ(static_cast<IVelkorPreset*>(cam.get())->LoadPreset(-1), 0);
    // Taken after the restart. Requiring more than one further frame means that a single frame
    // already on its way cannot satisfy the wait.
    const int seen = r.frames.load();
    EXPECT_TRUE(waitFor([&] { return r.frames.load() > seen + 1; }));
    EXPECT_EQ(cam->stop(), S_OK);
    // Read after stop has returned. The same two kinds of call, a preset load and an option put,
    // are legal elsewhere in these tests, so the refusal is about the calling thread and not about
    // the arguments.
    EXPECT_EQ(r.preset.load(), RPC_E_WRONG_THREAD);
    EXPECT_EQ(r.factory.load(), RPC_E_WRONG_THREAD);
    EXPECT_EQ(r.format.load(), RPC_E_WRONG_THREAD);
}

void CountFrame(const void*, const VelkorFrameInfo*, std::int32_t, void* ctx) {
    ++*static_cast<std::atomic<int>*>(ctx);
}

// Run under ThreadSanitizer: settings, tables and options changed from one thread while frames run.
TEST(CameraOpsThreads, SettingsChangedWhileStreaming) {
    auto cam = makeCamera(fakes::ColourTwoFormatModel());
    std::atomic<int> frames{0};
    ASSERT_EQ(cam->start(nullptr, CountFrame, nullptr, nullptr, &frames, nullptr, nullptr, nullptr, 0, 0),
              S_OK);
    std::atomic<bool> done{false};
    std::thread setter([&] {
        // The same buffers are refilled on each pass while frames are running, which works because
        // the camera copies the tables during the put call and does not go on reading the caller's
        // memory.
        std::vector<std::uint8_t> t8(256);
        std::vector<std::uint16_t> t16(4096);
        for (int i = 0; !done.load(); ++i) {
            // The sum is cut to 8 bits, so the table shifts by one entry per pass: with i = 3,
            // entry 252 holds 255 and entry 253 holds 0.
            for (auto& x : t8)
                x = static_cast<std::uint8_t>(i + (&x - t8.data()));
            cam->put_Linear(t8.data(), t16.data());
            // Passes no deep table, so the 8-bit table on its own is exercised next to the full
            // pair given to put_Linear.
            cam->put_Curve(t8.data(), nullptr);
            cam->put_Option(VELKOR_OPTION_LINEAR, i & 1);
            cam->put_Option(VELKOR_OPTION_CURVE, i % 3);
            cam->put_Contrast(i % 100);
            cam->put_Hue(i % 180);
            cam->put_HFlip(i & 1);
            cam->put_VignetEnable(1);
            cam->put_VignetAmount(i % 50);
            const std::uint16_t bb[3] = {static_cast<std::uint16_t>(i % 32), 0, 0};
            cam->put_BlackBalance(bb);
            // Two numbers packed into one option value, with 3 in the upper half: for i = 5 this
            // is 0x30005. The results of these calls are not checked, since the test is about
            // their running alongside the stream.
            cam->put_Option(VELKOR_OPTION_SHARPENING, (i % 100) | (3 << 16));
            cam->put_AutoExpoTarget(static_cast<std::uint16_t>(16 + i % 200));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // An expectation and not an assertion: returning here would destroy a thread that has not been
    // joined, and std::thread ends the program in that case.
    EXPECT_TRUE(waitFor([&] { return frames.load() > 20; }));
    // The setter loop ends on this flag alone, so it must be set before the join. Joining before
    // stop also keeps the setting calls from running into the shutdown.
    done = true;
    lvxtest::Join(setter, "the setter thread to end");
    // The callback holds the address of frames, which is a local variable, so the stream has to be
    // stopped before the test returns.
    EXPECT_EQ(cam->stop(), S_OK);
}

} // namespace
