// Frames read from the simulated camera at full speed: frames per second and host copies per frame.
#include "bench/bench_pair.h"

#include "core/usb/usb_device.h"
#include "sim/sim_camera.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// Counts the bytes the transport copies from its packet buffers into frames.
class CountingUsb : public CUsb {
  public:
    using CUsb::CUsb;
    std::uint64_t copied = 0;
    bool OnGrabPacket(FrameTransfer* t, std::uint32_t slot) override {
        // Read ahead of the base call, so that before + 1 is the number of this packet even if
        // that call advances the counter.
        const std::uint32_t before = t->packetsRead.load();
        const bool ok = CUsb::OnGrabPacket(t, slot);
        // The last packet of a frame may be short: with a blockCount of 8, before values 0 to 6
        // add packetSize and 7 adds lastPacketLength. A refused packet adds nothing.
        if (ok) copied += (before + 1 == t->blockCount) ? t->lastPacketLength : t->packetSize;
        return ok;
    }
};

void BM_UsbGrabFrame(benchmark::State& state) {
    const auto width = static_cast<std::uint32_t>(state.range(0));
    const auto height = static_cast<std::uint32_t>(state.range(1));
    const auto packet = static_cast<std::uint32_t>(state.range(2));
    const bool winUsb = state.range(3) != 0;
    sim::SimHost host;
    sim::ScopedHost use(host);
    sim::CameraConfig c;
    c.backend = winUsb ? sim::Backend::WinUsb : sim::Backend::KernelDriver;
    sim::SimCamera& cam = host.add(c);
    sim::FrameFormat f;
    f.width = width;
    f.height = height;
    f.bytesPerSample = 2;
    f.bits = 12;
    f.trailer = 68;
    cam.setFrameFormat(f);
    cam.setStreaming(true);
    std::uint8_t resolution = 0;
    // Declared after host and use, so it is destroyed first, while the simulated host is still in
    // place.
    CountingUsb dev(&resolution, packet, 1, nullptr, cam.id().c_str());
    if (dev.OpenStreaming() != S_OK) {
        lvxbench::Fail(state, "open failed");
        return;
    }
    std::vector<std::uint8_t> frame(f.bytes());
    std::uint64_t frames = 0;
    for (auto _ : state) {
        if (dev.UsbGrabFrame(frame.data(), nullptr, packet, f.bytes(), 3000) != kGrabFrame) {
            lvxbench::Fail(state, "frame lost");
            break;
        }
        ++frames;
        benchmark::DoNotOptimize(frame.data());
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    // 1.0 means that each byte of a frame was copied once; 10 frames with 20 frames' worth of
    // bytes copied give 2.0. The test avoids dividing by zero when the first grab fails.
    state.counters["copies_per_frame"] =
        frames ? static_cast<double>(dev.copied) / (static_cast<double>(frames) * f.bytes()) : 0.0;
    state.SetBytesProcessed(static_cast<std::int64_t>(frames) * f.bytes());
}

// Arguments are width, height, packet size and backend (1 for WinUsb). Rates use wall time,
// because processor time leaves out the waits for packets.
BENCHMARK(BM_UsbGrabFrame)
    ->Args({1920, 1080, 0x80000, 0})
    ->Args({1920, 1080, 0x80000, 1})
    ->Args({3096, 2080, 0x80000, 0})
    ->Args({640, 480, 0x8000, 0})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

LVX_BENCH_MAIN(nullptr)
