// Demosaic kernels on a 3840 x 2160 frame, single-threaded, beside OpenCV's Bayer conversions on the same
// frame (bilinear beside COLOR_BayerBG2BGR, VNG beside COLOR_BayerBG2BGR_VNG, edge-aware COLOR_BayerBG2BGR_EA
// for reference); the table at the end gives each ratio (OpenCV time / ours: above 1 means ours is faster).
#include "core/runtime/cpu_features.h"
#include "core/runtime/log.h"
#include "kernels/demosaic/demosaic.h"
#include "kernels/demosaic/demosaic_ahd.h"
#include "format/pixel_format.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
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

// One of our kernels on the frame, into a 3-sample BGR image, top-down.
template <typename T> std::function<void()> Own(Kernel<T> k) {
    return [k] {
        thread_local std::vector<T> out(static_cast<std::size_t>(kW) * 3 * kH);
        const BayerChannelTable t = MakeBayerChannelTable(true);
        k(1, t.entry, kW, kH, Frame<T>().data(), out.data(), sizeof(T) == 1 ? 8 : 12, 3, true);
        benchmark::DoNotOptimize(out.data());
    };
}
template <typename T> std::function<void()> OwnAhd() {
    return [] {
        thread_local std::vector<T> out(static_cast<std::size_t>(kW) * 3 * kH);
        thread_local AhdWorkspace<T> ws;
        const BayerChannelTable t = MakeBayerChannelTable(true);
        if constexpr (sizeof(T) == 1)
            DemosaicAhdByte(ws, 1, t.entry, kW, kH, Frame<T>().data(), out.data(), 8, 3, true);
        else
            DemosaicAhdUshort(ws, 1, t.entry, kW, kH, Frame<T>().data(), out.data(), 12, 3, true);
        benchmark::DoNotOptimize(out.data());
    };
}

#ifdef LUMIVEX_HAVE_OPENCV
template <typename T> std::function<void()> Cv(int code) {
    return [code] {
        cv::setNumThreads(1);
        const cv::Mat src(kH, kW, sizeof(T) == 1 ? CV_8UC1 : CV_16UC1, const_cast<T*>(Frame<T>().data()));
        thread_local cv::Mat dst;
        cv::cvtColor(src, dst, code);
        benchmark::DoNotOptimize(dst.data);
    };
}
#endif

// Ours and OpenCV's run in turn in every iteration, each timed on its own, so that a load that changes during
// the run (a shared machine) weighs on both alike; the counters give each one's mean and their ratio.
void Pair(benchmark::State& state, const std::function<void()>& ours, const std::function<void()>& theirs) {
    EnableSimd();
    ours();
    if (theirs) theirs();
    double oursMs = 0, theirsMs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        ours();
        const auto t1 = std::chrono::steady_clock::now();
        if (theirs) theirs();
        const auto t2 = std::chrono::steady_clock::now();
        oursMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
        theirsMs += std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = oursMs / n;
    if (theirs) {
        state.counters["opencv_ms"] = theirsMs / n;
        state.counters["ratio"] = theirsMs / oursMs;
    }
}

#ifdef LUMIVEX_HAVE_OPENCV
#define LVX_CV(T, code) Cv<T>(cv::code)
#else
#define LVX_CV(T, code) std::function<void()>()
#endif

#define LVX_PAIR(name, ours, theirs)                                                                         \
    void name(benchmark::State& s) {                                                                         \
        Pair(s, ours, theirs);                                                                               \
    }                                                                                                        \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()

LVX_PAIR(Bilinear8_vs_BayerBG2BGR, Own<std::uint8_t>(DemosaicBilinearByte),
         LVX_CV(std::uint8_t, COLOR_BayerBG2BGR));
LVX_PAIR(Bilinear16_vs_BayerBG2BGR, Own<std::uint16_t>(DemosaicBilinearUshort),
         LVX_CV(std::uint16_t, COLOR_BayerBG2BGR));
LVX_PAIR(Vng8_vs_BayerBG2BGR_VNG, Own<std::uint8_t>(DemosaicVngByte),
         LVX_CV(std::uint8_t, COLOR_BayerBG2BGR_VNG));
// OpenCV's VNG takes 8-bit samples only.
LVX_PAIR(Vng16_vs_BayerBG2BGR_VNG8, Own<std::uint16_t>(DemosaicVngUshort),
         LVX_CV(std::uint8_t, COLOR_BayerBG2BGR_VNG));
LVX_PAIR(Vng8_vs_BayerBG2BGR_EA, Own<std::uint8_t>(DemosaicVngByte),
         LVX_CV(std::uint8_t, COLOR_BayerBG2BGR_EA));
LVX_PAIR(Ppg8_vs_BayerBG2BGR_EA, Own<std::uint8_t>(DemosaicPpgByte),
         LVX_CV(std::uint8_t, COLOR_BayerBG2BGR_EA));
LVX_PAIR(Ppg16_vs_BayerBG2BGR_EA, Own<std::uint16_t>(DemosaicPpgUshort),
         LVX_CV(std::uint16_t, COLOR_BayerBG2BGR_EA));
LVX_PAIR(Ahd8_vs_BayerBG2BGR_EA, OwnAhd<std::uint8_t>(), LVX_CV(std::uint8_t, COLOR_BayerBG2BGR_EA));
LVX_PAIR(Ahd16_vs_BayerBG2BGR_EA, OwnAhd<std::uint16_t>(), LVX_CV(std::uint16_t, COLOR_BayerBG2BGR_EA));

// Console output plus the counters of every run, for the table at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    struct Row {
        double ours = 0, theirs = 0, ratio = 0;
    };
    std::vector<std::pair<std::string, Row>> rows;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
            Row row;
            auto get = [&](const char* k) {
                const auto it = r.counters.find(k);
                return it == r.counters.end() ? 0.0 : static_cast<double>(it->second);
            };
            row.ours = get("ours_ms");
            row.theirs = get("opencv_ms");
            row.ratio = get("ratio");
            rows.emplace_back(r.run_name.function_name, row);
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-28s %10s %12s   %s\n", "3840x2160, one thread", "ours ms", "OpenCV ms", "OpenCV / ours");
    for (const auto& [name, row] : reporter.rows) {
        if (row.theirs > 0)
            std::printf("%-28s %10.2f %12.2f   %.2f\n", name.c_str(), row.ours, row.theirs, row.ratio);
        else
            std::printf("%-28s %10.2f %12s\n", name.c_str(), row.ours, "-");
    }
    benchmark::Shutdown();
    return 0;
}
