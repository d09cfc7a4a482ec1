// Image kernels on a 3840 x 2160 frame, single-threaded, each beside the OpenCV function that does the
// same job when OpenCV is present. Counters: ours_ms and opencv_ms per call, and ratio = opencv / ours
// (above 1: ours is faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "core/runtime/cpu_features.h"
#include "kernels/binning/software_binning.h"
#include "kernels/color/format_convert.h"
#include "kernels/common/aligned_buffer.h"
#include "kernels/common/row_stride.h"
#include "kernels/geometry/flip_rotate.h"
#include "kernels/simd/pixel_kernels.h"
#include "kernels/usm/gauss_blur.h"
#include "kernels/usm/unsharp_mask.h"

#ifdef LUMIVEX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kW = 3840, kH = 2160;

AlignedBuffer RandomFrame(std::size_t bytes, unsigned seed, std::uint32_t mask = 0xFF) {
    AlignedBuffer b;
    b.allocate(bytes);
    std::mt19937 rng(seed);
    for (std::size_t i = 0; i < bytes; ++i)
        b.data()[i] = static_cast<std::uint8_t>(rng() & mask);
    return b;
}

struct Setup {
    Setup() {
        DetectCpuFeatures();
#ifdef LUMIVEX_HAVE_OPENCV
        cv::setNumThreads(1);
#endif
    }
};
const Setup g_setup;

using Clock = std::chrono::steady_clock;

// Runs ours in the benchmark loop, then the twin as many times, and reports both and their ratio.
template <class Ours, class Twin> void Pair(benchmark::State& st, Ours ours, Twin twin, bool haveTwin) {
    ours(); // warm up
    const auto t0 = Clock::now();
    for (auto _ : st) {
        ours();
        benchmark::ClobberMemory();
    }
    const double oursMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() /
                          static_cast<double>(st.iterations());
    st.counters["ours_ms"] = oursMs;
    if (!haveTwin) return;
    twin();
    const std::int64_t reps = st.iterations() < 3 ? 3 : st.iterations();
    const auto t1 = Clock::now();
    for (std::int64_t i = 0; i < reps; ++i) {
        twin();
        benchmark::ClobberMemory();
    }
    const double cvMs =
        std::chrono::duration<double, std::milli>(Clock::now() - t1).count() / static_cast<double>(reps);
    st.counters["opencv_ms"] = cvMs;
    st.counters["ratio"] = cvMs / oursMs;
}

#ifdef LUMIVEX_HAVE_OPENCV
constexpr bool kCv = true;
// A matrix over our padded frame (4K rows of 3 samples need no padding).
cv::Mat View(AlignedBuffer& b, int type, std::size_t stride) {
    return cv::Mat(kH, kW, type, b.data(), stride);
}
#else
constexpr bool kCv = false;
#endif

void BM_GaussBlurOwn8C3(benchmark::State& st) {
    const int r = static_cast<int>(st.range(0));
    const std::size_t stride = RowStrideByte(kW * 3);
    auto src = RandomFrame(stride * kH, 1), dst = RandomFrame(stride * kH, 2),
         work = RandomFrame(stride * kH, 3);
#ifdef LUMIVEX_HAVE_OPENCV
    cv::Mat s = View(src, CV_8UC3, stride), d;
    auto twin = [&] { cv::GaussianBlur(s, d, cv::Size(2 * r + 1, 2 * r + 1), 0, 0, cv::BORDER_REPLICATE); };
#else
    auto twin = [] {};
#endif
    Pair(
        st, [&] { GaussBlurColorByte(src.data(), dst.data(), work.data(), 3, kW, kH, 2 * r + 1); }, twin,
        kCv);
}
BENCHMARK(BM_GaussBlurOwn8C3)->Arg(1)->Arg(2)->Arg(3)->Arg(5)->Unit(benchmark::kMillisecond);

void BM_GaussBlurOwn16C1(benchmark::State& st) {
    const std::size_t stride = RowStrideUshort(kW);
    auto src = RandomFrame(stride * kH * 2, 1, 0x0F), dst = RandomFrame(stride * kH * 2, 2),
         work = RandomFrame(stride * kH * 2, 3);
#ifdef LUMIVEX_HAVE_OPENCV
    cv::Mat s = View(src, CV_16UC1, stride * 2), d;
    auto twin = [&] { cv::GaussianBlur(s, d, cv::Size(5, 5), 0, 0, cv::BORDER_REPLICATE); };
#else
    auto twin = [] {};
#endif
    Pair(
        st,
        [&] {
            GaussBlurGrayUshort(src.as<std::uint16_t>(), dst.as<std::uint16_t>(), work.as<std::uint16_t>(), 1,
                                kW, kH, 5);
        },
        twin, kCv);
}
BENCHMARK(BM_GaussBlurOwn16C1)->Unit(benchmark::kMillisecond);

void BM_GaussBlurIpp8C3(benchmark::State& st) {
    const int r = static_cast<int>(st.range(0));
    const std::size_t stride = RowStrideByte(kW * 3);
    auto src = RandomFrame(stride * kH, 1), dst = RandomFrame(stride * kH, 2);
    UsmWorkspace ws;
    UsmInitGaussByte(ws, 3, r, kW, kH, kW, kH);
#ifdef LUMIVEX_HAVE_OPENCV
    cv::Mat s = View(src, CV_8UC3, stride), d;
    const double sigma = 0.8 + 0.3 * (r - 1);
    auto twin = [&] {
        cv::GaussianBlur(s, d, cv::Size(2 * r + 1, 2 * r + 1), sigma, sigma, cv::BORDER_REPLICATE);
    };
#else
    auto twin = [] {};
#endif
    Pair(
        st,
        [&] {
            GaussBlurIppByte(src.data(), dst.data(), ws.ippWork.data(), ws.ippSpec.data(), nullptr, nullptr,
                             3, kW, kH);
        },
        twin, kCv);
}
BENCHMARK(BM_GaussBlurIpp8C3)->Arg(2)->Arg(5)->Unit(benchmark::kMillisecond);

void BM_UnsharpMask8C3(benchmark::State& st) {
    const std::size_t stride = RowStrideByte(kW * 3);
    auto frame = RandomFrame(stride * kH, 1);
    UsmWorkspace ws;
#ifdef LUMIVEX_HAVE_OPENCV
    cv::Mat f = View(frame, CV_8UC3, stride), blur, out;
    // The same job in OpenCV: blur, then frame + (frame - blur) * amount (no threshold).
    auto twin = [&] {
        cv::GaussianBlur(f, blur, cv::Size(5, 5), 0, 0, cv::BORDER_REPLICATE);
        cv::addWeighted(f, 2.0, blur, -1.0, 0, out);
    };
#else
    auto twin = [] {};
#endif
    Pair(
        st, [&] { UsmStageByte(ws, frame.data(), kW, kH, kW, kH, 3, 100, 2, 0, false, true); }, twin, kCv);
}
BENCHMARK(BM_UnsharpMask8C3)->Unit(benchmark::kMillisecond);

void BM_FlipByte(benchmark::State& st) {
    const auto dir = static_cast<std::uint8_t>(st.range(0));
    const auto spp = static_cast<std::uint8_t>(st.range(1));
    const std::size_t stride = RowStrideByte(std::size_t{kW} * spp);
    auto frame = RandomFrame(stride * kH, 1);
#ifdef LUMIVEX_HAVE_OPENCV
    cv::Mat f = View(frame, CV_8UC(spp), stride), d;
    const int code = dir == 1 ? 1 : (dir == 2 ? 0 : -1);
    auto twin = [&] { cv::flip(f, d, code); };
#else
    auto twin = [] {};
#endif
    Pair(
        st, [&] { FlipByte(dir, kW, kH, frame.data(), spp, false); }, twin, kCv);
}
BENCHMARK(BM_FlipByte)
    ->ArgNames({"dir", "spp"})
    ->Args({1, 3})
    ->Args({2, 3})
    ->Args({3, 3})
    ->Args({1, 1})
    ->Args({1, 4})
    ->Unit(benchmark::kMillisecond);

void BM_Rotate90Byte(benchmark::State& st) {
    const auto spp = static_cast<std::uint8_t>(st.range(0));
    const std::size_t bytes = RotateScratchBytes(kW, kH, spp, 1);
    auto frame = RandomFrame(bytes, 1);
    RotateScratch scratch;
    AllocRotateBufferByte(scratch, kW, kH, kW, kH, spp);
    int w = kW, h = kH;
#ifdef LUMIVEX_HAVE_OPENCV
    cv::Mat f = View(frame, CV_8UC(spp), RowStrideByte(std::size_t{kW} * spp)), d;
    auto twin = [&] { cv::rotate(f, d, cv::ROTATE_90_CLOCKWISE); };
#else
    auto twin = [] {};
#endif
    Pair(
        st,
        [&] {
            Rotate90Byte(frame.data(), scratch, w, h, spp, bytes);
            std::swap(w, h);
        },
        twin, kCv);
}
BENCHMARK(BM_Rotate90Byte)->Arg(1)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_Rotate180Byte(benchmark::State& st) {
    const std::size_t stride = RowStrideByte(kW * 3);
    auto frame = RandomFrame(stride * kH, 1);
#ifdef LUMIVEX_HAVE_OPENCV
    cv::Mat f = View(frame, CV_8UC3, stride), d;
    auto twin = [&] { cv::rotate(f, d, cv::ROTATE_180); };
#else
    auto twin = [] {};
#endif
    Pair(
        st, [&] { Rotate180Byte(frame.data(), kW, kH, 3); }, twin, kCv);
}
BENCHMARK(BM_Rotate180Byte)->Unit(benchmark::kMillisecond);

void BM_Bin2AvgByte(benchmark::State& st) {
    const bool bayer = st.range(0) != 0;
    auto frame = RandomFrame(std::size_t{kW} * kH, 1);
    auto work = RandomFrame(std::size_t{kW} * kH, 1);
#ifdef LUMIVEX_HAVE_OPENCV
    cv::Mat f(kH, kW, CV_8UC1, frame.data()), d;
    auto twin = [&] { cv::resize(f, d, cv::Size(kW / 2, kH / 2), 0, 0, cv::INTER_AREA); };
#else
    auto twin = [] {};
#endif
    // In place over the same buffer every time: the work does not depend on the values.
    Pair(
        st, [&] { Bin2AvgByte(work.data(), kW, kH, 0, bayer ? 1 : 0); }, twin, kCv);
}
BENCHMARK(BM_Bin2AvgByte)->ArgName("bayer")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Bin2AvgUshort(benchmark::State& st) {
    auto frame = RandomFrame(std::size_t{kW} * kH * 2, 1, 0x0F);
#ifdef LUMIVEX_HAVE_OPENCV
    cv::Mat f(kH, kW, CV_16UC1, frame.data()), d;
    auto twin = [&] { cv::resize(f, d, cv::Size(kW / 2, kH / 2), 0, 0, cv::INTER_AREA); };
#else
    auto twin = [] {};
#endif
    auto work = RandomFrame(std::size_t{kW} * kH * 2, 1, 0x0F);
    Pair(
        st, [&] { Bin2AvgUshort(work.as<std::uint16_t>(), kW, kH, 0, 0); }, twin, kCv);
}
BENCHMARK(BM_Bin2AvgUshort)->Unit(benchmark::kMillisecond);

void BM_Bin4SumUshort(benchmark::State& st) {
    auto work = RandomFrame(std::size_t{kW} * kH * 2, 1, 0x0F);
    Pair(
        st, [&] { Bin4SumUshort(work.as<std::uint16_t>(), kW, kH, 12, 1); }, [] {}, false);
}
BENCHMARK(BM_Bin4SumUshort)->Unit(benchmark::kMillisecond);

void BM_NegativeByteVsLut(benchmark::State& st) {
    const std::size_t stride = RowStrideByte(kW * 3);
    auto frame = RandomFrame(stride * kH, 1);
#ifdef LUMIVEX_HAVE_OPENCV
    cv::Mat f = View(frame, CV_8UC3, stride), d;
    cv::Mat lut(1, 256, CV_8U);
    for (int i = 0; i < 256; ++i)
        lut.at<std::uint8_t>(i) = static_cast<std::uint8_t>(255 - i);
    auto twin = [&] { cv::LUT(f, lut, d); };
#else
    auto twin = [] {};
#endif
    Pair(
        st, [&] { SimdNegativeByteAvx2(frame.data(), kW, kH, 3); }, twin, kCv);
}
BENCHMARK(BM_NegativeByteVsLut)->Unit(benchmark::kMillisecond);

void BM_SubtractConstByte(benchmark::State& st) {
    auto frame = RandomFrame(std::size_t{kW} * kH, 1);
#ifdef LUMIVEX_HAVE_OPENCV
    cv::Mat f(kH, kW, CV_8UC1, frame.data()), d;
    auto twin = [&] { cv::subtract(f, cv::Scalar(12), d); };
#else
    auto twin = [] {};
#endif
    Pair(
        st, [&] { SimdSubtractConstByte(kW, kH, frame.data(), 12); }, twin, kCv);
}
BENCHMARK(BM_SubtractConstByte)->Unit(benchmark::kMillisecond);

void BM_ClampUshort(benchmark::State& st) {
    auto frame = RandomFrame(std::size_t{kW} * kH * 2 * 3, 1);
#ifdef LUMIVEX_HAVE_OPENCV
    cv::Mat f(kH, kW, CV_16UC3, frame.data()), d;
    auto twin = [&] { cv::min(f, cv::Scalar::all(4095), d); };
#else
    auto twin = [] {};
#endif
    Pair(
        st, [&] { SimdClampUshortAvx2(frame.as<std::uint16_t>(), kW, kH, 3, 12); }, twin, kCv);
}
BENCHMARK(BM_ClampUshort)->Unit(benchmark::kMillisecond);

void BM_ShiftToByte(benchmark::State& st) {
    auto src = RandomFrame(std::size_t{kW} * kH * 2 * 3, 1);
    auto dst = RandomFrame(std::size_t{kW} * kH * 3, 2);
#ifdef LUMIVEX_HAVE_OPENCV
    cv::Mat s(kH, kW, CV_16UC3, src.data()), d;
    // convertTo rounds where the kernel truncates; the closest same-size job.
    auto twin = [&] { s.convertTo(d, CV_8U, 1.0 / 16); };
#else
    auto twin = [] {};
#endif
    Pair(
        st, [&] { SimdShiftToByte(src.as<std::uint16_t>(), dst.data(), kW, kH, 3, 12); }, twin, kCv);
}
BENCHMARK(BM_ShiftToByte)->Unit(benchmark::kMillisecond);

void BM_UyvyToRgb24(benchmark::State& st) {
    auto src = RandomFrame(std::size_t{kW} * kH * 2, 1);
    auto dst = RandomFrame(std::size_t{kW} * kH * 3, 2);
#ifdef LUMIVEX_HAVE_OPENCV
    cv::Mat s(kH, kW, CV_8UC2, src.data()), d;
    auto twin = [&] { cv::cvtColor(s, d, cv::COLOR_YUV2BGR_UYVY); };
#else
    auto twin = [] {};
#endif
    Pair(
        st, [&] { UyvyToRgb24(src.data(), dst.data(), kW, kH, true); }, twin, kCv);
}
BENCHMARK(BM_UyvyToRgb24)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
