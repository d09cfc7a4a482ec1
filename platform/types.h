// Basic Windows types and result codes. On Windows they come from the system headers; elsewhere this file
// gives the same names with the same values and layouts.
#pragma once

#include <cstdint>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else

using HRESULT = std::int32_t;

// Field order and widths give 4 + 2 + 2 + 8 = 16 bytes without padding; the assertion at the end
// of the file holds this.
struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
// Comparing raw bytes works because the struct has no padding whose content could differ.
inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

struct RECT {
    std::int32_t left;
    std::int32_t top;
    std::int32_t right;
    std::int32_t bottom;
};

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
// The failure codes have the top bit set, so they are written unsigned and cast; as a signed
// HRESULT they are negative, which is what FAILED tests.
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_PENDING = static_cast<HRESULT>(0x8000000Au);
constexpr HRESULT RPC_E_WRONG_THREAD = static_cast<HRESULT>(0x8001010Eu);

// Only the sign counts: S_FALSE (1) is a success too, so comparing with S_OK is a stricter test.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// Win32 error numbers the library uses.
constexpr std::uint32_t ERROR_SUCCESS = 0;
constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;
constexpr std::uint32_t ERROR_INVALID_HANDLE = 6;
constexpr std::uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr std::uint32_t ERROR_GEN_FAILURE = 31;
constexpr std::uint32_t ERROR_NOT_SUPPORTED = 50;
constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr std::uint32_t ERROR_SEM_TIMEOUT = 121;
constexpr std::uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
constexpr std::uint32_t ERROR_MORE_DATA = 234;
// 258 is 0x102, the same number as kWaitTimeout in platform/sync.h.
constexpr std::uint32_t WAIT_TIMEOUT = 258;
constexpr std::uint32_t ERROR_OPERATION_ABORTED = 995;
constexpr std::uint32_t ERROR_IO_INCOMPLETE = 996;
constexpr std::uint32_t ERROR_IO_PENDING = 997;
constexpr std::uint32_t ERROR_DEVICE_NOT_CONNECTED = 1167;
constexpr std::uint32_t ERROR_NOT_FOUND = 1168;
constexpr std::uint32_t ERROR_TIMEOUT = 1460;

// Zero stays S_OK. Otherwise the low 16 bits are kept under facility 7 with the failure bit: 5
// gives 0x80070005 (E_ACCESSDENIED), 87 gives 0x80070057 (E_INVALIDARG).
constexpr HRESULT HRESULT_FROM_WIN32(std::uint32_t x) {
    return x == 0 ? 0 : static_cast<HRESULT>((x & 0x0000FFFFu) | (7u << 16) | 0x80000000u);
}

#endif

// The 32-bit `long` of COM interfaces.
namespace plat {
#ifdef _WIN32
using ComLong = LONG;
#else
using ComLong = std::int32_t;
#endif
} // namespace plat

// Registry value types, with their Win32 numbers on every system.
namespace plat {
constexpr std::uint32_t kRegNone = 0;
constexpr std::uint32_t kRegSz = 1;
constexpr std::uint32_t kRegBinary = 3;
constexpr std::uint32_t kRegDword = 4;
constexpr std::uint32_t kRegQword = 11;
} // namespace plat

// These stand outside the #ifdef, so the system's own types are checked as well as the substitutes
// above.
static_assert(sizeof(GUID) == 16);
static_assert(sizeof(RECT) == 16);
static_assert(sizeof(HRESULT) == 4);
