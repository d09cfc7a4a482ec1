// The device side of the seams a host opens: the kernel driver's device file (its I/O controls, the bulk
// pipe's overlapped reads, the interrupt pipe's raw read), the WinUSB function table over the same camera,
// and the device namespace (SimHost) that names the simulated cameras and opens them.
#include "core/usb/device_id.h"
#include "sim/sim_core.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

// One open device file. Its shared pointer keeps the Core alive until the file is closed, even if
// the camera object goes first.
class SimFile final : public plat::UsbDeviceFile {
  public:
    explicit SimFile(std::shared_ptr<SimCamera::Core> c) : core_(std::move(c)) {}
    // Reads on both pipes are aborted while the camera still counts as open. Were the flag cleared
    // first, another host could open it and have its new reads aborted by this closing.
    ~SimFile() override {
        core_->abortAll(false);
        core_->abortAll(true);
        std::lock_guard<std::mutex> g(core_->m);
        core_->open = false;
    }
    SimCamera::Core& core() { return *core_; }

    std::uint32_t ioControl(std::uint32_t code, const void* in, std::uint32_t inLength, void* out,
                            std::uint32_t outLength, std::uint32_t* returned) override {
        return ioControlCancellable(code, in, inLength, out, outLength, returned, nullptr);
    }
    // Only the interrupt-pipe read waits; it ends early when `cancel` is set, as a cancelled control does.
    std::uint32_t ioControlCancellable(std::uint32_t code, const void* in, std::uint32_t inLength, void* out,
                                       std::uint32_t outLength, std::uint32_t* returned,
                                       plat::Event* cancel) override {
        *returned = 0;
        SimCamera::Core& c = *core_;
        // Answered before the test for removal and for either backend, so a host can still ask
        // whether the camera is there after it has gone: 1 means gone, 0 present.
        if (code == plat::kIoctlDeviceState) {
            if (outLength < 1 || !out) return kErrorInvalidParameter;
            *static_cast<std::uint8_t*>(out) = c.gone ? 1 : 0;
            *returned = 1;
            return 0;
        }
        std::uint32_t pipe = 0;
        // Stays 0 when the input is too short; the codes that need a pipe check the length again
        // themselves.
        if (in && inLength >= 4) std::memcpy(&pipe, in, 4);
        if (c.gone) {
            // Pipe 0 maps to endpoint 0x81 and pipe 1 to 0x82. The read is counted here because
            // the call returns before readInterrupt() is reached.
            if (code == plat::kIoctlReadPipe && (((pipe + 1) & 0xFF) | 0x80) == c.interruptPipe()) {
                std::lock_guard<std::mutex> g(c.m);
                ++c.interruptReads; // a read begun, failed at once
            }
            return plat::kErrorGenFailure;
        }
        // A WinUSB camera's file also opens, but beyond the device state it answers nothing here;
        // its requests go through the function table. Removal is tested first, so a removed camera
        // reports that error on either backend.
        if (c.config.backend != Backend::KernelDriver) return kErrorInvalidFunction;
        switch (code) {
        case plat::kIoctlGetDeviceDescriptor:
            if (outLength < 18 || !out) return kErrorInvalidParameter;
            c.descriptor(static_cast<std::uint8_t*>(out));
            *returned = 18;
            return 0;
        case plat::kIoctlVendorRequest: {
            // The input holds only the request block, so the data of both directions travels in
            // `out`. The block is copied because `in` need not be aligned for it.
            if (!in || inLength != sizeof(plat::KernelRequestBlock)) return kErrorInvalidParameter;
            plat::KernelRequestBlock b;
            std::memcpy(&b, in, sizeof b);
            // Only vendor requests (type 2) to the device itself (recipient 0) pass, and direction
            // has to be 0 or 1 as control() takes it.
            if (b.type != 2 || b.recipient != 0 || b.direction > 1) return kErrorInvalidParameter;
            return c.control(b.direction, b.bRequest, b.wValue, b.wIndex, static_cast<std::uint8_t*>(out),
                             out ? outLength : 0, returned);
        }
        case plat::kIoctlAbortPipe:
            if (inLength < 4) return kErrorInvalidParameter;
            // A pipe other than the interrupt pipe aborts the bulk reads.
            c.abortAll((((pipe + 1) & 0xFF) | 0x80) == c.interruptPipe());
            return 0;
        case plat::kIoctlResetPipe:
            if (inLength < 4) return kErrorInvalidParameter;
            // The pipe number has to be present but does not select anything: the reset is the
            // camera's.
            c.reset();
            return 0;
        case plat::kIoctlReadPipe:
            // Pipe n is IN endpoint ((n + 1) & 0xFF) | 0x80.
            if (inLength < 4) return kErrorInvalidParameter;
            // Bulk data is not read through an I/O control; it goes through readFile().
            if ((((pipe + 1) & 0xFF) | 0x80) != c.interruptPipe()) return kErrorInvalidFunction;
            return c.readInterrupt(static_cast<std::uint8_t*>(out), out ? outLength : 0, returned, cancel);
        // The data is dropped and reported as fully written.
        case plat::kIoctlWritePipe:
            if (inLength < 4) return kErrorInvalidParameter;
            *returned = outLength;
            return 0;
        default:
            return kErrorInvalidFunction;
        }
    }
    // Has no pipe argument and means the bulk pipe. The outcome is collected with
    // overlappedResult() on the same `ov`, or the read is given up with cancelIo().
    std::uint32_t readFile(void* buffer, std::uint32_t length, plat::UsbOverlapped& ov) override {
        if (core_->config.backend != Backend::KernelDriver) return kErrorInvalidFunction;
        return core_->submit(ov, buffer, length, false);
    }
    std::uint32_t overlappedResult(plat::UsbOverlapped& ov, std::uint32_t* bytes) override {
        return core_->result(ov, bytes);
    }
    void cancelIo(plat::UsbOverlapped& ov) override { core_->cancel(ov); }

  private:
    std::shared_ptr<SimCamera::Core> core_;
};

// Borrows the Core without a share in its life, so it must not be used once both the file and the
// camera are gone.
class SimInterface final : public plat::WinUsbInterface {
  public:
    explicit SimInterface(SimCamera::Core& c) : core(c) {}
    SimCamera::Core& core;
};

// The cast is unchecked: it holds only for interfaces made by Initialize() below.
SimCamera::Core& coreOf(plat::WinUsbInterface& usb) {
    return static_cast<SimInterface&>(usb).core;
}

// Keeps no state of its own; the camera comes from the interface passed to each call, so one table
// serves all of a host's cameras.
class SimWinUsb final : public plat::WinUsbApi {
  public:
    std::uint32_t Initialize(plat::UsbDeviceFile& file,
                             std::unique_ptr<plat::WinUsbInterface>& out) const override {
        // A file of another kind gives null here and is refused, as is a camera that runs on the
        // kernel driver.
        auto* f = dynamic_cast<SimFile*>(&file);
        if (!f || f->core().config.backend != Backend::WinUsb) return kErrorInvalidFunction;
        if (f->core().gone) return plat::kErrorGenFailure;
        out = std::make_unique<SimInterface>(f->core());
        return 0;
    }
    std::uint32_t SetPipePolicy(plat::WinUsbInterface& usb, std::uint8_t pipe, std::uint32_t, std::uint32_t,
                                const void*) const override {
        SimCamera::Core& c = coreOf(usb);
        // Only the endpoint address is checked; the policy and its value are ignored. Pipes are
        // endpoint addresses in this table, not the numbers the I/O controls use.
        return pipe == c.bulkPipe() || pipe == c.interruptPipe() ? 0 : kErrorInvalidParameter;
    }
    bool HasGetDescriptor() const override { return true; }
    std::uint32_t GetDescriptor(plat::WinUsbInterface& usb, std::uint8_t type, std::uint8_t, std::uint16_t,
                                void* buffer, std::uint32_t length,
                                std::uint32_t* transferred) const override {
        SimCamera::Core& c = coreOf(usb);
        if (c.gone) return plat::kErrorGenFailure;
        // Type 1 is the USB device descriptor, the only one offered.
        if (type != 1) return kErrorInvalidParameter;
        std::uint8_t d[18];
        c.descriptor(d);
        // A short buffer gets the beginning: a length of 8 copies the first 8 bytes and reports 8.
        const std::uint32_t n = std::min<std::uint32_t>(length, 18);
        std::memcpy(buffer, d, n);
        if (transferred) *transferred = n;
        return 0;
    }
    std::uint32_t ControlTransfer(plat::WinUsbInterface& usb, const plat::WinUsbSetupPacket& setup,
                                  void* buffer, std::uint32_t length,
                                  std::uint32_t* transferred) const override {
        // The mask takes off the direction bit, so 0x40 and 0xC0 both pass, while 0xC1 leaves 0x41
        // and is refused. The length in the setup packet has to agree with the buffer's.
        if ((setup.RequestType & 0x7F) != 0x40 || setup.Length != length) return kErrorInvalidParameter;
        // control() writes its count without a null test, while `transferred` may be null, hence
        // the local.
        std::uint32_t got = 0;
        const std::uint32_t err =
            coreOf(usb).control((setup.RequestType & 0x80) ? 1 : 0, setup.Request, setup.Value, setup.Index,
                                static_cast<std::uint8_t*>(buffer), buffer ? length : 0, &got);
        if (transferred) *transferred = got;
        return err;
    }
    std::uint32_t ReadPipe(plat::WinUsbInterface& usb, std::uint8_t pipe, void* buffer, std::uint32_t length,
                           plat::UsbOverlapped& ov) const override {
        SimCamera::Core& c = coreOf(usb);
        if (pipe != c.bulkPipe() && pipe != c.interruptPipe()) return kErrorInvalidFunction;
        // The last argument chooses the queue, true for the interrupt pipe. As with readFile(),
        // completion is fetched separately.
        return c.submit(ov, buffer, length, pipe == c.interruptPipe());
    }
    std::uint32_t WritePipe(plat::WinUsbInterface& usb, std::uint8_t, const void*, std::uint32_t length,
                            std::uint32_t* transferred) const override {
        if (coreOf(usb).gone) return plat::kErrorGenFailure;
        if (transferred) *transferred = length;
        return 0;
    }
    std::uint32_t GetOverlappedResult(plat::WinUsbInterface& usb, plat::UsbOverlapped& ov,
                                      std::uint32_t* bytes) const override {
        return coreOf(usb).result(ov, bytes);
    }
    std::uint32_t AbortPipe(plat::WinUsbInterface& usb, std::uint8_t pipe) const override {
        SimCamera::Core& c = coreOf(usb);
        // The abort comes before the removal is reported, so it reaches the waiting reads of a
        // removed camera as well.
        c.abortAll(pipe == c.interruptPipe());
        return c.gone ? plat::kErrorGenFailure : 0;
    }
    std::uint32_t ResetPipe(plat::WinUsbInterface& usb, std::uint8_t) const override {
        coreOf(usb).reset();
        return coreOf(usb).gone ? plat::kErrorGenFailure : 0;
    }
    void CancelRead(plat::WinUsbInterface& usb, plat::UsbOverlapped& ov) const override {
        coreOf(usb).cancel(ov);
    }
};

} // namespace

// ---- SimHost ----

struct SimHost::Impl {
    // Guards the list and the flag below; a camera's own state has its Core's lock.
    std::mutex m;
    // Held by pointer so that the references add() and camera() give out stay valid when the
    // vector grows. A removed camera keeps its place and is skipped by the lookups, so indexes do
    // not shift.
    std::vector<std::unique_ptr<SimCamera>> cameras;
    SimWinUsb api;
    bool winUsbMissing = false;
};

SimHost::SimHost() : impl_(std::make_unique<Impl>()) {}
SimHost::~SimHost() = default;

SimCamera& SimHost::add(const CameraConfig& config) {
    std::lock_guard<std::mutex> g(impl_->m);
    impl_->cameras.push_back(std::make_unique<SimCamera>(config));
    return *impl_->cameras.back();
}

std::size_t SimHost::size() const {
    std::lock_guard<std::mutex> g(impl_->m);
    return impl_->cameras.size();
}

// An index out of range throws std::out_of_range.
SimCamera& SimHost::camera(std::size_t i) {
    std::lock_guard<std::mutex> g(impl_->m);
    return *impl_->cameras.at(i);
}

void SimHost::setWinUsbMissing(bool missing) {
    std::lock_guard<std::mutex> g(impl_->m);
    impl_->winUsbMissing = missing;
}

// Paths compare without regard to case. A removed camera is passed over, so its path ends in "file
// not found".
std::uint32_t SimHost::createFile(plat::wstring16_view path, std::unique_ptr<plat::UsbDeviceFile>& out) {
    std::lock_guard<std::mutex> g(impl_->m);
    for (auto& cam : impl_->cameras) {
        if (cam->removed() || !plat::wideEqualsNoCase(path, cam->devicePath())) continue;
        auto core = cam->core();
        // The host's lock is taken first and the Core's inside it; other code that needs both must
        // keep this order or risk a deadlock. Testing and setting `open` under it lets just one of
        // two simultaneous opens succeed.
        std::lock_guard<std::mutex> cg(core->m);
        // Stays so until the SimFile is destroyed, which clears the flag.
        if (core->open) return kErrorAccessDenied; // opened without sharing
        core->open = true;
        // Counts successful opens; refused ones return above.
        ++core->opens;
        out = std::make_unique<SimFile>(core);
        return 0;
    }
    return plat::kErrorFileNotFound;
}

// The table belongs to the host and must not be used after it. `error` is written only when null
// is returned.
const plat::WinUsbApi* SimHost::winUsb(std::uint32_t* error) {
    std::lock_guard<std::mutex> g(impl_->m);
    if (impl_->winUsbMissing) {
        if (error) *error = plat::kErrorModNotFound;
        return nullptr;
    }
    return &impl_->api;
}

bool SimHost::dosDeviceExists(plat::wstring16_view name) {
    std::lock_guard<std::mutex> g(impl_->m);
    for (auto& cam : impl_->cameras) {
        const CameraConfig& c = cam->config();
        // The name is built from the camera's index and product id. WinUSB cameras have no such
        // name and are found through interfacePaths() instead.
        if (c.backend == Backend::KernelDriver && !cam->removed() &&
            plat::wideEqualsNoCase(name, usbid::kernelDosName(c.index, c.pid)))
            return true;
    }
    return false;
}

std::vector<plat::wstring16> SimHost::interfacePaths(const GUID& interfaceClass) {
    std::vector<plat::wstring16> paths;
    // Another interface class is not an error: it yields an empty list.
    if (!(interfaceClass == usbid::kWinUsbInterfaceGuid)) return paths;
    std::lock_guard<std::mutex> g(impl_->m);
    for (auto& cam : impl_->cameras)
        if (cam->config().backend == Backend::WinUsb && !cam->removed()) paths.push_back(cam->devicePath());
    return paths;
}

} // namespace sim
