// Cameras opened as an application opens them: a simulated camera on its model's board,
// the id the enumeration gives, OpenInternal, and a data callback that keeps the frames the pipeline
// delivers.
#pragma once

#include "camera/base_impl.h"
#include "camera/enum/enum_device.h"
#include "core/catalog/model_table.h"
#include "core/usb/usb_device.h"
#include "platform/clock.h"
#include "sim/boards/model_boards.h"
#include "sim/catalog_walk.h"
#include "tests/support/watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace camtest {

// What the data callback received.
struct Delivered {
    std::mutex m;
    std::condition_variable cv;
    int frames = 0;
    VelkorFrameInfo info{};
    std::vector<std::uint8_t> last; // the last frame, RGB24 rows as delivered

    static void Callback(const void* data, const VelkorFrameInfo* info, std::int32_t, void* ctx) {
        auto* d = static_cast<Delivered*>(ctx);
        std::lock_guard<std::mutex> g(d->m);
        if (info && data) {
            d->info = *info;
            const std::size_t bytes = std::size_t{(info->width * 3 + 3) & ~3u} * info->height;
            d->last.assign(static_cast<const std::uint8_t*>(data),
                           static_cast<const std::uint8_t*>(data) + bytes);
        }
        ++d->frames;
        d->cv.notify_all();
    }
    int Frames() {
        std::lock_guard<std::mutex> g(m);
        return frames;
    }
    VelkorFrameInfo Info() {
        std::lock_guard<std::mutex> g(m);
        return info;
    }
    // Waits until `n` frames in all have arrived, the null frame of a stream that ended counted: however
    // long the machine takes to render them, bounded only as every wait is (a stream that stalls ends the
    // program, naming the test). True, for the callers that check.
    bool WaitFor(int n) {
        lvxtest::Watchdog dog(std::to_string(n) + " frames");
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return frames >= n; });
        return true;
    }
    // Blue, green, red of the pixel at (x, y) counted from the top row of the picture.
    void Pixel(std::uint32_t x, std::uint32_t y, std::uint8_t bgr[3]) {
        std::lock_guard<std::mutex> g(m);
        const std::size_t stride = (info.width * 3 + 3) & ~3u;
        const std::size_t row = info.height - 1 - y; // bottom-up rows
        std::memcpy(bgr, last.data() + row * stride + std::size_t{x} * 3, 3);
    }
};

// The bars of the test pattern (white, yellow, cyan, green, magenta, red, blue, black), blue-green-red.
inline constexpr bool kBars[8][3] = {{1, 1, 1}, {0, 1, 1}, {1, 1, 0}, {0, 1, 0},
                                     {1, 0, 1}, {0, 0, 1}, {1, 0, 0}, {0, 0, 0}};

// A channel of a bar: well above black when the bar has it, near black when not.
inline void ExpectLevel(std::uint8_t v, bool on, int channel) {
    if (on)
        EXPECT_GT(v, 120) << "channel " << channel;
    else
        EXPECT_LT(v, 40) << "channel " << channel;
}

// Each bar's colour at the middle of the picture (grey on a monochrome sensor, the white bar light and the
// black one dark).
inline void ExpectBars(Delivered& d, bool mono) {
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE("bar " + std::to_string(k));
        std::uint8_t p[3];
        d.Pixel(static_cast<std::uint32_t>((2 * k + 1) * d.Info().width / 16), d.Info().height / 2, p);
        const bool* on = kBars[k];
        if (mono) {
            EXPECT_EQ(p[0], p[1]);
            EXPECT_EQ(p[1], p[2]);
            if (k == 0 || k == 7) ExpectLevel(p[0], k == 0, 0);
            continue;
        }
        for (int c = 0; c < 3; ++c)
            ExpectLevel(p[c], on[c], c);
    }
}

// The sample of the region's pixel (x, y) of the picture: the window pixel it comes from, given the window
// the sensor read (`read`, in sensor coordinates) and the region's origin.
struct Geometry {
    RECT read;            // the window the sensor delivered
    std::uint32_t x0, y0; // the region's origin on the sensor
    std::uint32_t k;      // binning factor
    std::uint32_t Width() const { return static_cast<std::uint32_t>(read.right - read.left); }
    std::uint32_t WindowX(std::uint32_t x) const {
        return x0 - static_cast<std::uint32_t>(read.left) + x * k;
    }
    std::uint32_t WindowY(std::uint32_t y) const { return y0 - static_cast<std::uint32_t>(read.top) + y * k; }
    // True when window column wx lies at least `margin` columns away from the edges of its bar.
    bool InsideBar(std::uint32_t wx, std::uint32_t margin) const {
        for (std::uint32_t b = 1; b < 8; ++b) {
            const std::uint32_t edge = (b * Width() + 7) / 8; // first column of bar b
            if (wx + margin >= edge && wx < edge + margin) return false;
        }
        return true;
    }
    std::uint32_t Bar(std::uint32_t wx) const { return wx * 8 / Width(); }
};

// The processed picture (bottom-up RGB24) shows the bars of the window columns the region covers, on its
// middle row, away from bar edges and the picture's own edges.
inline void ExpectRegionBars(Delivered& d, const Geometry& g) {
    const VelkorFrameInfo info = d.Info();
    if (info.width < 8 || info.height < 8) return;
    int checked = 0;
    for (std::uint32_t x = 2; x + 2 < info.width; x += std::max<std::uint32_t>(1, info.width / 32)) {
        const std::uint32_t wx = g.WindowX(x);
        ASSERT_LT(wx, g.Width());
        if (!g.InsideBar(wx, 3 * g.k)) continue;
        SCOPED_TRACE("column " + std::to_string(x) + " (window " + std::to_string(wx) + ")");
        std::uint8_t p[3];
        d.Pixel(x, info.height / 2, p);
        const bool* on = kBars[g.Bar(wx)];
        for (int c = 0; c < 3; ++c) {
            // Binned readouts show the pattern at a lower level.
            if (on[c]) {
                EXPECT_GT(p[c], 60) << "channel " << c;
            } else {
                EXPECT_LT(p[c], 40) << "channel " << c;
            }
        }
        ++checked;
    }
    // Bars narrower than the margins around their edges leave nothing to look at.
    if (g.Width() / 8 > 8 * g.k) {
        EXPECT_GT(checked, 0);
    }
}

// The geometry of the region the camera's last frame read was made for, with binning factor k.
inline Geometry RegionGeometry(BaseImpl* cam, std::uint32_t k) {
    RECT read, region;
    {
        std::lock_guard<std::mutex> l(cam->device->deviceMutex);
        read = cam->device->appliedRoi;
        region = cam->device->requestedRoi; // in sensor rows: flipped on an upside-down camera
    }
    if (read.left == 0 && read.top == 0 && read.right == 0 && read.bottom == 0) {
        const Resolution& res = cam->model->res[cam->previewIndex];
        read = RECT{0, 0, static_cast<std::int32_t>(res.width), static_cast<std::int32_t>(res.height)};
    }
    return Geometry{read, static_cast<std::uint32_t>(region.left), static_cast<std::uint32_t>(region.top), k};
}

// Virtual time for a fixture's cameras. Named as a base before CameraTest, the clock is in force before the
// first simulated camera is made and stays until the last one's worker thread, which reads it, has ended.
class OnVirtualTime {
  protected:
    plat::VirtualClock clock{1000};
    plat::ScopedClock useClock{clock};
};

class CameraTest : public ::testing::Test {
  public:
    sim::SimHost host;
    sim::ScopedHost useHost{host};

    // Adds a simulated camera of `pid` and opens it through the id the enumeration gives.
    BaseImpl* Open(std::uint16_t pid, sim::SimCamera** cam = nullptr) {
        sim::SimCamera* c = sim::AddModelCamera(host, pid);
        if (!c) return nullptr;
        if (cam) *cam = c;
        DeviceEntry entry{};
        return sim::FindEnumerated(*c, &entry) ? OpenInternal(entry.id) : nullptr;
    }
    // Opens the camera of a catalogued `pid` as Open does and checks what every opened model shows: a driver
    // in its row, the device open, the row's record and a pipeline helper. Null (a failure recorded)
    // otherwise.
    BaseImpl* OpenModel(std::uint16_t pid, sim::SimCamera** cam = nullptr) {
        const ModelTableEntry* row = FindModelByProductId(pid);
        if (!row || !row->factory) {
            ADD_FAILURE() << "no driver in the catalog row";
            return nullptr;
        }
        BaseImpl* c = Open(pid, cam);
        if (!c || !c->helper) {
            ADD_FAILURE() << "the camera did not open";
            return nullptr;
        }
        EXPECT_EQ(c->device->hrusb, S_OK);
        EXPECT_EQ(c->model, row->info);
        return c;
    }
    // Opens as Open does, with the simulated camera's register trace going to `sink`.
    template <class Sink> BaseImpl* OpenTraced(std::uint16_t pid, Sink sink) {
        sim::SimCamera* c = nullptr;
        BaseImpl* cam = Open(pid, &c);
        if (c) c->setTraceSink(sink);
        return cam;
    }
    // Starts the stream with the data callback of `d`.
    static HRESULT Start(BaseImpl* cam, Delivered& d) {
        return cam->start(nullptr, &Delivered::Callback, nullptr, nullptr, &d, nullptr, nullptr, nullptr, 0,
                          0);
    }
    // Starts the stream with the data callback of `d`, waits for `frames` frames and stops; false when the
    // start failed or the frames did not come.
    static bool Stream(BaseImpl* cam, Delivered& d, int frames) {
        if (Start(cam, d) != S_OK) return false;
        const bool got = d.WaitFor(frames);
        return cam->stop() == S_OK && got;
    }
};

} // namespace camtest
