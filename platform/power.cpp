/*
 * Gives access to the system's power schemes through one shared object, or through an installed
 * fake. powerScheme() picks the object without loading anything; the caller must then get true
 * from load() before the other methods can succeed, since each of them answers false until loaded_
 * is set.
 */
#include "platform/power.h"

#include <atomic>

#ifdef _WIN32
#include <windows.h>
#endif

namespace plat {
namespace {

std::atomic<PowerScheme*> g_fakeScheme{nullptr};

#ifdef _WIN32

// powrprof.dll entry points, looked up by name.
using GetActiveSchemeFn = DWORD(WINAPI*)(HKEY, GUID**);
using SetActiveSchemeFn = DWORD(WINAPI*)(HKEY, const GUID*);
using ReadValueFn = DWORD(WINAPI*)(HKEY, const GUID*, const GUID*, const GUID*, ULONG*, BYTE*, DWORD*);
using WriteValueIndexFn = DWORD(WINAPI*)(HKEY, const GUID*, const GUID*, const GUID*, DWORD);

class WinPowerScheme final : public PowerScheme {
  public:
    bool load() override {
        if (loaded_) return true;
        HMODULE lib = LoadLibraryW(L"powrprof.dll");
        if (!lib) return false;
        const auto find = [&](const char* name) {
            return reinterpret_cast<void*>(GetProcAddress(lib, name));
        };
        setActive_ = reinterpret_cast<SetActiveSchemeFn>(find("PowerSetActiveScheme"));
        getActive_ = reinterpret_cast<GetActiveSchemeFn>(find("PowerGetActiveScheme"));
        writeAC_ = reinterpret_cast<WriteValueIndexFn>(find("PowerWriteACValueIndex"));
        writeDC_ = reinterpret_cast<WriteValueIndexFn>(find("PowerWriteDCValueIndex"));
        readAC_ = reinterpret_cast<ReadValueFn>(find("PowerReadACValue"));
        readDC_ = reinterpret_cast<ReadValueFn>(find("PowerReadDCValue"));
        // All six functions or none. After a failure the pointers may still hold addresses inside
        // the freed library, so the other methods test loaded_, not the pointers; another load()
        // looks them all up again.
        if (!setActive_ || !getActive_ || !writeAC_ || !writeDC_ || !readAC_ || !readDC_) {
            FreeLibrary(lib);
            return false;
        }
        loaded_ = true; // the library stays loaded for the life of the process
        return true;
    }

    bool getActiveScheme(GUID& scheme) override {
        GUID* active = nullptr;
        if (!loaded_ || getActive_(nullptr, &active) != ERROR_SUCCESS || !active) {
            if (active) LocalFree(active);
            return false;
        }
        // The system allocates the GUID and the caller must free it with LocalFree, so it is
        // copied out first.
        scheme = *active;
        LocalFree(active);
        return true;
    }

    bool setActiveScheme(const GUID& scheme) override {
        return loaded_ && setActive_(nullptr, &scheme) == ERROR_SUCCESS;
    }

    bool readValue(PowerSource source, const GUID& scheme, const GUID& subgroup, const GUID& setting,
                   std::uint32_t& type, std::uint32_t& value, std::uint32_t& size) override {
        if (!loaded_) return false;
        ULONG t = 0;
        // n goes in as the buffer size, 4 bytes, and comes back as the size of the value. A longer
        // value makes the call fail. v starts at zero so that a shorter value leaves no stray
        // bytes: a single byte 5 gives value 5 and size 1.
        DWORD v = 0, n = sizeof v;
        const ReadValueFn read = source == PowerSource::AC ? readAC_ : readDC_;
        if (read(nullptr, &scheme, &subgroup, &setting, &t, reinterpret_cast<BYTE*>(&v), &n) != ERROR_SUCCESS)
            return false;
        type = t;
        value = v;
        size = n;
        return true;
    }

    bool writeValueIndex(PowerSource source, const GUID& scheme, const GUID& subgroup, const GUID& setting,
                         std::uint32_t value) override {
        if (!loaded_) return false;
        const WriteValueIndexFn write = source == PowerSource::AC ? writeAC_ : writeDC_;
        // This changes the stored setting only; for the active scheme it takes effect once
        // setActiveScheme() is called with that scheme.
        return write(nullptr, &scheme, &subgroup, &setting, value) == ERROR_SUCCESS;
    }

  private:
    bool loaded_ = false;
    GetActiveSchemeFn getActive_ = nullptr;
    SetActiveSchemeFn setActive_ = nullptr;
    ReadValueFn readAC_ = nullptr, readDC_ = nullptr;
    WriteValueIndexFn writeAC_ = nullptr, writeDC_ = nullptr;
};

bool systemHasPowerSchemes() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    OSVERSIONINFOW v{};
    // GetVersionExW fails unless the structure size is filled in first. Version 5.1 then answers
    // false, 6.0 and 6.1 true.
    v.dwOSVersionInfoSize = sizeof v;
    return GetVersionExW(&v) && v.dwMajorVersion >= 6;
#pragma GCC diagnostic pop
}

#endif

} // namespace

PowerScheme* powerScheme() {
    // Checked on each call and on every system, so a fake also works where there are no power
    // schemes. A pointer obtained earlier is not affected by a later override.
    if (PowerScheme* fake = g_fakeScheme.load()) return fake;
#ifdef _WIN32
    // One object for the whole process, so a load() by one caller serves all the others.
    static WinPowerScheme system;
    static const bool present = systemHasPowerSchemes();
    return present ? &system : nullptr;
#else
    return nullptr;
#endif
}

void setPowerSchemeOverride(PowerScheme* fake) {
    g_fakeScheme.store(fake);
}

} // namespace plat
