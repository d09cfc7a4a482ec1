#include "kernels/demosaic/demosaic_ahd.h"

#include "kernels/common/simd_level.h"
#include "kernels/common/thread_buffer.h"
#include "kernels/demosaic/demosaic.h"
#include "kernels/demosaic/demosaic_ahd_networks.h"
#include "kernels/demosaic/demosaic_ahd_rows.h"
#include "kernels/demosaic/demosaic_image.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <thread>

template <typename T> void AhdWorkspace<T>::Reserve(int width, int /*height*/, int /*spp*/) {
    const std::size_t w = static_cast<std::size_t>(width);
    using R = lvx::demosaic::AhdRingShape;
    for (auto* v : {&candH, &candV})
        if (v->size() < R::kCandRows * 3 * w) v->resize(R::kCandRows * 3 * w);
    for (auto* v : {&ycH, &ycV})
        if (v->size() < R::kYcRows * 3 * w) v->resize(R::kYcRows * 3 * w);
    for (auto* v : {&homoH, &homoV})
        if (v->size() < R::kHomoRows * w) v->resize(R::kHomoRows * w);
    for (auto* v : {&lumaThr, &chromaThr})
        if (v->size() < w) v->resize(w);
    const std::size_t median =
        std::max(R::kMedianPairRows * w, lvx::demosaic::AhdMedianSweep::Ints(width, 16));
    if (medianWork.size() < median) medianWork.resize(median);
}
template struct AhdWorkspace<std::uint8_t>;
template struct AhdWorkspace<std::uint16_t>;

namespace lvx::demosaic {
namespace {

// The vector bodies of the level the processor and the SIMD permission allow (none for the plain code).
template <typename T> AhdVectorBodies<T> AhdVector() {
    AhdVectorBodies<T> b;
    if (!UseSse41() && !UseAvx2()) return b;
    AhdBodiesSse41(b);
    if (UseAvx2()) AhdBodiesAvx2(b);
    if (UseAvx512()) AhdBodiesAvx512(b);
    return b;
}

// Each interpolated sum is divided once, so that a flat field comes back exactly, and rounded to the nearest
// integer with ties to even, so that no colour drifts one way (ties rounded up made 8-bit images a tenth of
// a level bright): a quarter and a half of a possibly negative sum. A quarter's tie (remainder 2) goes up
// when the floor is odd: one added to the sum before the shift where bit 2 is set.
inline int RoundQuarter(int sum) {
    return (sum + 1 + ((sum >> 2) & 1)) >> 2;
}
// A half of a possibly negative sum, ties to even.
inline int HalfToEven(int sum) {
    return (sum >> 1) + ((sum >> 1) & sum & 1);
}
inline int RoundHalf(int sum) {
    return HalfToEven(sum);
}

// The median pass adds a median of differences (a half of the sum of the two middle ones) to green and
// finds the new green as a quarter of one sum of four such halves and the new samples, rounded once. Each
// tie (a half's, a quarter's) goes up or down by the pixel's place, a bit of row and column that scatters
// like noise (AhdMedianTie): differences vary little over a smooth image, so ties to even of a difference
// went one way across large parts of it, and each refined pixel passed its rounding on to the neighbours
// that read it (a noise-free 8-bit ramp came out +0.14 level blue); a pattern of a short period of its own
// would go one way along lines of that period.
inline int MedianTie(int r, int c) {
    return AhdMedianTie(r, c);
}
inline int MedianHalf(int sum, int tie) {
    return (sum + tie) >> 1;
}
inline int MedianQuarter(int sum, int tie) {
    return (sum + 1 + tie) >> 2;
}

template <typename T>
void Interpolate(int pattern, const std::uint8_t* table, int w, int h, const T* rawData, T* candH, T* candV,
                 int bits, int spp) {
    if (w < 5 || h < 5) return;
    const RawView<T> raw{rawData, w, h, w};
    const OutView<T> H = OutView<T>::Make(candH, w, h, spp, true);
    const OutView<T> V = OutView<T>::Make(candV, w, h, spp, true);
    const int maxval = MaxValue(sizeof(T), bits);
    // Green first, over the whole interior.
    for (int r = 2; r <= h - 3; ++r) {
        for (int c = 2; c <= w - 3; ++c) {
            const int P = raw.at(r, c);
            if (ChannelAt(table, pattern, r, c) == 1) {
                H.px(r, c)[1] = V.px(r, c)[1] = static_cast<T>(P);
                continue;
            }
            const int gh = RoundQuarter(2 * (raw.at(r, c - 1) + raw.at(r, c + 1) + P) - raw.at(r, c + 2) -
                                        raw.at(r, c - 2));
            const int gv = RoundQuarter(2 * (raw.at(r - 1, c) + raw.at(r + 1, c) + P) - raw.at(r - 2, c) -
                                        raw.at(r + 2, c));
            H.px(r, c)[1] = ClampTo<T>(gh, maxval);
            V.px(r, c)[1] = ClampTo<T>(gv, maxval);
        }
    }
    // Then the colours of each candidate from its own greens.
    for (const OutView<T>* cand : {&H, &V}) {
        const OutView<T>& o = *cand;
        auto g = [&](int r, int c) -> int { return o.px(r, c)[1]; };
        for (int r = 2; r <= h - 3; ++r) {
            for (int c = 2; c <= w - 3; ++c) {
                const int k = ChannelAt(table, pattern, r, c);
                T* px = o.px(r, c);
                const int P = raw.at(r, c);
                if (k != 1) {
                    const int green = px[1];
                    const int x =
                        green + RoundQuarter(raw.at(r - 1, c - 1) - g(r - 1, c - 1) + raw.at(r - 1, c + 1) -
                                             g(r - 1, c + 1) + raw.at(r + 1, c - 1) - g(r + 1, c - 1) +
                                             raw.at(r + 1, c + 1) - g(r + 1, c + 1));
                    px[k] = static_cast<T>(P);
                    px[ChannelAt(table, pattern, r + 1, c + 1)] = ClampTo<T>(x, maxval);
                } else {
                    const int hv =
                        P + RoundHalf(raw.at(r, c + 1) - g(r, c + 1) + raw.at(r, c - 1) - g(r, c - 1));
                    const int vv =
                        P + RoundHalf(raw.at(r - 1, c) - g(r - 1, c) + raw.at(r + 1, c) - g(r + 1, c));
                    px[ChannelAt(table, pattern, r, c + 1)] = ClampTo<T>(hv, maxval);
                    px[ChannelAt(table, pattern, r + 1, c)] = ClampTo<T>(vv, maxval);
                }
            }
        }
    }
}

template <typename T> void ToYCbCr(int R, int G, int B, T* y, T* cb, T* cr, int bits) {
    const int maxval = MaxValue(sizeof(T), bits);
    const AhdYccCoefficients c = AhdYcc(maxval);
    auto store = [maxval](double v) -> T {
        if (v > maxval) return static_cast<T>(maxval);
        if (v < 0) return 0;
        return static_cast<T>(static_cast<int>(v));
    };
    T* out[3] = {y, cb, cr};
    for (int o = 0; o < 3; ++o)
        *out[o] = store(R * c.m[o][0] + G * c.m[o][1] + B * c.m[o][2] + c.offset[o]);
}

template <typename T>
void ConvertCandidate(const std::uint8_t* table, const T* cand, T* yc, int w, int r, int c, int spp,
                      int bits) {
    const int red = table[4]; // pattern 1 has red at its first sample
    const int blue = 2 - red;
    const std::ptrdiff_t i = r * OutputStride<T>(w, spp) + std::ptrdiff_t{c} * spp;
    ToYCbCr<T>(cand[i + red], cand[i + 1], cand[i + blue], &yc[i], &yc[i + 1], &yc[i + 2], bits);
}

inline std::int64_t Sq(int v) {
    return static_cast<std::int64_t>(v) * v;
}

std::int64_t ISqrt(std::int64_t v) {
    auto t = static_cast<std::int64_t>(std::sqrt(static_cast<double>(v)));
    while (t > 0 && t * t > v)
        --t;
    while ((t + 1) * (t + 1) <= v)
        ++t;
    return t;
}

template <typename T>
void Thresholds(const T* ycH, const T* ycV, int w, int h, T* lumaThr, T* chromaThr, int spp) {
    const std::ptrdiff_t st = OutputStride<T>(w, spp);
    auto at = [&](const T* img, int r, int c) { return img + r * st + std::ptrdiff_t{c} * spp; };
    for (int r = 2; r <= h - 3; ++r) {
        for (int c = 2; c <= w - 3; ++c) {
            const T* hc = at(ycH, r, c);
            const T* hl = at(ycH, r, c - 1);
            const T* hr = at(ycH, r, c + 1);
            const T* vc = at(ycV, r, c);
            const T* vu = at(ycV, r - 1, c);
            const T* vd = at(ycV, r + 1, c);
            const int lh = std::max(std::abs(hl[0] - hc[0]), std::abs(hr[0] - hc[0]));
            const int lv = std::max(std::abs(vu[0] - vc[0]), std::abs(vd[0] - vc[0]));
            const std::int64_t dh =
                std::max(Sq(hl[1] - hc[1]) + Sq(hl[2] - hc[2]), Sq(hr[1] - hc[1]) + Sq(hr[2] - hc[2]));
            const std::int64_t dv =
                std::max(Sq(vu[1] - vc[1]) + Sq(vu[2] - vc[2]), Sq(vd[1] - vc[1]) + Sq(vd[2] - vc[2]));
            lumaThr[std::ptrdiff_t{r} * w + c] = static_cast<T>(std::min(lh, lv));
            // Studio-range chroma keeps the root within the entry (at most 239 at 8 bits); capped all the
            // same.
            chromaThr[std::ptrdiff_t{r} * w + c] = static_cast<T>(
                std::min<std::int64_t>(ISqrt(std::min(dh, dv)), std::numeric_limits<T>::max()));
        }
    }
}

template <typename T>
void Homogeneity(const T* ycH, const T* ycV, const T* lumaThr, const T* chromaThr, int w, int h, T* homoH,
                 T* homoV, int spp) {
    std::fill(homoH, homoH + std::ptrdiff_t{w} * h, T{0});
    std::fill(homoV, homoV + std::ptrdiff_t{w} * h, T{0});
    const std::ptrdiff_t st = OutputStride<T>(w, spp);
    static const int offsets[4][2] = {{1, 0}, {0, 1}, {0, -1}, {-1, 0}}; // below, right, left, above
    for (int r = 2; r <= h - 3; ++r) {
        for (int c = 2; c <= w - 3; ++c) {
            const std::ptrdiff_t m = std::ptrdiff_t{r} * w + c;
            const int L = lumaThr[m];
            const std::int64_t T2 = Sq(chromaThr[m]);
            for (int cand = 0; cand < 2; ++cand) {
                const T* img = cand == 0 ? ycH : ycV;
                const T* ctr = img + r * st + std::ptrdiff_t{c} * spp;
                int count = 1;
                for (const auto& o : offsets) {
                    const T* nb = img + (r + o[0]) * st + std::ptrdiff_t{c + o[1]} * spp;
                    if (std::abs(nb[0] - ctr[0]) <= L && Sq(nb[1] - ctr[1]) + Sq(nb[2] - ctr[2]) <= T2)
                        ++count;
                }
                (cand == 0 ? homoH : homoV)[m] = static_cast<T>(count);
            }
        }
    }
}

inline void Order(int& a, int& b) {
    const int lo = a < b ? a : b;
    b = a < b ? b : a;
    a = lo;
}

// Sorting networks: eight values (19 exchanges) and four values (5 exchanges), ascending.
inline void Sort8(int* v) {
    static constexpr int net[19][2] = {{0, 2}, {1, 3}, {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6},
                                       {3, 7}, {0, 1}, {2, 3}, {4, 5}, {6, 7}, {2, 4}, {3, 5},
                                       {1, 4}, {3, 6}, {1, 2}, {3, 4}, {5, 6}};
    for (const auto& e : net)
        Order(v[e[0]], v[e[1]]);
}
inline void Sort4(int* v) {
    Order(v[0], v[1]);
    Order(v[2], v[3]);
    Order(v[0], v[2]);
    Order(v[1], v[3]);
    Order(v[1], v[2]);
}

// One row of the median pass (2 <= r <= h - 3, a frame at least 5 x 5): rows r - 1 (refined), r and r + 1.
template <typename T> void MedianRow(const OutView<T>& o, int w, int r, int maxval) {
    const std::ptrdiff_t sp = o.spp;
    const T* up = o.row(r - 1);
    T* mid = o.row(r);
    const T* down = o.row(r + 1);
    for (int c = 2; c <= w - 3; ++c) {
        const std::ptrdiff_t l = (c - 1) * sp, m = c * sp, rt = (c + 1) * sp;
        // The eight neighbours; above and left already refined.
        const T* const n[8] = {up + l, up + m, up + rt, mid + l, mid + rt, down + l, down + m, down + rt};
        T* px = mid + m;
        const int green = px[1];
        int d2[8], d0[8];
        for (int i = 0; i < 8; ++i) {
            d2[i] = n[i][2] - n[i][1];
            d0[i] = n[i][0] - n[i][1];
        }
        Sort8(d2);
        Sort8(d0);
        const int tie = MedianTie(r, c);
        const int s2 = std::clamp(green + MedianHalf(d2[3] + d2[4], tie), 0, maxval);
        const int s0 = std::clamp(green + MedianHalf(d0[3] + d0[4], tie), 0, maxval);
        // Above, left, right, below.
        int u2[4] = {n[1][1] - n[1][2], n[3][1] - n[3][2], n[4][1] - n[4][2], n[6][1] - n[6][2]};
        int u0[4] = {n[1][1] - n[1][0], n[3][1] - n[3][0], n[4][1] - n[4][0], n[6][1] - n[6][0]};
        Sort4(u2);
        Sort4(u0);
        px[2] = static_cast<T>(s2);
        px[0] = static_cast<T>(s0);
        px[1] = static_cast<T>(
            std::clamp(MedianQuarter(u2[1] + u2[2] + u0[1] + u0[2] + 2 * (s0 + s2), tie), 0, maxval));
    }
}

// Columns of the median pass a row refines before it tells the row below how far it has come.
constexpr int kMedianChunk = 64;

// Waits until a row of the median pass has come at least to column `column` (release/acquire with the store
// of the thread that refines it); spins briefly, then gives its processor away.
inline void WaitForColumn(const std::atomic<int>& done, int column) {
    for (int spins = 0; done.load(std::memory_order_acquire) < column; ++spins) {
        if (spins < 64)
            _mm_pause();
        else
            std::this_thread::yield();
    }
}

// One row of the ranked median pass: the vector bodies, its difference and order-statistic rows (d and S, as
// AhdVectorBodies::medianStats takes them) and the left neighbour's differences carried from pixel to pixel.
// readsAbove: the differences of the row above (d[0], d[1]) are read from the output chunk by chunk, as the
// row above is refined; else they are in place before the row's chunk asks for them.
template <typename T> struct RankedRow {
    const OutView<T>* o;
    AhdVectorBodies<T> vec;
    int r;
    std::int32_t* d[6];
    std::int32_t* S[12];
    T* mid;
    int x2, x0;
    bool readsAbove;
};

// The differences sample 2 - sample 1 and sample 0 - sample 1 of pixels from .. to of output row `row`.
template <typename T>
void RankedDifferences(const OutView<T>& o, const AhdVectorBodies<T>& vec, int row, int from, int to,
                       std::int32_t* a, std::int32_t* b) {
    const std::ptrdiff_t sp = o.spp;
    const T* p = o.row(row);
    const int c0 = vec.differences ? vec.differences(p, static_cast<int>(sp), from, to, a, b) : from;
    for (int c = c0; c <= to; ++c) {
        a[c] = p[c * sp + 2] - p[c * sp + 1];
        b[c] = p[c * sp] - p[c * sp + 1];
    }
}

// Row r's own and lower differences, read before anything of it is refined.
template <typename T>
RankedRow<T> BeginRankedRow(const OutView<T>& o, const AhdVectorBodies<T>& vec, int w, int r,
                            std::int32_t* work) {
    const std::ptrdiff_t W = w, sp = o.spp;
    RankedRow<T> R{&o, vec, r, {}, {}, o.row(r), 0, 0, true};
    for (int i = 0; i < 6; ++i)
        R.d[i] = work + i * W;
    for (int i = 0; i < 12; ++i)
        R.S[i] = work + (6 + i) * W;
    RankedDifferences(o, vec, r, 1, w - 2, R.d[2], R.d[3]);
    RankedDifferences(o, vec, r + 1, 1, w - 2, R.d[4], R.d[5]);
    // The left neighbour's differences, carried from one pixel to the next in registers (the refined pixel's
    // own s2 - g and s0 - g) instead of being read back from the row just written.
    R.x2 = R.mid[sp + 2] - R.mid[sp + 1];
    R.x0 = R.mid[sp] - R.mid[sp + 1];
    return R;
}

// The order statistics of columns first..last, once the row above is refined up to column last + 1.
template <typename T> void RankedStats(RankedRow<T>& R, int first, int last) {
    if (R.readsAbove) RankedDifferences(*R.o, R.vec, R.r - 1, first - 1, last + 1, R.d[0], R.d[1]);
    const std::int32_t* const* d = R.d;
    std::int32_t* const* S = R.S;
    const int c0 = R.vec.medianStats ? R.vec.medianStats(d, first, last, S) : first;
    const auto exchange = [](int& a, int& b) { Order(a, b); };
    for (int c = c0; c <= last; ++c) {
        for (int k = 0; k < 2; ++k) {
            int v[7] = {d[k][c - 1],     d[k][c],     d[k][c + 1],    d[2 + k][c + 1],
                        d[4 + k][c - 1], d[4 + k][c], d[4 + k][c + 1]};
            int u[3] = {-d[k][c], -d[2 + k][c + 1], -d[4 + k][c]};
            Select7(v, exchange);
            Sort3(u, exchange);
            for (int i = 0; i < 3; ++i) {
                S[3 * k + i][c] = v[2 + i];
                S[6 + 3 * k + i][c] = u[i];
            }
        }
    }
}

// Pixel c of row r from its order statistics and the left neighbour's differences x2, x0 (updated to its
// own).
// Always inlined: the carried differences must stay in registers.
template <typename T>
__attribute__((always_inline)) inline void RankedPixel(T* px, const std::int32_t* const* S, int r, int c,
                                                       int maxval, int& x2, int& x0) {
    const int green = px[1];
    auto rank34 = [&](int x, int k) {
        return std::min(std::max(x, S[k][c]), S[k + 1][c]) + std::min(std::max(x, S[k + 1][c]), S[k + 2][c]);
    };
    const int tie = MedianTie(r, c);
    const int s2 = std::clamp(green + MedianHalf(rank34(x2, 0), tie), 0, maxval);
    const int s0 = std::clamp(green + MedianHalf(rank34(x0, 3), tie), 0, maxval);
    const int g = std::clamp(MedianQuarter(rank34(-x2, 6) + rank34(-x0, 9) + 2 * (s0 + s2), tie), 0, maxval);
    px[2] = static_cast<T>(s2);
    px[0] = static_cast<T>(s0);
    px[1] = static_cast<T>(g);
    x2 = s2 - g;
    x0 = s0 - g;
}

// The same, keeping the pixel's refined differences (its new x2 and x0) in ref[0][c] and ref[1][c].
template <typename T>
__attribute__((always_inline)) inline void RankedPixelKept(T* px, const std::int32_t* const* S, int r, int c,
                                                           int maxval, int& x2, int& x0,
                                                           std::int32_t* const ref[2]) {
    RankedPixel(px, S, r, c, maxval, x2, x0);
    ref[0][c] = x2;
    ref[1][c] = x0;
}

// The same row from order statistics found beforehand (demosaic_ahd_rows.h): ranks 2..4 of the seven
// neighbours other than the left one give ranks 3 and 4 of all eight once the left one is placed among them,
// and ranks 0..2 of above, right and below give ranks 1 and 2 of the four. work: AhdRingShape::kMedianRows
// rows of w; rows r - 1 .. r + 1 of the output are read as the plain pass reads them.
//
// The row goes left to right in chunks of kMedianChunk columns. When rows are shared between threads,
// `above` is the progress of row r - 1 (null for the first row of the pass or on one thread): a chunk waits
// until the row above is refined up to the column after its last, and `self` then tells row r + 1 how far
// this row is (the number of leading columns that are final; w once the row is done). Row r + 1 starts
// writing only after that first store, so the unrefined rows r and r + 1 are read before anything else
// writes them: the same samples as the pass on one thread.
template <typename T>
void MedianRowRanked(const OutView<T>& o, int w, int r, int maxval, std::int32_t* work,
                     const std::atomic<int>* above, std::atomic<int>* self) {
    const std::ptrdiff_t sp = o.spp;
    RankedRow<T> R = BeginRankedRow(o, AhdVector<T>(), w, r, work);
    std::int32_t* S[12];
    std::copy(R.S, R.S + 12, S);
    T* mid = R.mid;
    int x2 = R.x2, x0 = R.x0;
    for (int first = 2; first <= w - 3; first += kMedianChunk) {
        const int last = std::min(first + kMedianChunk - 1, w - 3);
        if (above) WaitForColumn(*above, last + 2);
        RankedStats(R, first, last);
        for (int c = first; c <= last; ++c)
            RankedPixel(mid + c * sp, S, r, c, maxval, x2, x0);
        if (self) self->store(last == w - 3 ? w : last + 1, std::memory_order_release);
    }
}

// The work rows of the median pass two rows at a time (AhdRingShape::kMedianPairRows rows of w): the order
// statistics of both rows, the differences of unrefined rows in a ring of three (raw row x at x % 3) and
// those of refined rows in a ring of two (x % 2). A pair that follows the pair just above it finds there the
// differences of the rows they share: its upper row unrefined, the row above it refined.
struct MedianPairWork {
    std::int32_t* work;
    std::ptrdiff_t w;
    std::int32_t* stats(int k) const { return work + 12 * k * w; } // 12 rows for row k of the pair
    std::int32_t* plain(int x, int i) const { return work + (24 + 2 * (x % 3) + i) * w; }
    std::int32_t* refined(int x, int i) const { return work + (30 + 2 * (x % 2) + i) * w; }
};
static_assert(AhdRingShape::kMedianPairRows >= 34, "the rows of MedianPairWork");

// Rows r and r + 1 (r + 1 <= h - 3) on one thread, the lower one two chunks behind, their pixels taken in
// turn: the two chains of left neighbours run side by side. Each pixel still reads its refined upper and
// left neighbours, so the rows are those of two MedianRowRanked calls. The differences of the refined rows
// are those their pixels carry from one to the next (the end columns, never refined, as they are); those of
// the unrefined rows are read once. `follows`: the pair of rows r - 2 and r - 1 was the last to use `work`.
template <typename T>
void MedianRowPair(const OutView<T>& o, int w, int r, int maxval, std::int32_t* work, bool follows) {
    const std::ptrdiff_t sp = o.spp;
    const AhdVectorBodies<T> vec = AhdVector<T>();
    const MedianPairWork M{work, w};
    if (!follows) {
        RankedDifferences(o, vec, r - 1, 1, w - 2, M.refined(r - 1, 0), M.refined(r - 1, 1));
        RankedDifferences(o, vec, r, 1, w - 2, M.plain(r, 0), M.plain(r, 1));
    }
    for (int x = r + 1; x <= r + 2; ++x)
        RankedDifferences(o, vec, x, 1, w - 2, M.plain(x, 0), M.plain(x, 1));
    // The end columns of the refined rows.
    auto ends = [&](int x) {
        for (int i = 0; i < 2; ++i) {
            M.refined(x, i)[1] = M.plain(x, i)[1];
            M.refined(x, i)[w - 2] = M.plain(x, i)[w - 2];
        }
    };
    ends(r);
    auto pairRow = [&](int k) {
        const int x = r + k;
        RankedRow<T> R{&o,
                       vec,
                       x,
                       {M.refined(x - 1, 0), M.refined(x - 1, 1), M.plain(x, 0), M.plain(x, 1),
                        M.plain(x + 1, 0), M.plain(x + 1, 1)},
                       {},
                       o.row(x),
                       M.plain(x, 0)[1],
                       M.plain(x, 1)[1],
                       false};
        for (int i = 0; i < 12; ++i)
            R.S[i] = M.stats(k) + i * static_cast<std::ptrdiff_t>(w);
        return R;
    };
    RankedRow<T> A = pairRow(0);
    RankedRow<T> B = pairRow(1);
    std::int32_t* SA[12];
    std::int32_t* SB[12];
    std::copy(A.S, A.S + 12, SA);
    std::copy(B.S, B.S + 12, SB);
    T* midA = A.mid;
    T* midB = B.mid;
    // Row r + 1's refined differences go where row r - 1's were, behind the columns row r still reads.
    std::int32_t* const refA[2] = {M.refined(r, 0), M.refined(r, 1)};
    std::int32_t* const refB[2] = {M.refined(r + 1, 0), M.refined(r + 1, 1)};
    int a2 = A.x2, a0 = A.x0, b2 = B.x2, b0 = B.x0;
    const int chunks = (w - 4 + kMedianChunk - 1) / kMedianChunk;
    for (int j = 0; j < chunks + 2; ++j) {
        int firstA = 0, lastA = -1, firstB = 0, lastB = -1;
        if (j < chunks) {
            firstA = 2 + j * kMedianChunk;
            lastA = std::min(firstA + kMedianChunk - 1, w - 3);
            RankedStats(A, firstA, lastA);
        }
        if (j >= 2) {
            // Row r is refined up to the first column of its chunk j - 1, the column after this chunk's last.
            firstB = 2 + (j - 2) * kMedianChunk;
            lastB = std::min(firstB + kMedianChunk - 1, w - 3);
            RankedStats(B, firstB, lastB);
        }
        const int both = std::min(lastA - firstA, lastB - firstB) + 1;
        for (int i = 0; i < both; ++i) {
            RankedPixelKept(midA + (firstA + i) * sp, SA, r, firstA + i, maxval, a2, a0, refA);
            RankedPixelKept(midB + (firstB + i) * sp, SB, r + 1, firstB + i, maxval, b2, b0, refB);
        }
        for (int c = firstA + std::max(both, 0); c <= lastA; ++c)
            RankedPixelKept(midA + c * sp, SA, r, c, maxval, a2, a0, refA);
        for (int c = firstB + std::max(both, 0); c <= lastB; ++c)
            RankedPixelKept(midB + c * sp, SB, r + 1, c, maxval, b2, b0, refB);
    }
    ends(r + 1);
}

// Whether the median batches on `ints` work entries take the level's narrow sweep (which hands the batches it
// refuses to the level's own sweep).
template <typename T> bool NarrowSweepFits(const AhdVectorBodies<T>& vec, int w, std::size_t ints) {
    return vec.medianSweepNarrow &&
           ints >= AhdMedianSweep::Ints(w, std::max(vec.medianNarrowLanes, vec.medianLanes));
}

// Rows r .. min(r + lanes - 1, last) of the median pass by a vector sweep of the level (AhdMedianSweep), on
// AhdMedianSweep::Ints(w, lanes) entries of work: the rows of the batch and the one below it are selected,
// the row above it refined. With `narrow` the level's narrow sweep (lanes = vec.medianNarrowLanes); where it
// refuses the batch, its rows go to the level's own sweep (lanes = vec.medianLanes) batch by batch.
template <typename T>
void MedianSweepBatch(const OutView<T>& o, int w, int r, int last, int maxval, const AhdVectorBodies<T>& vec,
                      std::int32_t* work, bool narrow) {
    const int lanes = narrow ? vec.medianNarrowLanes : vec.medianLanes;
    const auto skew = narrow ? vec.medianNarrowSkew : vec.medianSkew;
    const auto unskew = narrow ? vec.medianNarrowUnskew : vec.medianUnskew;
    const std::ptrdiff_t S = lanes + 1, sp = o.spp;
    const std::size_t skewedSize = AhdMedianSweep::Skewed(w, lanes);
    std::int32_t* const skewed[3] = {work, work + skewedSize, work + 2 * skewedSize};
    std::int32_t* const above[2] = {work + 3 * skewedSize,
                                    work + 3 * skewedSize + AhdMedianSweep::Steps(w, lanes)};
    const T* p = o.row(r - 1);
    for (int c = vec.differences ? vec.differences(p, static_cast<int>(sp), 0, w - 1, above[0], above[1]) : 0;
         c < w; ++c) {
        above[0][c] = p[c * sp + 2] - p[c * sp + 1];
        above[1][c] = p[c * sp] - p[c * sp + 1];
    }
    const int rows = std::min(lanes, last + 1 - r);
    // Row by row in chunks of columns (their entries stay in the first-level cache): lane m of step t is
    // column t - 2 m of row r + m, so column c of row r + m lies at entry (c + 2 m) S + m. Columns from..to
    // of rows r + m0 .. r + m1 - 1.
    const auto rowsInChunks = [&](int m0, int m1, int from, int to, auto&& pixel) {
        constexpr int kChunk = 64;
        for (int first = from; first <= to; first += kChunk) {
            const int chunkLast = std::min(first + kChunk - 1, to);
            for (int m = m0; m < m1; ++m) {
                T* q = o.row(r + m);
                std::ptrdiff_t i = (first + 2 * m) * S + m;
                for (int c = first; c <= chunkLast; ++c, i += S)
                    pixel(q + c * sp, i);
            }
        }
    };
    // The vector copy takes the batch's rows and the one below a batch of fewer rows than lanes; the row
    // below a full batch, in a lane of its own, is copied here.
    const int gathered = skew ? std::min(rows + 1, lanes) : 0;
    if (gathered) skew(o.row(r), o.step, static_cast<int>(sp), gathered, w, skewed);
    rowsInChunks(gathered, rows + 1, 1, w - 2, [&](const T* q, std::ptrdiff_t i) {
        skewed[0][i] = q[2] - q[1];
        skewed[1][i] = q[0] - q[1];
        skewed[2][i] = q[1];
    });
    if (!narrow) {
        vec.medianSweep(above, skewed, r, w, maxval);
    } else if (!vec.medianSweepNarrow(above, skewed, r, rows, w, maxval)) {
        for (int b = r; b < r + rows; b += vec.medianLanes)
            MedianSweepBatch(o, w, b, r + rows - 1, maxval, vec, work, false);
        return;
    }
    const int c0 = unskew ? unskew(skewed, o.row(r), o.step, static_cast<int>(sp), rows, w) : 2;
    rowsInChunks(0, rows, c0, w - 3, [&](T* q, std::ptrdiff_t i) {
        q[0] = static_cast<T>(skewed[1][i]);
        q[1] = static_cast<T>(skewed[2][i]);
        q[2] = static_cast<T>(skewed[0][i]);
    });
}

// How the median pass on one thread goes, by the vector bodies and the work entries it has.
enum class MedianWay { kSweep, kPairs, kRows };
template <typename T> MedianWay ChooseMedianWay(const AhdVectorBodies<T>& vec, int w, std::size_t ints) {
    if (vec.medianSweep && ints >= AhdMedianSweep::Ints(w, vec.medianLanes)) return MedianWay::kSweep;
    return ints >= AhdRingShape::kMedianPairRows * static_cast<std::size_t>(w) ? MedianWay::kPairs
                                                                               : MedianWay::kRows;
}

template <typename T> void MedianRefine(const OutView<T>& o, int w, int h, int maxval) {
    if (w < 5 || h < 5) return;
    for (int r = 2; r <= h - 3; ++r)
        MedianRow(o, w, r, maxval);
}

// The steps after the border pass, row by row: with i the row whose greens are interpolated, row i - 1 gets
// its colours and luma/chroma, row i - 2 its thresholds and counts, row i - 3 its selection and row i - 4 its
// median pass. Each step reads only rows that earlier steps have finished, so the work rows live in small
// rings (AhdRings) and the result is that of the steps done one after the other over the whole frame. The
// median pass keeps its order: row after row, left to right, each pixel reading its refined upper and left
// neighbours.
//
// Selected rows first..last only (2 <= first, last <= h - 3), each step on the rows those need (selection
// reads the counts of one row above and below, those the luma of one more, that the greens of one more);
// without the median pass when `median` is clear. The one-pixel frame around the interior is found from the
// raw rows by the border rule, not read from the output, so that bands of rows may run apart.
template <typename T>
void AhdRows(const AhdRings<T>& R, int pattern, const std::uint8_t* table, const T* rawData, int w, int h,
             const OutView<T>& out, int bits, int first, int last, bool median) {
    const int maxval = MaxValue(sizeof(T), bits);
    const RawView<T> raw{rawData, w, h, w};
    const int red = table[4]; // pattern 1 has red at its first sample
    const int blue = 2 - red;
    const AhdVectorBodies<T> vec = AhdVector<T>();
    const std::ptrdiff_t W = w;
    // The one-pixel frame around the interior is read by the colour, threshold and count steps but never
    // interpolated: both candidates take the border pass's values there.
    auto fromOut = [&](int r, int c0, int c1) {
        for (int c = c0; c <= c1; ++c) {
            T src[3];
            BorderSamples(pattern, table, raw, maxval, r, c, src);
            for (int k = 0; k < 3; ++k)
                R.cand(0, r)[k * W + c] = R.cand(1, r)[k * W + c] = src[k];
        }
    };
    auto greens = [&](int r) {
        const T* z = raw.row(r);
        const T* m1 = raw.row(r - 1);
        const T* m2 = raw.row(r - 2);
        const T* p1 = raw.row(r + 1);
        const T* p2 = raw.row(r + 2);
        T* H = R.cand(0, r) + W; // the green rows
        T* V = R.cand(1, r) + W;
        const int gp = ChannelAt(table, pattern, r, 0) == 1 ? 0 : 1;
        int c0 = 2;
        if (vec.greens) {
            const T* const rows[5] = {m2, m1, z, p1, p2};
            c0 = vec.greens(rows, H, V, w, gp, maxval);
        }
        for (int c = c0; c <= w - 3; ++c) {
            const int P = z[c];
            if ((c & 1) == gp) {
                H[c] = V[c] = static_cast<T>(P);
                continue;
            }
            const int gh = RoundQuarter(2 * (z[c - 1] + z[c + 1] + P) - z[c + 2] - z[c - 2]);
            const int gv = RoundQuarter(2 * (m1[c] + p1[c] + P) - m2[c] - p2[c]);
            H[c] = ClampTo<T>(gh, maxval);
            V[c] = ClampTo<T>(gv, maxval);
        }
        fromOut(r, 1, 1);
        fromOut(r, w - 2, w - 2);
    };
    // Candidate rows are planar: samples 0, 1 and 2 of the pixels, w entries each.
    auto colours = [&](int r) {
        const T* up = raw.row(r - 1);
        const T* z = raw.row(r);
        const T* down = raw.row(r + 1);
        const int gp = ChannelAt(table, pattern, r, 0) == 1 ? 0 : 1;
        const int own = ChannelAt(table, pattern, r, 1 - gp); // the row's non-green colour
        const int other = 2 - own;
        for (int k = 0; k < 2; ++k) {
            const T* gu = R.cand(k, r - 1) + W;
            T* o = R.cand(k, r);
            const T* g = o + W;
            const T* gd = R.cand(k, r + 1) + W;
            T* ownRow = o + own * W;
            T* otherRow = o + other * W;
            const int c0 = vec.colours ? vec.colours(up, z, down, gu, o, gd, w, gp, own, maxval) : 2;
            for (int c = c0; c <= w - 3; ++c) {
                const int P = z[c];
                if ((c & 1) != gp) {
                    const int x = g[c] + RoundQuarter(up[c - 1] - gu[c - 1] + up[c + 1] - gu[c + 1] +
                                                      down[c - 1] - gd[c - 1] + down[c + 1] - gd[c + 1]);
                    ownRow[c] = static_cast<T>(P);
                    otherRow[c] = ClampTo<T>(x, maxval);
                } else {
                    const int hv = P + RoundHalf(z[c + 1] - g[c + 1] + z[c - 1] - g[c - 1]);
                    const int vv = P + RoundHalf(up[c] - gu[c] + down[c] - gd[c]);
                    ownRow[c] = ClampTo<T>(hv, maxval);
                    otherRow[c] = ClampTo<T>(vv, maxval);
                }
            }
        }
    };
    // Luma and chroma rows are planar too: Y, then Cb, then Cr.
    auto lumaChroma = [&](int r) {
        for (int k = 0; k < 2; ++k) {
            const T* cand = R.cand(k, r);
            const T* const rgb[3] = {cand + red * W, cand + W, cand + blue * W};
            T* Y = R.yc(k, r);
            T* const ycc[3] = {Y, Y + W, Y + 2 * W};
            const int c0 = vec.lumaChroma ? vec.lumaChroma(rgb, 1, w - 2, ycc, maxval) : 1;
            for (int c = c0; c <= w - 2; ++c)
                ToYCbCr<T>(rgb[0][c], rgb[1][c], rgb[2][c], &ycc[0][c], &ycc[1][c], &ycc[2][c], bits);
        }
    };
    auto counts = [&](int r) {
        const T* hY = R.yc(0, r);
        const T* vU = R.yc(1, r - 1);
        const T* vY = R.yc(1, r);
        const T* vD = R.yc(1, r + 1);
        const T* ycRows[2][3] = {{R.yc(0, r - 1), R.yc(0, r), R.yc(0, r + 1)}, {vU, vY, vD}};
        T* homo[2] = {R.homo(0, r), R.homo(1, r)};
        const int c0 = vec.counts ? vec.counts(ycRows, w, homo[0], homo[1]) : 2;
        for (int c = c0; c <= w - 3; ++c) {
            // Thresholds: the smaller of the two candidates' largest luma step and chroma distance to their
            // neighbours along their own direction.
            const int lh = std::max(std::abs(hY[c - 1] - hY[c]), std::abs(hY[c + 1] - hY[c]));
            const int lv = std::max(std::abs(vU[c] - vY[c]), std::abs(vD[c] - vY[c]));
            auto dist = [&](const T* a, std::ptrdiff_t i, const T* b, std::ptrdiff_t j) {
                return Sq(a[W + i] - b[W + j]) + Sq(a[2 * W + i] - b[2 * W + j]);
            };
            const std::int64_t dh = std::max(dist(hY, c - 1, hY, c), dist(hY, c + 1, hY, c));
            const std::int64_t dv = std::max(dist(vU, c, vY, c), dist(vD, c, vY, c));
            const int Lc = static_cast<T>(std::min(lh, lv));
            const T chroma = static_cast<T>(
                std::min<std::int64_t>(ISqrt(std::min(dh, dv)), std::numeric_limits<T>::max()));
            const std::int64_t T2 = Sq(chroma);
            for (int k = 0; k < 2; ++k) {
                const T* up = ycRows[k][0];
                const T* mid = ycRows[k][1];
                const T* down = ycRows[k][2];
                // Below, right, left, above.
                const std::pair<const T*, std::ptrdiff_t> nb[4] = {
                    {down, c}, {mid, c + 1}, {mid, c - 1}, {up, c}};
                int count = 1;
                for (const auto& [row, i] : nb)
                    count += (std::abs(row[i] - mid[c]) <= Lc) & (dist(row, i, mid, c) <= T2);
                homo[k][c] = static_cast<T>(count);
            }
        }
        for (int k = 0; k < 2; ++k)
            homo[k][0] = homo[k][1] = homo[k][w - 2] = homo[k][w - 1] = 0;
    };
    auto zeroCounts = [&](int r) {
        std::fill_n(R.homo(0, r), w, T{0});
        std::fill_n(R.homo(1, r), w, T{0});
    };
    // Selection: the candidate with the larger 3x3 count sum, the smoother direction; a tie goes to the
    // vertical one.
    auto select = [&](int r) {
        const T* const homo[2][3] = {{R.homo(0, r - 1), R.homo(0, r), R.homo(0, r + 1)},
                                     {R.homo(1, r - 1), R.homo(1, r), R.homo(1, r + 1)}};
        const T* candH = R.cand(0, r);
        const T* candV = R.cand(1, r);
        auto column = [&](int k, int c) { return int{homo[k][0][c]} + homo[k][1][c] + homo[k][2][c]; };
        T* o = out.row(r);
        const std::ptrdiff_t sp = out.spp;
        const int c0 = vec.select ? vec.select(homo, candH, candV, o, static_cast<int>(sp), w) : 2;
        int h0 = column(0, c0 - 1), h1 = column(0, c0), v0 = column(1, c0 - 1), v1 = column(1, c0);
        for (int c = c0; c <= w - 3; ++c) {
            const int h2 = column(0, c + 1), v2 = column(1, c + 1);
            const T* src = (h0 + h1 + h2 > v0 + v1 + v2 ? candH : candV) + c;
            T* dst = o + c * sp;
            dst[0] = src[0];
            dst[1] = src[W];
            dst[2] = src[2 * W];
            h0 = h1;
            h1 = h2;
            v0 = v1;
            v1 = v2;
        }
    };

    // Row r's greens (G), colours and luma/chroma (C) and counts (H): the interior's by the steps, the rows
    // 1 and h - 2 of the frame around it from the border rule, with no counts.
    auto stepG = [&](int r) {
        if (r >= 2 && r <= h - 3)
            greens(r);
        else if (r == 1 || r == h - 2)
            fromOut(r, 1, w - 2);
    };
    auto stepC = [&](int r) {
        if (r >= 2 && r <= h - 3) colours(r);
        if (r >= 1 && r <= h - 2) lumaChroma(r);
    };
    auto stepH = [&](int r) {
        if (r >= 2 && r <= h - 3)
            counts(r);
        else if (r == 1 || r == h - 2)
            zeroCounts(r);
    };
    const MedianWay way = ChooseMedianWay(vec, w, R.medianInts);
    const bool narrow = NarrowSweepFits(vec, w, R.medianInts);
    int batch = first; // the first row of the median pass not yet refined
    for (int i = first - 3; i <= last + 5; ++i) {
        if (i <= last + 3) stepG(i);
        if (i - 1 >= first - 2 && i - 1 <= last + 2) stepC(i - 1);
        if (i - 2 >= first - 1 && i - 2 <= last + 1) stepH(i - 2);
        if (i - 3 >= first && i - 3 <= last) select(i - 3);
        if (!median) continue;
        // The median pass in batches of rows once the row below a batch is selected (the frame's row h - 2
        // is the border pass's), or two rows at a time (the second once the row below it is selected), a
        // last odd row on its own, or one row at a time.
        if (way == MedianWay::kSweep) {
            const int selected = i - 3 >= last ? last + 1 : i - 3;
            const int lanes = narrow ? vec.medianNarrowLanes : vec.medianLanes;
            while (batch <= last && std::min(batch + lanes, last + 1) <= selected) {
                MedianSweepBatch(out, w, batch, last, maxval, vec, R.medianWork, narrow);
                batch += lanes;
            }
        } else if (i - 5 >= first && i - 5 <= last && (way == MedianWay::kRows || (i - 5 - first) % 2 == 0)) {
            if (way == MedianWay::kPairs && i - 4 <= last)
                MedianRowPair(out, w, i - 5, maxval, R.medianWork, i - 5 > first);
            else
                MedianRowRanked(out, w, i - 5, maxval, R.medianWork, nullptr, nullptr);
        }
    }
}

template <typename T> AhdRings<T> RingsOf(AhdWorkspace<T>& ws, int w) {
    return AhdRings<T>{{ws.candH.data(), ws.candV.data()},
                       {ws.ycH.data(), ws.ycV.data()},
                       {ws.homoH.data(), ws.homoV.data()},
                       ws.lumaThr.data(),
                       ws.chromaThr.data(),
                       ws.medianWork.data(),
                       ws.medianWork.size(),
                       w};
}

// The steps after the border pass on the workspace's rings; false when they cannot be made.
template <typename T>
bool AhdSteps(AhdWorkspace<T>& ws, int pattern, const std::uint8_t* table, const T* rawData, int w, int h,
              const OutView<T>& out, int bits) {
    if (w < 5 || h < 5) return true;
    try {
        ws.Reserve(w, h, 3);
    } catch (const std::bad_alloc&) {
        return false;
    }
    AhdRows(RingsOf(ws, w), pattern, table, rawData, w, h, out, bits, 2, h - 3, true);
    return true;
}

template <typename T>
void Ahd(AhdWorkspace<T>& ws, int pattern, const std::uint8_t* table, int w, int h, const T* rawData,
         T* outData, int bits, int spp, bool topDown) {
    if (!ValidKernelArgs(pattern, w, h, spp)) return;
    const RawView<T> raw{rawData, w, h, w};
    const OutView<T> out = OutView<T>::Make(outData, w, h, spp, topDown);
    BorderPass(pattern, table, raw, out, MaxValue(sizeof(T), bits), std::min(w, h) < 4);
    if (!AhdSteps(ws, pattern, table, rawData, w, h, out, bits))
        Bilinear(pattern, table, w, h, rawData, outData, bits, spp, topDown);
}

} // namespace

// For the IPP stand-in: the whole kernel on any output view, 3 samples per pixel in the work images.
template <typename T>
bool AhdInto(AhdWorkspace<T>& ws, int pattern, const std::uint8_t* table, const T* raw, int w, int h,
             const OutView<T>& out, int bits) {
    BorderPass(pattern, table, RawView<T>{raw, w, h, w}, out, MaxValue(sizeof(T), bits), std::min(w, h) < 4);
    return AhdSteps(ws, pattern, table, raw, w, h, out, bits);
}

// The rings carved from memory of `elements` samples, at least AhdRingShape::Elements<T>(w, kMedianRows).
template <typename T> AhdRings<T> CarveRings(T* memory, std::size_t elements, int w) {
    const std::size_t W = static_cast<std::size_t>(w);
    T* p = memory;
    auto take = [&p](std::size_t n) {
        T* q = p;
        p += n;
        return q;
    };
    AhdRings<T> R{};
    for (int k = 0; k < 2; ++k)
        R.candRing[k] = take(AhdRingShape::kCandRows * 3 * W);
    for (int k = 0; k < 2; ++k)
        R.ycRing[k] = take(AhdRingShape::kYcRows * 3 * W);
    for (int k = 0; k < 2; ++k)
        R.homoRing[k] = take(AhdRingShape::kHomoRows * W);
    R.lumaThr = take(W);
    R.chromaThr = take(W);
    // The int32 rows start at the next 32-byte boundary.
    const auto at = (reinterpret_cast<std::uintptr_t>(p) + 31) & ~std::uintptr_t{31};
    R.medianWork = reinterpret_cast<std::int32_t*>(at);
    R.medianInts =
        (elements * sizeof(T) - static_cast<std::size_t>(at - reinterpret_cast<std::uintptr_t>(memory))) /
        sizeof(std::int32_t);
    R.w = w;
    return R;
}

template <typename T>
bool AhdIntoRings(T* memory, std::size_t elements, int pattern, const std::uint8_t* table, const T* raw,
                  int w, int h, const OutView<T>& out, int bits) {
    BorderPass(pattern, table, RawView<T>{raw, w, h, w}, out, MaxValue(sizeof(T), bits), std::min(w, h) < 4);
    if (w < 5 || h < 5) return true;
    if (!memory || elements < AhdRingShape::Elements<T>(w, AhdRingShape::kMedianRows)) return false;
    AhdRows(CarveRings(memory, elements, w), pattern, table, raw, w, h, out, bits, 2, h - 3, true);
    return true;
}

// The rings of the calling thread for bands of rows.
struct AhdBandRingsTag;
template <typename T> T* BandRingMemory(int w) {
    return ThreadBuffer<T, AhdBandRingsTag>(AhdRingShape::Elements<T>(w));
}

// Raw rows rowBegin..rowEnd-1 up to the selection, on rings of the calling thread (KernelBand).
template <typename T>
void AhdBand(int pattern, const std::uint8_t* table, int w, int h, const T* rawData, T* outData, int bits,
             int spp, bool topDown, int rowBegin, int rowEnd) {
    if (!ValidKernelArgs(pattern, w, h, spp) || SmallFrameRows(pattern, table, RawView<T>{rawData, w, h, w},
                                                               OutView<T>::Make(outData, w, h, spp, topDown),
                                                               MaxValue(sizeof(T), bits), rowBegin, rowEnd))
        return;
    KernelBand(pattern, table, w, h, rawData, outData, bits, spp, topDown, rowBegin, rowEnd,
               BandRingMemory<T>, [&](const RawView<T>&, const OutView<T>& out, int, T* memory) {
                   const int first = std::max(2, rowBegin), last = std::min(h - 3, rowEnd - 1);
                   if (first <= last)
                       AhdRows(CarveRings(memory, AhdRingShape::Elements<T>(w), w), pattern, table, rawData,
                               w, h, out, bits, first, last, false);
               });
}

// The median pass over the whole frame once every band is done, on the workspace's median rows (the plain
// pass, which needs none, when they cannot be made).
template <typename T>
void AhdMedianPass(AhdWorkspace<T>& ws, int w, int h, T* outData, int bits, int spp, bool topDown) {
    if (w < 5 || h < 5 || !ValidKernelArgs(0, w, h, spp)) return;
    const OutView<T> out = OutView<T>::Make(outData, w, h, spp, topDown);
    const int maxval = MaxValue(sizeof(T), bits);
    try {
        ws.Reserve(w, h, spp);
    } catch (const std::bad_alloc&) {
        MedianRefine(out, w, h, maxval);
        return;
    }
    const AhdVectorBodies<T> vec = AhdVector<T>();
    if (ChooseMedianWay(vec, w, ws.medianWork.size()) == MedianWay::kSweep) {
        const bool narrow = NarrowSweepFits(vec, w, ws.medianWork.size());
        for (int r = 2; r <= h - 3; r += narrow ? vec.medianNarrowLanes : vec.medianLanes)
            MedianSweepBatch(out, w, r, h - 3, maxval, vec, ws.medianWork.data(), narrow);
        return;
    }
    int r = 2;
    for (; r + 1 <= h - 3; r += 2)
        MedianRowPair(out, w, r, maxval, ws.medianWork.data(), r > 2);
    if (r <= h - 3) MedianRowRanked(out, w, r, maxval, ws.medianWork.data(), nullptr, nullptr);
}

// The median pass shared by `parts` threads: its progress rows and a block of median rows for each part;
// false when they cannot be had.
template <typename T> bool AhdMedianPrepare(AhdWorkspace<T>& ws, int w, int h, int parts) {
    if (w < 5 || h < 5 || parts < 1) return false;
    const std::size_t rows = static_cast<std::size_t>(h);
    const std::size_t work =
        AhdRingShape::kMedianRows * static_cast<std::size_t>(w) * static_cast<std::size_t>(parts);
    try {
        if (ws.medianWork.size() < work) ws.medianWork.resize(work);
        if (ws.medianRows < rows) {
            ws.medianDone.reset(new typename AhdWorkspace<T>::Counter[rows]);
            ws.medianRows = rows;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (std::size_t r = 0; r < rows; ++r)
        ws.medianDone[r].value.store(0, std::memory_order_relaxed);
    ws.medianNext.value.store(2, std::memory_order_relaxed);
    return true;
}

// Part `part` of the median pass: the next row no part has taken, until none is left, each after the row
// above as the progress rows tell (MedianRowRanked). A row is taken only once the part's previous row is
// done, so the row above a waiting row is always being refined: a part held up by the system holds up the
// rows after its own, not a share of all rows.
template <typename T>
void AhdMedianPart(AhdWorkspace<T>& ws, int w, int h, T* outData, int bits, int spp, bool topDown, int part,
                   int parts) {
    if (w < 5 || h < 5 || !ValidKernelArgs(0, w, h, spp) || part < 0 || part >= parts ||
        ws.medianRows < static_cast<std::size_t>(h) ||
        ws.medianWork.size() < AhdRingShape::kMedianRows * static_cast<std::size_t>(w) * parts)
        return;
    const OutView<T> out = OutView<T>::Make(outData, w, h, spp, topDown);
    const int maxval = MaxValue(sizeof(T), bits);
    std::int32_t* work =
        ws.medianWork.data() + AhdRingShape::kMedianRows * static_cast<std::size_t>(w) * part;
    for (int r = ws.medianNext.value.fetch_add(1); r <= h - 3; r = ws.medianNext.value.fetch_add(1))
        MedianRowRanked(out, w, r, maxval, work, r > 2 ? &ws.medianDone[r - 1].value : nullptr,
                        &ws.medianDone[r].value);
}

template bool AhdIntoRings<std::uint8_t>(std::uint8_t*, std::size_t, int, const std::uint8_t*,
                                         const std::uint8_t*, int, int, const OutView<std::uint8_t>&, int);
template bool AhdIntoRings<std::uint16_t>(std::uint16_t*, std::size_t, int, const std::uint8_t*,
                                          const std::uint16_t*, int, int, const OutView<std::uint16_t>&, int);
template bool AhdInto<std::uint8_t>(AhdWorkspace<std::uint8_t>&, int, const std::uint8_t*,
                                    const std::uint8_t*, int, int, const OutView<std::uint8_t>&, int);
template bool AhdInto<std::uint16_t>(AhdWorkspace<std::uint16_t>&, int, const std::uint8_t*,
                                     const std::uint16_t*, int, int, const OutView<std::uint16_t>&, int);

} // namespace lvx::demosaic

using namespace lvx::demosaic;

void DemosaicAhdByte(AhdWorkspaceByte& ws, int pattern, const std::uint8_t* channelTable, int width,
                     int height, const std::uint8_t* raw, std::uint8_t* out, std::uint8_t bits,
                     std::uint8_t spp, bool topDown) {
    Ahd(ws, pattern, channelTable, width, height, raw, out, bits, spp, topDown);
}
void DemosaicAhdUshort(AhdWorkspaceUshort& ws, int pattern, const std::uint8_t* channelTable, int width,
                       int height, const std::uint16_t* raw, std::uint16_t* out, std::uint8_t bits,
                       std::uint8_t spp, bool topDown) {
    Ahd(ws, pattern, channelTable, width, height, raw, out, bits, spp, topDown);
}
void AhdInterpolateByte(int pattern, const std::uint8_t* channelTable, int width, int height,
                        const std::uint8_t* raw, std::uint8_t* candH, std::uint8_t* candV, std::uint8_t bits,
                        std::uint8_t spp) {
    Interpolate(pattern, channelTable, width, height, raw, candH, candV, bits, spp);
}
void AhdInterpolateUshort(int pattern, const std::uint8_t* channelTable, int width, int height,
                          const std::uint16_t* raw, std::uint16_t* candH, std::uint16_t* candV,
                          std::uint8_t bits, std::uint8_t spp) {
    Interpolate(pattern, channelTable, width, height, raw, candH, candV, bits, spp);
}
void AhdRgbToYCbCrByte(int red, int green, int blue, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr,
                       std::uint8_t bits) {
    ToYCbCr(red, green, blue, y, cb, cr, bits);
}
void AhdRgbToYCbCrUshort(int red, int green, int blue, std::uint16_t* y, std::uint16_t* cb, std::uint16_t* cr,
                         std::uint8_t bits) {
    ToYCbCr(red, green, blue, y, cb, cr, bits);
}
void AhdThresholdsByte(const std::uint8_t* ycH, const std::uint8_t* ycV, int width, int height,
                       std::uint8_t* lumaThr, std::uint8_t* chromaThr, std::uint8_t spp) {
    Thresholds(ycH, ycV, width, height, lumaThr, chromaThr, spp);
}
void AhdThresholdsUshort(const std::uint16_t* ycH, const std::uint16_t* ycV, int width, int height,
                         std::uint16_t* lumaThr, std::uint16_t* chromaThr, std::uint8_t spp) {
    Thresholds(ycH, ycV, width, height, lumaThr, chromaThr, spp);
}
void AhdHomogeneityByte(const std::uint8_t* ycH, const std::uint8_t* ycV, const std::uint8_t* lumaThr,
                        const std::uint8_t* chromaThr, int width, int height, std::uint8_t* homoH,
                        std::uint8_t* homoV, std::uint8_t spp) {
    Homogeneity(ycH, ycV, lumaThr, chromaThr, width, height, homoH, homoV, spp);
}
void AhdHomogeneityUshort(const std::uint16_t* ycH, const std::uint16_t* ycV, const std::uint16_t* lumaThr,
                          const std::uint16_t* chromaThr, int width, int height, std::uint16_t* homoH,
                          std::uint16_t* homoV, std::uint8_t spp) {
    Homogeneity(ycH, ycV, lumaThr, chromaThr, width, height, homoH, homoV, spp);
}
void AhdMedianRefineByte(std::uint8_t* image, int width, int height, std::uint8_t bits, std::uint8_t spp,
                         bool topDown) {
    MedianRefine(OutView<std::uint8_t>::Make(image, width, height, spp, topDown), width, height,
                 MaxValue(1, bits));
}
void AhdMedianRefineUshort(std::uint16_t* image, int width, int height, std::uint8_t bits, std::uint8_t spp,
                           bool topDown) {
    MedianRefine(OutView<std::uint16_t>::Make(image, width, height, spp, topDown), width, height,
                 MaxValue(2, bits));
}

void DemosaicAhdRowsByte(int pattern, const std::uint8_t* channelTable, int width, int height,
                         const std::uint8_t* raw, std::uint8_t* out, std::uint8_t bits, std::uint8_t spp,
                         bool topDown, int rowBegin, int rowEnd) {
    AhdBand(pattern, channelTable, width, height, raw, out, bits, spp, topDown, rowBegin, rowEnd);
}
void DemosaicAhdRowsUshort(int pattern, const std::uint8_t* channelTable, int width, int height,
                           const std::uint16_t* raw, std::uint16_t* out, std::uint8_t bits, std::uint8_t spp,
                           bool topDown, int rowBegin, int rowEnd) {
    AhdBand(pattern, channelTable, width, height, raw, out, bits, spp, topDown, rowBegin, rowEnd);
}
void DemosaicAhdMedianByte(AhdWorkspaceByte& ws, int width, int height, std::uint8_t* out, std::uint8_t bits,
                           std::uint8_t spp, bool topDown) {
    AhdMedianPass(ws, width, height, out, bits, spp, topDown);
}
void DemosaicAhdMedianUshort(AhdWorkspaceUshort& ws, int width, int height, std::uint16_t* out,
                             std::uint8_t bits, std::uint8_t spp, bool topDown) {
    AhdMedianPass(ws, width, height, out, bits, spp, topDown);
}
bool DemosaicAhdMedianPrepareByte(AhdWorkspaceByte& ws, int width, int height, int parts) {
    return AhdMedianPrepare(ws, width, height, parts);
}
bool DemosaicAhdMedianPrepareUshort(AhdWorkspaceUshort& ws, int width, int height, int parts) {
    return AhdMedianPrepare(ws, width, height, parts);
}
void DemosaicAhdMedianPartByte(AhdWorkspaceByte& ws, int width, int height, std::uint8_t* out,
                               std::uint8_t bits, std::uint8_t spp, bool topDown, int part, int parts) {
    AhdMedianPart(ws, width, height, out, bits, spp, topDown, part, parts);
}
void DemosaicAhdMedianPartUshort(AhdWorkspaceUshort& ws, int width, int height, std::uint16_t* out,
                                 std::uint8_t bits, std::uint8_t spp, bool topDown, int part, int parts) {
    AhdMedianPart(ws, width, height, out, bits, spp, topDown, part, parts);
}
