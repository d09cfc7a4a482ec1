/*
 * Opens a HID device by its path and exchanges reports with it through two functions looked up in
 * hid.dll at run time. openHidDevice passes the open handle and both pointers to a WinHidDevice,
 * which owns the handle and closes it when destroyed. The report calls forward to those pointers
 * and turn a zero BOOLEAN into false. Off Windows, opening a device gives null.
 */
#include "platform/hid.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace plat {

#ifdef _WIN32
namespace {

using ReportFunction = BOOLEAN(__stdcall*)(HANDLE, void*, ULONG);

class WinHidDevice final : public HidDevice {
  public:
    WinHidDevice(HANDLE file, ReportFunction set, ReportFunction get)
        : m_file(file), m_set(set), m_get(get) {}
    ~WinHidDevice() override { CloseHandle(m_file); }
    WinHidDevice(const WinHidDevice&) = delete;
    WinHidDevice& operator=(const WinHidDevice&) = delete;
    bool setOutputReport(const void* report, std::uint32_t length) override {
        // ReportFunction serves both directions and so takes a writable buffer, hence the cast.
        return m_set(m_file, const_cast<void*>(report), length) != 0;
    }
    bool getInputReport(void* report, std::uint32_t length) override {
        return m_get(m_file, report, length) != 0;
    }

  private:
    HANDLE m_file;
    ReportFunction m_set;
    ReportFunction m_get;
};

} // namespace

std::unique_ptr<HidDevice> openHidDevice(wstring16_view path) {
    const wstring16 name(path);
    HANDLE file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    HMODULE hid = LoadLibraryW(L"hid.dll");
    ReportFunction set = nullptr, get = nullptr;
    if (hid) {
        set = reinterpret_cast<ReportFunction>(
            reinterpret_cast<void*>(GetProcAddress(hid, "HidD_SetOutputReport")));
        get = reinterpret_cast<ReportFunction>(
            reinterpret_cast<void*>(GetProcAddress(hid, "HidD_GetInputReport")));
    }
    // Nothing owns the handle yet, so it is closed by hand. A hid.dll that did not load ends here
    // too, since both pointers are then still null.
    if (!set || !get) {
        CloseHandle(file);
        return nullptr;
    }
    return std::make_unique<WinHidDevice>(file, set, get);
}
#else
std::unique_ptr<HidDevice> openHidDevice(wstring16_view) {
    return nullptr;
}
#endif

} // namespace plat
