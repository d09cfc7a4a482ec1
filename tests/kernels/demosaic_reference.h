// Reference demosaics for the tests, written straight from the rules in plain per-pixel form: a frame of
// width x height raw samples gives an image of R, G, B triples in raw coordinates (top row first), -1 where
// the kernel writes nothing. The tests then place the triples by byte order, row order and samples per pixel.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace demosaic_ref {

// Models bilinear, VNG and PPG demosaicing in plain integer arithmetic and checks a kernel's
// output buffer against the result. The caller wraps its samples in a Raw and one of three entry
// functions returns an Image. Each of these runs Border first, then fills the interior; PPG also
// reads the green that Border leaves in the ring. CompareWithReference then maps the triples to
// the buffer layout and tests for equality, so every truncation, tie and order of operations here
// is part of the expected result.
enum Colour { R = 0, G = 1, B = 2 };

// Colour of the raw sample at (row, col) for patterns 0 GRBG, 1 RGGB, 2 BGGR, 3 GBRG.
inline int ColourAt(int pattern, int row, int col) {
    // The mosaic repeats every two pixels, so parity picks the cell. The pattern indexes the table
    // unchecked and must be 0 to 3. Pattern 1 at (2, 3) reads cell[1][0][1], which is G.
    static const int cell[4][2][2] = {{{G, R}, {B, G}}, {{R, G}, {G, B}}, {{B, G}, {G, R}}, {{G, B}, {R, G}}};
    return cell[pattern][row & 1][col & 1];
}

struct Image {
    int w = 0, h = 0;
    std::vector<int> v; // 3 per pixel
    // Samples are 0 or more, so a negative entry can stand for "not written". The cast comes first
    // so that the products are computed in size_t.
    Image(int w_, int h_) : w(w_), h(h_), v(static_cast<std::size_t>(w_) * h_ * 3, -1) {}
    int* at(int r, int c) { return &v[(static_cast<std::size_t>(r) * w + c) * 3]; }
    const int* at(int r, int c) const { return &v[(static_cast<std::size_t>(r) * w + c) * 3]; }
};

// View of a raw frame. It holds a reference, so the sample vector must outlive it, and lookups are
// unchecked: callers have to stay inside the frame.
struct Raw {
    int w, h, pattern;
    const std::vector<int>& s;
    int operator()(int r, int c) const { return s[static_cast<std::size_t>(r) * w + c]; }
    int colour(int r, int c) const { return ColourAt(pattern, r, c); }
};

// The border rule on the two-pixel ring of a frame at least 4 x 4. A frame under 4 pixels wide or high is
// left alone, or with `smallFrames` given the rule at every pixel (a colour missing from the window takes
// the own sample, capped at maxval).
inline void Border(const Raw& p, Image& img, int maxval, bool smallFrames = false) {
    const bool small = std::min(p.w, p.h) < 4;
    if (small && !smallFrames) return;
    for (int r = 0; r < p.h; ++r)
        for (int c = 0; c < p.w; ++c) {
            if (!small && !(r < 2 || r >= p.h - 2 || c < 2 || c >= p.w - 2)) continue;
            int sum[3] = {}, n[3] = {};
            for (int rr = r - 1; rr <= r + 1; ++rr)
                for (int cc = c - 1; cc <= c + 1; ++cc) {
                    if (rr < 0 || cc < 0 || rr >= p.h || cc >= p.w || (rr == r && cc == c)) continue;
                    sum[p.colour(rr, cc)] += p(rr, cc);
                    ++n[p.colour(rr, cc)];
                }
            // Means truncate and are then capped, since raw samples may exceed maxval: two samples
            // of 5000 at 12 bits give 4095. From 4 x 4 up, even a corner window spans 2 x 2 sites,
            // so the site's own colour is the only one that can be missing, and the next statement
            // replaces its -2.
            for (int k = 0; k < 3; ++k)
                img.at(r, c)[k] =
                    n[k] ? std::min(maxval, sum[k] / n[k]) : (small ? std::min(maxval, p(r, c)) : -2);
            // Has to follow the loop above: the own sample replaces the mean of its like-coloured
            // neighbours, without a cap.
            img.at(r, c)[p.colour(r, c)] = p(r, c);
        }
}

inline Image Bilinear(const Raw& p, int maxval) {
    Image img(p.w, p.h);
    Border(p, img, maxval, true);
    if (p.h <= 4 || p.w <= 4) return img;
    // Blocks start at 2 and are two pixels wide, so with an odd side the last one runs into the
    // ring and replaces Border's values. At height 7, y0 takes 2 and 4, and ring row 5 gets the
    // bilinear rule. Border must therefore come first.
    for (int y0 = 2; y0 <= p.h - 3; y0 += 2)
        for (int x0 = 2; x0 <= p.w - 3; x0 += 2)
            for (int r = y0; r < y0 + 2; ++r)
                for (int c = x0; c < x0 + 2; ++c) {
                    int* o = img.at(r, c);
                    const int N = p(r - 1, c), S = p(r + 1, c), W = p(r, c - 1), E = p(r, c + 1);
                    if (p.colour(r, c) == G) {
                        // At a green site the upper-left neighbour is green too. The row
                        // neighbours share one of the other colours and the column neighbours the
                        // other.
                        o[G] = (p(r, c) + p(r - 1, c - 1)) >> 1;
                        o[p.colour(r, c + 1)] = (W + E) >> 1;
                        o[p.colour(r + 1, c)] = (N + S) >> 1;
                    } else {
                        o[p.colour(r, c)] = p(r, c);
                        o[G] = (N + S + W + E) >> 2;
                        o[p.colour(r + 1, c + 1)] =
                            (p(r - 1, c - 1) + p(r - 1, c + 1) + p(r + 1, c - 1) + p(r + 1, c + 1)) >> 2;
                    }
                }
    return img;
}

// VNG, transcribed as term lists: a gradient term {r1, c1, r2, c2, half}; an estimate {count, offsets...}
// summed and shifted by log2(count).
struct Term {
    int r1, c1, r2, c2, half;
};
struct Est {
    // Must be 1, 2 or 4, because Estimate picks its shift from these; offsets past n are not read.
    int n;
    int o[4][2];
};

// Each halved term truncates on its own before it is added: two differences of 3 give 1 + 1 = 2,
// where halving their sum would give 3.
inline int Grad(const Raw& p, int r, int c, const std::vector<Term>& t) {
    int g = 0;
    for (const Term& x : t) {
        const int d = std::abs(p(r + x.r1, c + x.c1) - p(r + x.r2, c + x.c2));
        g += x.half ? d / 2 : d;
    }
    return g;
}
inline int Estimate(const Raw& p, int r, int c, const Est& e) {
    int s = 0;
    for (int i = 0; i < e.n; ++i)
        s += p(r + e.o[i][0], c + e.o[i][1]);
    return e.n == 1 ? s : (e.n == 2 ? s >> 1 : s >> 2);
}

// Measures gradients in eight directions at each interior pixel, keeps the directions with low
// ones, and adds their mean colour difference to the own sample. A frame under 4 pixels wide or
// high has no interior and stays at -1.
inline Image Vng(const Raw& p, int maxval) {
    Image img(p.w, p.h);
    Border(p, img, maxval);
    // The tables share the direction order N, E, W, S, then NE, SE, NW, SW, so index i must mean
    // the same direction in gradients and estimates. Pairs here lie two sites apart on one axis,
    // hence have one colour at any site.
    const std::vector<Term> cardinal[4] = {{{-1, 0, 1, 0, 0},
                                            {-2, 0, 0, 0, 0},
                                            {-1, -1, 1, -1, 1},
                                            {-1, 1, 1, 1, 1},
                                            {-2, -1, 0, -1, 1},
                                            {-2, 1, 0, 1, 1}},
                                           {{0, 1, 0, -1, 0},
                                            {0, 2, 0, 0, 0},
                                            {-1, 1, -1, -1, 1},
                                            {1, 1, 1, -1, 1},
                                            {-1, 2, -1, 0, 1},
                                            {1, 2, 1, 0, 1}},
                                           {{0, -1, 0, 1, 0},
                                            {0, -2, 0, 0, 0},
                                            {-1, -1, -1, 1, 1},
                                            {1, -1, 1, 1, 1},
                                            {-1, -2, -1, 0, 1},
                                            {1, -2, 1, 0, 1}},
                                           {{1, 0, -1, 0, 0},
                                            {2, 0, 0, 0, 0},
                                            {1, -1, -1, -1, 1},
                                            {1, 1, -1, 1, 1},
                                            {2, -1, 0, -1, 1},
                                            {2, 1, 0, 1, 1}}};
    // Pairs such as (-1, 0) and (0, -1) are both green around a red or blue centre. Around a green
    // centre they would mix red with blue, so that case needs its own tables.
    const std::vector<Term> diagRB[4] = {{{-1, 1, 1, -1, 0},
                                          {-2, 2, 0, 0, 0},
                                          {-1, 0, 0, -1, 1},
                                          {0, 1, 1, 0, 1},
                                          {-2, 1, -1, 0, 1},
                                          {-1, 2, 0, 1, 1}},
                                         {{1, 1, -1, -1, 0},
                                          {2, 2, 0, 0, 0},
                                          {0, 1, -1, 0, 1},
                                          {1, 0, 0, -1, 1},
                                          {1, 2, 0, 1, 1},
                                          {2, 1, 1, 0, 1}},
                                         {{-1, -1, 1, 1, 0},
                                          {-2, -2, 0, 0, 0},
                                          {0, -1, 1, 0, 1},
                                          {-1, 0, 0, 1, 1},
                                          {-1, -2, 0, -1, 1},
                                          {-2, -1, -1, 0, 1}},
                                         {{1, -1, -1, 1, 0},
                                          {2, -2, 0, 0, 0},
                                          {1, 0, 0, 1, 1},
                                          {0, -1, -1, 0, 1},
                                          {2, -1, 1, 0, 1},
                                          {1, -2, 0, -1, 1}}};
    // Pairs here are two apart on both axes, which keeps them to one colour. Four full terms weigh
    // as much as the two full and four halved ones above.
    const std::vector<Term> diagG[4] = {
        {{-2, 2, 0, 0, 0}, {-1, 2, 1, 0, 0}, {-2, 1, 0, -1, 0}, {-1, 1, 1, -1, 0}},
        {{2, 2, 0, 0, 0}, {1, 2, -1, 0, 0}, {2, 1, 0, -1, 0}, {1, 1, -1, -1, 0}},
        {{-2, -2, 0, 0, 0}, {-1, -2, 1, 0, 0}, {-2, -1, 0, 1, 0}, {-1, -1, 1, 1, 0}},
        {{2, -2, 0, 0, 0}, {1, -2, -1, 0, 0}, {2, -1, 0, 1, 0}, {1, -1, -1, 1, 0}}};
    // Estimates at a red/blue site: own colour, green, third colour; N E W S NE SE NW SW.
    const Est estRB[8][3] = {
        {{2, {{0, 0}, {-2, 0}}}, {1, {{-1, 0}}}, {2, {{-1, -1}, {-1, 1}}}},
        {{2, {{0, 0}, {0, 2}}}, {1, {{0, 1}}}, {2, {{-1, 1}, {1, 1}}}},
        {{2, {{0, 0}, {0, -2}}}, {1, {{0, -1}}}, {2, {{-1, -1}, {1, -1}}}},
        {{2, {{0, 0}, {2, 0}}}, {1, {{1, 0}}}, {2, {{1, -1}, {1, 1}}}},
        {{2, {{0, 0}, {-2, 2}}}, {4, {{-2, 1}, {-1, 2}, {-1, 0}, {0, 1}}}, {1, {{-1, 1}}}},
        {{2, {{0, 0}, {2, 2}}}, {4, {{2, 1}, {1, 2}, {1, 0}, {0, 1}}}, {1, {{1, 1}}}},
        {{2, {{0, 0}, {-2, -2}}}, {4, {{-2, -1}, {-1, -2}, {-1, 0}, {0, -1}}}, {1, {{-1, -1}}}},
        {{2, {{0, 0}, {2, -2}}}, {4, {{2, -1}, {1, -2}, {1, 0}, {0, -1}}}, {1, {{1, -1}}}}};
    // At a green site: green, H, V.
    const Est estG[8][3] = {
        {{2, {{0, 0}, {-2, 0}}}, {4, {{0, -1}, {0, 1}, {-2, -1}, {-2, 1}}}, {1, {{-1, 0}}}},
        {{2, {{0, 0}, {0, 2}}}, {1, {{0, 1}}}, {4, {{-1, 0}, {1, 0}, {-1, 2}, {1, 2}}}},
        {{2, {{0, 0}, {0, -2}}}, {1, {{0, -1}}}, {4, {{-1, 0}, {1, 0}, {-1, -2}, {1, -2}}}},
        {{2, {{0, 0}, {2, 0}}}, {4, {{0, -1}, {0, 1}, {2, -1}, {2, 1}}}, {1, {{1, 0}}}},
        {{1, {{-1, 1}}}, {2, {{-2, 1}, {0, 1}}}, {2, {{-1, 0}, {-1, 2}}}},
        {{1, {{1, 1}}}, {2, {{0, 1}, {2, 1}}}, {2, {{1, 0}, {1, 2}}}},
        {{1, {{-1, -1}}}, {2, {{-2, -1}, {0, -1}}}, {2, {{-1, -2}, {-1, 0}}}},
        {{1, {{1, -1}}}, {2, {{0, -1}, {2, -1}}}, {2, {{1, -2}, {1, 0}}}}};
    for (int r = 2; r <= p.h - 3; ++r)
        for (int c = 2; c <= p.w - 3; ++c) {
            const bool green = p.colour(r, c) == G;
            int g[8];
            for (int i = 0; i < 4; ++i)
                g[i] = Grad(p, r, c, cardinal[i]);
            for (int i = 0; i < 4; ++i)
                g[4 + i] = Grad(p, r, c, green ? diagG[i] : diagRB[i]);
            const int mn = *std::min_element(g, g + 8), mx = *std::max_element(g, g + 8);
            // The smallest gradient passes whatever the values, so n is at least 1 and the
            // divisions below are defined. Gradients from 10 to 41 give 10 + 20 = 30; in a flat
            // area all eight directions pass at 0.
            const int thr = mn + mx / 2;
            int s[3] = {}, n = 0;
            for (int i = 0; i < 8; ++i)
                if (g[i] <= thr) {
                    // The three estimates of a direction are centred on one point, so their
                    // differences show colour rather than slope. North of a red site, red is the
                    // mean of rows 0 and -2, while green and blue come from row -1.
                    for (int k = 0; k < 3; ++k)
                        s[k] += Estimate(p, r, c, (green ? estG : estRB)[i][k]);
                    ++n;
                }
            const int P = p(r, c);
            auto clampv = [&](int v) { return std::clamp(v, 0, maxval); };
            int* o = img.at(r, c);
            if (green) {
                o[G] = P;
                // s[0] belongs to the site's own colour. The division truncates toward zero, so -7
                // over 2 directions adds -3, where an arithmetic shift would add -4. The sum can
                // leave the range at either end, hence the clamp.
                o[p.colour(r, c + 1)] = clampv(P + (s[1] - s[0]) / n);
                o[p.colour(r + 1, c)] = clampv(P + (s[2] - s[0]) / n);
            } else {
                o[p.colour(r, c)] = P;
                o[G] = clampv(P + (s[1] - s[0]) / n);
                o[p.colour(r + 1, c + 1)] = clampv(P + (s[2] - s[0]) / n);
            }
        }
    return img;
}

// Estimates a colour midway between x1 and x3 with green as the guide. Where green strictly rises
// or falls, the colour moves in proportion: greens 10, 20, 30 with 100 and 200 give 100 + 100 * 10
// / 20 = 150. The strict tests also keep g3 - g1 from being zero. Otherwise the mean is corrected
// by green's bend. The result is not clamped, and products of 16-bit differences need the 64-bit
// type.
inline long long HueTransit(long long g1, long long g2, long long g3, long long x1, long long x3) {
    if ((g1 < g2 && g2 < g3) || (g1 > g2 && g2 > g3)) return x1 + (x3 - x1) * (g2 - g1) / (g3 - g1);
    return ((x1 + x3) >> 1) + (2 * g2 - g1 - g3) / 4;
}

// Three passes over the interior. The first must finish before the others, which read interpolated
// green in the rows above and below; next to the ring that green comes from Border. The second and
// third do not read each other's results.
inline Image Ppg(const Raw& p, int maxval) {
    Image img(p.w, p.h);
    Border(p, img, maxval);
    auto clampv = [&](long long v) { return static_cast<int>(std::clamp<long long>(v, 0, maxval)); };
    for (int r = 2; r <= p.h - 3; ++r)
        for (int c = 2; c <= p.w - 3; ++c) {
            const int P = p(r, c);
            if (p.colour(r, c) == G) {
                img.at(r, c)[G] = P;
                continue;
            }
            img.at(r, c)[p.colour(r, c)] = P;
            const int grad[4] = {2 * std::abs(p(r - 2, c) - P) + std::abs(p(r - 1, c) - p(r + 1, c)),
                                 2 * std::abs(p(r, c + 2) - P) + std::abs(p(r, c - 1) - p(r, c + 1)),
                                 2 * std::abs(p(r, c - 2) - P) + std::abs(p(r, c - 1) - p(r, c + 1)),
                                 2 * std::abs(p(r + 2, c) - P) + std::abs(p(r - 1, c) - p(r + 1, c))};
            // Same order as grad: N, E, W, S. Adding P and dividing by 4 completes the weighting,
            // so a flat 77 gives (77 + 231 + 77 - 77) / 4 = 77. Near edges the value can leave the
            // range, hence the clamp.
            const int est[4] = {
                3 * p(r - 1, c) + p(r + 1, c) - p(r - 2, c), 3 * p(r, c + 1) + p(r, c - 1) - p(r, c + 2),
                3 * p(r, c - 1) + p(r, c + 1) - p(r, c - 2), 3 * p(r + 1, c) + p(r - 1, c) - p(r + 2, c)};
            int best = 0;
            // The strict comparison lets the earlier direction win a tie.
            for (int i = 1; i < 4; ++i)
                if (grad[i] < grad[best]) best = i;
            img.at(r, c)[G] = clampv((P + est[best]) / 4);
        }
    auto OG = [&](int r, int c) { return img.at(r, c)[G]; };
    for (int r = 2; r <= p.h - 3; ++r)
        for (int c = 2; c <= p.w - 3; ++c) {
            if (p.colour(r, c) != G) continue;
            const int g = p(r, c);
            img.at(r, c)[p.colour(r, c + 1)] =
                clampv(HueTransit(OG(r, c - 1), g, OG(r, c + 1), p(r, c - 1), p(r, c + 1)));
            img.at(r, c)[p.colour(r + 1, c)] =
                clampv(HueTransit(OG(r - 1, c), g, OG(r + 1, c), p(r - 1, c), p(r + 1, c)));
        }
    for (int r = 2; r <= p.h - 3; ++r)
        for (int c = 2; c <= p.w - 3; ++c) {
            if (p.colour(r, c) == G) continue;
            const int P = p(r, c), g = OG(r, c);
            // Adds up the own colour's steps to both far ends, the third colour's step across the
            // site, and green's steps from the site to each near end.
            const int nesw = std::abs(p(r + 2, c - 2) - P) + std::abs(p(r - 2, c + 2) - P) +
                             std::abs(p(r - 1, c + 1) - p(r + 1, c - 1)) + std::abs(g - OG(r + 1, c - 1)) +
                             std::abs(OG(r - 1, c + 1) - g);
            const int nwse = std::abs(p(r + 2, c + 2) - P) + std::abs(p(r - 2, c - 2) - P) +
                             std::abs(p(r - 1, c - 1) - p(r + 1, c + 1)) + std::abs(g - OG(r + 1, c + 1)) +
                             std::abs(OG(r - 1, c - 1) - g);
            // Equal sums go to the NE-SW diagonal.
            const long long x =
                nwse < nesw
                    ? HueTransit(OG(r - 1, c - 1), g, OG(r + 1, c + 1), p(r - 1, c - 1), p(r + 1, c + 1))
                    : HueTransit(OG(r - 1, c + 1), g, OG(r + 1, c - 1), p(r - 1, c + 1), p(r + 1, c - 1));
            img.at(r, c)[p.colour(r + 1, c + 1)] = clampv(x);
        }
    return img;
}

// Row stride, in samples, of the kernels' output layout.
template <typename T> std::size_t OutStride(int w, int spp) {
    // Rows are padded to 4 bytes. Nine 8-bit pixels of 3 samples take 27 rounded up to 28 samples;
    // seven 16-bit ones take 21 rounded up to 22.
    const std::size_t n = static_cast<std::size_t>(w) * spp;
    return sizeof(T) == 1 ? ((n + 3) & ~std::size_t{3}) : ((n + 1) & ~std::size_t{1});
}

// Compares a kernel's output (filled with `sentinel` before the call) with a reference image: every triple
// in the channel order of `bgr` and the row order of `topDown`, -1 entries, fourth samples, row padding and
// everything past the frame left at the sentinel. Empty when they agree, else the first difference.
template <typename T>
std::string CompareWithReference(const std::vector<T>& out, const Image& ref, int spp, bool bgr, bool topDown,
                                 T sentinel) {
    const int w = ref.w, h = ref.h;
    const std::size_t stride = OutStride<T>(w, spp);
    const int chOf[3] = {bgr ? 2 : 0, 1, bgr ? 0 : 2};
    for (int r = 0; r < h; ++r) {
        const T* row = out.data() + stride * (topDown ? r : h - 1 - r);
        for (int c = 0; c < w; ++c) {
            for (int k = 0; k < 3; ++k) {
                // A negative entry demands the sentinel, so a kernel that fills a pixel the rule
                // leaves alone is reported.
                const int want = ref.at(r, c)[k] < 0 ? sentinel : ref.at(r, c)[k];
                const int got = row[c * spp + chOf[k]];
                if (got != want)
                    return "pixel (" + std::to_string(r) + "," + std::to_string(c) + ") colour " +
                           std::to_string(k) + ": got " + std::to_string(got) + " want " +
                           std::to_string(want);
            }
            if (spp == 4 && row[c * 4 + 3] != sentinel)
                return "fourth sample written at " + std::to_string(c);
        }
        for (std::size_t i = static_cast<std::size_t>(w) * spp; i < stride; ++i)
            if (row[i] != sentinel) return "row padding written";
    }
    // Has something to check when the caller made the buffer longer than the frame.
    for (std::size_t i = stride * h; i < out.size(); ++i)
        if (out[i] != sentinel) return "written past the frame";
    return {};
}

} // namespace demosaic_ref
