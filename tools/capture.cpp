// A small DirectShow capture program, as capture programs use the module: finds the "Lumivex" filter among
// the video input devices through the system device enumerator, builds filter -> sample grabber (RGB24) ->
// null renderer with the capture graph builder, captures N frames, writes the last one as a 24-bit BMP file
// and prints the frame rate and the sizes.
#include "tools/bmp_file.h"
#include "tools/window_shot.h"

#include <windows.h>

#include <dshow.h>
#include <qedit.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Carries one capture run from the command line to a BMP file. main parses the options, starts COM
// and calls Run, which picks the device, builds the graph and polls a frame counter until enough
// samples have come or the stream has ended. The samples reach Grabbed on the streaming thread,
// which shares its counter, times and last frame with Run through atomics and a mutex. Run stops
// the graph before it reads that frame, and opens the property pages last, on a thread of their
// own. Exit code 1 means a failure while running, 2 a bad command line or a size the filter does
// not offer.
const char kUsage[] =
    "usage: lumivex_capture [--frames N] [--size WIDTHxHEIGHT] [--device NAME] [--output FILE] [--pages "
    "FILE] "
    "[--list] [--help]\n"
    "Finds the capture filter among the video input devices (system device enumerator), builds\n"
    "filter -> Sample Grabber (RGB24) -> Null Renderer, captures N frames, writes the last frame as a "
    "24-bit\n"
    "BMP file and prints the frame rate and the sizes.\n"
    "  --frames N              frames to capture, 1 to 10000 (default 30)\n"
    "  --size WIDTHxHEIGHT     a format the filter offers (IAMStreamConfig); default: the camera's current "
    "one\n"
    "  --device NAME           friendly name of the video input device (default \"Lumivex\")\n"
    "  --output FILE           the BMP file written (default lumivex-capture.bmp)\n"
    "  --pages FILE            after the capture, opens the filter's property pages in the system's "
    "property\n"
    "                          frame, writes a screenshot of it as a BMP file and closes it\n"
    "  --list                  lists the video input devices and the formats of the chosen one, then ends\n"
    "The module must be registered (regsvr32 lumivex.ax); in development builds LUMIVEX_SIMULATE names the\n"
    "simulated cameras it finds (for example LUMIVEX_SIMULATE=0x11ea).\n";

// The system's sample grabber and null renderer (qedit), whose class ids the mingw-w64 headers lack.
const CLSID kClsidSampleGrabber = {
    0xc1f400a0, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};
const CLSID kClsidNullRenderer = {
    0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};

// Holds one counted reference to a COM interface and releases it at the end of the scope, so early
// returns need no Release call for it. Copying is deleted because two holders would release the
// same reference twice.
template <class T> class Com {
  public:
    Com() = default;
    ~Com() { reset(); }
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    T* operator->() const { return p_; }
    T* get() const { return p_; }
    // Gives a call the address to write its interface to. The old reference goes first, or it
    // would be lost when overwritten; the new pointer arrives already counted and is kept without
    // an AddRef.
    T** out() {
        reset();
        return &p_;
    }
    // For calls such as CoCreateInstance and QueryInterface, which return any interface through a
    // void**.
    void** outVoid() { return reinterpret_cast<void**>(out()); }
    void reset() {
        if (p_) p_->Release();
        // Cleared so that a second reset, or the destructor after it, does not release again.
        p_ = nullptr;
    }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    T* p_ = nullptr;
};

struct Options {
    int frames = 30;
    // Width 0 means that no size was asked for. ParseSize refuses zeros, so Formats can tell from
    // the width alone.
    int width = 0, height = 0;
    std::wstring device = L"Lumivex";
    std::string output = "lumivex-capture.bmp";
    std::string pages; // screenshot of the filter's property pages, when given
    bool list = false;
};

// Prints the message to stderr and returns exit code 1, so that a caller can write "return
// Fail(...)". The HRESULT is printed only when it is not S_OK.
int Fail(const std::string& message, HRESULT hr = S_OK) {
    if (hr != S_OK)
        std::fprintf(stderr, "lumivex_capture: %s (0x%08lx)\n", message.c_str(),
                     static_cast<unsigned long>(hr));
    else
        std::fprintf(stderr, "lumivex_capture: %s\n", message.c_str());
    return 1;
}

// For command line mistakes: prints the message and the whole usage text and returns 2, which sets
// them apart from Fail's 1.
int Usage(const std::string& message) {
    std::fprintf(stderr, "lumivex_capture: %s\n%s", message.c_str(), kUsage);
    return 2;
}

// Makes a device name printable on any console: characters 32 to 126 stay, each other UTF-16 unit
// becomes '?', so "Cam é" prints as "Cam ?".
std::string Narrow(const std::wstring& w) {
    std::string s;
    for (wchar_t c : w)
        s.push_back(c >= 32 && c < 127 ? static_cast<char>(c) : '?');
    return s;
}

// Reads a decimal number up to and including max. strtol must use up the whole text, so "30x" is
// refused, as is "10001" with a max of 10000. *out is written only on success.
bool ParseInt(const char* text, long max, long* out) {
    if (!text || !*text || *text == '-' || *text == '+') return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an older error would
    // otherwise look like one of this call.
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v > max) return false;
    *out = v;
    return true;
}

// Splits at the first x: "2304x1750" gives 2304 and 1750, while "640x480x2" fails because "480x2"
// is not a number. Both results are written only when both parts are good.
bool ParseSize(const std::string& text, int* w, int* h) {
    const std::size_t x = text.find_first_of("xX");
    if (x == std::string::npos) return false;
    long a = 0, b = 0;
    if (!ParseInt(text.substr(0, x).c_str(), 65535, &a) || !ParseInt(text.substr(x + 1).c_str(), 65535, &b))
        return false;
    // A width of 0 would later read as "no size given".
    if (a == 0 || b == 0) return false;
    *w = static_cast<int>(a);
    *h = static_cast<int>(b);
    return true;
}

// Each video input device: its friendly name and moniker.
struct Device {
    // Stays empty when the device has no readable friendly name; the device is listed all the
    // same.
    std::wstring name;
    IMoniker* moniker; // owned by the list
};

// Collects the video input devices in the enumerator's order. The reference that Next hands out
// for each moniker passes into the list, so the caller must release them. Only a missing device
// enumerator is an error; an empty category gives S_OK and an empty list.
HRESULT ListDevices(std::vector<Device>* out) {
    Com<ICreateDevEnum> devices;
    HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                  devices.outVoid());
    if (FAILED(hr)) return hr;
    Com<IEnumMoniker> monikers;
    hr = devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.out(), 0);
    // An empty category returns S_FALSE, a success code, with a null enumerator. A FAILED test
    // would let that null pointer through to Next.
    if (hr != S_OK) return S_OK; // the category is empty
    for (;;) {
        IMoniker* m = nullptr;
        // With one item asked for at a time, the pointer for the number fetched may be null.
        if (monikers->Next(1, &m, nullptr) != S_OK) break;
        std::wstring name;
        Com<IPropertyBag> bag;
        if (SUCCEEDED(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.outVoid()))) {
            VARIANT v;
            VariantInit(&v);
            // The text is copied into the wstring here, before VariantClear frees the BSTR.
            if (SUCCEEDED(bag->Read(L"FriendlyName", &v, nullptr)) && v.vt == VT_BSTR) name = v.bstrVal;
            VariantClear(&v);
        }
        out->push_back({name, m});
    }
    return S_OK;
}

// Samples the grabber hands over on the streaming thread.
class Grabbed final : public ISampleGrabberCB {
  public:
    explicit Grabbed(int wanted) : wanted_(wanted) {}
    // Raised after a sample's data are stored, so once Run sees the wanted number the last frame
    // is complete.
    std::atomic<int> count{0};
    // Samples whose start time is smaller than that of the timed sample before; equal times are
    // not counted.
    std::atomic<int> nonIncreasing{0};
    // Guards the kept frame, its length and the two arrival times, which the streaming thread
    // writes and Run reads.
    std::mutex lock;
    // Filled only by the last wanted sample, so it stays empty when the stream ends sooner.
    std::vector<BYTE> last;
    long lastBytes = 0;
    // Performance counter values at the arrival of the first and the latest counted sample.
    LARGE_INTEGER first{}, latest{};

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISampleGrabberCB)) {
            *ppv = static_cast<ISampleGrabberCB*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The object is a local variable of Run, not a heap object, so its lifetime does not follow a
    // reference count: AddRef and Release return fixed values and nothing is deleted.
    // QueryInterface can therefore leave out the AddRef.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // Called for each sample while the graph runs. It notes the arrival time, checks the order of
    // the stream times and copies only the last wanted frame, which keeps the work per frame
    // small. Samples beyond the wanted number are ignored.
    HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample* sample) override {
        // The number of samples taken so far is also the index of this one: 0 for the first, 29
        // for the last of 30.
        const int n = count.load();
        if (n >= wanted_) return S_OK;
        LARGE_INTEGER now;
        // Taken before the lock, so that a wait for it does not shift the arrival time.
        QueryPerformanceCounter(&now);
        REFERENCE_TIME start = 0, stop = 0;
        // A sample without a time stamp fails here; it still counts as a frame but takes no part
        // in the order check.
        const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
        {
            std::lock_guard<std::mutex> g(lock);
            if (n == 0) first = now;
            latest = now;
            if (timed) {
                // Start times of 0, 400 and 300 count one step backwards, at the third sample.
                if (n > 0 && start < lastStart_) ++nonIncreasing;
                lastStart_ = start;
            }
            // The last wanted frame is kept.
            if (n + 1 == wanted_) {
                BYTE* p = nullptr;
                if (SUCCEEDED(sample->GetPointer(&p)) && p) {
                    lastBytes = sample->GetActualDataLength();
                    // Copied because the sample's buffer goes back to its allocator after the
                    // callback and is filled again.
                    last.assign(p, p + lastBytes);
                }
            }
        }
        ++count;
        return S_OK;
    }
    // Required by the interface. Run passes 0 to SetCallback, which selects SampleCB instead.
    HRESULT STDMETHODCALLTYPE BufferCB(double, BYTE*, long) override { return S_OK; }

  private:
    const int wanted_;
    // In units of 100 ns, as stream times are.
    REFERENCE_TIME lastStart_ = 0;
};

// Lists the formats the preview pin offers; with a size given, sets the matching one.
HRESULT Formats(ICaptureGraphBuilder2* builder, IBaseFilter* source, const Options& o, bool print) {
    Com<IAMStreamConfig> config;
    // Asks for the capture category, the same one that Run renders later, so a format set here is
    // the one the graph connects with.
    HRESULT hr = builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, source, IID_IAMStreamConfig,
                                        config.outVoid());
    if (FAILED(hr)) return hr;
    int count = 0, size = 0;
    hr = config->GetNumberOfCapabilities(&count, &size);
    if (FAILED(hr)) return hr;
    // GetStreamCaps fills this buffer, but its content is not used here. The fallback size keeps
    // the pointer valid when the filter reports a size of 0.
    std::vector<BYTE> caps(static_cast<std::size_t>(size > 0 ? size : 128));
    bool found = false;
    std::string choices;
    for (int i = 0; i < count; ++i) {
        AM_MEDIA_TYPE* mt = nullptr;
        if (config->GetStreamCaps(i, &mt, caps.data()) != S_OK || !mt) continue;
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
        // The format block is read only when its type and length show that it holds a whole
        // VIDEOINFOHEADER. Other formats are freed below and do not appear in the choices.
        if (IsEqualGUID(mt->formattype, FORMAT_VideoInfo) && vih && mt->cbFormat >= sizeof(VIDEOINFOHEADER)) {
            const int w = vih->bmiHeader.biWidth, h = vih->bmiHeader.biHeight;
            char line[64];
            std::snprintf(line, sizeof line, "  %dx%d\n", w, h);
            choices += line;
            // The first format of the wanted size wins. Without --size both wanted numbers are 0,
            // so no real picture size matches and the pin keeps its current format.
            if (!found && w == o.width && h == o.height) {
                found = true;
                hr = config->SetFormat(mt);
            }
        }
        // The caller owns what GetStreamCaps returns: the format block, the optional pUnk and the
        // structure itself, freed last because the others are reached through it. This comes
        // before the check of hr, so a failed SetFormat does not leak it.
        if (mt->cbFormat) CoTaskMemFree(mt->pbFormat);
        if (mt->pUnk) mt->pUnk->Release();
        CoTaskMemFree(mt);
        if (FAILED(hr)) return hr;
    }
    if (print) std::printf("formats:\n%s", choices.c_str());
    if (o.width && !found) {
        std::fprintf(stderr,
                     "lumivex_capture: --size %dx%d is not a format of the filter; the choices are:\n%s",
                     o.width, o.height, choices.c_str());
        // Run turns this code into exit code 2 without a further message, as the text above has
        // already told the user.
        return E_INVALIDARG;
    }
    return S_OK;
}

// The property frame is modal: a timer of this thread shoots it once it shows, then closes it.
std::string g_pagesShot;
// Globals, because a timer callback gets no pointer of the caller's. ShowPages sets them before
// the frame opens and reads them after it closes, on the same thread that runs ShootFrame.
bool g_pagesShown = false, g_pagesSaved = false;

void CALLBACK ShootFrame(HWND, UINT, UINT_PTR id, DWORD) {
    // Finds the active window of this thread only. While the frame has not come up there is none;
    // the timer keeps running and the next tick tries again.
    HWND frame = GetActiveWindow();
    if (!frame) return;
    // Stopped before the slow work, so that the frame is shot once.
    KillTimer(nullptr, id);
    g_pagesShown = true;
    // RDW_UPDATENOW paints the frame and its child windows before the call returns, so the shot
    // does not show half-drawn pages.
    RedrawWindow(frame, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    g_pagesSaved = lvxtools::SaveWindowBmp(frame, g_pagesShot);
    // Acts like the Cancel button and ends the modal loop. It is posted, not sent, so this
    // callback returns before the frame handles it.
    PostMessageW(frame, WM_COMMAND, IDCANCEL, 0);
}

// Opens the filter's pages (ISpecifyPropertyPages) in the system's property frame and shoots it.
int ShowPages(IBaseFilter* filter, const std::string& path) {
    Com<ISpecifyPropertyPages> spec;
    HRESULT hr = filter->QueryInterface(IID_ISpecifyPropertyPages, spec.outVoid());
    if (FAILED(hr)) return Fail("the filter has no property pages", hr);
    CAUUID pages{};
    // The filter allocates the array of page ids; it is freed below, once the frame has closed.
    if (FAILED(hr = spec->GetPages(&pages))) return Fail("the filter did not list its pages", hr);
    std::printf("pages: %lu property pages; opening the property frame\n", pages.cElems);
    std::fflush(stdout);
    g_pagesShot = path;
    g_pagesShown = g_pagesSaved = false;
    // Without a window the system chooses the timer id, which is needed to kill it. The ticks
    // arrive only while this thread handles messages, which the modal frame does.
    const UINT_PTR timer = SetTimer(nullptr, 0, 1500, ShootFrame);
    IUnknown* object = filter;
    // Returns only when the frame has been closed, here by ShootFrame's cancel.
    hr = OleCreatePropertyFrame(nullptr, 0, 0, L"Lumivex", 1, &object, pages.cElems, pages.pElems, 0, 0,
                                nullptr);
    // Needed when the frame never became active and the timer still runs; after a shot the timer
    // is already gone and the call merely fails.
    KillTimer(nullptr, timer);
    CoTaskMemFree(pages.pElems);
    if (FAILED(hr)) return Fail("the property frame did not open (is there a display?)", hr);
    if (!g_pagesShown) return Fail("the property frame did not show");
    if (!g_pagesSaved) return Fail("could not write " + path);
    char full[MAX_PATH] = {};
    // The result is 0 on failure, or the size needed when the buffer is too small. In both cases
    // the path is printed as it was given.
    const DWORD n = GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
    std::printf("pages written: %s\n", n > 0 && n < MAX_PATH ? full : path.c_str());
    return 0;
}

// Does the whole job on COM objects it owns and returns the exit code. The order matters: the
// filter joins the graph and gets its format before the pins are connected, and the connected type
// is read before the graph runs.
int Run(const Options& o) {
    std::vector<Device> devices;
    HRESULT hr = ListDevices(&devices);
    if (FAILED(hr)) return Fail("the system device enumerator is missing", hr);
    // Releases the monikers on every way out of Run. It is declared after the vector, so it is
    // destroyed while the vector still exists.
    struct Release {
        std::vector<Device>& d;
        ~Release() {
            for (Device& x : d)
                x.moniker->Release();
        }
    } releaseDevices{devices};
    const Device* chosen = nullptr;
    for (const Device& d : devices)
        if (d.name == o.device && !chosen) chosen = &d;
    // The device list is printed when asked for, and also as help when the name matches nothing.
    // With --list and a match the run goes on to the formats; without a match it ends with 1.
    if (o.list || !chosen) {
        if (!chosen && !o.list) {
            std::fprintf(stderr,
                         "lumivex_capture: no video input device named \"%s\" (is lumivex.ax registered?)\n",
                         Narrow(o.device).c_str());
        }
        // A list that was asked for is output; one that explains an error goes to stderr with it.
        std::FILE* to = chosen || o.list ? stdout : stderr;
        std::fprintf(to, "video input devices:%s\n", devices.empty() ? " none" : "");
        for (const Device& d : devices)
            std::fprintf(to, "  %s\n", Narrow(d.name).c_str());
        if (!chosen) return 1;
    }
    std::printf("device: %s\n", Narrow(chosen->name).c_str());
    Com<IBaseFilter> source;
    hr = chosen->moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, source.outVoid());
    if (FAILED(hr)) {
        if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
            return Fail(
                "the filter found no camera (in development builds LUMIVEX_SIMULATE names simulated ones)",
                hr);
        return Fail("the filter could not be created", hr);
    }

    Com<IGraphBuilder> graph;
    hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                          graph.outVoid());
    if (FAILED(hr)) return Fail("no filter graph", hr);
    Com<ICaptureGraphBuilder2> builder;
    hr = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                          IID_ICaptureGraphBuilder2, builder.outVoid());
    if (FAILED(hr) || FAILED(builder->SetFiltergraph(graph.get())))
        return Fail("no capture graph builder", hr);
    if (FAILED(hr = graph->AddFilter(source.get(), L"Lumivex"))) return Fail("adding the filter failed", hr);
    hr = Formats(builder.get(), source.get(), o, o.list);
    // A listing ends here, before a grabber exists or a frame is taken.
    if (o.list) return SUCCEEDED(hr) ? 0 : Fail("the formats could not be read", hr);
    if (hr == E_INVALIDARG) return 2;
    if (FAILED(hr)) return Fail("the format could not be set", hr);

    Com<IBaseFilter> grabberFilter, renderer;
    Com<ISampleGrabber> grabber;
    hr = CoCreateInstance(kClsidSampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          grabberFilter.outVoid());
    if (FAILED(hr) || FAILED(grabberFilter->QueryInterface(IID_ISampleGrabber, grabber.outVoid())))
        return Fail("no sample grabber (qedit)", hr);
    // Fields left at zero place no condition on the format. Asking for RGB24 makes the graph
    // builder insert a converter when the filter delivers something else.
    AM_MEDIA_TYPE want{};
    want.majortype = MEDIATYPE_Video;
    want.subtype = MEDIASUBTYPE_RGB24;
    // The grabber calls into this local object while the graph runs, so the graph must be stopped
    // before Run returns.
    Grabbed got(o.frames);
    // The grabber keeps no copy of its own, since SampleCB copies the one frame needed. The 0
    // selects SampleCB over BufferCB.
    if (FAILED(hr = grabber->SetMediaType(&want)) || FAILED(hr = grabber->SetBufferSamples(FALSE)) ||
        FAILED(hr = grabber->SetCallback(&got, 0)))
        return Fail("the sample grabber refused its settings", hr);
    if (FAILED(hr = graph->AddFilter(grabberFilter.get(), L"Sample Grabber")))
        return Fail("adding the sample grabber failed", hr);
    hr = CoCreateInstance(kClsidNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          renderer.outVoid());
    if (FAILED(hr) || FAILED(hr = graph->AddFilter(renderer.get(), L"Null Renderer")))
        return Fail("no null renderer (qedit)", hr);
    // Connects the capture pin through the grabber to the null renderer, which drops the samples,
    // so no window opens.
    hr = builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, source.get(), grabberFilter.get(),
                               renderer.get());
    if (FAILED(hr)) return Fail("the graph could not be connected", hr);

    // The size is read back from the finished connection, because the requested type named none.
    AM_MEDIA_TYPE connected{};
    if (FAILED(hr = grabber->GetConnectedMediaType(&connected))) return Fail("no connected media type", hr);
    int width = 0, height = 0;
    long sampleSize = static_cast<long>(connected.lSampleSize);
    if (IsEqualGUID(connected.formattype, FORMAT_VideoInfo) &&
        connected.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(connected.pbFormat);
        width = vih->bmiHeader.biWidth;
        height = vih->bmiHeader.biHeight;
    }
    const bool rgb24 = IsEqualGUID(connected.subtype, MEDIASUBTYPE_RGB24);
    // Only the format block and pUnk are freed; the structure itself is a local variable.
    if (connected.cbFormat) CoTaskMemFree(connected.pbFormat);
    if (connected.pUnk) connected.pUnk->Release();
    // Width and height are still 0 if the format block was not usable. A negative height would
    // mean rows stored top-down, while WriteBmp expects them bottom-up.
    if (!rgb24 || width <= 0 || height <= 0) return Fail("the connection is not RGB24 video");
    std::printf("format: RGB24 %d x %d, %ld bytes per sample\n", width, height, sampleSize);

    // The graph keeps the reference clock it chooses, as players and recorders do.
    Com<IMediaControl> control;
    Com<IMediaEventEx> events;
    if (FAILED(hr = graph->QueryInterface(IID_IMediaControl, control.outVoid())) ||
        FAILED(hr = graph->QueryInterface(IID_IMediaEventEx, events.outVoid())))
        return Fail("the graph has no control", hr);

    std::printf("capturing %d frames ...\n", o.frames);
    std::fflush(stdout);
    FILETIME c0, e0, k0, u0, c1, e1, k1, u1;
    GetProcessTimes(GetCurrentProcess(), &c0, &e0, &k0, &u0);
    LARGE_INTEGER freq, t0, t1;
    QueryPerformanceFrequency(&freq);
    QueryPerformanceCounter(&t0);
    hr = control->Run();
    if (FAILED(hr)) {
        // Some filters may have started although the graph as a whole failed.
        control->Stop();
        return Fail("the graph did not run", hr);
    }
    // Empty while the stream is well. A text here ends the loop and makes the exit code 1, even if
    // a frame was kept.
    std::string ended;
    int shown = -1;
    DWORD idle = 0;
    int before = 0;
    while (got.count.load() < o.frames && ended.empty()) {
        long code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        // A timeout of 0 only looks for a waiting event, so frames are watched at the same pace.
        // One event is taken per round.
        if (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
            events->FreeEventParams(code, p1, p2);
            char text[96];
            if (code == EC_ERRORABORT) {
                // For this event p1 is an error code held by value, so it can still be read after
                // FreeEventParams.
                std::snprintf(text, sizeof text, "the stream was aborted (0x%08lx)",
                              static_cast<unsigned long>(p1));
                ended = text;
            } else if (code == EC_COMPLETE) {
                ended = "the stream ended";
            } else if (code == EC_DEVICE_LOST) {
                ended = "the device was lost";
            }
        }
        Sleep(10);
        const int n = got.count.load();
        // Adds the 10 ms of each round without a new frame and starts over when one arrives; 1500
        // such rounds in a row reach the limit of 15000.
        idle = n == before ? idle + 10 : 0;
        before = n;
        if (idle >= 15000) ended = "no frame for 15 s";
        if (n != shown) {
            shown = n;
            std::printf("\r  frame %d of %d", n, o.frames);
            std::fflush(stdout);
        }
    }
    // Both clocks are read before Stop, so the time taken to stop is not counted.
    QueryPerformanceCounter(&t1);
    GetProcessTimes(GetCurrentProcess(), &c1, &e1, &k1, &u1);
    // After this no sample changes the results that are read below.
    control->Stop();
    std::printf("\n");
    const int frames = got.count.load();
    if (!ended.empty()) std::fprintf(stderr, "lumivex_capture: %s after %d frames\n", ended.c_str(), frames);
    if (frames == 0) return 1;

    auto ticks = [](const FILETIME& f) {
        // A FILETIME is a 64-bit count of 100 ns units in two halves; dividing by 1e7 below gives
        // seconds.
        return (static_cast<ULONGLONG>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
    };
    // Kernel and user time of all threads of the process, the filter's included, so it can exceed
    // the elapsed time on several cores.
    const double cpu = static_cast<double>(ticks(k1) - ticks(k0) + ticks(u1) - ticks(u0)) / 1e7;
    const double total = static_cast<double>(t1.QuadPart - t0.QuadPart) / static_cast<double>(freq.QuadPart);
    std::lock_guard<std::mutex> g(got.lock);
    const double span =
        static_cast<double>(got.latest.QuadPart - got.first.QuadPart) / static_cast<double>(freq.QuadPart);
    std::printf("frames: %d of %d x %d in %.2f s", frames, width, height, total);
    // Counts the gaps between frames, which leaves out the start-up time: 30 frames with 2.9 s
    // from first to last are 29 / 2.9 = 10.00 per second.
    if (frames > 1 && span > 0) std::printf(", %.2f frames per second", (frames - 1) / span);
    std::printf(", %.2f ms processor time per frame\n", cpu * 1000.0 / frames);
    if (got.nonIncreasing.load() > 0)
        std::printf("sample times: %d went backwards\n", got.nonIncreasing.load());
    // When the stream ended early its reason is already printed, so no second message follows.
    if (got.last.empty()) return ended.empty() ? Fail("the last frame was not kept") : 1;
    // Rounds a row up to a multiple of 4 bytes: 5 pixels take 15 bytes, and (15 + 3) & ~3 is 16.
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
    // The sums below and the BMP header rely on this many bytes. Anything beyond them is cut off,
    // while lastBytes keeps the length delivered.
    if (got.last.size() < stride * static_cast<std::size_t>(height)) return Fail("the last sample is short");
    got.last.resize(stride * static_cast<std::size_t>(height));
    double sum[3] = {0, 0, 0};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                sum[c] +=
                    got.last[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 3 + c];
    const double pixels = static_cast<double>(width) * height;
    // Pixels are stored blue, green, red, so the sums are printed from index 2 down.
    std::printf("last frame: %ld bytes, mean red %.1f, green %.1f, blue %.1f\n", got.lastBytes,
                sum[2] / pixels, sum[1] / pixels, sum[0] / pixels);
    if (!lvxtools::WriteBmp(o.output, width, height, got.last)) return Fail("could not write " + o.output);
    char full[MAX_PATH] = {};
    const DWORD n = GetFullPathNameA(o.output.c_str(), MAX_PATH, full, nullptr);
    std::printf("written: %s\n", n > 0 && n < MAX_PATH ? full : o.output.c_str());
    // A stream that ended early still leaves its picture, but counts as a failure and skips the
    // property pages.
    if (!ended.empty()) return 1;
    if (o.pages.empty()) return 0;
    // The property frame is a window of its own thread, in a single-threaded apartment; the filter serves
    // both apartment kinds.
    int pagesResult = 1;
    std::thread ui([&] {
        // The calling thread is already in the multithreaded apartment and cannot change it, hence
        // the new thread.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        pagesResult = ShowPages(source.get(), o.pages);
        CoUninitialize();
    });
    // Waits until the pages are done, since the thread uses source and pagesResult of this
    // function.
    ui.join();
    return pagesResult;
}

} // namespace

// Checks the whole command line before COM starts, so a usage error leaves nothing to undo. A
// repeated option takes its last value.
int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--list") {
            o.list = true;
            continue;
        }
        // Unknown names are refused here, so the last branch of the chain below can only be
        // --output.
        const bool takesValue = arg == "--frames" || arg == "--size" || arg == "--device" ||
                                arg == "--output" || arg == "--pages";
        if (!takesValue) return Usage("unknown option \"" + arg + "\"");
        if (i + 1 >= argc) return Usage("option " + arg + " needs a value");
        // The next argument is taken as the value whatever it looks like, even if it starts with
        // "--".
        const std::string value = argv[++i];
        if (arg == "--frames") {
            long v = 0;
            if (!ParseInt(value.c_str(), 10000, &v) || v < 1)
                return Usage("--frames \"" + value + "\" is not a number from 1 to 10000");
            o.frames = static_cast<int>(v);
        } else if (arg == "--size") {
            if (!ParseSize(value, &o.width, &o.height))
                return Usage("--size \"" + value + "\" is not WIDTHxHEIGHT (for example 2304x1750)");
        } else if (arg == "--device") {
            if (value.empty()) return Usage("--device needs a name");
            o.device.assign(value.begin(), value.end());
        } else if (arg == "--pages") {
            if (value.empty()) return Usage("--pages needs a file name");
            o.pages = value;
        } else {
            if (value.empty()) return Usage("--output needs a file name");
            o.output = value;
        }
    }
    // In the multithreaded apartment Run can sleep and poll without handling window messages.
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return Fail("COM did not start");
    const int rc = Run(o);
    // Run's interface holders are gone once it has returned, so they are released while COM is
    // still up.
    CoUninitialize();
    return rc;
}
