// A region just short of the whole frame (two pixels in from each edge) beside the whole frame: two simulated
// cameras of one model stream through the capture engine and the pipeline (with its band workers) to a data
// callback, taking turns, and each one's frames per second are timed. The region's rate over the whole
// frame's is the ratio printed; the region should cost no more than its crop.
//
// A turned image beside the upright one: two simulated cameras of one model, one of them turned, pulled in
// turns into samples of exactly their frames (as the DirectShow pin pulls), and each pull's render timed.
#include "bench/bench_pair.h"

#include "camera/base_impl.h"
#include "camera/enum/enum_device.h"
#include "camera/velkor_options.h"
#include "core/runtime/init_dll.h"
#include "sim/boards/model_boards.h"
#include "sim/catalog_walk.h"
#include "sim/sim_camera.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

// Frames that reached the data callback.
struct Counted {
    std::mutex m;
    std::condition_variable cv;
    std::int64_t frames = 0;
    static void OnFrame(const void* data, const VelkorFrameInfo*, std::int32_t, void* ctx) {
        auto* c = static_cast<Counted*>(ctx);
        if (!data) return;
        std::lock_guard<std::mutex> g(c->m);
        ++c->frames;
        c->cv.notify_all();
    }
    std::int64_t Count() {
        std::lock_guard<std::mutex> g(m);
        return frames;
    }
    bool WaitPast(std::int64_t n) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::seconds(60), [&] { return frames > n; });
    }
};

BaseImpl* OpenSimulated(sim::SimHost& host, std::uint16_t pid) {
    sim::SimCamera* c = sim::AddModelCamera(host, pid);
    DeviceEntry entry{};
    return c && sim::FindEnumerated(*c, &entry) ? OpenInternal(entry.id) : nullptr;
}

// Frames per second of one camera: resumed, its first frame let by (the resume's own), then `frames` frames
// timed; paused again afterwards. 0 when it stopped delivering.
double TimedRate(BaseImpl* cam, Counted& c, int frames) {
    cam->pause(0);
    bool ok = c.WaitPast(c.Count());
    const std::int64_t n0 = c.Count();
    const auto t0 = std::chrono::steady_clock::now();
    while (ok && c.Count() < n0 + frames)
        ok = c.WaitPast(c.Count());
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cam->pause(1);
    return ok && secs > 0 ? double(c.Count() - n0) / secs : 0;
}

// Argument: the product id of the model. Both cameras stream, one of them paused at any time: each iteration
// times some frames of the whole frame, then as many of the region, so that both see the same machine.
void BM_NearWholeRegionBesideWholeFrame(benchmark::State& state) {
    InitDll();
    sim::SimHost host;
    sim::ScopedHost useHost(host);
    const auto pid = static_cast<std::uint16_t>(state.range(0));
    BaseImpl* whole = OpenSimulated(host, pid);
    BaseImpl* region = OpenSimulated(host, pid);
    if (!whole || !region) {
        state.SkipWithError("the simulated cameras did not open");
        return;
    }
    const std::uint32_t W = region->model->res[0].width, H = region->model->res[0].height;
    Counted w, r;
    bool ok = true;
    for (BaseImpl* cam : {whole, region})
        ok = ok && SUCCEEDED(cam->put_eSize(0)) && cam->put_ExpoTime(10000) == S_OK;
    ok = ok && region->put_Roi(2, 2, W - 4, H - 4) == S_OK;
    ok = ok && whole->start(nullptr, &Counted::OnFrame, nullptr, nullptr, &w, nullptr, nullptr, nullptr, 0,
                            0) == S_OK;
    ok = ok && region->start(nullptr, &Counted::OnFrame, nullptr, nullptr, &r, nullptr, nullptr, nullptr, 0,
                             0) == S_OK;
    // The first frames carry the start's own work.
    ok = ok && w.WaitPast(0) && r.WaitPast(0);
    whole->pause(1);
    region->pause(1);
    double sumWhole = 0, sumRegion = 0;
    int rounds = 0;
    if (!ok) state.SkipWithError("the cameras did not stream");
    for (auto _ : state) {
        if (!ok) break;
        const double fw = TimedRate(whole, w, 4), fr = TimedRate(region, r, 4);
        if (fw <= 0 || fr <= 0) {
            state.SkipWithError("a camera stopped delivering");
            break;
        }
        sumWhole += fw;
        sumRegion += fr;
        ++rounds;
    }
    if (rounds > 0) {
        state.counters["whole_fps"] = sumWhole / rounds;
        state.counters["region_fps"] = sumRegion / rounds;
        state.counters["region_over_whole"] = sumRegion / sumWhole;
    }
    whole->stop();
    region->stop();
    whole->close();
    region->close();
}

BENCHMARK(BM_NearWholeRegionBesideWholeFrame)
    ->ArgName("pid")
    ->Arg(0x11ea)
    ->Iterations(10)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Bytes of an RGB24 image of w x h, rows padded to 4 bytes.
std::size_t Dib24(std::uint32_t w, std::uint32_t h) {
    return ((std::size_t{w} * 3 + 3) & ~std::size_t{3}) * h;
}

// The time of one pull that rendered a frame (a pull that finds no frame waits and is tried again, untimed),
// in milliseconds; negative when the camera stopped delivering.
double TimedPull(BaseImpl* cam, std::vector<std::uint8_t>& sample) {
    for (int tries = 0; tries < 20000; ++tries) {
        const auto t0 = std::chrono::steady_clock::now();
        const HRESULT hr =
            cam->pullaximage(sample.data(), static_cast<std::int32_t>(sample.size()), nullptr, nullptr);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (hr == S_OK) return ms;
        if (hr != S_FALSE) return -1;
    }
    return -1;
}

// Arguments: the product id of the model, the turn (90, 180 or 270 degrees) and whether both cameras pull a
// region (the whole frame less 6 columns and 4 rows, so that the upright rows carry padding the turned ones
// lack: the pull renders such a frame aside when its sample holds only the turned image). Counters: the mean
// upright and turned pull in milliseconds and their ratio (turned over upright).
void BM_PullTurnedBesideUpright(benchmark::State& state) {
    InitDll();
    sim::SimHost host;
    sim::ScopedHost useHost(host);
    const auto pid = static_cast<std::uint16_t>(state.range(0));
    const auto degrees = static_cast<std::int32_t>(state.range(1));
    const bool region = state.range(2) != 0;
    BaseImpl* upright = OpenSimulated(host, pid);
    BaseImpl* turned = OpenSimulated(host, pid);
    if (!upright || !turned) {
        state.SkipWithError("the simulated cameras did not open");
        return;
    }
    std::uint32_t W = turned->model->res[0].width, H = turned->model->res[0].height;
    bool ok = true;
    for (BaseImpl* cam : {upright, turned}) {
        ok = ok && SUCCEEDED(cam->put_eSize(0)) && cam->put_ExpoTime(10000) == S_OK;
        if (region) ok = ok && cam->put_Roi(2, 2, W - 6, H - 4) == S_OK;
    }
    if (region) {
        std::int32_t w = 0, h = 0;
        ok = ok && SUCCEEDED(upright->get_FinalSize(&w, &h));
        W = static_cast<std::uint32_t>(w);
        H = static_cast<std::uint32_t>(h);
    }
    ok = ok && turned->put_Option(VELKOR_OPTION_ROTATE, degrees) >= 0;
    const bool quarter = degrees == 90 || degrees == 270;
    std::vector<std::uint8_t> uprightSample(Dib24(W, H)), turnedSample(quarter ? Dib24(H, W) : Dib24(W, H));
    for (BaseImpl* cam : {upright, turned})
        ok = ok &&
             cam->start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0) == S_OK;
    // The first pulls carry the start's own work.
    ok = ok && TimedPull(upright, uprightSample) >= 0 && TimedPull(turned, turnedSample) >= 0;
    if (!ok) state.SkipWithError("the cameras did not stream");
    double sumUpright = 0, sumTurned = 0;
    int rounds = 0;
    for (auto _ : state) {
        if (!ok) break;
        const double u = TimedPull(upright, uprightSample), t = TimedPull(turned, turnedSample);
        if (u < 0 || t < 0) {
            state.SkipWithError("a camera stopped delivering");
            break;
        }
        sumUpright += u;
        sumTurned += t;
        ++rounds;
    }
    if (rounds > 0) {
        state.counters["upright_ms"] = sumUpright / rounds;
        state.counters["turned_ms"] = sumTurned / rounds;
        state.counters["turned_over_upright"] = sumTurned / sumUpright;
    }
    upright->stop();
    turned->stop();
    upright->close();
    turned->close();
}

BENCHMARK(BM_PullTurnedBesideUpright)
    ->ArgNames({"pid", "deg", "region"})
    ->Args({0x12e0, 90, 0})
    ->Args({0x12e0, 180, 0})
    ->Args({0x12e0, 270, 0})
    ->Args({0x12e0, 90, 1})
    ->Iterations(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

LVX_BENCH_MAIN(nullptr)
