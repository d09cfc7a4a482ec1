// The comparison harness of the benchmark programs: ours and OpenCV's twin timed alternately in one loop, at
// the same thread count, on pools of frames too large to stay in the caches; a console reporter that keeps
// the ratios out of Google Benchmark's SI-suffixed counters and prints them as plain numbers at the end; and
// the main function, which sets the vector level (bench_simd_level.h), takes Google Benchmark's flags and
// refuses the ones it does not know.
#pragma once

#include "bench/bench_simd_level.h"
#include "platform/aligned_buffer.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace lvxbench {

// Frames of `bytes` bytes, as many as make at least 96 MiB (and at least two), handed out in turn: a kernel
// that takes the next frame on every call reads memory, as it does on a stream of camera frames. Every frame
// differs from the others (its own random bytes, or what `fill` makes of its index), so that a kernel keeping
// something from one frame to the next comes out wrong; two pools made alike hold the same frames. A pool
// for a kernel that works in place keeps a copy of each frame as made (`inPlace`): RestoreLast puts back the
// frame handed out last.
class FramePool {
  public:
    // Random bytes (each ANDed with `mask`), from `seed` and the frame's index.
    FramePool(std::size_t bytes, unsigned seed, std::uint32_t mask = 0xFF, bool inPlace = false)
        : FramePool(
              bytes,
              [seed, mask](std::uint8_t* f, std::size_t n, std::size_t index) {
                  std::mt19937 rng(seed + 7919u * static_cast<unsigned>(index));
                  const std::uint32_t mask4 = mask * 0x01010101u;
                  std::size_t k = 0;
                  for (; k + 4 <= n; k += 4) {
                      const std::uint32_t v = rng() & mask4;
                      std::memcpy(f + k, &v, 4);
                  }
                  for (; k < n; ++k)
                      f[k] = static_cast<std::uint8_t>(rng() & mask);
              },
              inPlace) {}
    // Frames made by fill(frame, bytes, index).
    template <class Fill>
    requires std::invocable<Fill&, std::uint8_t*, std::size_t, std::size_t> FramePool(std::size_t bytes,
                                                                                      Fill fill, bool inPlace)
        : bytes_(bytes) {
        constexpr std::size_t kTotal = std::size_t{96} << 20;
        const std::size_t n = std::max<std::size_t>(2, (kTotal + bytes - 1) / bytes);
        frames_.resize(n);
        if (inPlace) pristine_.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            frames_[i].allocate(bytes);
            fill(frames_[i].data(), bytes, i);
            if (inPlace) {
                pristine_[i].allocate(bytes);
                std::memcpy(pristine_[i].data(), frames_[i].data(), bytes);
            }
        }
    }
    std::uint8_t* next() {
        last_ = i_;
        std::uint8_t* p = frames_[i_].data();
        i_ = (i_ + 1) % frames_.size();
        return p;
    }
    template <class T> T* nextAs() { return reinterpret_cast<T*>(next()); }
    std::uint8_t* at(std::size_t i) { return frames_[i % frames_.size()].data(); }
    std::size_t size() const { return frames_.size(); }
    std::size_t bytes() const { return bytes_; }
    // The index of the frame next() handed out last.
    std::size_t last() const { return last_; }
    // Frame i as made (a pool made with `inPlace` only).
    const std::uint8_t* pristine(std::size_t i) const { return pristine_[i % frames_.size()].data(); }
    // Puts back the frame handed out last as it was made (a pool made with `inPlace` only).
    void RestoreLast() { std::memcpy(frames_[last_].data(), pristine_[last_].data(), bytes_); }

  private:
    std::size_t bytes_;
    std::vector<plat::AlignedBuffer> frames_, pristine_;
    std::size_t i_ = 0, last_ = 0;
};

// Flips a bit in 256 bytes spread over an output buffer (untimed, before a call that must write all of
// it): a kernel that leaves the buffer as its call before wrote it no longer passes when both calls happen
// to take the same frame.
inline void Spoil(std::uint8_t* out, std::size_t bytes) {
    for (std::size_t k = 0; k < 256; ++k)
        out[k * bytes / 256] ^= 0x40;
}

// The first sample where `got` differs from `want` and how many differ, as a message (empty when none does).
inline std::string Mismatch(const std::uint8_t* got, const std::uint8_t* want, std::size_t bytes) {
    std::size_t differ = 0, first = 0;
    for (std::size_t i = bytes; i-- > 0;)
        if (got[i] != want[i]) {
            ++differ;
            first = i;
        }
    if (differ == 0) return {};
    return "the last output differs from our plain code's in " + std::to_string(differ) + " of " +
           std::to_string(bytes) + " bytes (first at byte " + std::to_string(first) + ")";
}

using Clock = std::chrono::steady_clock;

// Whether a benchmark failed (Fail): the program then exits with 1 whatever its output format.
inline bool& Failed() {
    static bool failed = false;
    return failed;
}
// Ends the benchmark `st` with an error (Google Benchmark's SkipWithError) and makes the program fail.
inline void Fail(benchmark::State& st, const std::string& message) {
    Failed() = true;
    st.SkipWithError(message.c_str());
}

// What a row checks beside its timed calls, all untimed: `beforeOurs` and `beforeTwin` run before each call
// of ours and of the twin (a row that works in place puts back the frame its side's call before worked on,
// FramePool::RestoreLast; a row with an output buffer spoils it, Spoil), and `last`, after the timed calls,
// answers what is wrong with ours's last output beside our plain code's image of the same frame (empty when
// nothing is).
struct RowCheck {
    std::function<void()> beforeOurs = [] {}, beforeTwin = [] {};
    std::function<std::string()> last;
};

// The check of a row whose kernel run(frame) works in place on the frames of `ours` (and the twin on those of
// `twin`, when it works in place too), the pools made with `inPlace`: each side's frame put back as made
// before its next call, so that every call works on a frame as made, and after the timed calls our plain
// code's image of the last frame beside it. The plain images are made before any timed call, of every frame:
// a kernel that goes wrong after some calls cannot make them.
template <class Run> RowCheck InPlaceCheck(FramePool& ours, FramePool* twin, Run run) {
    auto plainImages = std::make_shared<std::vector<plat::AlignedBuffer>>(ours.size());
    {
        const PlainCode plain;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            (*plainImages)[i].allocate(ours.bytes());
            std::memcpy((*plainImages)[i].data(), ours.pristine(i), ours.bytes());
            run((*plainImages)[i].data());
        }
    }
    RowCheck c;
    c.beforeOurs = [&ours] { ours.RestoreLast(); };
    if (twin) c.beforeTwin = [twin] { twin->RestoreLast(); };
    c.last = [&ours, plainImages] {
        const std::uint8_t* want = (*plainImages)[ours.last()].data();
        // Every kernel checked so changes a frame of random samples: a plain image equal to its frame tells a
        // kernel that writes nothing from one that works.
        if (std::memcmp(want, ours.pristine(ours.last()), ours.bytes()) == 0)
            return std::string("our plain code leaves the frame as it was");
        return Mismatch(ours.at(ours.last()), want, ours.bytes());
    };
    return c;
}

// Ours and the twin run in turn in every iteration, each timed on its own, so that a load that changes during
// the run weighs on both alike. OpenCV's thread pool is set to `threads`, the number of threads ours uses.
// `prepare` runs before every iteration, untimed (a twin that works in place restores its input); `check`
// as RowCheck says: a row whose last output is wrong fails (Fail).
// Counters: ours_ms, opencv_ms (the twin's time, OpenCV's or another peer's) and ratio = twin time / ours
// (above 1: ours is faster).
template <class Ours, class Twin, class Prepare>
void Pair(benchmark::State& st, int threads, Ours ours, Twin twin, Prepare prepare, const RowCheck& check) {
    cv::setNumThreads(threads);
    ours();
    prepare();
    twin();
    double oursMs = 0, twinMs = 0;
    for (auto _ : st) {
        prepare();
        check.beforeOurs();
        const auto t0 = Clock::now();
        ours();
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        check.beforeTwin();
        const auto t2 = Clock::now();
        twin();
        benchmark::ClobberMemory();
        const auto t3 = Clock::now();
        oursMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
        twinMs += std::chrono::duration<double, std::milli>(t3 - t2).count();
    }
    const double n = static_cast<double>(st.iterations());
    st.counters["ours_ms"] = oursMs / n;
    st.counters["opencv_ms"] = twinMs / n;
    st.counters["ratio"] = oursMs > 0 ? twinMs / oursMs : 0.0;
    if (check.last)
        if (const std::string wrong = check.last(); !wrong.empty()) Fail(st, wrong);
}
template <class Ours, class Twin>
void Pair(benchmark::State& st, int threads, Ours ours, Twin twin, const RowCheck& check) {
    Pair(
        st, threads, ours, twin, [] {}, check);
}
// Without a check of the last output (rows whose output nothing of ours can make again).
template <class Ours, class Twin, class Prepare>
void Pair(benchmark::State& st, int threads, Ours ours, Twin twin, Prepare prepare) {
    Pair(st, threads, ours, twin, prepare, RowCheck{});
}
template <class Ours, class Twin> void Pair(benchmark::State& st, int threads, Ours ours, Twin twin) {
    Pair(
        st, threads, ours, twin, [] {}, RowCheck{});
}

// Ours alone (no OpenCV function does the job): ours_ms only; `check` as in Pair.
template <class Ours> void Alone(benchmark::State& st, Ours ours, const RowCheck& check) {
    ours();
    double oursMs = 0;
    for (auto _ : st) {
        check.beforeOurs();
        const auto t0 = Clock::now();
        ours();
        benchmark::ClobberMemory();
        oursMs += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }
    st.counters["ours_ms"] = oursMs / static_cast<double>(st.iterations());
    if (check.last)
        if (const std::string wrong = check.last(); !wrong.empty()) Fail(st, wrong);
}
template <class Ours> void Alone(benchmark::State& st, Ours ours) {
    Alone(st, ours, RowCheck{});
}

// A number with enough digits whatever its size (no SI suffixes).
inline std::string Plain(double v) {
    char b[32];
    if (v == 0)
        std::snprintf(b, sizeof b, "-");
    else if (v >= 100)
        std::snprintf(b, sizeof b, "%.0f", v);
    else if (v >= 10)
        std::snprintf(b, sizeof b, "%.1f", v);
    else if (v >= 0.1)
        std::snprintf(b, sizeof b, "%.2f", v);
    else
        std::snprintf(b, sizeof b, "%.2g", v);
    return b;
}

// The smallest and the largest sample of a benchmark run with repetitions, as the aggregates "min" and
// "max" beside Google Benchmark's own (the ratio table gives them as each median's range): a benchmark asks
// for them with ->Apply(WithRange).
inline double Smallest(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}
inline double Largest(const std::vector<double>& v) {
    return *std::max_element(v.begin(), v.end());
}
inline void WithRange(benchmark::internal::Benchmark* b) {
    b->ComputeStatistics("min", Smallest)->ComputeStatistics("max", Largest);
}

// Console output without the timing counters, then one table of ours, the twin's (OpenCV's or another
// peer's, as the benchmark's name says) and the ratio per benchmark: with repetitions, the medians, each with
// the range of the repetitions (min..max) when the benchmark asks for them (WithRange).
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    explicit RatioReporter(std::string title) : title_(std::move(title)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown = runs;
        for (Run& r : shown) {
            auto figures = [&] {
                std::array<double, 3> v{};
                for (int i = 0; i < 3; ++i) {
                    const auto it = r.counters.find(kCounters[i]);
                    v[i] = it == r.counters.end() ? 0.0 : static_cast<double>(it->second);
                }
                return v;
            };
            const bool aggregate = r.run_type == Run::RT_Aggregate;
            if ((!aggregate && r.iterations > 0) || (aggregate && r.aggregate_name == "median")) {
                Row row{r.run_name.str(), aggregate, figures(), {}, {}, false};
                if (row.value[0] > 0) rows_.push_back(row);
            } else if (aggregate && (r.aggregate_name == "min" || r.aggregate_name == "max")) {
                for (auto it = rows_.rbegin(); it != rows_.rend(); ++it)
                    if (it->median && it->name == r.run_name.str()) {
                        (r.aggregate_name == "min" ? it->low : it->high) = figures();
                        it->range = true;
                        break;
                    }
            }
            for (const char* k : kCounters)
                r.counters.erase(k);
        }
        ConsoleReporter::ReportRuns(shown);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        bool medians = false, ranges = false;
        for (const Row& r : rows_) {
            medians = medians || r.median;
            ranges = ranges || r.range;
        }
        const char* headings[3] = {"ours ms", "peer ms", "ratio"};
        std::printf("\n%-52s", (title_ + (medians ? " (medians)" : "")).c_str());
        for (const char* heading : headings)
            std::printf(ranges ? " %10s %-15s" : " %10s", heading, "(min..max)");
        std::printf("\n");
        for (const Row& r : rows_) {
            if (r.median != medians) continue;
            std::printf("%-52s", r.name.c_str());
            for (int i = 0; i < 3; ++i) {
                std::printf(" %10s", Plain(r.value[i]).c_str());
                if (ranges)
                    std::printf(" %-15s",
                                r.range ? ("(" + Plain(r.low[i]) + ".." + Plain(r.high[i]) + ")").c_str()
                                        : "");
            }
            std::printf("\n");
        }
        std::fflush(stdout);
    }

  private:
    static constexpr const char* kCounters[3] = {"ours_ms", "opencv_ms", "ratio"};
    struct Row {
        std::string name;
        bool median;
        // Ours, the twin's and the ratio: the median (or the run's), the smallest and the largest.
        std::array<double, 3> value, low, high;
        bool range;
    };
    std::string title_;
    std::vector<Row> rows_;
};

// The vector level, Google Benchmark's flags, an error on any other argument, and the ratio table titled
// `title` after the console output (without a title, and in the other output formats, Google Benchmark's own
// reporter); 1 when a benchmark failed (Fail). `defaults` are Google Benchmark flags the program runs with
// unless its arguments say otherwise.
inline int Main(int argc, char** argv, const char* title, std::vector<const char*> defaults = {}) {
    if (!ApplySimdLevel(argv)) return 1;
    bool console = title != nullptr;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_format=", 19) == 0 &&
            std::strcmp(argv[i] + 19, "console") != 0)
            console = false;
    // Google Benchmark takes the last of a flag given twice: the defaults go before the program's arguments.
    std::vector<char*> args{argv[0]};
    for (const char* d : defaults)
        args.push_back(const_cast<char*>(d));
    args.insert(args.end(), argv + 1, argv + argc);
    args.push_back(nullptr);
    int count = static_cast<int>(args.size()) - 1;
    static std::vector<const char*> shownDefaults;
    shownDefaults = defaults;
    benchmark::Initialize(&count, args.data(), [] {
        benchmark::PrintDefaultHelp();
        for (const char* d : shownDefaults)
            std::printf("%s by default\n", d);
        std::printf("LUMIVEX_BENCH_SIMD=avx512|avx2|sse41|none caps the vector level of ours and OpenCV's\n");
    });
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    if (console) {
        RatioReporter reporter(title);
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    if (Failed()) std::fprintf(stderr, "a benchmark failed: see its error above\n");
    return Failed() ? 1 : 0;
}

} // namespace lvxbench

// The main function of a program whose benchmarks count ours_ms, opencv_ms and ratio (bench_pair.h's Pair),
// or with a null title of any other.
#define LVX_BENCH_MAIN(title)                                                                                \
    int main(int argc, char** argv) {                                                                        \
        return lvxbench::Main(argc, argv, title);                                                            \
    }
