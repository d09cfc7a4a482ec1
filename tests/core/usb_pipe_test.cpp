// Raw pipe reads and writes: the interrupt messages of the camera through both back ends.
#include "tests/core/usb_fixture.h"

#include <future>

namespace {

using namespace usbtest;

TEST_F(UsbTest, InterruptMessagesThroughRawPipeReads) {
    for (sim::Backend backend : {sim::Backend::KernelDriver, sim::Backend::WinUsb}) {
        sim::SimCamera& cam = addCamera(sim::Board::SonyCmos, backend);
        CUsb dev(&resolution, 0x1000, 1, model.info(), cam.id().c_str());
        std::uint8_t buf[256] = {};
        EXPECT_EQ(dev.PipeRead(1, buf, sizeof buf), E_UNEXPECTED);
        ASSERT_EQ(dev.OpenStreaming(), S_OK);
        cam.postInterrupt({0x01, 0x34, 0x12, 0, 0});
        EXPECT_EQ(dev.PipeRead(1, buf, sizeof buf), 5);
        EXPECT_EQ(buf[1], 0x34);
        // A read that waits for the message.
        auto pending = std::async(std::launch::async, [&] { return dev.PipeRead(1, buf, 2); });
        cam.postInterrupt({0xEE, 0x01, 0x02});
        EXPECT_EQ(pending.get(), 2); // cut to the caller's length
        EXPECT_EQ(buf[0], 0xEE);
        // A pipe the device does not have.
        EXPECT_EQ(dev.PipeRead(7, buf, sizeof buf),
                  backend == sim::Backend::WinUsb ? E_INVALIDARG : HRESULT_FROM_WIN32(1));
        EXPECT_EQ(dev.PipeWrite(2, buf, 16), 16);
        EXPECT_EQ(dev.PipeRead(1, nullptr, 1), E_POINTER);
    }
}

// The application's raw read beside the handle's close: the close cancels a read in flight and waits until
// it has left, and the read answers E_UNEXPECTED, as a read of the closed handle does; after a reopen raw
// reads get the device's messages again. The device here never lets an interrupt read time out.
TEST_F(UsbTest, CloseEndsARawReadInFlight) {
    for (sim::Backend backend : {sim::Backend::KernelDriver, sim::Backend::WinUsb}) {
        SCOPED_TRACE(backend == sim::Backend::WinUsb ? "WinUSB" : "kernel driver");
        sim::CameraConfig c;
        c.backend = backend;
        c.index = static_cast<std::uint32_t>(host.size());
        c.instance = "SIM" + std::to_string(c.index);
        c.interruptReadMs = plat::kInfinite;
        sim::SimCamera& cam = host.add(c);
        CUsb dev(&resolution, 0x1000, 1, model.info(), cam.id().c_str());
        ASSERT_EQ(dev.OpenStreaming(), S_OK);
        std::uint8_t buf[8] = {};
        auto pending = std::async(std::launch::async, [&] { return dev.RawPipeRead(1, buf, sizeof buf); });
        if (backend == sim::Backend::WinUsb) {
            // In flight: the device holds the read.
            lvxtest::Watchdog dog("the raw read to reach the device");
            while (cam.readsPending() == 0)
                std::this_thread::yield();
        }
        dev.CloseUSB();
        {
            lvxtest::Watchdog dog("the raw read to end");
            EXPECT_EQ(pending.get(), E_UNEXPECTED);
        }
        EXPECT_EQ(dev.RawPipeRead(1, buf, sizeof buf), E_UNEXPECTED);
        ASSERT_EQ(dev.OpenStreaming(), S_OK);
        cam.postInterrupt({0x01, 0x02, 0x03});
        EXPECT_EQ(dev.RawPipeRead(1, buf, sizeof buf), 3);
        dev.CloseUSB();
    }
}

} // namespace
