// The whole preview pipeline on a 3840 x 2160 raw frame with default settings and the bilinear demosaic (and
// at 8 bits with PPG and AHD, and at both depths with the unsharp mask on):
// 8-bit raw to RGB24 and 12-bit raw to RGB48, on the driver's thread alone and with the three band workers,
// beside (a) a memcpy of the output frame and (b) OpenCV doing the same chain on the same frame with the same
// number of threads: Bayer to BGR (bilinear), the camera's 3 x 3 colour matrix (cv::transform) and a
// per-channel table (cv::LUT at 8 bits; a table lookup in cv::parallel_for_ at 16 bits, where cv::LUT takes
// no 16-bit source), and for the sharpened runs cv::GaussianBlur with cv::addWeighted. The three run in turn
// in every iteration, each timed on its own.
//
// Counters: x_memcpy = our time / the memcpy's; x_opencv = OpenCV's time / ours (above 1: ours is faster).
#include "bench/bench_pair.h"

#include "pipeline/bands/band_workers.h"
#include "pipeline/context/pl_context.h"
#include "pipeline/drivers/frame_drivers.h"
#include "pipeline/util/numeric.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {

constexpr int kW = 3840;
constexpr int kH = 2160;
// The unsharp mask of the sharpened runs: amount 60 % (k = 76 / 128) at radius 5.
constexpr std::uint32_t kSharpenAmount = 60;
constexpr std::int32_t kSharpenRadius = 5;
// A camera colour matrix (rows: output R, G, B).
constexpr double kMatrix[9] = {1.55, -0.40, -0.15, -0.25, 1.45, -0.20, -0.05, -0.45, 1.50};

template <typename T> const std::vector<T>& Frame() {
    static const std::vector<T> frame = [] {
        std::vector<T> f(static_cast<std::size_t>(kW) * kH);
        std::mt19937 rng(7);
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

// A colour camera with 8-bit and 12-bit formats, pattern RGGB, BGR output, bottom-up rows as a DirectShow
// sample has them, the settings of a new camera.
PLInitParam CameraInit(std::uint32_t outputMode) {
    static const std::uint8_t formats[12] = {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    PLInitParam p;
    p.outputWidth = p.frameWidth = kW;
    p.outputHeight = p.frameHeight = kH;
    p.sensorWidth = kW;
    p.sensorHeight = kH;
    p.colour = 1;
    p.colorBGR = 1;
    p.topDown = 0;
    p.multithreading = 1;
    p.outputMode = outputMode;
    p.bayerPattern = 1;
    p.supportedFormats = formats;
    std::copy(std::begin(kMatrix), std::end(kMatrix), p.colorMatrix);
    return p;
}

template <class Ctx> struct Pipeline {
    using S = typename Ctx::Sample;
    Ctx* ctx = nullptr;
    std::vector<S> raw;
    std::vector<std::uint8_t> out;
    Pipeline(std::uint32_t workers, std::uint8_t method, bool sharpen) {
        const PLInitParam p = CameraInit(sizeof(S) == 1 ? 0 : 1);
        ctx = PL_Init<Ctx>(&p);
        ctx->params.demosaicVideo = method;
        if (sharpen) {
            ctx->params.flags |= kSharpenAmount << PL_FLAG_USM_SHIFT;
            ctx->usmRadius = kSharpenRadius;
            PL_ApplyParams(ctx, false);
        }
        PL_StartWorkers(ctx, workers);
        raw = Frame<S>();
        out.resize(ProcessedFrameBytes(kW, kH, sizeof(S) == 1 ? 24 : 48));
    }
    ~Pipeline() { PL_Fini(ctx); }
    void operator()() {
        // Default settings change nothing in the raw frame, so the same frame serves every iteration.
        if constexpr (sizeof(S) == 1)
            PL_ProcessRaw8(ctx, raw.data(), out.data(), nullptr, nullptr, 1, 0);
        else
            PL_ProcessRaw16(ctx, raw.data(), out.data(), nullptr, nullptr, 1, 0);
        benchmark::DoNotOptimize(out.data());
    }
};

template <typename T> struct OpenCvChain {
    cv::Mat bgr, mixed, result;
    cv::Mat m;
    cv::Mat lut8;
    std::vector<std::uint16_t> lut16;
    cv::Mat blurred;
    int threads;
    int bayerCode;
    bool sharpen;
    OpenCvChain(int n, int code, bool withSharpen) : threads(n), bayerCode(code), sharpen(withSharpen) {
        // cv::transform on BGR pixels: the matrix in B, G, R order.
        m = cv::Mat(3, 3, CV_32F);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                m.at<float>(2 - r, 2 - c) = static_cast<float>(kMatrix[r * 3 + c]);
        lut8 = cv::Mat(1, 256, CV_8UC3);
        for (int i = 0; i < 256; ++i)
            lut8.at<cv::Vec3b>(0, i) =
                cv::Vec3b(static_cast<uchar>(255 - i / 2), static_cast<uchar>(i), static_cast<uchar>(i / 2));
        lut16.resize(3 * 65536);
        for (std::size_t i = 0; i < 65536; ++i)
            for (std::size_t k = 0; k < 3; ++k)
                lut16[i * 3 + k] = static_cast<std::uint16_t>(std::min<std::size_t>(i * (k + 1) / 2, 4095));
    }
    void operator()() {
        cv::setNumThreads(threads);
        const cv::Mat src(kH, kW, sizeof(T) == 1 ? CV_8UC1 : CV_16UC1, const_cast<T*>(Frame<T>().data()));
        cv::cvtColor(src, bgr, bayerCode);
        cv::transform(bgr, mixed, m);
        if constexpr (sizeof(T) == 1) {
            cv::LUT(mixed, lut8, result);
        } else {
            result.create(mixed.size(), mixed.type());
            const std::uint16_t* t = lut16.data();
            cv::parallel_for_(cv::Range(0, kH), [&](const cv::Range& rows) {
                for (int y = rows.start; y < rows.end; ++y) {
                    const auto* in = mixed.ptr<std::uint16_t>(y);
                    auto* o = result.ptr<std::uint16_t>(y);
                    for (int x = 0; x < kW * 3; ++x)
                        o[x] = t[static_cast<std::size_t>(in[x]) * 3 + static_cast<std::size_t>(x % 3)];
                }
            });
        }
        if (sharpen) {
            // The unsharp mask without its threshold: the blur, then result + k (result - blur).
            const double k = static_cast<double>(kSharpenAmount * 128 / 100) / 128.0;
            cv::GaussianBlur(result, blurred, cv::Size(2 * kSharpenRadius + 1, 2 * kSharpenRadius + 1), 0, 0,
                             cv::BORDER_REPLICATE);
            cv::addWeighted(result, 1.0 + k, blurred, -k, 0.0, result);
        }
        benchmark::DoNotOptimize(result.data);
    }
};

// Ours, OpenCV's chain and the memcpy run in turn in every iteration, each timed on its own, so that a load
// that changes during the run weighs on all three alike.
template <class Ctx>
void Run(benchmark::State& state, std::uint32_t workers, std::uint8_t method = 0, bool sharpen = false) {
    lvxbench::EnableSimd();
    Pipeline<Ctx> ours(workers, method, sharpen);
    std::vector<std::uint8_t> copy(ours.out.size());
    std::vector<std::uint8_t> source(ours.out.size(), 1);
    auto memcpyFrame = [&] {
        std::memcpy(copy.data(), source.data(), copy.size());
        benchmark::DoNotOptimize(copy.data());
    };
    // Bilinear beside OpenCV's bilinear Bayer conversion; PPG and AHD beside its edge-aware one.
    OpenCvChain<typename Ctx::Sample> theirs(static_cast<int>(workers) + 1,
                                             method == 0 ? cv::COLOR_BayerBG2BGR : cv::COLOR_BayerBG2BGR_EA,
                                             sharpen);
    theirs();
    ours();
    memcpyFrame();
    double oursMs = 0, theirsMs = 0, copyMs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        ours();
        const auto t1 = std::chrono::steady_clock::now();
        theirs();
        const auto t2 = std::chrono::steady_clock::now();
        memcpyFrame();
        const auto t3 = std::chrono::steady_clock::now();
        oursMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
        theirsMs += std::chrono::duration<double, std::milli>(t2 - t1).count();
        copyMs += std::chrono::duration<double, std::milli>(t3 - t2).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = oursMs / n;
    state.counters["memcpy_ms"] = copyMs / n;
    state.counters["x_memcpy"] = oursMs / copyMs;
    state.counters["opencv_ms"] = theirsMs / n;
    state.counters["x_opencv"] = theirsMs / oursMs;
}

void BM_Pipeline8_Rgb24(benchmark::State& s) {
    Run<PLContext8>(s, 0);
}
void BM_Pipeline8_Rgb24_Bands3(benchmark::State& s) {
    Run<PLContext8>(s, 3);
}
void BM_Pipeline16_Rgb48(benchmark::State& s) {
    Run<PLContext16>(s, 0);
}
void BM_Pipeline16_Rgb48_Bands3(benchmark::State& s) {
    Run<PLContext16>(s, 3);
}
// The same 8-bit pipeline with PPG (method 2) and AHD (method 3), whose demosaic the band workers share too.
void BM_Pipeline8_Rgb24_Ppg(benchmark::State& s) {
    Run<PLContext8>(s, 0, 2);
}
void BM_Pipeline8_Rgb24_Ppg_Bands3(benchmark::State& s) {
    Run<PLContext8>(s, 3, 2);
}
void BM_Pipeline8_Rgb24_Ahd(benchmark::State& s) {
    Run<PLContext8>(s, 0, 3);
}
void BM_Pipeline8_Rgb24_Ahd_Bands3(benchmark::State& s) {
    Run<PLContext8>(s, 3, 3);
}
// Both depths with the unsharp mask on (the own blur, cut into bands with the band workers).
void BM_Pipeline8_Rgb24_Usm(benchmark::State& s) {
    Run<PLContext8>(s, 0, 0, true);
}
void BM_Pipeline8_Rgb24_Usm_Bands3(benchmark::State& s) {
    Run<PLContext8>(s, 3, 0, true);
}
void BM_Pipeline16_Rgb48_Usm(benchmark::State& s) {
    Run<PLContext16>(s, 0, 0, true);
}
void BM_Pipeline16_Rgb48_Usm_Bands3(benchmark::State& s) {
    Run<PLContext16>(s, 3, 0, true);
}
BENCHMARK(BM_Pipeline8_Rgb24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pipeline8_Rgb24_Bands3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pipeline16_Rgb48)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pipeline16_Rgb48_Bands3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pipeline8_Rgb24_Ppg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pipeline8_Rgb24_Ppg_Bands3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pipeline8_Rgb24_Ahd)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pipeline8_Rgb24_Ahd_Bands3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pipeline8_Rgb24_Usm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pipeline8_Rgb24_Usm_Bands3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pipeline16_Rgb48_Usm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pipeline16_Rgb48_Usm_Bands3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

LVX_BENCH_MAIN(nullptr)
