// A simulated camera at full speed through the capture engine to a data callback: frames per second, host
// copies per frame and processor time per frame, at 1920x1080 and 3840x2160, raw 8-bit output and RGB24; and
// the preview's frames per second while another thread pulls a still (pullaxstill) every 500 ms, as a capture
// program takes stills beside its preview. (Stills pulled back to back would take every frame the grabber
// reads, and the preview would get none.)
#include "bench/bench_pair.h"

#include "camera/base_impl.h"
#include "core/config/implcfg.h"
#include "core/usb/usb_device.h"
#include "sim/sim_camera.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// One constant serves both the device's constructor and the grab call, so the two agree on the
// packet size. It is 262144 bytes: a 1920x1080 raw frame with its 68 trailing bytes is 2073668, or
// seven full packets and a last one of 238660.
constexpr std::uint32_t kPacket = 0x40000;

// The device: counts the bytes copied from packet buffers into frames.
class BenchDevice final : public CUsb {
  public:
    BenchDevice(const ModelInfo* m, const plat::wchar16* id) : CUsb(&resolution, kPacket, 1, m, id) {}
    // Runs on the grabbing side while the benchmark's thread reads the total, hence the atomic
    // counter. The base call does the real work, and a packet it refuses adds nothing.
    bool OnGrabPacket(FrameTransfer* t, std::uint32_t slot) override {
        // Read before the base call, which may advance the count. This value is the index of the
        // packet being handled, and the test for the last packet below depends on that.
        const std::uint32_t before = t->packetsRead.load();
        const bool ok = CUsb::OnGrabPacket(t, slot);
        // The last packet is usually short, so it adds its own length. With blockCount 8, indexes
        // 0 to 6 add packetSize and index 7 adds lastPacketLength.
        if (ok) copied += (before + 1 == t->blockCount) ? t->lastPacketLength : t->packetSize;
        return ok;
    }
    // The base constructor receives this member's address and runs before this initialiser does.
    std::uint8_t resolution = 0;
    std::atomic<std::uint64_t> copied{0};
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
// The pipeline helper of a plain 8-bit colour model whose frames come from the device.
class BenchHelper final : public PLHlperBase {
  public:
    // Keeps a reference to the device and passes on the address of the model, so both must outlive
    // the helper. The size handed to the base is one byte per pixel, without the 68 trailing
    // bytes.
    BenchHelper(const ModelInfo& info, Implcfg* cfg, BenchDevice& dev)
        : PLHlperBase(&info, cfg, 1, info.res[0].width, info.res[0].height, 1,
                      info.res[0].width * info.res[0].height, 0, 0, 0.5, 1.0, 1.0),
          dev_(dev) {
        frameWidth = outputWidth = info.res[0].width;
        frameHeight = outputHeight = info.res[0].height;
        expoRange[1] = 1000000;
    }
    HRESULT PLHlperOpenUSB() override {
        // E_UNEXPECTED marks a device not opened yet. Any other result, success or failure, stays
        // in hrusb and is returned by later calls without opening again.
        if (dev_.hrusb == E_UNEXPECTED) dev_.hrusb = dev_.OpenStreaming();
        return dev_.hrusb;
    }
    int PLHlperGrabFrame(FrontBufferSlot* slot, std::uint32_t w, std::uint32_t h, RECT*, plat::Event* stop,
                         std::uint8_t) override {
        // Asks for one byte per pixel plus 68, which must match the trailer set on the simulated
        // camera, and passes the slot's size along with its buffer. The rectangle and the last
        // argument are ignored.
        return dev_.UsbGrabFrame(slot->data, stop, kPacket, w * h + 68, 3000, slot->bufferBytes);
    }
    bool PLHlperIsCalc2630() override { return true; }
    // The setters from here on that return S_OK accept the value and drop it, so nothing the
    // engine sets changes the simulated camera or the size of its frames.
    HRESULT PLHlperUpdateRoi(FrontBufferSlot*, plat::Event*) override { return S_OK; }
    void PLHlperSetBitDepth(bool) override {}
    bool PLHlperIsTriggerMode() override { return false; }
    void PLHlperGetSensorRoi(RECT* out) override { *out = {}; }
    void PLHlperGetRoi(RECT* out) override { *out = {}; }
    HRESULT PLHlperSetHZ(int) override { return S_OK; }
    HRESULT PLHlperSetSpeed(std::uint16_t, int) override { return S_OK; }
    HRESULT PLHlperSetSkip(int) override { return S_OK; }
    HRESULT PLHlperSetBlackLevel(std::uint16_t) override { return S_OK; }
    // E_NOTIMPL reports a control this model lacks, where the S_OK stubs pretend the setting was
    // applied.
    HRESULT PLHlperSetCG(std::uint8_t) override { return E_NOTIMPL; }
    HRESULT PLHlperSetLowNoise() override { return E_NOTIMPL; }
    HRESULT PLHlperSetExpoTime(std::uint32_t) override { return S_OK; }
    HRESULT PLHlperSetExpoAGain(std::uint16_t) override { return S_OK; }
    HRESULT PLHlperSetFan(std::uint16_t) override { return E_NOTIMPL; }
    HRESULT PLHlperSetTEC(int) override { return E_NOTIMPL; }
    HRESULT PLHlperGetTemperature(std::int16_t*) override { return E_NOTIMPL; }
    HRESULT PLHlperSetTECTarget(std::int32_t) override { return E_NOTIMPL; }
    HRESULT PLHlperIspSetMatrix(const double[9]) override { return S_OK; }
    HRESULT PLHlperIspSetWB(const std::int32_t[3]) override { return S_OK; }
    HRESULT PLHlperIspSetBB(const std::int32_t[3]) override { return S_OK; }
    HRESULT PLHlperIspSetGamma(const std::uint16_t*) override { return S_OK; }
    HRESULT PLHlperIspSetAWBRect(std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t) override {
        return S_OK;
    }
    HRESULT PLHlperIspSetAERect(std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t) override {
        return S_OK;
    }
    HRESULT PLHlperIspSetABBRect(std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t) override {
        return S_OK;
    }
    bool PLHlperIspHasBB() override { return false; }
    bool PLHlperIsSoftGamma() override { return false; }
    bool PLHlperHasUSM() override { return false; }
    bool PLHlperHasDenoise() override { return false; }
    void PLHlperSetPixelFormat(std::uint8_t) override {}
    HRESULT PLHlperIspEnWB(bool) override { return S_OK; }
    HRESULT PLHlperIspEnMatrix(bool) override { return S_OK; }
    std::uint32_t PLHlperEEPROMRead(std::uint8_t*) override { return 0; }
    // Leaves the record as the caller filled it.
    void PLHlperDefaultPreset(PresetRecord*) override {}
    std::uint8_t PLHlperGetBinning() override { return 1; }
    void PLHlperSetBinning(std::uint8_t) override {}
    int PLHlperGetCoolingPowerMax() override { return 0; }
    void PLHlperGetModelValues(int*, int*, int*) override {}
    HRESULT PLHlperSetBandwidth(std::uint8_t, int) override { return E_NOTIMPL; }
    std::uint32_t PLHlperGetPreciseMax() override { return 2; }
    std::uint32_t PLHlperGetPreciseMin() override { return 1; }
    HRESULT PLHlperSetDenoise(std::uint8_t) override { return E_NOTIMPL; }
    HRESULT PLHlperSetUSM(std::uint16_t, std::uint8_t, std::uint8_t) override { return E_NOTIMPL; }
    HRESULT PLHlperSetHeat(std::uint16_t) override { return E_NOTIMPL; }
    int PLHlperGetHeatMax() override { return 0; }
    HRESULT PLHlperSetLightSource(std::uint16_t) override { return E_NOTIMPL; }
    std::uint16_t PLHlperGetLightSourceMax() override { return 0; }
    HRESULT PLHlperSetLevelRange(std::uint16_t, const RECT*, const std::uint16_t[4],
                                 const std::uint16_t[4]) override {
        return E_NOTIMPL;
    }
    HRESULT PLHlperGetGlobalResetMode(int*) override { return E_NOTIMPL; }
    HRESULT PLHlperSetGlobalResetMode(int) override { return E_NOTIMPL; }

  private:
    BenchDevice& dev_;
};
#pragma GCC diagnostic pop

// A single entry, in step with previewCount = 1 in the benchmark's model.
const ResolutionEntry kRes[] = {{0, 0, 1, 1}};

// Joins the engine to the bench device and helper, which it holds as members. The engine's
// pointers to them are set in the constructor body, once both exist, and FirstUSB is called after
// that.
class BenchCamera final : public VelkorImpl<BenchHelper> {
  public:
    BenchCamera(const ModelInfo& info, Implcfg* cfg, const plat::wchar16* id)
        : VelkorImpl<BenchHelper>(info.res[0].width * info.res[0].height + 68, &info, cfg, kRes),
          dev(&info, id), bench(info, cfg, dev) {
        helper = &bench;
        device = &dev;
        modelObject = &bench;
        FirstUSB();
    }
    // Sets up the pipeline for the chosen resolution and sends the device nothing, since the
    // benchmark has already switched the simulated stream on.
    HRESULT StartCamera(std::uint32_t index) override {
        bench.InitPipeLineStep1(static_cast<std::uint8_t>(index), model->res[index].width,
                                model->res[index].height);
        return S_OK;
    }
    void StopCamera() override {}
    // Whether `data` lies in one of the front buffers (a frame handed over without a copy).
    bool InSlot(const void* data) const {
        const auto* p = static_cast<const std::uint8_t*>(data);
        // Skips slots without a buffer. The range is half open: a slot's first byte counts as
        // inside, the byte just past its end does not.
        for (std::int32_t i = 0; i < slotCount; ++i)
            if (slots_[i].buffer && p >= slots_[i].buffer && p < slots_[i].buffer + slots_[i].bufferBytes)
                return true;
        return false;
    }
    // Declared before the helper, which refers to it, so it is built first and destroyed last of
    // the two.
    BenchDevice dev;
    BenchHelper bench;
};

// Shared by the engine's callback and the benchmark's thread. The mutex guards the two counts;
// camera and raw are set before the start and not changed afterwards, so the callback reads them
// without it.
struct Counter {
    std::mutex m;
    std::condition_variable cv;
    std::uint64_t frames = 0;
    // Raw frames the engine copied into a buffer of its own before the callback (those outside the slots).
    const BenchCamera* camera = nullptr;
    bool raw = false;
    std::uint64_t engineCopies = 0;
};
void OnFrame(const void* data, const VelkorFrameInfo* info, std::int32_t, void* ctx) {
    auto* c = static_cast<Counter*>(ctx);
    // A call without frame information is not counted and wakes nobody.
    if (!info) return;
    // Worked out before taking the lock, so the slot search does not hold up the waiting thread.
    // In RGB24 mode it stays false.
    const bool copied = c->raw && !c->camera->InSlot(data);
    std::lock_guard<std::mutex> g(c->m);
    ++c->frames;
    if (copied) ++c->engineCopies;
    c->cv.notify_all();
}

void BM_EngineToCallback(benchmark::State& state) {
    const auto w = static_cast<std::uint32_t>(state.range(0));
    const auto h = static_cast<std::uint32_t>(state.range(1));
    const bool raw = state.range(2) != 0;
    const bool stills = state.range(3) != 0;
    // The camera is built on the address of this local, which must therefore stay alive until
    // close.
    ModelInfo info{};
    info.name = LVX_W("Bench");
    info.flags = ModelFlag::Base | ModelFlag::Raw8;
    info.previewCount = 1;
    info.res[0] = {w, h};
    sim::SimHost host;
    sim::ScopedHost use(host);
    sim::CameraConfig c;
    sim::SimCamera& cam = host.add(c);
    sim::FrameFormat f;
    f.width = w;
    f.height = h;
    // Equal to the 68 that PLHlperGrabFrame and the camera's constructor add to width times
    // height. Change all three together.
    f.trailer = 68;
    // Set before streaming is switched on, so the first frame already has the size the helper asks
    // for.
    cam.setFrameFormat(f);
    cam.setStreaming(true);
    const std::string path = (std::filesystem::temp_directory_path() / "lvx-bench-never.ini").string();
    const plat::wstring16 text = plat::toWide("ini=" + path + (raw ? ";raw" : ""));
    auto* cfg = new Implcfg(info.name, text.c_str());
    cfg->setRaw(raw ? 1 : 0);
    auto* camera = new BenchCamera(info, cfg, cam.id().c_str());
    Counter counter;
    // Filled in before start, because the callback may run on another thread as soon as the engine
    // is going.
    counter.camera = camera;
    counter.raw = raw;
    if (camera->start(nullptr, OnFrame, nullptr, nullptr, &counter, nullptr, nullptr, nullptr, 0, 0) !=
        S_OK) {
        lvxbench::Fail(state, "start failed");
        camera->close();
        return;
    }
    std::uint64_t first = 0, copiesBefore = 0;
    {
        std::unique_lock<std::mutex> g(counter.m);
        // Two frames must arrive first, which keeps the opening and the first grab out of the
        // timing. Both starting counts are then taken under the same lock, so they belong to the
        // same moment.
        counter.cv.wait(g, [&] { return counter.frames >= 2; });
        first = counter.frames;
        copiesBefore = counter.engineCopies;
    }
    // A still every 500 ms beside the preview, each into a 24-bit sample of the frame's size.
    std::atomic<bool> stillsEnd{false};
    std::atomic<std::uint64_t> stillsTaken{0};
    std::thread stillThread;
    if (stills)
        stillThread = std::thread([&] {
            // Rows are rounded up to a multiple of four bytes: a width of 1920 gives 5760
            // unchanged, while 1921 would give 5763 and round to 5764.
            std::vector<std::uint8_t> sample(std::size_t{(w * 3 + 3) & ~3u} * h);
            auto next = std::chrono::steady_clock::now();
            while (!stillsEnd.load()) {
                if (camera->pullaxstill(sample.data(), static_cast<std::int32_t>(sample.size()), nullptr) ==
                    S_OK)
                    ++stillsTaken;
                // The next time is counted from the last planned one, not from now, so a still
                // that takes 200 ms is followed by a 300 ms sleep and the pace does not drift.
                next += std::chrono::milliseconds(500);
                std::this_thread::sleep_until(next);
            }
        });
    const std::uint64_t copiedBefore = camera->dev.copied.load();
    const std::clock_t cpu0 = std::clock();
    const auto t0 = std::chrono::steady_clock::now();
    std::uint64_t target = first;
    for (auto _ : state) {
        // One iteration stands for one more delivered frame. If several arrived meanwhile, the
        // condition already holds and the loop catches up without sleeping.
        ++target;
        std::unique_lock<std::mutex> g(counter.m);
        counter.cv.wait(g, [&] { return counter.frames >= target; });
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    stillsEnd = true;
    // The thread uses the camera, so it must end before close, and a std::thread still joinable at
    // its destruction would end the program. The join can last for the rest of a 500 ms pause.
    if (stillThread.joinable()) stillThread.join();
    if (stills) state.counters["stills_per_s"] = double(stillsTaken.load()) / secs;
    // std::clock covers the whole process, so the simulated camera's own work is included with the
    // engine's.
    const double cpu = double(std::clock() - cpu0) / CLOCKS_PER_SEC;
    std::uint64_t frames, engineCopies;
    {
        std::lock_guard<std::mutex> g(counter.m);
        frames = counter.frames - first;
        engineCopies = counter.engineCopies - copiesBefore;
    }
    const double frameBytes = double(w) * h;
    state.counters["fps"] = frames / secs;
    // Whole-frame copies on the host: the transport's from packet buffers into the frame, plus the engine's
    // own (a raw frame handed over from outside the front buffers was copied; RGB24 is written by the
    // pipeline).
    const double n = double(frames ? frames : 1);
    // The trailer is copied but not part of frameBytes, so one transport copy at 1920x1080 shows
    // as about 1.00003, and an engine copy of each raw frame would bring it to about 2. Frames
    // grabbed but not delivered raise the figure too.
    state.counters["copies_per_frame"] =
        double(camera->dev.copied.load() - copiedBefore) / frameBytes / n + double(engineCopies) / n;
    state.counters["cpu_ms_per_frame"] = 1000.0 * cpu / n;
    // Comes after the last read of the device's counter, and while the counter given to the
    // callback and the simulated host still exist.
    camera->close();
}

// The arguments reach the function as range(0) to range(3) in the order of these names. Real time
// is used because the benchmark's thread mostly sleeps while other threads work, so its own
// processor time would say little.
BENCHMARK(BM_EngineToCallback)
    ->ArgNames({"w", "h", "raw", "stills"})
    ->Args({1920, 1080, 1, 0})
    ->Args({1920, 1080, 0, 0})
    ->Args({3840, 2160, 1, 0})
    ->Args({3840, 2160, 0, 0})
    ->Iterations(60)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Beside stills, over some seconds: long enough for several stills, so that their pauses weigh in the rate.
BENCHMARK(BM_EngineToCallback)
    ->ArgNames({"w", "h", "raw", "stills"})
    ->Args({1920, 1080, 0, 0})
    ->Args({1920, 1080, 0, 1})
    ->Iterations(2000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

LVX_BENCH_MAIN(nullptr)
