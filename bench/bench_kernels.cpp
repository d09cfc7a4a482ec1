// Image kernels on 3840 x 2160 frames, each beside the OpenCV function that does the same job on the same
// layout, in place where ours works in place, at one thread on both sides, timed alternately in one loop
// (bench_pair.h). The table at the end gives ours, OpenCV's and the ratio OpenCV / ours (above 1: ours is
// faster).
#include "bench/bench_pair.h"

#include "kernels/binning/software_binning.h"
#include "kernels/color/format_convert.h"
#include "kernels/common/row_stride.h"
#include "kernels/geometry/flip_rotate.h"
#include "kernels/simd/pixel_kernels.h"
#include "kernels/usm/gauss_blur.h"
#include "kernels/usm/unsharp_mask.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstring>

namespace {

using lvxbench::FramePool;
using lvxbench::Pair;

constexpr int kW = 3840, kH = 2160;

cv::Mat View(std::uint8_t* p, int type, std::size_t strideBytes) {
    return cv::Mat(kH, kW, type, p, strideBytes);
}

// Radii of the own blur's benchmarks: every small one, then a spread up to the largest the unsharp mask asks
// for.
void OwnBlurRadii(benchmark::internal::Benchmark* b) {
    b->DenseRange(0, 5)->Arg(8)->Arg(12)->Arg(16)->Arg(24)->Arg(32);
}

// The own blur at every radius the unsharp mask can ask for (kernel 2r + 1) beside OpenCV's Gaussian blur of
// the same kernel size.
void BM_GaussBlurOwn8C3(benchmark::State& st) {
    const int r = static_cast<int>(st.range(0));
    const std::size_t stride = RowStrideByte(kW * 3);
    FramePool src(stride * kH, 1), srcCv(stride * kH, 1);
    plat::AlignedBuffer dst, work, dstCv;
    dst.allocate(stride * kH);
    work.allocate(stride * kH);
    dstCv.allocate(stride * kH);
    Pair(
        st, 1, [&] { GaussBlurColorByte(src.next(), dst.data(), work.data(), 3, kW, kH, 2 * r + 1); },
        [&] {
            cv::Mat d = View(dstCv.data(), CV_8UC3, stride);
            cv::GaussianBlur(View(srcCv.next(), CV_8UC3, stride), d, cv::Size(2 * r + 1, 2 * r + 1), 0, 0,
                             cv::BORDER_REPLICATE);
        });
}
BENCHMARK(BM_GaussBlurOwn8C3)->Apply(OwnBlurRadii)->Unit(benchmark::kMillisecond);

void BM_GaussBlurOwn16C1(benchmark::State& st) {
    const int r = static_cast<int>(st.range(0));
    const std::size_t stride = RowStrideUshort(kW);
    FramePool src(stride * kH * 2, 1, 0x0F), srcCv(stride * kH * 2, 1, 0x0F);
    plat::AlignedBuffer dst, work, dstCv;
    dst.allocate(stride * kH * 2);
    work.allocate(stride * kH * 2);
    dstCv.allocate(stride * kH * 2);
    Pair(
        st, 1,
        [&] {
            GaussBlurGrayUshort(src.nextAs<std::uint16_t>(), dst.as<std::uint16_t>(),
                                work.as<std::uint16_t>(), 1, kW, kH, 2 * r + 1);
        },
        [&] {
            cv::Mat d = View(dstCv.data(), CV_16UC1, stride * 2);
            cv::GaussianBlur(View(srcCv.next(), CV_16UC1, stride * 2), d, cv::Size(2 * r + 1, 2 * r + 1), 0,
                             0, cv::BORDER_REPLICATE);
        });
}
BENCHMARK(BM_GaussBlurOwn16C1)->Apply(OwnBlurRadii)->Unit(benchmark::kMillisecond);

void BM_GaussBlurIpp8C3(benchmark::State& st) {
    const int r = static_cast<int>(st.range(0));
    const std::size_t stride = RowStrideByte(kW * 3);
    FramePool src(stride * kH, 1), srcCv(stride * kH, 1);
    plat::AlignedBuffer dst, dstCv;
    dst.allocate(stride * kH);
    dstCv.allocate(stride * kH);
    UsmWorkspace ws;
    UsmInitGaussByte(ws, 3, r, kW, kH, kW, kH);
    const double sigma = 0.8 + 0.3 * (r - 1);
    Pair(
        st, 1,
        [&] {
            GaussBlurIppByte(src.next(), dst.data(), ws.ippWork.data(), ws.ippSpec.data(), nullptr, nullptr,
                             3, kW, kH);
        },
        [&] {
            cv::Mat d = View(dstCv.data(), CV_8UC3, stride);
            cv::GaussianBlur(View(srcCv.next(), CV_8UC3, stride), d, cv::Size(2 * r + 1, 2 * r + 1), sigma,
                             sigma, cv::BORDER_REPLICATE);
        });
}
BENCHMARK(BM_GaussBlurIpp8C3)->Arg(2)->Arg(5)->Unit(benchmark::kMillisecond);

// The unsharp-mask stage in place beside OpenCV's blur and weighted sum written back into the frame.
void BM_UnsharpMask8C3(benchmark::State& st) {
    const std::size_t stride = RowStrideByte(kW * 3);
    FramePool frames(stride * kH, 1), framesCv(stride * kH, 1);
    UsmWorkspace ws;
    cv::Mat blur;
    Pair(
        st, 1, [&] { UsmStageByte(ws, frames.next(), kW, kH, kW, kH, 3, 100, 2, 0, false, true); },
        [&] {
            cv::Mat f = View(framesCv.next(), CV_8UC3, stride);
            cv::GaussianBlur(f, blur, cv::Size(5, 5), 0, 0, cv::BORDER_REPLICATE);
            cv::addWeighted(f, 2.0, blur, -1.0, 0, f);
        });
}
BENCHMARK(BM_UnsharpMask8C3)->Unit(benchmark::kMillisecond);

// Flips in place on both sides.
void BM_FlipByte(benchmark::State& st) {
    const auto dir = static_cast<std::uint8_t>(st.range(0));
    const auto spp = static_cast<std::uint8_t>(st.range(1));
    const std::size_t stride = RowStrideByte(std::size_t{kW} * spp);
    FramePool frames(stride * kH, 1), framesCv(stride * kH, 1);
    const int code = dir == 1 ? 1 : (dir == 2 ? 0 : -1);
    Pair(
        st, 1, [&] { FlipByte(dir, kW, kH, frames.next(), spp, false); },
        [&] {
            cv::Mat f = View(framesCv.next(), CV_8UC(spp), stride);
            cv::flip(f, f, code);
        });
}
BENCHMARK(BM_FlipByte)
    ->ArgNames({"dir", "spp"})
    ->Args({1, 3})
    ->Args({2, 3})
    ->Args({3, 3})
    ->Args({1, 1})
    ->Args({1, 4})
    ->Unit(benchmark::kMillisecond);

// Ours turns the frame through its scratch buffer; OpenCV writes a new matrix.
void BM_Rotate90Byte(benchmark::State& st) {
    const auto spp = static_cast<std::uint8_t>(st.range(0));
    const std::size_t bytes = RotateScratchBytes(kW, kH, spp, 1);
    FramePool frames(bytes, 1), framesCv(bytes, 1);
    RotateScratch scratch;
    AllocRotateBufferByte(scratch, kW, kH, kW, kH, spp);
    // Every frame of the pool is turned in turn: the sizes swap once per round of the pool.
    std::vector<std::pair<int, int>> sizes(frames.size(), {kW, kH});
    std::size_t i = 0;
    cv::Mat d;
    Pair(
        st, 1,
        [&] {
            auto& [w, h] = sizes[i % sizes.size()];
            Rotate90Byte(frames.at(i++), scratch, w, h, spp, bytes);
            std::swap(w, h);
        },
        [&] {
            cv::rotate(View(framesCv.next(), CV_8UC(spp), RowStrideByte(std::size_t{kW} * spp)), d,
                       cv::ROTATE_90_CLOCKWISE);
        });
}
BENCHMARK(BM_Rotate90Byte)->Arg(1)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);

// Half a turn in place on both sides (OpenCV's half turn is its flip around both axes).
void BM_Rotate180Byte(benchmark::State& st) {
    const std::size_t stride = RowStrideByte(kW * 3);
    FramePool frames(stride * kH, 1), framesCv(stride * kH, 1);
    Pair(
        st, 1, [&] { Rotate180Byte(frames.next(), kW, kH, 3); },
        [&] {
            cv::Mat f = View(framesCv.next(), CV_8UC3, stride);
            cv::rotate(f, f, cv::ROTATE_180);
        });
}
BENCHMARK(BM_Rotate180Byte)->Unit(benchmark::kMillisecond);

// Binning in place (ours) beside OpenCV's area resize into a new matrix.
void BM_Bin2AvgByte(benchmark::State& st) {
    const bool bayer = st.range(0) != 0;
    FramePool frames(std::size_t{kW} * kH, 1), framesCv(std::size_t{kW} * kH, 1);
    cv::Mat d;
    // The work does not depend on the values, so the frames are binned again and again.
    Pair(
        st, 1, [&] { Bin2AvgByte(frames.next(), kW, kH, 0, bayer ? 1 : 0); },
        [&] {
            cv::resize(cv::Mat(kH, kW, CV_8UC1, framesCv.next()), d, cv::Size(kW / 2, kH / 2), 0, 0,
                       cv::INTER_AREA);
        });
}
BENCHMARK(BM_Bin2AvgByte)->ArgName("bayer")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Bin2AvgUshort(benchmark::State& st) {
    FramePool frames(std::size_t{kW} * kH * 2, 1, 0x0F), framesCv(std::size_t{kW} * kH * 2, 1, 0x0F);
    cv::Mat d;
    Pair(
        st, 1, [&] { Bin2AvgUshort(frames.nextAs<std::uint16_t>(), kW, kH, 0, 0); },
        [&] {
            cv::resize(cv::Mat(kH, kW, CV_16UC1, framesCv.next()), d, cv::Size(kW / 2, kH / 2), 0, 0,
                       cv::INTER_AREA);
        });
}
BENCHMARK(BM_Bin2AvgUshort)->Unit(benchmark::kMillisecond);

void BM_Bin4SumUshort(benchmark::State& st) {
    FramePool frames(std::size_t{kW} * kH * 2, 1, 0x0F);
    lvxbench::Alone(st, [&] { Bin4SumUshort(frames.nextAs<std::uint16_t>(), kW, kH, 12, 1); });
}
BENCHMARK(BM_Bin4SumUshort)->Unit(benchmark::kMillisecond);

// The negative in place beside OpenCV's bitwise NOT in place (255 - v is NOT v on bytes).
void BM_NegativeByte(benchmark::State& st) {
    const std::size_t stride = RowStrideByte(kW * 3);
    FramePool frames(stride * kH, 1), framesCv(stride * kH, 1);
    Pair(
        st, 1, [&] { SimdNegativeByteAvx2(frames.next(), kW, kH, 3); },
        [&] {
            cv::Mat f = View(framesCv.next(), CV_8UC3, stride);
            cv::bitwise_not(f, f);
        });
}
BENCHMARK(BM_NegativeByte)->Unit(benchmark::kMillisecond);

void BM_SubtractConstByte(benchmark::State& st) {
    FramePool frames(std::size_t{kW} * kH, 1), framesCv(std::size_t{kW} * kH, 1);
    Pair(
        st, 1, [&] { SimdSubtractConstByte(kW, kH, frames.next(), 12); },
        [&] {
            cv::Mat f(kH, kW, CV_8UC1, framesCv.next());
            cv::subtract(f, cv::Scalar(12), f);
        });
}
BENCHMARK(BM_SubtractConstByte)->Unit(benchmark::kMillisecond);

void BM_ClampUshort(benchmark::State& st) {
    FramePool frames(std::size_t{kW} * kH * 2 * 3, 1), framesCv(std::size_t{kW} * kH * 2 * 3, 1);
    Pair(
        st, 1, [&] { SimdClampUshortAvx2(frames.nextAs<std::uint16_t>(), kW, kH, 3, 12); },
        [&] {
            cv::Mat f(kH, kW, CV_16UC3, framesCv.next());
            cv::min(f, cv::Scalar::all(4095), f);
        });
}
BENCHMARK(BM_ClampUshort)->Unit(benchmark::kMillisecond);

// 12-bit samples to bytes: ours shifts right by 4; OpenCV's conversion with scale 1/16 and offset -0.49
// rounds to the same integers (floor(v / 16) for every v), checked once before timing.
void BM_ShiftToByte(benchmark::State& st) {
    FramePool src(std::size_t{kW} * kH * 2 * 3, 1, 0x0F), srcCv(std::size_t{kW} * kH * 2 * 3, 1, 0x0F);
    plat::AlignedBuffer dst, dstCv;
    dst.allocate(std::size_t{kW} * kH * 3);
    dstCv.allocate(std::size_t{kW} * kH * 3);
    auto ours = [&](std::uint8_t* s) {
        SimdShiftToByte(reinterpret_cast<std::uint16_t*>(s), dst.data(), kW, kH, 3, 12);
    };
    auto twin = [&](std::uint8_t* s) {
        cv::Mat d(kH, kW, CV_8UC3, dstCv.data());
        cv::Mat(kH, kW, CV_16UC3, s).convertTo(d, CV_8U, 1.0 / 16, -0.49);
    };
    ours(src.at(0));
    twin(src.at(0));
    if (std::memcmp(dst.data(), dstCv.data(), std::size_t{kW} * kH * 3) != 0) {
        lvxbench::Fail(st, "OpenCV's conversion differs from the shift");
        return;
    }
    Pair(
        st, 1, [&] { ours(src.next()); }, [&] { twin(srcCv.next()); });
}
BENCHMARK(BM_ShiftToByte)->Unit(benchmark::kMillisecond);

void BM_UyvyToRgb24(benchmark::State& st) {
    FramePool src(std::size_t{kW} * kH * 2, 1), srcCv(std::size_t{kW} * kH * 2, 1);
    plat::AlignedBuffer dst, dstCv;
    dst.allocate(std::size_t{kW} * kH * 3);
    dstCv.allocate(std::size_t{kW} * kH * 3);
    Pair(
        st, 1, [&] { UyvyToRgb24(src.next(), dst.data(), kW, kH, true); },
        [&] {
            cv::Mat d(kH, kW, CV_8UC3, dstCv.data());
            cv::cvtColor(cv::Mat(kH, kW, CV_8UC2, srcCv.next()), d, cv::COLOR_YUV2BGR_UYVY);
        });
}
BENCHMARK(BM_UyvyToRgb24)->Unit(benchmark::kMillisecond);

} // namespace

LVX_BENCH_MAIN("3840x2160, one thread")
