// Every option of the camera object as an application sets and reads it: the put and get answers and the
// value read back at the ends of each range, per model and capability; the tone-mapping bits the curve option
// leaves in the context; how sharpening is packed into one value and back; the options refused while the
// stream runs; and the options that restart a running stream, after which frames keep coming in the new
// shape. Codes are the numbers applications pass.
#include "camera/velkor_options.h"
#include "tests/camera/capable_camera.h"
#include "tests/support/held_context.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace enginetest;
namespace F = ModelFlag;

// The value is not negative, so SUCCEEDED would take it for a success code. Compare it by equality
// only, as runRows does for both the put and the get column.
constexpr HRESULT kNotRead = 0x7FFFFFFF; // the row sets (or reads) nothing

// The rows are brace-initialised in member order, and the last two members may be left out. Four
// values check only the put; a fifth also checks the get's answer. A fifth value of S_OK with no
// sixth expects 0 to be read back, so a row reading anything else must spell it out.
struct OptionRow {
    const char* what;
    std::uint32_t code;
    std::int32_t value;
    HRESULT put;
    HRESULT get = kNotRead; // answer of get_Option after the put
    std::int32_t got = 0;   // the value it reads, when S_OK
};

// Runs the rows in order on one camera and resets nothing between them, so a row's expected
// answers depend on the rows above it. Moving, adding or deleting a row can change what later ones
// should expect. The checks are EXPECTs, so a failing row does not stop the table, but it may
// leave a state that makes following rows fail too; look at the first failure first.
void runRows(BaseImpl& cam, const std::vector<OptionRow>& rows, const char* model) {
    for (const OptionRow& r : rows) {
        SCOPED_TRACE(std::string(model) + ": " + r.what);
        if (r.put != kNotRead) {
            EXPECT_EQ(cam.put_Option(r.code, r.value), r.put) << "put " << r.value;
        }
        if (r.get == kNotRead) continue;
        // No row expects INT32_MIN, so a getter that answers S_OK without writing its result is
        // caught by the comparison below instead of passing on a leftover value.
        std::int32_t v = INT32_MIN;
        // When a refusal is expected, only the answer is compared; what the getter leaves in v is
        // not looked at.
        EXPECT_EQ(cam.get_Option(r.code, &v), r.get);
        if (r.get == S_OK) {
            EXPECT_EQ(v, r.got);
        }
    }
}

// A colour camera with raw 8 and raw 12 bit formats, bin/skip, black level, region and software trigger.
TEST(CameraOptionTable, ColourCameraWithTwoDepths) {
    // One camera serves the whole table, so settings carry over. BITDEPTH on selects format 2,
    // which is why the next put of PIXEL_FORMAT 2 answers S_FALSE. On/off options take any nonzero
    // value as on: NOFRAME_TIMEOUT put as 7 reads 1. BINNING 0x81 counts as plain 1, while 0x82
    // keeps its high bit when read. DEMOSAIC 4 also sets the video method; after DEMOSAIC_STILL 1
    // the general option still reads 4. SEQUENCER_NUMBER 0 answers E_INVALIDARG but 1 answers
    // E_NOTIMPL, so the range is judged before the missing capability.
    CapableCamera cam(fakes::ColourTwoFormatModel());
    // clang-format off
    runRows(cam, {
        {"code 0", 0, 1, E_INVALIDARG, E_INVALIDARG},
        {"code 74", 74, 1, E_INVALIDARG, E_INVALIDARG},
        {"unused 3", 3, 1, E_INVALIDARG, E_INVALIDARG},
        {"unused 60", 60, 1, E_INVALIDARG, E_INVALIDARG},
        {"high byte 3", 0x03000001, 1, E_INVALIDARG, E_INVALIDARG},
        {"NOFRAME_TIMEOUT on", 1, 7, S_OK, S_OK, 1},
        {"NOFRAME_TIMEOUT unchanged", 1, 1, S_FALSE, S_OK, 1},
        {"NOFRAME_TIMEOUT off", 1, 0, S_OK, S_OK, 0},
        {"THREAD_PRIORITY -1", 2, -1, E_INVALIDARG, S_OK, 1},
        {"THREAD_PRIORITY 4", 2, 4, E_INVALIDARG, S_OK, 1},
        {"THREAD_PRIORITY 1 (default)", 2, 1, S_FALSE},
        {"THREAD_PRIORITY 0", 2, 0, S_OK, S_OK, 0},
        {"THREAD_PRIORITY 3", 2, 3, S_OK, S_OK, 3},
        {"RAW on", 4, 5, S_OK, S_OK, 1},
        {"RAW unchanged", 4, 1, S_FALSE},
        {"RAW off", 4, 0, S_OK, S_OK, 0},
        {"HISTOGRAM on", 5, 9, S_OK, S_OK, 1},
        {"HISTOGRAM off", 5, 0, S_OK, S_OK, 0},
        {"BITDEPTH on: raw 12", 6, 3, S_OK, S_OK, 1},
        {"BITDEPTH unchanged", 6, 1, S_FALSE, S_OK, 1},
        {"PIXEL_FORMAT after BITDEPTH", 26, 2, S_FALSE, S_OK, 2},
        {"BITDEPTH off: raw 8", 6, 0, S_OK, S_OK, 0},
        {"PIXEL_FORMAT after BITDEPTH off", 26, 0, S_FALSE, S_OK, 0},
        {"FAN without fan", 7, 1, E_NOTIMPL, E_NOTIMPL},
        {"TEC without cooler", 8, 1, E_NOTIMPL, E_NOTIMPL},
        {"LINEAR on", 9, 2, S_OK, S_OK, 1},
        {"LINEAR off", 9, 0, S_OK, S_OK, 0},
        {"CURVE 3", 10, 3, E_INVALIDARG},
        {"CURVE -1", 10, -1, E_INVALIDARG},
        {"CURVE 0 without curves", 10, 0, S_FALSE, E_NOTIMPL},
        {"CURVE 1 without curves", 10, 1, E_NOTIMPL, E_NOTIMPL},
        {"RGB -1", 12, -1, E_INVALIDARG},
        {"RGB 6", 12, 6, E_INVALIDARG},
        {"RGB 3 on colour", 12, 3, E_NOTIMPL},
        {"RGB 4 on colour", 12, 4, E_NOTIMPL},
        {"RGB 0 (default)", 12, 0, S_FALSE, S_OK, 0},
        {"RGB 1", 12, 1, S_OK, S_OK, 1},
        {"RGB 5", 12, 5, S_OK, S_OK, 5},
        {"RGB 2", 12, 2, S_OK, S_OK, 2},
        {"RGB 2 unchanged", 12, 2, S_FALSE},
        {"RGB 0", 12, 0, S_OK, S_OK, 0},
        {"COLORMATIX default on", 13, 1, S_FALSE, S_OK, 1},
        {"COLORMATIX off", 13, 0, S_OK, S_OK, 0},
        {"COLORMATIX on", 13, 4, S_OK, S_OK, 1},
        {"WBGAIN default on", 14, 1, S_FALSE, S_OK, 1},
        {"WBGAIN off", 14, 0, S_OK, S_OK, 0},
        {"TECTARGET without cooler", 15, 10, E_NOTIMPL, E_NOTIMPL},
        {"AUTOEXP_POLICY -1", 16, -1, E_INVALIDARG},
        {"AUTOEXP_POLICY 4", 16, 4, E_INVALIDARG},
        {"AUTOEXP_POLICY 0", 16, 0, S_OK, S_OK, 0},
        {"AUTOEXP_POLICY 3", 16, 3, S_OK, S_OK, 3},
        {"AUTOEXP_POLICY unchanged", 16, 3, S_FALSE},
        {"FRAMERATE -1", 17, -1, E_INVALIDARG},
        {"FRAMERATE 64", 17, 64, E_INVALIDARG, S_OK, 0},
        {"FRAMERATE 63", 17, 63, S_OK, S_OK, 63},
        {"FRAMERATE 1", 17, 1, S_OK, S_OK, 1},
        {"FRAMERATE off", 17, 0, S_OK, S_OK, 0},
        {"DEMOSAIC 5", 18, 5, E_INVALIDARG},
        {"DEMOSAIC -1", 18, -1, E_INVALIDARG},
        {"DEMOSAIC 4", 18, 4, S_OK, S_OK, 4},
        {"DEMOSAIC unchanged", 18, 4, S_FALSE},
        {"DEMOSAIC_VIDEO unchanged", 19, 4, S_OK, S_OK, 4},
        {"DEMOSAIC_STILL 1", 20, 1, S_OK, S_OK, 1},
        {"DEMOSAIC read without stills: the video method", 18, 0, kNotRead, S_OK, 4},
        {"DEMOSAIC 0", 18, 0, S_OK, S_OK, 0},
        {"MULTITHREAD -1", 22, -1, E_INVALIDARG},
        {"MULTITHREAD 2", 22, 2, E_INVALIDARG},
        {"MULTITHREAD default on", 22, 1, S_FALSE, S_OK, 1},
        {"MULTITHREAD off", 22, 0, S_OK, S_OK, 0},
        {"BINNING 0", 23, 0, E_INVALIDARG},
        {"BINNING 9", 23, 9, E_INVALIDARG},
        {"BINNING 0x80", 23, 0x80, E_INVALIDARG},
        {"BINNING 0x89", 23, 0x89, E_INVALIDARG},
        {"BINNING 0x81 is 1", 23, 0x81, S_FALSE, S_OK, 1},
        {"BINNING 8", 23, 8, S_OK, S_OK, 8},
        {"BINNING 0x88", 23, 0x88, S_OK, S_OK, 0x88},
        {"BINNING 0x82", 23, 0x82, S_OK, S_OK, 0x82},
        {"BINNING 1", 23, 1, S_OK, S_OK, 1},
        {"ROTATE 45", 24, 45, E_INVALIDARG, S_OK, 0},
        {"ROTATE -90", 24, -90, E_INVALIDARG},
        {"ROTATE 360", 24, 360, E_INVALIDARG},
        {"ROTATE 90", 24, 90, S_OK, S_OK, 90},
        {"ROTATE 270", 24, 270, S_OK, S_OK, 270},
        {"ROTATE 180", 24, 180, S_OK, S_OK, 180},
        {"ROTATE 0", 24, 0, S_OK, S_OK, 0},
        {"CG without conversion gain", 25, 1, E_NOTIMPL, E_NOTIMPL},
        {"PIXEL_FORMAT -1", 26, -1, E_INVALIDARG},
        {"PIXEL_FORMAT 12", 26, 12, E_INVALIDARG},
        {"PIXEL_FORMAT 1 not on this model", 26, 1, E_NOTIMPL, S_OK, 0},
        {"PIXEL_FORMAT 2", 26, 2, S_OK, S_OK, 2},
        {"PIXEL_FORMAT 0", 26, 0, S_OK, S_OK, 0},
        {"DDR_DEPTH -2", 28, -2, E_INVALIDARG, S_OK, 0},
        {"DDR_DEPTH 2", 28, 2, E_INVALIDARG, S_OK, 0},
        {"DDR_DEPTH 0 (default)", 28, 0, S_FALSE},
        {"DDR_DEPTH -1", 28, -1, S_OK, S_OK, -1},
        {"DDR_DEPTH 1", 28, 1, S_OK, S_OK, 1},
        {"DDR_DEPTH unchanged", 28, 1, S_FALSE},
        {"DDR_DEPTH 0", 28, 0, S_OK, S_OK, 0},
        {"cooling power", 32, 1, E_NOTIMPL, E_NOTIMPL},
        {"cooling power full scale", 33, 1, E_NOTIMPL, E_NOTIMPL},
        {"UPSIDE_DOWN default on", 35, 1, S_FALSE, S_OK, 1},
        {"UPSIDE_DOWN off", 35, 0, S_OK, S_OK, 0},
        {"UPSIDE_DOWN on", 35, 3, S_OK, S_OK, 1},
        {"FOCUSPOS without motor", 36, 1, E_NOTIMPL, E_NOTIMPL},
        {"AFMODE without focuser", 37, 1, E_NOTIMPL, E_NOTIMPL},
        {"AFZONE without focuser", 38, 1, E_NOTIMPL, E_NOTIMPL},
        {"option 39", 39, 1, E_NOTIMPL, E_NOTIMPL},
        {"TESTPATTERN without I/O lines", 40, 1, E_NOTIMPL, E_NOTIMPL},
        {"AUTOEXP_THRESHOLD 1", 41, 1, E_INVALIDARG},
        {"AUTOEXP_THRESHOLD 16", 41, 16, E_INVALIDARG},
        {"AUTOEXP_THRESHOLD 2", 41, 2, S_OK, S_OK, 2},
        {"AUTOEXP_THRESHOLD 15", 41, 15, S_OK, S_OK, 15},
        {"BYTEORDER default B, G, R", 42, 1, S_FALSE, S_OK, 1},
        {"BYTEORDER R, G, B", 42, 0, S_OK, S_OK, 0},
        {"BYTEORDER back", 42, 7, S_OK, S_OK, 1},
        {"NOPACKET_TIMEOUT -1", 43, -1, E_INVALIDARG, S_OK, 0},
        {"NOPACKET_TIMEOUT default off", 43, 0, S_FALSE},
        {"NOPACKET_TIMEOUT 500", 43, 500, S_OK, S_OK, 500},
        {"precise maximum", 44, 1, E_NOTIMPL, E_NOTIMPL},
        {"PRECISE_FRAMERATE without precise", 45, 100, E_NOTIMPL, E_NOTIMPL},
        {"BANDWIDTH without precise", 46, 50, E_NOTIMPL, E_NOTIMPL},
        {"RELOAD without reload", 47, 0, E_NOTIMPL, E_NOTIMPL},
        {"CALLBACK_THREAD on", 48, 5, S_OK, S_OK, 1},
        {"CALLBACK_THREAD unchanged", 48, 1, S_FALSE},
        {"CALLBACK_THREAD off", 48, 0, S_OK, S_OK, 0},
        {"FRONTEND_DEQUE_LENGTH 1", 49, 1, E_INVALIDARG},
        {"FRONTEND_DEQUE_LENGTH 1025", 49, 1025, E_INVALIDARG},
        {"FRONTEND_DEQUE_LENGTH 2", 49, 2, S_OK, S_OK, 2},
        {"FRONTEND_DEQUE_LENGTH 1024", 49, 1024, S_OK, S_OK, 1024},
        {"FRONTEND_DEQUE_LENGTH 4", 49, 4, S_OK, S_OK, 4},
        {"precise minimum", 50, 1, E_NOTIMPL, E_NOTIMPL},
        {"SEQUENCER_ONOFF without sequencer", 51, 1, E_NOTIMPL, E_NOTIMPL},
        {"SEQUENCER_NUMBER 0", 52, 0, E_INVALIDARG},
        {"SEQUENCER_NUMBER 256", 52, 256, E_INVALIDARG},
        {"SEQUENCER_NUMBER without sequencer", 52, 1, E_NOTIMPL, E_NOTIMPL},
        {"DENOISE -1", 53, -1, E_INVALIDARG},
        {"DENOISE 101", 53, 101, E_INVALIDARG},
        {"DENOISE without the camera's", 53, 50, E_NOTIMPL, E_NOTIMPL},
        {"heat maximum", 54, 1, E_INVALIDARG, E_NOTIMPL},
        {"HEAT without heater", 55, 1, E_NOTIMPL, E_NOTIMPL},
        {"LOW_NOISE without low noise", 56, 1, E_NOTIMPL, E_NOTIMPL},
        {"option 57", 57, 1, E_NOTIMPL, E_NOTIMPL},
        {"GLOBAL_RESET_MODE in video mode", 58, 1, E_UNEXPECTED},
        {"device open result", 59, 1, E_INVALIDARG, S_OK, 0},
        {"FLUSH", 61, 3, S_OK, E_INVALIDARG},
        {"frames not delivered", 62, 1, E_INVALIDARG, S_OK, 0},
        {"DUMP_CFG", 63, 0, kNotRead, E_INVALIDARG},
        {"DEFECT_PIXEL off", 64, 0, S_OK, S_OK, 0},
        {"DEFECT_PIXEL on", 64, 2, S_OK, S_OK, 1},
        {"BACKEND_DEQUE_LENGTH 1", 65, 1, E_INVALIDARG},
        {"BACKEND_DEQUE_LENGTH 1025", 65, 1025, E_INVALIDARG},
        {"BACKEND_DEQUE_LENGTH 1024", 65, 1024, S_OK},
        {"BACKEND_DEQUE_LENGTH 2", 65, 2, S_OK},
        {"light source maximum", 66, 1, E_NOTIMPL, E_NOTIMPL},
        {"LIGHTSOURCE without light source", 67, 1, E_NOTIMPL, E_NOTIMPL},
        {"HEARTBEAT without interrupt endpoint", 68, 100, E_NOTIMPL, E_NOTIMPL},
        {"image queue length", 69, 1, E_NOTIMPL, S_OK, 0},
        {"full front buffers", 70, 1, E_NOTIMPL, S_OK, 0},
        {"packet count", 71, 1, E_NOTIMPL, S_OK, 0},
        {"SLOT without filter wheel", 72, 5, E_NOTIMPL, E_NOTIMPL},
        {"POSITION without filter wheel", 73, 1, E_NOTIMPL, E_NOTIMPL},
        {"SEQUENCER_EXPOTIME entry 0", 0x1000000, 20000, E_INVALIDARG, E_INVALIDARG},
        {"SEQUENCER_EXPOTIME entry 255", 0x10000FF, 20000, E_INVALIDARG},
        {"SEQUENCER_EXPOTIME without sequencer", 0x1000001, 20000, E_NOTIMPL},
        {"SEQUENCER_EXPOGAIN entry 0", 0x2000000, 100, E_INVALIDARG, E_INVALIDARG},
        {"SEQUENCER_EXPOGAIN without sequencer", 0x20000FE, 100, E_NOTIMPL},
        {"EVENT_HARDWARE without interrupt endpoint", 0x4000001, 1, E_NOTIMPL, E_NOTIMPL},
        {"FACTORY 1", 31, 1, E_INVALIDARG, E_NOTIMPL},
        {"FACTORY 0", 31, 0, S_OK, E_NOTIMPL},
    }, "colour 8/12");
    // clang-format on
    std::int32_t v = 0;
    // Code 1 is an option the table reads with S_OK, so the refusal here comes from the null
    // pointer and not from the code.
    EXPECT_EQ(cam.get_Option(1, nullptr), E_POINTER);
    // The BACKEND_DEQUE_LENGTH rows check only their puts. The last one accepted was 2, after
    // 1024, and this read confirms it.
    EXPECT_EQ(cam.get_Option(65, &v), S_OK);
    EXPECT_EQ(v, 2); // the length stored, reported back
}

// The models without a second depth, or monochrome: what depends on the sensor.
TEST(CameraOptionTable, EightBitAndMonochromeCameras) {
    // The same RGB values separate the two kinds of refusal. Value 1 was taken by the colour
    // camera with two depths and answers E_NOTIMPL here, because it is in range but this model
    // cannot do it; E_INVALIDARG is kept for values that no model accepts, such as 6. The
    // DDR_DEPTH refusal is the baseline for the cameras below, which are this model with one flag
    // added.
    CapableCamera plain(fakes::Plain8BitModel());
    // clang-format off
    runRows(plain, {
        {"BITDEPTH without a deep format", 6, 1, E_NOTIMPL, E_NOTIMPL},
        {"RGB 1 without a deep format", 12, 1, E_NOTIMPL},
        {"RGB 4 without a deep format", 12, 4, E_NOTIMPL},
        {"RGB 5 without a deep format", 12, 5, E_NOTIMPL},
        {"RGB 2", 12, 2, S_OK, S_OK, 2},
        {"PIXEL_FORMAT of the single format", 26, 0, S_FALSE, S_OK, 0},
        {"DDR_DEPTH without flags 0x1C", 28, 1, E_NOTIMPL, E_NOTIMPL},
        {"GLOBAL_RESET_MODE without trigger", 58, 1, E_NOTIMPL, E_NOTIMPL},
        {"TRIGGER 2 without trigger flags", 11, 2, E_NOTIMPL, S_OK, 0},
    }, "plain 8");
    // clang-format on

    static const ModelInfo mono8 = WithFlags(fakes::Plain8BitModel(), F::Mono);
    // This model differs from the plain one only by the Mono flag, so each changed answer is due
    // to that flag: RGB 3 and DDR_DEPTH 1 are now accepted, and DEMOSAIC is refused. The refused
    // RGB 4 reads back 3, the value of the row before, which shows that a refusal leaves the
    // setting alone. BYTEORDER answers its two calls differently: the put is S_FALSE, the get
    // E_NOTIMPL.
    CapableCamera mono(mono8);
    // clang-format off
    runRows(mono, {
        {"RGB 3 on a monochrome 8-bit", 12, 3, S_OK, S_OK, 3},
        {"RGB 4 on a monochrome 8-bit", 12, 4, E_NOTIMPL, S_OK, 3},
        {"DEMOSAIC on monochrome", 18, 1, E_NOTIMPL, E_NOTIMPL},
        {"BYTEORDER on monochrome", 42, 0, S_FALSE, E_NOTIMPL},
        {"DDR_DEPTH with flag 0x10", 28, 1, S_OK, S_OK, 1},
    }, "mono 8");
    // clang-format on

    CapableCamera mono12(fakes::MonoLevelRangeModel());
    // RGB 4 needs both properties at once. The colour camera with two depths refused it, and so
    // did the monochrome camera with 8 bits only; this one is monochrome and has the deep format.
    runRows(mono12, {{"RGB 4 on a monochrome 8/12", 12, 4, S_OK, S_OK, 4}}, "mono 8/12");

    static const ModelInfo flag4 = WithFlags(fakes::Plain8BitModel(), 0x04);
    // The mask 0x1C covers 0x04, 0x08 and 0x10, and one of these bits is enough for DDR_DEPTH. The
    // monochrome camera covered 0x10, this one covers 0x04. The second row's 2 is out of range, so
    // the -1 put just before must still be read.
    CapableCamera four(flag4);
    runRows(four,
            {{"DDR_DEPTH with flag 0x04", 28, -1, S_OK, S_OK, -1},
             {"DDR_DEPTH 2 with flag 0x04", 28, 2, E_INVALIDARG, S_OK, -1}},
            "flag 0x04");
}

// Trigger modes and what the getter reports, with and without the device's sequencer; heartbeat, denoise and
// the sequencer where the device has them.
TEST(CameraOptionTable, TriggerHeartbeatDenoiseAndSequencer) {
    static const ModelInfo both =
        WithFlags(fakes::Plain8BitModel(), F::SoftTrigger | F::ExtTrigger | F::EventEndpoint);
    // The table's order matters here too. TRIGGER 3 and 2 are both external and differ in the
    // sequencer, so going from 3 to 2 has to answer S_OK and then read 2. GLOBAL_RESET_MODE stands
    // between TRIGGER 1 and TRIGGER 0 so that it runs outside video mode, where the answer is
    // E_NOTIMPL; the colour camera in video mode answered E_UNEXPECTED. HEARTBEAT takes 0 or 100
    // to 10000, so 50 and 99 are refused although 0 is not.
    CapableCamera cam(both);
    // The sequencer and denoise abilities are set on the device side, apart from the model flags,
    // and must be in place before the rows that depend on them.
    cam.capable.sequencer = true;
    cam.capable.denoise = true;
    // clang-format off
    runRows(cam, {
        {"TRIGGER -1", 11, -1, E_INVALIDARG, S_OK, 0},
        {"TRIGGER 4", 11, 4, E_INVALIDARG, S_OK, 0},
        {"TRIGGER 0 (default)", 11, 0, S_FALSE, S_OK, 0},
        {"TRIGGER 3: external with sequencer", 11, 3, S_OK, S_OK, 3},
        {"TRIGGER 3 unchanged", 11, 3, S_FALSE, S_OK, 3},
        {"TRIGGER 2: the sequencer off", 11, 2, S_OK, S_OK, 2},
        {"TRIGGER 2 unchanged", 11, 2, S_FALSE, S_OK, 2},
        {"TRIGGER 1", 11, 1, S_OK, S_OK, 1},
        {"GLOBAL_RESET_MODE outside video mode", 58, 1, E_NOTIMPL},
        {"TRIGGER 0", 11, 0, S_OK, S_OK, 0},
        {"HEARTBEAT -1", 68, -1, E_INVALIDARG},
        {"HEARTBEAT 50", 68, 50, E_INVALIDARG},
        {"HEARTBEAT 99", 68, 99, E_INVALIDARG},
        {"HEARTBEAT 10001", 68, 10001, E_INVALIDARG, S_OK, 0},
        {"HEARTBEAT 100", 68, 100, S_OK, S_OK, 100},
        {"HEARTBEAT 10000", 68, 10000, S_OK, S_OK, 10000},
        {"HEARTBEAT off", 68, 0, S_OK, S_OK, 0},
        {"DENOISE 101", 53, 101, E_INVALIDARG, S_OK, 0},
        {"DENOISE -1", 53, -1, E_INVALIDARG, S_OK, 0},
        {"DENOISE 0 unchanged", 53, 0, S_FALSE},
        {"DENOISE 100", 53, 100, S_OK, S_OK, 100},
        {"DENOISE 100 unchanged", 53, 100, S_FALSE},
        {"DENOISE 1", 53, 1, S_OK, S_OK, 1},
        {"SEQUENCER_NUMBER 0", 52, 0, E_INVALIDARG},
        {"SEQUENCER_NUMBER 256", 52, 256, E_INVALIDARG},
    }, "triggered");
    // clang-format on
    EXPECT_EQ(cam.fake.Last("SetDenoise"), "SetDenoise 1");

    // The sequencer mode needs the device's sequencer; the software trigger needs no trigger flag.
    cam.capable.sequencer = false;
    // The table left the trigger at 0 and the model still has its external trigger flag, so only
    // the sequencer switched off above can cause this refusal. It also shows that the ability is
    // looked at when the option is put, not just once when the camera is made.
    EXPECT_EQ(cam.put_Option(11, 3), E_NOTIMPL);
    CapableCamera plain(fakes::Plain8BitModel());
    // The same model refused TRIGGER 2 in the test before, so the missing flags bar the external
    // trigger but not the software one.
    runRows(plain, {{"TRIGGER 1 without trigger flags", 11, 1, S_OK, S_OK, 1}}, "plain 8");
}

// The shape of the frames the third data callback receives.
struct Shape {
    // Guards all the fields below. OnShape writes them while the stream runs, so a test must hold
    // this lock to read them, also when it prints them in a failure message.
    std::mutex m;
    std::condition_variable cv;
    // Counts up for as long as the object lives and is never set back. A test that changes the
    // stream part way has to remember the count and wait for it to grow.
    int frames = 0;
    std::uint32_t width = 0, height = 0, pixelFormat = 0;
};
// Keeps only the latest frame's shape, but updates it together with the count under one lock, so a
// waiter never sees the count of one frame with the size of another. The context pointer is the
// Shape handed to start as its fifth argument, and it must stay alive while the stream can still
// call back.
void OnShape(const void* data, const BITMAPINFOHEADER*, std::int32_t, void*, void*,
             const VelkorFrameInfo* info, std::uint32_t pixelFormat, std::uint32_t, std::uint64_t,
             void* ctx) {
    // A call without data or without frame info is not counted, so the waits below are met by real
    // frames only, and info can be read without a further check.
    if (!data || !info) return;
    auto* s = static_cast<Shape*>(ctx);
    std::lock_guard<std::mutex> g(s->m);
    ++s->frames;
    s->width = info->width;
    s->height = info->height;
    s->pixelFormat = pixelFormat;
    s->cv.notify_all();
}

// A start builds the pipeline context for the pixel format in force; it stays after the stop.
bool BuildContext(CapableCamera& cam) {
    // No callback is passed, since the run is wanted only for the context it leaves behind.
    // Anything but S_OK counts as failure, and then stop is not called.
    if (cam.start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1) != S_OK)
        return false;
    return cam.stop() == S_OK;
}

// A stopped camera switched to another depth and back starts in the format it was last given, and the
// option reads it back.
TEST(CameraOptionTable, PixelFormatSwitchedBackWhileStopped) {
    struct Case {
        const char* what;
        bool streamedDeep; // the camera streamed in 12 bits before: its context left is the deep one
        // Each put must answer S_OK, so each has to change the format in force. A list that began
        // with option 26 set to 0 on a new camera would get S_FALSE and fail the check.
        std::vector<std::pair<std::uint32_t, std::int32_t>> puts; // option, value
        std::int32_t format;
    } cases[] = {
        {"PIXEL_FORMAT 2, then 0", false, {{26, 2}, {26, 0}}, 0},
        {"BITDEPTH on, then off", false, {{6, 1}, {6, 0}}, 0},
        {"PIXEL_FORMAT 2, 0, then 2", false, {{26, 2}, {26, 0}, {26, 2}}, 2},
        {"after a stream in 12 bits: PIXEL_FORMAT 0, then 2", true, {{26, 0}, {26, 2}}, 2},
        {"after a stream in 12 bits: BITDEPTH off", true, {{6, 0}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new camera for each case, so that no context or format is left from the case before;
        // the one case with a context left behind makes it on purpose just below.
        CapableCamera cam(fakes::ColourTwoFormatModel());
        if (c.streamedDeep) {
            ASSERT_EQ(cam.put_Option(26, 2), S_OK);
            ASSERT_TRUE(BuildContext(cam));
            // Makes sure the 16-bit context really is held before the switching starts. Without it
            // the two cases with a 12-bit stream would test the same thing as a camera that never
            // streamed.
            ASSERT_NE(lvxtest::HeldCtx16(cam.fake), nullptr);
        }
        for (const auto& [code, value] : c.puts)
            EXPECT_EQ(cam.put_Option(code, value), S_OK) << code << " " << value;
        std::int32_t v = -1;
        EXPECT_EQ(cam.get_Option(26, &v), S_OK);
        EXPECT_EQ(v, c.format);
        EXPECT_EQ(cam.get_Option(6, &v), S_OK);
        // Option 6 is a second view of the same setting: format 2 must read as 1 and format 0 as
        // 0, whichever of the two options made the change.
        EXPECT_EQ(v, c.format ? 1 : 0);
        Shape shape;
        ASSERT_EQ(cam.start(nullptr, nullptr, OnShape, nullptr, &shape, nullptr, nullptr, nullptr, 0, 0),
                  S_OK);
        {
            std::unique_lock<std::mutex> l(shape.m);
            // The getters alone could be right while the pipeline still ran on the old context, so
            // the format is also taken from delivered frames. The wait ends with the second frame;
            // the 20 seconds are only the limit for a stream that delivers nothing.
            EXPECT_TRUE(shape.cv.wait_for(l, std::chrono::seconds(20), [&] { return shape.frames >= 2; }));
            EXPECT_EQ(shape.pixelFormat, static_cast<std::uint32_t>(c.format));
        }
        // The stop has to come before the end of the loop body. The shape is declared after the
        // camera and so is destroyed first, while a running stream would still hold its address.
        EXPECT_EQ(cam.stop(), S_OK);
    }
}

// The curve option leaves exactly one of the two tone-mapping bits (0x80 for 1, 0x100 for 2) in the context's
// flags word, on the 8-bit and on the 16-bit context, and reads back what it set.
TEST(CameraOptionTable, CurveSelectsOneToneMappingBit) {
    for (int format : {0, 2}) {
        SCOPED_TRACE(format == 0 ? "8-bit context" : "16-bit context");
        CapableCamera cam(fakes::ColourTwoFormatModel());
        cam.fake.toneMappingAvailable = 1; // no catalogued model has the curves: the context built next has
        // Format 0 is already in force on a new camera and answers S_FALSE, format 2 answers S_OK;
        // SUCCEEDED accepts both.
        ASSERT_TRUE(SUCCEEDED(cam.put_Option(26, format)));
        ASSERT_TRUE(BuildContext(cam));
        PLContextBase* ctx = lvxtest::HeldActiveContext(&cam.fake);
        ASSERT_NE(ctx, nullptr);
        // Confirms that the context found is the one meant for this round, 8 bits for format 0 and
        // 12 bits for format 2, so that both kinds of context are really covered.
        ASSERT_EQ(ctx->bitDepth, format ? 12 : 8);
        const auto bits = [&] {
            std::lock_guard<std::mutex> g(ctx->paramMutex);
            // The mask is 0x80 and 0x100 together. If both bits were left set the result would be
            // 0x180, which matches no step, so a curve that fails to clear the other bit is
            // noticed. The lock is released on return, before the next put_Option.
            return ctx->params.flags & 0x180u;
        };
        // The steps build on one another. The first expects S_FALSE because the new context
        // already starts with curve 2. The last puts 3, which is out of range, and must leave the
        // 0x100 set by the step before it.
        struct Step {
            std::int32_t value;
            HRESULT put;
            std::uint32_t bits;
        } steps[] = {{2, S_FALSE, 0x100}, {1, S_OK, 0x80},  {1, S_FALSE, 0x80},
                     {0, S_OK, 0},        {2, S_OK, 0x100}, {3, E_INVALIDARG, 0x100}};
        for (const Step& s : steps) {
            EXPECT_EQ(cam.put_Option(10, s.value), s.put) << "curve " << s.value;
            EXPECT_EQ(bits(), s.bits) << "curve " << s.value;
            std::int32_t v = -1;
            EXPECT_EQ(cam.get_Option(10, &v), S_OK);
            EXPECT_EQ(v, s.bits == 0x80 ? 1 : s.bits == 0x100 ? 2 : 0);
        }
    }
}

// Sharpening travels as strength in bits 0..15, radius in 16..23 and threshold in 24..31; the software
// sharpening keeps the strength as the amount in bits 20..28 of the context's flags word.
TEST(CameraOptionTable, SharpeningPackingBothWays) {
    // For example pack(300, 5, 7) is 0x12C, 0x50000 and 0x7000000 joined, which gives 0x0705012C.
    // A threshold of 128 or more sets the top bit, so the option value becomes negative: pack(500,
    // 10, 255) is 0xFF0A01F4. A negative value is therefore valid for this option.
    const auto pack = [](std::uint32_t strength, std::uint32_t radius, std::uint32_t threshold) {
        return static_cast<std::int32_t>(strength | radius << 16 | threshold << 24);
    };
    for (int format : {0, 2}) {
        SCOPED_TRACE(format == 0 ? "8-bit context" : "16-bit context");
        CapableCamera cam(fakes::ColourTwoFormatModel());
        ASSERT_TRUE(SUCCEEDED(cam.put_Option(26, format)));
        ASSERT_TRUE(BuildContext(cam));
        PLContextBase* ctx = lvxtest::HeldActiveContext(&cam.fake);
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(ctx->bitDepth, format ? 12 : 8);
        // The steps mark the limits: strength 500 and radius 10 are taken, 501 and 11 are refused.
        // A refusal must leave all three values of the last accepted step, so both refused steps
        // read pack(1, 2, 0). Strength 0 gives amount 0, yet its radius 3 and threshold 9 are
        // still kept and read back.
        struct Step {
            std::int32_t put;
            HRESULT result;
            std::int32_t got;
            std::uint32_t amount; // bits 20..28 of the flags word
        } steps[] = {
            {pack(300, 5, 7), S_OK, pack(300, 5, 7), 300},
            {pack(500, 10, 255), S_OK, pack(500, 10, 255), 500},
            {pack(1, 0, 0), S_OK, pack(1, 2, 0), 1}, // radius 0 is the default radius 2
            {pack(501, 5, 7), E_INVALIDARG, pack(1, 2, 0), 1},
            {pack(100, 11, 7), E_INVALIDARG, pack(1, 2, 0), 1},
            {pack(0, 3, 9), S_OK, pack(0, 3, 9), 0},
        };
        for (const Step& s : steps) {
            EXPECT_EQ(cam.put_Option(30, s.put), s.result) << std::hex << s.put;
            std::int32_t v = 0;
            EXPECT_EQ(cam.get_Option(30, &v), S_OK);
            EXPECT_EQ(v, s.got) << std::hex << s.put;
            // Taken only after both option calls and released at the end of the step, so no option
            // call is made while the test holds the context's lock.
            std::lock_guard<std::mutex> g(ctx->paramMutex);
            // The amount has nine bits, enough for 511 and so for the largest strength of 500. A
            // strength of 300 stands in the flags word as 0x12C00000 and comes back as 300.
            EXPECT_EQ((ctx->params.flags >> 20) & 0x1FFu, s.amount) << std::hex << s.put;
        }
    }
    // A camera that sharpens itself gets the three values and reports them as it was given them.
    CapableCamera own(fakes::ColourTwoFormatModel());
    // BuildContext is not called for this camera, so the values read back below do not rely on a
    // context left by a stream. The fake's record shows that the packed value reached the device
    // taken apart into its three numbers.
    own.fake.options.hasUsm = true;
    EXPECT_EQ(own.put_Option(30, pack(300, 5, 7)), S_OK);
    EXPECT_EQ(own.fake.Last("SetUSM"), "SetUSM 300 5 7");
    std::int32_t v = 0;
    EXPECT_EQ(own.get_Option(30, &v), S_OK);
    EXPECT_EQ(v, pack(300, 5, 7));
    // A second value replaces the first in full. Its threshold of 255 makes the packed number
    // negative, and it must come back unchanged.
    EXPECT_EQ(own.put_Option(30, pack(200, 9, 255)), S_OK);
    EXPECT_EQ(own.get_Option(30, &v), S_OK);
    EXPECT_EQ(v, pack(200, 9, 255));
}

// What a running stream refuses, leaving the setting as it was, and what it still takes.
TEST(CameraOptionTable, RefusedWhileStarted) {
    CapableCamera cam(fakes::ColourTwoFormatModel());
    Seen seen;
    // The RGB rows that follow show the order of the checks on a running stream: a value already
    // in force still answers S_FALSE, and 7 still answers E_INVALIDARG. Only a valid change gets
    // E_UNEXPECTED. Each refused row that reads the option back expects the value from before the
    // start. FRAMERATE is the option here that a running stream still accepts.
    ASSERT_EQ(cam.start(nullptr, OnFrameV2, nullptr, nullptr, &seen, nullptr, nullptr, nullptr, 0, 0), S_OK);
    // clang-format off
    runRows(cam, {
        {"RGB unchanged", 12, 0, S_FALSE, S_OK, 0},
        {"RGB 2", 12, 2, E_UNEXPECTED, S_OK, 0},
        {"RGB 1", 12, 1, E_UNEXPECTED, S_OK, 0},
        {"RGB 7 still out of range", 12, 7, E_INVALIDARG, S_OK, 0},
        {"RAW", 4, 1, E_UNEXPECTED, S_OK, 0},
        {"MULTITHREAD", 22, 0, E_UNEXPECTED, S_OK, 1},
        {"UPSIDE_DOWN", 35, 0, E_UNEXPECTED, S_OK, 1},
        {"CALLBACK_THREAD", 48, 1, E_UNEXPECTED, S_OK, 0},
        {"FRONTEND_DEQUE_LENGTH", 49, 8, E_UNEXPECTED},
        {"BACKEND_DEQUE_LENGTH", 65, 8, E_UNEXPECTED},
        {"FRAMERATE", 17, 30, S_OK, S_OK, 30},
        {"FRAMERATE off", 17, 0, S_OK, S_OK, 0},
    }, "started");
    // clang-format on
    ASSERT_TRUE(seen.waitFor([&] { return seen.sequences.size() >= 3; }));
    EXPECT_EQ(cam.stop(), S_OK);
    // The same put was refused in the table above, so it was the running stream that stood in its
    // way and not the value or the model.
    EXPECT_EQ(cam.put_Option(12, 2), S_OK); // stopped again
}

// The options that change the frame restart a running stream: the stream's threads start again and frames
// keep coming, in the new shape; a rotation that keeps width and height needs no restart.
TEST(CameraOptionTable, RestartsOnARunningStreamKeepFramesComingInTheNewShape) {
    CapableCamera cam(fakes::ColourTwoFormatModel());
    Shape shape;
    ASSERT_EQ(cam.start(nullptr, nullptr, OnShape, nullptr, &shape, nullptr, nullptr, nullptr, 0, 0), S_OK);
    // The changes add up, and each row gives the shape that results from all settings so far. The
    // sensor's 64 x 48 becomes 32 x 24 with binning 2, and 24 x 32 once turned by 90. Binning 3
    // gives 21 x 16, with the 21 brought down to 20, and as the picture is still turned the frames
    // are 16 x 20. Rows cannot be reordered without working out the sizes again.
    struct Change {
        const char* what;
        std::uint32_t code;
        std::int32_t value;
        bool restarts;
        std::uint32_t width, height, pixelFormat;
    } changes[] = {
        {"BITDEPTH on", 6, 1, true, 64, 48, 2},
        {"BINNING 2 (sum)", 23, 2, true, 32, 24, 2},
        {"ROTATE 90", 24, 90, true, 24, 32, 2},
        {"ROTATE 270: still turned", 24, 270, false, 24, 32, 2},
        {"BINNING 0x83 (average of 3)", 23, 0x83, true, 16, 20, 2},
        {"BITDEPTH off", 6, 0, true, 16, 20, 0},
        {"ROTATE 0", 24, 0, true, 20, 16, 0},
        {"ROTATE 180: not turned", 24, 180, false, 20, 16, 0},
        {"BINNING 1", 23, 1, true, 64, 48, 0},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        // Read before the put, since a restart has started its new threads by the time put_Option
        // returns. Only growth is checked, not by how many, so the test does not depend on the
        // number of threads a stream uses.
        const int workers = cam.workersStarted.load();
        ASSERT_EQ(cam.put_Option(c.code, c.value), S_OK);
        EXPECT_EQ(cam.workersStarted.load() > workers, c.restarts);
        EXPECT_TRUE(cam.session.Started());
        // Frames of the new shape keep coming.
        std::unique_lock<std::mutex> l(shape.m);
        // The lock is held from here on except while waiting, so no frame can slip in between
        // reading the count and starting the wait.
        const int before = shape.frames;
        EXPECT_TRUE(shape.cv.wait_for(l, std::chrono::seconds(20),
                                      [&] {
                                          // Both conditions are needed. The three further frames
                                          // prove that the stream goes on, also for rotations that
                                          // leave the shape as it was. The shape has to match as
                                          // well, because frames of the old shape may still raise
                                          // the count; then the wait simply goes on until a
                                          // matching one arrives.
                                          return shape.frames >= before + 3 && shape.width == c.width &&
                                                 shape.height == c.height &&
                                                 shape.pixelFormat == c.pixelFormat;
                                      }))
            << shape.width << " x " << shape.height << ", format " << shape.pixelFormat;
    }
    EXPECT_EQ(cam.stop(), S_OK);
}

} // namespace
