/*
 * Runs the driver from enumeration to close against simulated cameras, one model table row at a
 * time. WalkCatalogRow picks the smallest resolution and walks each nonzero product id of the row
 * in a host of its own, stopping at the first failure. Frames reach FrameCounter through its
 * static callback, and its mutex guards the count and the last frame's info between the delivering
 * and the waiting thread. DescribeRowWalk turns the result into one line of text.
 */
#include "sim/catalog_walk.h"

#include "camera/base_impl.h"
#include "camera/enum/enum_device.h"
#include "core/usb/usb_device.h"
#include "sim/boards/model_boards.h"
#include "sim/sim_camera.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

namespace sim {

namespace {

std::string Hex(std::uint16_t pid) {
    // "0x", four digits and the closing zero take seven of the eight bytes.
    char t[8];
    std::snprintf(t, sizeof t, "0x%04x", static_cast<unsigned>(pid));
    return t;
}

// Streams `frames` frames from a simulated camera of `pid`; empty on success, else what failed.
std::string WalkProductId(std::uint16_t pid, std::uint32_t resolution, int frames, int timeoutSeconds,
                          FrameCounter& got) {
    SimHost host;
    // Declared after the host, so it is destroyed first, while the host still exists.
    ScopedHost use(host);
    SimCamera* sc = AddModelCamera(host, pid);
    if (!sc) return "no simulated board for " + Hex(pid);
    DeviceEntry entry{};
    if (!FindEnumerated(*sc, &entry)) return "the enumeration did not find " + Hex(pid);
    BaseImpl* cam = OpenInternal(entry.id);
    if (!cam) return "no camera object for " + Hex(pid);
    // From here on an error is kept in this string instead of returned, so that the opened camera
    // still reaches close below.
    std::string failure;
    if (cam->device && cam->device->hrusb != S_OK) {
        char t[64];
        std::snprintf(t, sizeof t, "the device did not open: 0x%08x",
                      static_cast<unsigned>(cam->device->hrusb));
        failure = t;
    } else {
        // Set before start, so that the stream comes up in the wanted resolution.
        cam->previewIndex = resolution;
        const HRESULT hr = cam->start(nullptr, &FrameCounter::OnFrame, nullptr, nullptr, &got, nullptr,
                                      nullptr, nullptr, 0, 0);
        if (hr != S_OK) {
            char t[64];
            std::snprintf(t, sizeof t, "start failed: 0x%08x", static_cast<unsigned>(hr));
            failure = t;
        } else {
            // One limit for the whole run, not for each frame: 3 frames at 5 seconds may take 15
            // seconds together.
            const bool all = got.WaitFor(frames, std::chrono::seconds(timeoutSeconds) * frames);
            cam->stop();
            if (!all) failure = "no frame within the time allowed";
        }
    }
    // close stands first in the condition so that it runs in every case; its own failure is
    // reported only when nothing failed earlier, which keeps the first cause.
    if (cam->close() != S_OK && failure.empty()) failure = "close failed";
    if (failure.empty() && sc->isOpen()) failure = "the device stayed open after close";
    return failure;
}

} // namespace

// EnumDevice is given no size, so the buffer has room for kDeviceEntryMax entries. On false the
// caller's entry is left untouched.
bool FindEnumerated(const SimCamera& camera, DeviceEntry* entry) {
    std::vector<DeviceEntry> found(kDeviceEntryMax);
    const std::uint32_t n = EnumDevice(found.data());
    for (std::uint32_t i = 0; i < n; ++i)
        if (plat::wstring16(found[i].id) == camera.id()) {
            *entry = found[i];
            return true;
        }
    return false;
}

void FrameCounter::OnFrame(const void* data, const VelkorFrameInfo* info, std::int32_t, void* ctx) {
    // The callback is static, so the counter comes back through the context pointer given to
    // start.
    auto* c = static_cast<FrameCounter*>(ctx);
    std::lock_guard<std::mutex> g(c->m_);
    // Returning before the count keeps this report from passing as a frame in WaitFor.
    if (!data || !info) return; // the end-of-stream report
    c->info_ = *info;
    ++c->frames_;
    c->cv_.notify_all();
}

bool FrameCounter::WaitFor(int n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> l(m_);
    // The condition is tested before sleeping, so frames that came before the call count and may
    // end the wait at once. False means the time ran out.
    return cv_.wait_for(l, timeout, [&] { return frames_ >= n; });
}

bool FrameCounter::WaitForMore(int n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> l(m_);
    // Counted from now: with 5 frames seen, n = 2 waits for 7. The count is read under the lock
    // the wait uses, so no frame slips in between.
    const int want = frames_ + n;
    return cv_.wait_for(l, timeout, [&] { return frames_ >= want; });
}

int FrameCounter::Frames() {
    std::lock_guard<std::mutex> g(m_);
    return frames_;
}

VelkorFrameInfo FrameCounter::Info() {
    // The info is copied out under the lock, as the next frame may overwrite it.
    std::lock_guard<std::mutex> g(m_);
    return info_;
}

std::uint32_t SmallestResolution(const ModelInfo& info) {
    std::uint32_t best = 0;
    // Index 0 is the starting best, and the strict comparison keeps the earlier entry when two
    // areas are equal. The areas are multiplied in 64 bits.
    for (std::uint32_t r = 1; r < info.previewCount; ++r)
        if (std::uint64_t{info.res[r].width} * info.res[r].height <
            std::uint64_t{info.res[best].width} * info.res[best].height)
            best = r;
    return best;
}

RowWalk WalkCatalogRow(std::size_t row, int frames, int timeoutSeconds) {
    RowWalk w;
    w.row = row;
    const auto rows = RegisteredModelRows();
    if (row >= rows.size()) {
        w.failure = "no such row";
        return w;
    }
    const ModelTableEntry& entry = rows[row];
    w.hasDriver = entry.factory != nullptr;
    // A row without a factory is not a failure: it returns with the failure text empty.
    if (!w.hasDriver) return w;
    w.resolution = SmallestResolution(*entry.info);
    for (std::uint16_t pid : entry.pid) {
        // A zero marks an unused place in the row's id list.
        if (pid == 0) continue;
        // A new counter for each id, so frames of the previous camera cannot satisfy this wait.
        FrameCounter got;
        w.failure = WalkProductId(pid, w.resolution, frames, timeoutSeconds, got);
        // Taken before the failure check, so a failed walk still shows how far it got. The fields
        // describe the last id walked, and the count may exceed the number asked for, since frames
        // can arrive until the stop.
        w.frames = got.Frames();
        w.width = got.Info().width;
        w.height = got.Info().height;
        if (!w.failure.empty()) return w;
        const Resolution& want = entry.info->res[w.resolution];
        if (w.width != want.width || w.height != want.height) {
            w.failure = "frames of " + std::to_string(w.width) + " x " + std::to_string(w.height) + " for " +
                        std::to_string(want.width) + " x " + std::to_string(want.height);
            return w;
        }
    }
    // Reached only when no id of the row failed.
    w.streamed = true;
    return w;
}

std::string DescribeRowWalk(const RowWalk& w) {
    const auto rows = RegisteredModelRows();
    std::string s = "row " + std::to_string(w.row);
    // The walk may have been given a row past the table's end, so the index is checked again
    // before the name is looked up.
    if (w.row < rows.size()) {
        const ModelTableEntry& e = rows[w.row];
        s += " " + plat::toUtf8(e.info->name);
        for (std::uint16_t pid : e.pid)
            if (pid) s += " " + Hex(pid);
        if (const char* f = ModelFactoryName(w.row)) s += " (" + std::string(f) + ")";
    }
    if (!w.hasDriver) return s + ": no driver built in";
    if (!w.streamed) return s + ": failed, " + w.failure;
    return s + ": streamed " + std::to_string(w.frames) + " frames of " + std::to_string(w.width) + " x " +
           std::to_string(w.height);
}

} // namespace sim
