// The COM shapes the camera interfaces are built on: IUnknown with its three slots, the reference-count
// type, a window handle and the bitmap header handed to frame callbacks. On Windows they come from the
// system headers; elsewhere this file gives the same layouts (interfaces without virtual destructors, so
// the first three slots of every table are QueryInterface, AddRef and Release).
#pragma once

#include "platform/types.h"

#include <cstdint>

#ifdef _WIN32
#include <unknwn.h>
#include <windows.h>

namespace plat {
using RefCount = ULONG;
using WindowHandle = HWND;
} // namespace plat
#else

struct IUnknown {
    virtual HRESULT QueryInterface(const GUID& iid, void** out) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

  protected:
    ~IUnknown() = default;
};

struct BITMAPINFOHEADER {
    std::uint32_t biSize;
    std::int32_t biWidth;
    std::int32_t biHeight;
    std::uint16_t biPlanes;
    std::uint16_t biBitCount;
    std::uint32_t biCompression;
    std::uint32_t biSizeImage;
    std::int32_t biXPelsPerMeter;
    std::int32_t biYPelsPerMeter;
    std::uint32_t biClrUsed;
    std::uint32_t biClrImportant;
};

constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);

namespace plat {
using RefCount = std::uint32_t;
using WindowHandle = void*;
} // namespace plat
#endif

static_assert(sizeof(BITMAPINFOHEADER) == 40);

namespace plat {
// IID_IUnknown, {00000000-0000-0000-C000-000000000046}.
inline constexpr GUID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

inline bool sameGuid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

// PostMessageW (window, message, wParam, lParam), taken once per process from the already loaded
// "User32.dll"; false when it cannot be found (off Windows: a test hook installed with setWindowPoster).
using WindowPoster = bool (*)(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                              std::intptr_t lParam);
WindowPoster windowPoster();
void setWindowPoster(WindowPoster poster); // tests; nullptr restores the system's
} // namespace plat
