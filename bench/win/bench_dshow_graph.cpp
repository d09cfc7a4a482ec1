// What the capture filter costs: a simulated camera at 1920x1080 and 3840x2160 RGB24 (regions of its full
// frame), pulled directly through the camera library (start in pull mode, pullaximage into one buffer) and
// streamed through Wine's DirectShow graph (the filter -> sample grabber -> null renderer), one after the
// other in one process. Prints frames per second and processor time per frame (the whole process: the
// simulated device, the pipeline and, in the graph, the filter and Wine's filters) for both, and the ratios.
// A timing program, run under Wine: the win64 build has no Google Benchmark.
#include "core/camera/base_impl.h"
#include "core/enum/enum_device.h"
#include "dshow/camera_filter.h"
#include "dshow/velkor_camera.h"
#include "platform/sync.h"
#include "sim/boards/model_boards.h"
#include "sim/sim_camera.h"

#include <windows.h>

#include <dshow.h>
#include <qedit.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const CLSID kSampleGrabber = {0xc1f400a0, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};
const CLSID kNullRenderer = {0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};

struct Figures {
    double fps = 0;
    double cpuMs = 0;
    int frames = 0;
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

template <class T> void Release(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// The camera library alone: the region at full resolution, pull mode, frames pulled into one buffer.
bool Direct(std::uint32_t w, std::uint32_t h, int warm, int frames, Figures* out) {
    std::vector<DeviceEntry> list(kDeviceEntryMax);
    if (EnumCamera(list.data()) < 1) return false;
    plat::wstring16 text = LVX_W("$");
    text += list[0].id;
    text += LVX_W(";registry=");
    BaseImpl* cam = OpenInternal(text.c_str());
    if (!cam) return false;
    const HRESULT steps[] = {
        cam->put_eSize(0), cam->put_BitDepth(0), cam->put_Roi(0, 0, w, h),
        cam->start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0)};
    bool ok = true;
    for (HRESULT step : steps)
        if (FAILED(step)) {
            std::fprintf(stderr, "bench_dshow_graph: direct: set-up: 0x%08lx\n",
                         static_cast<unsigned long>(step));
            ok = false;
        }
    // Room for either orientation, as the camera object asks.
    const std::size_t rowsW = ((w * 3 + 3) & ~3u), rowsH = ((h * 3 + 3) & ~3u);
    std::vector<std::uint8_t> buffer(std::max(rowsW * h, rowsH * w));
    int got = 0;
    double t0 = 0, c0 = 0;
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
        if (++got == warm) {
            t0 = WallSeconds();
            c0 = ProcessSeconds();
        }
    }
    const double t1 = WallSeconds(), c1 = ProcessSeconds();
    cam->stop();
    cam->close();
    if (!ok || got < warm + frames) return false;
    out->frames = frames;
    out->fps = frames / (t1 - t0);
    out->cpuMs = (c1 - c0) * 1000.0 / frames;
    return true;
}

class Counter final : public ISampleGrabberCB {
  public:
    std::atomic<int> n{0};
    std::atomic<double> first{0}, at{0};
    std::atomic<double> cpu0{0};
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
        if (++n == warm) {
            first = WallSeconds();
            cpu0 = ProcessSeconds();
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE BufferCB(double, BYTE*, long) override { return S_OK; }
};

// The same camera through the filter in Wine's graph.
bool Graph(std::uint32_t w, std::uint32_t h, int warm, int frames, Figures* out) {
    HRESULT hr = S_OK;
    dsb::CUnknown* obj = dshow::CCamera::CreateInstance(nullptr, &hr);
    if (!obj) return false;
    IBaseFilter* filter = nullptr;
    if (SUCCEEDED(hr)) obj->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter));
    obj->NonDelegatingRelease();
    if (!filter) return false;
    IVelkor* cam = nullptr;
    IAMStreamConfig* config = nullptr;
    IGraphBuilder* graph = nullptr;
    IBaseFilter *grabberFilter = nullptr, *renderer = nullptr;
    ISampleGrabber* grabber = nullptr;
    ICaptureGraphBuilder2* builder = nullptr;
    IMediaControl* control = nullptr;
    IMediaFilter* clock = nullptr;
    Counter counter;
    counter.warm = warm;
    bool ok = SUCCEEDED(filter->QueryInterface(IID_IVelkor, reinterpret_cast<void**>(&cam))) &&
              SUCCEEDED(cam->put_eSize(0)) && SUCCEEDED(cam->put_BitDepth(0)) &&
              SUCCEEDED(cam->put_Roi(0, 0, w, h));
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
             SUCCEEDED(graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&clock))) &&
             SUCCEEDED(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)));
    }
    double t1 = 0, c1 = 0;
    if (ok) {
        clock->SetSyncSource(nullptr);
        ok = SUCCEEDED(control->Run());
        int last = 0;
        for (int idle = 0; ok && counter.n < warm + frames && idle < 3000; ++idle) {
            Sleep(5);
            if (counter.n != last) idle = 0;
            last = counter.n;
        }
        t1 = WallSeconds();
        c1 = ProcessSeconds();
        const int n = counter.n;
        control->Stop();
        ok = ok && n >= warm + frames;
        if (ok) {
            out->frames = n - warm;
            out->fps = out->frames / (t1 - counter.first);
            out->cpuMs = (c1 - counter.cpu0) * 1000.0 / out->frames;
        }
    }
    Release(control), Release(clock), Release(builder), Release(grabber), Release(renderer);
    Release(grabberFilter), Release(graph), Release(config), Release(cam), Release(filter);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    int frames = 60;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help") {
            std::puts(
                "usage: bench_dshow_graph [--frames N]\n"
                "Frames per second and processor time per frame of a simulated camera at 1920x1080 and\n"
                "3840x2160 RGB24, pulled through the camera library and streamed through Wine's DirectShow\n"
                "graph (filter -> sample grabber -> null renderer). N frames are timed after 5 (default "
                "60).");
            return 0;
        }
        if (a == "--frames" && i + 1 < argc) {
            frames = std::atoi(argv[++i]);
            if (frames < 1 || frames > 10000) {
                std::fprintf(stderr, "bench_dshow_graph: --frames takes 1 to 10000\n");
                return 2;
            }
            continue;
        }
        std::fprintf(stderr, "bench_dshow_graph: unknown argument \"%s\" (see --help)\n", a.c_str());
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    sim::SimHost host;
    sim::ScopedHost use(host);
    if (!sim::AddModelCamera(host, 0x11ea)) return 1;
    dshow::setCameraProvider(&dshow::velkorProvider());
    std::printf("%-10s %-8s %10s %14s\n", "size", "path", "fps", "CPU ms/frame");
    const struct {
        std::uint32_t w, h;
        const char* name;
    } sizes[] = {{1920, 1080, "1920x1080"}, {3840, 2160, "3840x2160"}};
    int rc = 0;
    for (const auto& s : sizes) {
        Figures direct, graph;
        const bool d = Direct(s.w, s.h, 5, frames, &direct);
        const bool g = Graph(s.w, s.h, 5, frames, &graph);
        if (d) std::printf("%-10s %-8s %10.1f %14.2f\n", s.name, "direct", direct.fps, direct.cpuMs);
        if (g) std::printf("%-10s %-8s %10.1f %14.2f\n", s.name, "graph", graph.fps, graph.cpuMs);
        if (d && g)
            std::printf("%-10s filter: %.2f of the direct frame rate, %+.2f ms CPU per frame\n", s.name,
                        graph.fps / direct.fps, graph.cpuMs - direct.cpuMs);
        if (!d || !g) {
            std::fprintf(stderr, "bench_dshow_graph: %s: the %s path failed\n", s.name,
                         d ? "graph" : "direct");
            rc = 1;
        }
        std::fflush(stdout);
    }
    dshow::setCameraProvider(nullptr);
    CoUninitialize();
    return rc;
}
