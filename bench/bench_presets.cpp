// The preset page's check of an imported list (refused records, repeated names) on as many records as a
// preset file of the largest size read holds, each with the longest name a record keeps, all names sharing
// their first 122 characters: the list is all distinct (0), or its last record repeats the one before (1).
#include "bench/bench_pair.h"

#include "core/presets/preset_container.h"
#include "pages/model/preset_list_model.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>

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
            state.SkipWithError("unexpected answer");
            break;
        }
        benchmark::DoNotOptimize(r);
    }
    state.counters["records"] = static_cast<double>(list.size());
}

BENCHMARK(BM_CheckImportedPresets)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

LVX_BENCH_MAIN(nullptr)
