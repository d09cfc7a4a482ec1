// COM set-up, an owning interface pointer and filter helpers for the tests under Wine.
#pragma once

#include "dshow/camera_filter.h"

#include <windows.h>

#include <dshow.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

namespace dshowtest {

template <class T> class Com {
  public:
    Com() = default;
    explicit Com(T* p) : m_p(p) {}
    ~Com() { reset(); }
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    Com(Com&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    Com& operator=(Com&& o) noexcept {
        if (this != &o) {
            reset();
            m_p = o.m_p;
            o.m_p = nullptr;
        }
        return *this;
    }
    T* operator->() const { return m_p; }
    T* get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    T** out() {
        reset();
        return &m_p;
    }
    void** outVoid() { return reinterpret_cast<void**>(out()); }
    void reset() {
        if (m_p) m_p->Release();
        m_p = nullptr;
    }

  private:
    T* m_p = nullptr;
};

// COM in the multithreaded apartment for the test's lifetime.
class ComEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    void TearDown() override { CoUninitialize(); }
};

// A filter built by the creation function as COM activation does, with camera index `index`.
inline Com<IBaseFilter> makeFilter(unsigned index, HRESULT* hr) {
    Com<IBaseFilter> filter;
    dsb::CUnknown* obj =
        dshow::CCamera::CreateInstance(reinterpret_cast<IUnknown*>(std::uintptr_t{index}), hr);
    if (!obj) return filter;
    if (SUCCEEDED(*hr)) obj->NonDelegatingQueryInterface(IID_IBaseFilter, filter.outVoid());
    obj->NonDelegatingRelease();
    return filter;
}

inline Com<IPin> findPin(IBaseFilter* filter, const wchar_t* name) {
    Com<IPin> pin;
    filter->FindPin(name, pin.out());
    return pin;
}

// Runs `call` on a thread of its own and waits for it. A call that has not returned within `ms` would leave
// the program waiting for ever (or later cases failing on its locks): the process ends at once with a
// failure.
template <class F> void mustReturn(const char* what, DWORD ms, F call) {
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread worker([&] {
        call();
        SetEvent(done);
    });
    if (WaitForSingleObject(done, ms) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "FAILED: %s did not return within %lu ms\n", what,
                     static_cast<unsigned long>(ms));
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 3);
    }
    worker.join();
    CloseHandle(done);
}

#ifdef LUMIVEX_MODULE_FILE
// The module file of the build folder, as Wine sees it.
inline std::wstring modulePath() {
    std::string source = LUMIVEX_MODULE_FILE;
    if (!source.empty() && source[0] == '/') source = "Z:" + source;
    std::replace(source.begin(), source.end(), '/', '\\');
    return std::wstring(source.begin(), source.end());
}
#endif

// An export of a loaded module, as a function of type F (null when missing).
template <class F> F entry(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

} // namespace dshowtest
