// Demosaic kernels on 3840 x 2160 frames, one thread on both sides, beside OpenCV's Bayer conversions of the
// same frames (bilinear beside COLOR_BayerBG2BGR, VNG beside COLOR_BayerBG2BGR_VNG, PPG and AHD beside the
// edge-aware COLOR_BayerBG2BGR_EA) and, when the tree is built with LibRaw, the 16-bit VNG, PPG and AHD
// beside LibRaw's interpolations of the same mosaic; timed alternately in one loop on frame pools larger than
// the caches (bench_pair.h); the table at the end gives each ratio (the peer's time / ours: above 1 means
// ours is faster).
#include "bench/bench_pair.h"

#include "format/pixel_format.h"
#include "kernels/demosaic/demosaic.h"
#include "kernels/demosaic/demosaic_ahd.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#if LVX_BENCH_LIBRAW
#include <libraw/libraw.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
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

// The 3-sample BGR image (top-down) our kernels write.
template <typename T> std::vector<T>& OwnOutput() {
    thread_local std::vector<T> out(static_cast<std::size_t>(kW) * 3 * kH);
    return out;
}

// The frames of our side's 16-bit pool with their 12-bit samples shifted up to 16 bits: the mosaic LibRaw
// interpolates, given to both sides of its rows.
lvxbench::FramePool& Frames16Bit() {
    static lvxbench::FramePool pool(sizeof(std::uint16_t) * kW * kH, 1);
    static const bool filled = [] {
        for (std::size_t i = 0; i < pool.size(); ++i) {
            const auto* from = reinterpret_cast<const std::uint16_t*>(Frames<std::uint16_t>(0).at(i));
            auto* to = reinterpret_cast<std::uint16_t*>(pool.at(i));
            for (std::size_t k = 0; k < static_cast<std::size_t>(kW) * kH; ++k)
                to[k] = static_cast<std::uint16_t>(from[k] << 4);
        }
        return true;
    }();
    (void)filled;
    return pool;
}

// The pool our side takes its frames from, and their bit depth: the benchmark's own frames (8 or 12 bits), or
// with `full16` the 16-bit mosaic of Frames16Bit.
template <typename T> lvxbench::FramePool& OwnFrames(bool full16) {
    if constexpr (sizeof(T) == 2)
        if (full16) return Frames16Bit();
    return Frames<T>(0);
}
template <typename T> std::uint8_t OwnBits(bool full16) {
    return sizeof(T) == 1 ? 8 : full16 ? 16 : 12;
}

// One of our kernels on the next frame, into OwnOutput.
template <typename T> std::function<void()> Own(Kernel<T> k, bool full16 = false) {
    return [k, full16] {
        std::vector<T>& out = OwnOutput<T>();
        const BayerChannelTable t = MakeBayerChannelTable(true);
        k(1, t.entry, kW, kH, OwnFrames<T>(full16).template nextAs<T>(), out.data(), OwnBits<T>(full16), 3,
          true);
        benchmark::DoNotOptimize(out.data());
    };
}
template <typename T> std::function<void()> OwnAhd(bool full16 = false) {
    return [full16] {
        std::vector<T>& out = OwnOutput<T>();
        thread_local AhdWorkspace<T> ws;
        const BayerChannelTable t = MakeBayerChannelTable(true);
        const T* raw = OwnFrames<T>(full16).template nextAs<T>();
        if constexpr (sizeof(T) == 1)
            DemosaicAhdByte(ws, 1, t.entry, kW, kH, raw, out.data(), 8, 3, true);
        else
            DemosaicAhdUshort(ws, 1, t.entry, kW, kH, raw, out.data(), OwnBits<T>(full16), 3, true);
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

#if LVX_BENCH_LIBRAW
// LibRaw's interpolations run on one thread, as ours: its OpenMP runtime reads the count when it is loaded.
const bool kLibRawOneThread = lvxbench::StartWith("OMP_NUM_THREADS", "1");

// LibRaw with the 16-bit mosaic of the benchmark (Frames16Bit: the range LibRaw interpolates in) ready for an
// interpolation: loaded as a raw RGGB frame, spread over four samples a pixel and brought to three colours
// (pre_interpolate), with an identity camera matrix (the synthetic frame has none, and AHD's CIELab needs
// one). Each interpolation works in place: Restore puts the mosaic back.
class LibRawPeer : public LibRaw {
  public:
    enum class Method { kVng, kPpg, kAhd };

    // False when LibRaw refuses the frame.
    bool Load(const std::uint16_t* mosaic) {
        std::vector<std::uint16_t> data(mosaic, mosaic + static_cast<std::size_t>(kW) * kH);
        if (open_bayer(reinterpret_cast<unsigned char*>(data.data()),
                       static_cast<unsigned>(data.size() * sizeof(std::uint16_t)), kW, kH, 0, 0, 0, 0, 0,
                       LIBRAW_OPENBAYER_RGGB, 0, 0, 0) != LIBRAW_SUCCESS ||
            unpack() != LIBRAW_SUCCESS || raw2image_ex(0) != LIBRAW_SUCCESS)
            return false;
        pre_interpolate();
        if (imgdata.sizes.iwidth != kW || imgdata.sizes.iheight != kH || !imgdata.image) return false;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j)
                imgdata.color.rgb_cam[i][j] = i == j ? 1.0f : 0.0f;
        const std::uint16_t* image = imgdata.image[0];
        mosaic_.assign(image, image + 4 * Pixels());
        return true;
    }
    void Restore() { std::copy(mosaic_.begin(), mosaic_.end(), imgdata.image[0]); }
    void Interpolate(Method m) {
        if (m == Method::kVng)
            vng_interpolate();
        else if (m == Method::kPpg)
            ppg_interpolate();
        else
            ahd_interpolate();
    }
    // Sample c (red, green, blue) of pixel (r, c).
    double At(int r, int c, int ch) const { return imgdata.image[static_cast<std::size_t>(r) * kW + c][ch]; }

  private:
    static std::size_t Pixels() { return static_cast<std::size_t>(kW) * kH; }
    std::vector<std::uint16_t> mosaic_; // four samples a pixel
};

// Whether our image and LibRaw's agree on the mean of each colour within 3 %, over the interior (both fill
// their borders by rules of their own): a side that did nothing cannot pass.
bool Agree(const std::vector<std::uint16_t>& ours, const LibRawPeer& peer) {
    const BayerChannelTable t = MakeBayerChannelTable(true);
    const int sample[3] = {t.at(1, 0, 0), 1, t.at(1, 1, 1)}; // our samples of red, green and blue
    constexpr int kMargin = 8;
    for (int ch = 0; ch < 3; ++ch) {
        double a = 0, b = 0;
        for (int r = kMargin; r < kH - kMargin; ++r)
            for (int c = kMargin; c < kW - kMargin; ++c) {
                a += ours[(static_cast<std::size_t>(r) * kW + c) * 3 + sample[ch]];
                b += peer.At(r, c, ch);
            }
        if (!(std::abs(a - b) <= 0.03 * std::max(a, b))) return false;
    }
    return true;
}

// A 16-bit kernel of ours beside LibRaw's interpolation `m` of the same mosaic; LibRaw's time is that of the
// interpolation call alone (the mosaic is restored untimed before each call). The first call of each side is
// a warm-up whose images must agree, or the row fails.
void VsLibRaw(benchmark::State& st, const std::function<void()>& ours, LibRawPeer::Method m) {
    lvxbench::EnableSimd();
    auto peer = std::make_unique<LibRawPeer>();
    if (!peer->Load(Frames16Bit().nextAs<std::uint16_t>())) {
        st.SkipWithError("LibRaw does not take the mosaic");
        return;
    }
    ours();
    peer->Interpolate(m);
    if (!Agree(OwnOutput<std::uint16_t>(), *peer)) {
        st.SkipWithError("our image and LibRaw's differ: a side did not interpolate");
        return;
    }
    lvxbench::Pair(
        st, 1, ours, [&] { peer->Interpolate(m); }, [&] { peer->Restore(); });
}

#define LVX_VS_LIBRAW(name, ours, method)                                                                    \
    void name(benchmark::State& s) {                                                                         \
        VsLibRaw(s, ours, LibRawPeer::Method::method);                                                       \
    }                                                                                                        \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()

LVX_VS_LIBRAW(Vng16_vs_LibRaw, Own<std::uint16_t>(DemosaicVngUshort, true), kVng);
LVX_VS_LIBRAW(Ppg16_vs_LibRaw, Own<std::uint16_t>(DemosaicPpgUshort, true), kPpg);
LVX_VS_LIBRAW(Ahd16_vs_LibRaw, OwnAhd<std::uint16_t>(true), kAhd);
#endif

} // namespace

LVX_BENCH_MAIN("3840x2160, one thread")
