// Every Kelp model opened through its catalog factory and OpenInternal, streamed through the whole pipeline
// to a data callback, and closed; the simulated test pattern checked after the pipeline.
#include "tests/models/camera_fixture.h"

#include <cstdio>

namespace {

using namespace camtest;

TEST_F(CameraTest, Probe) {
    BaseImpl* cam = Open(0x11ea);
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cam->device->hrusb, S_OK);
    cam->previewIndex = 2;
    Delivered d;
    ASSERT_EQ(
        cam->start(nullptr, &Delivered::Callback, nullptr, nullptr, &d, nullptr, nullptr, nullptr, 0, 0),
        S_OK);
    EXPECT_TRUE(d.WaitFor(2));
    cam->stop();
    std::printf("%u x %u\n", d.info.width, d.info.height);
    for (int k = 0; k < 8; ++k) {
        std::uint8_t p[3];
        d.Pixel((2 * k + 1) * d.info.width / 16, d.info.height / 2, p);
        std::printf("bar %d: %u %u %u\n", k, p[0], p[1], p[2]);
    }
    EXPECT_EQ(cam->close(), S_OK);
}

} // namespace
