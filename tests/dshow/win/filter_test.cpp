// The filter, its pins and its controls in this process, on the fake camera: formats, negotiation with a
// renderer of the test's own, streaming, faults and the standard controls.
#include "com_test_support.h"
#include "dshow/guids.h"
#include "dshow/ks_controls.h"
#include "fake_camera.h"
#include "test_sink.h"
#include "tests/dshow/client_choice.h"
#include "tests/support/watchdog.h"

#include <dvdmedia.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

extern "C" IUnknown* __stdcall DshowOpenCamera(unsigned index);
extern "C" unsigned __stdcall DshowEnumCamera();

namespace dshowtest {
namespace {

const ::testing::Environment* const kCom = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

// An RGB24 type built by hand, to be spoiled by the cases.
struct HandType {
    AM_MEDIA_TYPE mt{};
    std::vector<BYTE> block;
    HandType(long w, long h, const GUID& format = FORMAT_VideoInfo) {
        mt.majortype = MEDIATYPE_Video;
        mt.subtype = MEDIASUBTYPE_RGB24;
        mt.formattype = format;
        const bool v2 = IsEqualGUID(format, FORMAT_VideoInfo2);
        block.assign(v2 ? sizeof(VIDEOINFOHEADER2) : sizeof(VIDEOINFOHEADER), 0);
        BITMAPINFOHEADER* bmi = v2 ? &reinterpret_cast<VIDEOINFOHEADER2*>(block.data())->bmiHeader
                                   : &reinterpret_cast<VIDEOINFOHEADER*>(block.data())->bmiHeader;
        bmi->biSize = sizeof(BITMAPINFOHEADER);
        bmi->biWidth = w;
        bmi->biHeight = h;
        bmi->biPlanes = 1;
        bmi->biBitCount = 24;
        bmi->biCompression = BI_RGB;
        mt.cbFormat = static_cast<ULONG>(block.size());
        mt.pbFormat = block.data();
    }
    BITMAPINFOHEADER* bmi() { return &reinterpret_cast<VIDEOINFOHEADER*>(block.data())->bmiHeader; }
};

class Filter : public ::testing::Test {
  protected:
    void build() {
        HRESULT hr = E_FAIL;
        filter = makeFilter(0, &hr);
        ASSERT_EQ(hr, S_OK);
        ASSERT_TRUE(filter);
        preview = findPin(filter.get(), L"Preview");
        ASSERT_TRUE(preview);
    }
    void SetUp() override { build(); }
    Com<IAMStreamConfig> streamConfig() {
        Com<IAMStreamConfig> sc;
        preview->QueryInterface(IID_IAMStreamConfig, sc.outVoid());
        return sc;
    }
    ProviderScope scope;
    FakeCameraState& cam = scope.provider.camera;
    Com<IBaseFilter> filter;
    Com<IPin> preview;
};

TEST_F(Filter, OnePreviewPinWithoutStillsAndTheStillPinWithThem) {
    Com<IEnumPins> pins;
    ASSERT_EQ(filter->EnumPins(pins.out()), S_OK);
    IPin* got[3] = {};
    ULONG n = 0;
    pins->Next(3, got, &n);
    EXPECT_EQ(n, 1u);
    for (ULONG i = 0; i < n; ++i)
        got[i]->Release();
    EXPECT_FALSE(findPin(filter.get(), L"~Still"));

    cam.stillSizes = {{640, 480}};
    HRESULT hr = E_FAIL;
    Com<IBaseFilter> withStill = makeFilter(0, &hr);
    ASSERT_EQ(hr, S_OK);
    Com<IPin> still = findPin(withStill.get(), L"~Still");
    ASSERT_TRUE(still);
    Com<IKsPropertySet> ks;
    ASSERT_EQ(still->QueryInterface(IID_IKsPropertySet, ks.outVoid()), S_OK);
    GUID category{};
    DWORD returned = 0;
    EXPECT_EQ(
        ks->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, sizeof(category), &returned),
        S_OK);
    EXPECT_TRUE(IsEqualGUID(category, PIN_CATEGORY_STILL));
    Com<IAMVideoControl> vc;
    ASSERT_EQ(withStill->QueryInterface(IID_IAMVideoControl, vc.outVoid()), S_OK);
    long caps = 0;
    EXPECT_EQ(vc->GetCaps(still.get(), &caps), S_OK);
    EXPECT_EQ(caps, VideoControlFlag_Trigger);
    EXPECT_EQ(vc->SetMode(preview.get(), VideoControlFlag_Trigger), E_FAIL);
    EXPECT_EQ(vc->SetMode(still.get(), VideoControlFlag_Trigger), S_OK);
}

// The filter registers its own setup data among the DirectShow filters, and removes it again.
TEST_F(Filter, RegistersItselfThroughIAMovieSetup) {
    auto listed = [] {
        Com<ICreateDevEnum> devices;
        Com<IEnumMoniker> monikers;
        if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                    devices.outVoid())) ||
            devices->CreateClassEnumerator(CLSID_LegacyAmFilterCategory, monikers.out(), 0) != S_OK)
            return false;
        for (;;) {
            Com<IMoniker> m;
            if (monikers->Next(1, m.out(), nullptr) != S_OK) return false;
            Com<IPropertyBag> bag;
            VARIANT v;
            VariantInit(&v);
            const bool ours =
                SUCCEEDED(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.outVoid())) &&
                SUCCEEDED(bag->Read(L"FriendlyName", &v, nullptr)) && v.vt == VT_BSTR &&
                std::wcscmp(v.bstrVal, L"Lumivex") == 0;
            VariantClear(&v);
            if (ours) return true;
        }
    };
    Com<IAMovieSetup> setup;
    ASSERT_EQ(filter->QueryInterface(IID_IAMovieSetup, setup.outVoid()), S_OK);
    ASSERT_EQ(setup->Register(), S_OK);
    EXPECT_TRUE(listed());
    ASSERT_EQ(setup->Unregister(), S_OK);
    EXPECT_FALSE(listed());
    EXPECT_EQ(setup->Unregister(), S_OK); // nothing left to remove
}

TEST_F(Filter, PinCategoryAndFilterFlags) {
    Com<IKsPropertySet> ks;
    ASSERT_EQ(preview->QueryInterface(IID_IKsPropertySet, ks.outVoid()), S_OK);
    DWORD returned = 0;
    EXPECT_EQ(ks->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, nullptr, 0, &returned), S_OK);
    EXPECT_EQ(returned, 16u);
    GUID category{};
    EXPECT_EQ(ks->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, 8, &returned),
              E_UNEXPECTED);
    EXPECT_EQ(ks->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, 16, nullptr), S_OK);
    EXPECT_TRUE(IsEqualGUID(category, PIN_CATEGORY_CAPTURE));
    EXPECT_EQ(ks->Get(PIN_CATEGORY_CAPTURE, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, 16, nullptr),
              E_PROP_SET_UNSUPPORTED);
    EXPECT_EQ(ks->Set(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, 16), E_NOTIMPL);
    DWORD support = 0;
    EXPECT_EQ(ks->QuerySupported(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, &support), S_OK);
    EXPECT_EQ(support, static_cast<DWORD>(KSPROPERTY_SUPPORT_GET));

    Com<IAMFilterMiscFlags> flags;
    ASSERT_EQ(filter->QueryInterface(IID_IAMFilterMiscFlags, flags.outVoid()), S_OK);
    EXPECT_EQ(flags->GetMiscFlags(), static_cast<ULONG>(AM_FILTER_MISC_FLAGS_IS_SOURCE));
    Com<ISpecifyPropertyPages> pages;
    ASSERT_EQ(filter->QueryInterface(IID_ISpecifyPropertyPages, pages.outVoid()), S_OK);
    CAUUID list{};
    EXPECT_EQ(pages->GetPages(&list), S_OK);
    // The test source has no camera object behind it: the filter's camera interface answers E_UNEXPECTED,
    // which reads as a colour camera whose cooler may answer (anything but E_NOTIMPL), without skip, depth
    // or conversion gain: the pages of that list the module serves, in order.
    const CLSID* const full[] = {&CLSID_LumivexExposurePage,  &CLSID_LumivexRoiPage,
                                 &CLSID_LumivexColorRgbPage,  &CLSID_LumivexHistogramPage,
                                 &CLSID_LumivexCoolingPage,   &CLSID_LumivexMisc4AscomPage,
                                 &CLSID_LumivexPresetPage};
    ASSERT_GE(list.cElems, 4u);
    size_t at = 0;
    for (ULONG i = 0; i < list.cElems; ++i) {
        while (at < std::size(full) && !IsEqualGUID(list.pElems[i], *full[at]))
            ++at;
        EXPECT_LT(at, std::size(full)) << "page " << i << " out of order or not expected";
    }
    EXPECT_TRUE(IsEqualGUID(list.pElems[2], CLSID_LumivexColorRgbPage));
    CoTaskMemFree(list.pElems);
    EXPECT_EQ(pages->GetPages(nullptr), E_POINTER);
    // The preview pin lists the size page of three resolutions without stills.
    Com<ISpecifyPropertyPages> pinPages;
    ASSERT_EQ(preview->QueryInterface(IID_ISpecifyPropertyPages, pinPages.outVoid()), S_OK);
    ASSERT_EQ(pinPages->GetPages(&list), S_OK);
    ASSERT_EQ(list.cElems, 1u);
    EXPECT_TRUE(IsEqualGUID(list.pElems[0], CLSID_LumivexSize30Page));
    CoTaskMemFree(list.pElems);
}

TEST_F(Filter, StreamConfigListsTheFormatsAndSetFormatChangesTheSize) {
    Com<IAMStreamConfig> sc = streamConfig();
    ASSERT_TRUE(sc);
    int count = 0, size = 0;
    ASSERT_EQ(sc->GetNumberOfCapabilities(&count, &size), S_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(size, static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS)));
    cam.roi = {100, 80}; // the caps list full sizes; the current format carries the output size
    for (int i = 0; i < count; ++i) {
        AM_MEDIA_TYPE* mt = nullptr;
        VIDEO_STREAM_CONFIG_CAPS caps{};
        ASSERT_EQ(sc->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
        const auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
        EXPECT_EQ(vih->bmiHeader.biWidth, cam.sizes[i].width);
        EXPECT_EQ(vih->bmiHeader.biHeight, cam.sizes[i].height);
        EXPECT_EQ(vih->bmiHeader.biSizeImage,
                  static_cast<DWORD>(((cam.sizes[i].width * 24 + 31) / 32) * 4 * cam.sizes[i].height));
        EXPECT_EQ(vih->AvgTimePerFrame, 333333);
        EXPECT_EQ(caps.InputSize.cx, cam.sizes[i].width);
        EXPECT_EQ(caps.MaxBitsPerSecond, static_cast<LONG>(vih->bmiHeader.biSizeImage * 200));
        // One fixed size; intervals from the media type's (30 fps) to the longest exposure (2 s).
        EXPECT_EQ(caps.MinOutputSize.cx, cam.sizes[i].width);
        EXPECT_EQ(caps.MinOutputSize.cy, cam.sizes[i].height);
        EXPECT_EQ(caps.MaxOutputSize.cx, cam.sizes[i].width);
        EXPECT_EQ(caps.MaxOutputSize.cy, cam.sizes[i].height);
        EXPECT_EQ(caps.OutputGranularityX, 0);
        EXPECT_EQ(caps.OutputGranularityY, 0);
        EXPECT_EQ(caps.MinFrameInterval, 333333);
        EXPECT_EQ(caps.MaxFrameInterval, 20000000);
        // A client finds this size here, and the media type's rate, 10 fps and 1 fps with it.
        const Offered offered{caps.MinOutputSize.cx, caps.MinOutputSize.cy, caps.MaxOutputSize.cx,
                              caps.MaxOutputSize.cy, caps.MinFrameInterval, caps.MaxFrameInterval};
        EXPECT_TRUE(SizeChosen(offered, cam.sizes[i].width, cam.sizes[i].height));
        EXPECT_TRUE(IntervalChosen(offered, vih->AvgTimePerFrame));
        EXPECT_TRUE(RateChosen(offered, 10));
        EXPECT_TRUE(RateChosen(offered, 1));
        EXPECT_FALSE(RateChosen(offered, 31));
        dsb::DeleteMediaType(mt);
    }
    // Without the exposure range only the nominal rate is offered.
    cam.exposureRangeAnswer = E_NOTIMPL;
    {
        VIDEO_STREAM_CONFIG_CAPS caps{};
        ASSERT_EQ(sc->GetStreamCaps(0, nullptr, reinterpret_cast<BYTE*>(&caps)), S_OK);
        EXPECT_EQ(caps.MinFrameInterval, 333333);
        EXPECT_EQ(caps.MaxFrameInterval, 333333);
    }
    cam.exposureRangeAnswer = S_OK;
    AM_MEDIA_TYPE* mt = nullptr;
    EXPECT_EQ(sc->GetStreamCaps(3, &mt, nullptr), S_FALSE);
    EXPECT_EQ(sc->GetStreamCaps(-1, &mt, nullptr), E_INVALIDARG);
    ASSERT_EQ(sc->GetFormat(&mt), S_OK);
    EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader.biWidth, 100);
    dsb::DeleteMediaType(mt);
    cam.roi = {};

    HandType small(160, 120);
    EXPECT_EQ(sc->SetFormat(&small.mt), S_OK);
    EXPECT_EQ(cam.current, 1);
    ASSERT_EQ(sc->GetFormat(&mt), S_OK);
    EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader.biHeight, 120);
    dsb::DeleteMediaType(mt);
    // A fixed format leaves one media type on the pin.
    Com<IEnumMediaTypes> types;
    ASSERT_EQ(preview->EnumMediaTypes(types.out()), S_OK);
    AM_MEDIA_TYPE* got[4] = {};
    ULONG n = 0;
    types->Next(4, got, &n);
    EXPECT_EQ(n, 1u);
    for (ULONG i = 0; i < n; ++i)
        dsb::DeleteMediaType(got[i]);

    // A rate inside the capability's range is taken with the size; the camera keeps its own rate.
    HandType tenFps(64, 48);
    reinterpret_cast<VIDEOINFOHEADER*>(tenFps.block.data())->AvgTimePerFrame = 1000000;
    EXPECT_EQ(sc->SetFormat(&tenFps.mt), S_OK);
    EXPECT_EQ(cam.current, 2);
    ASSERT_EQ(sc->GetFormat(&mt), S_OK);
    EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader.biWidth, 64);
    EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->AvgTimePerFrame, 333333);
    dsb::DeleteMediaType(mt);
    EXPECT_EQ(sc->SetFormat(&small.mt), S_OK);

    HandType unknownSize(200, 100);
    EXPECT_EQ(sc->SetFormat(&unknownSize.mt), E_INVALIDARG);
    HandType topDown(320, -240);
    EXPECT_EQ(sc->SetFormat(&topDown.mt), E_INVALIDARG);
    // A size the camera refuses is reported as refused.
    cam.selectAnswer = E_ACCESSDENIED;
    HandType large(320, 240);
    EXPECT_EQ(sc->SetFormat(&large.mt), E_ACCESSDENIED);
    EXPECT_EQ(cam.current, 1);
    // A current index past the list is refused, not described.
    cam.current = 3;
    EXPECT_EQ(sc->GetFormat(&mt), E_INVALIDARG);
    cam.current = 0;
}

TEST_F(Filter, BadMediaTypesAreRefusedBeforeTheirFieldsAreRead) {
    struct Case {
        const char* what;
        void (*spoil)(HandType&);
        HRESULT expected;
    };
    const Case cases[] = {
        {"fits", [](HandType&) {}, S_OK},
        {"top-down passes the check", [](HandType& t) { t.bmi()->biHeight = -240; }, S_OK},
        {"other size", [](HandType& t) { t.bmi()->biWidth = 321; }, S_FALSE},
        {"not video", [](HandType& t) { t.mt.majortype = MEDIATYPE_Audio; }, S_FALSE},
        {"not RGB24", [](HandType& t) { t.mt.subtype = MEDIASUBTYPE_RGB32; }, S_FALSE},
        {"32 bits", [](HandType& t) { t.bmi()->biBitCount = 32; }, S_FALSE},
        {"compressed", [](HandType& t) { t.bmi()->biCompression = 0x32595559; }, S_FALSE},
        {"no format block", [](HandType& t) { t.mt.pbFormat = nullptr; }, S_FALSE},
        {"short block", [](HandType& t) { t.mt.cbFormat = 40; }, S_FALSE},
        {"block one byte short", [](HandType& t) { t.mt.cbFormat = sizeof(VIDEOINFOHEADER) - 1; }, S_FALSE},
        {"VideoInfo2 type on a VideoInfo block", [](HandType& t) { t.mt.formattype = FORMAT_VideoInfo2; },
         S_FALSE},
        {"header claims more than the block", [](HandType& t) { t.bmi()->biSize = 4000; }, S_FALSE},
        {"header too small", [](HandType& t) { t.bmi()->biSize = 12; }, S_FALSE},
        {"other format", [](HandType& t) { t.mt.formattype = FORMAT_WaveFormatEx; }, S_FALSE},
    };
    Com<IAMStreamConfig> sc = streamConfig();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandType t(320, 240);
        c.spoil(t);
        EXPECT_EQ(preview->QueryAccept(&t.mt), c.expected);
        if (c.expected == S_FALSE) {
            EXPECT_EQ(sc->SetFormat(&t.mt), E_INVALIDARG);
        }
    }
    HandType v2(320, 240, FORMAT_VideoInfo2);
    EXPECT_EQ(preview->QueryAccept(&v2.mt), S_OK);
    EXPECT_EQ(sc->SetFormat(nullptr), E_POINTER);
}

// The camera's own settings every new filter starts with.
TEST_F(Filter, OpenStartsWithoutAutoExposureAndVignettingInRealTimeAtDirectCurrent) {
    std::lock_guard<std::mutex> g(cam.lock);
    EXPECT_EQ(cam.controls[Control::AutoExposure], 0);
    EXPECT_EQ(cam.controls[Control::Vignette], 0);
    EXPECT_EQ(cam.controls[Control::RealTime], 1);
    EXPECT_EQ(cam.controls[Control::LightFrequency], 2);
}

TEST_F(Filter, TriggerStillWithoutAStillPinFails) {
    Com<IAMVideoControl> vc;
    ASSERT_EQ(filter->QueryInterface(IID_IAMVideoControl, vc.outVoid()), S_OK);
    EXPECT_EQ(vc->SetMode(nullptr, VideoControlFlag_Trigger), E_FAIL);
    EXPECT_EQ(vc->SetMode(preview.get(), VideoControlFlag_Trigger), E_FAIL);
}

// The size page a pin lists follows the count of resolutions and whether the camera has stills.
TEST_F(Filter, PinPagesWithStills) {
    struct Case {
        size_t resolutions;
        const CLSID* preview;
        const CLSID* still;
    };
    const Case cases[] = {{2, &CLSID_LumivexSize22Page, &CLSID_LumivexSize22Page},
                          {3, &CLSID_LumivexSize33Page, &CLSID_LumivexSize33Page},
                          {4, &CLSID_LumivexSize40Page, &CLSID_LumivexSize40Page},
                          {8, &CLSID_LumivexSize88Page, &CLSID_LumivexSize88Page}};
    cam.stillSizes = {{640, 480}};
    HRESULT hr = E_FAIL;
    Com<IBaseFilter> withStill = makeFilter(0, &hr);
    ASSERT_EQ(hr, S_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resolutions);
        {
            std::lock_guard<std::mutex> g(cam.lock);
            cam.sizes.assign(c.resolutions, FrameSize{64, 48});
        }
        for (const wchar_t* name : {L"Preview", L"~Still"}) {
            Com<IPin> pin = findPin(withStill.get(), name);
            ASSERT_TRUE(pin);
            Com<ISpecifyPropertyPages> pages;
            ASSERT_EQ(pin->QueryInterface(IID_ISpecifyPropertyPages, pages.outVoid()), S_OK);
            CAUUID list{};
            ASSERT_EQ(pages->GetPages(&list), S_OK);
            ASSERT_EQ(list.cElems, 1u);
            EXPECT_TRUE(IsEqualGUID(list.pElems[0], name[0] == L'P' ? *c.preview : *c.still));
            CoTaskMemFree(list.pElems);
        }
    }
}

// Both pins streaming share one start and one stop of the camera.
TEST_F(Filter, TwoRunningPinsStartTheCameraOnce) {
    cam.stillSizes = {{640, 480}};
    HRESULT hr = E_FAIL;
    Com<IBaseFilter> withStill = makeFilter(0, &hr);
    ASSERT_EQ(hr, S_OK);
    Com<IPin> pins[2] = {findPin(withStill.get(), L"Preview"), findPin(withStill.get(), L"~Still")};
    TestSink sinks[2];
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(pins[i]->Connect(&sinks[i], nullptr), S_OK) << i;
    EXPECT_EQ(sinks[1].allocatorBuffers, 1); // the still pin's own default
    ASSERT_EQ(withStill->Run(0), S_OK);
    ASSERT_TRUE(sinks[0].waitFor(2, 5000));
    EXPECT_EQ(cam.starts, 1);
    EXPECT_EQ(cam.stops, 0);
    ASSERT_EQ(withStill->Stop(), S_OK);
    EXPECT_EQ(cam.starts, 1);
    EXPECT_EQ(cam.stops, 1);
    for (Com<IPin>& pin : pins)
        pin->Disconnect();
}

class Streaming : public Filter {
  protected:
    void connect() {
        ASSERT_EQ(preview->Connect(&sink, nullptr), S_OK);
        ASSERT_EQ(sink.connected, preview.get());
    }
    // Connected, over a camera object whose depth and presets the filter's page paths change, with the
    // filter's camera interfaces those paths start from.
    void connectWithCameraObject() {
        cam.hasObject = true;
        connect();
        ASSERT_EQ(filter->QueryInterface(IID_IVelkor, velkor.outVoid()), S_OK);
        ASSERT_EQ(filter->QueryInterface(IID_IVelkorPreset, preset.outVoid()), S_OK);
    }
    // Connected, with the filter under the system clock, on which the sink times each sample's arrival.
    void connectUnderSystemClock() {
        ASSERT_EQ(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                                   clock.outVoid()),
                  S_OK);
        connect();
        ASSERT_EQ(filter->SetSyncSource(clock.get()), S_OK);
        sink.clock = clock.get();
    }
    void TearDown() override {
        filter->Stop();
        preview->Disconnect();
    }
    Com<IReferenceClock> clock;
    TestSink sink;
    Com<IVelkor> velkor;
    Com<IVelkorPreset> preset;
};

TEST_F(Streaming, OwnRendererReceivesSamplesOfTheConnectedSize) {
    cam.current = 1; // the negotiation lands on the current size
    cam.timestampStep = 33333;
    connect();
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(preview->ConnectionMediaType(&mt), S_OK);
    EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader.biWidth, 160);
    dsb::FreeMediaType(mt);
    FILTER_STATE state{};
    ASSERT_EQ(filter->Pause(), S_OK);
    EXPECT_EQ(filter->GetState(0, &state), VFW_S_CANT_CUE);
    EXPECT_EQ(state, State_Paused);
    ASSERT_EQ(filter->Run(0), S_OK);
    ASSERT_TRUE(sink.waitFor(10, 5000));
    ASSERT_EQ(filter->Stop(), S_OK);
    EXPECT_EQ(cam.starts, 1);
    EXPECT_EQ(cam.stops, 1);
    std::lock_guard<std::mutex> g(sink.lock);
    const long image = 160 * 3 * 120;
    for (size_t i = 0; i < sink.samples.size(); ++i) {
        const auto& s = sink.samples[i];
        EXPECT_EQ(s.actual, image) << i;
        EXPECT_GE(s.size, image) << i;
        EXPECT_EQ(s.timeResult, S_OK) << i;
        if (i > 0) {
            EXPECT_EQ(s.start, sink.samples[i - 1].stop) << i;
            EXPECT_GT(s.stop, s.start) << i;
        }
    }
    EXPECT_EQ(cam.oversizedPulls, 0);
}

TEST_F(Streaming, AllocatorCountsAndRunPauseStopCycles) {
    // The preview pin asks for 3 buffers when the renderer names no count, and for the renderer's count else.
    connect();
    EXPECT_EQ(sink.allocatorBuffers, 3);
    ASSERT_EQ(preview->Disconnect(), S_OK);
    sink.Disconnect();
    sink.requestBuffers = 5;
    connect();
    EXPECT_EQ(sink.allocatorBuffers, 5);
    for (int i = 0; i < 50; ++i) {
        const size_t before = sink.count();
        ASSERT_EQ(filter->Run(0), S_OK) << i;
        ASSERT_TRUE(sink.waitFor(before + 1, 5000)) << i;
        ASSERT_EQ(filter->Pause(), S_OK) << i;
        ASSERT_EQ(filter->Stop(), S_OK) << i;
    }
    EXPECT_EQ(cam.starts, 50);
    EXPECT_EQ(cam.stops, 50);
}

TEST_F(Streaming, CameraThatRefusesToStartFailsThePause) {
    connect();
    cam.startAnswer = E_FAIL;
    EXPECT_EQ(filter->Pause(), E_FAIL);
    filter->Stop();
    EXPECT_EQ(cam.starts, 1);
    EXPECT_EQ(cam.stops, 1); // the failed start's count was given back
    cam.startAnswer = S_OK;
    ASSERT_EQ(filter->Run(0), S_OK); // and the pin starts again
    EXPECT_TRUE(sink.waitFor(1, 5000));
}

// A start that fails at the camera (unplugged, or in use by another graph) leaves nothing held: the
// allocator the pin committed for it is decommitted again, from a Pause and from a Run, and the filter reads
// as stopped. The next start commits it again and streams.
TEST_F(Streaming, FailedStartLeavesTheAllocatorDecommitted) {
    connect();
    ASSERT_TRUE(sink.allocator);
    cam.startAnswer = E_FAIL;
    const struct {
        const char* call;
        HRESULT (*start)(IBaseFilter*);
    } starts[] = {{"Pause", [](IBaseFilter* f) { return f->Pause(); }},
                  {"Run", [](IBaseFilter* f) { return f->Run(0); }}};
    for (const auto& start : starts) {
        SCOPED_TRACE(start.call);
        EXPECT_EQ(start.start(filter.get()), E_FAIL);
        IMediaSample* sample = nullptr;
        EXPECT_EQ(sink.allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_NOT_COMMITTED);
        if (sample) sample->Release();
        FILTER_STATE state = State_Running;
        EXPECT_EQ(filter->GetState(0, &state), S_OK);
        EXPECT_EQ(state, State_Stopped);
    }
    EXPECT_EQ(cam.starts, 2);
    EXPECT_EQ(cam.stops, 2); // each failed start's count was given back
    cam.startAnswer = S_OK;
    ASSERT_EQ(filter->Run(0), S_OK);
    EXPECT_TRUE(sink.waitFor(1, 5000));
    ASSERT_EQ(filter->Stop(), S_OK);
    IMediaSample* sample = nullptr;
    EXPECT_EQ(sink.allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_NOT_COMMITTED);
    if (sample) sample->Release();
}

// A host polls the state from its window thread while another thread stops the graph, and the camera takes
// its time to stop: GetState answers at once, as a change to stopped under way, and so does the stream
// configuration; once the Stop has ended, the state is stopped and settled.
TEST_F(Streaming, StateAndFormatAnswerWhileAStopIsUnderWay) {
    connect();
    Com<IAMStreamConfig> sc = streamConfig();
    ASSERT_EQ(filter->Run(0), S_OK);
    ASSERT_TRUE(sink.waitFor(1, 5000));
    cam.holdStop = true;
    HRESULT stopped = E_FAIL;
    std::thread stopper([&] { stopped = filter->Stop(); });
    {
        lvxtest::Watchdog dog("the camera's stop to begin (stopBegun)");
        WaitForSingleObject(cam.stopBegun, INFINITE);
    }
    FILTER_STATE state = State_Running;
    mustReturn("GetState(0) during Stop", 10000,
               [&] { EXPECT_EQ(filter->GetState(0, &state), VFW_S_STATE_INTERMEDIATE); });
    EXPECT_EQ(state, State_Stopped);
    state = State_Running;
    mustReturn("GetState(10) during Stop", 10000,
               [&] { EXPECT_EQ(filter->GetState(10, &state), VFW_S_STATE_INTERMEDIATE); });
    EXPECT_EQ(state, State_Stopped);
    AM_MEDIA_TYPE* mt = nullptr;
    mustReturn("GetFormat during Stop", 10000, [&] { EXPECT_EQ(sc->GetFormat(&mt), S_OK); });
    if (mt) {
        EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader.biWidth, 320);
        dsb::DeleteMediaType(mt);
    }
    HandType same(320, 240);
    mustReturn("SetFormat during Stop", 10000,
               [&] { EXPECT_EQ(sc->SetFormat(&same.mt), VFW_E_WRONG_STATE); });
    // A caller that waits for the change to end sees it ended.
    HRESULT waited = E_FAIL;
    FILTER_STATE settled = State_Running;
    std::thread waiter([&] { waited = filter->GetState(INFINITE, &settled); });
    cam.holdStop = false;
    SetEvent(cam.stopGoOn);
    lvxtest::Join(stopper, "the Stop to end");
    lvxtest::Join(waiter, "GetState(INFINITE) to end with the Stop");
    EXPECT_EQ(stopped, S_OK);
    EXPECT_EQ(waited, S_OK);
    EXPECT_EQ(settled, State_Stopped);
    EXPECT_EQ(filter->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    EXPECT_EQ(sc->SetFormat(&same.mt), S_OK);
    EXPECT_EQ(cam.stops, 1);
}

TEST_F(Streaming, FailuresEndTheStreamWithEndOfStream) {
    connect();
    // A failed delivery downstream ends the stream with end-of-stream.
    sink.receiveAnswer = E_FAIL;
    ASSERT_EQ(filter->Run(0), S_OK);
    ASSERT_TRUE(sink.waitFor(1, 5000));
    for (int t = 0; t < 200 && sink.endOfStream == 0; ++t)
        Sleep(5);
    EXPECT_EQ(sink.endOfStream, 1);
    Sleep(20);
    EXPECT_EQ(sink.count(), 1u);
    filter->Stop();

    // S_FALSE from downstream ends it quietly.
    sink.receiveAnswer = S_FALSE;
    const size_t before = sink.count();
    ASSERT_EQ(filter->Run(0), S_OK);
    ASSERT_TRUE(sink.waitFor(before + 1, 5000));
    Sleep(20);
    EXPECT_EQ(sink.endOfStream, 1);
    EXPECT_EQ(sink.count(), before + 1);
    filter->Stop();

    // A camera failure.
    sink.receiveAnswer = S_OK;
    cam.pullAnswer = E_UNEXPECTED;
    ASSERT_EQ(filter->Run(0), S_OK);
    for (int t = 0; t < 200 && sink.endOfStream == 1; ++t)
        Sleep(5);
    EXPECT_EQ(sink.endOfStream, 2);
    filter->Stop();
    cam.pullAnswer = S_OK;

    // An output size that changed under the connection: the stream ends, nothing is written past the sample.
    const size_t done = sink.count();
    ASSERT_EQ(filter->Run(0), S_OK);
    ASSERT_TRUE(sink.waitFor(done + 1, 5000));
    {
        std::lock_guard<std::mutex> g(cam.lock);
        cam.roi = {640, 480};
    }
    for (int t = 0; t < 200 && sink.endOfStream == 2; ++t)
        Sleep(5);
    EXPECT_EQ(sink.endOfStream, 3);
    filter->Stop();
    EXPECT_EQ(cam.oversizedPulls, 0);
}

// Without a reference clock the camera's own times stand: a frame with timestamp t starts and stops at t x
// 10, each later one starts where the last stopped, and every start of the camera starts the times anew.
TEST_F(Streaming, WithoutAClockSamplesCarryTheCameraTimes) {
    cam.timestampStep = 33333;
    connect();
    for (int run = 1; run <= 2; ++run) {
        sink.run = run;
        const size_t before = sink.count();
        ASSERT_EQ(filter->Run(0), S_OK);
        ASSERT_TRUE(sink.waitFor(before + 5, 5000));
        ASSERT_EQ(filter->Stop(), S_OK);
    }
    const std::vector<TestSink::Sample> got = sink.taken();
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        const TestSink::Sample& s = got[i];
        EXPECT_EQ(s.stop % 333330, 0);
        if (i == 0 || got[i - 1].run != s.run) {
            EXPECT_EQ(s.start, s.stop);
        } else {
            EXPECT_EQ(s.start, got[i - 1].stop);
            EXPECT_EQ(s.stop - s.start, 333330);
        }
    }
}

// Under the filter's reference clock every sample stops no later than the stream time at which it arrives,
// however the camera's clock runs; times never go backwards; the first sample after each Run starts and stops
// at one time, and the others keep the camera's intervals as long as they stay behind the stream time.
TEST_F(Streaming, UnderAClockSamplesCarryStreamTimesAcrossPauseAndRun) {
    struct Case {
        const char* what;
        std::uint64_t stepUs; // camera timestamp step per frame; 0: no timestamps
        bool intervalsKept;
    };
    const Case cases[] = {{"camera clock behind the graph's", 100, true},
                          {"camera clock far ahead of the graph's", 33333, false},
                          {"frames without timestamps", 0, false}};
    ASSERT_NO_FATAL_FAILURE(connectUnderSystemClock());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cam.timestampStep = c.stepUs;
        {
            std::lock_guard<std::mutex> g(sink.lock);
            sink.samples.clear();
        }
        REFERENCE_TIME now = 0, start = 0, pausedAt = 0;
        clock->GetTime(&now);
        start = now;
        for (int run = 1; run <= 3; ++run) {
            // As a graph runs its filters again after a pause: stream time goes on where it stopped.
            if (run > 1) {
                clock->GetTime(&now);
                start = now - (pausedAt - start);
            }
            sink.streamStart = start;
            sink.run = run;
            const size_t before = sink.count();
            ASSERT_EQ(filter->Run(start), S_OK);
            ASSERT_TRUE(sink.waitFor(before + 15, 5000));
            ASSERT_EQ(filter->Pause(), S_OK);
            clock->GetTime(&pausedAt);
            Sleep(20);
        }
        ASSERT_EQ(filter->Stop(), S_OK);
        const std::vector<TestSink::Sample> got = sink.taken();
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            const TestSink::Sample& s = got[i];
            EXPECT_EQ(s.timeResult, S_OK);
            EXPECT_LE(s.start, s.stop);
            EXPECT_LE(s.stop, s.arrival);
            if (i == 0) {
                EXPECT_EQ(s.start, s.stop);
                continue;
            }
            const TestSink::Sample& last = got[i - 1];
            EXPECT_GE(s.start, last.stop);
            if (s.run != last.run) {
                EXPECT_EQ(s.start, s.stop);
            } else {
                EXPECT_EQ(s.start, last.stop);
                if (c.intervalsKept) {
                    EXPECT_EQ(s.stop - last.stop, static_cast<REFERENCE_TIME>(c.stepUs * 10));
                }
            }
        }
    }
    filter->SetSyncSource(nullptr);
}

// A frame the camera hands over only after a Pause has begun (it had the frame and went on converting it) is
// dropped and leaves the stream times as they were: when the graph runs again where its stream time stopped,
// no sample stops after its arrival, the first one included.
TEST_F(Streaming, AFrameHandedOverAfterThePauseBeganLeavesTheStreamTimes) {
    ASSERT_NO_FATAL_FAILURE(connectUnderSystemClock());
    for (std::uint64_t step : {std::uint64_t{0}, std::uint64_t{100}}) {
        SCOPED_TRACE(step ? "frames with timestamps" : "frames without timestamps");
        cam.timestampStep = step;
        {
            std::lock_guard<std::mutex> g(sink.lock);
            sink.samples.clear();
        }
        cam.convertMs = 300;
        cam.frameAfterAbort = true;
        const int pulled = cam.pulls;
        REFERENCE_TIME start = 0, pausedAt = 0, now = 0;
        clock->GetTime(&start);
        sink.streamStart = start;
        sink.run = 1;
        ASSERT_EQ(filter->Run(start), S_OK);
        cam.pauseArmed = true;
        for (int t = 0; t < 1000 && !cam.pauseReady; ++t)
            Sleep(5);
        ASSERT_TRUE(cam.pauseReady);
        // As a graph pauses: its stream time stops now, then the filter pauses (and waits for the frame).
        clock->GetTime(&pausedAt);
        mustReturn("Pause while a frame is converted", 10000, [&] { EXPECT_EQ(filter->Pause(), S_OK); });
        cam.frameAfterAbort = false;
        cam.pauseArmed = false;
        cam.pauseReady = false;
        EXPECT_EQ(cam.pulls, pulled + 1); // the frame was handed over
        EXPECT_EQ(sink.count(), 0u);      // and dropped
        clock->GetTime(&now);
        start = now - (pausedAt - start);
        sink.streamStart = start;
        sink.run = 2;
        ASSERT_EQ(filter->Run(start), S_OK);
        ASSERT_TRUE(sink.waitFor(5, 5000));
        ASSERT_EQ(filter->Stop(), S_OK); // the next case starts the camera and its times anew
        const std::vector<TestSink::Sample> got = sink.taken();
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].timeResult, S_OK);
            EXPECT_LE(got[i].stop, got[i].arrival);
            if (i == 0) {
                EXPECT_EQ(got[i].start, got[i].stop);
            }
        }
    }
    filter->SetSyncSource(nullptr);
}

// Paused from stopped or from running, the pin pulls no frame and delivers no sample; a page command on the
// paused filter does not set it going.
TEST_F(Streaming, PausedPinsPushNothing) {
    connectWithCameraObject();
    ASSERT_EQ(filter->Pause(), S_OK);
    Sleep(100);
    EXPECT_EQ(sink.count(), 0u);
    EXPECT_EQ(cam.pulls, 0);
    ASSERT_EQ(filter->Run(0), S_OK);
    ASSERT_TRUE(sink.waitFor(5, 5000));
    ASSERT_EQ(filter->Pause(), S_OK);
    const size_t delivered = sink.count();
    const int pulled = cam.pulls;
    Sleep(100);
    EXPECT_EQ(sink.count(), delivered);
    EXPECT_EQ(cam.pulls, pulled);
    EXPECT_EQ(velkor->put_BitDepth(1), S_OK);
    Sleep(50);
    EXPECT_EQ(sink.count(), delivered);
    ASSERT_EQ(filter->Run(0), S_OK);
    EXPECT_TRUE(sink.waitFor(delivered + 5, 5000));
    ASSERT_EQ(filter->Stop(), S_OK);
}

// A depth change or a preset load on a running filter never meets a frame being pulled; the stream goes on.
TEST_F(Streaming, DepthChangesAndPresetLoadsWaitForThePull) {
    connectWithCameraObject();
    ASSERT_EQ(filter->Run(0), S_OK);
    ASSERT_TRUE(sink.waitFor(3, 5000));
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(velkor->put_BitDepth((i + 1) % 2), S_OK);
        EXPECT_EQ(preset->LoadPreset(0), S_OK);
        Sleep(2);
    }
    EXPECT_EQ(cam.changes, 40);
    EXPECT_EQ(cam.changesInPull, 0);
    const size_t delivered = sink.count();
    EXPECT_TRUE(sink.waitFor(delivered + 3, 5000));
    ASSERT_EQ(filter->Stop(), S_OK);
}

// A renderer that holds the sample it got (as a paused renderer does until it runs) keeps the pin inside its
// delivery: pausing the filter and the page commands return all the same.
TEST_F(Streaming, PauseAndPageCommandsDoNotWaitForAHeldSample) {
    connectWithCameraObject();
    sink.hold = true;
    ASSERT_EQ(filter->Run(0), S_OK);
    for (int t = 0; t < 1000 && sink.holding == 0; ++t)
        Sleep(5);
    ASSERT_EQ(sink.holding, 1);
    mustReturn("Pause while the renderer holds a sample", 10000, [&] { EXPECT_EQ(filter->Pause(), S_OK); });
    mustReturn("put_BitDepth while the renderer holds a sample", 10000,
               [&] { EXPECT_EQ(velkor->put_BitDepth(1), S_OK); });
    mustReturn("LoadPreset while the renderer holds a sample", 10000,
               [&] { EXPECT_EQ(preset->LoadPreset(0), S_OK); });
    sink.hold = false;
    SetEvent(sink.letGo);
    Sleep(50);
    EXPECT_EQ(sink.count(), 1u); // paused: nothing after the held one
    ASSERT_EQ(filter->Run(0), S_OK);
    EXPECT_TRUE(sink.waitFor(3, 5000));
    mustReturn("Stop", 10000, [&] { EXPECT_EQ(filter->Stop(), S_OK); });
}

using Events = std::vector<std::pair<long, LONG_PTR>>; // code and first parameter

// The filter graph of the test's own: it keeps the events the filter sends it.
class EventGraph final : public IFilterGraph, public IMediaEventSink {
  public:
    Events taken() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_events;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IFilterGraph))
            *ppv = static_cast<IFilterGraph*>(this);
        else if (IsEqualIID(riid, IID_IMediaEventSink))
            *ppv = static_cast<IMediaEventSink*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; } // lives in the test's fixture
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reconnect(IPin*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Disconnect(IPin*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Notify(long code, LONG_PTR param1, LONG_PTR) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_events.emplace_back(code, param1);
        return S_OK;
    }

  private:
    std::mutex m_lock;
    Events m_events;
};

// The filter in a graph that stops as a filter graph does: it pauses every filter, the renderer first, before
// it stops any, and stops the renderer before the filter. A renderer holds the sample it got while paused and
// refuses it once it stops, after the filter's Pause began and before its Stop.
class StoppingGraph : public Streaming {
  protected:
    void SetUp() override {
        Streaming::SetUp();
        ASSERT_EQ(filter->JoinFilterGraph(&graph, L"Lumivex"), S_OK);
        connect();
    }
    void TearDown() override {
        Streaming::TearDown();
        filter->JoinFilterGraph(nullptr, nullptr);
    }
    // Runs the filter until the renderer holds a sample, pauses it, then lets the renderer answer `refusal`.
    void pauseWithASampleRefused(HRESULT refusal) {
        ResetEvent(sink.letGo);
        sink.hold = true;
        ASSERT_EQ(filter->Run(0), S_OK);
        for (int t = 0; t < 1000 && sink.holding == 0; ++t)
            Sleep(5);
        ASSERT_EQ(sink.holding, 1);
        mustReturn("Pause while the renderer holds a sample", 10000,
                   [&] { EXPECT_EQ(filter->Pause(), S_OK); });
        sink.receiveAnswer = refusal;
        sink.hold = false;
        SetEvent(sink.letGo);
        for (int t = 0; t < 1000 && sink.holding == 1; ++t)
            Sleep(5);
        ASSERT_EQ(sink.holding, 0);
    }
    EventGraph graph;
};

// Refused by the stopping renderer (its allocator decommitted, or itself stopped), the sample is no error: no
// end of stream, no abort, and the next Run streams. A Run after such a Pause streams as well.
TEST_F(StoppingGraph, SampleRefusedByTheStoppingRendererIsNoError) {
    for (const HRESULT refusal : {VFW_E_NOT_COMMITTED, VFW_E_WRONG_STATE}) {
        for (int cycle = 0; cycle < 3; ++cycle) {
            SCOPED_TRACE(testing::Message() << std::hex << refusal << std::dec << " cycle " << cycle);
            pauseWithASampleRefused(refusal);
            mustReturn("Stop", 10000, [&] { EXPECT_EQ(filter->Stop(), S_OK); });
            sink.receiveAnswer = S_OK;
            EXPECT_EQ(graph.taken(), Events{});
            EXPECT_EQ(sink.endOfStream, 0);
            const size_t before = sink.count();
            ASSERT_EQ(filter->Run(0), S_OK);
            EXPECT_TRUE(sink.waitFor(before + 3, 5000));
            mustReturn("Stop", 10000, [&] { EXPECT_EQ(filter->Stop(), S_OK); });
        }
    }
    pauseWithASampleRefused(VFW_E_NOT_COMMITTED);
    sink.receiveAnswer = S_OK;
    const size_t before = sink.count();
    ASSERT_EQ(filter->Run(0), S_OK);
    EXPECT_TRUE(sink.waitFor(before + 3, 5000));
    mustReturn("Stop", 10000, [&] { EXPECT_EQ(filter->Stop(), S_OK); });
    EXPECT_EQ(graph.taken(), Events{});
    EXPECT_EQ(sink.endOfStream, 0);
}

// The same refusal while the filter runs is a failure: end of stream and an abort with its code.
TEST_F(StoppingGraph, SampleRefusedWhileRunningAbortsTheStream) {
    ASSERT_EQ(filter->Run(0), S_OK);
    ASSERT_TRUE(sink.waitFor(2, 5000));
    sink.receiveAnswer = VFW_E_WRONG_STATE;
    for (int t = 0; t < 1000 && sink.endOfStream == 0; ++t)
        Sleep(5);
    EXPECT_EQ(sink.endOfStream, 1);
    mustReturn("Stop", 10000, [&] { EXPECT_EQ(filter->Stop(), S_OK); });
    EXPECT_EQ(graph.taken(), (Events{{EC_ERRORABORT, VFW_E_WRONG_STATE}}));
}

// Stop returns whatever a page does at the same moment: one thread loads presets and toggles the depth while
// the other runs and stops the filter a hundred times for random times. No change reaches the camera while a
// frame is pulled.
TEST_F(Streaming, StopNeverHangsWhilePagesChangeTheCamera) {
    connectWithCameraObject();
    std::atomic<bool> done{false};
    std::thread page([&] {
        while (!done) {
            preset->LoadPreset(0);
            velkor->put_BitDepth(1);
            velkor->put_BitDepth(0);
        }
    });
    std::mt19937 random(28);
    mustReturn("100 Run/Stop cycles beside page commands", 120000, [&] {
        for (int i = 0; i < 100; ++i) {
            ASSERT_EQ(filter->Run(0), S_OK) << i;
            Sleep(random() % 4);
            if (i % 3 == 0) {
                ASSERT_EQ(filter->Pause(), S_OK) << i;
            }
            ASSERT_EQ(filter->Stop(), S_OK) << i;
        }
    });
    done = true;
    lvxtest::Join(page, "the page thread to end");
    EXPECT_EQ(cam.starts, 100);
    EXPECT_EQ(cam.stops, 100);
    EXPECT_GT(cam.changes, 100);
    EXPECT_EQ(cam.changesInPull, 0);
}

TEST_F(Filter, ConnectedFormatRules) {
    TestSink sink;
    ASSERT_EQ(preview->Connect(&sink, nullptr), S_OK);
    Com<IAMStreamConfig> sc = streamConfig();
    HandType same(320, 240), other(160, 120);
    EXPECT_EQ(sc->SetFormat(&other.mt), VFW_E_ALREADY_CONNECTED);
    EXPECT_EQ(sc->SetFormat(&same.mt), S_OK);
    ASSERT_EQ(filter->Run(0), S_OK);
    EXPECT_EQ(sc->SetFormat(&same.mt), VFW_E_WRONG_STATE);
    filter->Stop();
    EXPECT_EQ(preview->Disconnect(), S_OK);
}

// An application sets the preview format while the graph builder connects the pin, from two threads started
// together: either the format comes first and the pin connects with it, or the pin connected first and the
// other size is refused. After every round the connection succeeded and GetFormat names its size.
TEST_F(Filter, SetFormatRacingConnectAgreesWithTheConnection) {
    Com<IAMStreamConfig> sc = streamConfig();
    HandType first(320, 240), second(160, 120);
    TestSink sink;
    constexpr int kRounds = 300;
    // Two threads for all rounds: each waits for the round to begin, makes its call and tells it is done.
    std::atomic<int> round{-1}, done{0};
    std::atomic<HRESULT> connected{E_FAIL}, set{E_FAIL};
    auto caller = [&](std::atomic<HRESULT>& result, auto call) {
        return std::thread([&result, call, &round, &done] {
            for (int r = 0; r < kRounds; ++r) {
                while (round.load() < r)
                    std::this_thread::yield();
                result = call();
                ++done;
            }
        });
    };
    std::thread connector = caller(connected, [&] { return preview->Connect(&sink, nullptr); });
    std::thread setter = caller(set, [&] { return sc->SetFormat(&second.mt); });
    int formatFirst = 0, connectFirst = 0;
    // No ASSERT before the threads are joined: a failed round ends the loop.
    for (int r = 0; r < kRounds && !HasFailure(); ++r) {
        SCOPED_TRACE(testing::Message() << "round " << r);
        EXPECT_EQ(sc->SetFormat(&first.mt), S_OK); // not connected: selects the first size
        done = 0;
        round = r;
        {
            lvxtest::Watchdog dog("Connect and SetFormat at the same moment");
            while (done.load() < 2)
                std::this_thread::yield();
        }
        EXPECT_EQ(connected.load(), S_OK);
        AM_MEDIA_TYPE mt{};
        AM_MEDIA_TYPE* format = nullptr;
        if (preview->ConnectionMediaType(&mt) == S_OK && sc->GetFormat(&format) == S_OK) {
            const BITMAPINFOHEADER link = reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
            const BITMAPINFOHEADER got = reinterpret_cast<VIDEOINFOHEADER*>(format->pbFormat)->bmiHeader;
            EXPECT_EQ(got.biWidth, link.biWidth);
            EXPECT_EQ(got.biHeight, link.biHeight);
            if (set.load() == S_OK) {
                ++formatFirst;
                EXPECT_EQ(link.biWidth, 160);
            } else {
                ++connectFirst;
                EXPECT_EQ(set.load(), VFW_E_ALREADY_CONNECTED);
                EXPECT_EQ(link.biWidth, 320);
            }
        } else {
            ADD_FAILURE() << "no connection type, or no format";
        }
        dsb::FreeMediaType(mt);
        if (format) dsb::DeleteMediaType(format);
        EXPECT_EQ(preview->Disconnect(), S_OK);
        sink.Disconnect();
    }
    // The threads end with their rounds, also after a failure; the pin lets go of the sink before it goes.
    round = kRounds;
    lvxtest::Join(connector, "the connecting thread to end");
    lvxtest::Join(setter, "the setting thread to end");
    preview->Disconnect();
    sink.Disconnect();
    std::printf("SetFormat first in %d rounds, Connect first in %d\n", formatFirst, connectFirst);
}

TEST_F(Filter, StandardControlsOnTheFilterAndThePins) {
    cam.controls[Control::Brightness] = 12;
    for (IUnknown* object : {static_cast<IUnknown*>(filter.get()), static_cast<IUnknown*>(preview.get())}) {
        cam.controls[Control::ExposureTime] = 10000;
        Com<IAMVideoProcAmp> amp;
        Com<IVideoProcAmp> ks;
        Com<IAMCameraControl> cc;
        Com<ICameraControl> kscc;
        ASSERT_EQ(object->QueryInterface(IID_IAMVideoProcAmp, amp.outVoid()), S_OK);
        ASSERT_EQ(object->QueryInterface(IID_IVideoProcAmp, ks.outVoid()), S_OK);
        ASSERT_EQ(object->QueryInterface(IID_IAMCameraControl, cc.outVoid()), S_OK);
        ASSERT_EQ(object->QueryInterface(IID_ICameraControl, kscc.outVoid()), S_OK);
        long v1 = 0, f1 = 0, v2 = 0, f2 = 0;
        EXPECT_EQ(amp->Get(VideoProcAmp_Brightness, &v1, &f1), S_OK);
        EXPECT_EQ(ks->get_Brightness(&v2, &f2), S_OK);
        EXPECT_EQ(v1, 12);
        EXPECT_EQ(v2, 12);
        EXPECT_EQ(f1, f2);
        EXPECT_EQ(ks->get_DigitalMultiplier(&v2, &f2), static_cast<HRESULT>(0x80070490));
        EXPECT_EQ(ks->put_Contrast(-7, 0), S_OK);
        EXPECT_EQ(cam.controls[Control::Contrast], -7);
        EXPECT_EQ(amp->Set(13, 2, VideoProcAmp_Flags_Manual), S_OK);
        EXPECT_EQ(cam.controls[Control::LightFrequency], 0);

        EXPECT_EQ(cc->Get(CameraControl_Exposure, &v1, &f1), S_OK);
        EXPECT_EQ(v1, -6);
        // Written back as read, the time stays; another value writes its own.
        EXPECT_EQ(kscc->put_Exposure(-6, CameraControl_Flags_Manual), S_OK);
        EXPECT_EQ(cam.controls[Control::ExposureTime], 10000);
        EXPECT_EQ(cc->Set(CameraControl_Exposure, -6, CameraControl_Flags_Manual), S_OK);
        EXPECT_EQ(cam.controls[Control::ExposureTime], 10000);
        EXPECT_EQ(kscc->put_Exposure(-5, CameraControl_Flags_Manual), S_OK);
        EXPECT_EQ(cam.controls[Control::ExposureTime], 31250);
        EXPECT_EQ(kscc->get_ExposureRelative(&v1, &f1), S_OK);
        EXPECT_EQ(v1, 31250);
        EXPECT_EQ(cc->Set(CameraControl_Exposure, 8, CameraControl_Flags_Manual), S_OK); // 256 s: clamped
        EXPECT_EQ(cam.controls[Control::ExposureTime], 2000000);
        EXPECT_EQ(kscc->get_Zoom(&v1, &f1), static_cast<HRESULT>(0x80070490));
        {
            std::lock_guard<std::mutex> g(cam.lock);
            cam.exposureAnswer = E_ACCESSDENIED;
        }
        EXPECT_EQ(cc->Set(CameraControl_Exposure, 0, CameraControl_Flags_Manual), E_ACCESSDENIED);
        {
            std::lock_guard<std::mutex> g(cam.lock);
            cam.exposureAnswer = S_OK;
        }
    }
}

TEST(Exports, OpenCameraGivesOneReferenceAndRefusesOuterValues) {
    ProviderScope scope;
    EXPECT_EQ(DshowEnumCamera(), 1u);
    IUnknown* camera = DshowOpenCamera(0);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->AddRef(), 2u);
    EXPECT_EQ(camera->Release(), 1u);
    EXPECT_EQ(camera->Release(), 0u);
    EXPECT_EQ(scope.provider.camera.closes, 1);
    EXPECT_EQ(DshowOpenCamera(1), nullptr);   // no such camera
    EXPECT_EQ(DshowOpenCamera(128), nullptr); // never taken as an outer object
    EXPECT_EQ(DshowOpenCamera(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(scope.provider.camera.opens, 1);
    EXPECT_EQ(scope.provider.camera.closes, 1);
}

TEST(Exports, NoCameraFailsCleanly) {
    HRESULT hr = S_OK;
    Com<IBaseFilter> filter = makeFilter(0, &hr);
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(filter);
    EXPECT_EQ(DshowEnumCamera(), 0u);
    EXPECT_EQ(DshowOpenCamera(0), nullptr);
}

} // namespace
} // namespace dshowtest
