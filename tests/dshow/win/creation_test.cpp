// Filter creation: the single-instance rule of certain host programs, aggregation, and the still pin's
// trigger.
#include "com_test_support.h"
#include "fake_camera.h"
#include "test_sink.h"
#include "tests/support/temp_dir.h"

#include <atomic>
#include <filesystem>
#include <string>

namespace dshowtest {
namespace {

namespace fs = std::filesystem;

// An outer object for aggregation; the filter only stores it.
class Outer final : public IUnknown {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    std::atomic<ULONG> refs{1};
};

// A module of the given name loaded into the process (a copy of the filter module under that name).
class LoadedAs {
  public:
    explicit LoadedAs(const wchar_t* name) {
        std::string source = LUMIVEX_MODULE_FILE;
        if (!source.empty() && source[0] == '/') source = "Z:" + source;
        m_path = m_dir.path() / name; // in a folder of the process: the module's name is the one asked
        fs::copy_file(source, m_path, fs::copy_options::overwrite_existing);
        m_module = LoadLibraryW(m_path.wstring().c_str());
    }
    ~LoadedAs() {
        if (m_module) FreeLibrary(m_module);
        std::error_code ec;
        fs::remove(m_path, ec);
    }
    LoadedAs(const LoadedAs&) = delete;
    LoadedAs& operator=(const LoadedAs&) = delete;
    bool loaded() const { return m_module != nullptr; }

  private:
    lvxtest::TempDir m_dir{"lvx-dshow-host"};
    fs::path m_path;
    HMODULE m_module = nullptr;
};

TEST(Creation, SingleInstanceHostsShareTheNewestFilter) {
    ProviderScope scope;
    scope.provider.cameras = 2;
    HRESULT hr = E_FAIL;
    Com<IBaseFilter> a = makeFilter(0, &hr);
    Com<IBaseFilter> b = makeFilter(1, &hr);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get()); // no such host: every creation is new
    {
        LoadedAs host(L"halcon.dll");
        ASSERT_TRUE(host.loaded());
        Com<IBaseFilter> c = makeFilter(0, &hr);
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(c.get(), b.get()); // the newest, whatever index is asked
        a.reset();                   // the older one goes; the newest stays remembered
        Com<IBaseFilter> d = makeFilter(1, &hr);
        EXPECT_EQ(d.get(), b.get());

        // An aggregating caller always gets an object of its own.
        Outer outer;
        dsb::CUnknown* inner = dshow::CCamera::CreateInstance(&outer, &hr);
        ASSERT_NE(inner, nullptr);
        EXPECT_EQ(hr, S_OK);
        EXPECT_NE(static_cast<void*>(inner),
                  static_cast<void*>(static_cast<dsb::CUnknown*>(static_cast<dshow::CCamera*>(b.get()))));
        inner->NonDelegatingRelease();

        // Once the remembered filter is gone, the next creation is new.
        c.reset();
        d.reset();
        const int closes = scope.provider.camera.closes;
        b.reset();
        EXPECT_EQ(scope.provider.camera.closes, closes + 1);
        Com<IBaseFilter> e = makeFilter(0, &hr);
        ASSERT_TRUE(e);
        EXPECT_EQ(scope.provider.camera.opens, 4);
    }
}

TEST(Creation, EachStillTriggerDeliversOneStill) {
    ProviderScope scope;
    scope.provider.camera.stillSizes = {{64, 48}};
    HRESULT hr = E_FAIL;
    Com<IBaseFilter> filter = makeFilter(0, &hr);
    ASSERT_EQ(hr, S_OK);
    Com<IPin> still = findPin(filter.get(), L"~Still");
    ASSERT_TRUE(still);
    TestSink sink;
    ASSERT_EQ(still->Connect(&sink, nullptr), S_OK);
    Com<IAMVideoControl> vc;
    ASSERT_EQ(filter->QueryInterface(IID_IAMVideoControl, vc.outVoid()), S_OK);
    ASSERT_EQ(filter->Run(0), S_OK);
    Sleep(20);
    EXPECT_EQ(sink.count(), 0u);
    for (size_t n = 1; n <= 3; ++n) {
        ASSERT_EQ(vc->SetMode(still.get(), VideoControlFlag_Trigger), S_OK);
        ASSERT_TRUE(sink.waitFor(n, 5000));
        Sleep(20);
        EXPECT_EQ(sink.count(), n);
    }
    ASSERT_EQ(filter->Stop(), S_OK); // a stop while the pin waits ends its thread
    EXPECT_EQ(sink.samples[0].actual, 64 * 3 * 48);
    EXPECT_EQ(scope.provider.camera.stillPulls, 3);
    still->Disconnect();
}

} // namespace
} // namespace dshowtest
