/*
 * Drives flat-field and dark-field calibration through pipeline contexts and checks return codes,
 * stored data, hook counts and corrected samples. The usual path is PL_BeginFrame, PL_FfcOnce or
 * PL_DfcOnce to arm a capture, one capture call per frame set, status 1 to switch correction on,
 * then the correct call, which changes the frame in place. The file tests send captured data
 * through export and import, and the hot-pixel finder and repairer are also called directly. A
 * HookCounts is handed to each context as its owner, so it is declared before the context and
 * outlives it.
 */
#include "pipeline/calib/calibration.h"
#include "pipeline/context/pl_context.h"
#include "platform/text.h"
#include "tests/pipeline_calib/ctx_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/watchdog.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using caltest::bayerFrame;
using caltest::cellColour;
using caltest::Owned;
namespace fs = std::filesystem;

// Atomic because the import tests call into the library from a second thread, and a hook that
// fired there would write a counter the test thread reads.
struct HookCounts {
    std::atomic<int> ffc{0}, dfc{0};
};

// Starts from the fixture's colour settings and adds two hooks that count their calls. The lambdas
// capture nothing and find their counter through the owner pointer, so counts has to stay alive as
// long as a context built from these parameters can call a hook.
PLInitParam calibInit(int w, int h, HookCounts* counts, bool colour = true) {
    PLInitParam p = pltest::colourInit(w, h);
    p.colour = colour ? 1 : 0;
    p.hooks.ffcProc = [](void* owner, std::uintptr_t, std::uintptr_t, std::uintptr_t) {
        ++static_cast<HookCounts*>(owner)->ffc;
    };
    p.hooks.dfcProc = [](void* owner, std::uintptr_t, std::uintptr_t, std::uintptr_t) {
        ++static_cast<HookCounts*>(owner)->dfc;
    };
    p.owner = counts;
    return p;
}

// A temporary folder for calibration files, removed at the end of the test.
struct TempDir {
    lvxtest::TempDir folder{"lvx-calib"};
    // Bound to the path held by folder, so folder has to stay declared above it: members are built
    // in the order of their declaration.
    const fs::path& dir = folder.path();
    plat::wstring16 path(const char* name) const { return plat::toWide((dir / name).string()); }
    // A file that cannot be opened gives an empty vector, so a missing export shows up as a wrong
    // size in the caller's check. Binary mode keeps Windows from translating line-end bytes inside
    // the samples.
    std::vector<std::uint8_t> read(const char* name) const {
        std::ifstream in(dir / name, std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    void write(const char* name, const std::vector<std::uint8_t>& bytes) const {
        // The stream is a temporary that closes, and so flushes, at the end of this statement; the
        // bytes are on file before an import opens it.
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
};

// Leaves a copy of a well-formed calibration file as a fuzzing seed, but only when
// LUMIVEX_CORPUS_DIR is set. An ordinary test run returns early and writes nothing outside its
// temporary folder.
void writeSeed(const char* name, const std::vector<std::uint8_t>& bytes) {
    const char* root = std::getenv("LUMIVEX_CORPUS_DIR");
    if (!root) return;
    const fs::path p = fs::path(root) / "fuzz_calib_file";
    fs::create_directories(p);
    std::ofstream(p / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(CalibrationStatus, OperationsOnEitherSide) {
    HookCounts hooks;
    Owned<PLContext8> ctx(calibInit(8, 8, &hooks));
    // Both sides follow the same status rules, so one body runs over the pair of flat functions
    // and then over the pair of dark ones.
    for (auto [set, once] :
         {std::pair{&PL_SetFfcStatus, &PL_FfcOnce}, std::pair{&PL_SetDfcStatus, &PL_DfcOnce}}) {
        // Nothing has been captured or imported yet, so there is no data to switch on.
        EXPECT_EQ(set(ctx.get(), 1), E_UNEXPECTED);
        // -1 drops the data. With none to drop the answer is S_FALSE; the N-frame test below gets
        // S_OK for the same call once data exists.
        EXPECT_EQ(set(ctx.get(), -1), S_FALSE);
        EXPECT_EQ(set(ctx.get(), 0), S_OK);
        // A top byte of 0xFF marks the value as a frame count N held in the low bits, and N has to
        // be 1 to 255. 0xFF000000 gives 0 and 0xFF000100 gives 256, both refused, while 0xFF0000FF
        // gives 255 and is stored, as framesN shows after the loop.
        EXPECT_EQ(set(ctx.get(), static_cast<std::int32_t>(0xFF000000u)), E_INVALIDARG);
        EXPECT_EQ(set(ctx.get(), static_cast<std::int32_t>(0xFF000100u)), E_INVALIDARG);
        EXPECT_EQ(set(ctx.get(), 2), E_INVALIDARG);
        EXPECT_EQ(set(ctx.get(), static_cast<std::int32_t>(0xFF0000FFu)), S_OK);
        EXPECT_EQ(set(nullptr, 0), E_UNEXPECTED);
        EXPECT_EQ(once(nullptr), E_UNEXPECTED);
    }
    EXPECT_EQ(ctx->ffc.capture.framesN, 255);
    EXPECT_EQ(hooks.ffc + hooks.dfc, 0);
}

TEST(FlatField, GainsBringEveryChannelToItsMean) {
    HookCounts hooks;
    Owned<PLContext8> ctx(calibInit(16, 8, &hooks));
    PL_BeginFrame(ctx.get());
    ASSERT_EQ(PL_FfcOnce(ctx.get()), S_OK); // N never set: one frame
    // Each colour is even over the frame, so every sample equals its channel's mean. All gains are
    // then exactly 1.0, stored as 4096.
    const int even[3] = {100, 200, 50};
    auto f = bayerFrame<std::uint8_t>(16, 8, 1, even);
    PL_FfcCapture(ctx.get(), f.data(), 16, 8, PLCalibPath::Raw, nullptr, 1);
    EXPECT_EQ(hooks.ffc, 1);
    ASSERT_TRUE(ctx->ffcValid.load());
    for (std::uint32_t g : ctx->ffc.data->gains[0])
        ASSERT_EQ(g, 4096u);
    // A sample of 0 counts as 1: its gain is the channel mean x 4096, within the 8-bit cap.
    f[2 * 16 + 4] = 0; // row 2, column 4 of pattern 1: red
    ASSERT_EQ(PL_FfcOnce(ctx.get()), S_OK);
    PL_FfcCapture(ctx.get(), f.data(), 16, 8, PLCalibPath::Raw, nullptr, 1);
    // The 16 x 8 frame has 128 / 4 = 32 red sites. One is now 0, so the sum is 3100 and the mean
    // 96.875: the zero adds nothing to the sum and is taken as 1 only as a divisor. The dead site
    // gets 96.875 x 4096 = 396800, a red site still at 100 gets 3968.
    const double mean = (100.0 * 31) / 32;
    EXPECT_EQ(ctx->ffc.data->gains[0][2 * 16 + 4], static_cast<std::uint32_t>(mean * 4096.0));
    EXPECT_EQ(ctx->ffc.data->gains[0][2 * 16 + 6], static_cast<std::uint32_t>(mean * 4096.0 / 100));
    // A channel with sum 0 computes nothing and keeps the gains.
    const int dark[3] = {0, 10, 10};
    auto z = bayerFrame<std::uint8_t>(16, 8, 1, dark);
    // Holding the old data keeps it alive, so the pointer comparison below cannot be met by a new
    // object placed at the same address.
    const auto before = ctx->ffc.data;
    PL_FfcOnce(ctx.get());
    PL_FfcCapture(ctx.get(), z.data(), 16, 8, PLCalibPath::Raw, nullptr, 1);
    EXPECT_EQ(ctx->ffc.data, before);
    // The capture is over although it produced no gains; it does not stay armed waiting for a
    // better frame.
    EXPECT_FALSE(ctx->ffcCapturing.load());
}

TEST(FlatField, NFramesCallTheHookNTimesAndTheLastIsCorrected) {
    HookCounts hooks;
    Owned<PLContext16> ctx(calibInit(8, 4, &hooks, false)); // mono, 12 bits
    PL_BeginFrame(ctx.get());
    // Sets N = 3 for the capture armed on the next line.
    PL_SetFfcStatus(ctx.get(), static_cast<std::int32_t>(0xFF000003u));
    PL_FfcOnce(ctx.get());
    std::vector<std::uint16_t> f(32, 1000);
    for (int i = 0; i < 4; ++i)
        f[i] = 500; // a darker corner
    for (int i = 0; i < 3; ++i) {
        // Correction works in place, so each round gets its own copy and f stays as the
        // uncorrected scene.
        auto copy = f;
        PL_FfcCapture(ctx.get(), copy.data(), 8, 4, PLCalibPath::Mono, nullptr, 1);
        if (i == 2) {
            // The gains exist as soon as the third capture call returns, so that same frame can
            // already be corrected. The mean is (4 x 500 + 28 x 1000) / 32 = 937.5, giving gains
            // of 1.875 for the corner and 0.9375 elsewhere. Both bring their samples to 937.5, so
            // corner and centre come out equal.
            ASSERT_EQ(PL_SetFfcStatus(ctx.get(), 1), S_OK);
            PL_FfcCorrect(ctx.get(), copy.data(), 8, 4, PLCalibPath::Mono, nullptr, 1);
            EXPECT_EQ(copy[0], copy[10]); // evened out
        }
    }
    EXPECT_EQ(hooks.ffc, 3);
    // A frame of another size is left alone.
    std::vector<std::uint16_t> other(64, 500);
    // The gains are for 8 x 4 and this frame is 8 x 8, so the call has to return without touching
    // a sample; with the corner's gain applied, the first 500 would have risen to about 937.
    PL_FfcCorrect(ctx.get(), other.data(), 8, 8, PLCalibPath::Mono, nullptr, 1);
    EXPECT_EQ(other[0], 500);
    EXPECT_EQ(PL_SetFfcStatus(ctx.get(), -1), S_OK);
    // Dropping existing data calls the hook once more, after the three calls for the three frames.
    // Switching on needs data again from here.
    EXPECT_EQ(hooks.ffc, 4);
    EXPECT_EQ(PL_SetFfcStatus(ctx.get(), 1), E_UNEXPECTED);
}

// Runs the same random gains and samples through the vector path and the plain one and expects
// identical results, for both sample widths. Only one width is corrected per round; the buffers of
// the other stay equal because neither is touched.
TEST(FlatField, VectorAndPlainCorrectionAgree) {
    HookCounts hooks;
    std::mt19937 rng(7);
    for (bool wide : {false, true}) {
        // 37 is odd, and so is 37 x 5 = 185, so a vector loop leaves a remainder whether it works
        // row by row or over the whole frame.
        const int w = 37, h = 5;
        Owned<PLContext8> c8(calibInit(w, h, &hooks));
        Owned<PLContext16> c16(calibInit(w, h, &hooks));
        PLContextBase* base = wide ? static_cast<PLContextBase*>(c16.get()) : c8.get();
        auto d = std::make_shared<PLFlatData>();
        d->geometry = PL_CalibGeometryOf(w, h, nullptr, 1);
        d->planes = 1;
        d->gains[0].resize(w * h);
        // The limits keep sample times gain within 32 unsigned bits: 255 x 0xFFFFFE = 4278189570
        // for 8 bits and 4095 x 0xFFFFE = 4293910530 for 12 bits, both under 4294967296.
        for (auto& g : d->gains[0])
            g = rng() % (wide ? 0xFFFFFu : 0xFFFFFFu);
        // The data is planted directly instead of captured. Its geometry has to match the one the
        // correct calls pass, and both the valid and the on flag are set, since no status call
        // does it here.
        base->ffc.data = d;
        base->ffcValid = 1;
        base->ffcOn = 1;
        std::vector<std::uint16_t> a(w * h), b;
        for (auto& v : a)
            v = static_cast<std::uint16_t>(rng() % (wide ? 4096 : 256));
        b = a;
        std::vector<std::uint8_t> a8(a.begin(), a.end()), b8(a8);
        // The vector run changes the a buffers and the plain run the b buffers, which start as
        // copies of them.
        for (int simd : {1, 0}) {
            base->useSimd = static_cast<std::uint8_t>(simd);
            if (wide)
                PL_FfcCorrect(c16.get(), simd ? a.data() : b.data(), w, h, PLCalibPath::Raw, nullptr, 1);
            else
                PL_FfcCorrect(c8.get(), simd ? a8.data() : b8.data(), w, h, PLCalibPath::Raw, nullptr, 1);
        }
        EXPECT_EQ(a, b);
        EXPECT_EQ(a8, b8);
    }
}

TEST(DarkField, HotPixelsOfADarkFrame) {
    BayerChannelTable bgr = MakeBayerChannelTable(true), rgb = MakeBayerChannelTable(false);
    std::vector<std::uint8_t> dark(16 * 12, 3);
    dark[4 * 16 + 6] = 200; // pattern 1, memory row 4, column 6: red; weighted 59.8
    dark[1 * 16 + 6] = 250; // inside the 2-pixel border: never listed
    // Table and order flag are switched together, so the red site has to be found at the same
    // place in either byte order. The brighter pixel in row 1 is the reason the list holds one
    // entry and not two.
    for (const BayerChannelTable* t : {&bgr, &rgb}) {
        auto hot = DfcFindHotPixels(dark.data(), 16, 12, true, *t, 1, t == &bgr);
        ASSERT_EQ(hot.size(), 1u);
        EXPECT_EQ(hot[0].x, 6);
        EXPECT_EQ(hot[0].y, 4);
    }
    // Blue weighs 0.114: 200 at a blue site (row 5, column 7) stays below the threshold.
    std::vector<std::uint8_t> blue(16 * 12, 3);
    // At a weight of 0.114 this sample counts as 140 x 0.114 = 15.96, against 59.8 for the red
    // sample above that was listed.
    blue[5 * 16 + 7] = 140;
    for (const BayerChannelTable* t : {&bgr, &rgb}) // in either byte order
        EXPECT_TRUE(DfcFindHotPixels(blue.data(), 16, 12, true, *t, 1, t == &bgr).empty());
    // A mono 640 x 480 frame of 70 is not dark enough.
    std::vector<std::uint8_t> mono(640 * 480, 70);
    // The pixel stands far above its surroundings and well inside the border, so the empty list
    // can only come from the frame being too bright as a whole.
    mono[100 * 640 + 100] = 255;
    EXPECT_TRUE(DfcFindHotPixels(mono.data(), 640, 480, false, bgr, 0, true).empty());
    // 16-bit samples are brought to 8 bits first.
    std::vector<std::uint16_t> deep(16 * 12, 48);
    // Going from 12 bits to 8 divides by 16: the background of 48 becomes 3 and this sample
    // becomes 250, the same kind of contrast as in the 8-bit frame.
    deep[6 * 16 + 6] = 4000;
    EXPECT_EQ(DfcFindHotPixels(deep.data(), 16, 12, 12, false, bgr, 0, true).size(), 1u);
    // 4 x 48 is the same 192 samples, so the buffer fits. With two border columns on each side a
    // width of 4 leaves no inner column, and nothing can be listed.
    EXPECT_TRUE(DfcFindHotPixels(deep.data(), 4, 48, 12, false, bgr, 0, true).empty());
}

// A context with a dark frame that has one hot pixel, at row 4, column 6. The hooks member comes
// before ctx because ctx is built with its address and has to be destroyed first.
struct DarkCapture {
    HookCounts hooks;
    Owned<PLContext8> ctx{calibInit(16, 12, &hooks)};
    std::vector<std::uint8_t> dark = std::vector<std::uint8_t>(16 * 12, 3);
    DarkCapture() {
        PL_BeginFrame(ctx.get());
        // Repair depends on this flag in the frame's own parameters. A test that clears it there
        // gets subtraction alone.
        ctx->frameParams.flags |= PL_FLAG_DEFECT;
        dark[4 * 16 + 6] = 200;
    }
    // Arms and completes a capture in one go, since no frame count was set and one frame is then
    // enough. It can be called again to replace the data, and roi and bin decide which geometry
    // the data belongs to.
    void capture(const RECT* roi = nullptr, std::uint8_t bin = 1) {
        PL_DfcOnce(ctx.get());
        PL_DfcCapture(ctx.get(), dark.data(), 16, 12, PLCalibPath::Raw, roi, bin);
    }
};

TEST(DarkField, SubtractsAndRepairsTheListedPixels) {
    DarkCapture d;
    d.capture();
    EXPECT_EQ(d.hooks.dfc, 1);
    ASSERT_EQ(PL_SetDfcStatus(d.ctx.get(), 1), S_OK);
    std::vector<std::uint8_t> f(16 * 12, 50);
    // Two results tell repair from plain subtraction. Subtracting alone gives 250 - 200 = 50;
    // repair then replaces that with its neighbours' 50 - 3 = 47.
    f[4 * 16 + 6] = 250;
    f[0] = 1;
    PL_DfcCorrect(d.ctx.get(), f.data(), 16, 12, PLCalibPath::Raw, nullptr, 1);
    EXPECT_EQ(f[0], 0);           // floor 0
    EXPECT_EQ(f[1], 47);          // 50 - 3
    EXPECT_EQ(f[4 * 16 + 6], 47); // from the four same-colour samples two away
    // Without the defect flag nothing is repaired.
    d.ctx->frameParams.flags &= ~PL_FLAG_DEFECT;
    f.assign(16 * 12, 50);
    f[4 * 16 + 6] = 250;
    PL_DfcCorrect(d.ctx.get(), f.data(), 16, 12, PLCalibPath::Raw, nullptr, 1);
    EXPECT_EQ(f[4 * 16 + 6], 50);
}

// Two captures of the same dark frame have to leave one entry, not two. After a capture without a
// hot pixel the list still exists but is empty, so the last check can follow the pointer.
TEST(DarkField, EachCaptureRebuildsTheList) {
    DarkCapture d;
    d.capture();
    d.capture();
    ASSERT_TRUE(d.ctx->dfc.hot);
    EXPECT_EQ(d.ctx->dfc.hot->pixels.size(), 1u);
    d.dark[4 * 16 + 6] = 3;
    d.capture();
    EXPECT_TRUE(d.ctx->dfc.hot->pixels.empty());
}

// Frames of even samples captured for one dark frame, on either side and path; on the colour-bitmap path the
// frame's pixels hold R, G and B in BGR byte order, elsewhere every sample holds the first value.
template <class Ctx>
std::vector<std::vector<int>> darkPlanesOf(PLCalibPath path, const std::vector<std::array<int, 3>>& frames) {
    using S = std::conditional_t<std::is_same_v<Ctx, PLContext8>, std::uint8_t, std::uint16_t>;
    constexpr int w = 8, h = 6;
    HookCounts hooks;
    PLInitParam p = calibInit(w, h, &hooks, path != PLCalibPath::Mono);
    if (path == PLCalibPath::Bitmap) p.pixelFormat = 8;
    Owned<Ctx> ctx(p);
    PL_BeginFrame(ctx.get());
    // The number of frames becomes N, so it has to lie between 1 and 255. With N equal to the
    // frames passed below, the last capture call completes the average.
    PL_SetDfcStatus(ctx.get(), static_cast<std::int32_t>(0xFF000000u | frames.size()));
    PL_DfcOnce(ctx.get());
    for (const auto& v : frames) {
        std::vector<S> f;
        if (path == PLCalibPath::Bitmap) {
            f.assign(static_cast<std::size_t>(24) * h, 0); // rows of 8 pixels, 3 bytes each
            // A row is 8 x 3 = 24 bytes, already a multiple of four, so rows have no padding and
            // pixel i starts at byte 3i across the whole frame.
            for (int i = 0; i < w * h; ++i) {
                std::uint8_t* px = reinterpret_cast<std::uint8_t*>(f.data()) + i * 3;
                px[0] = static_cast<std::uint8_t>(v[2]);
                px[1] = static_cast<std::uint8_t>(v[1]);
                px[2] = static_cast<std::uint8_t>(v[0]);
            }
        } else {
            f.assign(static_cast<std::size_t>(w) * h, static_cast<S>(v[0]));
        }
        PL_DfcCapture(ctx.get(), f.data(), w, h, path, nullptr, 1);
    }
    std::vector<std::vector<int>> planes;
    // Without a finished capture the result is empty, which the caller's check on the number of
    // planes turns into a failure.
    if (!ctx->dfcValid.load()) return planes;
    for (int k = 0; k < ctx->dfc.data->planes; ++k) {
        std::vector<int> plane;
        if constexpr (std::is_same_v<Ctx, PLContext8>)
            plane.assign(ctx->dfc.data->plane8[k].begin(), ctx->dfc.data->plane8[k].end());
        else
            plane.assign(ctx->dfc.data->plane16[k].begin(), ctx->dfc.data->plane16[k].end());
        planes.push_back(std::move(plane));
    }
    return planes;
}

// A dark frame is the sum of its frames divided by their number with the remainder dropped, also where it
// is half or more of a frame.
TEST(DarkField, TheAverageOfSeveralFramesDropsTheRemainder) {
    struct Case {
        const char* what;
        bool wide;
        PLCalibPath path;
        std::vector<std::array<int, 3>> frames;
        std::vector<int> dark; // per plane (R, G, B on the colour-bitmap path)
    };
    // The remainders are one half or more, so rounding to nearest would miss each expected value
    // by one: 803 / 4 = 200.75 has to give 200. Cases such as 254 + 255 = 509 also need a sum
    // wider than the sample type. Where a frame names one value, the other two are 0 and unused,
    // as those paths read only the first.
    const Case cases[] = {
        {"8-bit raw, 15 / 2", false, PLCalibPath::Raw, {{7}, {8}}, {7}},
        {"8-bit raw, 35 / 3", false, PLCalibPath::Raw, {{10}, {12}, {13}}, {11}},
        {"8-bit mono, 803 / 4", false, PLCalibPath::Mono, {{200}, {201}, {201}, {201}}, {200}},
        {"8-bit raw, 509 / 2", false, PLCalibPath::Raw, {{254}, {255}}, {254}},
        {"16-bit raw, 12002 / 3", true, PLCalibPath::Raw, {{4000}, {4001}, {4001}}, {4000}},
        {"16-bit mono, 8189 / 2", true, PLCalibPath::Mono, {{4094}, {4095}}, {4094}},
        {"colour bitmap, 21 / 2, 43 / 2, 65 / 2",
         false,
         PLCalibPath::Bitmap,
         {{10, 20, 30}, {11, 23, 35}},
         {10, 21, 32}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto planes =
            c.wide ? darkPlanesOf<PLContext16>(c.path, c.frames) : darkPlanesOf<PLContext8>(c.path, c.frames);
        // Checked before the loop, which indexes c.dark by plane.
        ASSERT_EQ(planes.size(), c.dark.size());
        for (std::size_t k = 0; k < planes.size(); ++k)
            EXPECT_EQ(planes[k], std::vector<int>(8 * 6, c.dark[k])) << "plane " << k;
    }
}

TEST(DarkField, DataOfAnotherGeometryIsKeptButNotApplied) {
    DarkCapture d;
    // The rectangle is 16 x 12 like the frame itself, so the mismatches below differ in origin or
    // binning and never in size.
    const RECT roi{2, 2, 18, 14};
    d.capture(&roi, 1);
    ASSERT_EQ(PL_SetDfcStatus(d.ctx.get(), 1), S_OK);
    // The same size at another origin, or binned to this size: neither the dark frame nor the list fits.
    const RECT moved{4, 2, 20, 14};
    struct Case {
        const RECT* roi;
        std::uint8_t binning;
    };
    // A null rectangle counts as a geometry of its own here and does not match data captured at
    // origin 2, 2. Correction stays switched on throughout; the data is passed over for these
    // frames, not dropped.
    for (const Case c : {Case{&moved, 1}, Case{nullptr, 1}, Case{&roi, 2}}) {
        std::vector<std::uint8_t> f(16 * 12, 50);
        f[4 * 16 + 6] = 250;
        PL_DfcCorrect(d.ctx.get(), f.data(), 16, 12, PLCalibPath::Raw, c.roi, c.binning);
        EXPECT_EQ(f[1], 50);           // not subtracted
        EXPECT_EQ(f[4 * 16 + 6], 250); // not repaired
    }
    // Back at the geometry of the capture, both apply again.
    std::vector<std::uint8_t> f(16 * 12, 50);
    f[4 * 16 + 6] = 250;
    PL_DfcCorrect(d.ctx.get(), f.data(), 16, 12, PLCalibPath::Raw, &roi, 1);
    EXPECT_EQ(f[1], 47);
    EXPECT_EQ(f[4 * 16 + 6], 47);
    // Repair never leaves the frame, whatever the list holds.
    std::vector<PLHotPixel> list = {{0, 0}, {15, 11}, {1, 5}, {-3, 4}, {16, 2}, {200, 300}, {8, 6}};
    std::vector<std::uint8_t> small(16 * 12, 9);
    small[6 * 16 + 8] = 99;
    DfcRepairHotPixels(small.data(), 16, 12, PLCalibPath::Raw, 1, list);
    EXPECT_EQ(small[6 * 16 + 8], 9);
    // These two calls have no expected values. They walk the same list on the other paths, where
    // an access outside the buffer would show as a crash or under a memory checker.
    DfcRepairHotPixels(small.data(), 16, 12, PLCalibPath::Mono, 1, list);
    std::vector<std::uint8_t> bmp(48 * 12, 9);
    DfcRepairHotPixels(bmp.data(), 16, 12, PLCalibPath::Bitmap, 3, list);
}

// Flat gains belong to the origin and binning of their capture as the dark frame does; an import takes the
// geometry it is given, and an export writes only data of the geometry it is asked for.
TEST(FlatField, GainsBelongToTheGeometryOfTheirCapture) {
    TempDir tmp;
    HookCounts hooks;
    Owned<PLContext8> ctx(calibInit(16, 8, &hooks, false));
    PL_BeginFrame(ctx.get());
    std::vector<std::uint8_t> flat(16 * 8, 100);
    flat[3 * 16 + 5] = 50; // a darker sample (gain 2.0) and a brighter one: the mean stays 100
    flat[6 * 16 + 9] = 150;
    const RECT roi{2, 4, 18, 12}, moved{4, 4, 20, 12};
    PL_FfcOnce(ctx.get());
    PL_FfcCapture(ctx.get(), flat.data(), 16, 8, PLCalibPath::Mono, &roi, 1);
    ASSERT_EQ(PL_SetFfcStatus(ctx.get(), 1), S_OK);
    // Corrects an even frame of 40 at the given geometry and returns the sample at the darker
    // site. Its gain is 100 / 50 = 2.0, so 80 means the gains were applied and 40 that they were
    // not.
    auto corrected = [&](PLContext8* c, const RECT* r, std::uint8_t bin) {
        std::vector<std::uint8_t> f(16 * 8, 40);
        PL_FfcCorrect(c, f.data(), 16, 8, PLCalibPath::Mono, r, bin);
        return f[3 * 16 + 5];
    };
    EXPECT_EQ(corrected(ctx.get(), &roi, 1), 80);
    EXPECT_EQ(corrected(ctx.get(), &moved, 1), 40);
    EXPECT_EQ(corrected(ctx.get(), nullptr, 1), 40);
    EXPECT_EQ(corrected(ctx.get(), &roi, 2), 40);
    // A capture whose frames move on the way starts its sum again at the new geometry.
    PL_SetFfcStatus(ctx.get(), static_cast<std::int32_t>(0xFF000002u));
    PL_FfcOnce(ctx.get());
    PL_FfcCapture(ctx.get(), flat.data(), 16, 8, PLCalibPath::Mono, &roi, 1);
    PL_FfcCapture(ctx.get(), flat.data(), 16, 8, PLCalibPath::Mono, &moved, 1);
    EXPECT_TRUE(ctx->ffcCapturing.load());
    PL_FfcCapture(ctx.get(), flat.data(), 16, 8, PLCalibPath::Mono, &moved, 1);
    EXPECT_FALSE(ctx->ffcCapturing.load());
    // The new gains replaced the old ones, so roi no longer matches. Correction was not switched
    // on again: it stayed on through the new capture.
    EXPECT_EQ(corrected(ctx.get(), &moved, 1), 80);
    EXPECT_EQ(corrected(ctx.get(), &roi, 1), 40);

    // Files: written for the data's own geometry only; read in at the geometry given.
    EXPECT_EQ(PL_FfcExport(ctx.get(), tmp.path("flat").c_str(), 16, 8, &roi, 1), E_UNEXPECTED);
    ASSERT_EQ(PL_FfcExport(ctx.get(), tmp.path("flat").c_str(), 16, 8, &moved, 1), S_OK);
    HookCounts other;
    Owned<PLContext8> fresh(calibInit(16, 8, &other, false));
    PL_BeginFrame(fresh.get());
    // The file was written from data at moved with binning 1, yet it is accepted at roi with
    // binning 2. Only size and bit depth are checked against the file; origin and binning come
    // from the caller, and correction then follows those.
    ASSERT_EQ(PL_FfcImport(fresh.get(), tmp.path("flat").c_str(), 16, 8, &roi, 2), S_OK);
    ASSERT_EQ(PL_SetFfcStatus(fresh.get(), 1), S_OK);
    EXPECT_EQ(corrected(fresh.get(), &roi, 2), 80);
    EXPECT_EQ(corrected(fresh.get(), &moved, 1), 40);
    EXPECT_EQ(corrected(fresh.get(), &roi, 1), 40);
}

// The dark side of the same rule: data captured without a rectangle is exported, read in at roi,
// and from then on applies at roi only. An export that asks for a geometry other than the data's
// own is refused.
TEST(DarkField, ImportTakesTheGeometryGiven) {
    TempDir tmp;
    DarkCapture d;
    d.capture();
    ASSERT_EQ(PL_DfcExport(d.ctx.get(), tmp.path("dark").c_str(), 16, 12), S_OK);
    const RECT roi{6, 2, 22, 14};
    EXPECT_EQ(PL_DfcExport(d.ctx.get(), tmp.path("other").c_str(), 16, 12, &roi, 1), E_UNEXPECTED);
    HookCounts hooks;
    Owned<PLContext8> ctx(calibInit(16, 12, &hooks));
    PL_BeginFrame(ctx.get());
    ASSERT_EQ(PL_DfcImport(ctx.get(), tmp.path("dark").c_str(), 16, 12, &roi, 1), S_OK);
    ASSERT_EQ(PL_SetDfcStatus(ctx.get(), 1), S_OK);
    std::vector<std::uint8_t> f(16 * 12, 50), g(f);
    PL_DfcCorrect(ctx.get(), f.data(), 16, 12, PLCalibPath::Raw, nullptr, 1);
    EXPECT_EQ(f[1], 50);
    PL_DfcCorrect(ctx.get(), g.data(), 16, 12, PLCalibPath::Raw, &roi, 1);
    EXPECT_EQ(g[1], 47);
}

TEST(CalibrationFiles, SizesAndRoundTrips) {
    TempDir tmp;
    HookCounts hooks;
    Owned<PLContext8> ctx(calibInit(640, 480, &hooks));
    PL_BeginFrame(ctx.get());
    std::mt19937 rng(3);
    std::vector<std::uint8_t> f(640 * 480);
    // Values run from 1 to 20. Without zeros no channel sum can be 0, so the flat capture is sure
    // to produce gains.
    for (auto& v : f)
        v = static_cast<std::uint8_t>(1 + rng() % 20);
    PL_DfcOnce(ctx.get());
    PL_DfcCapture(ctx.get(), f.data(), 640, 480, PLCalibPath::Raw, nullptr, 1);
    PL_FfcOnce(ctx.get());
    PL_FfcCapture(ctx.get(), f.data(), 640, 480, PLCalibPath::Raw, nullptr, 1);
    ASSERT_EQ(PL_DfcExport(ctx.get(), tmp.path("dark").c_str(), 640, 480), S_OK);
    ASSERT_EQ(PL_FfcExport(ctx.get(), tmp.path("flat").c_str(), 640, 480), S_OK);
    const auto darkFile = tmp.read("dark"), flatFile = tmp.read("flat");
    // The header takes 25 bytes. A dark file adds one byte per sample, 640 x 480 = 307200; a flat
    // file adds a 32-bit gain per sample, 1228800 bytes.
    EXPECT_EQ(darkFile.size(), 307225u);
    EXPECT_EQ(flatFile.size(), 1228825u);
    // The header at its fixed offsets: the side's tag (a GUID in its memory layout), the width at 16 and the
    // height at 20 (little-endian 32-bit), the bit depth at 24; the samples from 25 on.
    const std::vector<std::uint8_t> darkTag = {0x52, 0x7A, 0x1E, 0x6C, 0x4B, 0x3D, 0x0E, 0x4F,
                                               0x9A, 0x21, 0x5B, 0x8C, 0x0D, 0x3E, 0x7F, 0x41};
    std::vector<std::uint8_t> flatTag = darkTag;
    flatTag[0] = 0x53;
    flatTag[15] = 0x42;
    // 0x0280 is 640 and 0x01E0 is 480, each with the low byte first; the final 8 is the bit depth.
    const std::vector<std::uint8_t> sizeBytes = {0x80, 0x02, 0x00, 0x00, 0xE0, 0x01, 0x00, 0x00, 8};
    for (const auto* file : {&darkFile, &flatFile}) {
        EXPECT_EQ(std::vector<std::uint8_t>(file->begin(), file->begin() + 16),
                  file == &darkFile ? darkTag : flatTag);
        EXPECT_EQ(std::vector<std::uint8_t>(file->begin() + 16, file->begin() + 25), sizeBytes);
    }
    EXPECT_EQ(darkFile[25 + 640 * 3 + 7], ctx->dfc.data->plane8[0][640 * 3 + 7]);
    // Copied out with memcpy because the gain starts at byte 25 + 4 x 1927 = 7733, which is not
    // aligned for a 32-bit read.
    std::uint32_t gain;
    std::memcpy(&gain, flatFile.data() + 25 + 4 * (640 * 3 + 7), 4);
    EXPECT_EQ(gain, ctx->ffc.data->gains[0][640 * 3 + 7]);
    // A refused export has to leave the existing file alone: the import below reads this same path
    // and still expects the full 640 x 480 data.
    EXPECT_EQ(PL_DfcExport(ctx.get(), tmp.path("dark").c_str(), 320, 240), E_UNEXPECTED);

    HookCounts other;
    Owned<PLContext8> fresh(calibInit(640, 480, &other));
    EXPECT_EQ(PL_DfcImport(fresh.get(), tmp.path("dark").c_str(), 640, 480), S_OK);
    EXPECT_EQ(PL_FfcImport(fresh.get(), tmp.path("flat").c_str(), 640, 480), S_OK);
    // The first import into an empty context calls the hook once, as a finished capture does.
    EXPECT_EQ(other.dfc, 1);
    EXPECT_EQ(other.ffc, 1);
    EXPECT_EQ(fresh->dfc.data->plane8[0], ctx->dfc.data->plane8[0]);
    EXPECT_EQ(fresh->ffc.data->gains[0], ctx->ffc.data->gains[0]);
    EXPECT_FALSE(fresh->dfcOn.load()); // an import never switches correction on
    // A second import replaces the data quietly.
    EXPECT_EQ(PL_DfcImport(fresh.get(), tmp.path("dark").c_str(), 640, 480), S_FALSE);
    EXPECT_EQ(other.dfc, 1);
}

TEST(CalibrationFiles, SixteenBitAndThreePlanes) {
    TempDir tmp;
    HookCounts hooks;
    Owned<PLContext16> c16(calibInit(6, 4, &hooks));
    PL_BeginFrame(c16.get());
    std::vector<std::uint16_t> f(24);
    for (int i = 0; i < 24; ++i)
        f[i] = static_cast<std::uint16_t>(100 + 37 * i);
    PL_DfcOnce(c16.get());
    PL_DfcCapture(c16.get(), f.data(), 6, 4, PLCalibPath::Raw, nullptr, 1);
    ASSERT_EQ(PL_DfcExport(c16.get(), tmp.path("d16").c_str(), 6, 4), S_OK);
    const auto bytes = tmp.read("d16");
    ASSERT_EQ(bytes.size(), 25u + 48);
    EXPECT_EQ(bytes[24], 12); // the context's bit depth
    Owned<PLContext16> back(calibInit(6, 4, &hooks));
    EXPECT_EQ(PL_DfcImport(back.get(), tmp.path("d16").c_str(), 6, 4), S_OK);
    EXPECT_EQ(back->dfc.data->plane16[0], c16->dfc.data->plane16[0]);
    // The 8-bit side reads 8-bit files only.
    Owned<PLContext8> c8(calibInit(6, 4, &hooks));
    // The size matches, so the refusal comes from the bit depth of 12 in the header.
    EXPECT_EQ(PL_DfcImport(c8.get(), tmp.path("d16").c_str(), 6, 4), E_INVALIDARG);

    // Colour bitmaps (format 8): three planes, in either byte order.
    for (bool bgr : {false, true}) {
        PLInitParam p = calibInit(6, 4, &hooks);
        p.pixelFormat = 8;
        p.colorBGR = bgr ? 1 : 0;
        Owned<PLContext8> y(p);
        PL_BeginFrame(y.get());
        // A row of 6 pixels is 18 bytes, padded to 20, so the frame uses the first 80 of these 96
        // bytes.
        std::vector<std::uint8_t> bmp(24 * 4, 0);
        for (int r = 0; r < 4; ++r)
            for (int x = 0; x < 6; ++x) {
                std::uint8_t* px = &bmp[r * 20 + x * 3];
                px[bgr ? 2 : 0] = 10;
                px[1] = 20;
                px[bgr ? 0 : 2] = static_cast<std::uint8_t>(30 + x);
            }
        PL_DfcOnce(y.get());
        PL_DfcCapture(y.get(), bmp.data(), 6, 4, PLCalibPath::Bitmap, nullptr, 1);
        ASSERT_EQ(PL_DfcExport(y.get(), tmp.path("rgb").c_str(), 6, 4), S_OK);
        const auto rgbFile = tmp.read("rgb");
        ASSERT_EQ(rgbFile.size(), 25u + 72);
        EXPECT_EQ(rgbFile[25], 10);      // R plane first
        EXPECT_EQ(rgbFile[25 + 24], 20); // then G
        // The file holds packed planes without the row padding, 24 bytes each. Byte 48 starts the
        // B plane, and its sixth sample is 30 + 5 = 35 in either byte order.
        EXPECT_EQ(rgbFile[25 + 48 + 5], 35);
        PL_SetDfcStatus(y.get(), 1);
        auto frame = bmp;
        PL_DfcCorrect(y.get(), frame.data(), 6, 4, PLCalibPath::Bitmap, nullptr, 1);
        EXPECT_EQ(frame[0], 0);
        // Byte 21 is the green byte of the first pixel in row 1, which starts at byte 20. It
        // reaches 20 - 20 = 0 only if correction steps over the padding as the capture did.
        EXPECT_EQ(frame[21], 0);
    }
}

TEST(CalibrationFiles, BadFilesChangeNothing) {
    TempDir tmp;
    HookCounts hooks;
    Owned<PLContext8> ctx(calibInit(16, 8, &hooks));
    PL_BeginFrame(ctx.get());
    std::vector<std::uint8_t> f(128, 40);
    PL_DfcOnce(ctx.get());
    PL_DfcCapture(ctx.get(), f.data(), 16, 8, PLCalibPath::Raw, nullptr, 1);
    PL_FfcOnce(ctx.get());
    PL_FfcCapture(ctx.get(), f.data(), 16, 8, PLCalibPath::Raw, nullptr, 1);
    ASSERT_EQ(PL_DfcExport(ctx.get(), tmp.path("dark").c_str(), 16, 8), S_OK);
    ASSERT_EQ(PL_FfcExport(ctx.get(), tmp.path("flat").c_str(), 16, 8), S_OK);
    const auto good = tmp.read("dark");
    const auto flat = tmp.read("flat");
    writeSeed("dark", good);
    writeSeed("flat", flat);

    // These copies keep the data alive, so an equal pointer later proves that the same object is
    // still in place.
    const auto darkBefore = ctx->dfc.data;
    const auto flatBefore = ctx->ffc.data;
    auto variant = [&](std::vector<std::uint8_t> bytes, auto edit) {
        edit(bytes);
        tmp.write("bad", bytes);
        return tmp.path("bad");
    };
    const std::vector<plat::wstring16> badDark = {
        variant(good, [](auto& b) { b.resize(b.size() - 1); }), // short plane
        variant(good, [](auto& b) { b.resize(20); }),           // short header
        variant(good, [](auto& b) { b.push_back(0); }),         // trailing bytes
        variant(good, [](auto& b) { b[16] = 17; }),             // another width
        variant(good, [](auto& b) { b[24] = 12; }),             // another bit depth
        variant(flat, [](auto&) {}),                            // the other side's file
        variant(good, [](auto& b) { b.assign(b.size(), 0); }),  // no tag
    };
    for (const auto& p : badDark) {
        EXPECT_EQ(PL_DfcImport(ctx.get(), p.c_str(), 16, 8), E_INVALIDARG);
        EXPECT_EQ(ctx->dfc.data, darkBefore);
        EXPECT_TRUE(ctx->dfcValid.load());
    }
    EXPECT_EQ(PL_FfcImport(ctx.get(), tmp.path("dark").c_str(), 16, 8), E_INVALIDARG);
    // Gains above the 8-bit cap are not a flat file of ours.
    auto hugeGain = variant(flat, [](auto& b) { b[25 + 3] = 0x01; });
    EXPECT_EQ(PL_FfcImport(ctx.get(), hugeGain.c_str(), 16, 8), E_INVALIDARG);
    EXPECT_EQ(ctx->ffc.data, flatBefore);
    // Sizes the caller gives: another than the file's, none, or beyond the context.
    EXPECT_EQ(PL_DfcImport(ctx.get(), tmp.path("dark").c_str(), 8, 16), E_INVALIDARG);
    EXPECT_EQ(PL_DfcImport(ctx.get(), tmp.path("dark").c_str(), 0, 8), E_INVALIDARG);
    // The product is 2 to the power of 40, which wraps to 0 in 32 bits. The sizes have to be
    // refused before such a product is relied on.
    EXPECT_EQ(PL_DfcImport(ctx.get(), tmp.path("dark").c_str(), 1 << 20, 1 << 20), E_INVALIDARG);
    EXPECT_EQ(PL_DfcImport(ctx.get(), tmp.path("missing").c_str(), 16, 8), E_INVALIDARG);
    EXPECT_EQ(PL_DfcImport(ctx.get(), nullptr, 16, 8), E_INVALIDARG);
    EXPECT_EQ(ctx->dfc.data, darkBefore);
    // The one call came from the capture at the start; refused imports do not call the hook.
    EXPECT_EQ(hooks.dfc, 1);
    // Pixel formats without calibration files.
    ctx->pixelFormat = 12;
    EXPECT_EQ(PL_DfcImport(ctx.get(), tmp.path("dark").c_str(), 16, 8), E_UNEXPECTED);
}

// A path that names no regular file: a folder, and a pipe no one writes to (a FIFO here, a named pipe on
// Windows). Imports refuse it at once; one that waits on the pipe is released after a generous while and
// fails the test instead of hanging it.
class NotAFile {
  public:
    enum Kind { Folder, Pipe };
    // Makes the folder or pipe and keeps its path. All but the Windows pipe live inside tmp, so
    // tmp has to outlive this object.
    NotAFile(const TempDir& tmp, Kind kind) {
        if (kind == Folder) {
            fs::create_directory(tmp.dir / "folder");
            path_ = tmp.path("folder");
            return;
        }
#ifdef _WIN32
        // Windows pipes have names outside the file system, so the process id keeps test processes
        // running side by side from sharing one.
        path_ = plat::toWide("\\\\.\\pipe\\lvx_calib_" + std::to_string(GetCurrentProcessId()));
        server_ = CreateNamedPipeW(reinterpret_cast<const wchar_t*>(path_.c_str()), PIPE_ACCESS_DUPLEX,
                                   PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
        EXPECT_NE(server_, INVALID_HANDLE_VALUE);
#else
        // Opening a FIFO for reading normally blocks until a writer appears. None does, so an
        // import that opens the path without checking its type would hang.
        EXPECT_EQ(::mkfifo((tmp.dir / "fifo").c_str(), 0600), 0);
        path_ = tmp.path("fifo");
        fifo_ = (tmp.dir / "fifo").string();
#endif
    }
    ~NotAFile() {
#ifdef _WIN32
        if (server_ != INVALID_HANDLE_VALUE) CloseHandle(server_);
#endif
    }
    const plat::wchar16* path() const {
        return path_.c_str();
    }

    // Runs the import; should it still wait after a minute, the pipe's far end lets it go.
    HRESULT importWithWatchdog(const std::function<HRESULT()>& import) {
        // The async policy forces a thread of its own. With a deferred task wait_for would never
        // report ready, and the import would not start until get.
        auto result = std::async(std::launch::async, import);
        if (result.wait_for(std::chrono::seconds(60)) == std::future_status::ready) return result.get();
        // A non-fatal failure, so the code below still runs and releases the waiting import.
        ADD_FAILURE() << "the import waited on the pipe";
#ifdef _WIN32
        // Closing the server end breaks the pipe, which ends the client's wait. The handle is
        // reset so that the destructor does not close it a second time.
        CloseHandle(server_);
        server_ = INVALID_HANDLE_VALUE;
#else
        // Opening the write end completes the reader's blocked open, and closing it again at once
        // gives the reader end of file instead of data.
        const int fd = ::open(fifo_.c_str(), O_WRONLY);
        if (fd >= 0) ::close(fd);
#endif
        return result.get();
    }

  private:
    plat::wstring16 path_;
#ifdef _WIN32
    HANDLE server_ = INVALID_HANDLE_VALUE;
#else
    std::string fifo_;
#endif
};

TEST(CalibrationFiles, ImportRefusesWhatIsNotARegularFile) {
    HookCounts hooks;
    // One context serves all four combinations, so the valid flags checked below also show that no
    // earlier refusal left data behind.
    Owned<PLContext8> ctx(calibInit(16, 8, &hooks));
    for (const NotAFile::Kind kind : {NotAFile::Folder, NotAFile::Pipe}) {
        for (const bool dark : {true, false}) {
            SCOPED_TRACE(std::string(kind == NotAFile::Folder ? "folder, " : "pipe, ") +
                         (dark ? "dark" : "flat"));
            TempDir tmp;
            NotAFile target(tmp, kind);
            const HRESULT hr = target.importWithWatchdog([&] {
                return dark ? PL_DfcImport(ctx.get(), target.path(), 16, 8)
                            : PL_FfcImport(ctx.get(), target.path(), 16, 8);
            });
            EXPECT_EQ(hr, E_INVALIDARG);
            EXPECT_FALSE(ctx->dfcValid.load());
            EXPECT_FALSE(ctx->ffcValid.load());
        }
    }
}

// An import on an application thread while the frame thread corrects frames: every frame is corrected with
// one whole set of gains, never a mixture.
TEST(CalibrationFiles, ImportRacesCorrection) {
    TempDir tmp;
    HookCounts hooks;
    const int w = 64, h = 32;
    Owned<PLContext8> ctx(calibInit(w, h, &hooks, false));
    PL_BeginFrame(ctx.get());
    // Two flat files: gains 1.0 and 2.0 everywhere.
    for (int k : {1, 2}) {
        std::vector<std::uint8_t> flatFrame(w * h, 100);
        PL_FfcOnce(ctx.get());
        PL_FfcCapture(ctx.get(), flatFrame.data(), w, h, PLCalibPath::Mono, nullptr, 1);
        // An even frame gives gains of 1.0 whatever its level, so the 2.0 set is made by filling a
        // copy. The copy goes in as a new object, and the old data is not modified.
        auto d = std::make_shared<PLFlatData>(*ctx->ffc.data);
        std::fill(d->gains[0].begin(), d->gains[0].end(), 4096u * static_cast<std::uint32_t>(k));
        ctx->ffc.data = d;
        ASSERT_EQ(PL_FfcExport(ctx.get(), tmp.path(k == 1 ? "one" : "two").c_str(), w, h), S_OK);
    }
    ASSERT_EQ(PL_SetFfcStatus(ctx.get(), 1), S_OK);
    std::atomic<bool> stop{false};
    std::thread importer([&] {
        // Starts with the 2.0 file, the set already in the context, and then alternates. Each
        // later import therefore changes the gains under the frame thread.
        for (int i = 0; i < 60; ++i)
            PL_FfcImport(ctx.get(), tmp.path(i % 2 ? "one" : "two").c_str(), w, h);
        stop = true;
    });
    int frames = 0;
    std::vector<std::uint8_t> f(w * h);
    lvxtest::Watchdog dog("the importer thread to end");
    // Keeps correcting until the importer has finished, and for at least 10 frames in case the
    // imports are over before this loop gets going.
    while (!stop || frames < 10) {
        // Correction is in place, so the frame is refilled each round; otherwise the gains would
        // build up from one frame to the next.
        std::fill(f.begin(), f.end(), std::uint8_t{50});
        PL_FfcCorrect(ctx.get(), f.data(), w, h, PLCalibPath::Mono, nullptr, 1);
        const std::uint8_t first = f[0];
        // 50 x 1.0 = 50 and 50 x 2.0 = 100 are the only results of a whole set. Comparing every
        // sample with the first then catches a frame that changed sets halfway.
        ASSERT_TRUE(first == 50 || first == 100);
        for (std::uint8_t v : f)
            ASSERT_EQ(v, first);
        ++frames;
    }
    importer.join();
}

} // namespace
