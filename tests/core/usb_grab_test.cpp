// Bulk frame reads from the simulated camera: layouts, restarts, every result code and device removal.
#include "core/runtime/log.h"
#include "core/runtime/module_globals.h"
#include "tests/core/usb_fixture.h"

#include <atomic>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

namespace {

using namespace usbtest;

// Runs CUsb::UsbGrabFrame against a simulated camera and checks the result code, the bytes
// delivered, the counters and that no read stays pending. A test takes a streaming camera of known
// frame size, builds a CUsb on its id and calls OpenStreaming, without which a grab is refused.
// Faults are set on the camera for the next grab to meet. Sleeps in the driver move the virtual
// clock themselves, while waits on a stalled camera run out through a TimeDriver. Grabs that must
// be interrupted or watched run on a second thread.
class GrabTest : public UsbTest {
  protected:
    // A camera streaming frames of `frameBytes` (8-bit mono, 68-byte trailer where it fits).
    sim::SimCamera& streamingCamera(std::uint32_t frameBytes,
                                    sim::Backend backend = sim::Backend::KernelDriver) {
        sim::SimCamera& cam = addCamera(sim::Board::SonyCmos, backend);
        sim::FrameFormat f;
        f.bayer = 4;
        // With a height of 1, the width takes what the trailer leaves and the frame totals
        // frameBytes exactly: 0x1000 gives 4028 pixels plus 68 bytes, and 68 gives a trailer with
        // no image.
        f.trailer = frameBytes >= 68 ? 68 : 0;
        f.width = frameBytes - f.trailer;
        f.height = 1;
        cam.setFrameFormat(f);
        cam.setStreaming(true);
        return cam;
    }
    // Builds the reference from the camera's current format, so the format must not change between
    // grab and comparison. The eight bytes zeroed here must stay the same ones that clearTick
    // zeroes in the received frame.
    static std::vector<std::uint8_t> expectedFrame(const sim::SimCamera& cam, std::uint32_t seq) {
        std::vector<std::uint8_t> f = sim::MakeFrame(cam.frameFormat(), seq, 0);
        if (f.size() >= 68) std::memset(f.data() + f.size() - 12, 0, 8); // the tick is not compared
        return f;
    }
    static std::uint32_t sequenceOf(const std::vector<std::uint8_t>& frame) {
        std::uint32_t s;
        std::memcpy(&s, frame.data() + frame.size() - 20, 4);
        return s;
    }
    static void clearTick(std::vector<std::uint8_t>& frame) {
        if (frame.size() >= 68) std::memset(frame.data() + frame.size() - 12, 0, 8);
    }
    plat::Event stop{true, false};
};

TEST_F(GrabTest, FramesOfSeveralSizes) {
    const std::uint32_t P = 0x1000;
    // A frame takes size / P + 1 reads. 5 * P / 2 is 10240 bytes: two full packets and one of
    // 2048. A whole multiple of P still needs one more read, so P takes two and 3 * P takes four.
    struct Case {
        std::uint32_t frame;
        std::uint32_t reads; // reads one frame takes
    } cases[] = {{3 * P, 4}, {5 * P / 2, 3}, {P - 1, 1}, {P + 1, 2}, {P, 2}, {68, 1}};
    if (getenv("LVX_DBG")) g_optionFlags = 0x8300;
    for (sim::Backend backend : {sim::Backend::KernelDriver, sim::Backend::WinUsb}) {
        for (const Case& c : cases) {
            // A new camera for each case starts its sequence at 0, so the k-th grab can be
            // compared with expectedFrame(cam, k).
            sim::SimCamera& cam = streamingCamera(c.frame, backend);
            CUsb dev(&resolution, P, 1, model.info(), cam.id().c_str());
            ASSERT_EQ(dev.OpenStreaming(), S_OK);
            for (std::uint32_t k = 0; k < 3; ++k) {
                std::vector<std::uint8_t> frame(c.frame, 0xAA);
                const std::uint32_t before = cam.readsSubmitted();
                ASSERT_EQ(dev.UsbGrabFrame(frame.data(), &stop, P, c.frame, 3000), kGrabFrame) << c.frame;
                EXPECT_EQ(cam.readsSubmitted() - before, c.reads) << c.frame;
                clearTick(frame);
                EXPECT_EQ(frame, expectedFrame(cam, k)) << c.frame << " frame " << k;
            }
            EXPECT_EQ(cam.readsPending(), 0u);
            EXPECT_EQ(dev.badPacketCount.load(), 0u);
            // The extra read after a whole number of packets is not counted as a packet: 3 * P
            // takes four reads a frame but adds three, giving 9 after three frames.
            const std::uint32_t dataReads = c.frame % P == 0 ? c.reads - 1 : c.reads;
            EXPECT_EQ(dev.packetCount.load(), 3 * dataReads) << c.frame;
        }
    }
}

// A packet of the wrong length drops the frame and starts the reading again, once per call. The
// counters run on across calls, so the second grab's one retry and two bad packets give 2 and 3.
TEST_F(GrabTest, WrongLengthRestartsTheFrameOnce) {
    const std::uint32_t P = 0x1000;
    sim::SimCamera& cam = streamingCamera(3 * P + 100);
    CUsb dev(&resolution, P, 1, model.info(), cam.id().c_str());
    ASSERT_EQ(dev.OpenStreaming(), S_OK);
    std::vector<std::uint8_t> frame(3 * P + 100);
    // The second packet of the first frame is short; the device starts the next frame.
    cam.injectPacketLength(1, 512);
    EXPECT_EQ(dev.UsbGrabFrame(frame.data(), &stop, P, 3 * P + 100, 3000), kGrabFrame);
    // Frame 0 lost its second packet and is not patched up; the buffer holds the whole of the
    // frame after it.
    EXPECT_EQ(sequenceOf(frame), 1u);
    EXPECT_EQ(dev.retryCount.load(), 1u);
    EXPECT_EQ(dev.badPacketCount.load(), 1u);

    // Two bad packets in one call: the retry is used up and the frame given up.
    cam.injectPacketLength(0, 100);
    cam.injectPacketLength(1, 200);
    EXPECT_EQ(dev.UsbGrabFrame(frame.data(), &stop, P, 3 * P + 100, 3000), kGrabNone);
    EXPECT_EQ(dev.retryCount.load(), 2u);
    EXPECT_EQ(dev.badPacketCount.load(), 3u);
    EXPECT_EQ(cam.readsPending(), 0u);
    // The stream goes on.
    EXPECT_EQ(dev.UsbGrabFrame(frame.data(), &stop, P, 3 * P + 100, 3000), kGrabFrame);
}

TEST_F(GrabTest, StopEventEndsTheReadWithNothingPending) {
    const std::uint32_t P = 0x1000;
    sim::SimCamera& cam = streamingCamera(4 * P);
    CUsb dev(&resolution, P, 1, model.info(), cam.id().c_str());
    ASSERT_EQ(dev.OpenStreaming(), S_OK);
    // Set before the grab starts: at most two of the five reads can complete, so the call is
    // certain to be waiting when the stop comes.
    cam.stallAfter(2);
    std::vector<std::uint8_t> frame(4 * P);
    auto result =
        std::async(std::launch::async, [&] { return dev.UsbGrabFrame(frame.data(), &stop, P, 4 * P, 3000); });
    while (cam.readsPending() < 2)
        std::this_thread::yield();
    stop.set();
    EXPECT_EQ(result.get(), kGrabStopped);
    EXPECT_EQ(cam.readsPending(), 0u);
    EXPECT_GE(cam.aborts(), 1u);
}

TEST_F(GrabTest, NoPacketTimeoutOutsideTriggerMode) {
    const std::uint32_t P = 0x1000;
    sim::SimCamera& cam = streamingCamera(2 * P);
    CUsb dev(&resolution, P, 1, model.info(), cam.id().c_str());
    ASSERT_EQ(dev.OpenStreaming(), S_OK);
    cam.stall(true);
    // Well below the 3000 ms given to the grab, so the result and the time spent show which of the
    // two limits ended the call.
    dev.noPacketTimeout = 500;
    std::vector<std::uint8_t> frame(2 * P);
    {
        // Without the driver the virtual clock would stand still and the stalled grab would not
        // time out. Leaving the block joins its thread before the camera is examined.
        TimeDriver time(clock);
        const std::uint64_t t0 = clock.now();
        EXPECT_EQ(dev.UsbGrabFrame(frame.data(), &stop, P, 2 * P, 3000), kGrabNoPacket);
        const std::uint64_t spent = clock.now() - t0;
        EXPECT_GE(spent, 550u); // 500 ms, then the pipe reset with its sleeps
    }
    EXPECT_EQ(cam.readsPending(), 0u);
    EXPECT_GE(cam.resets(), 1u);

    // In trigger mode the whole timeout runs and the frame is given up.
    dev.triggerMode = 1;
    {
        TimeDriver time(clock);
        const std::uint64_t t0 = clock.now();
        // noPacketTimeout is still 500 here; trigger mode must ignore it, as an untriggered camera
        // has nothing to send.
        EXPECT_EQ(dev.UsbGrabFrame(frame.data(), &stop, P, 2 * P, 3000), kGrabNone);
        EXPECT_GE(clock.now() - t0, 3000u);
    }
    EXPECT_EQ(cam.readsPending(), 0u);
}

// Error code, back end, budget and tolerance decide the result together. For error 31 the kernel
// back end checks whether the device is still there, while WinUSB takes it as gone even with the
// tolerance on. A recoverable error costs the frame and gives kGrabNone. With the budget at 0 it
// gives kGrabFailed, or kGrabTolerated where the tolerance accepts it.
TEST_F(GrabTest, ResultCodesOfTransferErrors) {
    const std::uint32_t P = 0x1000;
    struct Case {
        const char* name;
        std::uint32_t error;
        bool remove;
        std::int32_t budget; // error recoveries left before the call
        std::uint8_t tolerance;
        sim::Backend backend;
        int expected;
    } cases[] = {
        {"aborted read", 995, false, 5, 0, sim::Backend::KernelDriver, kGrabNone},
        {"device removed", 31, true, 5, 0, sim::Backend::KernelDriver, kGrabGone},
        {"error 31, device still there", 31, false, 5, 0, sim::Backend::KernelDriver, kGrabNone},
        {"error 31 on WinUSB", 31, false, 5, 0, sim::Backend::WinUsb, kGrabGone},
        {"other error, recovery left", 1167, false, 5, 0, sim::Backend::KernelDriver, kGrabNone},
        {"recoveries used up", 1167, false, 0, 0, sim::Backend::KernelDriver, kGrabFailed},
        {"tolerated", 31, false, 0, 1, sim::Backend::KernelDriver, kGrabTolerated},
        {"not tolerated on WinUSB", 31, false, 0, 1, sim::Backend::WinUsb, kGrabGone},
    };
    for (const Case& c : cases) {
        sim::SimCamera& cam = streamingCamera(2 * P, c.backend);
        CUsb dev(&resolution, P, 1, model.info(), cam.id().c_str());
        ASSERT_EQ(dev.OpenStreaming(), S_OK);
        dev.grabErrorBudget = c.budget;
        dev.grabErrorTolerance = c.tolerance;
        cam.failReads(1, c.error);
        if (c.remove) cam.remove();
        std::vector<std::uint8_t> frame(2 * P);
        EXPECT_EQ(dev.UsbGrabFrame(frame.data(), &stop, P, 2 * P, 3000), c.expected) << c.name;
        EXPECT_EQ(cam.readsPending(), 0u) << c.name;
        // One read was made to fail, so a second grab can succeed. After error 1167 the budget has
        // gone from 5 to 4 and must be back at 5.
        if (c.expected == kGrabNone) {
            // The pipe was recovered: the next frame arrives, and a good read refills the budget.
            EXPECT_EQ(dev.UsbGrabFrame(frame.data(), &stop, P, 2 * P, 3000), kGrabFrame) << c.name;
            EXPECT_EQ(dev.grabErrorBudget, 5) << c.name;
        }
    }
}

// The application switches the tolerance on and off while the grabber meets one driver failure after another,
// each put to the tolerance: the grabber reads the switch without a data race (run under ThreadSanitizer).
TEST_F(GrabTest, ToleranceSwitchedWhileGrabsFail) {
    const std::uint32_t P = 0x1000;
    sim::SimCamera& cam = streamingCamera(2 * P);
    CUsb dev(&resolution, P, 1, model.info(), cam.id().c_str());
    ASSERT_EQ(dev.OpenStreaming(), S_OK);
    constexpr int kGrabs = 200;
    std::vector<int> results;
    std::atomic<bool> grabbing{false};
    std::thread grabber([&] {
        std::vector<std::uint8_t> frame(2 * P);
        grabbing = true;
        for (int k = 0; k < kGrabs; ++k) {
            dev.grabErrorBudget = 0; // no recovery left: the failure is put to the tolerance
            cam.failReads(1, plat::kErrorGenFailure);
            results.push_back(dev.UsbGrabFrame(frame.data(), &stop, P, 2 * P, 3000));
        }
    });
    while (!grabbing)
        std::this_thread::yield();
    // As EnableGrabErrorTolerance and DisableGrabErrorTolerance do, one after the other.
    for (int k = 0; k < kGrabs; ++k)
        dev.grabErrorTolerance = k % 2 == 0 ? 1 : 0;
    lvxtest::Join(grabber, "the failing grabs to end");
    ASSERT_EQ(results.size(), static_cast<std::size_t>(kGrabs));
    // Either answer is right: it depends on the switch at the moment it was read and on the 30
    // second spacing of tolerated errors. Reading results needs no lock after the join.
    for (int r : results)
        EXPECT_TRUE(r == kGrabFailed || r == kGrabTolerated) << r;
    EXPECT_EQ(cam.readsPending(), 0u);
}

TEST_F(GrabTest, SubmitFailureIsAnIoError) {
    const std::uint32_t P = 0x1000;
    sim::SimCamera& cam = streamingCamera(2 * P);
    CUsb dev(&resolution, P, 1, model.info(), cam.id().c_str());
    ASSERT_EQ(dev.OpenStreaming(), S_OK);
    // The read is refused at submission instead of failing on completion. That too costs one of
    // the 5 recoveries and the frame, but not the stream.
    cam.failSubmits(1, 1167);
    std::vector<std::uint8_t> frame(2 * P);
    EXPECT_EQ(dev.UsbGrabFrame(frame.data(), &stop, P, 2 * P, 3000), kGrabNone);
    EXPECT_EQ(dev.grabErrorBudget, 4);
    EXPECT_EQ(cam.readsPending(), 0u);
    EXPECT_EQ(dev.UsbGrabFrame(frame.data(), &stop, P, 2 * P, 3000), kGrabFrame);
}

TEST_F(GrabTest, DeviceRemovedMidFrame) {
    const std::uint32_t P = 0x1000;
    sim::SimCamera& cam = streamingCamera(6 * P);
    CUsb dev(&resolution, P, 1, model.info(), cam.id().c_str());
    ASSERT_EQ(dev.OpenStreaming(), S_OK);
    // The frame takes seven reads and three may complete, so once five are submitted at least two
    // are still outstanding when the device goes.
    cam.stallAfter(3);
    std::vector<std::uint8_t> frame(6 * P);
    auto result =
        std::async(std::launch::async, [&] { return dev.UsbGrabFrame(frame.data(), &stop, P, 6 * P, 3000); });
    while (cam.readsSubmitted() < 5)
        std::this_thread::yield();
    cam.remove();
    EXPECT_EQ(result.get(), kGrabGone);
    EXPECT_EQ(cam.readsPending(), 0u);
    EXPECT_EQ(dev.gone.load(), 1);
    // Every later read reports the same at once.
    EXPECT_EQ(dev.UsbGrabFrame(frame.data(), &stop, P, 6 * P, 3000), kGrabGone);
    dev.CloseUSB();
}

TEST_F(GrabTest, CloseWhileReadsAreStalledFreesNothingInUse) {
    const std::uint32_t P = 0x1000;
    sim::SimCamera& cam = streamingCamera(3 * P);
    auto dev = std::make_unique<CUsb>(&resolution, P, 1, model.info(), cam.id().c_str());
    ASSERT_EQ(dev->OpenStreaming(), S_OK);
    cam.stall(true);
    dev->noPacketTimeout = 100;
    std::vector<std::uint8_t> frame(3 * P);
    {
        TimeDriver time(clock);
        EXPECT_EQ(dev->UsbGrabFrame(frame.data(), &stop, P, 3 * P, 3000), kGrabNoPacket);
    }
    // The timed-out call must have taken its reads back by now, because one still pending would
    // complete into memory that the destructor frees.
    EXPECT_EQ(cam.readsPending(), 0u);
    dev.reset(); // AddressSanitizer would report a completion into freed slots
    EXPECT_FALSE(cam.isOpen());
}

TEST_F(GrabTest, RefusesReadsLargerThanItsBuffers) {
    const std::uint32_t P = 0x1000;
    sim::SimCamera& cam = streamingCamera(2 * P);
    CUsb dev(&resolution, P, 1, model.info(), cam.id().c_str());
    std::vector<std::uint8_t> frame(4 * P);
    EXPECT_EQ(dev.UsbGrabFrame(frame.data(), &stop, P, 2 * P, 3000), kGrabFailed); // not open
    ASSERT_EQ(dev.OpenStreaming(), S_OK);
    EXPECT_EQ(dev.UsbGrabFrame(frame.data(), &stop, 2 * P, 2 * P, 3000), kGrabFailed);
    // The last argument is the room in the caller's buffer, here one byte short of the frame.
    EXPECT_EQ(dev.UsbGrabFrame(frame.data(), &stop, P, 2 * P, 3000, 2 * P - 1), kGrabFailed);
    EXPECT_EQ(cam.readsSubmitted(), 0u);
}

// A frame whose read count does not fit 32 bits is refused before any read, in both layouts, instead of
// counting zero reads and answering a frame at once.
TEST_F(GrabTest, RefusesFramesWhoseReadCountWouldWrap) {
    sim::SimCamera& cam = streamingCamera(0x1000);
    CUsb dev(&resolution, 0x1000, 1, model.info(), cam.id().c_str());
    ASSERT_EQ(dev.OpenStreaming(), S_OK);
    std::vector<std::uint8_t> frame(16);
    for (std::uint8_t layout : {0, 1}) {
        dev.calc2630 = layout;
        // With one-byte packets, 0xFFFFFFFF / 1 + 1 is 0x100000000, which is 0 in 32 bits. The
        // size just below is refused as well. The buffer has 16 bytes, so no data may arrive.
        EXPECT_EQ(dev.UsbGrabFrame(frame.data(), &stop, 1, 0xFFFFFFFFu, 3000), kGrabFailed);
        EXPECT_EQ(dev.UsbGrabFrame(frame.data(), &stop, 1, 0xFFFFFFFEu, 3000), kGrabFailed);
        EXPECT_EQ(dev.FrameBufferBytes(1, 0xFFFFFFFFu), 0xFFFFFFFFu);
    }
    dev.calc2630 = 1; // one extra packet on top of a frame near the 32-bit limit saturates the buffer size
    // Adding 0x1000 to 0xFFFFFFFF would wrap to 0xFFF and give a buffer far smaller than the
    // frame.
    EXPECT_EQ(dev.FrameBufferBytes(0x1000, 0xFFFFFFFFu), 0xFFFFFFFFu);
    EXPECT_EQ(cam.readsSubmitted(), 0u);
}

// Arithmetic alone, on a driver that is not opened and so needs no model or id. Three whole
// packets take a fourth, empty block; a rest of 0x8000 fills that fourth block; a rest of 100
// takes a fifth, and the buffer grows one packet beyond the frame.
TEST(UsbCalc2630, BlockCounts) {
    struct Case {
        std::uint32_t frame, packet, blocks, last, caseCode, bufferBytes;
    } cases[] = {
        {0x80000 * 3, 0x80000, 4, 0, 1, 0x80000 * 3},
        {0x80000 * 3 + 0x8000, 0x80000, 4, 0x8000, 2, 0x80000 * 3 + 0x8000},
        {0x80000 * 3 + 100, 0x80000, 5, 100, 4, 0x80000 * 4 + 100},
    };
    std::uint8_t r = 0;
    CUsb dev(&r, 0x80000, 1, nullptr, nullptr);
    dev.calc2630 = 1;
    for (const Case& c : cases) {
        FrameTransfer t;
        t.frameSize = c.frame;
        t.packetSize = c.packet;
        dev.Calc2630(&t);
        EXPECT_EQ(t.blockCount, c.blocks);
        EXPECT_EQ(t.lastPacketLength, c.last);
        EXPECT_EQ(t.calc2630Case, c.caseCode);
        EXPECT_EQ(dev.FrameBufferBytes(c.packet, c.frame), c.bufferBytes);
    }
}

TEST_F(GrabTest, SlowGrabSpacesTheReads) {
    const std::uint32_t P = 0x1000;
    sim::SimCamera& cam = streamingCamera(3 * P + 10);
    CUsb dev(&resolution, P, 1, model.info(), cam.id().c_str());
    ASSERT_EQ(dev.OpenStreaming(), S_OK);
    std::vector<std::uint8_t> frame(3 * P + 10);
    g_slowGrabMs = 5;
    const std::uint64_t t0 = clock.now();
    EXPECT_EQ(dev.UsbGrabFrame(frame.data(), &stop, P, 3 * P + 10, 3000), kGrabFrame);
    // The setting is global, so it is put back for later tests; the grab uses EXPECT so that a
    // failure still gets here.
    g_slowGrabMs = kSlowGrabOff;
    // The frame takes four reads with 5 ms for each. The comparison can be exact because no
    // TimeDriver runs and the pauses alone move the clock.
    EXPECT_EQ(clock.now() - t0, 4u * 5u);
}

TEST_F(GrabTest, FramesArriveAtTheFrameInterval) {
    const std::uint32_t P = 0x1000;
    sim::SimCamera& cam = addCamera();
    sim::FrameFormat f;
    f.width = 100;
    f.height = 10;
    f.trailer = 68;
    f.intervalMs = 40;
    cam.setFrameFormat(f);
    cam.setStreaming(true);
    CUsb dev(&resolution, P, 1, model.info(), cam.id().c_str());
    ASSERT_EQ(dev.OpenStreaming(), S_OK);
    std::vector<std::uint8_t> frame(f.bytes());
    auto tickOf = [&] {
        std::uint64_t t;
        std::memcpy(&t, frame.data() + frame.size() - 12, 8);
        return t;
    };
    ASSERT_EQ(dev.UsbGrabFrame(frame.data(), &stop, P, f.bytes(), 3000), kGrabFrame);
    const std::uint64_t first = tickOf();
    for (int k = 1; k <= 2; ++k) {
        // Needs its own thread, as it blocks until the test advances the virtual clock. The 30 ms
        // waited below are real time and do not bring the frame closer.
        auto next = std::async(std::launch::async,
                               [&] { return dev.UsbGrabFrame(frame.data(), &stop, P, f.bytes(), 3000); });
        // Not before the interval has passed on the camera's clock.
        EXPECT_EQ(next.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
        clock.advance(40);
        ASSERT_EQ(next.get(), kGrabFrame);
        // Device ticks at 180 MHz.
        EXPECT_EQ(tickOf() - first, static_cast<std::uint64_t>(k) * 40 * 1000 * 180);
    }
}

} // namespace
