// The stream session's hand-over of a frame to a still in trigger mode: one still awaits at a time, the
// grabber hands a frame only to a still that awaits one (one frame per still), and the still's wait ends on
// the frame, the stop, the stream's end or its caller's abort, keeping a frame handed over as it ended.
#include "camera/stream_session.h"
#include "pipeline/helper/front_buffer_slot.h"
#include "platform/locks.h"
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

TEST(StreamSessionHandOver, OneStillAtATimeTakesTheNextFrame) {
    StreamSession s;
    {
        const plat::LockGuard<StreamSession::ControlMutex> control(s.Control());
        s.Begin();
    }
    FrontBufferSlot a{}, b{};
    plat::Event stop(true, false);
    EXPECT_FALSE(s.HandToStill(&a)) << "no still awaits: the frame goes to the preview";
    EXPECT_FALSE(s.StillAwaitsFrame());
    ASSERT_TRUE(s.AwaitStillFrame());
    EXPECT_TRUE(s.StillAwaitsFrame());
    EXPECT_FALSE(s.AwaitStillFrame()) << "a second still while one awaits";
    // The grabber hands its frame over while the still waits.
    std::thread grabber([&] { EXPECT_TRUE(s.HandToStill(&a)); });
    EXPECT_EQ(s.TakeStillFrame(&stop, nullptr), &a);
    grabber.join();
    EXPECT_FALSE(s.StillAwaitsFrame());
    EXPECT_FALSE(s.HandToStill(&b)) << "the still has its frame: the next one goes to the preview";
    // The next still awaits afresh.
    ASSERT_TRUE(s.AwaitStillFrame());
    EXPECT_TRUE(s.HandToStill(&b));
    EXPECT_FALSE(s.HandToStill(&a)) << "one frame per still";
    EXPECT_EQ(s.TakeStillFrame(&stop, nullptr), &b);
}

TEST(StreamSessionHandOver, TheWaitEndsOnTheStopTheStreamsEndOrTheAbort) {
    enum class End { Stop, StreamEnd, Abort };
    const char* names[] = {"stop", "stream's end", "abort"};
    for (End end : {End::Stop, End::StreamEnd, End::Abort}) {
        for (bool handed : {false, true}) {
            SCOPED_TRACE(std::string(names[static_cast<int>(end)]) + (handed ? ", a frame handed over" : ""));
            StreamSession s;
            {
                const plat::LockGuard<StreamSession::ControlMutex> control(s.Control());
                s.Prepare();
                s.Begin();
            }
            plat::Event stop(true, false), abort(true, false);
            FrontBufferSlot a{};
            ASSERT_TRUE(s.AwaitStillFrame());
            if (handed) {
                ASSERT_TRUE(s.HandToStill(&a));
            }
            std::thread ender([&] {
                if (end == End::Stop) stop.set();
                if (end == End::StreamEnd) s.EndWithResult(-3);
                if (end == End::Abort) abort.set();
            });
            EXPECT_EQ(s.TakeStillFrame(&stop, &abort), handed ? &a : nullptr);
            ender.join();
            EXPECT_FALSE(s.StillAwaitsFrame());
            EXPECT_FALSE(s.HandToStill(&a)) << "a frame after the still left goes to the preview";
        }
    }
}

} // namespace
