// The band stages of the pipeline on 3840 x 2160 frames beside the OpenCV functions that do the same job on
// the same layout, in place, at the same thread count, timed alternately in one loop (bench_pair.h): the
// colour matrix beside cv::transform, the matrix with the tone LUT beside cv::transform and cv::LUT, the tone
// LUT, the level LUTs and the tone-mapping curve beside cv::LUT; and the whole band pass with 0, 1 and 3 band
// workers beside cv::transform and cv::LUT on as many threads.
#include "bench/bench_pair.h"

#include "core/runtime/cpu_features.h"
#include "core/runtime/log.h"
#include "pipeline/bands/band_stages.h"
#include "pipeline/bands/band_workers.h"
#include "pipeline/context/pl_context.h"
#include "pipeline/tables/builders.h"
#include "pipeline/tables/color_kernels.h"
#include "pipeline/util/numeric.h"

#include <opencv2/core.hpp>

#include <vector>

namespace {

using lvxbench::FramePool;
using lvxbench::Pair;

constexpr int kW = 3840, kH = 2160;
const double kUser[9] = {1.2, -0.1, -0.1, -0.1, 1.2, -0.1, -0.1, -0.1, 1.2};

struct Setup {
    Setup() {
        DetectCpuFeatures();
        g_optionFlags |= FLAG_SIMD;
    }
};
const Setup g_setup;

// The twin's matrix: the fixed-point product C of our tables in memory order (B, G, R rows and columns).
cv::Mat TwinMatrix(const PLColorTables& t) {
    cv::Mat m(3, 3, CV_32F);
    for (int o = 0; o < 3; ++o)
        for (int i = 0; i < 3; ++i)
            m.at<float>(o, i) = static_cast<float>(t.C[2 - o][2 - i] / 16384.0);
    return m;
}

template <class S> struct Frames {
    static constexpr int kType = sizeof(S) == 1 ? CV_8UC3 : CV_16UC3;
    FramePool ours{RowStrideOf<S>(kW, 3) * kH * sizeof(S), 3, sizeof(S) == 1 ? 0xFF : 0x0F};
    FramePool twin{RowStrideOf<S>(kW, 3) * kH * sizeof(S), 3, sizeof(S) == 1 ? 0xFF : 0x0F};
    cv::Mat nextTwin() { return cv::Mat(kH, kW, kType, twin.next(), RowStrideOf<S>(kW, 3) * sizeof(S)); }
};

void BM_ColorMatrixByte(benchmark::State& st) {
    auto t = BuildColorTables(20, 150, kUser, 255, 256);
    const cv::Mat m = TwinMatrix(*t);
    Frames<std::uint8_t> f;
    Pair(
        st, 1, [&] { ColorMatrixByte(*t, kW, kH, f.ours.next(), 8, 3, true); },
        [&] {
            cv::Mat img = f.nextTwin();
            cv::transform(img, img, m);
        });
}
BENCHMARK(BM_ColorMatrixByte)->Unit(benchmark::kMillisecond);

void BM_ColorMatrixUshort(benchmark::State& st) {
    auto t = BuildColorTables(20, 150, kUser, 4095, 65536);
    const cv::Mat m = TwinMatrix(*t);
    Frames<std::uint16_t> f;
    Pair(
        st, 1, [&] { ColorMatrixUshort(*t, kW, kH, f.ours.nextAs<std::uint16_t>(), 12, 3, true); },
        [&] {
            cv::Mat img = f.nextTwin();
            cv::transform(img, img, m);
        });
}
BENCHMARK(BM_ColorMatrixUshort)->Unit(benchmark::kMillisecond);

void BM_ColorMatrixLutByte(benchmark::State& st) {
    auto t = BuildColorTables(20, 150, kUser, 255, 256);
    const cv::Mat m = TwinMatrix(*t);
    std::vector<std::uint8_t> lut(256);
    CalcToneCurveLut(lut.data(), 8, 20, 5, 80, nullptr);
    const cv::Mat table(1, 256, CV_8U, lut.data());
    Frames<std::uint8_t> f;
    Pair(
        st, 1, [&] { ColorMatrixLutByte(lut.data(), *t, kW, kH, f.ours.next(), 8, 3, true); },
        [&] {
            cv::Mat img = f.nextTwin();
            cv::transform(img, img, m);
            cv::LUT(img, table, img);
        });
}
BENCHMARK(BM_ColorMatrixLutByte)->Unit(benchmark::kMillisecond);

void BM_ToneLutByte(benchmark::State& st) {
    std::vector<std::uint8_t> lut(256);
    CalcToneCurveLut(lut.data(), 8, 20, 5, 80, nullptr);
    const cv::Mat table(1, 256, CV_8U, lut.data());
    Frames<std::uint8_t> f;
    Pair(
        st, 1, [&] { ToneLutByte(lut.data(), kW, kH, f.ours.next(), 3); },
        [&] {
            cv::Mat img = f.nextTwin();
            cv::LUT(img, table, img);
        });
}
BENCHMARK(BM_ToneLutByte)->Unit(benchmark::kMillisecond);

void BM_LevelStageByte(benchmark::State& st) {
    const std::uint8_t low[4] = {10, 0, 30, 5}, high[4] = {200, 255, 250, 128};
    auto levels = BuildLevelLuts<std::uint8_t>(low, high, 8);
    cv::Mat table(1, 256, CV_8UC3);
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c)
            table.at<cv::Vec3b>(i)[c] = levels->lut[c][i];
    Frames<std::uint8_t> f;
    Pair(
        st, 1, [&] { LevelStageByte(false, *levels, kW, kH, f.ours.next(), 3); },
        [&] {
            cv::Mat img = f.nextTwin();
            cv::LUT(img, table, img);
        });
}
BENCHMARK(BM_LevelStageByte)->Unit(benchmark::kMillisecond);

void BM_ToneCurveStageByte(benchmark::State& st) {
    const std::uint8_t* curve = FixedToneCurve8();
    const cv::Mat table(1, 256, CV_8U, const_cast<std::uint8_t*>(curve));
    Frames<std::uint8_t> f;
    Pair(
        st, 1, [&] { ToneCurveStageByte(curve, 256, kW, kH, f.ours.next(), 3); },
        [&] {
            cv::Mat img = f.nextTwin();
            cv::LUT(img, table, img);
        });
}
BENCHMARK(BM_ToneCurveStageByte)->Unit(benchmark::kMillisecond);

// No OpenCV function looks 16-bit samples up in a table.
void BM_ToneLutUshort(benchmark::State& st) {
    std::vector<std::uint16_t> lut(65536);
    CalcToneCurveLut(lut.data(), 12, 20, 5, 80, nullptr);
    Frames<std::uint16_t> f;
    lvxbench::Alone(st, [&] { ToneLutUshort(lut.data(), kW, kH, f.ours.nextAs<std::uint16_t>(), 3); });
}
BENCHMARK(BM_ToneLutUshort)->Unit(benchmark::kMillisecond);

// The whole band pass (vignetting, colour matrix with hue and saturation, tone LUT, histogram) with n band
// workers, so n + 1 threads, beside cv::transform and cv::LUT on n + 1 threads.
void BM_BandPass(benchmark::State& st) {
    const int workers = static_cast<int>(st.range(0));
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
    PL_StartWorkers(ctx, static_cast<std::uint32_t>(workers));
    const cv::Mat m = TwinMatrix(*ctx->tables.color);
    const cv::Mat table(1, 256, CV_8U, const_cast<std::uint8_t*>(ctx->tables.tone->lut.data()));
    Frames<std::uint8_t> f;
    Pair(
        st, workers + 1,
        [&] {
            PL_BeginFrame(ctx);
            ctx->histogramWanted = 1;
            PL_ProcessBands(ctx, f.ours.next(), kW, kH);
        },
        [&] {
            cv::Mat img = f.nextTwin();
            cv::transform(img, img, m);
            cv::LUT(img, table, img);
        });
    PL_Fini(ctx);
}
BENCHMARK(BM_BandPass)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

LVX_BENCH_MAIN("3840x2160 band stages")
