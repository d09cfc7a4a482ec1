// What the demosaic programs (bench_demosaic, bench_demosaic_quality) share: our demosaic kernels by name,
// the scenes they render, the RGGB mosaic a camera takes of one, colour images in red, green, blue order with
// the measures that compare two of them over the interior, and, when the tree is built with LibRaw, LibRaw's
// VNG, PPG and AHD interpolations of a 16-bit mosaic.
#pragma once

#include "format/pixel_format.h"
#include "kernels/demosaic/demosaic.h"
#include "kernels/demosaic/demosaic_ahd.h"

#if LVX_BENCH_LIBRAW
#include <libraw/libraw.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

namespace lvxbench {

inline constexpr double kPi = std::numbers::pi;

// Our demosaic kernels.
enum class Demosaic { kBilinear, kVng, kPpg, kAhd };
constexpr Demosaic kDemosaics[] = {Demosaic::kBilinear, Demosaic::kVng, Demosaic::kPpg, Demosaic::kAhd};

inline const char* DemosaicName(Demosaic m) {
    constexpr const char* kNames[] = {"bilinear", "VNG", "PPG", "AHD"};
    return kNames[static_cast<int>(m)];
}

// Our kernel m on an RGGB mosaic of w x h samples of `bits` bits into a BGR image of three samples a pixel,
// top row first, rows of w pixels (w a multiple of 4, so that the rows need no padding).
template <typename T> void OurDemosaic(Demosaic m, const T* raw, T* out, int w, int h, int bits) {
    const BayerChannelTable t = MakeBayerChannelTable(true);
    const auto b = static_cast<std::uint8_t>(bits);
    if (m == Demosaic::kAhd) {
        thread_local AhdWorkspace<T> ws;
        if constexpr (sizeof(T) == 1)
            DemosaicAhdByte(ws, 1, t.entry, w, h, raw, out, b, 3, true);
        else
            DemosaicAhdUshort(ws, 1, t.entry, w, h, raw, out, b, 3, true);
        return;
    }
    using Kernel =
        void (*)(int, const std::uint8_t*, int, int, const T*, T*, std::uint8_t, std::uint8_t, bool);
    Kernel k;
    if constexpr (sizeof(T) == 1)
        k = m == Demosaic::kBilinear ? DemosaicBilinearByte
            : m == Demosaic::kVng    ? DemosaicVngByte
                                     : DemosaicPpgByte;
    else
        k = m == Demosaic::kBilinear ? DemosaicBilinearUshort
            : m == Demosaic::kVng    ? DemosaicVngUshort
                                     : DemosaicPpgUshort;
    k(1, t.entry, w, h, raw, out, b, 3, true);
}

// The scenes, each colour of each pixel from 0 to 1 with its edges weighted by the area each side covers:
// - kSlantedEdge: a square turned by 5 degrees, of other levels of each colour than its ground;
// - kZonePlate: grey rings whose frequency grows with the distance from the centre up to half the sampling
//   rate in the corners;
// - kFineLines: lines one to two pixels wide, 4 to 6 pixels apart, horizontal, vertical, at 45 degrees and at
//   12 degrees in the four quarters;
// - kNoisyGradient: each colour a ramp in its own direction; the sensor adds noise (1 % of full scale) to
//   the mosaic, which the scene itself does not have (the same for the next);
// - kColourCard: a different level per colour with slow waves, and squares turned by 7 degrees in a grid of
//   48 pixels, darker in every colour; the sensor adds noise (0.2 % of full scale: the benchmark's frames).
enum class Scene { kSlantedEdge, kZonePlate, kFineLines, kNoisyGradient, kColourCard };

inline const char* SceneName(Scene s) {
    switch (s) {
    case Scene::kSlantedEdge:
        return "slanted edge";
    case Scene::kZonePlate:
        return "zone plate";
    case Scene::kFineLines:
        return "fine lines";
    case Scene::kNoisyGradient:
        return "gradient with noise";
    case Scene::kColourCard:
        return "colour card";
    }
    return "";
}

namespace scene_detail {

using Rgb = std::array<double, 3>;

// The share of a pixel on the inner side of an edge at signed distance d (inside negative), in pixels.
inline double Cover(double d) {
    return std::clamp(0.5 - d, 0.0, 1.0);
}
inline Rgb Mix(const Rgb& outside, const Rgb& inside, double share) {
    return {outside[0] + (inside[0] - outside[0]) * share, outside[1] + (inside[1] - outside[1]) * share,
            outside[2] + (inside[2] - outside[2]) * share};
}
// The signed distance from a square of half side `half` centred at (0, 0) turned by `angle` radians.
inline double SquareDistance(double x, double y, double half, double angle) {
    const double cs = std::cos(angle), sn = std::sin(angle);
    const double u = x * cs + y * sn, v = -x * sn + y * cs;
    return std::max(std::abs(u), std::abs(v)) - half;
}
// The share of a pixel covered by lines `width` wide, `period` apart, along the direction at `angle` radians
// from the rows.
inline double LineCover(double x, double y, double angle, double period, double width) {
    const double across = -x * std::sin(angle) + y * std::cos(angle);
    const double d = std::abs(across - period * std::round(across / period));
    return std::clamp(width / 2 + 0.5 - d, 0.0, 1.0);
}

} // namespace scene_detail

// The scene's red, green and blue at pixel (r, c) of a w x h frame.
inline std::array<double, 3> SceneColour(Scene s, int w, int h, int r, int c) {
    using namespace scene_detail;
    const double x = c + 0.5 - w / 2.0, y = r + 0.5 - h / 2.0;
    switch (s) {
    case Scene::kSlantedEdge:
        return Mix({0.15, 0.25, 0.40}, {0.80, 0.60, 0.35},
                   Cover(SquareDistance(x, y, 0.3 * std::min(w, h), 5 * kPi / 180)));
    case Scene::kZonePlate: {
        // Phase k*rho^2: the frequency k*rho/pi cycles a pixel reaches 0.5 at the corners.
        const double corner = std::hypot(w / 2.0, h / 2.0);
        const double v = 0.5 + 0.4 * std::cos(kPi / (2 * corner) * (x * x + y * y));
        return {v, v, v};
    }
    case Scene::kFineLines: {
        const bool right = x >= 0, low = y >= 0;
        const double cover =
            !low ? (right ? LineCover(x, y, kPi / 2, 4, 1) : LineCover(x, y, 0, 4, 1))
                 : (right ? LineCover(x, y, 12 * kPi / 180, 5, 1.5) : LineCover(x, y, kPi / 4, 6, 2));
        return Mix({0.20, 0.30, 0.25}, {0.85, 0.80, 0.70}, cover);
    }
    case Scene::kNoisyGradient:
        return {0.10 + 0.80 * c / w, 0.15 + 0.70 * r / h, 0.80 - 0.60 * (r + c) / (w + h)};
    case Scene::kColourCard: {
        constexpr double kCell = 48;
        const Rgb ground = {0.62 + 0.12 * std::sin(c * 0.013 + r * 0.007),
                            0.45 + 0.10 * std::sin(c * 0.009 - r * 0.011 + 1),
                            0.28 + 0.08 * std::sin(r * 0.017 + 2)};
        const double cx = c + 0.5 - kCell * (std::floor(c / kCell) + 0.5);
        const double cy = r + 0.5 - kCell * (std::floor(r / kCell) + 0.5);
        return Mix(ground, {0.25, 0.16, 0.09}, Cover(SquareDistance(cx, cy, 14, 7 * kPi / 180)));
    }
    }
    return {0, 0, 0};
}

// The standard deviation of the noise the sensor adds to the scene's mosaic, as a share of full scale.
inline double SceneNoise(Scene s) {
    return s == Scene::kNoisyGradient ? 0.01 : s == Scene::kColourCard ? 0.002 : 0.0;
}

// Normal noise of standard deviation 1 for sample (r, c), the same on every run (a hash of the position, two
// uniform numbers, Box-Muller).
inline double NoiseAt(int r, int c) {
    auto hash = [](std::uint64_t v) {
        v ^= v >> 33;
        v *= 0xff51afd7ed558ccdULL;
        v ^= v >> 33;
        v *= 0xc4ceb9fe1a85ec53ULL;
        return v ^ (v >> 33);
    };
    const std::uint64_t k = (static_cast<std::uint64_t>(r) << 32) | static_cast<std::uint32_t>(c);
    const double u1 = (static_cast<double>(hash(k) >> 11) + 0.5) / 9007199254740992.0;
    const double u2 = static_cast<double>(hash(k ^ 0x9e3779b97f4a7c15ULL) >> 11) / 9007199254740992.0;
    return std::sqrt(-2 * std::log(u1)) * std::cos(2 * kPi * u2);
}

// The colour (0 red, 1 green, 2 blue) of the RGGB mosaic at (r, c).
inline int RggbColour(int r, int c) {
    return (r & 1) + (c & 1);
}

// A colour image: three samples a pixel, red first, rows of w pixels, top row first; maxval the full scale.
struct ColourImage {
    int w = 0, h = 0, maxval = 0;
    std::vector<std::uint16_t> rgb;
    std::uint16_t at(int r, int c, int ch) const {
        return rgb[(static_cast<std::size_t>(r) * w + c) * 3 + ch];
    }
};

// The scene as the camera would see it without a mosaic (no noise): the truth a demosaic is measured by.
inline ColourImage SceneImage(Scene s, int w, int h, int maxval) {
    ColourImage img{w, h, maxval, std::vector<std::uint16_t>(static_cast<std::size_t>(w) * h * 3)};
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const auto v = SceneColour(s, w, h, r, c);
            for (int ch = 0; ch < 3; ++ch)
                img.rgb[(static_cast<std::size_t>(r) * w + c) * 3 + ch] =
                    static_cast<std::uint16_t>(std::lround(std::clamp(v[ch], 0.0, 1.0) * maxval));
        }
    return img;
}

// The RGGB mosaic of the scene, with the sensor's noise (SceneNoise), rounded to 0..maxval.
template <typename T> std::vector<T> SceneMosaic(Scene s, int w, int h, int maxval) {
    std::vector<T> raw(static_cast<std::size_t>(w) * h);
    const double noise = SceneNoise(s);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            double v = SceneColour(s, w, h, r, c)[RggbColour(r, c)];
            if (noise > 0) v += noise * NoiseAt(r, c);
            raw[static_cast<std::size_t>(r) * w + c] =
                static_cast<T>(std::lround(std::clamp(v, 0.0, 1.0) * maxval));
        }
    return raw;
}

// An image of three samples a pixel, blue first (our kernels with the BGR channel table, OpenCV's Bayer
// conversions), rows of w pixels.
template <typename T> ColourImage FromBgr(const T* bgr, int w, int h, int maxval) {
    ColourImage img{w, h, maxval, std::vector<std::uint16_t>(static_cast<std::size_t>(w) * h * 3)};
    for (std::size_t p = 0; p < static_cast<std::size_t>(w) * h; ++p)
        for (int ch = 0; ch < 3; ++ch)
            img.rgb[p * 3 + ch] = bgr[p * 3 + 2 - ch];
    return img;
}

// The colour PSNR of b against a in dB: the squared errors of all three colours of the pixels at least
// `margin` pixels inside the frame, against a's full scale (infinity for identical interiors).
inline double ColourPsnr(const ColourImage& a, const ColourImage& b, int margin) {
    double sum = 0;
    std::size_t n = 0;
    for (int r = margin; r < a.h - margin; ++r)
        for (int c = margin; c < a.w - margin; ++c)
            for (int ch = 0; ch < 3; ++ch) {
                const double d = static_cast<double>(a.at(r, c, ch)) - b.at(r, c, ch);
                sum += d * d;
                ++n;
            }
    return 10 * std::log10(static_cast<double>(a.maxval) * a.maxval / (sum / static_cast<double>(n)));
}

// The samples of the pixels at least `margin` pixels inside the frame that differ between a and b.
inline std::size_t DifferentSamples(const ColourImage& a, const ColourImage& b, int margin) {
    std::size_t n = 0;
    for (int r = margin; r < a.h - margin; ++r)
        for (int c = margin; c < a.w - margin; ++c)
            for (int ch = 0; ch < 3; ++ch)
                n += a.at(r, c, ch) != b.at(r, c, ch);
    return n;
}

#if LVX_BENCH_LIBRAW
// LibRaw with a 16-bit RGGB mosaic ready for an interpolation: loaded as a raw frame, spread over four
// samples a pixel and brought to three colours (pre_interpolate), with an identity camera matrix (a synthetic
// frame has none, and AHD's CIELab needs one). Each interpolation works in place: Restore puts the mosaic
// back. LibRaw's PPG and AHD use every processor unless OMP_NUM_THREADS says otherwise when the program
// starts.
class LibRawPeer : public LibRaw {
  public:
    enum class Method { kVng, kPpg, kAhd };

    // False when LibRaw refuses the frame.
    bool Load(const std::uint16_t* mosaic, int w, int h) {
        std::vector<std::uint16_t> data(mosaic, mosaic + static_cast<std::size_t>(w) * h);
        if (open_bayer(reinterpret_cast<unsigned char*>(data.data()),
                       static_cast<unsigned>(data.size() * sizeof(std::uint16_t)), w, h, 0, 0, 0, 0, 0,
                       LIBRAW_OPENBAYER_RGGB, 0, 0, 0) != LIBRAW_SUCCESS ||
            unpack() != LIBRAW_SUCCESS || raw2image_ex(0) != LIBRAW_SUCCESS)
            return false;
        pre_interpolate();
        if (imgdata.sizes.iwidth != w || imgdata.sizes.iheight != h || !imgdata.image) return false;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j)
                imgdata.color.rgb_cam[i][j] = i == j ? 1.0f : 0.0f;
        w_ = w;
        h_ = h;
        const std::uint16_t* image = imgdata.image[0];
        mosaic_.assign(image, image + 4 * static_cast<std::size_t>(w) * h);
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
    // The interpolated image (the fourth sample of each pixel left out), each sample divided by `divisor`
    // with rounding, on the full scale maxval.
    ColourImage Image(int maxval, int divisor = 1) const {
        ColourImage img{w_, h_, maxval, std::vector<std::uint16_t>(static_cast<std::size_t>(w_) * h_ * 3)};
        for (std::size_t p = 0; p < static_cast<std::size_t>(w_) * h_; ++p)
            for (int ch = 0; ch < 3; ++ch)
                img.rgb[p * 3 + ch] =
                    static_cast<std::uint16_t>((imgdata.image[p][ch] + divisor / 2) / divisor);
        return img;
    }

  private:
    int w_ = 0, h_ = 0;
    std::vector<std::uint16_t> mosaic_; // four samples a pixel
};
#endif

} // namespace lvxbench
