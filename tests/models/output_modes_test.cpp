// Every output mode on every path: the data callback, the event pull (pullimage), the DirectShow pull
// (pullaximage) and the DirectShow still (pullaxstill) deliver, in each mode the model allows, at bit depth 8
// and 16, turned and mirrored, whole or a region, binned or not, exactly the frame the callback delivers
// unturned, mirrored and then turned, at the size get_FinalSize reports and into a sample of exactly that
// size (rows padded to 4 bytes); the raw output through every path is the raw frame. A 16-bit mode holds
// 16-bit samples at either depth, and the header describes the bytes written. A pull whose sample was sized
// before the geometry changed gets no frame of the new shape.
#include "tests/models/camera_fixture.h"
#include "tests/models/stream_helpers.h"

#include "camera/velkor_options.h"
#include "tests/support/settled_wait.h"

#include <atomic>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace camtest;

// Bits per pixel of output modes 0 to 5, as an application reads them in the documentation.
constexpr std::uint32_t kModeBits[6] = {24, 48, 32, 8, 16, 64};
constexpr int kRaw = -1; // the RAW option instead of an output mode

enum class Path { Callback, Event, Pull, Still };
const char* PathName(Path p) {
    switch (p) {
    case Path::Callback:
        return "callback";
    case Path::Event:
        return "event pull";
    case Path::Pull:
        return "pullaximage";
    case Path::Still:
        return "pullaxstill";
    }
    return "";
}

// A frame as stored: w x h pixels of `bpp` bytes, rows padded to 4 bytes unless raw.
struct Image {
    std::uint32_t w = 0, h = 0, bpp = 0;
    bool padded = true;
    std::vector<std::uint8_t> bytes;
    std::size_t Stride() const {
        return padded ? (std::size_t{w} * bpp + 3) & ~std::size_t{3} : std::size_t{w} * bpp;
    }
    std::size_t Size() const { return Stride() * h; }
    const std::uint8_t* At(std::uint32_t x, std::uint32_t y) const {
        return bytes.data() + y * Stride() + x * bpp;
    }
    std::uint8_t* At(std::uint32_t x, std::uint32_t y) { return bytes.data() + y * Stride() + x * bpp; }
};

// `u` mirrored (columns, then rows of memory) and then turned by `degrees`: the pixel at row y, column x of
// the mirrored w x h frame goes to row w - 1 - x, column y (90), to row h - 1 - y, column w - 1 - x (180), or
// to row x, column h - 1 - y (270), rows counted in memory.
Image Finished(const Image& u, bool hflip, bool vflip, int degrees) {
    Image t = u;
    const bool swap = degrees == 90 || degrees == 270;
    if (swap) std::swap(t.w, t.h);
    t.bytes.assign(t.Size(), 0);
    for (std::uint32_t y = 0; y < u.h; ++y)
        for (std::uint32_t x = 0; x < u.w; ++x) {
            const std::uint8_t* s = u.At(hflip ? u.w - 1 - x : x, vflip ? u.h - 1 - y : y);
            std::uint32_t tx = x, ty = y;
            if (degrees == 90) tx = y, ty = u.w - 1 - x;
            if (degrees == 180) tx = u.w - 1 - x, ty = u.h - 1 - y;
            if (degrees == 270) tx = u.h - 1 - y, ty = x;
            std::memcpy(t.At(tx, ty), s, u.bpp);
        }
    return t;
}

// Pixels of `got` whose first `compared` bytes differ from `want`'s (padding, and the fourth sample of a
// 32- or 64-bit pixel, which holds no picture, aside); the first few are named.
int Differences(const Image& got, const Image& want, std::uint32_t compared) {
    if (got.w != want.w || got.h != want.h || got.bpp != want.bpp) {
        ADD_FAILURE() << "a frame of " << got.w << " x " << got.h << " x " << got.bpp << " bytes, expected "
                      << want.w << " x " << want.h << " x " << want.bpp;
        return -1;
    }
    int wrong = 0;
    for (std::uint32_t y = 0; y < got.h; ++y)
        for (std::uint32_t x = 0; x < got.w; ++x)
            if (std::memcmp(got.At(x, y), want.At(x, y), compared) != 0 && ++wrong <= 3)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << int{got.At(x, y)[0]} << ", "
                              << int{got.At(x, y)[compared - 1]} << ", expected " << int{want.At(x, y)[0]}
                              << ", " << int{want.At(x, y)[compared - 1]};
    return wrong;
}

// What the first data callback received.
struct Received {
    std::mutex m;
    std::condition_variable cv;
    int frames = 0, images = 0;
    BITMAPINFOHEADER header{};
    std::vector<std::uint8_t> last;

    static void Data(const void* data, const BITMAPINFOHEADER* header, std::int32_t, void* ctx) {
        auto* r = static_cast<Received*>(ctx);
        std::lock_guard<std::mutex> g(r->m);
        if (data && header) {
            r->header = *header;
            r->last.assign(static_cast<const std::uint8_t*>(data),
                           static_cast<const std::uint8_t*>(data) + header->biSizeImage);
        }
        ++r->frames;
        r->cv.notify_all();
    }
    static void Event(std::uint32_t code, void* ctx) {
        auto* r = static_cast<Received*>(ctx);
        std::lock_guard<std::mutex> g(r->m);
        if (code == EVENT_IMAGE) ++r->images;
        r->cv.notify_all();
    }
    void WaitFor(int Received::*count, int n) {
        lvxtest::Watchdog dog(std::to_string(n) + " frames or images");
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return this->*count >= n; });
    }
};

// One row of the sweep: a camera, its settings, and what the paths must deliver.
struct Row {
    const char* name;
    std::uint16_t pid;
    std::uint32_t resolution;
    std::uint32_t x, y, w, h; // the region; all 0 for the whole frame
    std::uint8_t binning;     // the BINNING option
    int mode;                 // the RGB option, or kRaw
    int depth;                // the BITDEPTH option
    int rotate;
    bool hflip, vflip;
};

class OutputModes : public OnVirtualTime, public CameraTest {
  protected:
    FewestSlots fewest_;

    // Applies everything of a row but the rotation and the mirror.
    static void Settle(BaseImpl* cam, const Row& r) {
        ASSERT_TRUE(SUCCEEDED(cam->put_eSize(r.resolution)));
        ASSERT_EQ(cam->put_Roi(r.x, r.y, r.w, r.h), S_OK);
        ASSERT_TRUE(SUCCEEDED(cam->put_Option(VELKOR_OPTION_BINNING, r.binning)));
        ASSERT_TRUE(SUCCEEDED(cam->put_Option(VELKOR_OPTION_BITDEPTH, r.depth)));
        ASSERT_TRUE(SUCCEEDED(cam->put_Option(VELKOR_OPTION_RAW, r.mode == kRaw ? 1 : 0)));
        ASSERT_TRUE(SUCCEEDED(cam->put_Option(VELKOR_OPTION_RGB, r.mode == kRaw ? 0 : r.mode)));
        EXPECT_EQ(cam->put_ExpoTime(10000), S_OK);
    }
    static void Turn(BaseImpl* cam, int degrees, bool hflip, bool vflip) {
        ASSERT_TRUE(SUCCEEDED(cam->put_Option(VELKOR_OPTION_ROTATE, degrees)));
        ASSERT_EQ(cam->put_HFlip(hflip ? 1 : 0), S_OK);
        ASSERT_EQ(cam->put_VFlip(vflip ? 1 : 0), S_OK);
    }
    // The frame of the data callback, with its header checked against the bytes it describes.
    static Image CallbackFrame(BaseImpl* cam, std::uint32_t bpp, bool raw) {
        Received r;
        Image i;
        if (cam->start(&Received::Data, nullptr, nullptr, nullptr, &r, nullptr, nullptr, nullptr, 0, 0) !=
            S_OK) {
            ADD_FAILURE() << "the stream did not start";
            return i;
        }
        r.WaitFor(&Received::frames, 1);
        cam->stop();
        std::lock_guard<std::mutex> g(r.m);
        i.w = static_cast<std::uint32_t>(r.header.biWidth);
        i.h = static_cast<std::uint32_t>(r.header.biHeight);
        i.bpp = bpp;
        i.padded = !raw;
        EXPECT_EQ(r.header.biSizeImage, i.Size()) << "the header's image size";
        if (!raw) {
            EXPECT_EQ(r.header.biBitCount, bpp * 8) << "the header's bit count";
        }
        i.bytes = r.last;
        i.bytes.resize(i.Size(), 0);
        return i;
    }
    // The frame of `path` into a sample of exactly `shape`'s size, followed by a canary that stays untouched.
    static Image PulledFrame(BaseImpl* cam, Path path, const Image& shape, bool raw, HRESULT* result) {
        Image i = shape;
        constexpr std::size_t kCanary = 64;
        std::vector<std::uint8_t> sample(shape.Size() + kCanary, 0xA5);
        const auto size = static_cast<std::int32_t>(shape.Size());
        HRESULT hr = E_FAIL;
        Received r; // outlives the stream
        if (path == Path::Event) {
            if (cam->start(nullptr, nullptr, nullptr, nullptr, nullptr, &Received::Event, &r, nullptr, 0,
                           0) == S_OK) {
                r.WaitFor(&Received::images, 1);
                VelkorFrameInfo info{};
                hr = cam->pullimage(sample.data(), static_cast<std::int32_t>(raw ? 0 : shape.bpp * 8), 0,
                                    &info);
                if (hr == S_OK) {
                    EXPECT_EQ(info.width, shape.w) << "the frame information";
                    EXPECT_EQ(info.height, shape.h) << "the frame information";
                }
            }
        } else if (cam->start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0) ==
                   S_OK) {
            // A frame of the stream first; a still once the stream has delivered one (its frame into a buffer
            // that holds any frame of the resolution).
            const Resolution& res = cam->model->res[cam->previewIndex];
            std::vector<std::uint8_t> frame(
                path == Path::Pull ? 0 : std::size_t{res.width + 1} * (res.height + 1) * 8);
            std::vector<std::uint8_t>& into = path == Path::Pull ? sample : frame;
            int refused = 0;
            hr = S_FALSE;
            const auto intoSize = path == Path::Pull ? size : static_cast<std::int32_t>(frame.size());
            for (int n = 0; n < 1000 && hr != S_OK && refused < 3; ++n) {
                hr = cam->pullaximage(into.data(), intoSize, nullptr, nullptr);
                if (FAILED(hr)) ++refused;
            }
            if (path == Path::Still && hr == S_OK) hr = cam->pullaxstill(sample.data(), size, nullptr);
        }
        cam->stop();
        *result = hr;
        for (std::size_t k = 0; k < kCanary; ++k)
            if (sample[shape.Size() + k] != 0xA5) {
                ADD_FAILURE() << "a write past the sample, at byte " << shape.Size() + k;
                break;
            }
        i.bytes.assign(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(shape.Size()));
        return i;
    }
};

// The rows reach every mode on a monochrome and on colour models of several lines, each at depth 8 and 16,
// every rotation with and without each mirror, the whole frame and regions at both ends of the sizes (the
// smallest, sizes off every grid), binning by sum and average, and the raw output.
TEST_F(OutputModes, EveryPathDeliversEveryModeAsTheCallbackFrameFinished) {
    const Row rows[] = {
        {"Brisk1M grey 8, whole, 90, h", 0x11cc, 1, 0, 0, 0, 0, 1, 3, 0, 90, true, false},
        {"Brisk1M grey 16 at depth 8, whole", 0x11cc, 1, 0, 0, 0, 0, 1, 4, 0, 0, false, false},
        {"Brisk1M grey 16, region, 270, v", 0x11cc, 1, 202, 102, 130, 66, 1, 4, 1, 270, false, true},
        {"Brisk1M grey 8 at depth 16, region, bin 3 average, 180", 0x11cc, 1, 202, 102, 130, 66, 0x83, 3, 1,
         180, false, false},
        {"Brisk1M raw 16, region, 90", 0x11cc, 1, 202, 102, 130, 66, 1, kRaw, 1, 90, false, false},
        {"Brisk1M RGB24, whole", 0x11cc, 1, 0, 0, 0, 0, 1, 0, 0, 0, false, false},
        {"Brisk1M RGB64 at depth 8, region, bin 2, 90", 0x11cc, 1, 202, 102, 130, 66, 2, 5, 0, 90, false,
         false},
        {"Brisk5C RGB24, whole, 90, h", 0x1176, 0, 0, 0, 0, 0, 1, 0, 0, 90, true, false},
        {"Brisk5C RGB32, whole, 270, v", 0x1176, 0, 0, 0, 0, 0, 1, 2, 0, 270, false, true},
        {"Brisk5C RGB48 at depth 8, whole", 0x1176, 0, 0, 0, 0, 0, 1, 1, 0, 0, false, false},
        {"Brisk5C RGB64, whole, 180, h", 0x1176, 0, 0, 0, 0, 0, 1, 5, 1, 180, true, false},
        {"Brisk5C RGB48, region, bin 2, 90", 0x1176, 0, 92, 180, 130, 66, 2, 1, 1, 90, false, false},
        {"Brisk5C raw 8, whole", 0x1176, 0, 0, 0, 0, 0, 1, kRaw, 0, 0, false, false},
        {"Brisk5C RGB64 at depth 8, region, 270", 0x1176, 0, 92, 180, 130, 66, 1, 5, 0, 270, false, false},
        {"Brisk5C RGB32 at depth 16, smallest region, 90, h v", 0x1176, 0, 240, 180, 16, 16, 1, 2, 1, 90,
         true, true},
        {"Pilot2C RGB32, whole, 90", 0x1367, 0, 0, 0, 0, 0, 1, 2, 0, 90, false, false},
        {"Pilot2C RGB48 at depth 8, region, bin 3, 270", 0x1367, 0, 202, 102, 540, 32, 3, 1, 0, 270, false,
         false},
        {"Pilot2C raw 16, region, bin 2", 0x1367, 0, 202, 102, 130, 66, 2, kRaw, 1, 0, false, false},
        {"Arvo1C RGB64 at depth 8, whole, v", 0x11ea, 2, 0, 0, 0, 0, 1, 5, 0, 0, false, true},
        {"Arvo1C RGB24 at depth 16, region, 90", 0x11ea, 2, 302, 202, 54, 98, 1, 0, 1, 90, false, false},
        {"Arvo1C raw 8, whole, 270", 0x11ea, 2, 0, 0, 0, 0, 1, kRaw, 0, 270, false, false},
        {"Arvo3C RGB48, whole, 90", 0x12b7, 2, 0, 0, 0, 0, 1, 1, 1, 90, false, false},
        {"Arvo3C RGB32, region, h", 0x12b7, 2, 602, 402, 130, 66, 1, 2, 0, 0, true, false},
        {"Brisk1C RGB64, region, bin 2, 270, v", 0x11ca, 1, 202, 102, 130, 66, 2, 5, 1, 270, false, true},
        {"Brisk1C raw 16, whole, 180", 0x11ca, 1, 0, 0, 0, 0, 1, kRaw, 1, 180, false, false},
    };
    int failing = 0, total = 0;
    std::map<std::uint16_t, BaseImpl*> cams; // one camera of each model, opened once
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        BaseImpl*& cam = cams[r.pid];
        if (!cam) cam = Open(r.pid);
        ASSERT_NE(cam, nullptr);
        Settle(cam, r);
        if (HasFatalFailure()) return;
        const bool raw = r.mode == kRaw;
        std::uint32_t bpp = raw ? 0 : kModeBits[r.mode] / 8;
        // The unturned, unmirrored frame of the callback.
        Turn(cam, 0, false, false);
        if (raw) {
            std::int32_t fw = 0, fh = 0;
            ASSERT_EQ(cam->get_FinalSize(&fw, &fh), S_OK);
            std::uint8_t format = cam->helper->pixelFormat.load();
            bpp = PixelFormatBytes[format];
        }
        // The first stream after the settings runs while the sensor takes the new exposure: the frames of the
        // next streams are the same one after another.
        CallbackFrame(cam, bpp, raw);
        const Image unturned = CallbackFrame(cam, bpp, raw);
        Turn(cam, r.rotate, r.hflip, r.vflip);
        // Raw samples are neither mirrored nor turned.
        const Image want = raw ? unturned : Finished(unturned, r.hflip, r.vflip, r.rotate);
        std::int32_t fw = 0, fh = 0;
        ASSERT_EQ(cam->get_FinalSize(&fw, &fh), S_OK);
        EXPECT_EQ(std::to_string(fw) + " x " + std::to_string(fh),
                  std::to_string(want.w) + " x " + std::to_string(want.h))
            << "get_FinalSize against the callback frame finished";
        // A 16-bit mode holds 16-bit samples within the depth of the pixel format (8 bits at depth 8).
        if (!raw && (r.mode == 1 || r.mode == 4 || r.mode == 5) && r.depth == 0) {
            int above = 0;
            for (std::size_t k = 0; k + 1 < unturned.bytes.size(); k += 2)
                if ((unturned.bytes[k] | unturned.bytes[k + 1] << 8) > 255) ++above;
            EXPECT_EQ(above, 0) << "16-bit samples above the 8-bit depth";
        }
        for (const Path path : {Path::Callback, Path::Event, Path::Pull, Path::Still}) {
            SCOPED_TRACE(PathName(path));
            ++total;
            const int before =
                ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
            HRESULT hr = S_OK;
            const Image got = path == Path::Callback ? CallbackFrame(cam, bpp, raw)
                                                     : PulledFrame(cam, path, want, raw, &hr);
            EXPECT_EQ(hr, S_OK) << "a sample of " << want.Size() << " bytes";
            if (hr == S_OK) {
                EXPECT_EQ(Differences(got, want, bpp == 4 || bpp == 8 ? bpp / 4 * 3 : bpp), 0);
            }
            if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() !=
                before) {
                ++failing;
                std::printf("[ failed   ] %s | %s\n", r.name, PathName(path));
            }
        }
    }
    for (const auto& c : cams)
        c.second->close();
    std::printf("[ rows     ] %d of %d case x path rows failed\n", failing, total);
}

// get_FinalSize read, then the geometry changed (a region, a turn, binning), then a pull with a sample of the
// size read: the frame of the new shape is refused unwritten, never delivered into the sample sized for the
// old.
TEST_F(OutputModes, APullSizedBeforeAGeometryChangeGetsNoFrameOfTheNewShape) {
    struct Change {
        const char* name;
        std::uint32_t x, y, w, h;
        int rotate;
        std::uint8_t binning;
    };
    const Change first{"130 x 66", 202, 102, 130, 66, 0, 1};
    const Change next[] = {{"64 x 32", 202, 102, 64, 32, 0, 1},
                           {"54 x 98 turned", 202, 102, 98, 54, 90, 1},
                           {"64 x 32 binned", 202, 102, 130, 66, 0, 2}};
    int failing = 0, total = 0;
    BaseImpl* cam = Open(0x1176);
    ASSERT_NE(cam, nullptr);
    for (const Path path : {Path::Pull, Path::Still}) {
        for (const Change& c : next) {
            SCOPED_TRACE(std::string(PathName(path)) + ", to " + c.name);
            ++total;
            ASSERT_EQ(cam->put_Roi(first.x, first.y, first.w, first.h), S_OK);
            ASSERT_TRUE(SUCCEEDED(cam->put_Option(VELKOR_OPTION_ROTATE, first.rotate)));
            ASSERT_TRUE(SUCCEEDED(cam->put_Option(VELKOR_OPTION_BINNING, first.binning)));
            std::int32_t fw = 0, fh = 0;
            ASSERT_EQ(cam->get_FinalSize(&fw, &fh), S_OK);
            Image sized;
            sized.w = static_cast<std::uint32_t>(fw);
            sized.h = static_cast<std::uint32_t>(fh);
            sized.bpp = 3;
            // The change lands between the size read and the pull.
            ASSERT_EQ(cam->put_Roi(c.x, c.y, c.w, c.h), S_OK);
            ASSERT_TRUE(SUCCEEDED(cam->put_Option(VELKOR_OPTION_ROTATE, c.rotate)));
            ASSERT_TRUE(SUCCEEDED(cam->put_Option(VELKOR_OPTION_BINNING, c.binning)));
            std::int32_t nw = 0, nh = 0;
            ASSERT_EQ(cam->get_FinalSize(&nw, &nh), S_OK);
            HRESULT hr = S_OK;
            const Image got = PulledFrame(cam, path, sized, false, &hr);
            // The whole sample holds the canary but for what a frame of the old shape would write.
            bool tailWritten = false;
            for (std::size_t k = got.Size() - 3; k < got.Size(); ++k)
                tailWritten = tailWritten || got.bytes[k] != 0xA5;
            if (hr == S_OK && !tailWritten) {
                ADD_FAILURE() << "S_OK with a frame of " << nw << " x " << nh << " in a sample sized for "
                              << fw << " x " << fh;
                ++failing;
            }
            EXPECT_NE(hr, S_OK) << "a frame of " << nw << " x " << nh << " is not the " << fw << " x " << fh
                                << " the sample was sized for";
        }
    }
    cam->close();
    std::printf("[ rows     ] %d of %d pulls wrote another shape\n", failing, total);
}

} // namespace
