// Image kernels on 3840 x 2160 frames, each beside the OpenCV function that does the same job on the same
// layout, in place where ours works in place, at one thread on both sides, timed alternately in one loop
// (bench_pair.h). The table at the end gives ours, OpenCV's and the ratio OpenCV / ours (above 1: ours is
// faster). Every row's last output must be our plain code's image of its frame, or the row fails and so does
// the program.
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

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

using lvxbench::FramePool;
using lvxbench::InPlaceCheck;
using lvxbench::Pair;
using lvxbench::RowCheck;

constexpr int kW = 3840, kH = 2160;

// The check of a row whose kernel run(frame, out) writes `outBytes` bytes into `out` (all of them) from the
// frames of `pool`, ours's side: the buffer spoiled before every call, and after the timed calls our plain
// code's image of the last frame beside it.
template <class Run> RowCheck OutputCheck(FramePool& pool, std::uint8_t* out, std::size_t outBytes, Run run) {
    RowCheck c;
    c.beforeOurs = [out, outBytes] { lvxbench::Spoil(out, outBytes); };
    c.last = [&pool, out, outBytes, run] {
        plat::AlignedBuffer in, want;
        in.allocate(pool.bytes());
        want.allocate(outBytes);
        std::memcpy(in.data(), pool.at(pool.last()), pool.bytes());
        std::memset(want.data(), 0xA5, outBytes);
        {
            const lvxbench::PlainCode plain;
            run(in.data(), want.data());
        }
        return lvxbench::Mismatch(out, want.data(), outBytes);
    };
    return c;
}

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
    const auto run = [&work, r](std::uint8_t* in, std::uint8_t* out) {
        GaussBlurColorByte(in, out, work.data(), 3, kW, kH, 2 * r + 1);
    };
    Pair(
        st, 1, [&] { run(src.next(), dst.data()); },
        [&] {
            cv::Mat d = View(dstCv.data(), CV_8UC3, stride);
            cv::GaussianBlur(View(srcCv.next(), CV_8UC3, stride), d, cv::Size(2 * r + 1, 2 * r + 1), 0, 0,
                             cv::BORDER_REPLICATE);
        },
        OutputCheck(src, dst.data(), stride * kH, run));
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
    const auto run = [&work, r](std::uint8_t* in, std::uint8_t* out) {
        GaussBlurGrayUshort(reinterpret_cast<std::uint16_t*>(in), reinterpret_cast<std::uint16_t*>(out),
                            work.as<std::uint16_t>(), 1, kW, kH, 2 * r + 1);
    };
    Pair(
        st, 1, [&] { run(src.next(), dst.data()); },
        [&] {
            cv::Mat d = View(dstCv.data(), CV_16UC1, stride * 2);
            cv::GaussianBlur(View(srcCv.next(), CV_16UC1, stride * 2), d, cv::Size(2 * r + 1, 2 * r + 1), 0,
                             0, cv::BORDER_REPLICATE);
        },
        OutputCheck(src, dst.data(), stride * kH * 2, run));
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
    const auto run = [&ws](std::uint8_t* in, std::uint8_t* out) {
        GaussBlurIppByte(in, out, ws.ippWork.data(), ws.ippSpec.data(), nullptr, nullptr, 3, kW, kH);
    };
    Pair(
        st, 1, [&] { run(src.next(), dst.data()); },
        [&] {
            cv::Mat d = View(dstCv.data(), CV_8UC3, stride);
            cv::GaussianBlur(View(srcCv.next(), CV_8UC3, stride), d, cv::Size(2 * r + 1, 2 * r + 1), sigma,
                             sigma, cv::BORDER_REPLICATE);
        },
        OutputCheck(src, dst.data(), stride * kH, run));
}
BENCHMARK(BM_GaussBlurIpp8C3)->Arg(2)->Arg(5)->Unit(benchmark::kMillisecond);

// The unsharp-mask stage in place beside OpenCV's blur and weighted sum written back into the frame.
void BM_UnsharpMask8C3(benchmark::State& st) {
    const std::size_t stride = RowStrideByte(kW * 3);
    FramePool frames(stride * kH, 1, 0xFF, true), framesCv(stride * kH, 1, 0xFF, true);
    UsmWorkspace ws;
    cv::Mat blur;
    const auto run = [&ws](std::uint8_t* f) {
        UsmStageByte(ws, f, kW, kH, kW, kH, 3, 100, 2, 0, false, true);
    };
    Pair(
        st, 1, [&] { run(frames.next()); },
        [&] {
            cv::Mat f = View(framesCv.next(), CV_8UC3, stride);
            cv::GaussianBlur(f, blur, cv::Size(5, 5), 0, 0, cv::BORDER_REPLICATE);
            cv::addWeighted(f, 2.0, blur, -1.0, 0, f);
        },
        InPlaceCheck(frames, &framesCv, run));
}
BENCHMARK(BM_UnsharpMask8C3)->Unit(benchmark::kMillisecond);

// The flip and rotation rows, at 8 and 16 bits: a frame of kW x kH pixels of spp samples of T, rows padded as
// the output frames are.
template <class T> std::size_t FrameStride(int spp) {
    return RowStrideSamples<T>(std::size_t{kW} * spp) * sizeof(T);
}
template <class T> int CvType(int spp) {
    return sizeof(T) == 1 ? CV_8UC(spp) : CV_16UC(spp);
}
// 16-bit frames hold 12-bit samples, as the cameras give them.
template <class T> constexpr std::uint32_t kSampleMask = sizeof(T) == 1 ? 0xFF : 0x0F;

// A plain copy of the frame's bytes into another buffer (ours: memcpy; the peer: OpenCV's copy of the same
// matrix), the yardstick of the flips and turns beside it.
template <class T> void CopyRow(benchmark::State& st) {
    const int spp = static_cast<int>(st.range(0));
    const std::size_t stride = FrameStride<T>(spp), bytes = stride * kH;
    FramePool src(bytes, 1, kSampleMask<T>), srcCv(bytes, 1, kSampleMask<T>);
    plat::AlignedBuffer dst, dstCv;
    dst.allocate(bytes);
    dstCv.allocate(bytes);
    const auto run = [bytes](std::uint8_t* in, std::uint8_t* out) { std::memcpy(out, in, bytes); };
    Pair(
        st, 1, [&] { run(src.next(), dst.data()); },
        [&] {
            cv::Mat d = View(dstCv.data(), CvType<T>(spp), stride);
            View(srcCv.next(), CvType<T>(spp), stride).copyTo(d);
        },
        OutputCheck(src, dst.data(), bytes, run));
}
void BM_CopyByte(benchmark::State& st) {
    CopyRow<std::uint8_t>(st);
}
void BM_CopyUshort(benchmark::State& st) {
    CopyRow<std::uint16_t>(st);
}
BENCHMARK(BM_CopyByte)->ArgName("spp")->Arg(1)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyUshort)->ArgName("spp")->Arg(1)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);

// A plain copy of a frame's bytes timed beside a flip or turn row, in the row's untimed preparation before
// each of its calls (so under the same load, on frames of its own pool): counters copy_ms and per_copy (ours
// ÷ copy).
class CopyBeside {
  public:
    explicit CopyBeside(std::size_t bytes) : src_(bytes, 3), bytes_(bytes) {
        dst_.allocate(bytes);
        std::memset(dst_.data(), 0, bytes); // its pages made before the first timed copy
    }
    void operator()() {
        const auto t0 = lvxbench::Clock::now();
        std::memcpy(dst_.data(), src_.next(), bytes_);
        benchmark::ClobberMemory();
        ms_ += std::chrono::duration<double, std::milli>(lvxbench::Clock::now() - t0).count();
        ++calls_;
    }
    // After Pair: the copy's time and ours ÷ copy.
    void Report(benchmark::State& st) const {
        const double copyMs = calls_ > 0 ? ms_ / calls_ : 0.0;
        st.counters["copy_ms"] = copyMs;
        st.counters["per_copy"] = copyMs > 0 ? st.counters["ours_ms"].value / copyMs : 0.0;
    }

  private:
    FramePool src_;
    plat::AlignedBuffer dst_;
    std::size_t bytes_;
    double ms_ = 0;
    int calls_ = 0;
};

// Flips in place on both sides.
template <class T> void FlipRow(benchmark::State& st) {
    const auto dir = static_cast<std::uint8_t>(st.range(0));
    const auto spp = static_cast<std::uint8_t>(st.range(1));
    const std::size_t stride = FrameStride<T>(spp);
    FramePool frames(stride * kH, 1, kSampleMask<T>, true), framesCv(stride * kH, 1, kSampleMask<T>, true);
    const int code = dir == 1 ? 1 : (dir == 2 ? 0 : -1);
    const auto run = [dir, spp](std::uint8_t* f) {
        if constexpr (sizeof(T) == 1)
            FlipByte(dir, kW, kH, f, spp, false);
        else
            FlipUshort(dir, kW, kH, reinterpret_cast<std::uint16_t*>(f), spp, false);
    };
    CopyBeside copy(stride * kH);
    Pair(
        st, 1, [&] { run(frames.next()); },
        [&] {
            cv::Mat f = View(framesCv.next(), CvType<T>(spp), stride);
            cv::flip(f, f, code);
        },
        std::ref(copy), InPlaceCheck(frames, &framesCv, run));
    copy.Report(st);
}
void BM_FlipByte(benchmark::State& st) {
    FlipRow<std::uint8_t>(st);
}
void BM_FlipUshort(benchmark::State& st) {
    FlipRow<std::uint16_t>(st);
}
void FlipArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"dir", "spp"});
    for (int spp : {1, 3, 4})
        for (int dir : {1, 2, 3})
            b->Args({dir, spp});
    b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_FlipByte)->Apply(FlipArgs);
BENCHMARK(BM_FlipUshort)->Apply(FlipArgs);

// Quarter turns: ours turns the frame through its scratch buffer; OpenCV writes a new matrix.
template <class T, bool Clockwise> void QuarterTurnRow(benchmark::State& st) {
    const auto spp = static_cast<std::uint8_t>(st.range(0));
    const std::size_t bytes = RotateScratchBytes(kW, kH, spp, sizeof(T));
    FramePool frames(bytes, 1, kSampleMask<T>, true), framesCv(bytes, 1, kSampleMask<T>);
    RotateScratch scratch;
    if constexpr (sizeof(T) == 1)
        AllocRotateBufferByte(scratch, kW, kH, kW, kH, spp);
    else
        AllocRotateBufferUshort(scratch, kW, kH, kW, kH, spp);
    cv::Mat d;
    // Every call turns a frame as made (the check puts each back).
    const auto run = [&scratch, spp, bytes](std::uint8_t* f) {
        if constexpr (sizeof(T) == 1)
            Clockwise ? Rotate90Byte(f, scratch, kW, kH, spp, bytes)
                      : Rotate270Byte(f, scratch, kW, kH, spp, bytes);
        else
            Clockwise ? Rotate90Ushort(reinterpret_cast<std::uint16_t*>(f), scratch, kW, kH, spp, bytes)
                      : Rotate270Ushort(reinterpret_cast<std::uint16_t*>(f), scratch, kW, kH, spp, bytes);
    };
    const RowCheck check = InPlaceCheck(frames, nullptr, run);
    CopyBeside copy(FrameStride<T>(spp) * kH);
    Pair(
        st, 1, [&] { run(frames.next()); },
        [&] {
            cv::rotate(View(framesCv.next(), CvType<T>(spp), FrameStride<T>(spp)), d,
                       Clockwise ? cv::ROTATE_90_CLOCKWISE : cv::ROTATE_90_COUNTERCLOCKWISE);
        },
        std::ref(copy), check);
    copy.Report(st);
}
void BM_Rotate90Byte(benchmark::State& st) {
    QuarterTurnRow<std::uint8_t, true>(st);
}
void BM_Rotate270Byte(benchmark::State& st) {
    QuarterTurnRow<std::uint8_t, false>(st);
}
void BM_Rotate90Ushort(benchmark::State& st) {
    QuarterTurnRow<std::uint16_t, true>(st);
}
void BM_Rotate270Ushort(benchmark::State& st) {
    QuarterTurnRow<std::uint16_t, false>(st);
}
void SppArgs(benchmark::internal::Benchmark* b) {
    b->ArgName("spp")->Arg(1)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Rotate90Byte)->Apply(SppArgs);
BENCHMARK(BM_Rotate270Byte)->Apply(SppArgs);
BENCHMARK(BM_Rotate90Ushort)->Apply(SppArgs);
BENCHMARK(BM_Rotate270Ushort)->Apply(SppArgs);

// Quarter turns into another buffer, as the pipeline turns a frame from its scratch into the output (the rows
// above turn in place: a copy into the scratch, then this turn back); OpenCV writes a new matrix.
template <class T> void TurnIntoRow(benchmark::State& st) {
    const bool clockwise = st.range(0) == 90;
    const auto spp = static_cast<std::uint8_t>(st.range(1));
    const std::size_t outBytes = RotateScratchBytes(kW, kH, spp, sizeof(T));
    FramePool frames(FrameStride<T>(spp) * kH, 1, kSampleMask<T>),
        framesCv(frames.bytes(), 1, kSampleMask<T>);
    plat::AlignedBuffer out;
    out.allocate(outBytes);
    cv::Mat d;
    const auto run = [spp, clockwise](std::uint8_t* in, std::uint8_t* to) {
        if constexpr (sizeof(T) == 1)
            TurnQuarterByte(in, to, kW, kH, spp, clockwise);
        else
            TurnQuarterUshort(reinterpret_cast<const std::uint16_t*>(in),
                              reinterpret_cast<std::uint16_t*>(to), kW, kH, spp, clockwise);
    };
    CopyBeside copy(frames.bytes());
    Pair(
        st, 1, [&] { run(frames.next(), out.data()); },
        [&] {
            cv::rotate(View(framesCv.next(), CvType<T>(spp), FrameStride<T>(spp)), d,
                       clockwise ? cv::ROTATE_90_CLOCKWISE : cv::ROTATE_90_COUNTERCLOCKWISE);
        },
        std::ref(copy), OutputCheck(frames, out.data(), outBytes, run));
    copy.Report(st);
}
void BM_TurnIntoByte(benchmark::State& st) {
    TurnIntoRow<std::uint8_t>(st);
}
void BM_TurnIntoUshort(benchmark::State& st) {
    TurnIntoRow<std::uint16_t>(st);
}
void TurnIntoArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"deg", "spp"});
    for (int deg : {90, 270})
        for (int spp : {1, 3, 4})
            b->Args({deg, spp});
    b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_TurnIntoByte)->Apply(TurnIntoArgs);
BENCHMARK(BM_TurnIntoUshort)->Apply(TurnIntoArgs);

// Half a turn in place on both sides (OpenCV's half turn is its flip around both axes).
template <class T> void HalfTurnRow(benchmark::State& st) {
    const auto spp = static_cast<std::uint8_t>(st.range(0));
    const std::size_t stride = FrameStride<T>(spp);
    FramePool frames(stride * kH, 1, kSampleMask<T>, true), framesCv(stride * kH, 1, kSampleMask<T>, true);
    const auto run = [spp](std::uint8_t* f) {
        if constexpr (sizeof(T) == 1)
            Rotate180Byte(f, kW, kH, spp);
        else
            Rotate180Ushort(reinterpret_cast<std::uint16_t*>(f), kW, kH, spp);
    };
    CopyBeside copy(stride * kH);
    Pair(
        st, 1, [&] { run(frames.next()); },
        [&] {
            cv::Mat f = View(framesCv.next(), CvType<T>(spp), stride);
            cv::rotate(f, f, cv::ROTATE_180);
        },
        std::ref(copy), InPlaceCheck(frames, &framesCv, run));
    copy.Report(st);
}
void BM_Rotate180Byte(benchmark::State& st) {
    HalfTurnRow<std::uint8_t>(st);
}
void BM_Rotate180Ushort(benchmark::State& st) {
    HalfTurnRow<std::uint16_t>(st);
}
BENCHMARK(BM_Rotate180Byte)->Apply(SppArgs);
BENCHMARK(BM_Rotate180Ushort)->Apply(SppArgs);

// Binning in place (ours) beside OpenCV's area resize into a new matrix.
void BM_Bin2AvgByte(benchmark::State& st) {
    const bool bayer = st.range(0) != 0;
    FramePool frames(std::size_t{kW} * kH, 1, 0xFF, true), framesCv(std::size_t{kW} * kH, 1);
    cv::Mat d;
    const auto run = [bayer](std::uint8_t* f) { Bin2AvgByte(f, kW, kH, 0, bayer ? 1 : 0); };
    const RowCheck check = InPlaceCheck(frames, nullptr, run);
    Pair(
        st, 1, [&] { run(frames.next()); },
        [&] {
            cv::resize(cv::Mat(kH, kW, CV_8UC1, framesCv.next()), d, cv::Size(kW / 2, kH / 2), 0, 0,
                       cv::INTER_AREA);
        },
        check);
}
BENCHMARK(BM_Bin2AvgByte)->ArgName("bayer")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Bin2AvgUshort(benchmark::State& st) {
    FramePool frames(std::size_t{kW} * kH * 2, 1, 0x0F, true), framesCv(std::size_t{kW} * kH * 2, 1, 0x0F);
    cv::Mat d;
    const auto run = [](std::uint8_t* f) {
        Bin2AvgUshort(reinterpret_cast<std::uint16_t*>(f), kW, kH, 0, 0);
    };
    const RowCheck check = InPlaceCheck(frames, nullptr, run);
    Pair(
        st, 1, [&] { run(frames.next()); },
        [&] {
            cv::resize(cv::Mat(kH, kW, CV_16UC1, framesCv.next()), d, cv::Size(kW / 2, kH / 2), 0, 0,
                       cv::INTER_AREA);
        },
        check);
}
BENCHMARK(BM_Bin2AvgUshort)->Unit(benchmark::kMillisecond);

void BM_Bin4SumUshort(benchmark::State& st) {
    FramePool frames(std::size_t{kW} * kH * 2, 1, 0x0F, true);
    const auto run = [](std::uint8_t* f) {
        Bin4SumUshort(reinterpret_cast<std::uint16_t*>(f), kW, kH, 12, 1);
    };
    lvxbench::Alone(
        st, [&] { run(frames.next()); }, InPlaceCheck(frames, nullptr, run));
}
BENCHMARK(BM_Bin4SumUshort)->Unit(benchmark::kMillisecond);

// The negative in place beside OpenCV's bitwise NOT in place (255 - v is NOT v on bytes).
void BM_NegativeByte(benchmark::State& st) {
    const std::size_t stride = RowStrideByte(kW * 3);
    FramePool frames(stride * kH, 1, 0xFF, true), framesCv(stride * kH, 1, 0xFF, true);
    const auto run = [](std::uint8_t* f) { SimdNegativeByteAvx2(f, kW, kH, 3); };
    Pair(
        st, 1, [&] { run(frames.next()); },
        [&] {
            cv::Mat f = View(framesCv.next(), CV_8UC3, stride);
            cv::bitwise_not(f, f);
        },
        InPlaceCheck(frames, &framesCv, run));
}
BENCHMARK(BM_NegativeByte)->Unit(benchmark::kMillisecond);

void BM_SubtractConstByte(benchmark::State& st) {
    FramePool frames(std::size_t{kW} * kH, 1, 0xFF, true), framesCv(std::size_t{kW} * kH, 1, 0xFF, true);
    const auto run = [](std::uint8_t* f) { SimdSubtractConstByte(kW, kH, f, 12); };
    Pair(
        st, 1, [&] { run(frames.next()); },
        [&] {
            cv::Mat f(kH, kW, CV_8UC1, framesCv.next());
            cv::subtract(f, cv::Scalar(12), f);
        },
        InPlaceCheck(frames, &framesCv, run));
}
BENCHMARK(BM_SubtractConstByte)->Unit(benchmark::kMillisecond);

void BM_ClampUshort(benchmark::State& st) {
    FramePool frames(std::size_t{kW} * kH * 2 * 3, 1, 0xFF, true),
        framesCv(std::size_t{kW} * kH * 2 * 3, 1, 0xFF, true);
    const auto run = [](std::uint8_t* f) {
        SimdClampUshortAvx2(reinterpret_cast<std::uint16_t*>(f), kW, kH, 3, 12);
    };
    Pair(
        st, 1, [&] { run(frames.next()); },
        [&] {
            cv::Mat f(kH, kW, CV_16UC3, framesCv.next());
            cv::min(f, cv::Scalar::all(4095), f);
        },
        InPlaceCheck(frames, &framesCv, run));
}
BENCHMARK(BM_ClampUshort)->Unit(benchmark::kMillisecond);

// 12-bit samples to bytes: ours shifts right by 4; OpenCV's conversion with scale 1/16 and offset -0.49
// rounds to the same integers (floor(v / 16) for every v), checked once before timing. The plain image is the
// shift itself (the kernel has no body without SSSE3; its caller shifts).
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
    const auto shift = [](std::uint8_t* in, std::uint8_t* out) {
        const auto* s = reinterpret_cast<const std::uint16_t*>(in);
        for (std::size_t i = 0; i < std::size_t{kW} * kH * 3; ++i)
            out[i] = static_cast<std::uint8_t>(s[i] >> 4);
    };
    Pair(
        st, 1, [&] { ours(src.next()); }, [&] { twin(srcCv.next()); },
        OutputCheck(src, dst.data(), std::size_t{kW} * kH * 3, shift));
}
BENCHMARK(BM_ShiftToByte)->Unit(benchmark::kMillisecond);

void BM_UyvyToRgb24(benchmark::State& st) {
    FramePool src(std::size_t{kW} * kH * 2, 1), srcCv(std::size_t{kW} * kH * 2, 1);
    plat::AlignedBuffer dst, dstCv;
    dst.allocate(std::size_t{kW} * kH * 3);
    dstCv.allocate(std::size_t{kW} * kH * 3);
    const auto run = [](std::uint8_t* in, std::uint8_t* out) { UyvyToRgb24(in, out, kW, kH, true); };
    Pair(
        st, 1, [&] { run(src.next(), dst.data()); },
        [&] {
            cv::Mat d(kH, kW, CV_8UC3, dstCv.data());
            cv::cvtColor(cv::Mat(kH, kW, CV_8UC2, srcCv.next()), d, cv::COLOR_YUV2BGR_UYVY);
        },
        OutputCheck(src, dst.data(), std::size_t{kW} * kH * 3, run));
}
BENCHMARK(BM_UyvyToRgb24)->Unit(benchmark::kMillisecond);

} // namespace

LVX_BENCH_MAIN("3840x2160, one thread")
