// The band stages of the pipeline on 3840 x 2160 frames beside the OpenCV functions that do the same job on
// the same layout, in place, at the same thread count, timed alternately in one loop (bench_pair.h): the
// colour matrix beside cv::transform, the matrix with the tone LUT beside cv::transform and cv::LUT, the tone
// LUT, the level LUTs and the tone-mapping curve beside cv::LUT; and the whole band pass (vignetting, colour
// matrix, tone LUT, histogram) with 0, 1 and 3 band workers beside OpenCV's chain for those jobs on as many
// threads. Every row works on frames as made (each put back before its next call), and its last output must
// be our plain code's image of that frame, or the row fails and so does the program.
#include "bench/bench_pair.h"

#include "pipeline/bands/band_stages.h"
#include "pipeline/bands/band_workers.h"
#include "pipeline/context/pl_context.h"
#include "pipeline/tables/builders.h"
#include "pipeline/tables/color_kernels.h"
#include "pipeline/util/numeric.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <vector>

namespace {

using lvxbench::FramePool;
using lvxbench::InPlaceCheck;
using lvxbench::Pair;

constexpr int kW = 3840, kH = 2160;
const double kUser[9] = {1.2, -0.1, -0.1, -0.1, 1.2, -0.1, -0.1, -0.1, 1.2};

// The twin's matrix: the fixed-point product C of our tables in memory order (B, G, R rows and columns).
cv::Mat TwinMatrix(const PLColorTables& t) {
    cv::Mat m(3, 3, CV_32F);
    for (int o = 0; o < 3; ++o)
        for (int i = 0; i < 3; ++i)
            m.at<float>(o, i) = static_cast<float>(t.C[2 - o][2 - i] / 16384.0);
    return m;
}

// The same frames on both sides, each side's put back as made before its next call (InPlaceCheck).
template <class S> struct Frames {
    static constexpr int kType = sizeof(S) == 1 ? CV_8UC3 : CV_16UC3;
    FramePool ours{RowStrideOf<S>(kW, 3) * kH * sizeof(S), 3, sizeof(S) == 1 ? 0xFF : 0x0F, true};
    FramePool twin{RowStrideOf<S>(kW, 3) * kH * sizeof(S), 3, sizeof(S) == 1 ? 0xFF : 0x0F, true};
    cv::Mat nextTwin() { return cv::Mat(kH, kW, kType, twin.next(), RowStrideOf<S>(kW, 3) * sizeof(S)); }
};

// A row of ours run(frame) in place on S samples beside twin(image) in place on the same frames, on `threads`
// threads each, checked by InPlaceCheck.
template <class S, class Run, class Twin>
void InPlacePair(benchmark::State& st, int threads, Run run, Twin twin) {
    Frames<S> f;
    const auto ours = [&run](std::uint8_t* frame) { run(reinterpret_cast<S*>(frame)); };
    const lvxbench::RowCheck check = InPlaceCheck(f.ours, &f.twin, ours);
    Pair(
        st, threads, [&] { ours(f.ours.next()); }, [&] { twin(f.nextTwin()); }, check);
}

void BM_ColorMatrixByte(benchmark::State& st) {
    auto t = BuildColorTables(20, 150, kUser, 255, 256);
    const cv::Mat m = TwinMatrix(*t);
    InPlacePair<std::uint8_t>(
        st, 1, [&](std::uint8_t* frame) { ColorMatrixByte(*t, kW, kH, frame, 8, 3, true); },
        [&](cv::Mat img) { cv::transform(img, img, m); });
}
BENCHMARK(BM_ColorMatrixByte)->Unit(benchmark::kMillisecond);

void BM_ColorMatrixUshort(benchmark::State& st) {
    auto t = BuildColorTables(20, 150, kUser, 4095, 65536);
    const cv::Mat m = TwinMatrix(*t);
    InPlacePair<std::uint16_t>(
        st, 1, [&](std::uint16_t* frame) { ColorMatrixUshort(*t, kW, kH, frame, 12, 3, true); },
        [&](cv::Mat img) { cv::transform(img, img, m); });
}
BENCHMARK(BM_ColorMatrixUshort)->Unit(benchmark::kMillisecond);

void BM_ColorMatrixLutByte(benchmark::State& st) {
    auto t = BuildColorTables(20, 150, kUser, 255, 256);
    const cv::Mat m = TwinMatrix(*t);
    std::vector<std::uint8_t> lut(256);
    CalcToneCurveLut(lut.data(), 8, 20, 5, 80, nullptr);
    const cv::Mat table(1, 256, CV_8U, lut.data());
    InPlacePair<std::uint8_t>(
        st, 1, [&](std::uint8_t* frame) { ColorMatrixLutByte(lut.data(), *t, kW, kH, frame, 8, 3, true); },
        [&](cv::Mat img) {
            cv::transform(img, img, m);
            cv::LUT(img, table, img);
        });
}
BENCHMARK(BM_ColorMatrixLutByte)->Unit(benchmark::kMillisecond);

void BM_ToneLutByte(benchmark::State& st) {
    std::vector<std::uint8_t> lut(256);
    CalcToneCurveLut(lut.data(), 8, 20, 5, 80, nullptr);
    const cv::Mat table(1, 256, CV_8U, lut.data());
    InPlacePair<std::uint8_t>(
        st, 1, [&](std::uint8_t* frame) { ToneLutByte(lut.data(), kW, kH, frame, 3); },
        [&](cv::Mat img) { cv::LUT(img, table, img); });
}
BENCHMARK(BM_ToneLutByte)->Unit(benchmark::kMillisecond);

void BM_LevelStageByte(benchmark::State& st) {
    const std::uint8_t low[4] = {10, 0, 30, 5}, high[4] = {200, 255, 250, 128};
    auto levels = BuildLevelLuts<std::uint8_t>(low, high, 8);
    cv::Mat table(1, 256, CV_8UC3);
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c)
            table.at<cv::Vec3b>(i)[c] = levels->lut[c][i];
    InPlacePair<std::uint8_t>(
        st, 1, [&](std::uint8_t* frame) { LevelStageByte(false, *levels, kW, kH, frame, 3); },
        [&](cv::Mat img) { cv::LUT(img, table, img); });
}
BENCHMARK(BM_LevelStageByte)->Unit(benchmark::kMillisecond);

void BM_ToneCurveStageByte(benchmark::State& st) {
    const std::uint8_t* curve = FixedToneCurve8();
    const cv::Mat table(1, 256, CV_8U, const_cast<std::uint8_t*>(curve));
    InPlacePair<std::uint8_t>(
        st, 1, [&](std::uint8_t* frame) { ToneCurveStageByte(curve, 256, kW, kH, frame, 3); },
        [&](cv::Mat img) { cv::LUT(img, table, img); });
}
BENCHMARK(BM_ToneCurveStageByte)->Unit(benchmark::kMillisecond);

// No OpenCV function looks 16-bit samples up in a table.
void BM_ToneLutUshort(benchmark::State& st) {
    std::vector<std::uint16_t> lut(65536);
    CalcToneCurveLut(lut.data(), 12, 20, 5, 80, nullptr);
    Frames<std::uint16_t> f;
    const auto run = [&lut](std::uint8_t* frame) {
        ToneLutUshort(lut.data(), kW, kH, reinterpret_cast<std::uint16_t*>(frame), 3);
    };
    lvxbench::Alone(
        st, [&] { run(f.ours.next()); }, InPlaceCheck(f.ours, nullptr, run));
}
BENCHMARK(BM_ToneLutUshort)->Unit(benchmark::kMillisecond);

// OpenCV's chain for the band pass. Vignetting: each output sample is a fixed affine mix of R, G and B plus
// the pixel's gain times one more affine mix, so the twin forms both in float with cv::transform, multiplies
// the second by a per-pixel gain map (built once from our tables, as the twin's matrix is), adds and converts
// back with saturation. Then cv::transform and cv::LUT; the histogram as cv::calcHist of the grey image
// (cv::cvtColor) and of each colour plane.
struct BandPassTwin {
    cv::Mat gainMap, mixA, mixY, m, table;
    cv::Mat f, base, y, y3, gray, hist;

    BandPassTwin(const PLContext8& ctx) {
        const PLVignetTables& v = *ctx.tables.vignet;
        gainMap.create(kH, kW, CV_32F);
        for (int r = 0; r < kH; ++r)
            for (int x = 0; x < kW; ++x) {
                const std::int32_t d = v.map[static_cast<std::size_t>(std::min(r, v.height - 1)) * v.width +
                                             static_cast<std::size_t>(std::min(x, v.width - 1))];
                gainMap.at<float>(r, x) = static_cast<float>(v.gain[std::min<std::size_t>(
                    static_cast<std::size_t>(std::max(d, 0)), v.gain.size() - 1)]);
            }
        // Rows and columns in memory order (B, G, R), the last column the constant.
        mixA = (cv::Mat_<float>(3, 4) << 0.88595f, -0.58701f, -0.29895f, -18.635f, -0.11403f, 0.41304f,
                -0.299f, -18.639f, -0.11395f, -0.58701f, 0.70096f, -18.634f);
        mixY = (cv::Mat_<float>(1, 4) << 0.11399476f, 0.58697404f, 0.29901792f, 18.6304f);
        m = TwinMatrix(*ctx.tables.color);
        table = cv::Mat(1, 256, CV_8U, const_cast<std::uint8_t*>(ctx.tables.tone->lut.data()));
    }
    void run(cv::Mat img) {
        img.convertTo(f, CV_32FC3);
        cv::transform(f, base, mixA);
        cv::transform(f, y, mixY);
        cv::multiply(y, gainMap, y);
        cv::merge(std::vector<cv::Mat>{y, y, y}, y3);
        cv::add(base, y3, base);
        base.convertTo(img, CV_8UC3);
        cv::transform(img, img, m);
        cv::LUT(img, table, img);
        cv::cvtColor(img, gray, cv::COLOR_BGR2GRAY);
        const int size = 256;
        const float range[] = {0, 256};
        const float* ranges[] = {range};
        for (int c = 0; c < 4; ++c) {
            const int channel = c < 3 ? c : 0;
            cv::calcHist(c < 3 ? &img : &gray, 1, &channel, cv::Mat(), hist, 1, &size, ranges);
        }
    }
};

// The whole band pass (vignetting, colour matrix with hue and saturation, tone LUT, histogram) with n band
// workers, so n + 1 threads, beside OpenCV's chain for the same jobs on n + 1 threads. The plain image of a
// frame is the same pass run with our plain code.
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
    BandPassTwin twin(*ctx);
    InPlacePair<std::uint8_t>(
        st, workers + 1,
        [&](std::uint8_t* frame) {
            PL_BeginFrame(ctx);
            ctx->histogramWanted = 1;
            PL_ProcessBands(ctx, frame, kW, kH);
        },
        [&](cv::Mat img) { twin.run(img); });
    PL_Fini(ctx);
}
BENCHMARK(BM_BandPass)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

LVX_BENCH_MAIN("3840x2160 band stages")
