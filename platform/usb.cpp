/*
 * Opens USB devices, runs control requests and overlapped reads on them, and reaches WinUSB
 * through entry points looked up at run time. Callers get a host from usbHost(), open a device
 * file with it, and either use that file directly or hand it to the WinUSB interface's Initialize.
 * Both ways of reading share one path: armRead prepares the caller's slot, the read is started,
 * startedRead sorts the answer, and a wait callback sets the slot's portable event on completion.
 * Results are 0 or a system error number. Off Windows the system host finds and opens nothing.
 */
#include "platform/usb.h"

#include "platform/host.h"

#include <atomic>
#include <mutex>

#ifdef _WIN32
#include <setupapi.h>
#include <windows.h>
#endif

namespace plat {

namespace {

#ifdef _WIN32

// A read in flight: the system's OVERLAPPED with its own Win32 event, and a one-shot wait registration that
// sets the portable event of the slot when the system signals completion.
class WinOverlapped final : public OverlappedState {
  public:
    // Manual reset: the event stays signalled after the registered wait has seen it, until armRead
    // resets it. A failed creation leaves null, which armRead checks.
    WinOverlapped() : win32Event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~WinOverlapped() override {
        // The wait must be gone before the event it watches is closed.
        unregister();
        if (win32Event) CloseHandle(win32Event);
    }
    void unregister() {
        if (waitHandle) {
            // Because this blocks until the callback has finished, onReadDone cannot touch the
            // slot after unregister() returns. For the same reason it must not be called from
            // within that callback.
            UnregisterWaitEx(waitHandle, INVALID_HANDLE_VALUE); // waits for a running callback
            waitHandle = nullptr;
        }
    }
    HANDLE win32Event = nullptr;
    OVERLAPPED ov{};
    HANDLE waitHandle = nullptr;
};

// `context` is the address of the slot itself, so a slot must neither move nor die while its wait
// is registered.
VOID CALLBACK onReadDone(PVOID context, BOOLEAN) {
    static_cast<UsbOverlapped*>(context)->event.set();
}

// Prepares the slot's OVERLAPPED for a new read and arms the completion wait. Answers null when the system
// is out of events or wait registrations.
WinOverlapped* armRead(UsbOverlapped& slot) {
    // The state is made at the first read and reused by later ones, so a slot must not be armed
    // again while its read is still in flight: the OVERLAPPED is overwritten below.
    if (!slot.state) slot.state = std::make_unique<WinOverlapped>();
    auto* st = static_cast<WinOverlapped*>(slot.state.get());
    if (!st->win32Event) return nullptr;
    // The old wait goes first. Were the slot's event reset before this, a late callback of the
    // previous read could set it again and the new read would look finished.
    st->unregister();
    ResetEvent(st->win32Event);
    slot.event.reset();
    st->ov = OVERLAPPED{};
    st->ov.hEvent = st->win32Event;
    // Without WT_EXECUTEONLYONCE the callback would run over and over, as the manual-reset event
    // stays signalled. It runs in the wait thread itself, so it has to stay as short as setting
    // one event.
    if (!RegisterWaitForSingleObject(&st->waitHandle, st->win32Event, onReadDone, &slot, INFINITE,
                                     WT_EXECUTEONLYONCE | WT_EXECUTEINWAITTHREAD))
        return nullptr;
    return st;
}

// Turns the answer of a started read into the seam's answer.
std::uint32_t startedRead(BOOL ok, WinOverlapped* st) {
    // The read finished at once. The wait stays registered, so the slot's event is still set
    // through the callback and the caller can treat this like a pending read.
    if (ok) return 0;
    // Taken before unregister(), whose system call may replace the thread's last error.
    const DWORD err = GetLastError();
    if (err == ERROR_IO_PENDING) return kErrorIoPending;
    // The read never started, so no completion will come to end the wait.
    st->unregister();
    return err;
}

// Owns the device handle and closes it on destruction. The handle was opened for overlapped use,
// which shapes each call below.
class WinDeviceFile final : public UsbDeviceFile {
  public:
    explicit WinDeviceFile(HANDLE h) : handle_(h) {}
    ~WinDeviceFile() override { CloseHandle(handle_); }
    HANDLE handle() const { return handle_; }

    std::uint32_t ioControl(std::uint32_t code, const void* in, std::uint32_t inLength, void* out,
                            std::uint32_t outLength, std::uint32_t* returned) override {
        return ioControlCancellable(code, in, inLength, out, outLength, returned, nullptr);
    }
    std::uint32_t ioControlCancellable(std::uint32_t code, const void* in, std::uint32_t inLength, void* out,
                                       std::uint32_t outLength, std::uint32_t* returned,
                                       Event* cancel) override {
        // The handle is overlapped, so even a synchronous control needs an OVERLAPPED; wait for it here.
        OVERLAPPED ov{};
        // Each control has its own event, so its completion cannot be mixed up with that of reads
        // running on the same handle.
        ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!ov.hEvent) return GetLastError();
        DWORD bytes = 0;
        BOOL ok =
            DeviceIoControl(handle_, code, const_cast<void*>(in), inLength, out, outLength, &bytes, &ov);
        DWORD err = ok ? 0 : GetLastError();
        // Any other error means the request was not started, and there is nothing to wait for.
        if (!ok && err == ERROR_IO_PENDING) {
            // Our events are not system objects: look at the cancel event between short waits.
            if (cancel)
                while (WaitForSingleObject(ov.hEvent, 20) == WAIT_TIMEOUT)
                    if (cancel->isSet()) {
                        // This only asks for the cancel; a set cancel event is noticed within
                        // about 20 ms.
                        CancelIoEx(handle_, &ov);
                        break;
                    }
            // Waits for the real end, also after a cancel: until then the system may write to `ov`
            // on this stack and to the caller's buffer. A cancelled request normally ends with
            // ERROR_OPERATION_ABORTED, but one that finished first still counts as a success.
            ok = GetOverlappedResult(handle_, &ov, &bytes, TRUE);
            err = ok ? 0 : GetLastError();
        }
        CloseHandle(ov.hEvent);
        // Written on failure as well.
        if (returned) *returned = bytes;
        return err;
    }
    std::uint32_t readFile(void* buffer, std::uint32_t length, UsbOverlapped& slot) override {
        WinOverlapped* st = armRead(slot);
        if (!st) return ERROR_NOT_ENOUGH_MEMORY;
        // No byte count is asked for here; overlappedResult gives it once the read is done.
        return startedRead(ReadFile(handle_, buffer, length, nullptr, &st->ov), st);
    }
    std::uint32_t overlappedResult(UsbOverlapped& slot, std::uint32_t* bytes) override {
        auto* st = static_cast<WinOverlapped*>(slot.state.get());
        // No state means no read was ever armed on this slot.
        if (!st) return ERROR_INVALID_PARAMETER;
        DWORD n = 0;
        // Does not wait: a read still running answers ERROR_IO_INCOMPLETE and leaves `*bytes`
        // alone.
        if (!GetOverlappedResult(handle_, &st->ov, &n, FALSE)) return GetLastError();
        *bytes = n;
        return 0;
    }
    void cancelIo(UsbOverlapped& slot) override {
        // Returns before the read has ended, so its buffer and slot must stay alive until the
        // completion arrives.
        if (auto* st = static_cast<WinOverlapped*>(slot.state.get())) CancelIoEx(handle_, &st->ov);
    }

  private:
    HANDLE handle_;
};

// ---- WinUSB, entry points declared from how they are called ----
using PfnInitialize = BOOL(WINAPI*)(HANDLE, PVOID*);
using PfnFree = BOOL(WINAPI*)(PVOID);
using PfnGetOverlappedResult = BOOL(WINAPI*)(PVOID, LPOVERLAPPED, LPDWORD, BOOL);
using PfnPipe = BOOL(WINAPI*)(PVOID, UCHAR);
using PfnControlTransfer = BOOL(WINAPI*)(PVOID, WinUsbSetupPacket, PUCHAR, ULONG, PULONG, LPOVERLAPPED);
using PfnReadWritePipe = BOOL(WINAPI*)(PVOID, UCHAR, PUCHAR, ULONG, PULONG, LPOVERLAPPED);
using PfnSetPipePolicy = BOOL(WINAPI*)(PVOID, UCHAR, ULONG, ULONG, PVOID);
using PfnGetDescriptor = BOOL(WINAPI*)(PVOID, UCHAR, UCHAR, USHORT, PUCHAR, ULONG, PULONG);

// Owns the WinUSB handle but only borrows the file handle, which CancelRead needs. The device file
// must therefore outlive this object.
class WinUsbHandle final : public WinUsbInterface {
  public:
    WinUsbHandle(PVOID h, HANDLE file, PfnFree f) : handle(h), fileHandle(file), freeFn(f) {}
    ~WinUsbHandle() override { freeFn(handle); }
    PVOID handle;
    HANDLE fileHandle;
    PfnFree freeFn;
};

// The cast is unchecked: `usb` must be an interface made by SystemWinUsb::Initialize.
PVOID h(WinUsbInterface& usb) {
    return static_cast<WinUsbHandle&>(usb).handle;
}
// Must follow the WinUSB call directly, since another system call in between could change the last
// error.
std::uint32_t result(BOOL ok) {
    return ok ? 0 : GetLastError();
}

// Forwards each call to WinUSB through the pointers load() filled in. Except for the descriptor
// call they are used without a null check, so load() must have answered true first.
class SystemWinUsb final : public WinUsbApi {
  public:
    // Looks the entry points up by name; false when one that is needed is missing.
    bool load() {
        void* lib = loadLibrary("WinUsb.dll");
        if (!lib) return false;
        auto get = [lib](const char* name) { return findSymbol(lib, name); };
        get("WinUsb_QueryDeviceInformation"); // looked up, not kept
        initialize_ = reinterpret_cast<PfnInitialize>(get("WinUsb_Initialize"));
        free_ = reinterpret_cast<PfnFree>(get("WinUsb_Free"));
        getOverlapped_ = reinterpret_cast<PfnGetOverlappedResult>(get("WinUsb_GetOverlappedResult"));
        abort_ = reinterpret_cast<PfnPipe>(get("WinUsb_AbortPipe"));
        reset_ = reinterpret_cast<PfnPipe>(get("WinUsb_ResetPipe"));
        control_ = reinterpret_cast<PfnControlTransfer>(get("WinUsb_ControlTransfer"));
        read_ = reinterpret_cast<PfnReadWritePipe>(get("WinUsb_ReadPipe"));
        write_ = reinterpret_cast<PfnReadWritePipe>(get("WinUsb_WritePipe"));
        policy_ = reinterpret_cast<PfnSetPipePolicy>(get("WinUsb_SetPipePolicy"));
        // Left out of the test below: a WinUSB without it still loads, HasGetDescriptor() answers
        // false and GetDescriptor() gives kErrorProcNotFound.
        descriptor_ = reinterpret_cast<PfnGetDescriptor>(get("WinUsb_GetDescriptor"));
        // The library stays loaded for the process.
        return initialize_ && free_ && getOverlapped_ && abort_ && reset_ && control_ && read_ && write_ &&
               policy_;
    }

    std::uint32_t Initialize(UsbDeviceFile& file, std::unique_ptr<WinUsbInterface>& out) const override {
        HANDLE fh = static_cast<WinDeviceFile&>(file).handle();
        PVOID handle = nullptr;
        // On failure `out` is left as it was.
        if (!initialize_(fh, &handle)) return GetLastError();
        out = std::make_unique<WinUsbHandle>(handle, fh, free_);
        return 0;
    }
    std::uint32_t SetPipePolicy(WinUsbInterface& usb, std::uint8_t pipe, std::uint32_t policy,
                                std::uint32_t length, const void* value) const override {
        return result(policy_(h(usb), pipe, policy, length, const_cast<void*>(value)));
    }
    bool HasGetDescriptor() const override { return descriptor_ != nullptr; }
    std::uint32_t GetDescriptor(WinUsbInterface& usb, std::uint8_t type, std::uint8_t index,
                                std::uint16_t language, void* buffer, std::uint32_t length,
                                std::uint32_t* transferred) const override {
        if (!descriptor_) return kErrorProcNotFound;
        ULONG n = 0;
        const BOOL ok = descriptor_(h(usb), type, index, language, static_cast<PUCHAR>(buffer), length, &n);
        if (transferred) *transferred = n;
        return result(ok);
    }
    std::uint32_t ControlTransfer(WinUsbInterface& usb, const WinUsbSetupPacket& setup, void* buffer,
                                  std::uint32_t length, std::uint32_t* transferred) const override {
        ULONG n = 0;
        // The null OVERLAPPED makes the transfer synchronous even though the file was opened for
        // overlapped use. WritePipe does the same.
        const BOOL ok = control_(h(usb), setup, static_cast<PUCHAR>(buffer), length, &n, nullptr);
        if (transferred) *transferred = n;
        return result(ok);
    }
    std::uint32_t ReadPipe(WinUsbInterface& usb, std::uint8_t pipe, void* buffer, std::uint32_t length,
                           UsbOverlapped& slot) const override {
        // Same steps as WinDeviceFile::readFile, so a slot's event behaves alike for both kinds of
        // read.
        WinOverlapped* st = armRead(slot);
        if (!st) return ERROR_NOT_ENOUGH_MEMORY;
        return startedRead(read_(h(usb), pipe, static_cast<PUCHAR>(buffer), length, nullptr, &st->ov), st);
    }
    std::uint32_t WritePipe(WinUsbInterface& usb, std::uint8_t pipe, const void* buffer, std::uint32_t length,
                            std::uint32_t* transferred) const override {
        ULONG n = 0;
        const BOOL ok =
            write_(h(usb), pipe, static_cast<PUCHAR>(const_cast<void*>(buffer)), length, &n, nullptr);
        if (transferred) *transferred = n;
        return result(ok);
    }
    std::uint32_t GetOverlappedResult(WinUsbInterface& usb, UsbOverlapped& slot,
                                      std::uint32_t* bytes) const override {
        auto* st = static_cast<WinOverlapped*>(slot.state.get());
        if (!st) return ERROR_INVALID_PARAMETER;
        DWORD n = 0;
        // Asks without waiting, as the device file's overlappedResult does.
        if (!getOverlapped_(h(usb), &st->ov, &n, FALSE)) return GetLastError();
        *bytes = n;
        return 0;
    }
    std::uint32_t AbortPipe(WinUsbInterface& usb, std::uint8_t pipe) const override {
        return result(abort_(h(usb), pipe));
    }
    std::uint32_t ResetPipe(WinUsbInterface& usb, std::uint8_t pipe) const override {
        return result(reset_(h(usb), pipe));
    }
    // Ends this one read through the file handle, where AbortPipe ends all transfers pending on
    // the pipe.
    void CancelRead(WinUsbInterface& usb, UsbOverlapped& slot) const override {
        if (auto* st = static_cast<WinOverlapped*>(slot.state.get()))
            CancelIoEx(static_cast<WinUsbHandle&>(usb).fileHandle, &st->ov);
    }

  private:
    PfnInitialize initialize_ = nullptr;
    PfnFree free_ = nullptr;
    PfnGetOverlappedResult getOverlapped_ = nullptr;
    PfnPipe abort_ = nullptr;
    PfnPipe reset_ = nullptr;
    PfnControlTransfer control_ = nullptr;
    PfnReadWritePipe read_ = nullptr;
    PfnReadWritePipe write_ = nullptr;
    PfnSetPipePolicy policy_ = nullptr;
    PfnGetDescriptor descriptor_ = nullptr;
};

class SystemUsbHost final : public UsbHost {
  public:
    std::uint32_t createFile(wstring16_view path, std::unique_ptr<UsbDeviceFile>& out) override {
        const std::wstring p(path);
        // Share mode 0 opens the device exclusively, so this fails while another handle to it is
        // open. The overlapped flag is required by WinUSB and by the reads above.
        HANDLE hf = CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
        if (hf == INVALID_HANDLE_VALUE) {
            const DWORD err = GetLastError();
            // A failure must not come back as 0, which callers take as success.
            return err ? err : ERROR_FILE_NOT_FOUND;
        }
        out = std::make_unique<WinDeviceFile>(hf);
        return 0;
    }
    const WinUsbApi* winUsb(std::uint32_t* error) override {
        // Loading is tried once per host. Its outcome is kept, so a failure is answered again on
        // later calls without another try, and threads calling at the same time wait for the
        // first.
        std::call_once(once_, [this] {
            if (!api_.load()) {
                const DWORD err = GetLastError();
                loadError_ = err ? err : kErrorModNotFound;
            }
        });
        if (loadError_) {
            if (error) *error = loadError_;
            return nullptr;
        }
        return &api_;
    }
    bool dosDeviceExists(wstring16_view name) override {
        const std::wstring n(name);
        wchar_t target[512];
        // Only whether the name resolves matters; the target text is dropped.
        return QueryDosDeviceW(n.c_str(), target, 512) != 0;
    }
    std::vector<wstring16> interfacePaths(const GUID& interfaceClass) override {
        std::vector<wstring16> paths;
        HDEVINFO set =
            SetupDiGetClassDevsW(&interfaceClass, nullptr, nullptr, DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
        // A failed query looks the same to the caller as no device present.
        if (set == INVALID_HANDLE_VALUE) return paths;
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof(data);
        for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &interfaceClass, i, &data); ++i) {
            // Room for the size field and a path of up to 514 characters with its terminator:
            // (1032 - 4) / 2. An interface whose detail does not fit is skipped and the loop goes
            // on.
            alignas(8) unsigned char buffer[1032];
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer);
            // The API wants the size of the fixed structure here, not that of the buffer, which is
            // passed separately.
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
            if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, sizeof(buffer), nullptr, nullptr))
                paths.emplace_back(detail->DevicePath,
                                   wideLength(detail->DevicePath, (sizeof(buffer) - sizeof(DWORD)) / 2));
        }
        SetupDiDestroyDeviceInfoList(set);
        return paths;
    }

  private:
    std::once_flag once_;
    std::uint32_t loadError_ = 0;
    SystemWinUsb api_;
};

#else

// No kernel driver and no WinUSB on this system: nothing is found and nothing opens.
class SystemUsbHost final : public UsbHost {
  public:
    std::uint32_t createFile(wstring16_view, std::unique_ptr<UsbDeviceFile>&) override {
        return kErrorFileNotFound;
    }
    const WinUsbApi* winUsb(std::uint32_t* error) override {
        if (error) *error = kErrorModNotFound;
        return nullptr;
    }
    bool dosDeviceExists(wstring16_view) override { return false; }
    std::vector<wstring16> interfacePaths(const GUID&) override { return {}; }
};

#endif

// Built on first use, so it is ready even when called during the start-up of other static objects.
SystemUsbHost& systemHost() {
    static SystemUsbHost host;
    return host;
}
// Null stands for the system host.
std::atomic<UsbHost*> g_host{nullptr};

} // namespace

UsbHost& systemUsbHost() {
    return systemHost();
}

UsbHost& usbHost() {
    // Acquire pairs with the release in setUsbHost, so a thread that sees the new pointer also
    // sees the host fully built.
    if (UsbHost* h = g_host.load(std::memory_order_acquire)) return *h;
    return systemHost();
}

// Takes no ownership: the host must outlive its use, and null brings the system host back.
// References already handed out by usbHost() keep pointing at the earlier host.
void setUsbHost(UsbHost* host) {
    g_host.store(host, std::memory_order_release);
}

} // namespace plat
