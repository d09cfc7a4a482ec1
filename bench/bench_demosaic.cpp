// Demosaic kernels on a 3840 x 2160 frame, single-threaded, beside OpenCV's Bayer conversions on the same frame
// (bilinear beside COLOR_BayerBG2BGR, VNG beside COLOR_BayerBG2BGR_VNG, edge-aware COLOR_BayerBG2BGR_EA for
// reference); the table at the end gives each ratio (OpenCV time / ours: above 1 means ours is faster).
#include "core/runtime/cpu_features.h"
#include "core/runtime/log.h"
#include "kernels/demosaic/demosaic.h"
#include "kernels/demosaic/demosaic_ahd.h"
#include "pipeline/format/pixel_format.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#ifdef LUMIVEX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kW = 3840;
constexpr int kH = 2160;

template <typename T> const std::vector<T>& Frame() {
    static const std::vector<T> frame = [] {
        std::vector<T> f(static_cast<std::size_t>(kW) * kH);
        std::mt19937 rng(5);
        const double scale = sizeof(T) == 1 ? 255.0 : 4095.0;
        for (int r = 0; r < kH; ++r)
            for (int c = 0; c < kW; ++c) {
                const double v = 0.5 + 0.3 * std::sin(c * 0.013 + r * 0.007) + 0.1 * std::sin(c * 0.41) +
                                 0.05 * (static_cast<int>(rng() % 100) / 100.0);
                f[static_cast<std::size_t>(r) * kW + c] = static_cast<T>(std::clamp(v, 0.0, 1.0) * scale);
            }
        return f;
    }();
    return frame;
}

void EnableSimd() {
    DetectCpuFeatures();
    g_optionFlags |= FLAG_SIMD;
}

template <typename T>
using Kernel = void (*)(int, const std::uint8_t*, int, int, const T*, T*, std::uint8_t, std::uint8_t, bool);

template <typename T> void RunOwn(benchmark::State& state, Kernel<T> k) {
    EnableSimd();
    const auto& raw = Frame<T>();
    std::vector<T> out(static_cast<std::size_t>(kW) * 3 * kH);
    const BayerChannelTable t = MakeBayerChannelTable(true);
    const auto bits = static_cast<std::uint8_t>(sizeof(T) == 1 ? 8 : 12);
    for (auto _ : state) {
        k(1, t.entry, kW, kH, raw.data(), out.data(), bits, 3, true);
        benchmark::DoNotOptimize(out.data());
    }
}

void Bilinear8(benchmark::State& s) { RunOwn<std::uint8_t>(s, DemosaicBilinearByte); }
void Bilinear16(benchmark::State& s) { RunOwn<std::uint16_t>(s, DemosaicBilinearUshort); }
void Vng8(benchmark::State& s) { RunOwn<std::uint8_t>(s, DemosaicVngByte); }
void Vng16(benchmark::State& s) { RunOwn<std::uint16_t>(s, DemosaicVngUshort); }
void Ppg8(benchmark::State& s) { RunOwn<std::uint8_t>(s, DemosaicPpgByte); }
void Ppg16(benchmark::State& s) { RunOwn<std::uint16_t>(s, DemosaicPpgUshort); }

template <typename T> void RunAhd(benchmark::State& state) {
    EnableSimd();
    const auto& raw = Frame<T>();
    std::vector<T> out(static_cast<std::size_t>(kW) * 3 * kH);
    const BayerChannelTable t = MakeBayerChannelTable(true);
    AhdWorkspace<T> ws;
    for (auto _ : state) {
        if constexpr (sizeof(T) == 1)
            DemosaicAhdByte(ws, 1, t.entry, kW, kH, raw.data(), out.data(), 8, 3, true);
        else
            DemosaicAhdUshort(ws, 1, t.entry, kW, kH, raw.data(), out.data(), 12, 3, true);
        benchmark::DoNotOptimize(out.data());
    }
}
void Ahd8(benchmark::State& s) { RunAhd<std::uint8_t>(s); }
void Ahd16(benchmark::State& s) { RunAhd<std::uint16_t>(s); }

BENCHMARK(Bilinear8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Bilinear16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Vng8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Vng16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Ppg8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Ppg16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Ahd8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Ahd16)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef LUMIVEX_HAVE_OPENCV
template <typename T> void RunCv(benchmark::State& state, int code) {
    cv::setNumThreads(1);
    const auto& raw = Frame<T>();
    const cv::Mat src(kH, kW, sizeof(T) == 1 ? CV_8UC1 : CV_16UC1, const_cast<T*>(raw.data()));
    cv::Mat dst;
    for (auto _ : state) {
        cv::cvtColor(src, dst, code);
        benchmark::DoNotOptimize(dst.data);
    }
}
void CvBilinear8(benchmark::State& s) { RunCv<std::uint8_t>(s, cv::COLOR_BayerBG2BGR); }
void CvBilinear16(benchmark::State& s) { RunCv<std::uint16_t>(s, cv::COLOR_BayerBG2BGR); }
void CvVng8(benchmark::State& s) { RunCv<std::uint8_t>(s, cv::COLOR_BayerBG2BGR_VNG); }
void CvEa8(benchmark::State& s) { RunCv<std::uint8_t>(s, cv::COLOR_BayerBG2BGR_EA); }
void CvEa16(benchmark::State& s) { RunCv<std::uint16_t>(s, cv::COLOR_BayerBG2BGR_EA); }
BENCHMARK(CvBilinear8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CvBilinear16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CvVng8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CvEa8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CvEa16)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// Console output plus the time of every run, for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> ms;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                ms[r.run_name.function_name] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const struct {
        const char* ours;
        const char* theirs;
    } pairs[] = {{"Bilinear8", "CvBilinear8"}, {"Bilinear16", "CvBilinear16"}, {"Vng8", "CvVng8"},
                 {"Vng16", "CvVng8"},         {"Vng8", "CvEa8"},             {"Ppg8", "CvEa8"},
                 {"Ppg16", "CvEa16"},         {"Ahd8", "CvEa8"},             {"Ahd16", "CvEa16"}};
    std::printf("\n%-12s %10s   %-14s %10s   %s\n", "kernel", "ms", "OpenCV", "ms", "ratio (OpenCV / ours)");
    for (const auto& p : pairs) {
        const auto a = reporter.ms.find(p.ours), b = reporter.ms.find(p.theirs);
        if (a == reporter.ms.end() || b == reporter.ms.end()) continue;
        std::printf("%-12s %10.2f   %-14s %10.2f   %.2f\n", p.ours, a->second, p.theirs, b->second,
                    b->second / a->second);
    }
    benchmark::Shutdown();
    return 0;
}
