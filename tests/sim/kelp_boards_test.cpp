// The Kelp1 and Kelp2 boards driven by plain register writes through the transport: frame size from the
// programmed window, trailers and footers, the trigger register, the paged bridge, the sensor's response.
#include "core/catalog/model_info.h"
#include "core/usb/usb_device.h"
#include "platform/clock.h"
#include "sim/boards/kelp1_board.h"
#include "sim/boards/kelp2_board.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

namespace {

class KelpBoardTest : public ::testing::Test {
  protected:
    plat::VirtualClock clock{1000};
    plat::ScopedClock useClock{clock};
    sim::SimHost host;
    sim::ScopedHost useHost{host};
    std::uint8_t resolution = 0;
    ModelInfo info{};
    plat::Event stop{true, false};

    std::unique_ptr<CSonyCmos> open(sim::SimCamera& cam, std::uint16_t ready) {
        auto dev = std::make_unique<CSonyCmos>(&resolution, 0x80000, 1, &info, cam.id().c_str());
        EXPECT_EQ(dev->OpenDevice(CSonyCmos::ReadyPoll{ready, 3000, 0}, false, nullptr), S_OK);
        return dev;
    }
    // Reads one frame of `bytes`; false when the board sent another size.
    static bool grab(CSonyCmos& dev, std::vector<std::uint8_t>& frame, std::uint32_t bytes,
                     plat::Event& stop) {
        frame.assign(bytes, 0);
        return dev.UsbGrabFrame(frame.data(), &stop, 0x80000, bytes, 3000, bytes) == kGrabFrame;
    }
};

// Kelp1 V3: binning mode, depth and readout window decide the frame; 68-byte trailer from FPGA 0x300.
TEST_F(KelpBoardTest, Kelp1V3FrameFollowsTheWindow) {
    sim::SimCamera& cam = sim::AddKelp1Camera(host, 0x11EA, true, false, 0x300);
    auto dev = open(cam, 0x1200);
    struct Case {
        std::uint16_t mode, deep, a, b;
        std::uint32_t bytes;
    } cases[] = {{2, 0, 384, 1180, 1536 * 1180},
                 {1, 0, 576, 1770, 2304 * 1770},
                 {0, 0, 228, 770, 912 * 770},
                 {0, 1, 1160, 3526, 4640 * 3526 * 2}};
    std::vector<std::uint8_t> frame;
    std::uint32_t lastSeq = 0;
    for (const Case& c : cases) {
        dev->RegisterWrite(0x0A00, 0);
        dev->RegisterWrite(0x2000, c.mode);
        dev->RegisterWrite(0x0200, c.deep);
        dev->RegisterWrite(0xA200, c.a);
        dev->RegisterWrite(0xA400, c.b);
        dev->RegisterWrite(0x0A00, 0xFFFF);
        ASSERT_TRUE(grab(*dev, frame, c.bytes + 68, stop)) << c.bytes;
        std::uint32_t seq;
        std::memcpy(&seq, frame.data() + frame.size() - 20, 4);
        if (lastSeq) {
            EXPECT_GT(seq, lastSeq);
        }
        lastSeq = seq;
    }
}

TEST_F(KelpBoardTest, Kelp1TrailersAndFooters) {
    std::vector<std::uint8_t> frame;
    // V3 below FPGA 0x300: 20 bytes after the image.
    sim::SimCamera& early = sim::AddKelp1Camera(host, 0x11F6, true, true, 0x2FF);
    auto a = open(early, 0x1200);
    a->RegisterWrite(0x2000, 2);
    a->RegisterWrite(0x0A00, 0xFFFF);
    EXPECT_TRUE(grab(*a, frame, 1536 * 1180 + 20, stop));
    // Older board: a 4-byte footer, its first byte the footer value; the plain request 0x0D is a board write.
    std::shared_ptr<sim::Kelp1Board> board;
    sim::SimCamera& old = sim::AddKelp1Camera(host, 0x106B, false, false, 0, &board);
    auto b = open(old, 0x1200);
    board->setFooter(11);
    EXPECT_EQ(b->RevReq(0x0D, 0xE800, 20), S_OK);
    EXPECT_EQ(old.reg(0xE800), 20);
    b->RegisterWrite(0x2000, 1);
    b->RegisterWrite(0x0A00, 0xFFFF);
    ASSERT_TRUE(grab(*b, frame, 2304 * 1770 + 4, stop));
    EXPECT_EQ(frame[frame.size() - 4], 11);
    // V3 footer registers.
    std::shared_ptr<sim::Kelp1Board> v3;
    sim::SimCamera& cam = sim::AddKelp1Camera(host, 0x11EA, true, false, 0x300, &v3);
    auto c = open(cam, 0x1200);
    v3->setFooter(9);
    std::uint16_t f = 0;
    EXPECT_EQ(c->ReadReg(0xE200, &f), S_OK);
    EXPECT_EQ(f, 9);
    EXPECT_EQ(c->ReadReg(0xE400, &f), S_OK);
    EXPECT_EQ(f, 9);
}

// A count written to the trigger register sends that many frames, then the stream stops.
TEST_F(KelpBoardTest, TriggerCountSendsThatManyFrames) {
    sim::SimCamera& cam = sim::AddKelp2Camera(host, 0x124D, true, 0x102);
    auto dev = open(cam, 0x432A);
    dev->RegisterWrite(0xA200, 16);
    dev->RegisterWrite(0xA400, 64);
    dev->RegisterWrite(0x0A00, 2);
    std::vector<std::uint8_t> frame;
    EXPECT_TRUE(grab(*dev, frame, 64 * 64 + 68, stop));
    EXPECT_TRUE(grab(*dev, frame, 64 * 64 + 68, stop));
    EXPECT_FALSE(cam.streaming());
    EXPECT_EQ(cam.framesSent(), 2u);
}

// Kelp2: the paged bridge keeps page:address registers; brightness follows shutter and gain.
TEST_F(KelpBoardTest, Kelp2BridgeAndSensorResponse) {
    sim::SimCamera& cam = sim::AddKelp2Camera(host, 0x124D, true, 0x102);
    auto dev = open(cam, 0x432A);
    dev->RegisterWrite(0x1004, 0x4012); // page 4, address 0x40 = 0x12
    EXPECT_EQ(cam.sensorReg(sim::Kelp2Board::SensorIndex(4, 0x40)), 0x12);
    dev->RegisterWrite(0xA200, 64);
    dev->RegisterWrite(0xA400, 100);
    dev->RegisterWrite(0x8000, 200);
    auto level = [&](std::uint32_t lines, std::uint16_t gainTenths) {
        // VMAX 1000, SHS = 1000 - lines
        const std::uint32_t shs = 1000 - lines;
        dev->RegisterWrite(0x4000, 0);
        dev->RegisterWrite(0x5000, 1000);
        dev->RegisterWrite(0x1004, static_cast<std::uint16_t>(0x4000 | (shs & 0xFF)));
        dev->RegisterWrite(0x1004, static_cast<std::uint16_t>(0x4100 | (shs >> 8)));
        dev->RegisterWrite(0x1007, static_cast<std::uint16_t>(0x1400 | (gainTenths & 0xFF)));
        dev->RegisterWrite(0x1007, static_cast<std::uint16_t>(0x1500 | (gainTenths >> 8)));
        dev->RegisterWrite(0x0A00, 1);
        std::vector<std::uint8_t> frame;
        EXPECT_TRUE(grab(*dev, frame, 256 * 100 + 68, stop));
        return std::accumulate(frame.begin(), frame.end() - 68, 0.0) / (256 * 100);
    };
    const double base = level(400, 0); // 400 lines x 200 / 20 = 4 ms
    EXPECT_NEAR(level(800, 0) / base, 2.0, 0.1);
    EXPECT_NEAR(level(400, 60) / base, 2.0, 0.1); // 6 dB
    EXPECT_NEAR(level(200, 0) / base, 0.5, 0.05);
}

TEST(KelpBoardTrace, BridgePairsFoldIntoSensorWrites) {
    using sim::TraceEvent;
    const std::vector<TraceEvent> raw = {{TraceEvent::Write, 0x0B, 0x1057, 0x0123},
                                         {TraceEvent::Write, 0x0B, 0x1100, 0x0123},
                                         {TraceEvent::Write, 0x0B, 0x1004, 0x4012},
                                         {TraceEvent::Write, 0x0B, 0x5200, 1}};
    const std::vector<TraceEvent> folded = sim::FoldBridgePairs(raw);
    ASSERT_EQ(folded.size(), 3u);
    EXPECT_EQ(folded[0], (TraceEvent{TraceEvent::Sensor, 0x0B, 0x0057, 0x0123}));
    EXPECT_EQ(folded[1], raw[2]); // a paged bridge write stays a register write
}

} // namespace
