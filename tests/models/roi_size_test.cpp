// A region of interest on one camera of every model line comes out at the size the camera reports for it
// (get_FinalSize, and get_Roi before binning), at every resolution and with software binning, through the
// data callback, the pull of a sample sized from get_FinalSize, and the raw output; the picture is the region
// asked for, cut from the window the sensor read out (the simulated board draws its pattern across that
// window).
#include "tests/models/camera_fixture.h"
#include "tests/models/stream_helpers.h"

#include "camera/velkor_options.h"
#include "format/pixel_format.h"
#include "platform/clock.h"
#include "sim/sim_camera.h"
#include "tests/support/watchdog.h"

#include <string>
#include <vector>

namespace {

using namespace camtest;

// What the raw output's third data callback received.
struct RawDelivered {
    std::mutex m;
    std::condition_variable cv;
    int frames = 0;
    BITMAPINFOHEADER header{};
    VelkorFrameInfo info{};
    std::uint32_t format = 0, fourCC = 0;
    std::vector<std::uint8_t> last;

    static void Callback(const void* data, const BITMAPINFOHEADER* header, std::int32_t, void*, void*,
                         const VelkorFrameInfo* info, std::uint32_t format, std::uint32_t fourCC,
                         std::uint64_t, void* ctx) {
        auto* d = static_cast<RawDelivered*>(ctx);
        std::lock_guard<std::mutex> g(d->m);
        if (data && header && info) {
            d->header = *header;
            d->info = *info;
            d->format = format;
            d->fourCC = fourCC;
            d->last.assign(static_cast<const std::uint8_t*>(data),
                           static_cast<const std::uint8_t*>(data) + header->biSizeImage);
        }
        ++d->frames;
        d->cv.notify_all();
    }
    // As Delivered::WaitFor: a count, the end of the stream (a null frame) counted.
    bool WaitFor(int n) {
        lvxtest::Watchdog dog(std::to_string(n) + " raw frames");
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return frames >= n; });
        return true;
    }
};

// A region of a case: at `resolution`, with software binning `binning` (1: none).
struct Region {
    const char* name;
    std::uint32_t resolution;
    std::uint8_t binning;
};

enum class Where { Smallest, OffGrid, Inside };

// The rectangle of a region on a W x H resolution: the smallest one (16 x 16), one off the grids of the
// lines (offsets 2 past a multiple of 4, sizes off every grid), and the full frame less two pixels at each
// edge.
void Rectangle(Where where, std::uint32_t W, std::uint32_t H, std::uint32_t r[4]) {
    switch (where) {
    case Where::Smallest:
        r[0] = (W / 3) & ~3u, r[1] = (H / 3) & ~3u, r[2] = 16, r[3] = 16;
        return;
    case Where::OffGrid:
        r[0] = ((W / 3) & ~3u) | 2, r[1] = ((H / 3) & ~3u) | 2, r[2] = 130, r[3] = 66;
        return;
    case Where::Inside:
        r[0] = 2, r[1] = 2, r[2] = W - 4, r[3] = H - 4;
        return;
    }
}

// The raw picture: each sample of the region is lit exactly where the pattern the board drew across the
// window is (the level depends on exposure and gain; black stays 0).
void ExpectRawRegion(RawDelivered& d, const Geometry& g, std::uint32_t bayer) {
    std::lock_guard<std::mutex> l(d.m);
    const std::uint32_t w = d.info.width, h = d.info.height;
    const std::uint32_t bytes = d.format < kPixelFormatCount ? PixelFormatBytes[d.format] : 0;
    ASSERT_GE(d.last.size(), std::size_t{w} * h * bytes);
    sim::FrameFormat f;
    f.width = g.Width();
    f.height = static_cast<std::uint32_t>(g.read.bottom - g.read.top);
    f.bayer = bayer;
    int wrong = 0;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t* s = d.last.data() + (std::size_t{y} * w + x) * bytes;
            const std::uint32_t v = bytes == 2 ? s[0] | s[1] << 8 : s[0];
            const bool lit = sim::PatternSample(f, g.WindowX(x), g.WindowY(y)) != 0;
            if ((v != 0) != lit && ++wrong <= 3)
                ADD_FAILURE() << "sample (" << x << ", " << y << ") is " << v << ", the pattern is "
                              << (lit ? "lit" : "dark") << " there";
        }
    EXPECT_EQ(wrong, 0);
}

class RegionSizeTest : public OnVirtualTime, public CameraTest {
  protected:
    FewestSlots fewest_;
};

TEST_F(RegionSizeTest, EveryRegionComesOutAtTheSizeTheCameraReports) {
    struct Line {
        const char* name;
        std::uint16_t pid;
    } lines[] = {{"Kelp1 V3", 0x11ea}, {"Kelp2C", 0x1249}, {"Kelp3", 0x12b7},    {"Dune", 0x12e0},
                 {"Sorrel5", 0x1176},  {"Ulmo1", 0xb122},  {"Yarrow2C", 0x1367}, {"Yarrow1CX", 0x1005}};
    struct Case {
        const char* name;
        Where where;
        std::uint32_t resolution;
        std::uint8_t binning; // the BINNING option: factor, 0x80 for the average
    } cases[] = {{"smallest", Where::Smallest, 0, 1},
                 {"off the grid", Where::OffGrid, 0, 1},
                 {"two pixels inside", Where::Inside, 0, 1},
                 {"smallest at 1", Where::Smallest, 1, 1},
                 {"off the grid at 1", Where::OffGrid, 1, 1},
                 {"smallest at 2", Where::Smallest, 2, 1},
                 {"off the grid at 2", Where::OffGrid, 2, 1},
                 {"off the grid, bin 3", Where::OffGrid, 0, 0x83},
                 {"two pixels inside, bin 2", Where::Inside, 0, 2}};
    for (const Line& line : lines) {
        BaseImpl* cam = Open(line.pid);
        ASSERT_NE(cam, nullptr) << line.name;
        for (const Case& c : cases) {
            if (c.resolution >= cam->model->previewCount) continue;
            const std::uint32_t W = cam->model->res[c.resolution].width,
                                H = cam->model->res[c.resolution].height;
            std::uint32_t r[4];
            Rectangle(c.where, W, H, r);
            const std::string what = std::string(line.name) + ", " + c.name + ": (" + std::to_string(r[0]) +
                                     ", " + std::to_string(r[1]) + ") " + std::to_string(r[2]) + " x " +
                                     std::to_string(r[3]);
            SCOPED_TRACE(what);
            ASSERT_TRUE(SUCCEEDED(cam->put_eSize(c.resolution)));
            ASSERT_EQ(cam->put_Roi(r[0], r[1], r[2], r[3]), S_OK);
            ASSERT_TRUE(SUCCEEDED(cam->put_Option(VELKOR_OPTION_RAW, 0)));
            ASSERT_TRUE(SUCCEEDED(cam->put_Option(VELKOR_OPTION_BINNING, c.binning)));
            EXPECT_EQ(cam->put_ExpoTime(10000), S_OK); // the pattern at its own level
            std::uint32_t rx = 0, ry = 0, rw = 0, rh = 0;
            ASSERT_EQ(cam->get_Roi(&rx, &ry, &rw, &rh), S_OK);
            EXPECT_EQ(rx, r[0]);
            EXPECT_EQ(ry, r[1]);
            EXPECT_EQ(rw, r[2]);
            EXPECT_EQ(rh, r[3]);
            std::int32_t fw = 0, fh = 0;
            ASSERT_EQ(cam->get_FinalSize(&fw, &fh), S_OK);
            const std::uint32_t k = c.binning & 0x7F;
            EXPECT_EQ(fw, static_cast<std::int32_t>((r[2] / k) & ~1u));
            EXPECT_EQ(fh, static_cast<std::int32_t>((r[3] / k) & ~1u));
            const std::string reported = std::to_string(fw) + " x " + std::to_string(fh);
            Geometry g{};
            {
                SCOPED_TRACE("callback");
                Delivered d;
                ASSERT_TRUE(Stream(cam, d, 1));
                // The window the sensor read for the region, known once a frame has been read.
                g = RegionGeometry(cam, k);
                const RECT& read = g.read;
                SCOPED_TRACE("window read (" + std::to_string(read.left) + ", " + std::to_string(read.top) +
                             ", " + std::to_string(read.right) + ", " + std::to_string(read.bottom) + ")");
                const VelkorFrameInfo info = d.Info();
                EXPECT_EQ(std::to_string(info.width) + " x " + std::to_string(info.height), reported);
                if (static_cast<std::int32_t>(info.width) == fw &&
                    static_cast<std::int32_t>(info.height) == fh)
                    ExpectRegionBars(d, g);
            }
            {
                SCOPED_TRACE("pull");
                ASSERT_EQ(
                    cam->start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0),
                    S_OK);
                Delivered d;
                d.info.width = static_cast<std::uint32_t>(fw);
                d.info.height = static_cast<std::uint32_t>(fh);
                d.last.assign(std::size_t{(d.info.width * 3 + 3) & ~3u} * d.info.height, 0);
                HRESULT hr = S_FALSE;
                int refused = 0;
                for (int i = 0; i < 1000 && hr != S_OK && refused < 3; ++i) {
                    hr = cam->pullaximage(d.last.data(), static_cast<std::int32_t>(d.last.size()), nullptr,
                                          nullptr);
                    if (hr == E_FAIL) ++refused;
                }
                cam->stop();
                EXPECT_EQ(hr, S_OK) << refused << " frames refused with a sample of " << reported;
                if (hr == S_OK) ExpectRegionBars(d, g);
            }
            {
                SCOPED_TRACE("raw, window read (" + std::to_string(g.read.left) + ", " +
                             std::to_string(g.read.top) + ", " + std::to_string(g.read.right) + ", " +
                             std::to_string(g.read.bottom) + ")");
                ASSERT_EQ(cam->put_Option(VELKOR_OPTION_RAW, 1), S_OK);
                RawDelivered d;
                ASSERT_EQ(cam->start(nullptr, nullptr, &RawDelivered::Callback, nullptr, &d, nullptr, nullptr,
                                     nullptr, 0, 0),
                          S_OK);
                const bool got = d.WaitFor(1);
                cam->stop();
                ASSERT_TRUE(got);
                EXPECT_EQ(std::to_string(d.info.width) + " x " + std::to_string(d.info.height), reported);
                EXPECT_EQ(d.header.biWidth, static_cast<std::int32_t>(d.info.width));
                EXPECT_EQ(d.header.biHeight, static_cast<std::int32_t>(d.info.height));
                // The Bayer phase at the region's origin is the sensor's own (the offsets are even).
                std::uint32_t fourCC = 0;
                ASSERT_EQ(cam->get_RawFormat(&fourCC, nullptr), S_OK);
                EXPECT_EQ(d.fourCC, fourCC);
                if (k == 1 && static_cast<std::int32_t>(d.info.width) == fw &&
                    static_cast<std::int32_t>(d.info.height) == fh)
                    ExpectRawRegion(d, g, static_cast<std::uint32_t>(cam->helper->colourCode));
            }
        }
        cam->close();
    }
}

} // namespace

// A region set at one resolution is gone once another resolution is chosen: the next stream comes out at the
// whole new resolution, as get_FinalSize reports.
TEST_F(RegionSizeTest, AnotherResolutionDropsTheRegion) {
    for (const std::uint16_t pid : {std::uint16_t{0x11ea}, std::uint16_t{0x12b7}}) {
        SCOPED_TRACE(std::to_string(pid));
        BaseImpl* cam = Open(pid);
        ASSERT_NE(cam, nullptr);
        ASSERT_EQ(cam->put_Roi(200, 100, 130, 66), S_OK);
        Delivered first;
        ASSERT_TRUE(Stream(cam, first, 1));
        EXPECT_EQ(first.Info().width, 130u);
        ASSERT_EQ(cam->put_eSize(2), S_OK);
        std::int32_t fw = 0, fh = 0;
        ASSERT_EQ(cam->get_FinalSize(&fw, &fh), S_OK);
        EXPECT_EQ(fw, static_cast<std::int32_t>(cam->model->res[2].width));
        EXPECT_EQ(fh, static_cast<std::int32_t>(cam->model->res[2].height));
        Delivered d;
        ASSERT_TRUE(Stream(cam, d, 1));
        EXPECT_EQ(static_cast<std::int32_t>(d.Info().width), fw);
        EXPECT_EQ(static_cast<std::int32_t>(d.Info().height), fh);
        cam->close();
    }
}

namespace {

// The picture of `t` (rows of `bpp`-byte pixels padded to 4 bytes, `tw` x `th`) before a turn by `degrees`
// (90 or 270): the turn took the pixel at row y, column x of the unturned w x h picture to row w - 1 - x,
// column y (90) or to row x, column h - 1 - y (270), rows counted in memory.
std::vector<std::uint8_t> Unturned(const std::vector<std::uint8_t>& t, std::uint32_t tw, std::uint32_t th,
                                   std::uint32_t bpp, std::uint32_t degrees) {
    const std::uint32_t w = th, h = tw;
    const std::size_t tStride = (std::size_t{tw} * bpp + 3) & ~std::size_t{3};
    const std::size_t uStride = (std::size_t{w} * bpp + 3) & ~std::size_t{3};
    std::vector<std::uint8_t> u(uStride * h, 0);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::size_t row = degrees == 90 ? w - 1 - x : x, col = degrees == 90 ? y : h - 1 - y;
            std::memcpy(u.data() + y * uStride + std::size_t{x} * bpp, t.data() + row * tStride + col * bpp,
                        bpp);
        }
    return u;
}

// The next frame of a stream in the DirectShow mode into `sample` (exactly its size): S_OK, or what the pull
// answered when it refused three frames.
HRESULT PullFrame(BaseImpl* cam, std::vector<std::uint8_t>& sample) {
    HRESULT hr = S_FALSE;
    int refused = 0;
    for (int i = 0; i < 1000 && hr != S_OK && refused < 3; ++i) {
        hr = cam->pullaximage(sample.data(), static_cast<std::int32_t>(sample.size()), nullptr, nullptr);
        if (FAILED(hr)) ++refused;
    }
    return hr;
}

} // namespace

// Regions beside the rotation of the picture, the raw output and the DirectShow still: each comes out at the
// size get_FinalSize reports, into a buffer of exactly that size (rows padded to 4 bytes), whatever size the
// unturned picture's padded rows would need; the raw output is not turned; a still with a region is the
// region, binned and turned as the preview.
TEST_F(RegionSizeTest, TurnedRawAndStillRegionsComeOutAsReported) {
    enum class Path { Pull, Raw, Still, StillWholeBuffer };
    struct Case {
        const char* name;
        std::uint16_t pid;
        std::uint32_t x, y, w, h;
        std::uint8_t binning;     // the BINNING option
        std::uint32_t rotate;     // the ROTATE option
        std::uint32_t outputMode; // the RGB option
        Path path;
    } cases[] = {
        // Binned widths 2 mod 4: the unturned picture's padded rows need more than the turned picture.
        {"Brisk1M, 1520 x 16, bin 3 average, 90", 0x11cc, 760, 2032, 1520, 16, 0x83, 90, 0, Path::Pull},
        {"Brisk1M, 1520 x 16, bin 3 average, 270, grey", 0x11cc, 760, 2032, 1520, 16, 0x83, 270, 3,
         Path::Pull},
        {"Brisk1C, 1520 x 16, bin 3 average, 90", 0x11ca, 760, 2032, 1520, 16, 0x83, 90, 0, Path::Pull},
        {"Brisk1C, 1520 x 16, bin 3 average, 270", 0x11ca, 760, 2032, 1520, 16, 0x83, 270, 0, Path::Pull},
        {"Sorrel5, 540 x 32, bin 2, 90", 0x1176, 92, 180, 540, 32, 2, 90, 0, Path::Pull},
        {"Kelp1 V3, 130 x 66, bin 1, 270", 0x11ea, 1546, 1174, 130, 66, 1, 270, 0, Path::Pull},
        // Raw samples are delivered unturned, and reported so.
        {"Kelp1 V3, raw 130 x 66, 90", 0x11ea, 1546, 1174, 130, 66, 1, 90, 0, Path::Raw},
        {"Sorrel5, raw 540 x 32, 270", 0x1176, 92, 180, 540, 32, 1, 270, 0, Path::Raw},
        {"Kelp3, raw 130 x 66, 90", 0x12b7, 602, 402, 130, 66, 1, 90, 0, Path::Raw},
        // The DirectShow still of a region.
        {"Kelp1 V3, still 130 x 66", 0x11ea, 1546, 1174, 130, 66, 1, 0, 0, Path::Still},
        {"Kelp1 V3, still 540 x 32, bin 2, 90", 0x11ea, 92, 180, 540, 32, 2, 90, 0, Path::Still},
        {"Sorrel5, still 540 x 32, bin 3, 270", 0x1176, 92, 180, 540, 32, 3, 270, 0, Path::Still},
        {"Kelp3, still 130 x 66", 0x12b7, 602, 402, 130, 66, 1, 0, 0, Path::Still},
        {"Yarrow2C, still 130 x 66", 0x1367, 202, 102, 130, 66, 1, 0, 0, Path::Still},
        {"Kelp1 V3, still 130 x 66 into a whole frame's buffer", 0x11ea, 1546, 1174, 130, 66, 1, 0, 0,
         Path::StillWholeBuffer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BaseImpl* cam = Open(c.pid);
        ASSERT_NE(cam, nullptr);
        ASSERT_EQ(cam->put_Roi(c.x, c.y, c.w, c.h), S_OK);
        ASSERT_TRUE(SUCCEEDED(cam->put_Option(VELKOR_OPTION_BINNING, c.binning)));
        ASSERT_TRUE(SUCCEEDED(cam->put_Option(VELKOR_OPTION_ROTATE, static_cast<std::int32_t>(c.rotate))));
        ASSERT_TRUE(SUCCEEDED(cam->put_Option(VELKOR_OPTION_RGB, static_cast<std::int32_t>(c.outputMode))));
        ASSERT_TRUE(SUCCEEDED(cam->put_Option(VELKOR_OPTION_RAW, c.path == Path::Raw ? 1 : 0)));
        EXPECT_EQ(cam->put_ExpoTime(10000), S_OK);
        const std::uint32_t k = c.binning & 0x7F;
        const std::uint32_t bw = (c.w / k) & ~1u, bh = (c.h / k) & ~1u;
        const bool turned = c.path != Path::Raw && (c.rotate == 90 || c.rotate == 270);
        std::int32_t fw = 0, fh = 0;
        ASSERT_EQ(cam->get_FinalSize(&fw, &fh), S_OK);
        EXPECT_EQ(fw, static_cast<std::int32_t>(turned ? bh : bw));
        EXPECT_EQ(fh, static_cast<std::int32_t>(turned ? bw : bh));
        const std::uint32_t bpp = c.outputMode == 3 ? 1 : 3;
        const std::size_t stride = (std::size_t{static_cast<std::uint32_t>(fw)} * bpp + 3) & ~std::size_t{3};
        if (c.path == Path::Raw) {
            RawDelivered d;
            ASSERT_EQ(cam->start(nullptr, nullptr, &RawDelivered::Callback, nullptr, &d, nullptr, nullptr,
                                 nullptr, 0, 0),
                      S_OK);
            const bool got = d.WaitFor(1);
            cam->stop();
            ASSERT_TRUE(got);
            EXPECT_EQ(d.info.width, bw);
            EXPECT_EQ(d.info.height, bh);
            EXPECT_EQ(d.header.biWidth, static_cast<std::int32_t>(bw));
            EXPECT_EQ(d.header.biHeight, static_cast<std::int32_t>(bh));
            if (d.info.width == bw && d.info.height == bh)
                ExpectRawRegion(d, RegionGeometry(cam, 1),
                                static_cast<std::uint32_t>(cam->helper->colourCode));
            cam->close();
            continue;
        }
        // Exactly the reported size: a write past it is a write past the heap block.
        std::vector<std::uint8_t> sample(stride * static_cast<std::uint32_t>(fh), 0);
        if (c.path == Path::StillWholeBuffer) {
            const Resolution& res = cam->model->res[cam->previewIndex];
            sample.assign(std::size_t{(res.width * 3 + 3) & ~3u} * res.height, 0);
        }
        ASSERT_EQ(cam->start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0),
                  S_OK);
        HRESULT hr = PullFrame(cam, sample);
        if (c.path == Path::Pull) {
            EXPECT_EQ(hr, S_OK) << "a sample of " << fw << " x " << fh;
        } else {
            // A still once the stream has delivered a frame.
            ASSERT_EQ(hr, S_OK);
            hr = cam->pullaxstill(sample.data(), static_cast<std::int32_t>(sample.size()), nullptr);
            EXPECT_EQ(hr, S_OK) << "a sample of " << sample.size() << " bytes";
        }
        cam->stop();
        if (hr != S_OK || bpp != 3 || (cam->model->flags & ModelFlag::Mono)) {
            cam->close();
            continue;
        }
        // The picture is the region's, once unturned.
        Delivered d;
        d.info.width = bw;
        d.info.height = bh;
        sample.resize(stride * static_cast<std::uint32_t>(fh));
        d.last = turned ? Unturned(sample, static_cast<std::uint32_t>(fw), static_cast<std::uint32_t>(fh),
                                   bpp, c.rotate)
                        : sample;
        ExpectRegionBars(d, RegionGeometry(cam, k));
        cam->close();
    }
}
