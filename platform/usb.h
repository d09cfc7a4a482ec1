// The two USB device seams of the camera library.
//
// The camera maker's kernel-mode driver: devices are DOS device names "velkor-%u-%04x" opened as
// "\\.\velkor-<index>-<pid>"; control requests, pipe control and device state go through synchronous
// device I/O controls, bulk reads through overlapped ReadFile on the device handle.
//
// WinUSB: devices are opened by their interface path; the function table is taken by name from
// "WinUsb.dll" once per process.
//
// On Windows the system host reaches the real calls; on other systems it finds nothing. Tests and the demo
// install the simulator's host with setUsbHost(). Every call answers a Win32 error number (0 = success).
#pragma once

#include "platform/sync.h"
#include "platform/text.h"
#include "platform/types.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace plat {

constexpr std::uint32_t kErrorModNotFound = 126;  // ERROR_MOD_NOT_FOUND
constexpr std::uint32_t kErrorProcNotFound = 127; // ERROR_PROC_NOT_FOUND
constexpr std::uint32_t kErrorNoAccess = 998;     // ERROR_NOACCESS
constexpr std::uint32_t kErrorIoPending = 997;    // ERROR_IO_PENDING
constexpr std::uint32_t kErrorIoIncomplete = 996; // ERROR_IO_INCOMPLETE
constexpr std::uint32_t kErrorAborted = 995;      // ERROR_OPERATION_ABORTED
constexpr std::uint32_t kErrorGenFailure = 31;    // ERROR_GEN_FAILURE
constexpr std::uint32_t kErrorFileNotFound = 2;   // ERROR_FILE_NOT_FOUND
constexpr std::uint32_t kErrorInvalidHandle = 6;  // ERROR_INVALID_HANDLE
constexpr std::uint32_t kErrorSemTimeout = 121;   // ERROR_SEM_TIMEOUT

// ---- kernel driver interface -------------------------------------------------------------------------
// I/O control codes (device type FILE_DEVICE_UNKNOWN, any access, functions from 0x801).
constexpr std::uint32_t kIoctlGetDeviceDescriptor = 0x222004; // 0x801 buffered: out 18-byte descriptor
constexpr std::uint32_t kIoctlResetPipe = 0x222035;           // 0x80D in-direct: in u32 pipe number
constexpr std::uint32_t kIoctlAbortPipe = 0x22203D;           // 0x80F in-direct: in u32 pipe number (0)
constexpr std::uint32_t kIoctlReadPipe = 0x22204E;            // 0x813 out-direct: in u32 pipe, out bytes read
constexpr std::uint32_t kIoctlWritePipe = 0x222051;     // 0x814 in-direct: in u32 pipe, out bytes to write
constexpr std::uint32_t kIoctlVendorRequest = 0x222059; // 0x816 in-direct: in request block, data both ways
constexpr std::uint32_t kIoctlDeviceState = 0x2220AC;   // 0x82B buffered: out 1 byte, nonzero = gone

// The request block of kIoctlVendorRequest.
struct KernelRequestBlock {
    std::uint8_t direction; // 1 device to host, 0 host to device
    std::uint8_t type;      // 2 vendor
    std::uint8_t recipient; // 0 device
    std::uint8_t reserved0;
    std::uint8_t bRequest;
    std::uint8_t reserved1;
    std::uint16_t wValue; // little-endian
    std::uint16_t wIndex; // little-endian
};
static_assert(sizeof(KernelRequestBlock) == 10);
static_assert(offsetof(KernelRequestBlock, bRequest) == 4);
static_assert(offsetof(KernelRequestBlock, wValue) == 6);
static_assert(offsetof(KernelRequestBlock, wIndex) == 8);

// The DOS device name prefix of the kernel driver ("velkor-%u-%04x") and the path prefix it is opened by.
inline constexpr char kKernelDevicePrefix[] = "velkor-";
inline constexpr char kKernelPathPrefix[] = "\\\\.\\velkor-";

// ---- overlapped reads ------------------------------------------------------------------------------------
// Device-side state of one read in flight (the system's OVERLAPPED and its wait registration).
class OverlappedState {
  public:
    virtual ~OverlappedState() = default;
};

// One overlapped read. It belongs to a read slot of the device driver object and lives as long as the slot,
// never on a stack. `event` is a manual-reset event set when the read completes (whatever the outcome).
struct UsbOverlapped {
    Event event{true, false};
    std::unique_ptr<OverlappedState> state; // made by the device on first use, kept for the slot's life
};

// A device handle opened with CreateFileW (GENERIC_READ | GENERIC_WRITE, no sharing, OPEN_EXISTING,
// FILE_FLAG_OVERLAPPED). Destroying it closes the handle; reads must have finished before.
class UsbDeviceFile {
  public:
    virtual ~UsbDeviceFile() = default;
    // DeviceIoControl without OVERLAPPED (synchronous).
    virtual std::uint32_t ioControl(std::uint32_t code, const void* in, std::uint32_t inLength, void* out,
                                    std::uint32_t outLength, std::uint32_t* returned) = 0;
    // The same, ended early when `cancel` (may be null) is set: the control is cancelled and answers
    // kErrorAborted. A seam that cannot cancel waits for the control to end by itself.
    virtual std::uint32_t ioControlCancellable(std::uint32_t code, const void* in, std::uint32_t inLength,
                                               void* out, std::uint32_t outLength, std::uint32_t* returned,
                                               Event* cancel) {
        static_cast<void>(cancel);
        return ioControl(code, in, inLength, out, outLength, returned);
    }
    // Overlapped ReadFile: kErrorIoPending, or 0 when it completed at once (the event is set in both cases),
    // or the error of a read that did not start.
    virtual std::uint32_t readFile(void* buffer, std::uint32_t length, UsbOverlapped& ov) = 0;
    // GetOverlappedResult without waiting: 0 with the byte count, kErrorIoIncomplete, or the read's error.
    virtual std::uint32_t overlappedResult(UsbOverlapped& ov, std::uint32_t* bytes) = 0;
    // CancelIoEx for one read (its event is set when the read has ended).
    virtual void cancelIo(UsbOverlapped& ov) = 0;
};

// ---- WinUSB function table
// ----------------------------------------------------------------------------------
struct WinUsbSetupPacket {
    std::uint8_t RequestType;
    std::uint8_t Request;
    std::uint16_t Value;
    std::uint16_t Index;
    std::uint16_t Length;
};
static_assert(sizeof(WinUsbSetupPacket) == 8);

constexpr std::uint32_t kWinUsbPolicyRawIo = 7;

// A WINUSB_INTERFACE_HANDLE; destroying it is "WinUsb_Free".
class WinUsbInterface {
  public:
    virtual ~WinUsbInterface() = default;
};

// The entry points taken from "WinUsb.dll", called by their own names. GetDescriptor is optional.
class WinUsbApi {
  public:
    virtual ~WinUsbApi() = default;
    virtual std::uint32_t Initialize(UsbDeviceFile& file, std::unique_ptr<WinUsbInterface>& out) const = 0;
    virtual std::uint32_t SetPipePolicy(WinUsbInterface& usb, std::uint8_t pipe, std::uint32_t policy,
                                        std::uint32_t length, const void* value) const = 0;
    virtual bool HasGetDescriptor() const = 0;
    virtual std::uint32_t GetDescriptor(WinUsbInterface& usb, std::uint8_t type, std::uint8_t index,
                                        std::uint16_t language, void* buffer, std::uint32_t length,
                                        std::uint32_t* transferred) const = 0;
    // Synchronous control transfer.
    virtual std::uint32_t ControlTransfer(WinUsbInterface& usb, const WinUsbSetupPacket& setup, void* buffer,
                                          std::uint32_t length, std::uint32_t* transferred) const = 0;
    // Overlapped pipe read, same answers as UsbDeviceFile::readFile.
    virtual std::uint32_t ReadPipe(WinUsbInterface& usb, std::uint8_t pipe, void* buffer,
                                   std::uint32_t length, UsbOverlapped& ov) const = 0;
    // Synchronous pipe write.
    virtual std::uint32_t WritePipe(WinUsbInterface& usb, std::uint8_t pipe, const void* buffer,
                                    std::uint32_t length, std::uint32_t* transferred) const = 0;
    // WinUsb_GetOverlappedResult without waiting.
    virtual std::uint32_t GetOverlappedResult(WinUsbInterface& usb, UsbOverlapped& ov,
                                              std::uint32_t* bytes) const = 0;
    virtual std::uint32_t AbortPipe(WinUsbInterface& usb, std::uint8_t pipe) const = 0;
    virtual std::uint32_t ResetPipe(WinUsbInterface& usb, std::uint8_t pipe) const = 0;
    // Cancels one read (CancelIoEx on the file handle the interface was made from).
    virtual void CancelRead(WinUsbInterface& usb, UsbOverlapped& ov) const = 0;
};

// ---- the host
// ------------------------------------------------------------------------------------------------
class UsbHost {
  public:
    virtual ~UsbHost() = default;
    // CreateFileW on a device path.
    virtual std::uint32_t createFile(wstring16_view path, std::unique_ptr<UsbDeviceFile>& out) = 0;
    // The WinUSB function table, loaded by name from "WinUsb.dll" on first use and kept for the process;
    // nullptr with the error when the library or an entry point is missing.
    virtual const WinUsbApi* winUsb(std::uint32_t* error) = 0;
    // QueryDosDeviceW: true when the DOS device name (without "\\.\") exists.
    virtual bool dosDeviceExists(wstring16_view name) = 0;
    // The present device interfaces of a class (SetupAPI), as interface paths.
    virtual std::vector<wstring16> interfacePaths(const GUID& interfaceClass) = 0;
};

// The host in force: the system's unless another was installed.
UsbHost& usbHost();
UsbHost& systemUsbHost();
void setUsbHost(UsbHost* host); // nullptr restores the system host

} // namespace plat
