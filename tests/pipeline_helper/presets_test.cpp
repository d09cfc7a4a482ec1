// Presets: the list in the store (and damaged containers), the record of the live state and back, the factory
// preset, the clamping of every field the helper hands on, and the per-format black balance.
#include "tests/pipeline_helper/helper_fixture.h"

#include "pipeline/context/preset_block.h"
#include "tests/support/held_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

using namespace helpertest;
using fakes::FakeModel;
namespace F = ModelFlag;

namespace {

// Copies the name without its NUL. The zeroed record supplies the terminator, so a name may fill
// at most 127 of the units.
PresetRecord namedRecord(const plat::wchar16* name) {
    PresetRecord r{};
    std::copy(name, name + std::char_traits<plat::wchar16>::length(name), r.name);
    return r;
}

// Gives the stored form of a list as a vector. The serializer's buffer belongs to the caller and
// is released with free once its bytes are copied.
std::vector<std::uint8_t> container(const PresetList& list, const plat::wchar16* key) {
    std::uint32_t size = 0;
    std::uint8_t* p = PresetSerialize(list, key, &size);
    std::vector<std::uint8_t> v(p, p + size);
    std::free(p);
    return v;
}

// Recomputes the checksum over everything but the last four bytes, where it is kept. A test that
// damages a field on purpose needs this to get past the checksum and reach the check it is after.
void fixCrc(std::vector<std::uint8_t>& v) {
    const std::uint32_t crc = PresetCrc32(v.data(), v.size() - 4);
    std::memcpy(v.data() + v.size() - 4, &crc, 4);
}

// Returns a copy taken under the parameter lock, so the checks that follow work on one consistent
// block without holding it.
PLParamBlock paramsOf(PLContextBase* ctx) {
    std::lock_guard<std::mutex> g(ctx->paramMutex);
    return ctx->params;
}

std::uint32_t formatBits(const PresetRecord& r) {
    return (PL_BlockFromPreset(r).flags & PL_FLAG_PRESET_FORMAT_MASK) >> PL_FLAG_PRESET_FORMAT_SHIFT;
}

} // namespace

// Each row is one state of the stored bytes with the result Load must give and the number of
// records left after it. The damaged rows start from the same valid container and change one
// thing, so the result can be traced to that change.
TEST(HelperPresets, StoredListsAndDamagedContainers) {
    // Static so that the model description outlives each camera that points to it. The name
    // carries a USB generation because one row needs a key that differs in nothing else.
    static ModelInfo usb2 = [] {
        ModelInfo m = fakes::ColourTwoFormatModel();
        m.name = LVX_W("FakeC(USB2.0)");
        return m;
    }();
    const PresetList three = {namedRecord(LVX_W("a")), namedRecord(LVX_W("b")), namedRecord(LVX_W("c"))};
    auto valid = [&](const plat::wchar16* key) { return container(three, key); };
    struct Row {
        const char* what;
        std::vector<std::uint8_t> bytes;
        int result;
        std::size_t count;
    };
    std::vector<Row> rows;
    rows.push_back({"nothing stored", {}, -1, 0});
    rows.push_back({"three presets", valid(LVX_W("FakeC(USB2.0)")), 0, 3});
    // The size has to match exactly: a surplus byte at the end is refused just as a missing one
    // is.
    auto longer = valid(LVX_W("FakeC(USB2.0)"));
    longer.push_back(0);
    rows.push_back({"one byte more", longer, -5, 0});
    auto shortOld = valid(LVX_W("FakeC(USB2.0)"));
    shortOld.resize(83);
    rows.push_back({"shorter than any header", shortOld, -5, 0});
    auto shortCurrent = valid(LVX_W("FakeC(USB2.0)"));
    shortCurrent.resize(100);
    rows.push_back({"current tag, shorter than its header", shortCurrent, -5, 0});
    auto shortNoRecords = valid(LVX_W("FakeC(USB2.0)"));
    shortNoRecords.resize(147);
    rows.push_back({"current tag, 147 bytes", shortNoRecords, -5, 0});
    auto badCrc = valid(LVX_W("FakeC(USB2.0)"));
    // One flipped bit with the checksum left as it was, so the sizes and the tag still fit and
    // only the checksum can object.
    badCrc[200] ^= 1;
    rows.push_back({"CRC mismatch", badCrc, -5, 0});
    rows.push_back({"another model", valid(LVX_W("Other")), -6, 0});
    // The model part of the key is the same here and only the generation differs, which must give
    // -7 and not the -6 of a foreign model. The next row does the same for the white-balance
    // suffix.
    rows.push_back({"other USB generation", valid(LVX_W("FakeC(USB3.0)")), -7, 0});
    rows.push_back({"other white-balance mode", valid(LVX_W("FakeC(USB2.0)@WBRGB")), -8, 0});
    // The tag is in the first bytes. The checksum is renewed after the change, so the -5 comes
    // from the tag and not from a mismatch.
    auto unknownTag = valid(LVX_W("FakeC(USB2.0)"));
    unknownTag[0] ^= 0xFF;
    fixCrc(unknownTag);
    rows.push_back({"unknown tag", unknownTag, -5, 0});

    for (const Row& r : rows) {
        // A new camera, and with it a new store, for each row, so no container is left over for
        // the next one.
        Camera cam(usb2);
        cam->presets = three; // a failed load leaves the list empty
        // The row without bytes puts nothing in the store, which is a different case from a
        // damaged entry and gives -1.
        if (!r.bytes.empty()) cam.store->putBinary("pgt", r.bytes.data(), r.bytes.size());
        EXPECT_EQ(cam->Load(), r.result) << r.what;
        EXPECT_EQ(cam->presets.size(), r.count) << r.what;
        // The camera object loads the list at construction in the same way.
        auto again = cam.Reopen();
        EXPECT_EQ(again->presets.size(), r.count) << r.what;
    }
}

// Loading repairs records and does not reject them: the container is valid, yet its record has a
// name that fills the whole array and vignetting switched on.
TEST(HelperPresets, LoadedNamesAreTerminatedAndVignettingIsOff) {
    Camera cam(fakes::ColourTwoFormatModel());
    PresetRecord r = namedRecord(LVX_W("x"));
    std::fill(std::begin(r.name), std::end(r.name), LVX_W('x')); // no terminating NUL
    PLParamBlock b = PL_BlockFromPreset(r);
    b.vignetOn = 1;
    b.vignetAmount = 50.0;
    b.vignetStart = 0.2;
    PL_BlockToPreset(r, b);
    const auto bytes = container({r}, LVX_W("FakeC"));
    // Written straight to the store, past the camera's own Save, so the load is the only place
    // where the record can have been changed.
    cam.store->putBinary("pgt", bytes.data(), bytes.size());
    auto loaded = cam.Reopen();
    ASSERT_EQ(loaded->presets.size(), 1u);
    EXPECT_EQ(loaded->presets[0].name[127], 0);
    // Only the last unit is given up for the terminator; the one before it keeps its character.
    EXPECT_EQ(loaded->presets[0].name[126], LVX_W('x'));
    const PLParamBlock lb = PL_BlockFromPreset(loaded->presets[0]);
    EXPECT_EQ(lb.vignetOn, 0u);
    EXPECT_EQ(lb.vignetAmount, 0.0);
    EXPECT_EQ(lb.vignetStart, 0.0);
}

TEST(HelperPresets, ListRoundTripThroughTheStore) {
    Camera cam(fakes::CooledModel());
    cam.OpenAndStart();
    PresetRecord r;
    lvxtest::Held(cam, &PLHlperBase::FillPreset, &r);
    const plat::wchar16 name[] = LVX_W("night");
    // The array's end includes the terminating NUL, so the stored name stops there whatever the
    // record held behind it.
    std::copy(std::begin(name), std::end(name), r.name);
    cam->presets.push_back(r);
    cam->presets.push_back(namedRecord(LVX_W("second")));
    EXPECT_EQ(cam->Save(), 0);
    auto again = cam.Reopen();
    ASSERT_EQ(again->presets.size(), 2u);
    // Loading at construction switches vignetting off in every record; the rest comes back unchanged.
    PLParamBlock b = PL_BlockFromPreset(r);
    b.vignetOn = 0;
    b.vignetAmount = b.vignetStart = 0.0;
    PL_BlockToPreset(r, b);
    EXPECT_EQ(std::memcmp(&again->presets[0], &r, sizeof r), 0);
    PresetRecord out;
    // Filled with a pattern first, so the zeros checked below must have been written by GetRecord.
    // Index 2 is one past the two stored records, and the answer is an all-zero record.
    std::memset(&out, 0x5A, sizeof out);
    again->GetRecord(&out, 2);
    const PresetRecord zero{};
    EXPECT_EQ(std::memcmp(&out, &zero, sizeof out), 0);
    again->GetRecord(&out, 1);
    EXPECT_EQ(out.name[0], LVX_W('s'));
}

// Each row takes a record whose fields are in range, spoils one field or a related group, clamps
// it and looks at the outcome. Two patterns show up: numbers mostly move to the nearest limit,
// while unusable rectangles, zero limits and unknown modes fall back to a default.
TEST(HelperPresets, ClampTable) {
    Camera cam(fakes::CooledModel()); // formats 0 and 4, max fan 2, max speed 3
    auto fresh = [&] {
        PresetRecord r = namedRecord(LVX_W("p"));
        PLParamBlock b{};
        b.aeTarget = 120;
        b.gamma = 100;
        b.aePolicy = 1;
        b.aeThreshold = 5;
        b.aeRect = b.wbRect = b.bbRect = PL_DEFAULT_SETTING_RECT;
        b.temperature = 6503;
        b.tint = 1000;
        b.expoTime = 10000;
        b.gain = 100;
        PL_BlockToPreset(r, b);
        r.binning = 1;
        r.bandwidth = 50;
        r.usmRadius = 2;
        r.triggerModeTime = r.videoModeTime = 10000;
        return r;
    };
    // The setters and checks capture nothing, so they fit plain function pointers. In the binning
    // rows the top bit is kept and the low four bits are limited to 1 to 8: 0x8C has 12 there and
    // becomes 0x88, and 0x80 has 0 and becomes 0x81.
    struct Row {
        const char* what;
        void (*set)(PresetRecord&);
        bool (*check)(const PresetRecord&);
    } rows[] = {
        {"binning average 12", [](PresetRecord& r) { r.binning = 0x8C; },
         [](const PresetRecord& r) { return r.binning == 0x88; }},
        {"binning average 0", [](PresetRecord& r) { r.binning = 0x80; },
         [](const PresetRecord& r) { return r.binning == 0x81; }},
        {"binning 0", [](PresetRecord& r) { r.binning = 0; },
         [](const PresetRecord& r) { return r.binning == 1; }},
        {"binning 9", [](PresetRecord& r) { r.binning = 9; },
         [](const PresetRecord& r) { return r.binning == 8; }},
        {"format 12",
         [](PresetRecord& r) {
             PLParamBlock b = PL_BlockFromPreset(r);
             // The format number sits from bit 16 up, and the fresh record has no flags set, so OR
             // is enough to write it. The model has formats 0 and 4 only, so 12 falls back to 0.
             b.flags |= 12u << 16;
             PL_BlockToPreset(r, b);
         },
         [](const PresetRecord& r) { return formatBits(r) == 0; }},
        {"format 4 kept",
         [](PresetRecord& r) {
             PLParamBlock b = PL_BlockFromPreset(r);
             b.flags |= 4u << 16;
             PL_BlockToPreset(r, b);
         },
         [](const PresetRecord& r) { return formatBits(r) == 4; }},
        {"policy 7", [](PresetRecord& r) { r.params[144] = 7; },
         [](const PresetRecord& r) { return r.aePolicy() == 1; }},
        {"threshold 1", [](PresetRecord& r) { r.setAeThreshold(1); },
         [](const PresetRecord& r) { return r.aeThreshold() == 5; }},
        {"fan above the maximum", [](PresetRecord& r) { r.fan = 9; },
         [](const PresetRecord& r) { return r.fan == 2; }},
        {"cooler on, fan 0",
         [](PresetRecord& r) {
             // The cooler may not run without its fan: with the cooler on, a fan level of 0 is
             // raised to the model's maximum, which is 2 here.
             r.tec = 1;
             r.fan = 0;
         },
         [](const PresetRecord& r) { return r.fan == 2; }},
        {"cooler target", [](PresetRecord& r) { r.tecTarget = -900; },
         [](const PresetRecord& r) { return r.tecTarget == -300; }},
        {"bandwidth 0", [](PresetRecord& r) { r.bandwidth = 0; },
         [](const PresetRecord& r) { return r.bandwidth == 90; }},
        {"bandwidth 101", [](PresetRecord& r) { r.bandwidth = 101; },
         [](const PresetRecord& r) { return r.bandwidth == 90; }},
        {"denoise", [](PresetRecord& r) { r.denoise = 200; },
         [](const PresetRecord& r) { return r.denoise == 100; }},
        {"sharpening",
         [](PresetRecord& r) {
             r.usmStrength = 900;
             r.usmRadius = 0;
         },
         [](const PresetRecord& r) { return r.usmStrength == 500 && r.usmRadius == 1; }},
        {"AE limits 0",
         [](PresetRecord& r) {
             // Zero limits do not move to the lowest allowed value but are replaced by the
             // defaults, 350000 for the time and 500 for the gain.
             r.aeMaxTime = 0;
             r.aeMaxGain = 0;
         },
         [](const PresetRecord& r) { return r.aeMaxTime == 350000 && r.aeMaxGain == 500; }},
        {"empty black-balance rectangle",
         [](PresetRecord& r) {
             PLParamBlock b = PL_BlockFromPreset(r);
             // Equal left and right edges give a width of zero. The default rectangle takes its
             // place, seen here by its right edge of 6000000.
             b.bbRect.right = b.bbRect.left;
             PL_BlockToPreset(r, b);
         },
         [](const PresetRecord& r) { return PL_BlockFromPreset(r).bbRect.right == 6000000; }},
        {"level-range mode without the camera range", [](PresetRecord& r) { r.levelRangeMode = 2; },
         [](const PresetRecord& r) { return r.levelRangeMode == 0; }},
        {"hue",
         [](PresetRecord& r) {
             PLParamBlock b = PL_BlockFromPreset(r);
             b.hue = 999;
             PL_BlockToPreset(r, b);
         },
         [](const PresetRecord& r) { return PL_BlockFromPreset(r).hue == 180; }},
        // Fields the helper hands on that the list above leaves open.
        {"speed above the model's", [](PresetRecord& r) { r.speed = 200; },
         [](const PresetRecord& r) { return r.speed == 3; }},
        {"trigger and video times",
         [](PresetRecord& r) {
             // One value above and one below the exposure range, so both ends are tested in one
             // row: the first drops to 3600000000 and the second rises to 150.
             r.triggerModeTime = 0xFFFFFFFF;
             r.videoModeTime = 1;
         },
         [](const PresetRecord& r) { return r.triggerModeTime == 3600000000u && r.videoModeTime == 150; }},
        {"sharpening amount in the flags",
         [](PresetRecord& r) {
             PLParamBlock b = PL_BlockFromPreset(r);
             // 511 sets all nine bits of the amount field, the largest value it can hold, and that
             // is still above the limit of 500.
             b.flags |= 511u << 20;
             PL_BlockToPreset(r, b);
         },
         [](const PresetRecord& r) { return PL_UsmAmount(PL_BlockFromPreset(r)) == 500; }},
        {"exposure and gain",
         [](PresetRecord& r) {
             PLParamBlock b = PL_BlockFromPreset(r);
             // The time is below the model's range and the gain above it, so they end at 150 and
             // 2000.
             b.expoTime = 1;
             b.gain = 60000;
             PL_BlockToPreset(r, b);
         },
         [](const PresetRecord& r) {
             return PL_BlockFromPreset(r).expoTime == 150 && PL_BlockFromPreset(r).gain == 2000;
         }},
        {"AE rectangle outside the frame",
         [](PresetRecord& r) {
             PLParamBlock b = PL_BlockFromPreset(r);
             // A rectangle that leaves the allowed area is not cut to fit. The whole default comes
             // back, so the left edge is 4000000 and not 0.
             b.aeRect = {-5, 0, 20000000, 10};
             PL_BlockToPreset(r, b);
         },
         [](const PresetRecord& r) { return PL_BlockFromPreset(r).aeRect.left == 4000000; }},
        {"white-balance rectangle reversed",
         [](PresetRecord& r) {
             PLParamBlock b = PL_BlockFromPreset(r);
             b.wbRect = {600, 600, 500, 500};
             PL_BlockToPreset(r, b);
         },
         [](const PresetRecord& r) { return PL_BlockFromPreset(r).wbRect.right == 6000000; }},
        {"name without NUL",
         [](PresetRecord& r) { std::fill(std::begin(r.name), std::end(r.name), LVX_W('n')); },
         [](const PresetRecord& r) { return r.name[127] == 0; }},
    };
    for (const Row& row : rows) {
        // A fresh record for each row keeps one row's change from helping or hiding the next.
        PresetRecord r = fresh();
        row.set(r);
        cam->ClampPreset(&r);
        EXPECT_TRUE(row.check(r)) << row.what;
    }
    // The light-frequency mode at offset 368 (u32): above 2, taken unsigned, becomes 2.
    for (const auto& [in, want] : {std::pair{3u, 2u}, std::pair{0xFFFFFFFFu, 2u}, std::pair{1u, 1u}}) {
        PresetRecord r = fresh();
        // The parameter bytes begin at offset 256 of the record, so the field is 112 bytes into
        // them. It is copied with memcpy because a byte array promises no alignment. Read as
        // signed, 0xFFFFFFFF would be -1 and slip under the limit.
        std::memcpy(r.params + (368 - 256), &in, 4);
        cam->ClampPreset(&r);
        std::uint32_t v;
        std::memcpy(&v, r.params + (368 - 256), 4);
        EXPECT_EQ(v, want) << in;
    }
}

// The black level's limit and scale depend on the bit depth, so a model with 8 bits only and one
// with a deeper format are both tried.
TEST(HelperPresets, BlackLevelLimits) {
    // A format the model lacks: the lowest supported format, and the 8-bit model's limit of 31.
    Camera plain(fakes::Plain8BitModel());
    PresetRecord r = namedRecord(LVX_W("p"));
    PLParamBlock b{};
    b.flags = 12u << 16;
    PL_BlockToPreset(r, b);
    // 100 would fit a deeper format, but this model has 8 bits only, so the clamped record must
    // hold 31.
    r.blackLevel = 100;
    plain->ClampPreset(&r);
    EXPECT_EQ(formatBits(r), 0u);
    EXPECT_EQ(r.blackLevel, 31);

    // The factory preset of a 12-bit model: black level 3 in 8-bit units becomes 48.
    Camera deep(fakes::ColourTwoFormatModel());
    deep.OpenAndStart();
    // Start also makes model calls. Clearing them means the last entries checked below belong to
    // the preset.
    deep->ClearCalls();
    ASSERT_EQ(lvxtest::Held(deep, &PLHlperBase::LoadPreset, -1), 0);
    // The stored level counts 12-bit units, 16 to each 8-bit unit, so 3 becomes 48.
    EXPECT_EQ(lvxtest::HeldBlackLevel(deep), 48);
    EXPECT_EQ(deep->Last("SetBlackLevel"), "SetBlackLevel 3"); // an 8-bit format gets it shifted back
    EXPECT_EQ(deep->Last("SetBinning"), "SetBinning 1");
    EXPECT_EQ(deep->skip, 1u);
}

// On a model whose only deep format is 10 (12 bits) the black level counts 12-bit units everywhere: the one
// the setter accepts is the one a reopen reads back, and the factory preset scales to it.
TEST(HelperPresets, BlackLevelOfAFormatTenModelSurvivesAReopen) {
    Camera cam(fakes::Native12Model());
    cam.OpenAndStart();
    // The highest level in 12-bit units is 31 x 16 = 496. One more is refused with an error and
    // not lowered to the limit.
    EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::SetBlackLevel, 497), E_INVALIDARG);
    ASSERT_EQ(lvxtest::Held(cam, &PLHlperBase::SetBlackLevel, 496), S_OK);
    cam->FiniPLHlper();
    // The second object shares only the store with the first, so the level it reports has passed
    // through the saved settings.
    auto again = cam.Reopen();
    again->LoadConfig();
    EXPECT_EQ(lvxtest::HeldBlackLevel(again), 496);
    // Its factory black level of 3 in 8-bit units is 48 in 12-bit ones, as on a raw 12-bit model.
    ASSERT_EQ(lvxtest::Held(cam, &PLHlperBase::LoadPreset, -1), 0);
    EXPECT_EQ(lvxtest::HeldBlackLevel(cam), 48);
    std::uint32_t v = 0;
    EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::GetBlackLevel, &v), S_OK);
    EXPECT_EQ(v, 48u); // format 10 is the model's only format: no shift
}

// -1 is both the index of the factory preset and the failure result. Before the start even the
// factory preset fails, as there is no context to apply it to.
TEST(HelperPresets, LoadPresetResults) {
    Camera cam(fakes::ColourTwoFormatModel());
    EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::LoadPreset, -1), -1); // no context
    cam.OpenAndStart();
    EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::LoadPreset, 0), -1); // no such record
    EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::LoadPreset, -2), -1);
    cam->presets.push_back(PresetRecord{}); // a record without a name is no preset
    EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::LoadPreset, 0), -1);
    EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::LoadPreset, -1), 0);
    const PLParamBlock b = paramsOf(lvxtest::HeldActiveContext(&*cam));
    EXPECT_EQ(b.aeTarget, 120);
    EXPECT_EQ(b.saturation, 128);
}

// Software sharpening (the camera does not sharpen itself): a preset keeps the strength with the block and
// the radius and threshold the helper keeps; the factory preset turns it off, and the saved one brings all
// three back into the context.
TEST(HelperPresets, SoftwareSharpeningTravelsWithThePreset) {
    Camera cam(fakes::ColourTwoFormatModel());
    cam.OpenAndStart();
    ASSERT_FALSE(cam->PLHlperHasUSM());
    // The three values are packed in one word: the amount in the low 16 bits, the radius from bit
    // 16 and the threshold from bit 24.
    ASSERT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetUSM, 300u | (5u << 16) | (100u << 24)), S_OK);
    PresetRecord saved;
    lvxtest::Held(cam, &PLHlperBase::FillPreset, &saved);
    EXPECT_EQ(PL_UsmAmount(PL_BlockFromPreset(saved)), 300u);
    EXPECT_EQ(saved.usmRadius, 5);
    EXPECT_EQ(saved.usmThreshold, 100);
    const plat::wchar16 name[] = LVX_W("sharp");
    // Without a name the record would not count as a preset, and loading index 0 would fail.
    std::copy(std::begin(name), std::end(name), saved.name);
    cam->presets.push_back(saved);
    // Collects amount, radius and threshold twice, first from the context and then from the
    // helper's own fields, so one comparison shows that the two agree.
    auto sharpening = [&] {
        PLContextBase* c = lvxtest::HeldActiveContext(&*cam);
        return std::vector<std::uint32_t>{
            PL_UsmAmount(paramsOf(c)), c->usmRadius.load(), c->usmThreshold.load(),
            cam->usmStrength,          cam->usmRadius,      cam->usmThreshold};
    };
    ASSERT_EQ(lvxtest::Held(cam, &PLHlperBase::LoadPreset, -1), 0);
    // The factory preset sets the amount to 0 but leaves a radius of 2, so all three values differ
    // from the saved ones before they are restored.
    EXPECT_EQ(sharpening(), (std::vector<std::uint32_t>{0, 2, 0, 0, 2, 0}));
    ASSERT_EQ(lvxtest::Held(cam, &PLHlperBase::LoadPreset, 0), 0);
    EXPECT_EQ(sharpening(), (std::vector<std::uint32_t>{300, 5, 100, 300, 5, 100}));
}

// Sets a distinct value in each setting, saves the state as a record, overwrites it with the
// factory preset and loads the record again. The last part checks the order in which the model was
// called.
TEST(HelperPresets, FillAndLoadRestoreTheStateInOrder) {
    fakes::FakeOptions o = fakes::CooledOptions();
    // These options give the camera its own sharpening, denoising and global reset, whose calls
    // are expected in the order list at the end.
    o.globalReset = true;
    o.hasUsm = true;
    o.hasDenoise = true;
    Camera cam(fakes::CooledModel(), o);
    cam.OpenAndStart();
    const std::int32_t hsb[3] = {30, 160, 5};
    PL_SetHSB(lvxtest::HeldCtx8(cam), hsb);
    ASSERT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetRotate, 90), S_OK);
    // Auto exposure goes off before the time and gain are set, so that these count as manual
    // values in the saved state.
    ASSERT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetAutoExpoEnable, 0), S_OK);
    ASSERT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetExpoTime, 123456), S_OK);
    ASSERT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetExpoAGain, 321), S_OK);
    ASSERT_EQ(lvxtest::Held(cam, &PLHlperBase::SetFan, 1), S_OK);
    ASSERT_EQ(lvxtest::Held(cam, &PLHlperBase::SetHeat, 2), S_OK);
    ASSERT_EQ(lvxtest::Held(cam, &PLHlperBase::SetLightSource, 3), S_OK);
    ASSERT_EQ(lvxtest::Held(cam, &PLHlperBase::SetBlackLevel, 700), S_OK);
    ASSERT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetCG, 1), S_OK);
    ASSERT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetUSM, 100u | (3u << 16) | (5u << 24)), S_OK);
    ASSERT_EQ(cam->SetDenoise(30), S_OK);
    lvxtest::Held(cam, &PLHlperBase::PL_SetAutoExpoMax, 200000, 800);
    // Written to the fields directly, without a setter. FillPreset has to pick them up from there,
    // and the binning byte keeps its top bit along with the factor 2.
    cam->binning = 0x82;
    cam->globalResetMode = 1;
    PresetRecord saved;
    lvxtest::Held(cam, &PLHlperBase::FillPreset, &saved);
    EXPECT_EQ(saved.binning, 0x82);
    EXPECT_EQ(saved.heat, 2);
    EXPECT_EQ(saved.lightSource, 3);
    EXPECT_EQ(saved.globalReset & 1, 1);
    EXPECT_EQ(saved.usmStrength, 100);
    EXPECT_EQ(saved.usmRadius, 3);
    EXPECT_EQ(saved.usmThreshold, 5);
    const plat::wchar16 name[] = LVX_W("mine");
    std::copy(std::begin(name), std::end(name), saved.name);
    cam->presets.push_back(saved);

    // Everything changed, then the preset brings it back.
    ASSERT_EQ(lvxtest::Held(cam, &PLHlperBase::LoadPreset, -1), 0);
    // Shows that the factory preset really replaced the state. Otherwise the checks after the
    // second load could pass with nothing restored.
    EXPECT_NE(paramsOf(lvxtest::HeldCtx8(cam)).hue, 30);
    EXPECT_EQ(cam->Last("SetUSM"), "SetUSM 0 2 0"); // the factory preset's own sharpening
    EXPECT_EQ(cam->denoise, 0);
    // Drops the calls of the setters and the factory preset, so the order search sees only those
    // of the second load.
    cam->ClearCalls();
    ASSERT_EQ(lvxtest::Held(cam, &PLHlperBase::LoadPreset, 0), 0);
    const PLParamBlock b = paramsOf(lvxtest::HeldCtx8(cam));
    EXPECT_EQ(b.hue, 30);
    EXPECT_EQ(b.saturation, 160);
    EXPECT_TRUE(b.flags & PL_FLAG_ROTATE90);
    // The time is checked in the context and at the sensor, since a preset has to reach both.
    EXPECT_EQ(b.expoTime, 123456u);
    EXPECT_EQ(cam->sensorTime.load(), 123456u);
    EXPECT_EQ(cam->sensorGain.load(), 321);
    EXPECT_EQ(cam->fanLevel, 1);
    EXPECT_EQ(cam->heatLevel, 2);
    EXPECT_EQ(cam->lightSource, 3);
    EXPECT_EQ(lvxtest::HeldBlackLevel(cam), 700);
    EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_GetCG), 1);
    EXPECT_EQ(cam->aeMaxTime, 200000u);
    EXPECT_EQ(cam->aeMaxGain, 800);
    EXPECT_EQ(cam->binning, 0x82);
    EXPECT_EQ(cam->Last("SetUSM"), "SetUSM 100 3 5");
    EXPECT_EQ(cam->usmStrength, 100);
    EXPECT_EQ(cam->usmRadius, 3);
    EXPECT_EQ(cam->usmThreshold, 5);
    EXPECT_EQ(cam->denoise, 30);
    // The model operations in the order the preset is applied.
    const char* order[] = {"SetHZ",      "SetExpoTime",  "SetExpoAGain",      "SetSpeed", "SetSkip",
                           "SetFan",     "SetTEC",       "SetTECTarget",      "SetHeat",  "SetLightSource",
                           "SetDenoise", "SetUSM",       "SetBlackLevel",     "SetCG",    "SetLowNoise",
                           "SetBinning", "SetBandwidth", "SetGlobalResetMode"};
    const auto calls = cam->Calls();
    std::size_t at = 0;
    for (const char* op : order) {
        // Each search starts where the last one ended, so other calls may lie between, but a name
        // found only earlier fails. A call matches by its bare name or its name and a space, which
        // keeps "SetTEC" from matching "SetTECTarget".
        auto it = std::find_if(
            calls.begin() + static_cast<std::ptrdiff_t>(at), calls.end(),
            [&](const std::string& c) { return c == op || c.rfind(std::string(op) + " ", 0) == 0; });
        ASSERT_NE(it, calls.end()) << op << " missing or out of order";
        at = static_cast<std::size_t>(it - calls.begin());
    }
}

// On a mono camera one level stands for all three channels, while a colour camera keeps three,
// limited to the range of the format they are stored for.
TEST(HelperPresets, BlackBalancePerFormat) {
    fakes::FakeOptions o;
    o.colourCode = 4;
    Camera mono(fakes::MonoLevelRangeModel(), o);
    mono.OpenAndStart();
    const std::uint16_t levels[3] = {7, 8, 9};
    lvxtest::Held(mono, &PLHlperBase::PL_SetBlackBalance, levels);
    lvxtest::Held(mono, &PLHlperBase::SaveBlackBalance, 0);
    // Of 7, 8 and 9 only the middle value is stored.
    EXPECT_EQ(mono.store->get("BBG0", std::uint16_t{0}, std::uint16_t{0}, std::uint16_t{255}), 8);
    // No red level was written, so the store answers with the default given here, 99.
    EXPECT_EQ(mono.store->get("BBR0", std::uint16_t{99}, std::uint16_t{0}, std::uint16_t{255}), 99);
    std::uint16_t out[3];
    mono->LoadBlackBalance(out, 0);
    // The single stored level is handed out for the other channels too, so the first and last are
    // 8 and not the 7 and 9 that were set.
    EXPECT_EQ(out[0], 8);
    EXPECT_EQ(out[2], 8);

    Camera colour(fakes::ColourTwoFormatModel());
    const std::uint16_t deep[3] = {4000, 5000, 100};
    colour->StoreBlackBalance(deep, 2);
    colour->LoadBlackBalance(out, 2);
    EXPECT_EQ(out[0], 4000);
    EXPECT_EQ(out[1], 4095); // limited to the 12-bit range
    // The same levels stored for format 0 are limited to 8 bits: 4000 becomes 255, while 100 fits
    // and is kept.
    colour->StoreBlackBalance(deep, 0);
    colour->LoadBlackBalance(out, 0);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[2], 100);
}

// Seeds for the preset fuzz target: a stored list of the live state and the factory preset.
TEST(HelperPresets, WritesSeedCorpus) {
    const char* dir = std::getenv("LUMIVEX_CORPUS_DIR");
    // Without the directory in the environment the test is skipped, so an ordinary run writes no
    // files.
    if (!dir || !*dir) GTEST_SKIP();
    Camera cam(fakes::CooledModel());
    cam.OpenAndStart();
    PresetList list(2);
    // The live state has to be recorded first, because loading the factory preset overwrites it.
    lvxtest::Held(cam, &PLHlperBase::FillPreset, &list[0]);
    lvxtest::Held(cam, &PLHlperBase::LoadPreset, -1);
    lvxtest::Held(cam, &PLHlperBase::FillPreset, &list[1]);
    list[0].name[0] = list[1].name[0] = LVX_W('p');
    // Uses the camera's own key, so a reader with the same model's key accepts the container and
    // gets as far as the records.
    const auto bytes = container(list, cam->presetKey);
    const std::filesystem::path out = std::filesystem::path(dir) / "fuzz_preset_apply";
    std::filesystem::create_directories(out);
    std::FILE* f = std::fopen((out / "seed0").string().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}
