// The band stages of the pipeline on a 1920 x 1080 RGB24 frame: the colour matrix and the tone LUT beside the
// OpenCV functions that do the same job, and the whole band pass on one thread and with three band workers.
#include "pipeline/bands/band_stages.h"
#include "pipeline/bands/band_workers.h"
#include "pipeline/context/pl_context.h"
#include "pipeline/tables/builders.h"
#include "pipeline/tables/color_kernels.h"
#include "pipeline/util/numeric.h"

#include <benchmark/benchmark.h>

#ifdef LUMIVEX_HAVE_OPENCV
#include <opencv2/core.hpp>
#endif

#include <random>
#include <vector>

namespace {

constexpr int kW = 1920, kH = 1080;

std::vector<std::uint8_t> frame() {
    std::vector<std::uint8_t> f(RowBytes8(kW, 3) * kH);
    std::mt19937 rng(3);
    for (auto& v : f)
        v = static_cast<std::uint8_t>(rng());
    return f;
}

void BM_ColorMatrixByte(benchmark::State& st) {
    const double U[9] = {1.2, -0.1, -0.1, -0.1, 1.2, -0.1, -0.1, -0.1, 1.2};
    auto t = BuildColorTables(20, 150, U, 255, 256);
    auto f = frame();
    for (auto _ : st) {
        ColorMatrixByte(*t, kW, kH, f.data(), 8, 3, true);
        benchmark::DoNotOptimize(f.data());
    }
}
BENCHMARK(BM_ColorMatrixByte)->Unit(benchmark::kMillisecond);

void BM_ToneLutByte(benchmark::State& st) {
    std::vector<std::uint8_t> lut(256);
    CalcToneCurveLut(lut.data(), 8, 20, 5, 80, nullptr);
    auto f = frame();
    for (auto _ : st) {
        ToneLutByte(lut.data(), kW, kH, f.data(), 3);
        benchmark::DoNotOptimize(f.data());
    }
}
BENCHMARK(BM_ToneLutByte)->Unit(benchmark::kMillisecond);

#ifdef LUMIVEX_HAVE_OPENCV
void BM_OpenCvTransform(benchmark::State& st) {
    cv::Mat m = (cv::Mat_<float>(3, 3) << 1.2f, -0.1f, -0.1f, -0.1f, 1.2f, -0.1f, -0.1f, -0.1f, 1.2f);
    auto f = frame();
    cv::Mat img(kH, kW, CV_8UC3, f.data());
    for (auto _ : st) {
        cv::transform(img, img, m);
        benchmark::DoNotOptimize(img.data);
    }
}
BENCHMARK(BM_OpenCvTransform)->Unit(benchmark::kMillisecond);

void BM_OpenCvLut(benchmark::State& st) {
    std::vector<std::uint8_t> lut(256);
    CalcToneCurveLut(lut.data(), 8, 20, 5, 80, nullptr);
    cv::Mat table(1, 256, CV_8U, lut.data());
    auto f = frame();
    cv::Mat img(kH, kW, CV_8UC3, f.data());
    for (auto _ : st) {
        cv::LUT(img, table, img);
        benchmark::DoNotOptimize(img.data);
    }
}
BENCHMARK(BM_OpenCvLut)->Unit(benchmark::kMillisecond);
#endif

void BM_BandPass(benchmark::State& st) {
    PLInitParam p;
    p.outputWidth = p.frameWidth = kW;
    p.outputHeight = p.frameHeight = kH;
    p.colour = 1;
    p.colorBGR = 1;
    PLContext8* ctx = PL_Init<PLContext8>(&p);
    ctx->params.vignetOn = 1;
    ctx->params.vignetAmount = 0.5;
    ctx->params.contrast = 10;
    const std::int32_t hsb[3] = {10, 140, 0};
    PL_SetHSB(ctx, hsb);
    PL_ApplyParams(ctx, false);
    PL_StartWorkers(ctx, static_cast<std::uint32_t>(st.range(0)));
    auto f = frame();
    for (auto _ : st) {
        PL_BeginFrame(ctx);
        ctx->histogramWanted = 1;
        PL_ProcessBands(ctx, f.data(), kW, kH);
        benchmark::DoNotOptimize(f.data());
    }
    PL_Fini(ctx);
}
BENCHMARK(BM_BandPass)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
