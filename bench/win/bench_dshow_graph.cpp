// What the capture filter costs: a simulated camera at 1920x1080, 2304x1750 and 3840x2160 RGB24 (the camera's
// own resolution where it has one, else a region of its full frame), pulled directly through the camera
// library (start in pull mode, pullaximage into a buffer of exactly the frame's size) and streamed through
// Wine's DirectShow graph (the filter -> sample grabber -> null renderer), once under the reference clock the
// graph chooses (as players run it) and once without a clock, one after the other in one process. Prints for
// each: frames per second, processor time per frame (the whole process: the simulated device, the pipeline
// and, in the graph, the filter and Wine's filters), and copies per frame: the bytes our code (the camera
// library, the pipeline and the filter) moved with memcpy or memmove into the buffers the frames are pulled
// into (the direct pull's buffer; the samples the filter hands the camera), in frames. The three paths run in
// turn `--repeat` times and each figure is the median of its runs. Then the ratios of the graph's rates to
// the direct one's.
// A timing program, run under Wine: the win64 build has no Google Benchmark.
#include "camera/base_impl.h"
#include "camera/enum/enum_device.h"
#include "dshow/camera_filter.h"
#include "dshow/logic/rgb24_math.h"
#include "dshow/velkor_camera.h"
#include "sim/boards/model_boards.h"
#include "sim/sim_camera.h"

#include <windows.h>

#include <dshow.h>
#include <qedit.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Every memcpy and memmove of this program (the camera library, the filter and the simulator are linked into
// it) goes through CountCopy (the linker's --wrap), which adds up the bytes written into the frame buffers
// noted so far.
namespace {

constexpr int kBuffers = 16;
std::atomic<std::uintptr_t> g_bufferStart[kBuffers];
std::atomic<std::size_t> g_bufferBytes[kBuffers];
std::atomic<std::uint64_t> g_copiedBytes{0};

void NoteBuffer(const void* p, std::size_t bytes) {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    for (int i = 0; i < kBuffers; ++i)
        if (g_bufferStart[i].load() == at) return;
    for (int i = 0; i < kBuffers; ++i) {
        std::uintptr_t empty = 0;
        if (g_bufferStart[i].compare_exchange_strong(empty, at)) {
            g_bufferBytes[i] = bytes;
            return;
        }
    }
}

void ForgetBuffers() {
    for (int i = 0; i < kBuffers; ++i)
        g_bufferStart[i] = 0;
}

void CountCopy(const void* dst, std::size_t n) {
    const auto at = reinterpret_cast<std::uintptr_t>(dst);
    for (int i = 0; i < kBuffers; ++i) {
        const std::uintptr_t start = g_bufferStart[i].load(std::memory_order_relaxed);
        if (start && at >= start && at < start + g_bufferBytes[i].load(std::memory_order_relaxed)) {
            g_copiedBytes.fetch_add(n, std::memory_order_relaxed);
            return;
        }
    }
}

} // namespace

extern "C" {
void* __real_memcpy(void* dst, const void* src, std::size_t n);
void* __real_memmove(void* dst, const void* src, std::size_t n);
void* __wrap_memcpy(void* dst, const void* src, std::size_t n) {
    CountCopy(dst, n);
    return __real_memcpy(dst, src, n);
}
void* __wrap_memmove(void* dst, const void* src, std::size_t n) {
    CountCopy(dst, n);
    return __real_memmove(dst, src, n);
}
}

namespace {

const CLSID kSampleGrabber = {0xc1f400a0, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};
const CLSID kNullRenderer = {0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};

struct Figures {
    double fps = 0;
    double cpuMs = 0;
    double copies = 0;
};

double ProcessSeconds() {
    FILETIME c, e, k, u;
    GetProcessTimes(GetCurrentProcess(), &c, &e, &k, &u);
    auto t = [](const FILETIME& f) {
        return (static_cast<ULONGLONG>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
    };
    return static_cast<double>(t(k) + t(u)) / 1e7;
}

double WallSeconds() {
    LARGE_INTEGER f, n;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&n);
    return static_cast<double>(n.QuadPart) / static_cast<double>(f.QuadPart);
}

// The wall time, processor time and copied bytes at one moment; the figures of the frames between two.
struct Mark {
    double wall = 0, cpu = 0;
    std::uint64_t copied = 0;
    static Mark Now() { return {WallSeconds(), ProcessSeconds(), g_copiedBytes.load()}; }
};

Figures Between(const Mark& a, const Mark& b, int frames, std::uint32_t frameBytes) {
    Figures f;
    f.fps = frames / (b.wall - a.wall);
    f.cpuMs = (b.cpu - a.cpu) * 1000.0 / frames;
    f.copies = static_cast<double>(b.copied - a.copied) / frames / frameBytes;
    return f;
}

template <class T> void Release(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// The camera library's camera as the filter sees it, noting each buffer the filter pulls a frame into.
class NotingCamera final : public dshow::CameraSource {
  public:
    explicit NotingCamera(std::unique_ptr<dshow::CameraSource> inner) : m(std::move(inner)) {}
    VelkorImplBase* velkor() override { return m->velkor(); }
    HRESULT getControl(dshow::Control c, std::int64_t* v) override { return m->getControl(c, v); }
    HRESULT setControl(dshow::Control c, std::int64_t v) override { return m->setControl(c, v); }
    HRESULT controlRange(dshow::Control c, std::int64_t* a, std::int64_t* b, std::int64_t* d) override {
        return m->controlRange(c, a, b, d);
    }
    int resolutionCount() override { return m->resolutionCount(); }
    HRESULT resolution(int i, dshow::FrameSize* s) override { return m->resolution(i, s); }
    HRESULT currentResolution(int* i) override { return m->currentResolution(i); }
    HRESULT selectResolution(int i) override { return m->selectResolution(i); }
    HRESULT outputSize(dshow::FrameSize* s) override { return m->outputSize(s); }
    std::uint32_t nominalFrameRate(int i) override { return m->nominalFrameRate(i); }
    int stillCount() override { return m->stillCount(); }
    HRESULT stillResolution(int i, dshow::FrameSize* s) override { return m->stillResolution(i, s); }
    HRESULT currentStill(int* i) override { return m->currentStill(i); }
    HRESULT selectStill(int i) override { return m->selectStill(i); }
    HRESULT stillSize(dshow::FrameSize* s) override { return m->stillSize(s); }
    HRESULT start() override { return m->start(); }
    HRESULT stop() override { return m->stop(); }
    HRESULT pullImage(void* buffer, std::uint32_t size, HANDLE abort, std::uint64_t* ts) override {
        NoteBuffer(buffer, size);
        return m->pullImage(buffer, size, abort, ts);
    }
    HRESULT pullStill(void* buffer, std::uint32_t size, HANDLE abort) override {
        return m->pullStill(buffer, size, abort);
    }
    void close() override { m->close(); }

  private:
    std::unique_ptr<dshow::CameraSource> m;
};

class NotingProvider final : public dshow::CameraProvider {
  public:
    unsigned deviceCount() override { return dshow::velkorProvider().deviceCount(); }
    std::unique_ptr<dshow::CameraSource> open(unsigned index, std::string* name) override {
        auto camera = dshow::velkorProvider().open(index, name);
        return camera ? std::make_unique<NotingCamera>(std::move(camera)) : nullptr;
    }
    unsigned guideCameraCount() override { return 0; }
    std::unique_ptr<dshow::GuidePort> openGuideCamera(unsigned) override { return nullptr; }
};

// One size of the table: the camera's resolution of that size, or a region of its full frame.
struct Size {
    std::uint32_t w, h;
    const char* name;
};

// Selects the size on the camera: the resolution of that size when the camera has one, else a region of
// the first resolution.
bool Choose(IVelkor* cam, const Size& s) {
    const std::uint32_t n = cam->get_ResolutionNumber();
    for (std::uint32_t i = 0; i < n; ++i) {
        std::int32_t w = 0, h = 0;
        if (SUCCEEDED(cam->get_Resolution(i, &w, &h)) && static_cast<std::uint32_t>(w) == s.w &&
            static_cast<std::uint32_t>(h) == s.h)
            return SUCCEEDED(cam->put_eSize(i)) && SUCCEEDED(cam->put_BitDepth(0));
    }
    return SUCCEEDED(cam->put_eSize(0)) && SUCCEEDED(cam->put_BitDepth(0)) &&
           SUCCEEDED(cam->put_Roi(0, 0, s.w, s.h));
}

// The camera library alone, pull mode, frames pulled into one buffer of exactly the frame's size.
bool Direct(const Size& s, int warm, int frames, Figures* out) {
    std::vector<DeviceEntry> list(kDeviceEntryMax);
    if (EnumCamera(list.data()) < 1) return false;
    plat::wstring16 text = LVX_W("$");
    text += list[0].id;
    text += LVX_W(";registry=");
    BaseImpl* cam = OpenInternal(text.c_str());
    if (!cam) return false;
    bool ok = Choose(cam, s);
    const HRESULT started =
        ok ? cam->start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0)
           : E_FAIL;
    if (FAILED(started)) {
        std::fprintf(stderr, "bench_dshow_graph: direct: set-up: 0x%08lx\n",
                     static_cast<unsigned long>(started));
        ok = false;
    }
    const std::uint32_t bytes =
        dshow::Rgb24ImageSize(static_cast<std::int32_t>(s.w), static_cast<std::int32_t>(s.h));
    std::vector<std::uint8_t> buffer(bytes);
    ForgetBuffers();
    NoteBuffer(buffer.data(), buffer.size());
    int got = 0;
    Mark first;
    for (int tries = 0; ok && got < warm + frames && tries < 100000; ++tries) {
        std::int64_t ts = 0;
        const HRESULT hr =
            cam->pullaximage(buffer.data(), static_cast<std::int32_t>(buffer.size()), nullptr, &ts);
        if (FAILED(hr)) {
            std::fprintf(stderr, "bench_dshow_graph: direct: pull: 0x%08lx\n",
                         static_cast<unsigned long>(hr));
            ok = false;
        }
        if (hr != S_OK) continue;
        if (++got == warm) first = Mark::Now();
    }
    const Mark last = Mark::Now();
    cam->stop();
    cam->close();
    if (!ok || got < warm + frames) return false;
    *out = Between(first, last, frames, bytes);
    return true;
}

class Counter final : public ISampleGrabberCB {
  public:
    std::atomic<int> n{0};
    Mark first;
    int warm = 0;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        *ppv = IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISampleGrabberCB)
                   ? static_cast<ISampleGrabberCB*>(this)
                   : nullptr;
        return *ppv ? S_OK : E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample*) override {
        if (++n == warm) first = Mark::Now();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE BufferCB(double, BYTE*, long) override { return S_OK; }
};

// The same camera through the filter in Wine's graph, with the graph's reference clock or without one.
bool Graph(const Size& s, bool withClock, int warm, int frames, Figures* out) {
    HRESULT hr = S_OK;
    dsb::CUnknown* obj = dshow::CCamera::CreateInstance(nullptr, &hr);
    if (!obj) return false;
    IBaseFilter* filter = nullptr;
    if (SUCCEEDED(hr)) obj->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter));
    obj->NonDelegatingRelease();
    if (!filter) return false;
    IVelkor* cam = nullptr;
    IGraphBuilder* graph = nullptr;
    IBaseFilter *grabberFilter = nullptr, *renderer = nullptr;
    ISampleGrabber* grabber = nullptr;
    ICaptureGraphBuilder2* builder = nullptr;
    IMediaControl* control = nullptr;
    IMediaFilter* mediaFilter = nullptr;
    Counter counter;
    counter.warm = warm;
    ForgetBuffers();
    bool ok =
        SUCCEEDED(filter->QueryInterface(IID_IVelkor, reinterpret_cast<void**>(&cam))) && Choose(cam, s);
    ok = ok &&
         SUCCEEDED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                    reinterpret_cast<void**>(&graph))) &&
         SUCCEEDED(graph->AddFilter(filter, L"Lumivex")) &&
         SUCCEEDED(CoCreateInstance(kSampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                    reinterpret_cast<void**>(&grabberFilter))) &&
         SUCCEEDED(grabberFilter->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&grabber))) &&
         SUCCEEDED(CoCreateInstance(kNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                    reinterpret_cast<void**>(&renderer))) &&
         SUCCEEDED(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_ICaptureGraphBuilder2, reinterpret_cast<void**>(&builder)));
    if (ok) {
        AM_MEDIA_TYPE mt{};
        mt.majortype = MEDIATYPE_Video;
        mt.subtype = MEDIASUBTYPE_RGB24;
        grabber->SetMediaType(&mt);
        grabber->SetBufferSamples(FALSE);
        grabber->SetCallback(&counter, 0);
        graph->AddFilter(grabberFilter, L"Grabber");
        graph->AddFilter(renderer, L"Null");
        builder->SetFiltergraph(graph);
        ok = SUCCEEDED(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, filter, grabberFilter,
                                             renderer)) &&
             SUCCEEDED(graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&mediaFilter))) &&
             SUCCEEDED(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)));
    }
    if (ok) {
        if (!withClock) mediaFilter->SetSyncSource(nullptr);
        ok = SUCCEEDED(control->Run());
        int last = 0;
        for (int idle = 0; ok && counter.n < warm + frames && idle < 3000; ++idle) {
            Sleep(5);
            if (counter.n != last) idle = 0;
            last = counter.n;
        }
        const Mark end = Mark::Now();
        const int n = counter.n;
        control->Stop();
        ok = ok && n >= warm + frames;
        if (ok)
            *out = Between(
                counter.first, end, n - warm,
                dshow::Rgb24ImageSize(static_cast<std::int32_t>(s.w), static_cast<std::int32_t>(s.h)));
    }
    Release(control), Release(mediaFilter), Release(builder), Release(grabber), Release(renderer);
    Release(grabberFilter), Release(graph), Release(cam), Release(filter);
    return ok;
}

// The median of each figure over the runs.
Figures Median(std::vector<Figures> runs) {
    auto middle = [&](double Figures::*field) {
        std::vector<double> v;
        for (const Figures& f : runs)
            v.push_back(f.*field);
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    return {middle(&Figures::fps), middle(&Figures::cpuMs), middle(&Figures::copies)};
}

} // namespace

int main(int argc, char** argv) {
    int frames = 60, repeat = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help") {
            std::puts(
                "usage: bench_dshow_graph [--frames N] [--repeat R]\n"
                "Frames per second, processor time per frame and copies per frame of a simulated camera at\n"
                "1920x1080, 2304x1750 and 3840x2160 RGB24, pulled through the camera library and streamed\n"
                "through Wine's DirectShow graph (filter -> sample grabber -> null renderer) with the "
                "graph's\n"
                "reference clock and without one. N frames are timed after 5 (default 60); the three paths\n"
                "run in turn R times (default 3) and the medians are printed.");
            return 0;
        }
        if ((a == "--frames" || a == "--repeat") && i + 1 < argc) {
            const int v = std::atoi(argv[++i]);
            if (v < 1 || v > 10000) {
                std::fprintf(stderr, "bench_dshow_graph: %s takes 1 to 10000\n", a.c_str());
                return 2;
            }
            (a == "--frames" ? frames : repeat) = v;
            continue;
        }
        std::fprintf(stderr, "bench_dshow_graph: unknown argument \"%s\" (see --help)\n", a.c_str());
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    sim::SimHost host;
    sim::ScopedHost use(host);
    if (!sim::AddModelCamera(host, 0x11ea)) return 1;
    NotingProvider provider;
    dshow::setCameraProvider(&provider);
    std::printf("%-10s %-12s %8s %14s %13s\n", "size", "path", "fps", "CPU ms/frame", "copies/frame");
    const Size sizes[] = {{1920, 1080, "1920x1080"}, {2304, 1750, "2304x1750"}, {3840, 2160, "3840x2160"}};
    const char* const paths[] = {"direct", "graph clock", "graph free"};
    int rc = 0;
    for (const Size& s : sizes) {
        std::vector<Figures> runs[3];
        bool failed[3] = {};
        for (int r = 0; r < repeat; ++r) {
            for (int p = 0; p < 3; ++p) {
                Figures f;
                if (failed[p]) continue;
                if (p == 0 ? Direct(s, 5, frames, &f) : Graph(s, p == 1, 5, frames, &f)) {
                    runs[p].push_back(f);
                } else {
                    std::fprintf(stderr, "bench_dshow_graph: %s: the %s path failed\n", s.name, paths[p]);
                    failed[p] = true;
                    rc = 1;
                }
            }
        }
        Figures median[3];
        for (int p = 0; p < 3; ++p) {
            if (failed[p]) continue;
            median[p] = Median(runs[p]);
            std::printf("%-10s %-12s %8.1f %14.2f %13.2f\n", s.name, paths[p], median[p].fps, median[p].cpuMs,
                        median[p].copies);
        }
        if (!failed[0] && !failed[1] && !failed[2])
            std::printf("%-10s graph with its clock %.2f, without %.2f of the direct frame rate\n", s.name,
                        median[1].fps / median[0].fps, median[2].fps / median[0].fps);
        std::fflush(stdout);
    }
    dshow::setCameraProvider(nullptr);
    CoUninitialize();
    return rc;
}
