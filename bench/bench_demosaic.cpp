// Demosaic kernels on 3840 x 2160 frames, one thread on both sides, beside OpenCV's Bayer conversions of the
// same frames (bilinear beside COLOR_BayerBG2BGR, VNG beside COLOR_BayerBG2BGR_VNG, PPG and AHD beside the
// edge-aware COLOR_BayerBG2BGR_EA), timed alternately in one loop on frame pools larger than the caches
// (bench_pair.h); the table at the end gives each ratio (OpenCV time / ours: above 1 means ours is faster).
#include "bench/bench_pair.h"

#include "format/pixel_format.h"
#include "kernels/demosaic/demosaic.h"
#include "kernels/demosaic/demosaic_ahd.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace {

constexpr int kW = 3840;
constexpr int kH = 2160;

// A smooth test scene with fine detail and a little noise, in every frame of a pool (one pool per side).
template <typename T> lvxbench::FramePool& Frames(int side) {
    static lvxbench::FramePool pools[2] = {lvxbench::FramePool(sizeof(T) * kW * kH, 1),
                                           lvxbench::FramePool(sizeof(T) * kW * kH, 1)};
    static const bool filled = [] {
        std::mt19937 rng(5);
        const double scale = sizeof(T) == 1 ? 255.0 : 4095.0;
        std::vector<T> f(static_cast<std::size_t>(kW) * kH);
        for (int r = 0; r < kH; ++r)
            for (int c = 0; c < kW; ++c) {
                const double v = 0.5 + 0.3 * std::sin(c * 0.013 + r * 0.007) + 0.1 * std::sin(c * 0.41) +
                                 0.05 * (static_cast<int>(rng() % 100) / 100.0);
                f[static_cast<std::size_t>(r) * kW + c] = static_cast<T>(std::clamp(v, 0.0, 1.0) * scale);
            }
        for (auto& pool : pools)
            for (std::size_t i = 0; i < pool.size(); ++i)
                std::memcpy(pool.at(i), f.data(), f.size() * sizeof(T));
        return true;
    }();
    (void)filled;
    return pools[side];
}

template <typename T>
using Kernel = void (*)(int, const std::uint8_t*, int, int, const T*, T*, std::uint8_t, std::uint8_t, bool);

// One of our kernels on the next frame, into a 3-sample BGR image, top-down.
template <typename T> std::function<void()> Own(Kernel<T> k) {
    return [k] {
        thread_local std::vector<T> out(static_cast<std::size_t>(kW) * 3 * kH);
        const BayerChannelTable t = MakeBayerChannelTable(true);
        k(1, t.entry, kW, kH, Frames<T>(0).template nextAs<T>(), out.data(), sizeof(T) == 1 ? 8 : 12, 3,
          true);
        benchmark::DoNotOptimize(out.data());
    };
}
template <typename T> std::function<void()> OwnAhd() {
    return [] {
        thread_local std::vector<T> out(static_cast<std::size_t>(kW) * 3 * kH);
        thread_local AhdWorkspace<T> ws;
        const BayerChannelTable t = MakeBayerChannelTable(true);
        const T* raw = Frames<T>(0).template nextAs<T>();
        if constexpr (sizeof(T) == 1)
            DemosaicAhdByte(ws, 1, t.entry, kW, kH, raw, out.data(), 8, 3, true);
        else
            DemosaicAhdUshort(ws, 1, t.entry, kW, kH, raw, out.data(), 12, 3, true);
        benchmark::DoNotOptimize(out.data());
    };
}

template <typename T> std::function<void()> Cv(int code) {
    return [code] {
        const cv::Mat src(kH, kW, sizeof(T) == 1 ? CV_8UC1 : CV_16UC1, Frames<T>(1).next());
        thread_local cv::Mat dst;
        cv::cvtColor(src, dst, code);
        benchmark::DoNotOptimize(dst.data);
    };
}

void Pair(benchmark::State& state, const std::function<void()>& ours, const std::function<void()>& theirs) {
    lvxbench::EnableSimd();
    lvxbench::Pair(state, 1, ours, theirs);
}

#define LVX_PAIR(name, ours, theirs)                                                                         \
    void name(benchmark::State& s) {                                                                         \
        Pair(s, ours, theirs);                                                                               \
    }                                                                                                        \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()

LVX_PAIR(Bilinear8_vs_BayerBG2BGR, Own<std::uint8_t>(DemosaicBilinearByte),
         Cv<std::uint8_t>(cv::COLOR_BayerBG2BGR));
LVX_PAIR(Bilinear16_vs_BayerBG2BGR, Own<std::uint16_t>(DemosaicBilinearUshort),
         Cv<std::uint16_t>(cv::COLOR_BayerBG2BGR));
LVX_PAIR(Vng8_vs_BayerBG2BGR_VNG, Own<std::uint8_t>(DemosaicVngByte),
         Cv<std::uint8_t>(cv::COLOR_BayerBG2BGR_VNG));
// OpenCV's VNG takes 8-bit samples only.
LVX_PAIR(Vng16_vs_BayerBG2BGR_VNG8, Own<std::uint16_t>(DemosaicVngUshort),
         Cv<std::uint8_t>(cv::COLOR_BayerBG2BGR_VNG));
LVX_PAIR(Vng8_vs_BayerBG2BGR_EA, Own<std::uint8_t>(DemosaicVngByte),
         Cv<std::uint8_t>(cv::COLOR_BayerBG2BGR_EA));
LVX_PAIR(Ppg8_vs_BayerBG2BGR_EA, Own<std::uint8_t>(DemosaicPpgByte),
         Cv<std::uint8_t>(cv::COLOR_BayerBG2BGR_EA));
LVX_PAIR(Ppg16_vs_BayerBG2BGR_EA, Own<std::uint16_t>(DemosaicPpgUshort),
         Cv<std::uint16_t>(cv::COLOR_BayerBG2BGR_EA));
LVX_PAIR(Ahd8_vs_BayerBG2BGR_EA, OwnAhd<std::uint8_t>(), Cv<std::uint8_t>(cv::COLOR_BayerBG2BGR_EA));
LVX_PAIR(Ahd16_vs_BayerBG2BGR_EA, OwnAhd<std::uint16_t>(), Cv<std::uint16_t>(cv::COLOR_BayerBG2BGR_EA));

} // namespace

LVX_BENCH_MAIN("3840x2160, one thread")
