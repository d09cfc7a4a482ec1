// The standard controls against a camera whose settings are plain values.
#include "dshow/logic/exposure_scale.h"
#include "dshow/logic/standard_controls.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

using dshow::Control;
using plat::ComLong;

// Checks the exposure scale and the DirectShow camera control and video proc amp functions against
// an in-memory camera. Each test builds its own FakeControls, calls a get, set or range function
// on it, then looks at the returned values and at what reached the camera. The fake takes an
// exposure time only inside expMin to expMax, so a set function has to clamp before it writes.
// Tests steer the fake by changing its public fields between calls, and later steps build on the
// settings left by earlier ones.
class FakeControls : public dshow::CameraControls {
  public:
    std::map<Control, std::int64_t> values{
        {Control::ExposureTime, 10000}, {Control::AutoExposure, 0}, {Control::Brightness, 5},
        {Control::Contrast, -3},        {Control::Hue, 10},         {Control::Saturation, 128},
        {Control::Gamma, 100},          {Control::Chrome, 0},       {Control::Temperature, 6503},
        {Control::Tint, 1100},          {Control::Gain, 100},       {Control::LightFrequency, 0}};
    std::int64_t expMin = 100, expMax = 15000000, expDef = 10000;
    // Settings in the order setControl was called for them, including calls that were then
    // refused.
    std::vector<Control> writes;
    HRESULT lightFrequencyAnswer = S_OK;
    HRESULT refuseExposure = S_OK;

    HRESULT getControl(Control c, std::int64_t* v) override {
        if (!v) return E_POINTER;
        // Only reads give this answer; setControl and controlRange take no notice of it.
        if (c == Control::LightFrequency && lightFrequencyAnswer != S_OK) return lightFrequencyAnswer;
        *v = values[c];
        return S_OK;
    }
    HRESULT setControl(Control c, std::int64_t v) override {
        writes.push_back(c);
        if (c == Control::ExposureTime) {
            if (FAILED(refuseExposure)) return refuseExposure;
            // Refusing here, without clamping, is what exposes a caller that passes on a time
            // outside the range: the old value would stay.
            if (v < expMin || v > expMax) return E_INVALIDARG;
        }
        values[c] = v;
        return S_OK;
    }
    HRESULT controlRange(Control c, std::int64_t* min, std::int64_t* max, std::int64_t* def) override {
        if (c == Control::ExposureTime) {
            *min = expMin, *max = expMax, *def = expDef;
            return S_OK;
        }
        if (c == Control::Gain) {
            *min = 100, *max = 5000, *def = 100;
            return S_OK;
        }
        // Only the exposure time and the gain have a range from the camera, so the ranges expected
        // for other properties cannot come from it.
        return E_NOTIMPL;
    }
};

TEST(ExposureScale, TableLogarithmAndTime) {
    // Entry k is 2^(k-20) seconds in whole microseconds, rounded down: entry 7 is 1000000 / 8192 =
    // 122, and entry 0 falls below 1 and becomes 0.
    const std::pair<int, std::uint32_t> entries[] = {
        {0, 0},    {1, 1},       {2, 3},        {3, 7},        {7, 122},
        {10, 976}, {19, 500000}, {20, 1000000}, {21, 2000000}, {31, 2048000000u}};
    for (auto [k, us] : entries)
        EXPECT_EQ(dshow::ExposureTableEntry(k), us) << k;
    // The logarithm is that of the first table entry not below the time: 10000 lies between 7812
    // (-7) and 15625 (-6), giving -6. Results stay within -19 to 11, so 0 gives -19 and times
    // above 2048 s still give 11.
    const std::pair<std::uint32_t, long> logs[] = {{10000, -6},       {1000000, 0},      {1500000, 1},
                                                   {3000000000u, 11}, {0, -19},          {1, -19},
                                                   {2, -18},          {2048000000u, 11}, {2048000001u, 11}};
    for (auto [us, log] : logs)
        EXPECT_EQ(dshow::ExposureLog(us), log) << us;
    // The way back covers more than the logarithms do: 12 and 13 give times above 32 bits, hence
    // the 64-bit result, and -20 gives 0.
    const std::pair<long, std::uint64_t> times[] = {{-6, 15625}, {3, 8000000},        {-20, 0},
                                                    {-19, 1},    {12, 4096000000ull}, {13, 8192000000ull}};
    for (auto [v, us] : times)
        EXPECT_EQ(dshow::ExposureTime(v), us) << v;
}

TEST(CameraControl, ExposureMapsToLogarithmsAndIsClampedIntoTheCameraRange) {
    FakeControls cam;
    ComLong value = 0, flags = 0;
    ASSERT_EQ(dshow::CameraControlGet(cam, dshow::kCameraControlExposure, &value, &flags), S_OK);
    EXPECT_EQ(value, -6);
    EXPECT_EQ(flags, dshow::kFlagsManual);

    EXPECT_EQ(dshow::CameraControlSet(cam, dshow::kCameraControlExposure, -5, dshow::kFlagsManual), S_OK);
    // 2^-5 s is 31250 us. The stored 10000 us reads as -6, so -5 counts as a new value and its own
    // time is written.
    EXPECT_EQ(cam.values[Control::ExposureTime], 31250);
    // Past the camera's maximum (GetRange's maximum rounds up to 16 s): clamped, not refused.
    ComLong min = 0, max = 0, step = 0, def = 0, caps = 0;
    ASSERT_EQ(
        dshow::CameraControlGetRange(cam, dshow::kCameraControlExposure, &min, &max, &step, &def, &caps),
        S_OK);
    EXPECT_EQ(max, 4);
    // The minimum rounds up as well: 100 us lies between 61 (-14) and 122 (-13).
    EXPECT_EQ(min, -13);
    EXPECT_EQ(caps, 3);
    EXPECT_EQ(dshow::CameraControlSet(cam, dshow::kCameraControlExposure, max, 0), S_OK);
    EXPECT_EQ(cam.values[Control::ExposureTime], 15000000);
    EXPECT_EQ(dshow::CameraControlSet(cam, dshow::kCameraControlExposure, 30, 0), S_OK); // past 32 bits
    EXPECT_EQ(cam.values[Control::ExposureTime], 15000000);
    // -20 stands for 0 us, which the fake would refuse, so the camera's minimum of 100 is written.
    EXPECT_EQ(dshow::CameraControlSet(cam, dshow::kCameraControlExposure, -20, 0), S_OK);
    EXPECT_EQ(cam.values[Control::ExposureTime], 100);

    // The auto flag still writes the time first, then enables auto exposure.
    cam.writes.clear();
    EXPECT_EQ(dshow::CameraControlSet(cam, dshow::kCameraControlExposure, 0, dshow::kFlagsAuto), S_OK);
    EXPECT_EQ(cam.writes, (std::vector<Control>{Control::ExposureTime, Control::AutoExposure}));
    EXPECT_EQ(cam.values[Control::AutoExposure], 1);

    // A refused time is reported, although auto exposure was still set.
    cam.refuseExposure = E_UNEXPECTED;
    // The value has to differ from the one the camera now reads as: it holds 1000000 us, which
    // reads as 0, so 1 calls for a new time and meets the refusal.
    EXPECT_EQ(dshow::CameraControlSet(cam, dshow::kCameraControlExposure, 1, 0), E_UNEXPECTED);
    EXPECT_EQ(dshow::ExposureRelativeSet(cam, 5000, 0), E_UNEXPECTED);

    EXPECT_EQ(dshow::CameraControlGet(cam, 0, &value, &flags), dshow::kPropIdUnsupported);
}

// A program that reads the exposure and writes it back with other flags (a dialog toggling auto exposure)
// keeps the time it read, though the value rounds it up; any other value writes its own time. Times from
// the range's ends (a Kelp1's 150 us to 3,600 s) across 30 s and 2^11 s, with either flag.
TEST(CameraControl, ExposureWrittenBackAsReadKeepsItsTime) {
    struct Row {
        std::int64_t time;
        ComLong read;
        // For 150 us the value read is -12, and one less is -13 or 122 us, which is clamped back
        // to the minimum of 150.
        std::int64_t oneLess; // the time of the value below the one read, in the range
    };
    const Row rows[] = {
        {150, -12, 150},
        {1000, -9, 976},
        {10000, -6, 7812},
        {300000, -1, 250000},
        {1000000, 0, 500000},
        {3000000, 2, 2000000},
        {6000000, 3, 4000000},
        {30000000, 5, 16000000},
        {2048000000, 11, 1024000000},
        {3000000000, 11, 1024000000},
        {3600000000, 11, 1024000000},
    };
    for (const Row& row : rows) {
        for (const ComLong flags : {dshow::kFlagsManual, dshow::kFlagsAuto}) {
            SCOPED_TRACE(testing::Message() << row.time << " us, flags " << flags);
            FakeControls cam;
            cam.expMin = 150;
            cam.expMax = 3600000000;
            cam.values[Control::ExposureTime] = row.time;
            // Starts from the opposite state, so the check after the write shows that the flag
            // took effect.
            cam.values[Control::AutoExposure] = flags == dshow::kFlagsAuto ? 0 : 1;
            ComLong value = 0, got = 0;
            ASSERT_EQ(dshow::CameraControlGet(cam, dshow::kCameraControlExposure, &value, &got), S_OK);
            EXPECT_EQ(value, row.read);
            EXPECT_EQ(dshow::CameraControlSet(cam, dshow::kCameraControlExposure, value, flags), S_OK);
            // Converting the value alone would change the time: 10000 us reads as -6, which is
            // 15625 us, and 3600 s reads as 11, which is only 2048 s.
            EXPECT_EQ(cam.values[Control::ExposureTime], row.time);
            EXPECT_EQ(cam.values[Control::AutoExposure], flags == dshow::kFlagsAuto ? 1 : 0);
            EXPECT_EQ(dshow::CameraControlSet(cam, dshow::kCameraControlExposure, value - 1, flags), S_OK);
            EXPECT_EQ(cam.values[Control::ExposureTime], row.oneLess);
        }
    }
}

TEST(CameraControl, RelativeExposureInMicroseconds) {
    FakeControls cam;
    cam.writes.clear();
    EXPECT_EQ(dshow::ExposureRelativeSet(cam, 0, dshow::kFlagsAuto), S_OK); // only enables auto exposure
    EXPECT_EQ(cam.writes, std::vector<Control>{Control::AutoExposure});
    // The relative property takes microseconds directly and is clamped too, 20 s to 15 s. The
    // manual flag also switches off the auto exposure enabled by the call before.
    EXPECT_EQ(dshow::ExposureRelativeSet(cam, 20000000, dshow::kFlagsManual), S_OK);
    EXPECT_EQ(cam.values[Control::ExposureTime], 15000000);
    EXPECT_EQ(cam.values[Control::AutoExposure], 0);
    ComLong value = 0, flags = 0;
    EXPECT_EQ(dshow::ExposureRelativeGet(cam, &value, &flags), S_OK);
    EXPECT_EQ(value, 15000000);
    EXPECT_EQ(flags, dshow::kFlagsManual);
    ComLong min = 0, max = 0, step = 0, def = 0, caps = 0;
    EXPECT_EQ(dshow::ExposureRelativeGetRange(cam, &min, &max, &step, &def, &caps), S_OK);
    EXPECT_EQ(min, 100);
    EXPECT_EQ(max, 15000000);
    EXPECT_EQ(def, 10000);
}

TEST(ProcAmp, PropertiesMapOntoTheCameraSettings) {
    struct Row {
        ComLong property;
        ComLong min, max, def, caps;
    };
    // Capability 2 means manual only and 3 means auto and manual. The row for property 9 repeats
    // the gain range from the fake's controlRange.
    const Row ranges[] = {{0, -64, 64, 0, 2},        {1, -100, 100, 0, 2},   {2, -180, 180, 0, 2},
                          {3, 0, 255, 128, 2},       {5, 20, 180, 100, 2},   {6, 0, 1, 1, 2},
                          {7, 2000, 15000, 6503, 3}, {9, 100, 5000, 100, 3}, {13, 0, 2, 0, 2}};
    FakeControls cam;
    for (const Row& r : ranges) {
        ComLong min = 0, max = 0, step = 0, def = 0, caps = 0;
        ASSERT_EQ(dshow::ProcAmpGetRange(cam, r.property, &min, &max, &step, &def, &caps), S_OK)
            << r.property;
        EXPECT_EQ(min, r.min) << r.property;
        EXPECT_EQ(max, r.max) << r.property;
        EXPECT_EQ(def, r.def) << r.property;
        EXPECT_EQ(caps, r.caps) << r.property;
        EXPECT_EQ(step, 1);
    }
    // The gaps between the supported property numbers, and one number past either end.
    for (ComLong unsupported : {4, 8, 10, 11, 12, 14, -1}) {
        ComLong v = 0, f = 0;
        EXPECT_EQ(dshow::ProcAmpGet(cam, unsupported, &v, &f), dshow::kPropIdUnsupported) << unsupported;
        EXPECT_EQ(dshow::ProcAmpSet(cam, unsupported, 0, 0), dshow::kPropIdUnsupported) << unsupported;
    }
    ComLong value = 0, flags = 0;
    EXPECT_EQ(dshow::ProcAmpGet(cam, 0, &value, &flags), S_OK);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(flags, dshow::kFlagsManual);
    EXPECT_EQ(dshow::ProcAmpGet(cam, 0, nullptr, &flags), E_POINTER);

    // The property says whether colour is on while the setting says whether the picture is
    // monochrome, so the value is inverted both ways. This read also shows that the flags pointer
    // may be null.
    cam.values[Control::Chrome] = 1; // monochrome mode
    EXPECT_EQ(dshow::ProcAmpGet(cam, 6, &value, nullptr), S_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(dshow::ProcAmpSet(cam, 6, 1, 0), S_OK);
    EXPECT_EQ(cam.values[Control::Chrome], 0);

    EXPECT_EQ(dshow::ProcAmpSet(cam, 7, 5000, 0), S_OK);
    EXPECT_EQ(cam.values[Control::Temperature], 5000);
    // White balance moves only the temperature; the tint keeps its starting value.
    EXPECT_EQ(cam.values[Control::Tint], 1100);

    // Gain has no automatic setting of its own in the fake: its flag follows auto exposure.
    cam.values[Control::AutoExposure] = 1;
    EXPECT_EQ(dshow::ProcAmpGet(cam, 9, &value, &flags), S_OK);
    EXPECT_EQ(value, 100);
    EXPECT_EQ(flags, dshow::kFlagsAuto);
}

TEST(ProcAmp, PowerlineFrequency) {
    FakeControls cam;
    // The property counts 1 for 50 Hz and 2 for 60 Hz, while the camera setting uses 1 and 0, so
    // the number cannot be passed through unchanged.
    EXPECT_EQ(dshow::ProcAmpSet(cam, 13, 2, 0), S_OK); // 60 Hz
    EXPECT_EQ(cam.values[Control::LightFrequency], 0);
    EXPECT_EQ(dshow::ProcAmpSet(cam, 13, 1, 0), S_OK);
    EXPECT_EQ(cam.values[Control::LightFrequency], 1);
    EXPECT_EQ(dshow::ProcAmpSet(cam, 13, 3, 0), E_INVALIDARG);
    EXPECT_EQ(dshow::ProcAmpSet(cam, 13, -1, 0), E_INVALIDARG);
    EXPECT_EQ(dshow::ProcAmpSet(cam, 13, 1, dshow::kFlagsAuto), dshow::kPropIdUnsupported);
    // The property has no value for direct current, so it reads as 0, disabled. Starting value at
    // -1 proves that the 0 was written by the call.
    cam.values[Control::LightFrequency] = 2; // direct current
    ComLong value = -1, flags = 0;
    EXPECT_EQ(dshow::ProcAmpGet(cam, 13, &value, &flags), S_OK);
    EXPECT_EQ(value, 0);
    cam.lightFrequencyAnswer = E_NOTIMPL;
    EXPECT_EQ(dshow::ProcAmpGet(cam, 13, &value, &flags), dshow::kPropIdUnsupported);
    // The fake's setControl would accept this write, so the refusal can only come from reading the
    // setting first.
    EXPECT_EQ(dshow::ProcAmpSet(cam, 13, 1, 0), dshow::kPropIdUnsupported);
    ComLong min = 0;
    EXPECT_EQ(dshow::ProcAmpGetRange(cam, 13, &min, nullptr, nullptr, nullptr, nullptr),
              dshow::kPropIdUnsupported);
}

} // namespace
