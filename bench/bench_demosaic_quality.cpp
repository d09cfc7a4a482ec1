// The picture quality of our demosaic kernels beside OpenCV's and LibRaw's on the same mosaics: the colour
// PSNR of each against the scene, over the interior, for the scenes of bench_demosaic_shared.h (slanted edge,
// zone plate, fine lines, gradient with noise, colour card) at 8 and 16 bits, and the mean error of our AHD
// in each colour. Not a Google Benchmark program: it times nothing and prints two tables. It fails (exit
// status 1) when our 8-bit AHD falls more than 0.3 dB below its 16-bit self on the slanted edge: the 8-bit
// arithmetic must not lose what the 16-bit one keeps.
//
//   bench_demosaic_quality [--size=<width>x<height>]
#include "bench/bench_demosaic_shared.h"
#include "bench/bench_simd_level.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using lvxbench::ColourImage;
using lvxbench::Demosaic;
using lvxbench::Scene;

// Pixels of the frame's edge left out of every figure: each demosaic fills its border by rules of its own.
constexpr int kMargin = 8;

constexpr Scene kScenes[] = {Scene::kSlantedEdge, Scene::kZonePlate, Scene::kFineLines, Scene::kNoisyGradient,
                             Scene::kColourCard};

// The most our AHD at 8 bits may fall below its colour PSNR at 16 bits on the slanted edge, in dB.
constexpr double kAhdDepthLoss = 0.3;

// OpenCV's Bayer conversions of an RGGB mosaic (OpenCV names the pattern by its second row: BG) and whether
// it has each for 16-bit samples.
struct OpenCvConversion {
    const char* name;
    int code;
    bool wide;
};
constexpr OpenCvConversion kOpenCv[] = {{"bilinear", cv::COLOR_BayerBG2BGR, true},
                                        {"VNG", cv::COLOR_BayerBG2BGR_VNG, false},
                                        {"EA", cv::COLOR_BayerBG2BGR_EA, true}};

#if LVX_BENCH_LIBRAW
using lvxbench::LibRawPeer;
constexpr std::pair<const char*, LibRawPeer::Method> kLibRaw[] = {
    {"VNG", LibRawPeer::Method::kVng}, {"PPG", LibRawPeer::Method::kPpg}, {"AHD", LibRawPeer::Method::kAhd}};
#endif

// One line of the table: the scene at one depth, each figure in dB (nullopt: the peer has no such
// conversion).
struct Line {
    Scene scene;
    int bits;
    std::vector<std::optional<double>> psnr; // ours, OpenCV's, LibRaw's, in the columns' order
    std::array<double, 3> ahdBias;           // our AHD less the scene, mean red, green, blue, in 8-bit levels
};

// The mean of a less b over the interior, each colour, in levels of 0..255.
std::array<double, 3> MeanError(const ColourImage& a, const ColourImage& b, int margin) {
    std::array<double, 3> sum{};
    std::size_t n = 0;
    for (int r = margin; r < a.h - margin; ++r)
        for (int c = margin; c < a.w - margin; ++c, ++n)
            for (int ch = 0; ch < 3; ++ch)
                sum[ch] += static_cast<double>(a.at(r, c, ch)) - b.at(r, c, ch);
    for (double& v : sum)
        v = v / static_cast<double>(n) * 255.0 / a.maxval;
    return sum;
}

template <typename T> Line Measure(Scene scene, int w, int h) {
    constexpr int bits = sizeof(T) == 1 ? 8 : 16;
    constexpr int maxval = (1 << bits) - 1;
    std::fprintf(stderr, "%s, %d bits: rendering\n", lvxbench::SceneName(scene), bits);
    const ColourImage truth = lvxbench::SceneImage(scene, w, h, maxval);
    const std::vector<T> mosaic = lvxbench::SceneMosaic<T>(scene, w, h, maxval);
    Line line{scene, bits, {}, {}};
    std::vector<T> out(static_cast<std::size_t>(w) * h * 3);

    std::fprintf(stderr, "%s, %d bits: ours\n", lvxbench::SceneName(scene), bits);
    for (Demosaic m : lvxbench::kDemosaics) {
        lvxbench::OurDemosaic(m, mosaic.data(), out.data(), w, h, bits);
        const ColourImage ours = lvxbench::FromBgr(out.data(), w, h, maxval);
        line.psnr.push_back(lvxbench::ColourPsnr(truth, ours, kMargin));
        if (m == Demosaic::kAhd) line.ahdBias = MeanError(ours, truth, kMargin);
    }

    std::fprintf(stderr, "%s, %d bits: OpenCV\n", lvxbench::SceneName(scene), bits);
    const cv::Mat src(h, w, sizeof(T) == 1 ? CV_8UC1 : CV_16UC1, const_cast<T*>(mosaic.data()));
    for (const OpenCvConversion& conversion : kOpenCv) {
        if (sizeof(T) == 2 && !conversion.wide) {
            line.psnr.emplace_back();
            continue;
        }
        cv::Mat dst;
        cv::cvtColor(src, dst, conversion.code);
        line.psnr.push_back(
            lvxbench::ColourPsnr(truth, lvxbench::FromBgr(dst.ptr<T>(), w, h, maxval), kMargin));
    }

#if LVX_BENCH_LIBRAW
    // LibRaw takes 16-bit samples: 8-bit ones go in times 257 (0..65535) and come out divided by 257,
    // rounded.
    std::fprintf(stderr, "%s, %d bits: LibRaw\n", lvxbench::SceneName(scene), bits);
    constexpr int scale = sizeof(T) == 1 ? 257 : 1;
    std::vector<std::uint16_t> wide(mosaic.size());
    for (std::size_t i = 0; i < mosaic.size(); ++i)
        wide[i] = static_cast<std::uint16_t>(mosaic[i] * scale);
    for (const auto& [name, method] : kLibRaw) {
        LibRawPeer peer;
        if (!peer.Load(wide.data(), w, h)) {
            line.psnr.emplace_back();
            continue;
        }
        peer.Interpolate(method);
        line.psnr.push_back(lvxbench::ColourPsnr(truth, peer.Image(maxval, scale), kMargin));
    }
#endif
    return line;
}

void Print(const std::vector<Line>& lines, int w, int h) {
    std::printf("Colour PSNR in dB against the scene, pixels at least %d inside the frame, %dx%d RGGB\n",
                kMargin, w, h);
    std::printf("%-20s %4s |", "", "");
    std::printf(" %-31s |", "ours");
    std::printf(" %-23s |", "OpenCV");
#if LVX_BENCH_LIBRAW
    std::printf(" %-23s", "LibRaw");
#endif
    std::printf("\n%-20s %4s |", "scene", "bits");
    for (Demosaic m : lvxbench::kDemosaics)
        std::printf(" %7s", lvxbench::DemosaicName(m));
    std::printf(" |");
    for (const OpenCvConversion& conversion : kOpenCv)
        std::printf(" %7s", conversion.name);
    std::printf(" |");
#if LVX_BENCH_LIBRAW
    for (const auto& peer : kLibRaw)
        std::printf(" %7s", peer.first);
#endif
    std::printf("\n");
    for (const Line& line : lines) {
        std::printf("%-20s %4d |", lvxbench::SceneName(line.scene), line.bits);
        for (std::size_t i = 0; i < line.psnr.size(); ++i) {
            if (line.psnr[i])
                std::printf(" %7.2f", *line.psnr[i]);
            else
                std::printf(" %7s", "n/a");
            if (i == 3 || i == 6) std::printf(" |");
        }
        std::printf("\n");
    }
    std::printf("\nOur AHD less the scene, mean over the interior, in levels of 0..255\n");
    std::printf("%-20s %4s | %7s %7s %7s\n", "scene", "bits", "red", "green", "blue");
    for (const Line& line : lines)
        std::printf("%-20s %4d | %+7.3f %+7.3f %+7.3f\n", lvxbench::SceneName(line.scene), line.bits,
                    line.ahdBias[0], line.ahdBias[1], line.ahdBias[2]);
}

// Our AHD's colour PSNR on the slanted edge at 8 bits within kAhdDepthLoss of 16 bits; prints the check.
bool AhdDepthCheck(const std::vector<Line>& lines) {
    constexpr std::size_t kAhdColumn = 3;
    std::optional<double> at[2];
    for (const Line& line : lines)
        if (line.scene == Scene::kSlantedEdge) at[line.bits == 16] = line.psnr[kAhdColumn];
    const bool ok = at[0] && at[1] && *at[0] >= *at[1] - kAhdDepthLoss;
    std::printf("\n%s: our AHD on the slanted edge, 8 bits %.2f dB, 16 bits %.2f dB (8 bits at most %.1f dB "
                "below)\n",
                ok ? "PASS" : "FAIL", at[0].value_or(0.0), at[1].value_or(0.0), kAhdDepthLoss);
    return ok;
}

void Usage(FILE* to) {
    std::fprintf(
        to, "bench_demosaic_quality [--size=<width>x<height>]\n"
            "  Prints the colour PSNR (dB, against the scene, over the interior) of our bilinear, VNG, PPG\n"
            "  and AHD demosaics, OpenCV's Bayer conversions and LibRaw's VNG, PPG and AHD interpolations\n"
            "  of the same RGGB mosaics, at 8 and 16 bits, for a slanted edge, a zone plate, fine lines\n"
            "  and a gradient with noise. --size: the frame (default 1920x1080; width a multiple of 4,\n"
            "  both 64 to 8192). LUMIVEX_BENCH_SIMD caps our vector level as for the benchmarks.\n");
}

} // namespace

int main(int argc, char** argv) {
    int w = 1920, h = 1080;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            Usage(stdout);
            return 0;
        }
        char end = 0;
        if (std::sscanf(argv[i], "--size=%dx%d%c", &w, &h, &end) == 2 && w % 4 == 0 && w >= 64 && h >= 64 &&
            w <= 8192 && h <= 8192)
            continue;
        std::fprintf(stderr, "bench_demosaic_quality: unknown or invalid argument \"%s\"\n", argv[i]);
        Usage(stderr);
        return 1;
    }
    if (!lvxbench::ApplySimdLevel(argv)) return 1;
    std::vector<Line> lines;
    for (Scene scene : kScenes) {
        lines.push_back(Measure<std::uint8_t>(scene, w, h));
        lines.push_back(Measure<std::uint16_t>(scene, w, h));
    }
    Print(lines, w, h);
    return AhdDepthCheck(lines) ? 0 : 1;
}
