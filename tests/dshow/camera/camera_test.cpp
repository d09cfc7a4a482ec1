// The filter on the camera library with simulated cameras: a graph of the filter, Wine's sample grabber and
// null renderer streams the test pattern of a simulated Kelp camera; IAMStreamConfig and the camera
// interfaces change the real camera; without a camera everything fails cleanly; the exports count, open and
// guide simulated cameras; and the module itself, registered, streams from the cameras of LUMIVEX_SIMULATE.
#include "camera/velkor_options.h"
#include "core/usb/vendor_request.h"
#include "dshow/guids.h"
#include "dshow/velkor_camera.h"
#include "sim/boards/model_boards.h"
#include "sim/sim_camera.h"
#include "tests/camera/engine_camera.h"
#include "tests/dshow/client_choice.h"
#include "tests/dshow/win/com_test_support.h"

#include <qedit.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern "C" IUnknown* __stdcall DshowOpenCamera(unsigned index);
extern "C" unsigned __stdcall DshowEnumCamera();
extern "C" int __stdcall AscomST4Connect(int on);
extern "C" int __stdcall AscomST4PlusGuide(unsigned direction, unsigned durationMs);
extern "C" int __stdcall AscomST4PlusGuideState();

namespace dshowtest {
namespace {

const ::testing::Environment* const kCom = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

const CLSID kSampleGrabber = {0xc1f400a0, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};
const CLSID kNullRenderer = {0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};

constexpr std::uint16_t kKelp = 0x11ea; // a Kelp1 colour camera: 4640x3506, 2304x1750, 1536x1160
constexpr std::uint16_t kSt4Camera = 0x1003;

class Grabbed final : public ISampleGrabberCB {
  public:
    struct Sample {
        long actual;
        REFERENCE_TIME start, stop;
    };
    std::mutex lock;
    std::vector<Sample> samples;
    std::vector<BYTE> last;

    size_t count() {
        std::lock_guard<std::mutex> g(lock);
        return samples.size();
    }
    bool waitFor(size_t n, DWORD ms) {
        for (DWORD t = 0; t < ms && count() < n; t += 10)
            Sleep(10);
        return count() >= n;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        *ppv = IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISampleGrabberCB)
                   ? static_cast<ISampleGrabberCB*>(this)
                   : nullptr;
        return *ppv ? S_OK : E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample* sample) override {
        Sample s{sample->GetActualDataLength(), 0, 0};
        sample->GetTime(&s.start, &s.stop);
        BYTE* p = nullptr;
        std::lock_guard<std::mutex> g(lock);
        if (SUCCEEDED(sample->GetPointer(&p)) && s.actual > 0) last.assign(p, p + s.actual);
        samples.push_back(s);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE BufferCB(double, BYTE*, long) override { return S_OK; }
};

// filter -> sample grabber (RGB24) -> null renderer, built by the capture graph builder; the graph keeps its
// reference clock.
struct CaptureGraph {
    Com<IGraphBuilder> graph;
    Com<IBaseFilter> grabberFilter, renderer, stillRenderer;
    Com<ISampleGrabber> grabber;
    Com<IMediaControl> control;
    Grabbed grabbed;

    // With `still`, the still pin goes to a null renderer of its own.
    HRESULT build(IBaseFilter* source, bool still = false) {
        HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                      graph.outVoid());
        if (FAILED(hr)) return hr;
        if (FAILED(hr = graph->AddFilter(source, L"Lumivex"))) return hr;
        if (FAILED(hr = CoCreateInstance(kSampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         grabberFilter.outVoid())))
            return hr;
        grabberFilter->QueryInterface(IID_ISampleGrabber, grabber.outVoid());
        AM_MEDIA_TYPE mt{};
        mt.majortype = MEDIATYPE_Video;
        mt.subtype = MEDIASUBTYPE_RGB24;
        grabber->SetMediaType(&mt);
        grabber->SetCallback(&grabbed, 0);
        graph->AddFilter(grabberFilter.get(), L"Grabber");
        if (FAILED(hr = CoCreateInstance(kNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         renderer.outVoid())))
            return hr;
        graph->AddFilter(renderer.get(), L"Null");
        Com<ICaptureGraphBuilder2> builder;
        CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                         builder.outVoid());
        builder->SetFiltergraph(graph.get());
        hr = builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, source, grabberFilter.get(),
                                   renderer.get());
        if (FAILED(hr)) return hr;
        if (still) {
            if (FAILED(hr = CoCreateInstance(kNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                             stillRenderer.outVoid())))
                return hr;
            graph->AddFilter(stillRenderer.get(), L"Still");
            hr = builder->RenderStream(&PIN_CATEGORY_STILL, &MEDIATYPE_Video, source, nullptr,
                                       stillRenderer.get());
            if (FAILED(hr)) return hr;
        }
        return graph->QueryInterface(IID_IMediaControl, control.outVoid());
    }
    ~CaptureGraph() {
        if (control) control->Stop();
    }
    // The parameters of the events of `wanted` that came within `ms`, once `count` came; the other events
    // are passed over.
    std::vector<std::pair<LONG_PTR, LONG_PTR>> events(long wanted, size_t count, DWORD ms) {
        Com<IMediaEventEx> queue;
        graph->QueryInterface(IID_IMediaEventEx, queue.outVoid());
        std::vector<std::pair<LONG_PTR, LONG_PTR>> seen;
        long code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        for (DWORD waited = 0; waited < ms && seen.size() < count; waited += 20) {
            if (queue->GetEvent(&code, &p1, &p2, 20) != S_OK) continue;
            if (code == wanted) seen.emplace_back(p1, p2);
            queue->FreeEventParams(code, p1, p2);
        }
        return seen;
    }
    // The codes of the abort events that came within `ms`, once `count` came.
    std::vector<HRESULT> abortCodes(size_t count, DWORD ms) {
        std::vector<HRESULT> codes;
        for (const auto& e : events(EC_ERRORABORT, count, ms)) codes.push_back(static_cast<HRESULT>(e.first));
        return codes;
    }
    // The first abort event's code, or S_OK.
    HRESULT abortCode() {
        Com<IMediaEventEx> events;
        graph->QueryInterface(IID_IMediaEventEx, events.outVoid());
        long code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
            events->FreeEventParams(code, p1, p2);
            if (code == EC_ERRORABORT) return static_cast<HRESULT>(p1);
        }
        return S_OK;
    }
    SIZE connectedSize() {
        AM_MEDIA_TYPE mt{};
        SIZE s{0, 0};
        if (FAILED(grabber->GetConnectedMediaType(&mt))) return s;
        if (mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
            const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
            s = {vih->bmiHeader.biWidth, vih->bmiHeader.biHeight};
        }
        dsb::FreeMediaType(mt);
        return s;
    }
};

// Checks the eight colour bars of the test pattern across the middle row of a bottom-up RGB24 frame.
void ExpectColourBars(const std::vector<BYTE>& frame, long w, long h) {
    // white, yellow, cyan, green, magenta, red, blue, black as (red, green, blue) on or off
    const int bars[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                            {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
    const size_t stride = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
    ASSERT_GE(frame.size(), stride * static_cast<size_t>(h));
    const BYTE* row = frame.data() + stride * static_cast<size_t>(h / 2);
    for (int b = 0; b < 8; ++b) {
        const long x = w * b / 8 + w / 16;
        const BYTE rgb[3] = {row[x * 3 + 2], row[x * 3 + 1], row[x * 3]};
        for (int c = 0; c < 3; ++c) {
            if (bars[b][c])
                EXPECT_GT(rgb[c], 120) << "bar " << b << " channel " << c;
            else
                EXPECT_LT(rgb[c], 60) << "bar " << b << " channel " << c;
        }
    }
}

Com<IAMStreamConfig> streamConfig(IBaseFilter* filter) {
    Com<IAMStreamConfig> sc;
    Com<IPin> pin = findPin(filter, L"Preview");
    if (pin) pin->QueryInterface(IID_IAMStreamConfig, sc.outVoid());
    return sc;
}

// Chooses the format of `index` through IAMStreamConfig.
HRESULT chooseFormat(IBaseFilter* filter, int index) {
    Com<IAMStreamConfig> sc = streamConfig(filter);
    AM_MEDIA_TYPE* mt = nullptr;
    VIDEO_STREAM_CONFIG_CAPS caps{};
    HRESULT hr = sc->GetStreamCaps(index, &mt, reinterpret_cast<BYTE*>(&caps));
    if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
    hr = sc->SetFormat(mt);
    dsb::DeleteMediaType(mt);
    return hr;
}

// The camera keeps its settings between opens (in the registry): the colour checks start from a hue of 0.
void ResetColour(IBaseFilter* filter) {
    Com<IVelkor> cam;
    ASSERT_EQ(filter->QueryInterface(IID_IVelkor, cam.outVoid()), S_OK);
    EXPECT_EQ(cam->put_Hue(0), S_OK);
}

// The full frame through the graph: `frames` samples of its size, each starting where the last one
// stopped and stopping later, the last one showing the colour bars.
void StreamsTheFullFrame(IBaseFilter* filter, size_t frames) {
    ASSERT_EQ(chooseFormat(filter, 0), S_OK);
    ResetColour(filter);
    CaptureGraph g;
    ASSERT_EQ(g.build(filter), S_OK);
    const SIZE s = g.connectedSize();
    EXPECT_EQ(s.cx, 4640);
    EXPECT_EQ(s.cy, 3506);
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    ASSERT_TRUE(g.grabbed.waitFor(frames, 30000)) << std::hex << g.abortCode();
    g.control->Stop();
    std::lock_guard<std::mutex> lock(g.grabbed.lock);
    for (size_t i = 0; i < g.grabbed.samples.size(); ++i) {
        EXPECT_EQ(g.grabbed.samples[i].actual, 4640 * 3 * 3506) << i;
        if (i > 0) {
            EXPECT_EQ(g.grabbed.samples[i].start, g.grabbed.samples[i - 1].stop) << i;
            EXPECT_GT(g.grabbed.samples[i].stop, g.grabbed.samples[i - 1].stop) << i;
        }
    }
    ExpectColourBars(g.grabbed.last, 4640, 3506);
}

// A host of simulated cameras of this process, and the camera library as the filter's provider.
class SimCameras : public ::testing::Test {
  protected:
    void SetUp() override {
        kelp = sim::AddModelCamera(host, kKelp);
        ASSERT_NE(kelp, nullptr);
        dshow::setCameraProvider(&dshow::velkorProvider());
    }
    void TearDown() override { dshow::setCameraProvider(nullptr); }
    // A filter on the Kelp camera at the format of `index` (chosen through IAMStreamConfig, which selects the
    // resolution on the camera itself), and its camera interface.
    void open(int index) {
        HRESULT hr = E_FAIL;
        filter = makeFilter(0, &hr);
        ASSERT_EQ(hr, S_OK);
        ASSERT_EQ(chooseFormat(filter.get(), index), S_OK);
        ASSERT_EQ(filter->QueryInterface(IID_IVelkor, cam.outVoid()), S_OK);
    }
    sim::SimHost host;
    sim::ScopedHost use{host};
    sim::SimCamera* kelp = nullptr;
    Com<IBaseFilter> filter;
    Com<IVelkor> cam;
};

TEST_F(SimCameras, GraphStreamsTheTestPattern) {
    HRESULT hr = E_FAIL;
    Com<IBaseFilter> filter = makeFilter(0, &hr);
    ASSERT_EQ(hr, S_OK);
    Com<IAMStreamConfig> sc = streamConfig(filter.get());
    int count = 0, size = 0;
    ASSERT_EQ(sc->GetNumberOfCapabilities(&count, &size), S_OK);
    EXPECT_EQ(count, 3);
    StreamsTheFullFrame(filter.get(), 5);
}

// A capture client asks for each offered size at 10 frames a second, choosing as such a client does: the
// first capability whose ranges hold both. It finds the capability of that size, and the format it sets
// with that rate selects the size on the camera.
TEST_F(SimCameras, AClientChoosesEachSizeAtTenFramesASecond) {
    HRESULT hr = E_FAIL;
    Com<IBaseFilter> filter = makeFilter(0, &hr);
    ASSERT_EQ(hr, S_OK);
    Com<IAMStreamConfig> sc = streamConfig(filter.get());
    int count = 0, size = 0;
    ASSERT_EQ(sc->GetNumberOfCapabilities(&count, &size), S_OK);
    ASSERT_EQ(count, 3);
    std::vector<Offered> offered;
    std::vector<SIZE> sizes;
    for (int i = 0; i < count; ++i) {
        AM_MEDIA_TYPE* mt = nullptr;
        VIDEO_STREAM_CONFIG_CAPS caps{};
        ASSERT_EQ(sc->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
        sizes.push_back({vih->bmiHeader.biWidth, vih->bmiHeader.biHeight});
        offered.push_back({caps.MinOutputSize.cx, caps.MinOutputSize.cy, caps.MaxOutputSize.cx,
                           caps.MaxOutputSize.cy, caps.MinFrameInterval, caps.MaxFrameInterval});
        EXPECT_TRUE(IntervalChosen(offered.back(), vih->AvgTimePerFrame)) << i;
        EXPECT_GE(1e7 / static_cast<double>(vih->AvgTimePerFrame), 10.0) << i; // the model runs faster
        dsb::DeleteMediaType(mt);
    }
    for (const SIZE& want : sizes) {
        SCOPED_TRACE(testing::Message() << want.cx << "x" << want.cy);
        int chosen = -1;
        for (int i = 0; i < count && chosen < 0; ++i)
            if (SizeChosen(offered[i], want.cx, want.cy) && RateChosen(offered[i], 10)) chosen = i;
        ASSERT_GE(chosen, 0);
        AM_MEDIA_TYPE* mt = nullptr;
        VIDEO_STREAM_CONFIG_CAPS caps{};
        ASSERT_EQ(sc->GetStreamCaps(chosen, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
        reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->AvgTimePerFrame = 1000000;
        EXPECT_EQ(sc->SetFormat(mt), S_OK);
        dsb::DeleteMediaType(mt);
        ASSERT_EQ(sc->GetFormat(&mt), S_OK);
        EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader.biWidth, want.cx);
        EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader.biHeight, want.cy);
        dsb::DeleteMediaType(mt);
    }
}

TEST_F(SimCameras, RegionKeepsItsSizeWhileConnectedAndBitDepthChangesUnderTheStream) {
    open(2);
    std::uint32_t index = 0;
    ASSERT_EQ(cam->get_eSize(&index), S_OK);
    EXPECT_EQ(index, 2u);
    ASSERT_EQ(chooseFormat(filter.get(), 0), S_OK);
    ASSERT_EQ(cam->get_eSize(&index), S_OK);
    EXPECT_EQ(index, 0u);
    // The camera keeps its depth between opens: this test starts at 8 bits.
    ASSERT_EQ(cam->put_BitDepth(0), S_OK);
    // Unconnected, a region of any size is the camera's business (this model reads windows of its full
    // resolution on a grid of 24 columns: the region stays on it).
    ASSERT_EQ(cam->put_Roi(0, 0, 1272, 960), S_OK);
    CaptureGraph g;
    ASSERT_EQ(g.build(filter.get()), S_OK);
    EXPECT_EQ(g.connectedSize().cx, 1272);
    EXPECT_EQ(g.connectedSize().cy, 960);
    EXPECT_EQ(cam->put_Roi(48, 16, 1272, 960), S_OK);       // moves
    EXPECT_EQ(cam->put_Roi(0, 0, 1008, 768), E_UNEXPECTED); // another size
    EXPECT_EQ(cam->put_Roi(0, 0, 0, 0), E_UNEXPECTED);      // the whole 4640 x 3506 frame
    std::uint32_t x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(cam->get_Roi(&x, &y, &w, &h), S_OK);
    EXPECT_EQ(x, 48u);
    EXPECT_EQ(w, 1272u);

    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    ASSERT_TRUE(g.grabbed.waitFor(2, 30000)) << std::hex << g.abortCode();
    // A depth change pauses the pin around it; the stream goes on afterwards.
    ASSERT_GT(cam->get_MaxBitDepth(), 8u);
    EXPECT_EQ(cam->put_BitDepth(1), S_OK);
    std::int32_t depth = -1;
    EXPECT_EQ(cam->get_BitDepth(&depth), S_OK);
    EXPECT_EQ(depth, 1);
    EXPECT_EQ(cam->put_BitDepth(0), S_OK);
    const size_t before = g.grabbed.count();
    EXPECT_TRUE(g.grabbed.waitFor(before + 2, 30000)) << std::hex << g.abortCode();
    g.control->Stop();
    std::lock_guard<std::mutex> lock(g.grabbed.lock);
    for (const auto& sample : g.grabbed.samples)
        EXPECT_EQ(sample.actual, 1272 * 3 * 960);
}

// While connected, a region of all zeros asks for the whole frame of the current resolution.
TEST_F(SimCameras, ZeroRegionWhileConnectedIsTheWholeFrame) {
    open(2);
    ASSERT_EQ(cam->put_Roi(0, 0, 0, 0), S_OK);
    CaptureGraph g;
    ASSERT_EQ(g.build(filter.get()), S_OK);
    ASSERT_EQ(g.connectedSize().cx, 1536);
    EXPECT_EQ(cam->put_Roi(0, 0, 0, 0), S_OK);
    std::array<std::uint32_t, 4> roi{1, 1, 0, 0};
    ASSERT_EQ(cam->get_Roi(&roi[0], &roi[1], &roi[2], &roi[3]), S_OK);
    EXPECT_EQ(roi, (std::array<std::uint32_t, 4>{0, 0, 1536, 1160}));
}

// IAMStreamConfig::SetFormat of the whole size of the current resolution drops a region of interest:
// GetFormat, the connection and the samples follow. While the pin is connected at the region's size the whole
// size is refused and the region stays.
TEST_F(SimCameras, SetFormatOfTheWholeSizeDropsTheRegion) {
    open(2);
    struct Restore {
        IVelkor* cam;
        ~Restore() { cam->put_Roi(0, 0, 0, 0); }
    } restore{cam.get()};
    ASSERT_EQ(cam->put_BitDepth(0), S_OK);
    Com<IAMStreamConfig> sc = streamConfig(filter.get());
    ASSERT_TRUE(sc);
    auto format = [&] {
        AM_MEDIA_TYPE* mt = nullptr;
        SIZE s{0, 0};
        if (sc->GetFormat(&mt) != S_OK) return s;
        if (mt->cbFormat >= sizeof(VIDEOINFOHEADER)) {
            const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
            s = {vih->bmiHeader.biWidth, vih->bmiHeader.biHeight};
        }
        dsb::DeleteMediaType(mt);
        return s;
    };
    ASSERT_EQ(cam->put_Roi(48, 16, 240, 120), S_OK);
    {
        CaptureGraph g;
        ASSERT_EQ(g.build(filter.get()), S_OK);
        EXPECT_EQ(g.connectedSize().cx, 240);
        EXPECT_EQ(chooseFormat(filter.get(), 2), VFW_E_ALREADY_CONNECTED);
        EXPECT_EQ(format().cx, 240);
        EXPECT_EQ(format().cy, 120);
    }
    EXPECT_EQ(chooseFormat(filter.get(), 2), S_OK);
    std::array<std::uint32_t, 4> roi{1, 1, 0, 0};
    ASSERT_EQ(cam->get_Roi(&roi[0], &roi[1], &roi[2], &roi[3]), S_OK);
    EXPECT_EQ(roi, (std::array<std::uint32_t, 4>{0, 0, 1536, 1160}));
    EXPECT_EQ(format().cx, 1536);
    EXPECT_EQ(format().cy, 1160);
    CaptureGraph g;
    ASSERT_EQ(g.build(filter.get()), S_OK);
    EXPECT_EQ(g.connectedSize().cx, 1536);
    EXPECT_EQ(g.connectedSize().cy, 1160);
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    EXPECT_TRUE(g.grabbed.waitFor(2, 30000)) << std::hex << g.abortCode();
    g.control->Stop();
    std::lock_guard<std::mutex> lock(g.grabbed.lock);
    for (const auto& sample : g.grabbed.samples)
        EXPECT_EQ(sample.actual, 1536 * 3 * 1160);
}

// A region with software binning or a quarter turn comes out at the binned or turned size: the preview pin
// connects at the size the camera delivers (get_FinalSize, not the region's) and its samples keep coming at
// exactly that size.
TEST_F(SimCameras, BinnedOrTurnedRegionConnectsAndStreamsAtTheDeliveredSize) {
    struct Case {
        const char* name;
        std::int32_t binning, rotate;
        long width, height; // delivered
    };
    // The region: 240 x 120 at (48, 16) of the 1536 x 1160 frame.
    const Case cases[] = {
        {"region", 1, 0, 240, 120},
        {"region binned 2", 2, 0, 120, 60},
        {"region turned 90", 1, 90, 120, 240},
    };
    open(2);
    // The camera keeps these between opens: put back however the test ends.
    struct Restore {
        IVelkor* cam;
        ~Restore() {
            cam->put_Option(VELKOR_OPTION_BINNING, 1);
            cam->put_Option(VELKOR_OPTION_ROTATE, 0);
            cam->put_Roi(0, 0, 0, 0);
        }
    } restore{cam.get()};
    ASSERT_EQ(cam->put_BitDepth(0), S_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SUCCEEDED(cam->put_Option(VELKOR_OPTION_BINNING, c.binning)));
        ASSERT_TRUE(SUCCEEDED(cam->put_Option(VELKOR_OPTION_ROTATE, c.rotate)));
        ASSERT_EQ(cam->put_Roi(48, 16, 240, 120), S_OK);
        std::int32_t fw = 0, fh = 0;
        ASSERT_EQ(cam->get_FinalSize(&fw, &fh), S_OK);
        EXPECT_EQ(fw, c.width);
        EXPECT_EQ(fh, c.height);
        {
            CaptureGraph g;
            ASSERT_EQ(g.build(filter.get()), S_OK);
            EXPECT_EQ(g.connectedSize().cx, c.width);
            EXPECT_EQ(g.connectedSize().cy, c.height);
            ASSERT_TRUE(SUCCEEDED(g.control->Run()));
            EXPECT_TRUE(g.grabbed.waitFor(3, 30000)) << std::hex << g.abortCode();
            g.control->Stop();
            EXPECT_EQ(g.abortCode(), S_OK);
            std::lock_guard<std::mutex> lock(g.grabbed.lock);
            for (const auto& sample : g.grabbed.samples)
                EXPECT_EQ(sample.actual, ((c.width * 3 + 3) & ~3L) * c.height);
        }
    }
}

// At 2304 x 1750 the upright image (12,096,000 bytes) is smaller than the turned one (12,100,608): the camera
// renders into a sample of exactly the upright image's size.
TEST_F(SimCameras, FrameRenderedIntoASampleOfExactlyItsSize) {
    std::string name;
    std::unique_ptr<dshow::CameraSource> camera = dshow::velkorProvider().open(0, &name);
    ASSERT_TRUE(camera);
    VelkorImplBase* object = camera->velkor();
    ASSERT_EQ(object->put_eSize(1), S_OK);
    ASSERT_TRUE(SUCCEEDED(object->put_BitDepth(0)));
    ASSERT_TRUE(SUCCEEDED(object->put_Hue(0)));
    ASSERT_EQ(camera->start(), S_OK);
    std::vector<BYTE> sample(12096000);
    HRESULT hr = S_FALSE;
    std::uint64_t ts = 0;
    HANDLE abort = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (int i = 0; i < 100 && hr == S_FALSE; ++i)
        hr = camera->pullImage(sample.data(), static_cast<std::uint32_t>(sample.size()), abort, &ts);
    CloseHandle(abort);
    EXPECT_EQ(hr, S_OK);
    camera->stop();
    if (hr == S_OK) ExpectColourBars(sample, 2304, 1750);
}

TEST_F(SimCameras, CameraInterfacesAndExportsOnASimulatedCamera) {
    sim::CameraConfig guide;
    guide.pid = kSt4Camera;
    guide.index = 1;
    sim::SimCamera& st4 = host.add(guide);
    st4.setRecording(true); // the guide pulses are read from its requests
    EXPECT_EQ(DshowEnumCamera(), 2u);
    IUnknown* unknown = DshowOpenCamera(0);
    ASSERT_NE(unknown, nullptr);
    Com<IVelkorSerialNumber> serial;
    ASSERT_EQ(unknown->QueryInterface(IID_IVelkorSerialNumber, serial.outVoid()), S_OK);
    char name[64] = {};
    EXPECT_EQ(serial->get_ModelName(name), S_OK);
    EXPECT_STREQ(name, "Arvo1C");
    Com<IVelkor> cam;
    ASSERT_EQ(unknown->QueryInterface(IID_IVelkor, cam.outVoid()), S_OK);
    EXPECT_EQ(cam->get_ResolutionNumber(), 3u);
    EXPECT_EQ(cam->put_Hue(30), S_OK);
    std::int32_t hue = 0;
    EXPECT_EQ(cam->get_Hue(&hue), S_OK);
    EXPECT_EQ(hue, 30);
    EXPECT_EQ(cam->get_MonoMode(), S_FALSE); // a colour camera
    EXPECT_EQ(cam->put_Hue(0), S_OK);
    serial.reset();
    cam.reset();
    unknown->Release();

    // Guiding through the ST4 camera's vendor requests, without a graph.
    ASSERT_EQ(AscomST4Connect(1), 1);
    st4.clearLogs();
    EXPECT_EQ(AscomST4PlusGuide(1, 1000), 0);
    EXPECT_EQ(AscomST4PlusGuide(5, 1000), E_INVALIDARG);
    EXPECT_EQ(AscomST4PlusGuideState(), 0);
    const std::vector<sim::ControlRecord> log = st4.controlLog();
    const auto pulse =
        std::find_if(log.begin(), log.end(), [](const sim::ControlRecord& r) { return r.bRequest == 0x83; });
    ASSERT_NE(pulse, log.end());
    EXPECT_EQ(pulse->direction, kDirOut);
    EXPECT_EQ(pulse->wValue, 33);
    EXPECT_EQ(pulse->wIndex, 10);
    EXPECT_EQ(AscomST4Connect(0), 1);
}

// ---- long exposures, on real time ----

// Puts the camera's exposure back when the test ends: the camera keeps it between opens.
class KeepExposure {
  public:
    explicit KeepExposure(IVelkor* cam) : cam_(cam) { cam_->get_ExpoTime(&us_); }
    ~KeepExposure() { cam_->put_ExpoTime(us_); }
    KeepExposure(const KeepExposure&) = delete;
    KeepExposure& operator=(const KeepExposure&) = delete;

  private:
    IVelkor* cam_;
    std::uint32_t us_ = 10000;
};

double MsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// Waits for `frames` more samples and checks that each came at least 0.9 x `us` after the one before: a
// sample lasts from the one before to its own frame by the camera's frame times (never past its delivery),
// so its stop time is its frame's.
void ExpectSampleGaps(Grabbed& grabbed, size_t frames, std::uint32_t us) {
    const size_t first = grabbed.count();
    ASSERT_TRUE(grabbed.waitFor(first + frames, us / 1000 * static_cast<DWORD>(frames + 2) + 5000))
        << "samples of " << us << " us";
    std::lock_guard<std::mutex> g(grabbed.lock);
    for (size_t i = first; i < first + frames; ++i)
        EXPECT_GE(grabbed.samples[i].stop - grabbed.samples[i - 1].stop, static_cast<REFERENCE_TIME>(us) * 9)
            << "sample " << i << " at " << us << " us";
}

// A graph on the smallest format: at 1 s and at 3 s samples come an exposure apart; a change from 3 s to
// 100 ms while running brings samples at the short rate before the long exposure is over.
TEST_F(SimCameras, LongExposuresPaceTheGraph) {
    open(2);
    KeepExposure keep(cam.get());
    ASSERT_EQ(cam->put_ExpoTime(1000000), S_OK);
    CaptureGraph g;
    ASSERT_EQ(g.build(filter.get()), S_OK);
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    // The first sample stops when it is delivered, its first frame's processing included: the gaps are
    // counted from the second on.
    ASSERT_TRUE(g.grabbed.waitFor(2, 10000)) << std::hex << g.abortCode();
    ExpectSampleGaps(g.grabbed, 2, 1000000);
    ASSERT_EQ(cam->put_ExpoTime(3000000), S_OK);
    ExpectSampleGaps(g.grabbed, 2, 3000000);

    Sleep(500); // in the middle of a 3 s exposure
    const size_t before = g.grabbed.count();
    ASSERT_EQ(cam->put_ExpoTime(100000), S_OK);
    ASSERT_TRUE(g.grabbed.waitFor(before + 3, 10000)) << std::hex << g.abortCode();
    {
        // By the camera's frame times: the first frame after the change came before the 3 s exposure would
        // have ended, and the next ones at the short rate.
        std::lock_guard<std::mutex> lock(g.grabbed.lock);
        const auto& s = g.grabbed.samples;
        EXPECT_LT(s[before].stop - s[before - 1].stop, REFERENCE_TIME{30000000})
            << "the first sample after a change from 3 s to 100 ms";
        for (size_t i = before + 1; i < before + 3; ++i)
            EXPECT_LT(s[i].stop - s[i - 1].stop, REFERENCE_TIME{30000000}) << "sample " << i;
    }
    EXPECT_EQ(g.control->Stop(), S_OK);
}

// Pause and Stop in the middle of a 5 s exposure return at once: before the camera has sent the frame it
// exposes. An uncooled Sorrel5C: the Kelp1's own stop sequence, with its cooler and fan, takes most of half a
// second by itself.
TEST_F(SimCameras, PauseAndStopInTheMiddleOfALongExposureReturnAtOnce) {
    sim::SimCamera* sorrel = sim::AddModelCamera(host, 0x1176);
    ASSERT_NE(sorrel, nullptr);
    HRESULT hr = E_FAIL;
    filter = makeFilter(1, &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(filter->QueryInterface(IID_IVelkor, cam.outVoid()), S_OK);
    KeepExposure keep(cam.get());
    ASSERT_EQ(cam->put_ExpoTime(5000000), S_OK);
    CaptureGraph g;
    ASSERT_EQ(g.build(filter.get()), S_OK);
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    Sleep(500);
    std::uint32_t sent = sorrel->framesSent();
    ASSERT_TRUE(SUCCEEDED(g.control->Pause()));
    EXPECT_EQ(sorrel->framesSent(), sent) << "Pause during a 5 s exposure waited for its frame";
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    Sleep(500);
    sent = sorrel->framesSent();
    EXPECT_EQ(g.control->Stop(), S_OK);
    EXPECT_EQ(sorrel->framesSent(), sent) << "Stop during a 5 s exposure waited for its frame";
    EXPECT_EQ(g.grabbed.count(), 0u);
}

// A camera that cannot start when the graph pauses or runs from Stopped: the Pause or Run answers the start's
// failure and the graph is told, a camera gone as a lost device and any other failure as an aborted stream; a
// Stop then answers S_OK, and the camera, plugged in again or with its requests answered again, streams in
// a new graph.
TEST_F(SimCameras, AStartThatFailsAnswersThePauseOrRunAndTellsTheGraph) {
    constexpr HRESULT kGone = static_cast<HRESULT>(0x8007001F);
    constexpr HRESULT kTimedOut = static_cast<HRESULT>(0x80070079);
    enum class Fault { RemovedBefore, RemovedDuringSetFormat, RequestsFail };
    struct Case {
        const char* what;
        Fault fault;
        bool run; // Run from Stopped rather than Pause
    };
    const Case cases[] = {
        {"removed, then Pause", Fault::RemovedBefore, false},
        {"removed, then Run", Fault::RemovedBefore, true},
        {"removed during SetFormat, then Pause", Fault::RemovedDuringSetFormat, false},
        {"removed during SetFormat, then Run", Fault::RemovedDuringSetFormat, true},
        {"every request fails, then Pause", Fault::RequestsFail, false},
        {"every request fails, then Run", Fault::RequestsFail, true},
    };
    sim::SimCamera* present = kelp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open(2);
        CaptureGraph g;
        if (c.fault == Fault::RemovedDuringSetFormat) {
            // The unconnected pin takes a new format while the camera goes.
            std::thread format([&] { chooseFormat(filter.get(), 1); });
            present->remove();
            format.join();
        } else if (c.fault == Fault::RemovedBefore) {
            present->remove();
        }
        ASSERT_EQ(g.build(filter.get()), S_OK);
        if (c.fault == Fault::RequestsFail)
            present->setRequestHook([](const sim::ControlRecord&, std::vector<std::uint8_t>&, std::uint32_t& err) {
                err = 121; // ERROR_SEM_TIMEOUT
                return true;
            });
        const HRESULT expected = c.fault == Fault::RequestsFail ? kTimedOut : kGone;
        // The filter's own answer: the graph's manager answers S_FALSE for the renderers, which wait for a
        // sample, and passes over the failure of a filter paused after them.
        HRESULT hr = S_OK;
        mustReturn(c.what, 20000, [&] { hr = c.run ? filter->Run(0) : filter->Pause(); });
        EXPECT_EQ(hr, expected);
        if (c.fault == Fault::RequestsFail) {
            const std::vector<HRESULT> codes = g.abortCodes(1, 10000);
            ASSERT_EQ(codes.size(), 1u);
            EXPECT_EQ(codes[0], expected);
        } else {
            const auto lost = g.events(EC_DEVICE_LOST, 1, 10000);
            ASSERT_EQ(lost.size(), 1u);
            Com<IUnknown> self;
            ASSERT_EQ(filter->QueryInterface(IID_IUnknown, self.outVoid()), S_OK);
            EXPECT_EQ(lost[0].first, reinterpret_cast<LONG_PTR>(self.get()));
            EXPECT_EQ(lost[0].second, 0); // gone, not arrived
        }
        EXPECT_EQ(filter->Stop(), S_OK);
        EXPECT_EQ(g.control->Stop(), S_OK);
        EXPECT_EQ(g.grabbed.count(), 0u);
        if (c.fault == Fault::RequestsFail) {
            present->setRequestHook(nullptr); // the same camera, answering again
        } else {
            present = sim::AddModelCamera(host, kKelp); // plugged in again
            ASSERT_NE(present, nullptr);
        }
        // A new graph streams; a removed camera is no longer listed, so the present one is the first.
        cam.reset();
        filter.reset();
        open(2);
        CaptureGraph again;
        ASSERT_EQ(again.build(filter.get()), S_OK);
        ASSERT_TRUE(SUCCEEDED(again.control->Run()));
        EXPECT_TRUE(again.grabbed.waitFor(2, 30000)) << std::hex << again.abortCode();
        EXPECT_EQ(again.control->Stop(), S_OK);
        cam.reset();
        filter.reset();
    }
}

// In trigger mode the camera source the filter pulls from waits out a 2 s exposure and delivers the frame a
// software trigger asked for.
TEST_F(SimCameras, TriggeredFrameWithALongExposureReachesTheSource) {
    std::string name;
    std::unique_ptr<dshow::CameraSource> camera = dshow::velkorProvider().open(0, &name);
    ASSERT_TRUE(camera);
    VelkorImplBase* object = camera->velkor();
    ASSERT_EQ(object->put_eSize(2), S_OK);
    std::uint32_t saved = 10000;
    ASSERT_EQ(object->get_ExpoTime(&saved), S_OK);
    ASSERT_EQ(object->put_ExpoTime(2000000), S_OK);
    ASSERT_EQ(object->put_Option(VELKOR_OPTION_TRIGGER, 1), S_OK);
    ASSERT_EQ(camera->start(), S_OK);
    const auto triggered = std::chrono::steady_clock::now();
    EXPECT_EQ(object->trigger(1), S_OK);
    std::vector<BYTE> sample(1536 * 3 * 1160);
    HRESULT hr = S_FALSE;
    std::uint64_t ts = 0;
    // The pull waits for a frame until its abort event: a frame that never came ends the wait after 10 s.
    HANDLE abort = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE pulled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread limit([&] {
        if (WaitForSingleObject(pulled, 10000) == WAIT_TIMEOUT) SetEvent(abort);
    });
    for (int i = 0; i < 100 && hr == S_FALSE && WaitForSingleObject(abort, 0) != WAIT_OBJECT_0; ++i)
        hr = camera->pullImage(sample.data(), static_cast<std::uint32_t>(sample.size()), abort, &ts);
    const double took = MsSince(triggered);
    SetEvent(pulled);
    limit.join();
    CloseHandle(pulled);
    CloseHandle(abort);
    EXPECT_EQ(hr, S_OK);
    EXPECT_GE(took, 1800.0);
    camera->stop();
    EXPECT_EQ(object->put_Option(VELKOR_OPTION_TRIGGER, 0), S_OK);
    EXPECT_EQ(object->put_ExpoTime(saved), S_OK);
}

// ---- a camera object with still resolutions (the test model's; no catalogued model has any) ----

const ModelInfo& StillModel() {
    static const ModelInfo m = enginetest::WithStills(fakes::Plain8BitModel(), 32, 24);
    return m;
}

// Opens the camera object over the test model for each filter and keeps the last one for the test.
class StillCameraProvider final : public dshow::CameraProvider {
  public:
    enginetest::EngineCamera* last = nullptr;
    bool triggerMode = false;
    unsigned deviceCount() override { return 1; }
    std::unique_ptr<dshow::CameraSource> open(unsigned index, std::string* name) override {
        if (index != 0) return nullptr;
        last = new enginetest::EngineCamera(fakes::MemoryStore(StillModel()), StillModel());
        last->dev.triggerMode = triggerMode;
        if (name) *name = "Still camera";
        return std::make_unique<dshow::VelkorCamera>(last); // closes (deletes) it
    }
    unsigned guideCameraCount() override { return 0; }
    std::unique_ptr<dshow::GuidePort> openGuideCamera(unsigned) override { return nullptr; }
};

class StillCameras : public ::testing::Test {
  protected:
    void SetUp() override { dshow::setCameraProvider(&provider); }
    void TearDown() override { dshow::setCameraProvider(nullptr); }
    // A filter with both pins in a graph, and its still trigger.
    void build() {
        HRESULT hr = E_FAIL;
        filter = makeFilter(0, &hr);
        ASSERT_EQ(hr, S_OK);
        still = findPin(filter.get(), L"~Still");
        ASSERT_TRUE(still);
        ASSERT_EQ(filter->QueryInterface(IID_IAMVideoControl, control.outVoid()), S_OK);
        ASSERT_EQ(g.build(filter.get(), true), S_OK);
    }
    // The graph's Run, which must return although the still pin (and the preview pin of a camera in trigger
    // mode) may wait for a trigger as soon as it runs.
    HRESULT run(const char* what) {
        HRESULT hr = E_FAIL;
        mustReturn(what, 20000, [&] { hr = g.control->Run(); });
        return hr;
    }
    StillCameraProvider provider;
    Com<IBaseFilter> filter;
    Com<IPin> still;
    Com<IAMVideoControl> control;
    CaptureGraph g;
};

// A still that waits for the grabber to pause (a software trigger that has not come) ends when the graph
// pauses: the pause returns, no error reaches the graph and the preview goes on when the graph runs again.
TEST_F(StillCameras, StillWaitEndsWithThePauseAndTheStreamGoesOn) {
    provider.triggerMode = true;
    build();
    ASSERT_TRUE(SUCCEEDED(run("Run")));
    EXPECT_EQ(control->SetMode(still.get(), VideoControlFlag_Trigger), S_OK);
    Sleep(200); // the still pin waits for the grabber
    mustReturn("Pause while the still waits for the grabber", 20000,
               [&] { EXPECT_TRUE(SUCCEEDED(g.control->Pause())); });
    ASSERT_TRUE(SUCCEEDED(run("Run after the Pause")));
    ASSERT_EQ(provider.last->trigger(5), S_OK);
    EXPECT_TRUE(g.grabbed.waitFor(1, 10000));
    EXPECT_EQ(provider.last->session.GrabberState(), kGrabberRunning);
    g.control->Stop();
    EXPECT_EQ(g.abortCode(), S_OK);
}

// A still grab that fails ends the stream: the still pin and the preview pin both tell the graph.
TEST_F(StillCameras, FailedStillEndsThePreviewWithAnError) {
    build();
    ASSERT_TRUE(SUCCEEDED(run("Run")));
    ASSERT_TRUE(g.grabbed.waitFor(2, 10000));
    provider.last->fake.ScriptStillReads({-3});
    EXPECT_EQ(control->SetMode(still.get(), VideoControlFlag_Trigger), S_OK);
    const std::vector<HRESULT> codes = g.abortCodes(2, 10000);
    ASSERT_EQ(codes.size(), 2u);
    EXPECT_EQ(codes[0], E_FAIL);
    EXPECT_EQ(codes[1], E_FAIL);
    g.control->Stop();
}

TEST(NoCamera, FilterAndExportsFailCleanly) {
    sim::SimHost empty;
    sim::ScopedHost use(empty);
    dshow::setCameraProvider(&dshow::velkorProvider());
    HRESULT hr = S_OK;
    Com<IBaseFilter> filter = makeFilter(0, &hr);
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(filter);
    EXPECT_EQ(DshowEnumCamera(), 0u);
    EXPECT_EQ(DshowOpenCamera(0), nullptr);
    EXPECT_EQ(AscomST4Connect(1), 0);
    dshow::setCameraProvider(nullptr);
}

// ---- the module itself, with the cameras of LUMIVEX_SIMULATE ----

TEST(Module, RegisteredModuleStreamsFromASimulatedCamera) {
    HMODULE module = LoadLibraryW(modulePath().c_str());
    ASSERT_NE(module, nullptr) << GetLastError();
    using Call = HRESULT(STDAPICALLTYPE*)();
    const auto reg = entry<Call>(module, "DllRegisterServer");
    const auto unreg = entry<Call>(module, "DllUnregisterServer");
    ASSERT_TRUE(reg && unreg);
    EXPECT_EQ(entry<unsigned(__stdcall*)()>(module, "DshowEnumCamera")(), 1u);
    ASSERT_EQ(reg(), S_OK);
    {
        // Found by name among the video input devices, as capture programs find it.
        Com<ICreateDevEnum> devices;
        Com<IEnumMoniker> monikers;
        ASSERT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                   devices.outVoid()),
                  S_OK);
        ASSERT_EQ(devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.out(), 0), S_OK);
        Com<IBaseFilter> filter;
        for (;;) {
            Com<IMoniker> m;
            if (monikers->Next(1, m.out(), nullptr) != S_OK) break;
            Com<IPropertyBag> bag;
            VARIANT v;
            VariantInit(&v);
            if (SUCCEEDED(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.outVoid())) &&
                SUCCEEDED(bag->Read(L"FriendlyName", &v, nullptr)) && v.vt == VT_BSTR &&
                std::wstring(v.bstrVal) == L"Lumivex") {
                EXPECT_EQ(m->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.outVoid()), S_OK);
            }
            VariantClear(&v);
            if (filter) break;
        }
        ASSERT_TRUE(filter);
        StreamsTheFullFrame(filter.get(), 2);
    }
    EXPECT_EQ(unreg(), S_OK);
    CoFreeUnusedLibraries();
    FreeLibrary(module);
}

} // namespace
} // namespace dshowtest
