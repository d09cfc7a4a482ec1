// Demosaic kernels on 3840 x 2160 frames, one thread on both sides, beside OpenCV's Bayer conversions of the
// same frames (bilinear beside COLOR_BayerBG2BGR, VNG beside COLOR_BayerBG2BGR_VNG, PPG and AHD beside the
// edge-aware COLOR_BayerBG2BGR_EA) and, when the tree is built with LibRaw, the 16-bit VNG, PPG and AHD
// beside LibRaw's interpolations of the same mosaic; timed alternately in one loop on frame pools larger than
// the caches (bench_pair.h); the table at the end gives each ratio (the peer's time / ours: above 1 means
// ours is faster), the median of six repetitions with their range unless the arguments ask otherwise.
//
// The frames are the mosaic of the colour card (bench_demosaic_shared.h: a level of its own per colour,
// slanted edges, noise), each frame of a pool shifted by two pixels across and down from the one before, so
// that a kernel keeping something from one frame to the next comes out wrong. A row's first image and its
// last (after the timed calls) must be right, or the row fails and so does the program: our image, in a
// buffer of the row's own filled with a marker (and spoiled in places before every timed call), must be the
// one our plain code writes of the same frame into a buffer filled with another marker (every sample written,
// the vector bodies exact); beside LibRaw, our first VNG image must be LibRaw's over the interior, and our
// PPG and AHD within a colour PSNR of LibRaw's that bilinear does not reach (they are different algorithms of
// the same names).
#include "bench/bench_demosaic_shared.h"
#include "bench/bench_pair.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kW = 3840;
constexpr int kH = 2160;
constexpr std::size_t kOutSamples = static_cast<std::size_t>(kW) * kH * 3;

// The mosaic of the colour card at 8 or 12 bits, frame i of a pool the part kW x kH of a larger mosaic from
// row and column 2i (the Bayer pattern stays RGGB); the same frames in both pools (one per side).
template <typename T> lvxbench::FramePool& Frames(int side) {
    constexpr int kMargin = 64;
    static const std::vector<T> scene = lvxbench::SceneMosaic<T>(lvxbench::Scene::kColourCard, kW + kMargin,
                                                                 kH + kMargin, sizeof(T) == 1 ? 255 : 4095);
    const auto fill = [](std::uint8_t* frame, std::size_t, std::size_t index) {
        const std::size_t shift = 2 * index % kMargin;
        for (std::size_t r = 0; r < kH; ++r)
            std::memcpy(frame + r * kW * sizeof(T), scene.data() + (r + shift) * (kW + kMargin) + shift,
                        kW * sizeof(T));
    };
    static lvxbench::FramePool pools[2] = {lvxbench::FramePool(sizeof(T) * kW * kH, fill, false),
                                           lvxbench::FramePool(sizeof(T) * kW * kH, fill, false)};
    return pools[side];
}

// The frames of our side's 16-bit pool with their 12-bit samples shifted up to 16 bits: the mosaic LibRaw
// interpolates, given to both sides of its rows.
lvxbench::FramePool& Frames16Bit() {
    static lvxbench::FramePool pool(
        sizeof(std::uint16_t) * kW * kH,
        [](std::uint8_t* frame, std::size_t, std::size_t index) {
            const auto* from = reinterpret_cast<const std::uint16_t*>(Frames<std::uint16_t>(0).at(index));
            auto* to = reinterpret_cast<std::uint16_t*>(frame);
            for (std::size_t k = 0; k < static_cast<std::size_t>(kW) * kH; ++k)
                to[k] = static_cast<std::uint16_t>(from[k] << 4);
        },
        false);
    return pool;
}

// One of our kernels as a row runs it: on the benchmark's own frames (8 or 12 bits), or with `full16` on the
// 16-bit mosaic of Frames16Bit; into a 3-sample BGR image (top-down).
template <typename T> struct Own {
    lvxbench::Demosaic method;
    bool full16 = false;

    std::string name() const {
        return std::string(lvxbench::DemosaicName(method)) + (full16 ? " at 16 bits" : "");
    }
    lvxbench::FramePool& frames() const {
        if constexpr (sizeof(T) == 2)
            if (full16) return Frames16Bit();
        return Frames<T>(0);
    }
    int bits() const { return sizeof(T) == 1 ? 8 : full16 ? 16 : 12; }
    void run(const T* raw, T* out) const { lvxbench::OurDemosaic(method, raw, out, kW, kH, bits()); }
    // On the pool's next frame into `out`.
    void operator()(T* out) const {
        run(frames().template nextAs<T>(), out);
        benchmark::DoNotOptimize(out);
    }
};

// What an output buffer holds before a kernel writes it: one marker for the plain output, another for a
// row's.
template <typename T> constexpr T kPlainMarker = static_cast<T>(0x5A5A);
template <typename T> constexpr T kRowMarker = static_cast<T>(0xA5A5);

// Our plain code's image of frame `index` of the kernel's pool, written into a buffer filled with
// kPlainMarker; kept for the repetitions of a row (the last kernel's only).
template <typename T> const std::vector<T>& PlainOutput(const Own<T>& k, std::size_t index) {
    static std::string kernel;
    static std::map<std::size_t, std::vector<T>> images;
    if (kernel != k.name()) {
        images.clear();
        kernel = k.name();
    }
    auto [it, made] = images.try_emplace(index);
    if (made) {
        it->second.assign(kOutSamples, kPlainMarker<T>);
        const lvxbench::PlainCode plain;
        k.run(reinterpret_cast<const T*>(k.frames().at(index)), it->second.data());
    }
    return it->second;
}

// What differs between our image `out` of the last frame the kernel took and our plain code's image of it
// (empty when nothing does).
template <typename T>
std::string DiffersFromPlain(const Own<T>& k, const std::vector<T>& out, const char* which) {
    const std::vector<T>& plain = PlainOutput(k, k.frames().last());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < kOutSamples; ++i)
        differ += out[i] != plain[i];
    if (differ == 0) return {};
    return std::string("our ") + which + " " + k.name() + " image differs from our plain code's in " +
           std::to_string(differ) + " of " + std::to_string(kOutSamples) + " samples";
}

// The row's own output buffer `out`, filled with kRowMarker, then our first image of the row in it, which
// must be our plain code's sample for sample; false after failing the row when it is not.
template <typename T> bool OwnFirstImage(benchmark::State& st, const Own<T>& k, std::vector<T>& out) {
    out.assign(kOutSamples, kRowMarker<T>);
    k(out.data());
    const std::string wrong = DiffersFromPlain(k, out, "first");
    if (wrong.empty()) return true;
    lvxbench::Fail(st, wrong);
    return false;
}

// The check of the row's timed calls into `out` (lvxbench::RowCheck): `out` spoiled before each, and the last
// image our plain code's.
template <typename T> lvxbench::RowCheck LastImageCheck(const Own<T>& k, std::vector<T>& out) {
    lvxbench::RowCheck c;
    c.beforeOurs = [&out] {
        lvxbench::Spoil(reinterpret_cast<std::uint8_t*>(out.data()), kOutSamples * sizeof(T));
    };
    c.last = [k, &out] { return DiffersFromPlain(k, out, "last"); };
    return c;
}

template <typename T> std::function<void()> Cv(int code) {
    return [code] {
        const cv::Mat src(kH, kW, sizeof(T) == 1 ? CV_8UC1 : CV_16UC1, Frames<T>(1).next());
        thread_local cv::Mat dst;
        cv::cvtColor(src, dst, code);
        benchmark::DoNotOptimize(dst.data);
    };
}

// One of our kernels beside an OpenCV conversion, after the check of our first image.
template <typename T>
void VsOpenCv(benchmark::State& st, const Own<T>& ours, const std::function<void()>& cv) {
    lvxbench::EnableSimd();
    std::vector<T> out;
    if (!OwnFirstImage(st, ours, out)) return;
    lvxbench::Pair(
        st, 1, [&] { ours(out.data()); }, cv, LastImageCheck(ours, out));
}

#define LVX_ROW(name, call)                                                                                  \
    void name(benchmark::State& s) {                                                                         \
        call;                                                                                                \
    }                                                                                                        \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(lvxbench::WithRange)
#define LVX_PAIR(name, ours, theirs) LVX_ROW(name, VsOpenCv(s, ours, theirs))

using std::uint16_t;
using std::uint8_t;
constexpr auto kBilinear = lvxbench::Demosaic::kBilinear;
constexpr auto kVng = lvxbench::Demosaic::kVng;
constexpr auto kPpg = lvxbench::Demosaic::kPpg;
constexpr auto kAhd = lvxbench::Demosaic::kAhd;

LVX_PAIR(Bilinear8_vs_BayerBG2BGR, Own<uint8_t>{kBilinear}, Cv<uint8_t>(cv::COLOR_BayerBG2BGR));
LVX_PAIR(Bilinear16_vs_BayerBG2BGR, Own<uint16_t>{kBilinear}, Cv<uint16_t>(cv::COLOR_BayerBG2BGR));
LVX_PAIR(Vng8_vs_BayerBG2BGR_VNG, Own<uint8_t>{kVng}, Cv<uint8_t>(cv::COLOR_BayerBG2BGR_VNG));
// OpenCV's VNG takes 8-bit samples only.
LVX_PAIR(Vng16_vs_BayerBG2BGR_VNG8, Own<uint16_t>{kVng}, Cv<uint8_t>(cv::COLOR_BayerBG2BGR_VNG));
LVX_PAIR(Vng8_vs_BayerBG2BGR_EA, Own<uint8_t>{kVng}, Cv<uint8_t>(cv::COLOR_BayerBG2BGR_EA));
LVX_PAIR(Ppg8_vs_BayerBG2BGR_EA, Own<uint8_t>{kPpg}, Cv<uint8_t>(cv::COLOR_BayerBG2BGR_EA));
LVX_PAIR(Ppg16_vs_BayerBG2BGR_EA, Own<uint16_t>{kPpg}, Cv<uint16_t>(cv::COLOR_BayerBG2BGR_EA));
LVX_PAIR(Ahd8_vs_BayerBG2BGR_EA, Own<uint8_t>{kAhd}, Cv<uint8_t>(cv::COLOR_BayerBG2BGR_EA));
LVX_PAIR(Ahd16_vs_BayerBG2BGR_EA, Own<uint16_t>{kAhd}, Cv<uint16_t>(cv::COLOR_BayerBG2BGR_EA));

#if LVX_BENCH_LIBRAW
using lvxbench::LibRawPeer;

// LibRaw's interpolations run on one thread, as ours: its OpenMP runtime reads the count when it is loaded.
const bool kLibRawOneThread = lvxbench::StartWith("OMP_NUM_THREADS", "1");

// How our image must stand to LibRaw's over the pixels at least `margin` inside the frame: the same sample
// for sample (VNG), or at least `minPsnr` dB of colour PSNR. On the colour card our PPG comes to 41.6 dB of
// LibRaw's PPG and our AHD to 47.6 dB of LibRaw's AHD, our bilinear to 33.1 and 33.0: each bound lies about
// halfway.
struct Agreement {
    int margin;
    double minPsnr; // 0: identical
};
Agreement AgreementOf(LibRawPeer::Method m) {
    switch (m) {
    case LibRawPeer::Method::kVng:
        return {2, 0};
    case LibRawPeer::Method::kPpg:
        return {8, 37};
    case LibRawPeer::Method::kAhd:
        return {8, 40};
    }
    return {};
}

// LibRaw's image of frame `index` of the benchmark's 16-bit pool by method m, made by `peer` (which holds
// that frame's mosaic) and kept for the repetitions of a row (the last method's and frame's only).
const lvxbench::ColourImage& LibRawImage(LibRawPeer& peer, LibRawPeer::Method m, std::size_t index) {
    static std::optional<std::pair<LibRawPeer::Method, std::size_t>> made;
    static lvxbench::ColourImage image;
    if (made != std::pair(m, index)) {
        peer.Interpolate(m);
        image = peer.Image(65535);
        made = std::pair(m, index);
    }
    return image;
}

// Whether our first image stands to LibRaw's as AgreementOf(m) asks; the figure goes into the row's label.
bool AgreesWithLibRaw(benchmark::State& st, const std::vector<uint16_t>& out, LibRawPeer& peer,
                      LibRawPeer::Method m, std::size_t index) {
    const lvxbench::ColourImage ours = lvxbench::FromBgr(out.data(), kW, kH, 65535);
    const lvxbench::ColourImage& theirs = LibRawImage(peer, m, index);
    const Agreement a = AgreementOf(m);
    char text[160];
    if (a.minPsnr == 0) {
        const std::size_t differ = lvxbench::DifferentSamples(ours, theirs, a.margin);
        if (differ != 0) {
            std::snprintf(text, sizeof text, "our image differs from LibRaw's in %zu samples of the interior",
                          differ);
            lvxbench::Fail(st, text);
            return false;
        }
        st.SetLabel("LibRaw's image");
        return true;
    }
    const double psnr = lvxbench::ColourPsnr(theirs, ours, a.margin);
    std::snprintf(text, sizeof text, "%.1f dB of LibRaw's (at least %.0f)", psnr, a.minPsnr);
    if (!(psnr >= a.minPsnr)) {
        lvxbench::Fail(st, std::string("our image is ") + text);
        return false;
    }
    st.SetLabel(text);
    return true;
}

// A 16-bit kernel of ours beside LibRaw's interpolation `m` of the mosaic of our first image, after the
// checks of that image; LibRaw's time is that of the interpolation call alone (the mosaic is restored untimed
// before each call).
void VsLibRaw(benchmark::State& st, const Own<uint16_t>& ours, LibRawPeer::Method m) {
    lvxbench::EnableSimd();
    std::vector<uint16_t> out;
    if (!OwnFirstImage(st, ours, out)) return;
    const std::size_t first = ours.frames().last();
    auto peer = std::make_unique<LibRawPeer>();
    if (!peer->Load(reinterpret_cast<const uint16_t*>(Frames16Bit().at(first)), kW, kH)) {
        lvxbench::Fail(st, "LibRaw does not take the mosaic");
        return;
    }
    if (!AgreesWithLibRaw(st, out, *peer, m, first)) return;
    lvxbench::Pair(
        st, 1, [&] { ours(out.data()); }, [&] { peer->Interpolate(m); }, [&] { peer->Restore(); },
        LastImageCheck(ours, out));
}

#define LVX_VS_LIBRAW(name, ours, method)                                                                    \
    LVX_ROW(name, VsLibRaw(s, Own<uint16_t>{ours, true}, LibRawPeer::Method::method))

LVX_VS_LIBRAW(Vng16_vs_LibRaw, kVng, kVng);
LVX_VS_LIBRAW(Ppg16_vs_LibRaw, kPpg, kPpg);
LVX_VS_LIBRAW(Ahd16_vs_LibRaw, kAhd, kAhd);
#endif

} // namespace

int main(int argc, char** argv) {
    return lvxbench::Main(argc, argv, "3840x2160, one thread",
                          {"--benchmark_repetitions=6", "--benchmark_display_aggregates_only=true"});
}
