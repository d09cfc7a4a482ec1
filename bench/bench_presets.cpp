// Presets at their largest. The preset page's check of an imported list (refused records, repeated names) on
// as many records as a preset file of the largest size read holds, each with the longest name a record keeps,
// all names sharing their first 122 characters: the list is all distinct (0), or its last record repeats the
// one before (1). And a preset list put into a settings store (INI 0, JSON 1) that already keeps both lists
// at the container's cap: a small list beside them, and one of the lists at the cap replaced.
#include "bench/bench_pair.h"

#include "core/config/implcfg.h"
#include "core/presets/preset_container.h"
#include "pages/model/preset_list_model.h"
#include "platform/text.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

PresetList ListAtTheFileCap(bool repeatAtTheEnd) {
    const std::size_t count = (kPresetMaxFileSize - kPresetContainerOverhead) / kPresetRecordSize;
    PresetList list(count);
    const std::string prefix(pages::kPresetNameMaxChars - 5, 'p');
    for (std::size_t i = 0; i < count; ++i) {
        PresetRecord& r = list[i];
        r.binning = 1;
        char digits[8];
        std::snprintf(digits, sizeof digits, "%05zu", i * 7919 % count); // 7919 is prime to the count
        plat::wideCopy(r.name, PresetRecord::kNameChars, plat::toWide(prefix + digits));
    }
    if (repeatAtTheEnd)
        std::copy(std::begin(list[count - 2].name), std::end(list[count - 2].name), list.back().name);
    return list;
}

void BM_CheckImportedPresets(benchmark::State& state) {
    const bool repeat = state.range(0) != 0;
    const PresetList list = ListAtTheFileCap(repeat);
    const int expected = repeat ? PRESET_E_SAME_NAME : PRESET_OK;
    for (auto _ : state) {
        const int r = pages::CheckImportedPresets(list);
        if (r != expected) {
            lvxbench::Fail(state, "unexpected answer");
            break;
        }
        benchmark::DoNotOptimize(r);
    }
    state.counters["records"] = static_cast<double>(list.size());
}

BENCHMARK(BM_CheckImportedPresets)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A store on a settings file that is never written (the store writes only at the stop), holding both lists at
// the cap.
std::unique_ptr<Implcfg> StoreWithBothListsAtTheCap(bool json, const std::vector<std::uint8_t>& full) {
    const std::string path =
        (std::filesystem::temp_directory_path() / (json ? "lvx-bench-store.json" : "lvx-bench-store.ini"))
            .string();
    std::filesystem::remove(path);
    auto store = std::make_unique<Implcfg>(LVX_W("LumivexBench"),
                                           plat::toWide(std::string(json ? "json=" : "ini=") + path).c_str());
    store->put("Gamma", 100);
    store->putBinary("pgt", full.data(), full.size());
    store->putBinary("pgt@WBRGB", full.data(), full.size());
    return store;
}

void BM_PresetListBesideListsAtTheCap(benchmark::State& state) {
    const std::vector<std::uint8_t> full(kPresetMaxFileSize, 0x5A),
        small(kPresetContainerOverhead + 5 * 480, 1);
    auto store = StoreWithBothListsAtTheCap(state.range(0) != 0, full);
    for (auto _ : state) {
        if (!store->putBinary("Small", small.data(), small.size())) {
            lvxbench::Fail(state, "the small list was refused");
            break;
        }
    }
}

void BM_PresetListAtTheCapReplaced(benchmark::State& state) {
    const std::vector<std::uint8_t> full(kPresetMaxFileSize, 0x5A), other(kPresetMaxFileSize, 0xA5);
    auto store = StoreWithBothListsAtTheCap(state.range(0) != 0, full);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        const std::vector<std::uint8_t>& list = flip ? other : full;
        if (!store->putBinary("pgt", list.data(), list.size())) {
            lvxbench::Fail(state, "the list was refused");
            break;
        }
    }
}

BENCHMARK(BM_PresetListBesideListsAtTheCap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PresetListAtTheCapReplaced)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

LVX_BENCH_MAIN(nullptr)
