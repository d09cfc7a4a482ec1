// The frame counter of a simulated board (register 0x0A00) against the exposure, on real time: a count
// written while a frame is being sent starts the next exposure then, whether the frame is given up first (a
// stop, then the count) or goes on.
#include "core/usb/vendor_request.h"
#include "platform/usb.h"
#include "sim/boards/sensor_response.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kFrameBytes = 4000; // four reads of 1024 bytes, the last one short
constexpr std::uint32_t kExposureMs = 200;

// A board whose exposure is fixed and whose frames carry their sequence number in every byte.
class TimedBoard final : public sim::BoardBehaviour {
  public:
    void wrote(std::uint16_t reg, std::uint16_t value, sim::BoardAccess& a) override {
        if (reg == 0x0A00) sim::TriggerWrite(value, a);
    }
    void makeFrame(std::vector<std::uint8_t>& frame, std::uint32_t sequence, std::uint64_t,
                   sim::BoardAccess&) override {
        frame.assign(kFrameBytes, static_cast<std::uint8_t>(sequence + 1));
    }
    double tickMHz() const override { return 1.0; }
    double exposureUs(const sim::BoardAccess&) const override { return kExposureMs * 1000.0; }
    bool counterStartsStopped() const override { return true; }
};

class FrameCounter : public ::testing::Test {
  protected:
    sim::SimHost host;
    sim::SimCamera& cam = sim::AddBoardCamera(host, 0x1234, 0x1200, 0x300, std::make_shared<TimedBoard>());
    std::unique_ptr<plat::UsbDeviceFile> file;

    void SetUp() override { ASSERT_EQ(host.createFile(cam.devicePath(), file), 0u); }

    void Write(std::uint16_t reg, std::uint16_t value) {
        const std::uint16_t key = usbproto::ScrambleKey(cam.nonce());
        plat::KernelRequestBlock b{0,
                                   2,
                                   0,
                                   0,
                                   usbproto::kReqWriteReg,
                                   0,
                                   static_cast<std::uint16_t>(value ^ key),
                                   static_cast<std::uint16_t>(reg ^ key)};
        std::uint32_t got = 0;
        ASSERT_EQ(file->ioControl(plat::kIoctlVendorRequest, &b, sizeof b, nullptr, 0, &got), 0u);
    }
    // One bulk read of up to 1024 bytes; the first byte read, or 0 when the read brought nothing.
    std::uint8_t Read() {
        std::uint8_t buffer[1024] = {};
        plat::UsbOverlapped ov;
        EXPECT_EQ(file->readFile(buffer, sizeof buffer, ov), plat::kErrorIoPending);
        EXPECT_TRUE(ov.event.wait(20000)) << "no data";
        std::uint32_t bytes = 0;
        EXPECT_EQ(file->overlappedResult(ov, &bytes), 0u);
        return bytes ? buffer[0] : 0;
    }
};

TEST_F(FrameCounter, ACountWrittenWhileAFrameIsSentStartsTheNextExposure) {
    const struct Case {
        const char* name;
        std::vector<std::uint16_t> counts;
    } cases[] = {{"the count alone", {1}}, {"a stop, then the count", {0, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write(0x0A00, 1);
        const std::uint8_t first = Read(); // the frame is under way
        ASSERT_NE(first, 0);
        // Past the start of the frame, the exposure of the next one would be well under way.
        std::this_thread::sleep_for(std::chrono::milliseconds(kExposureMs / 4));
        const Clock::time_point trigger = Clock::now();
        for (std::uint16_t n : c.counts)
            Write(0x0A00, n);
        std::uint8_t next = first;
        while (next == first)
            next = Read();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - trigger).count();
        EXPECT_GE(ms, kExposureMs - 2.0) << "the next frame after the count";
        // The count of one is spent: the board stops after that frame.
        for (int i = 1; i < 4; ++i)
            Read();
        EXPECT_FALSE(cam.streaming());
    }
}

} // namespace
