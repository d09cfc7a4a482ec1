// The filter in a graph of Wine's DirectShow run time: the capture graph builder finds the preview pin by
// its category, Wine's sample grabber (RGB24) and null renderer take the samples, under the reference clock
// the graph chooses, as players leave it.
#include "com_test_support.h"
#include "fake_camera.h"

#include <qedit.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <mutex>
#include <vector>

namespace dshowtest {
namespace {

// The system's sample grabber and null renderer (qedit), whose class ids the mingw-w64 headers lack.
const CLSID CLSID_SampleGrabber = {
    0xc1f400a0, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};
const CLSID CLSID_NullRenderer = {
    0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};

class GrabberCallback final : public ISampleGrabberCB {
  public:
    struct Sample {
        long actual;
        REFERENCE_TIME start, stop;
        REFERENCE_TIME arrival; // the filter's stream time when the grabber had it
        std::uint64_t frame;    // the camera's frame in it (0 unless `camera` is set)
        int pausesSeen;         // `pauses` just after `arrival` was read
    };
    std::mutex lock;
    std::vector<Sample> samples;
    dsb::CBaseFilter* source = nullptr;
    FakeCameraState* camera = nullptr;
    std::atomic<int> pauses{0}; // the Pauses of the graph that have returned, as the test counts them
    // While set, the next sample that spans some time (start before stop) waits on its way, before the client
    // has it, until `release` is set; `held` is set when it begins to wait (both reset themselves).
    std::atomic<bool> holdNext{false};
    HANDLE held = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // While set, the client works on each frame until the test is about to stop the graph and 30 ms more
    // (2 s at most): the frame is still in flight while the Stop pauses the filter.
    std::atomic<bool> workUntilStop{false};
    std::atomic<bool> stopping{false};

    GrabberCallback() = default;
    ~GrabberCallback() {
        CloseHandle(held);
        CloseHandle(release);
    }
    GrabberCallback(const GrabberCallback&) = delete;
    GrabberCallback& operator=(const GrabberCallback&) = delete;

    size_t count() {
        std::lock_guard<std::mutex> g(lock);
        return samples.size();
    }
    bool waitFor(size_t n, DWORD ms) {
        for (DWORD t = 0; t < ms && count() < n; t += 5)
            Sleep(5);
        return count() >= n;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISampleGrabberCB)) {
            *ppv = static_cast<ISampleGrabberCB*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample* sample) override {
        Sample s{sample->GetActualDataLength(), 0, 0, 0, 0, 0};
        sample->GetTime(&s.start, &s.stop);
        if (holdNext && s.start < s.stop) {
            holdNext = false;
            SetEvent(held);
            WaitForSingleObject(release, 10000);
        }
        BYTE* data = nullptr;
        if (camera && sample->GetPointer(&data) == S_OK) s.frame = frameOfImage(*camera, data);
        if (source) source->StreamTime(&s.arrival);
        s.pausesSeen = pauses;
        {
            std::lock_guard<std::mutex> g(lock);
            samples.push_back(s);
        }
        if (workUntilStop) {
            for (int ms = 0; ms < 2000 && !stopping; ++ms)
                Sleep(1);
            Sleep(30);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE BufferCB(double, BYTE*, long) override { return S_OK; }
};

class Graph : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   graph.outVoid()),
                  S_OK);
        HRESULT hr = E_FAIL;
        camera = makeFilter(0, &hr);
        ASSERT_EQ(hr, S_OK);
        callback.source = static_cast<dsb::CBaseFilter*>(camera.get());
        ASSERT_EQ(graph->AddFilter(camera.get(), L"Lumivex"), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   grabberFilter.outVoid()),
                  S_OK)
            << "Wine's sample grabber (qedit)";
        ASSERT_EQ(grabberFilter->QueryInterface(IID_ISampleGrabber, grabber.outVoid()), S_OK);
        AM_MEDIA_TYPE mt{};
        mt.majortype = MEDIATYPE_Video;
        mt.subtype = MEDIASUBTYPE_RGB24;
        ASSERT_EQ(grabber->SetMediaType(&mt), S_OK);
        ASSERT_EQ(grabber->SetCallback(&callback, 0), S_OK);
        ASSERT_EQ(graph->AddFilter(grabberFilter.get(), L"Grabber"), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   renderer.outVoid()),
                  S_OK);
        ASSERT_EQ(graph->AddFilter(renderer.get(), L"Null"), S_OK);
        Com<ICaptureGraphBuilder2> builder;
        ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ICaptureGraphBuilder2, builder.outVoid()),
                  S_OK);
        ASSERT_EQ(builder->SetFiltergraph(graph.get()), S_OK);
        prepare(builder.get());
        ASSERT_EQ(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, camera.get(),
                                        grabberFilter.get(), renderer.get()),
                  S_OK);
        ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, control.outVoid()), S_OK);
        ASSERT_EQ(graph->QueryInterface(IID_IMediaEventEx, events.outVoid()), S_OK);
    }
    void TearDown() override {
        callback.holdNext = false;
        SetEvent(callback.release);
        if (control) control->Stop();
    }
    // The abort events the graph has queued.
    int aborts() {
        int n = 0;
        long got = 0;
        LONG_PTR p1 = 0, p2 = 0;
        while (events->GetEvent(&got, &p1, &p2, 0) == S_OK) {
            events->FreeEventParams(got, p1, p2);
            if (got == EC_ERRORABORT) ++n;
        }
        return n;
    }
    // Runs before the graph is built.
    virtual void prepare(ICaptureGraphBuilder2*) {}
    // The next event of `code`, waiting up to `ms`.
    bool waitEvent(long code, LONG_PTR* param1, DWORD ms) {
        long got = 0;
        LONG_PTR p1 = 0, p2 = 0;
        for (DWORD waited = 0; waited < ms; waited += 20) {
            if (events->GetEvent(&got, &p1, &p2, 20) != S_OK) continue;
            events->FreeEventParams(got, p1, p2);
            if (got == code) {
                *param1 = p1;
                return true;
            }
        }
        return false;
    }

    ProviderScope scope;
    FakeCameraState& cam = scope.provider.camera;
    GrabberCallback callback;
    Com<IGraphBuilder> graph;
    Com<IBaseFilter> camera, grabberFilter, renderer;
    Com<ISampleGrabber> grabber;
    Com<IMediaControl> control;
    Com<IMediaEventEx> events;
};

TEST_F(Graph, StreamsThroughTheSampleGrabberWithIncreasingTimes) {
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    ASSERT_TRUE(callback.waitFor(20, 5000));
    control->Stop();
    std::lock_guard<std::mutex> g(callback.lock);
    for (size_t i = 0; i < callback.samples.size(); ++i) {
        EXPECT_EQ(callback.samples[i].actual, 320 * 240 * 3) << i;
        if (i > 0) {
            EXPECT_GE(callback.samples[i].start, callback.samples[i - 1].start) << i;
            EXPECT_GE(callback.samples[i].stop, callback.samples[i].start) << i;
        }
    }
    EXPECT_GT(callback.samples.back().stop, callback.samples.front().start);
    EXPECT_EQ(cam.starts, 1);
    EXPECT_EQ(cam.stops, 1);
}

// A camera whose clock runs 33 times faster than the graph's: the samples carry stream times all the same, so
// the renderer holds none of them back; across Pause and Run the times go on. (The graph may start its
// stream time again a little below where the pause left it: samples then stay at the last stop until the
// stream time passes it, as times never go back.) A sample belongs to the run whose fill pulled its frame,
// whenever it reaches the client: the last one of each run is held on its way, as on a busy machine, while
// the graph pauses (and, after the first run, runs again).
TEST_F(Graph, UnderTheGraphsClockSamplesCarryStreamTimes) {
    cam.timestampStep = 33333;
    callback.camera = &cam;
    // Of each run: its first frame (the fills of the runs before all ended before their Pause returned, and
    // none of this run's begins before its Run), and the stream time just after its Pause returned, which
    // is still the run's own (until the next Run) and after every time the run's samples carry.
    std::vector<std::uint64_t> firstFrame;
    std::vector<REFERENCE_TIME> pausedAt;
    for (int run = 1; run <= 3; ++run) {
        firstFrame.push_back(cam.frame + 1);
        const size_t before = callback.count();
        ASSERT_TRUE(SUCCEEDED(control->Run())) << run;
        if (run == 2) SetEvent(callback.release); // the first run's last sample: after the next Run
        ASSERT_TRUE(callback.waitFor(before + 30, 5000)) << run;
        callback.holdNext = true;
        ASSERT_EQ(WaitForSingleObject(callback.held, 5000), WAIT_OBJECT_0) << run;
        ASSERT_TRUE(SUCCEEDED(control->Pause())) << run;
        REFERENCE_TIME now = 0;
        ASSERT_EQ(callback.source->StreamTime(&now), S_OK) << run;
        pausedAt.push_back(now);
        callback.pauses = run;
        if (run >= 2) SetEvent(callback.release); // the others' while the graph is paused
    }
    control->Stop();
    Com<IMediaFilter> mf;
    ASSERT_EQ(graph->QueryInterface(IID_IMediaFilter, mf.outVoid()), S_OK);
    Com<IReferenceClock> clock;
    ASSERT_EQ(mf->GetSyncSource(clock.out()), S_OK);
    EXPECT_TRUE(clock) << "the graph chose a clock";
    std::lock_guard<std::mutex> g(callback.lock);
    const auto runOf = [&](const GrabberCallback::Sample& s) {
        return static_cast<int>(std::upper_bound(firstFrame.begin(), firstFrame.end(), s.frame) -
                                firstFrame.begin());
    };
    REFERENCE_TIME earlierRuns = LLONG_MIN; // the last stop of the runs before this sample's
    int afterTheirPause = 0;
    for (size_t i = 0; i < callback.samples.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& s = callback.samples[i];
        const int run = runOf(s);
        ASSERT_GE(run, 1) << s.frame;
        const int previousRun = i > 0 ? runOf(callback.samples[i - 1]) : run;
        if (run != previousRun) earlierRuns = callback.samples[i - 1].stop;
        EXPECT_LE(s.start, s.stop);
        // Its stream time when it arrived, or, when it arrived after its run's Pause had returned (and maybe
        // after the next Run, with that run's stream time), the stream time the run ended at.
        REFERENCE_TIME now = s.arrival;
        if (s.pausesSeen >= run) {
            now = std::max(now, pausedAt[static_cast<size_t>(run - 1)]);
            ++afterTheirPause;
        }
        EXPECT_LE(s.stop, std::max(now, earlierRuns));
        if (i == 0) continue;
        EXPECT_GE(run, previousRun);
        EXPECT_GE(s.start, callback.samples[i - 1].stop);
        if (run != previousRun) {
            EXPECT_EQ(s.start, s.stop);
        }
    }
    EXPECT_EQ(afterTheirPause, 3) << "each run's held sample arrived after its Pause";
}

TEST_F(Graph, RunPauseStopCycles) {
    for (int i = 0; i < 50; ++i) {
        const size_t before = callback.count();
        ASSERT_TRUE(SUCCEEDED(control->Run())) << i;
        ASSERT_TRUE(callback.waitFor(before + 1, 5000)) << i;
        ASSERT_TRUE(SUCCEEDED(control->Pause())) << i;
        ASSERT_TRUE(SUCCEEDED(control->Stop())) << i;
    }
    EXPECT_EQ(cam.starts, 50);
    EXPECT_EQ(cam.stops, 50);
}

// Stopped with a frame in flight (the client still works on it when the Stop pauses the filter), the graph
// stops the renderer before the filter and the frame is refused on its way: no abort after the Stop, nor at
// the next Run.
TEST_F(Graph, StopWithAFrameInFlightLeavesNoAbort) {
    callback.workUntilStop = true;
    for (int i = 0; i < 10; ++i) {
        const size_t before = callback.count();
        callback.stopping = false;
        ASSERT_TRUE(SUCCEEDED(control->Run())) << i;
        EXPECT_EQ(aborts(), 0) << i;
        ASSERT_TRUE(callback.waitFor(before + 1, 5000)) << i;
        callback.stopping = true;
        ASSERT_TRUE(SUCCEEDED(control->Stop())) << i;
        EXPECT_EQ(aborts(), 0) << i;
    }
    callback.workUntilStop = false;
    const size_t before = callback.count();
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    EXPECT_TRUE(callback.waitFor(before + 3, 5000));
    EXPECT_EQ(aborts(), 0);
}

TEST_F(Graph, CameraFailureAbortsTheGraph) {
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    ASSERT_TRUE(callback.waitFor(1, 5000));
    cam.pullAnswer = E_UNEXPECTED;
    LONG_PTR error = 0;
    ASSERT_TRUE(waitEvent(EC_ERRORABORT, &error, 5000));
    EXPECT_EQ(static_cast<HRESULT>(error), E_UNEXPECTED);
}

// A size chosen through the stream configuration the capture graph builder finds on the preview pin.
class GraphAtChosenSize : public Graph {
  protected:
    void prepare(ICaptureGraphBuilder2* builder) override {
        Com<IAMStreamConfig> sc;
        ASSERT_EQ(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, camera.get(),
                                         IID_IAMStreamConfig, sc.outVoid()),
                  S_OK);
        AM_MEDIA_TYPE* mt = nullptr;
        ASSERT_EQ(sc->GetStreamCaps(2, &mt, nullptr), S_OK);
        EXPECT_EQ(sc->SetFormat(mt), S_OK);
        dsb::DeleteMediaType(mt);
    }
};

TEST_F(GraphAtChosenSize, SamplesHaveTheChosenSize) {
    EXPECT_EQ(cam.current, 2);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    ASSERT_TRUE(callback.waitFor(5, 5000));
    control->Stop();
    std::lock_guard<std::mutex> g(callback.lock);
    for (const auto& s : callback.samples)
        EXPECT_EQ(s.actual, 64 * 3 * 48);
}

} // namespace
} // namespace dshowtest
