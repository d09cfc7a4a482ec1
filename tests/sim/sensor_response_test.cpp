// The boards' frame pictures: the drawing is the scaled pattern sample for sample, a frame shows the
// picture drawn ahead of it, and register requests go on while a picture is drawn.
#include "core/catalog/model_info.h"
#include "core/usb/usb_device.h"
#include "platform/clock.h"
#include "sim/boards/sensor_response.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>

namespace {

// The picture drawn sample by sample: the pattern scaled, rounded down and clipped at full scale.
std::vector<std::uint8_t> SampleBySample(const sim::FrameLook& look) {
    sim::FrameFormat f;
    f.width = look.width;
    f.height = look.rows;
    f.bits = look.bits;
    f.bayer = look.bayer;
    const std::uint32_t full = (1u << look.bits) - 1;
    std::vector<std::uint8_t> frame(std::size_t{look.width} * look.rows * look.bytesPerSample + look.trailer,
                                    0);
    std::size_t at = 0;
    for (std::uint32_t y = 0; y < look.rows; ++y)
        for (std::uint32_t x = 0; x < look.width; ++x) {
            const double v = std::min<double>(full, std::floor(sim::PatternSample(f, x, y) * look.scale));
            const auto s = static_cast<std::uint32_t>(v);
            frame[at++] = static_cast<std::uint8_t>(s);
            if (look.bytesPerSample == 2) frame[at++] = static_cast<std::uint8_t>(s >> 8);
        }
    return frame;
}

TEST(SimPicture, DrawingIsThePatternSampleForSample) {
    struct Geometry {
        std::uint32_t width, rows;
    };
    const Geometry geometries[] = {{1, 1}, {3, 5}, {7, 6}, {64, 7}, {37, 48}, {640, 480}, {4640, 3526}};
    struct Depth {
        std::uint32_t bytes, bits;
    };
    const Depth depths[] = {{1, 8}, {2, 12}, {2, 14}, {2, 16}};
    const double scales[] = {0.0, 0.37, 1.0, 4.0 / 3.0, 2.5};
    const std::uint32_t trailers[] = {0, 4, 68};
    std::vector<std::uint8_t> drawn;
    int trailer = 0;
    for (const Geometry& g : geometries)
        for (std::uint32_t bayer = 0; bayer <= 4; ++bayer)
            for (const Depth& d : depths)
                for (const double scale : scales) {
                    // The whole frame of the largest sensor once, in its 16-bit readout; the rest in full.
                    if (g.width == 4640 && (bayer != 2 || d.bits != 12 || scale != 0.37)) continue;
                    sim::FrameLook look;
                    look.width = g.width;
                    look.rows = g.rows;
                    look.bytesPerSample = d.bytes;
                    look.bits = d.bits;
                    look.bayer = bayer;
                    look.scale = scale;
                    look.trailer = trailers[trailer++ % 3];
                    drawn.assign(3, 0xEE); // a frame reused from before
                    sim::RenderFrame(look, drawn);
                    ASSERT_TRUE(drawn == SampleBySample(look))
                        << g.width << " x " << g.rows << ", pattern " << bayer << ", " << d.bits
                        << " bits, scale " << scale << ", trailer " << look.trailer;
                }
}

// A look whose picture is told apart by its first sample.
sim::FrameLook LookOfScale(double scale) {
    sim::FrameLook look;
    look.width = 16;
    look.rows = 8;
    look.scale = scale;
    return look;
}

TEST(SimPicture, AFrameShowsThePictureDrawnAheadOrDrawsItself) {
    sim::FramePicture picture;
    std::vector<std::uint8_t> frame;
    // Drawn ahead, then shown; nothing is left to draw for it.
    auto draw = picture.drawing(LookOfScale(1.0), frame);
    ASSERT_TRUE(draw);
    draw();
    EXPECT_FALSE(picture.drawing(LookOfScale(1.0), frame));
    EXPECT_EQ(frame, SampleBySample(LookOfScale(1.0)));
    picture.show(LookOfScale(1.0), frame);
    EXPECT_EQ(frame, SampleBySample(LookOfScale(1.0)));
    // The registers changed after the drawing: the frame draws the look it is shown with.
    draw = picture.drawing(LookOfScale(0.5), frame);
    ASSERT_TRUE(draw);
    draw();
    picture.show(LookOfScale(0.25), frame);
    EXPECT_EQ(frame, SampleBySample(LookOfScale(0.25)));
    // A frame resized elsewhere is drawn again.
    frame.resize(3);
    EXPECT_TRUE(picture.drawing(LookOfScale(0.25), frame));
}

// A board whose picture takes until the test releases it (or half a minute).
class HeldPictureBoard final : public sim::BoardBehaviour {
  public:
    std::function<void()> drawAhead(std::vector<std::uint8_t>&, const sim::BoardAccess&) override {
        if (drawn_) return {};
        return [this] {
            drawing.set_value();
            released.wait_for(std::chrono::seconds(30));
            drawn_ = true;
            finished = true;
        };
    }
    void makeFrame(std::vector<std::uint8_t>& frame, std::uint32_t, std::uint64_t,
                   sim::BoardAccess&) override {
        frame.assign(64, 1);
    }
    double tickMHz() const override { return 1.0; }

    std::promise<void> drawing;
    std::shared_future<void> released;
    std::atomic<bool> finished{false};

  private:
    bool drawn_ = false;
};

TEST(SimPicture, RegisterWritesGoOnWhileAPictureIsDrawn) {
    plat::VirtualClock clock{1000};
    plat::ScopedClock useClock{clock};
    sim::SimHost host;
    sim::ScopedHost useHost{host};
    auto board = std::make_shared<HeldPictureBoard>();
    std::promise<void> release;
    board->released = release.get_future().share();
    std::future<void> drawing = board->drawing.get_future();
    sim::SimCamera& cam = sim::AddBoardCamera(host, 0x11EA, 0x1200, 0x300, board);
    std::uint8_t resolution = 0;
    ModelInfo info{};
    CSonyCmos dev(&resolution, 0x80000, 1, &info, cam.id().c_str());
    ASSERT_EQ(dev.OpenDevice(CSonyCmos::ReadyPoll{0x1200, 3000, 0}, false, nullptr), S_OK);
    cam.setStreaming(true);
    plat::Event stop{true, false};
    std::vector<std::uint8_t> frame(64);
    std::thread reader([&] { dev.UsbGrabFrame(frame.data(), &stop, 0x80000, 64, 60000, 64); });
    drawing.wait();
    EXPECT_EQ(dev.RegisterWrite(0x4200, 7), S_OK);
    EXPECT_FALSE(board->finished) << "the write waited for the picture";
    release.set_value();
    reader.join();
    EXPECT_EQ(cam.reg(0x4200), 7);
    EXPECT_EQ(frame[0], 1);
}

} // namespace
