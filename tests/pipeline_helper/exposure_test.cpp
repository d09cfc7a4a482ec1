// Exposure control: limits and rounding of the exposure setters, writes on change, auto exposure on every
// frame, the still grab and the precise frame rate.
#include "tests/pipeline_helper/helper_fixture.h"

#include "pipeline/defect/defect_tables.h"
#include "platform/clock.h"
#include "tests/pipeline/defect_block_builder.h"
#include "tests/support/held_context.h"
#include "tests/support/watchdog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace helpertest;
using fakes::FakeModel;

namespace {

// The callback's context pointer is the counter itself, so the counter has to outlive the frames
// and setter calls that may report to it. The count is a plain int without a lock, so read it on
// the thread that makes the calls.
struct ExpoCounter {
    int calls = 0;
    static void Proc(void* c) { ++static_cast<ExpoCounter*>(c)->calls; }
};

// Hands back a copy taken under paramMutex, so a test can look at the fields without holding the
// lock. The mutex is not recursive: do not call this with paramMutex already held.
PLAutoExposureState aeState(PLContextBase* ctx) {
    std::lock_guard<std::mutex> g(ctx->paramMutex);
    return ctx->ae;
}

// A failed ASSERT leaves only this function, not the test that called it; the failure is still
// recorded there.
void enableAe(FakeModel& m) {
    ASSERT_EQ(lvxtest::Held(m, &PLHlperBase::PL_SetAutoExpoEnable, 1), S_OK);
}

// Pulls one frame through the auto-exposure path and returns its read result: 1 for a frame, 0 for
// none, negative for an error. The buffer dies with the call, so tests that look at pixels or at
// the slot build their own.
int grab(FakeModel& m) {
    std::vector<std::uint8_t> buffer(64 * 48 * 2 + PL_FRAME_TRAILER_SLACK);
    FrontBufferSlot slot;
    slot.buffer = slot.data = buffer.data();
    slot.bufferBytes = static_cast<std::uint32_t>(buffer.size());
    return lvxtest::StreamAutoExposure(m, &slot, nullptr);
}

} // namespace

TEST(HelperExposure, SettersCheckTheModelRangeAtBothEnds) {
    Camera cam(fakes::ColourTwoFormatModel());
    // Without a context.
    EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetExpoTime, 10000), E_FAIL);
    // The time of 10000 and the gain of 100 both lie inside the ranges tested below, so E_FAIL
    // comes from the missing context and not from the limit check. The auto-exposure switch has
    // its own code for the same state.
    EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetExpoAGain, 100), E_FAIL);
    EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetAutoExpoEnable, 1), E_UNEXPECTED);
    cam.OpenAndStart();
    // Each limit is tested with the last value allowed and the first one refused. 3600000001 still
    // fits 32 bits, so its refusal is a real range check and no wrap-around.
    struct Row {
        std::uint32_t time;
        HRESULT want;
    } times[] = {{149, E_INVALIDARG}, {150, S_OK}, {3600000000u, S_OK}, {3600000001u, E_INVALIDARG}};
    for (const Row& r : times) {
        EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetExpoTime, r.time), r.want) << r.time;
        if (r.want == S_OK) {
            EXPECT_EQ(cam->sensorTime.load(), r.time);
        }
    }
    struct GainRow {
        std::uint16_t gain;
        HRESULT want;
    } gains[] = {{99, E_INVALIDARG}, {100, S_OK}, {2000, S_OK}, {2001, E_INVALIDARG}};
    for (const GainRow& r : gains) {
        EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetExpoAGain, r.gain), r.want) << r.gain;
        if (r.want == S_OK) {
            EXPECT_EQ(cam->sensorGain.load(), r.gain);
        }
    }
    // A long exposure is kept as the video-mode time; in trigger mode as the trigger-mode time.
    EXPECT_EQ(cam->videoModeTime, 3600000000u);
    // The check above relies on 3600000000 being the last time the table got accepted. From here a
    // new time must land only in the trigger-mode field, so the video-mode time has to survive
    // unchanged.
    cam->triggerMode = true;
    EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetExpoTime, 2000000), S_OK);
    EXPECT_EQ(cam->triggerModeTime, 2000000u);
    EXPECT_EQ(cam->videoModeTime, 3600000000u);
}

// Setting the same value twice must reach the sensor once but call back twice: the write is
// skipped when nothing changed, the report is not.
TEST(HelperExposure, AValueIsWrittenOnceButReportedEveryTime) {
    Camera cam(fakes::ColourTwoFormatModel());
    cam.OpenAndStart();
    ExpoCounter counter;
    cam->SetExpoChangedCallback(ExpoCounter::Proc, &counter);
    // Starting the camera may write exposure values too; clearing the log here makes the counts
    // below start from zero.
    cam->ClearCalls();
    EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetExpoTime, 33333), S_OK);
    EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetExpoTime, 33333), S_OK);
    EXPECT_EQ(cam->Count("SetExpoTime"), 1u);
    EXPECT_EQ(counter.calls, 2);
    EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetExpoAGain, 300), S_OK);
    EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetExpoAGain, 300), S_OK);
    EXPECT_EQ(cam->Count("SetExpoAGain"), 1u);
    // Forced writes always reach the sensor.
    lvxtest::Held(cam, &PLHlperBase::ExpoProcTime, true);
    // The gain is still 300, which an unforced call would skip. The force flag takes each count
    // from 1 to 2.
    cam->ExpoProcAGain(300, true);
    EXPECT_EQ(cam->Count("SetExpoTime"), 2u);
    EXPECT_EQ(cam->Count("SetExpoAGain"), 2u);
    // A gain outside the model's range is written at its end.
    cam->ExpoProcAGain(5000, false);
    // 5000 ends up as 2000. PL_SetExpoAGain refuses such a value with E_INVALIDARG, while this
    // inner step clamps it and writes the limit.
    EXPECT_EQ(cam->sensorGain.load(), 2000);
}

// A value whose write failed must not count as written. If it did, the second call with the same
// 40000 or 400 would be skipped as unchanged and the sensor would keep its old setting.
TEST(HelperExposure, AFailedWriteIsReportedAndWrittenAgainNextTime) {
    Camera cam(fakes::ColourTwoFormatModel());
    cam.OpenAndStart();
    cam->writeResult = E_FAIL;
    EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetExpoTime, 40000), E_FAIL);
    EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetExpoAGain, 400), E_FAIL);
    cam->writeResult = S_OK;
    // Drops the failed attempts from the log, so the entries found below can only come from the
    // second round.
    cam->ClearCalls();
    EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetExpoTime, 40000), S_OK);
    EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetExpoAGain, 400), S_OK);
    EXPECT_EQ(cam->Last("SetExpoTime"), "SetExpoTime 40000");
    EXPECT_EQ(cam->Last("SetExpoAGain"), "SetExpoAGain 400");
}

// An auto-exposure result and a setter on another thread reach the sensor one after the other, so the
// sensor ends with what the context holds. Each case starts the other side while the first side's write is
// under way, and gives it a moment to run into it.
TEST(HelperExposure, AutoExposureAndSetterWritesAreSerialised) {
    // AutoTime changes only the time in the context and passes on the gain it finds there;
    // AutoGain changes both. SetTime goes through the public setters, for the time and then the
    // gain.
    enum class Side { AutoTime, SetTime, AutoGain };
    struct Case {
        Side first, second;
    };
    for (const Case c : {Case{Side::AutoTime, Side::SetTime}, Case{Side::SetTime, Side::AutoTime},
                         Case{Side::AutoGain, Side::SetTime}}) {
        Camera cam(fakes::ColourTwoFormatModel());
        cam.OpenAndStart();
        PLContextBase* ctx = lvxtest::HeldActiveContext(&*cam);
        // Plays one side of the race. It runs on the test thread for the first side and on the
        // second thread for the other, so it touches shared parameters only under the lock or
        // through the helper's calls.
        auto run = [&](Side s) {
            if (s == Side::SetTime) {
                EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetExpoTime, 30000), S_OK);
                EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetExpoAGain, 300), S_OK);
                return;
            }
            // An auto-exposure step's result, as PL_AutoExposure hands it on.
            std::uint16_t gain;
            {
                // The new values are stored and the gain is read back under one lock, so they
                // belong together. The block ends before ExpoProc, which is therefore entered
                // without this thread holding paramMutex.
                std::lock_guard<std::mutex> g(ctx->paramMutex);
                ctx->params.expoTime = 20000;
                if (s == Side::AutoGain) ctx->params.gain = 200;
                gain = ctx->params.gain;
            }
            PLHlperBase::ExpoProc(gain, cam.model.get());
        };
        // The hook below fires on every sensor write, including those of the second thread. The
        // exchange lets just the first write start the other side; without it, each later write
        // would assign over a running std::thread, which terminates the program.
        std::atomic<bool> started{false};
        std::thread second;
        // Signals that the second side has finished, which lets the hook wait for it with a time
        // limit.
        std::promise<void> secondDone;
        auto doneFuture = secondDone.get_future();
        cam->onSensorWrite = [&](const char*, std::uint32_t) {
            if (started.exchange(true)) return;
            second = std::thread([&] {
                run(c.second);
                secondDone.set_value();
            });
            // The wait has to be bounded. When writes are serialised, the second side cannot
            // finish until this write returns, so an open-ended wait would deadlock. When they are
            // not, 100 ms gives the second side time to overtake and leave the sensor and the
            // context apart.
            doneFuture.wait_for(std::chrono::milliseconds(100));
        };
        run(c.first);
        // The second thread uses locals of this loop pass by reference and changes the values
        // compared below, so it must have ended first.
        lvxtest::Join(second, "the second exposure thread to end");
        std::lock_guard<std::mutex> g(ctx->paramMutex);
        // The comparison is with the context and not with fixed numbers, because the rule is
        // agreement between the two and not which side wins.
        EXPECT_EQ(cam->sensorTime.load(), ctx->params.expoTime) << int(c.first);
        EXPECT_EQ(cam->sensorGain.load(), ctx->params.gain) << int(c.first);
    }
}

TEST(HelperExposure, TheRoundedTimeStaysInsideTheModelRange) {
    ScopedDrivers drivers;
    Camera cam(fakes::ColourTwoFormatModel());
    cam.OpenAndStart();
    HelperDrivers().roundExpoTimeToHZ = [](const PLContextBase*, std::uint32_t t) {
        return t > 1000000 ? 0xFFFFFFFFu : 1u; // a rounding that leaves the range either way
    };
    // The rounding turns 3600000000 into 0xFFFFFFFF, which must be cut back to the model maximum.
    EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetExpoTime, 3600000000u), S_OK);
    EXPECT_EQ(cam->sensorTime.load(), 3600000000u);
    // Here 200 is rounded to 1, and the lower limit brings it up to 150.
    EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetExpoTime, 200), S_OK);
    EXPECT_EQ(cam->sensorTime.load(), 150u);
}

TEST(HelperExposure, AutoExposureLimitsTable) {
    Camera cam(fakes::ColourTwoFormatModel());
    cam.OpenAndStart();
    // The model allows 150 to 3600000000 for the time and 100 to 2000 for the gain. The two ends
    // are treated differently: a limit that is too small falls back to the default and not to the
    // minimum, while one that is too large is clamped.
    struct Row {
        std::uint32_t time;
        std::uint16_t gain;
        std::uint32_t wantTime;
        std::uint16_t wantGain;
    } rows[] = {
        {0, 0, 350000, 500},                    // 0 means the defaults
        {100, 50, 350000, 500},                 // below the model minimum: the defaults
        {4000000000u, 3000, 3600000000u, 2000}, // above the maximum: the maximum
        {200000, 800, 200000, 800},
    };
    for (const Row& r : rows) {
        lvxtest::Held(cam, &PLHlperBase::PL_SetAutoExpoMax, r.time, r.gain);
        EXPECT_EQ(cam->aeMaxTime, r.wantTime);
        EXPECT_EQ(cam->aeMaxGain, r.wantGain);
        // The limits are held twice, in the helper and in the active context, and both copies must
        // follow the setter.
        PLContextBase* ctx = lvxtest::HeldActiveContext(&*cam);
        EXPECT_EQ(ctx->aeExpoMax, r.wantTime);
        EXPECT_EQ(ctx->aeGainMax, r.wantGain);
    }
}

TEST(HelperExposure, AutoExposureWritesWhatChangedAndRestartsTheCounter) {
    ScopedDrivers drivers;
    Camera cam(fakes::ColourTwoFormatModel());
    cam.OpenAndStart();
    enableAe(*cam);
    PLContextBase* ctx = lvxtest::HeldActiveContext(&*cam);
    // Enabling leaves the counter at 2, so the 0 expected after the first grab shows that a frame
    // with a change restarted it.
    EXPECT_EQ(aeState(ctx).counter, 2u);
    ExpoCounter counter;
    cam->SetExpoChangedCallback(ExpoCounter::Proc, &counter);
    cam->ClearCalls();
    // These targets are what the replaced auto-exposure driver hands back for the next frames.
    ScopedDrivers::Ae().targetTime = 20000;
    ScopedDrivers::Ae().targetGain = 250;
    EXPECT_EQ(grab(*cam), 1);
    EXPECT_EQ(cam->Last("SetExpoTime"), "SetExpoTime 20000");
    EXPECT_EQ(cam->Last("SetExpoAGain"), "SetExpoAGain 250");
    EXPECT_EQ(aeState(ctx).counter, 0u);
    // Time and gain both changed on this frame, yet the change is reported once per frame and not
    // once per value.
    EXPECT_EQ(counter.calls, 1);
    EXPECT_EQ(ctx->expoCurrent, 20000u);
    // The same values again: nothing is written.
    EXPECT_EQ(grab(*cam), 1);
    // The count still includes the first frame's write, so 1 means that this frame added none.
    EXPECT_EQ(cam->Count("SetExpoTime"), 1u);
    EXPECT_EQ(counter.calls, 1);
    // A user setting between frames is not reported again as an auto-exposure change.
    ScopedDrivers::Ae().targetTime = 0;
    ScopedDrivers::Ae().targetGain = 0;
    EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetExpoTime, 50000), S_OK);
    EXPECT_EQ(grab(*cam), 1);
    // One write came from the first frame and one from the setter. The grab after the setter must
    // add none, or the count would be 3.
    EXPECT_EQ(cam->Count("SetExpoTime"), 2u);
}

TEST(HelperExposure, AStableOneShotRunRaisesItsEventOnce) {
    ScopedDrivers drivers;
    Camera cam(fakes::ColourTwoFormatModel());
    cam.OpenAndStart();
    // The sink gets the address of this vector as its context and appends each event code to it.
    std::vector<std::uint32_t> events;
    cam->SetEventSink(
        [](std::uint32_t e, void* c) { static_cast<std::vector<std::uint32_t>*>(c)->push_back(e); }, &events);
    // Mode 2 is the one-shot run; the other tests enable auto exposure with 1.
    ASSERT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetAutoExpoEnable, 2), S_OK);
    ScopedDrivers::Ae().stableOnce = true;
    grab(*cam);
    // A second frame follows the stable one to show that the event is not raised again.
    grab(*cam);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], PL_EVENT_AUTOEXPO);
}

TEST(HelperExposure, TriggerModeAndReadErrorsSkipAutoExposure) {
    ScopedDrivers drivers;
    Camera cam(fakes::ColourTwoFormatModel());
    cam.OpenAndStart();
    enableAe(*cam);
    cam->triggerMode = true;
    // In trigger mode the frame is still delivered, hence 1; only the auto-exposure run is left
    // out.
    EXPECT_EQ(grab(*cam), 1);
    EXPECT_EQ(ScopedDrivers::Log().aeRuns.load(), 0);
    cam->triggerMode = false;
    // Each scripted read is passed on unchanged as the result of one grab, and none of them may
    // lead to a measurement.
    cam->ScriptReads({0, -3, -4});
    EXPECT_EQ(grab(*cam), 0);
    EXPECT_EQ(grab(*cam), -3);
    EXPECT_EQ(grab(*cam), -4);
    EXPECT_EQ(ScopedDrivers::Log().aeRuns.load(), 0);
    // With the script used up, a normal frame arrives and auto exposure runs. This proves that it
    // was enabled all along and that the zeros above came from the skipped frames.
    EXPECT_EQ(grab(*cam), 1);
    EXPECT_EQ(ScopedDrivers::Log().aeRuns.load(), 1);
}

TEST(HelperExposure, AnUpsideDownFrameIsMeasuredFromTheOtherEnd) {
    ScopedDrivers drivers;
    Camera cam(fakes::ColourTwoFormatModel());
    cam.OpenAndStart();
    enableAe(*cam);
    std::vector<std::uint8_t> buffer(64 * 48 * 2 + PL_FRAME_TRAILER_SLACK);
    FrontBufferSlot slot;
    slot.buffer = slot.data = buffer.data();
    slot.bufferBytes = static_cast<std::uint32_t>(buffer.size());
    // The rectangle spans rows 10 to 20 of a frame 48 rows high. Mirrored top to bottom, it
    // becomes rows 28 to 38: the old bottom gives the new top, 48 - 20, and the old top gives the
    // new bottom, 48 - 10.
    slot.roi = {0, 10, 32, 20};
    slot.dataRect = {0, 10, 32, 20};
    ASSERT_EQ(lvxtest::StreamAutoExposure(cam, &slot, nullptr), 1);
    EXPECT_EQ(slot.roiValid, 1);
    ASSERT_TRUE(ScopedDrivers::Log().lastAeHadRect);
    EXPECT_EQ(ScopedDrivers::Log().lastAeRect.top, 48 - 20);
    EXPECT_EQ(ScopedDrivers::Log().lastAeRect.bottom, 48 - 10);
    // Without the flip the rows are used as given, so the top is 10 again.
    cam->upsideDown = 0;
    lvxtest::StreamAutoExposure(cam, &slot, nullptr);
    EXPECT_EQ(ScopedDrivers::Log().lastAeRect.top, 10);
    // Without a region of interest no rectangle is used.
    slot.roi = {};
    lvxtest::StreamAutoExposure(cam, &slot, nullptr);
    // The test clears only roi and does not touch dataRect, so the region of interest alone
    // decides whether a rectangle is used.
    EXPECT_EQ(slot.roiValid, 0);
    EXPECT_FALSE(ScopedDrivers::Log().lastAeHadRect);
}

// Defect repair on the grabber's frames and on stills, by the table of the resolution: on a bin/skip model
// resolution i > 0 has table 2i when skipping and 2i - 1 when binning. Each table lists one pixel of its
// own, and every frame carries all three hot: only the table in force repairs its pixel.
TEST(HelperExposure, DefectTableOfTheResolutionAndReadoutRepairsFramesAndStills) {
    Camera cam(fakes::ColourTwoFormatModel()); // bin/skip, resolutions 64 x 48 and 32 x 24
    cam.Open();
    // Each pair is x, then y. All three positions fit inside 32 x 24, so the same pixels exist at
    // both resolutions.
    const std::uint32_t hot[3][2] = {{10, 10}, {6, 8}, {12, 6}}; // the pixel of table 0, 1, 2
    std::vector<pltest::DefectTableSpec> specs;
    for (const auto& p : hot)
        specs.push_back({1, {{0, 0, {static_cast<std::uint8_t>(p[1])}, {static_cast<std::uint8_t>(p[0])}}}});
    const auto block = pltest::defectBlock(pltest::defectTableData(specs));
    // Two resolutions need three tables: table 0 for the full frame, and tables 1 and 2 for
    // resolution 1 when binning and when skipping.
    cam->defects = std::make_unique<DefectTables>(3);
    cam->defects->OnReadDefect(block.data(), static_cast<std::uint32_t>(block.size()));
    for (const auto& p : hot)
        cam->hotPixels.push_back({p[0], p[1]});

    std::vector<std::uint8_t> buffer(64 * 48 * 2 + PL_FRAME_TRAILER_SLACK), still(64 * 48);
    // Which of the three pixels a frame of width w came out with repaired (the frame's flat value, as at
    // pixel (1, 1)).
    auto repaired = [&](const std::uint8_t* f, std::uint32_t w) {
        // Gives one character per table: 1 for a repaired pixel, 0 for one still at 255, and a
        // question mark for any other value. The last can match no expected string, so a wrong
        // repair value fails the test as well.
        std::string s;
        for (const auto& p : hot)
            s += f[p[1] * w + p[0]] == f[w + 1] ? '1' : (f[p[1] * w + p[0]] == 255 ? '0' : '?');
        return s;
    };
    auto frame = [&] {
        FrontBufferSlot slot;
        slot.buffer = slot.data = buffer.data();
        slot.bufferBytes = static_cast<std::uint32_t>(buffer.size());
        EXPECT_EQ(lvxtest::StreamAutoExposure(cam, &slot, nullptr), 1);
        return repaired(slot.data, cam->frameWidth);
    };
    // Asks for the still at the resolution's own size, so the width used to index the result is
    // also the row length of the frame.
    auto stillOf = [&](std::uint32_t resolution) {
        const std::uint32_t w = cam->model->res[resolution].width, h = cam->model->res[resolution].height;
        PLStillResult r;
        lvxtest::StreamGrabStillFrame(cam, &r, still.data(), still.size(), nullptr, 0, false, nullptr, w, h,
                                      w, h, resolution);
        EXPECT_EQ(r.status, 1);
        return repaired(still.data(), w);
    };
    struct Case {
        std::uint8_t resolution;
        std::uint32_t skip;
        const char* repaired; // tables 0, 1, 2
    };
    // Resolution 1 uses table 2 x 1 = 2 when skipping and 2 x 1 - 1 = 1 when binning. Resolution 0
    // uses table 0 either way, so its two rows expect the same result.
    for (const Case c : {Case{1, 1, "001"}, Case{1, 0, "010"}, Case{0, 1, "100"}, Case{0, 0, "100"}}) {
        // The readout mode is set before the start, so the stream begins with the table that
        // belongs to it.
        cam->skip = c.skip;
        cam.Start(c.resolution);
        EXPECT_EQ(frame(), c.repaired) << "frame, resolution " << int{c.resolution} << " skip " << c.skip;
        EXPECT_EQ(stillOf(c.resolution), c.repaired)
            << "still, resolution " << int{c.resolution} << " skip " << c.skip;
    }
}

TEST(HelperExposure, StillGrabResults) {
    ScopedDrivers drivers;
    plat::VirtualClock clock;
    plat::ScopedClock useClock(clock);
    Camera cam(fakes::ColourTwoFormatModel());
    cam.OpenAndStart();
    std::vector<std::uint8_t> out(64 * 48 * 4, 0);
    // The same result object serves every grab below, so each call has to replace what the one
    // before left in it.
    PLStillResult r;

    plat::Event abort(true, true);
    cam->ScriptReads({0, 0});
    lvxtest::StreamGrabStillFrame(cam, &r, out.data(), out.size(), nullptr, 0, false, &abort, 64, 48, 64, 48,
                                  0);
    // The abort has a code of its own, -2, which sets it apart from an empty read and from a read
    // error.
    EXPECT_EQ(r.status, -2);

    // The empty read does not end the grab; it reads on, and the error that follows becomes the
    // status.
    cam->ScriptReads({0, -3});
    lvxtest::StreamGrabStillFrame(cam, &r, out.data(), out.size(), nullptr, 0, false, nullptr, 64, 48, 64, 48,
                                  0);
    EXPECT_EQ(r.status, -3);
    EXPECT_EQ(r.pixelFormat, 0);

    // Unprocessed: the raw frame is copied.
    lvxtest::Held(cam, &PLHlperBase::PL_SetExpoTime, 20000);
    lvxtest::StreamGrabStillFrame(cam, &r, out.data(), out.size(), nullptr, 0, false, nullptr, 64, 48, 64, 48,
                                  0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.flags, FRAME_FLAG_SEQUENCE | FRAME_FLAG_TIMESTAMP);
    EXPECT_EQ(r.sequence, cam->sequence.load());
    EXPECT_EQ(out[100], 80); // 40 x 20000 us x 100 % / (100 x 10000)

    // Processed: the still driver renders it; the raw copy gets the frame.
    std::vector<std::uint8_t> rawCopy(64 * 48, 0);
    lvxtest::StreamGrabStillFrame(cam, &r, out.data(), out.size(), rawCopy.data(), rawCopy.size(), true,
                                  nullptr, 64, 48, 64, 48, 0);
    EXPECT_EQ(r.status, 1);
    // The marker 0xAB is the replaced still driver's output, while the raw copy keeps the sensor
    // value 80. The two buffers must not receive each other's data.
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_EQ(rawCopy[10], 80);
    EXPECT_EQ(ScopedDrivers::Log().all().back(), "still8 64x48 64x48");

    // Buffers too small for the frame are not written.
    std::vector<std::uint8_t> small(100, 0x11);
    // The frame needs 64 x 48 = 3072 bytes, far more than the 100 given. The fill value 0x11 shows
    // whether anything was written before the size was refused.
    lvxtest::StreamGrabStillFrame(cam, &r, small.data(), small.size(), nullptr, 0, false, nullptr, 64, 48, 64,
                                  48, 0);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(small[0], 0x11);
    // Now the output is large enough and only the raw copy is too small; that alone must refuse
    // the still.
    lvxtest::StreamGrabStillFrame(cam, &r, out.data(), out.size(), small.data(), small.size(), true, nullptr,
                                  64, 48, 64, 48, 0);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(small[0], 0x11);
    // A frame larger than the still buffer is refused as well.
    lvxtest::StreamGrabStillFrame(cam, &r, out.data(), out.size(), nullptr, 0, false, nullptr, 640, 480, 640,
                                  480, 0);
    // 640 x 480 needs 307200 bytes and the buffer has 12288. Only success is ruled out here; the
    // exact code is left open.
    EXPECT_NE(r.status, 1);
}

// A processed still that nothing rendered is no frame: status 0 without frame information, never a
// negative code (which would end the stream).
TEST(HelperExposure, AStillThatIsNotRenderedReportsNoFrame) {
    struct Case {
        const char* name;
        // Each case sets just one of these flags, so the three ways to end up without a rendered
        // still are tested apart.
        bool driverFails, noDriver, noMatchingContext;
    } cases[] = {{"the still driver fails", true, false, false},
                 {"no still driver", false, true, false},
                 {"no context for the format", false, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Created inside the loop so that each case has its own driver scope.
        ScopedDrivers drivers;
        if (c.driverFails)
            HelperDrivers().renderStill8 = [](PLContext8*, std::uint8_t*, std::uint8_t*, std::int32_t,
                                              std::int32_t, std::int32_t, std::int32_t) { return false; };
        if (c.noDriver) HelperDrivers().renderStill8 = nullptr;
        Camera cam(fakes::ColourTwoFormatModel());
        cam.OpenAndStart(); // the 8-bit context only
        // Only the 8-bit context was opened, so with format 2 there is no context that could
        // render the still.
        if (c.noMatchingContext) cam->pixelFormat = 2;
        std::vector<std::uint8_t> out(64 * 48 * 4, 0x5A);
        PLStillResult r;
        lvxtest::StreamGrabStillFrame(cam, &r, out.data(), out.size(), nullptr, 0, true, nullptr, 64, 48, 64,
                                      48, 0);
        EXPECT_EQ(r.status, 0);
        // Flags and sequence stay 0 although a frame was read, and the untouched 0x5A shows that
        // no partial picture was left in the output.
        EXPECT_EQ(r.flags, 0u);
        EXPECT_EQ(r.sequence, 0u);
        EXPECT_EQ(out[0], 0x5A);
    }
}

TEST(HelperExposure, PreciseValueTable) {
    // With a range of 1 to 100 a value of 0 yields 90. A minimum or maximum of 0 yields 0 whatever
    // the value is. Otherwise the value is clamped: 5 becomes 10, 500 becomes 100 and 42 stays.
    struct Row {
        std::uint32_t min, max, value, want;
    } rows[] = {
        {1, 100, 0, 90},  {1, 0, 50, 0},       {0, 100, 50, 0},
        {10, 100, 5, 10}, {10, 100, 500, 100}, {10, 100, 42, 42},
    };
    for (const Row& r : rows) {
        fakes::FakeOptions o;
        o.preciseAsIs = true;
        o.preciseMin = r.min;
        o.preciseMax = r.max;
        Camera cam(fakes::CooledModel(), o);
        EXPECT_EQ(cam->FixPrecise(r.value), r.want) << r.min << " " << r.max << " " << r.value;
    }
    fakes::FakeOptions o;
    o.preciseMin = 10;
    o.preciseMax = 100;
    Camera cam(fakes::CooledModel(), o);
    cam.OpenAndStart();
    // Leaves only the write caused by SetPrecise in the count below.
    cam->ClearCalls();
    lvxtest::Held(cam, &PLHlperBase::SetPrecise, 1000);
    EXPECT_EQ(cam->precise, 100u);
    EXPECT_EQ(cam->Count("SetExpoTime"), 1u); // the time is written again, forced
}

TEST(HelperExposure, AutoExposureDrivesTheSensorToTheTarget) {
    Camera cam(fakes::ColourTwoFormatModel());
    cam->scene = 40.0; // 40 at 10 ms and 100 %
    cam.OpenAndStart();
    // Fixes the starting point: 10000 us and 100 % give a brightness of 40. Reaching 120 takes
    // three times the light, about 30000 us, which is well inside the default limit of 350000 and
    // needs no gain.
    ASSERT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetExpoTime, 10000), S_OK);
    ASSERT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetExpoAGain, 100), S_OK);
    enableAe(*cam);
    std::vector<std::uint8_t> buffer(64 * 48 * 2 + PL_FRAME_TRAILER_SLACK);
    FrontBufferSlot slot;
    slot.buffer = slot.data = buffer.data();
    slot.bufferBytes = static_cast<std::uint32_t>(buffer.size());
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(lvxtest::StreamAutoExposure(cam, &slot, nullptr), 1);
    // Samples the pixel at column 32 of row 24, the middle of the frame, at one byte per pixel.
    const int brightness = buffer[64 * 24 + 32];
    EXPECT_NEAR(brightness, 120, 15) << cam->sensorTime.load() << " us, " << cam->sensorGain.load() << " %";
    // The brightness came from the time, inside the auto-exposure limits, before any gain.
    EXPECT_LE(cam->sensorTime.load(), cam->aeMaxTime);
    EXPECT_EQ(cam->sensorGain.load(), 100);

    // A darker scene: the time reaches its auto-exposure limit and the gain makes up the rest.
    cam->scene = 1.0;
    // At the time limit of 350000 us this scene gives only about 35, so the gain has to rise to
    // somewhere near 340 %, still below its limit.
    for (int i = 0; i < 400; ++i)
        ASSERT_EQ(lvxtest::StreamAutoExposure(cam, &slot, nullptr), 1);
    EXPECT_EQ(cam->sensorTime.load(), cam->aeMaxTime);
    EXPECT_GT(cam->sensorGain.load(), 100);
}

TEST(HelperExposure, TimesAreRoundedToTheLightPeriod) {
    Camera cam(fakes::ColourTwoFormatModel());
    cam.OpenAndStart();
    ASSERT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetAutoExpoEnable, 0), S_OK);
    // Mode 1 rounds to the nearest multiple of 10000 us, so 26000 goes up and 24000 goes down.
    // Mode 0 uses 8333.3 us: 20000 is 2.4 periods, and two periods make 16666. Mode 2 leaves the
    // time alone.
    struct Row {
        std::uint32_t mode, time, want;
    } rows[] = {
        {1, 26000, 30000},
        {1, 24000, 20000},
        {0, 20000, 16666},
        {2, 26000, 26000},
        {1, 3600000000u, 3600000000u},
    };
    for (const Row& r : rows) {
        // The mode goes first, because the time is rounded by the mode in force when it is set.
        ASSERT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetLightFrquency, r.mode), S_OK);
        ASSERT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetExpoTime, r.time), S_OK);
        // The period of mode 0 is not a whole number of microseconds, so a difference of 1 is
        // accepted.
        EXPECT_NEAR(double(cam->sensorTime.load()), double(r.want), 1.0) << r.mode << " " << r.time;
    }
    // A change of the light mode rewrites the time while auto exposure is off.
    ASSERT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetLightFrquency, 1), S_OK);
    ASSERT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetExpoTime, 26000), S_OK);
    ASSERT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetLightFrquency, 2), S_OK);
    // Mode 1 had rounded 26000 to 30000 on the sensor. Getting 26000 back shows that the requested
    // time is kept and rounded afresh; rewriting the rounded value would give 30000.
    EXPECT_EQ(cam->sensorTime.load(), 26000u);
    EXPECT_EQ(lvxtest::Held(cam, &PLHlperBase::PL_SetLightFrquency, 3), E_INVALIDARG);
}
