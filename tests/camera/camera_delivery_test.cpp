// Frame delivery before the pipeline: cropping a frame to its region when the device read a larger window,
// software binning, the region flipped for an upside-down image, raw output, frames the rate limiter drops
// reaching the raw callback, the application's own buffers in pull mode, and raw output handed to the data
// callbacks without a copy.
#include "camera/velkor_options.h"
#include "format/pixel_format.h"
#include "tests/camera/engine_camera.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace enginetest;

// The camera with the pipeline replaced by a recorder: what ProcessFrame was handed.
class DeliveryCamera : public EngineCamera {
  public:
    using EngineCamera::EngineCamera;
    struct Processed {
        std::uint8_t first = 0;
        bool hasRegion = false;
        RECT region{};
        std::uint8_t binning = 0;
        int calls = 0;
    };
    void ProcessFrame(std::uint8_t* raw, std::uint8_t, std::uint8_t* output, void*, RECT* roi,
                      std::uint8_t binning, std::uint8_t, std::uint32_t) override {
        std::lock_guard<std::mutex> g(mutex);
        processed.first = raw[0];
        processed.hasRegion = roi != nullptr;
        if (roi) processed.region = *roi;
        processed.binning = binning;
        ++processed.calls;
        if (output) output[0] = raw[0];
    }
    // One frame through delivery as the delivery thread hands it over.
    void Deliver(FrontBufferSlot& slot, void* output) {
        outputBytes_ = OutputBufferBytes();
        DeliverFrame(&slot, nullptr, output, nullptr, nullptr, false, 0);
    }
    void Dropped(FrontBufferSlot& slot) { DeliverDroppedFrame(&slot); }
    Processed Last() {
        std::lock_guard<std::mutex> g(mutex);
        return processed;
    }
    std::mutex mutex;
    Processed processed;
};

// A 64 x 48 frame of 8-bit samples (x + 3y) & 0xFF with a 4-byte trailer behind it, in a slot.
struct TestSlot {
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(64 * 48 + 4 + 64);
    FrontBufferSlot slot;
    explicit TestSlot(std::uint8_t flat = 0) {
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                buffer[y * 64 + x] = flat ? flat : static_cast<std::uint8_t>((x + 3 * y) & 0xFF);
        std::memcpy(&buffer[64 * 48], "TRLR", 4);
        slot.data = slot.buffer = buffer.data();
        slot.bufferBytes = static_cast<std::uint32_t>(buffer.size());
        slot.pixelFormat = 0;
        slot.trailerBytes = 4;
        slot.flags = 3;
        slot.sequence = 7;
    }
};

struct Captured {
    BITMAPINFOHEADER header{};
    VelkorFrameInfo info{};
    std::vector<std::uint8_t> raw;
    bool rawRegion = false;
    RECT region{};
    int rawCalls = 0;
};
void OnHeader(const void*, const BITMAPINFOHEADER* h, std::int32_t, void* ctx) {
    if (h) static_cast<Captured*>(ctx)->header = *h;
}
void OnRaw(const void* raw, const RECT* roi, std::uint32_t, void* ctx) {
    auto* c = static_cast<Captured*>(ctx);
    const auto* p = static_cast<const std::uint8_t*>(raw);
    c->raw.assign(p, p + 16);
    c->rawRegion = roi != nullptr;
    if (roi) c->region = *roi;
    ++c->rawCalls;
}

struct DeliveryCase {
    const char* name;
    bool roiValid;
    RECT roi, data;
    std::uint8_t factor, average, flat;
    bool upsideDown;
    std::uint32_t w, h;       // delivered size
    std::uint8_t first;       // first sample the pipeline sees
    bool hasRegion;           // a region handed on
    RECT region;              // ... and which
    std::uint8_t binningSeen; // factor handed to the pipeline
};

// clang-format off
const DeliveryCase kDeliveryCases[] = {
    // name, roiValid, roi, data, factor, average, flat, upsideDown, w, h, first, hasRegion, region, binningSeen
    {"whole frame", false, {}, {}, 1, 0, 0, false, 64, 48, 0, false, {}, 1},
    {"region read exactly", true, {8, 4, 40, 36}, {8, 4, 40, 36}, 1, 0, 0, false, 32, 32, 0, true, {8, 4, 40, 36}, 1},
    {"region inside a larger read", true, {8, 4, 40, 36}, {0, 0, 64, 48}, 1, 0, 0, false, 32, 32, 8 + 12, true,
     {8, 4, 40, 36}, 1},
    {"region inside the whole resolution", true, {8, 4, 40, 36}, {0, 0, 0, 0}, 1, 0, 0, false, 32, 32, 8 + 12, true,
     {8, 4, 40, 36}, 1},
    {"region flipped for an upside-down image", true, {8, 4, 40, 36}, {8, 4, 40, 36}, 1, 0, 0, true, 32, 32, 0,
     true, {8, 12, 40, 44}, 1},
    {"binning 2 sums", false, {}, {}, 2, 0, 10, false, 32, 24, 40, false, {}, 2},
    {"binning 2 averages", false, {}, {}, 2, 1, 10, false, 32, 24, 10, false, {}, 2},
    {"binning 4 of a 30 x 30 region", true, {2, 2, 32, 32}, {2, 2, 32, 32}, 4, 1, 10, false, 6, 6, 10, true,
     {2, 2, 32, 32}, 4},
    {"sum saturates at 8 bits", false, {}, {}, 3, 0, 200, false, 20, 16, 255, false, {}, 3},
};
// clang-format on

TEST(CameraDelivery, RegionsAndSoftwareBinning) {
    for (const DeliveryCase& c : kDeliveryCases) {
        SCOPED_TRACE(c.name);
        DeliveryCamera cam(fakes::MemoryStore(fakes::Plain8BitModel()));
        cam.fake.upsideDown = c.upsideDown;
        Captured seen;
        cam.put_RawCallback(OnRaw, &seen);
        TestSlot t(c.flat);
        t.slot.roiValid = c.roiValid;
        t.slot.roi = c.roi;
        t.slot.dataRect = c.data;
        t.slot.binningFactor = c.factor;
        t.slot.binningAverage = c.average;
        std::vector<std::uint8_t> out(cam.OutputBufferBytes());
        cam.Deliver(t.slot, out.data());
        const DeliveryCamera::Processed p = cam.Last();
        ASSERT_EQ(p.calls, 1);
        EXPECT_EQ(p.first, c.first);
        EXPECT_EQ(p.binning, c.binningSeen);
        ASSERT_EQ(p.hasRegion, c.hasRegion);
        if (c.hasRegion) {
            EXPECT_EQ(p.region.left, c.region.left);
            EXPECT_EQ(p.region.top, c.region.top);
            EXPECT_EQ(p.region.right, c.region.right);
            EXPECT_EQ(p.region.bottom, c.region.bottom);
        }
        // The raw callback sees the same frame and region as the pipeline.
        ASSERT_EQ(seen.rawCalls, 1);
        EXPECT_EQ(seen.raw[0], c.first);
        EXPECT_EQ(seen.rawRegion, c.hasRegion);
        if (c.roiValid && c.data.right - c.data.left == 64) {
            // Cropped: the region's rows packed from the start, the trailer right behind them.
            for (std::uint32_t y = 0; y < c.h; ++y)
                for (std::uint32_t x = 0; x < c.w; ++x)
                    ASSERT_EQ(t.buffer[y * c.w + x],
                              static_cast<std::uint8_t>((c.roi.left + x + 3 * (c.roi.top + y)) & 0xFF));
            EXPECT_EQ(std::memcmp(&t.buffer[c.w * c.h], "TRLR", 4), 0);
        }
    }
}

TEST(CameraDelivery, DeliveredSizeAndHeaderFollowCropAndBinning) {
    DeliveryCamera cam(fakes::MemoryStore(fakes::Plain8BitModel()));
    Captured seen;
    ASSERT_EQ(cam.start(OnHeader, nullptr, nullptr, nullptr, &seen, nullptr, nullptr, nullptr, 0, 0), S_OK);
    cam.stop(); // the callbacks stay stored; frames are handed over by hand below
    TestSlot t(10);
    t.slot.roiValid = 1;
    t.slot.roi = {4, 2, 36, 34};
    t.slot.dataRect = {0, 0, 64, 48};
    t.slot.binningFactor = 3;
    std::vector<std::uint8_t> out(cam.OutputBufferBytes());
    cam.Deliver(t.slot, out.data());
    // 32 / 3 = 10, already even.
    EXPECT_EQ(seen.header.biWidth, 10);
    EXPECT_EQ(seen.header.biHeight, 10);
    EXPECT_EQ(seen.header.biSizeImage, 10u * 3 * 10 + 2 * 10); // rows of 30 bytes padded to 32
}

TEST(CameraDelivery, RawOutputIsCroppedAndBinnedWithTheRegionsPattern) {
    auto store = fakes::MemoryStore(fakes::Plain8BitModel());
    store->setRaw(1);
    DeliveryCamera cam(std::move(store));
    Captured seen;
    ASSERT_EQ(cam.start(OnHeader, nullptr, nullptr, nullptr, &seen, nullptr, nullptr, nullptr, 0, 0), S_OK);
    cam.stop();
    TestSlot t;
    t.slot.roiValid = 1;
    t.slot.roi = {9, 4, 41, 36}; // odd left edge: the pattern seen from it differs from the sensor's
    t.slot.dataRect = {0, 0, 64, 48};
    std::vector<std::uint8_t> out(cam.OutputBufferBytes());
    cam.Deliver(t.slot, out.data());
    EXPECT_EQ(cam.Last().calls, 0); // raw output skips the pipeline
    EXPECT_EQ(seen.header.biBitCount, 8);
    EXPECT_EQ(seen.header.biWidth, 32);
    EXPECT_EQ(seen.header.biSizeImage, 32u * 32);
    EXPECT_EQ(seen.header.biCompression,
              PixelFormatFourCC(0, static_cast<int>(cam.fake.colourCode), false, 9, 4));
    EXPECT_NE(seen.header.biCompression,
              PixelFormatFourCC(0, static_cast<int>(cam.fake.colourCode), false, 0, 0));
    EXPECT_EQ(out[0], static_cast<std::uint8_t>(9 + 12));
    EXPECT_EQ(out[32], static_cast<std::uint8_t>(9 + 15));
}

TEST(CameraDelivery, ARegionOutsideTheReadWindowDeliversNothing) {
    DeliveryCamera cam(fakes::MemoryStore(fakes::Plain8BitModel()));
    Captured seen;
    cam.put_RawCallback(OnRaw, &seen);
    TestSlot t;
    t.slot.roiValid = 1;
    t.slot.roi = {40, 30, 72, 62}; // reaches past the 64 x 48 window read
    t.slot.dataRect = {0, 0, 64, 48};
    std::vector<std::uint8_t> out(cam.OutputBufferBytes());
    cam.Deliver(t.slot, out.data());
    cam.Dropped(t.slot);
    EXPECT_EQ(cam.Last().calls, 0);
    EXPECT_EQ(seen.rawCalls, 0);
}

TEST(CameraDelivery, DroppedFramesReachTheRawCallbackCroppedAndBinned) {
    DeliveryCamera cam(fakes::MemoryStore(fakes::Plain8BitModel()));
    Captured seen;
    TestSlot t(10);
    t.slot.roiValid = 1;
    t.slot.roi = {8, 4, 40, 36};
    t.slot.dataRect = {0, 0, 64, 48};
    t.slot.binningFactor = 2;
    cam.Dropped(t.slot); // no raw callback: nothing happens
    EXPECT_EQ(t.slot.binningFactor, 2);
    cam.put_RawCallback(OnRaw, &seen);
    cam.Dropped(t.slot);
    ASSERT_EQ(seen.rawCalls, 1);
    EXPECT_TRUE(seen.rawRegion);
    EXPECT_EQ(seen.region.left, 8);
    EXPECT_EQ(seen.raw[0], 40); // 2 x 2 same-colour samples of 10 summed
    EXPECT_EQ(cam.Last().calls, 0);
}

struct Counts {
    std::atomic<int> frames{0}, raws{0};
};
void CountFrame(const void* data, const VelkorFrameInfo*, std::int32_t, void* ctx) {
    if (data) ++static_cast<Counts*>(ctx)->frames;
}
void CountRaw(const void*, const RECT*, std::uint32_t, void* ctx) {
    ++static_cast<Counts*>(ctx)->raws;
}

TEST(CameraDelivery, TheRateLimiterDropsFramesToTheRawCallbackOnly) {
    EngineCamera cam(fakes::MemoryStore(fakes::Plain8BitModel()));
    Counts n;
    cam.put_RawCallback(CountRaw, &n);
    ASSERT_EQ(cam.put_Option(VELKOR_OPTION_FRAMERATE, 20), S_OK);
    ASSERT_EQ(cam.start(nullptr, CountFrame, nullptr, nullptr, &n, nullptr, nullptr, nullptr, 0, 0), S_OK);
    for (int i = 0; i < 400 && n.frames < 4; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    cam.stop();
    EXPECT_GE(n.frames.load(), 4);
    // Every delivered frame and every dropped one reached the raw callback.
    EXPECT_GT(n.raws.load(), n.frames.load());
}

// The application's own buffers in pull mode: filled and announced, never queued, pooled or freed.
struct Provider {
    std::vector<std::vector<std::uint8_t>> buffers =
        std::vector<std::vector<std::uint8_t>>(4, std::vector<std::uint8_t>(64 * 48 * 4));
    std::atomic<int> handedOut{0}, images{0};
};
void Provide(std::int32_t, void** data, void** rawCopy, void** out48, void* ctx) {
    auto* p = static_cast<Provider*>(ctx);
    *data = p->buffers[static_cast<std::size_t>(p->handedOut++ % 4)].data();
    *rawCopy = nullptr;
    *out48 = nullptr;
}
void CountImage(std::uint32_t code, void* ctx) {
    if (code == EVENT_IMAGE) ++static_cast<Provider*>(ctx)->images;
}

TEST(CameraDelivery, ApplicationBuffersInPullModeAreAnnouncedNotQueued) {
    EngineCamera cam(fakes::MemoryStore(fakes::Plain8BitModel()));
    cam.backEndCount = 2;
    Provider p;
    ASSERT_EQ(cam.start(nullptr, nullptr, nullptr, Provide, &p, CountImage, &p, nullptr, 0, 0), S_OK);
    for (int i = 0; i < 400 && p.images < 6; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(p.images.load(), 6);
    EXPECT_EQ(cam.QueuedImages(), 0u);
    VelkorImageRecord r{};
    EXPECT_EQ(cam.popimage(&r), S_OK);
    EXPECT_EQ(r.data, nullptr);
    cam.stop(); // frees the pool's buffers only; the application's are still its own (ASan checks)
    EXPECT_EQ(p.buffers[0].size(), 64u * 48 * 4);
}

// Raw frames handed to the data callbacks: where each lay and what it held.
class SlotCamera : public EngineCamera {
  public:
    using EngineCamera::EngineCamera;
    bool InSlot(const void* data) const {
        const auto* p = static_cast<const std::uint8_t*>(data);
        for (std::int32_t i = 0; i < slotCount; ++i)
            if (slots_[i].buffer && p >= slots_[i].buffer && p < slots_[i].buffer + slots_[i].bufferBytes)
                return true;
        return false;
    }
};
struct RawFrames {
    SlotCamera* cam = nullptr;
    Provider* provider = nullptr;
    std::mutex m;
    int frames = 0, fromSlots = 0, fromProvider = 0, wrong = 0;
};
void OnRawFrame(const void* data, const BITMAPINFOHEADER* header, std::int32_t, void* ctx) {
    auto* r = static_cast<RawFrames*>(ctx);
    if (!data || !header) return;
    const auto* p = static_cast<const std::uint8_t*>(data);
    bool fromProvider = false;
    if (r->provider)
        for (const auto& b : r->provider->buffers)
            fromProvider = fromProvider || p == b.data();
    const bool fromSlot = r->cam->InSlot(data);
    // The fake's flat frame with its hot pixel at (5, 3).
    const bool right =
        header->biSizeImage == 64u * 48 && p[3 * 64 + 5] == 255 && p[0] != 255 && p[64 * 48 - 1] == p[0];
    std::lock_guard<std::mutex> g(r->m);
    ++r->frames;
    r->fromSlots += fromSlot;
    r->fromProvider += fromProvider;
    r->wrong += !right;
}
void ProvideRaw(std::int32_t still, void** data, void** rawCopy, void** out48, void* ctx) {
    Provide(still, data, rawCopy, out48, static_cast<RawFrames*>(ctx)->provider);
}

// Raw output reaches a data callback straight from the frame's slot; into the application's own buffers it is
// copied.
TEST(CameraDelivery, RawOutputReachesDataCallbacksWithoutACopy) {
    for (const bool appBuffers : {false, true}) {
        SCOPED_TRACE(appBuffers ? "application buffers" : "no application buffers");
        auto store = fakes::MemoryStore(fakes::Plain8BitModel());
        store->setRaw(1);
        SlotCamera cam(std::move(store));
        cam.fake.hotPixels = {{5, 3}};
        Provider p;
        RawFrames seen;
        seen.cam = &cam;
        seen.provider = appBuffers ? &p : nullptr;
        ASSERT_EQ(cam.start(OnRawFrame, nullptr, nullptr, appBuffers ? ProvideRaw : nullptr, &seen, nullptr,
                            nullptr, nullptr, 0, 0),
                  S_OK);
        auto frames = [&] {
            std::lock_guard<std::mutex> g(seen.m);
            return seen.frames;
        };
        for (int i = 0; i < 400 && frames() < 3; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        cam.stop();
        ASSERT_GE(seen.frames, 3);
        EXPECT_EQ(seen.wrong, 0);
        EXPECT_EQ(seen.fromSlots, appBuffers ? 0 : seen.frames);
        EXPECT_EQ(seen.fromProvider, appBuffers ? seen.frames : 0);
    }
}

} // namespace

namespace {

// The device's binning byte reaches every delivery path as frames binned in software before the pipeline.
TEST(CameraDelivery, BinningByteThroughCallbacksAndTheDirectShowPull) {
    enginetest::EngineCamera cam(fakes::MemoryStore(fakes::Plain8BitModel()));
    cam.fake.binning = 0x82; // factor 2, average
    enginetest::Seen seen;
    ASSERT_EQ(
        cam.start(nullptr, enginetest::OnFrameV2, nullptr, nullptr, &seen, nullptr, nullptr, nullptr, 0, 0),
        S_OK);
    ASSERT_TRUE(seen.waitFor([&] { return seen.sequences.size() >= 2; }));
    cam.stop();
    EXPECT_EQ(seen.lastInfo.width, 32u);
    EXPECT_EQ(seen.lastInfo.height, 24u);
    // A sample sized for the binned frame is enough; the pipeline takes the frame as binned.
    ASSERT_EQ(cam.start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0), S_OK);
    std::vector<std::uint8_t> sample(32 * 3 * 24);
    plat::Event abort(true, false);
    std::int64_t ts = -1;
    HRESULT hr = S_FALSE;
    for (int i = 0; i < 1000 && hr == S_FALSE; ++i)
        hr = cam.pullaximage(sample.data(), static_cast<std::int32_t>(sample.size()), &abort, &ts);
    EXPECT_EQ(hr, S_OK);
    cam.stop();
}

// What the application's pipeline callbacks saw.
struct PipelineCalls {
    std::atomic<int> histograms{0}, demosaics{0};
    std::atomic<unsigned> histogramBits{0};
    std::atomic<int> demosaicDepth{0};
};
void OnRawHistogram(const std::uint32_t*, unsigned bits, void* ctx) {
    auto* c = static_cast<PipelineCalls*>(ctx);
    c->histogramBits = bits;
    ++c->histograms;
}
int OnDemosaic(std::uint32_t, int, int, const void*, void*, std::uint8_t depth, void* ctx) {
    auto* c = static_cast<PipelineCalls*>(ctx);
    c->demosaicDepth = depth;
    ++c->demosaics;
    return 0;
}

// The raw-histogram and demosaic callbacks run once for every frame delivered, in the pipeline context of
// the stream and in the one a pixel-format change builds while it runs.
TEST(CameraDelivery, RawHistogramAndDemosaicCallbacksRunOnEveryFrame) {
    enginetest::EngineCamera cam(fakes::MemoryStore(fakes::ColourTwoFormatModel()),
                                 fakes::ColourTwoFormatModel());
    PipelineCalls calls;
    cam.put_RawHistogramCallback(OnRawHistogram, &calls);
    cam.put_DemosaicCallback(OnDemosaic, &calls);
    enginetest::Seen seen;
    ASSERT_EQ(
        cam.start(nullptr, enginetest::OnFrameV2, nullptr, nullptr, &seen, nullptr, nullptr, nullptr, 0, 0),
        S_OK);
    ASSERT_TRUE(seen.waitFor([&] { return seen.sequences.size() >= 3; }));
    EXPECT_EQ(calls.histogramBits.load(), 8u);
    EXPECT_EQ(calls.demosaicDepth.load(), 8);
    ASSERT_EQ(cam.put_Option(VELKOR_OPTION_PIXEL_FORMAT, 2), S_OK); // raw 12: the 16-bit context
    const std::size_t before = seen.frames();
    ASSERT_TRUE(seen.waitFor([&] { return seen.sequences.size() >= before + 3; }));
    cam.stop();
    EXPECT_EQ(calls.histogramBits.load(), 12u);
    EXPECT_EQ(calls.demosaicDepth.load(), 12);
    EXPECT_EQ(calls.histograms.load(), static_cast<int>(seen.frames()));
    EXPECT_EQ(calls.demosaics.load(), static_cast<int>(seen.frames()));
}

} // namespace
