// Fuzz target: the load path of the configuration store's file back ends. The input is read as an INI and
// as a JSON settings text; whatever loads is read through the typed accessors, written back and read again,
// and takes binary values under the names it holds: the store's text, written after each, has the size the
// store reckons for it.
// The open-parameter parser gets the same bytes as an open text (parsing only, no back end is opened).
// The input repeated to 256 KiB is read as JSON as well: an opening bracket or two then nest far deeper than
// any input of the fuzzer's usual size could.
#include "core/config/implcfg.h"
#include "core/config/settings_text.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "tests/core/reckoned_text_size.h"
#include "tests/support/temp_dir.h"

#include <boost/property_tree/ptree.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

const std::string& scratchFile(char format) {
    static const std::string ini = lvxtest::TempPath("lvx-fuzz-config", "settings.ini").string();
    static const std::string json = lvxtest::TempPath("lvx-fuzz-config", "settings.json").string();
    return format == 'j' ? json : ini;
}

// Once written, the store's text has the size the store reckons while values are put, when it keeps one.
void expectReckonedSizeWritten(Implcfg& cfg, const std::string& path) {
    if (cfg.dump(nullptr) != S_OK) return;
    const std::optional<std::size_t> reckoned = cfg.reckonedTextSize();
    if (reckoned && *reckoned != std::filesystem::file_size(path)) std::abort();
}

// Time that has run out at every look: the store reads a text it cannot take once, not again for as long as
// it waits for a writer midway (nothing writes the scratch file meanwhile).
class ClockThatRunsOut final : public plat::Clock {
  public:
    std::uint32_t tickCount() override { return now_ += plat::kFileInUseWaitMs; }
    std::int64_t perfCounter() override { return now_; }
    std::int64_t perfFrequency() override { return 1000; }
    void sleep(std::uint32_t ms) override { now_ += ms; }
    bool isVirtual() const override { return true; }

  private:
    std::uint32_t now_ = 0;
};

// Binary values, empty and not, go under each of `binaryKeys` (an empty one leaves a section or an object of
// that name in place).
void exerciseStore(char format, const std::string& text, const std::vector<std::string>& binaryKeys) {
    const std::string& path = scratchFile(format);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    const std::string open = std::string(format == 'j' ? "json=" : "ini=") + path;
    ClockThatRunsOut clock;
    const plat::ScopedClock scoped(clock);
    Implcfg cfg(LVX_W("Arvo1C"), plat::toWide(open).c_str());
    if (!cfg.exists()) std::abort();
    for (const char* key : {"Gamma", "Heat", "pgt", "LevelRangeLow", "A", "a.b"}) {
        (void)cfg.get(key, 100, 20, 180);
        (void)cfg.getUnsigned(key, 6503, 2000, 15000);
        (void)cfg.get(key, std::uint8_t(1), std::uint8_t(0), std::uint8_t(255));
        (void)cfg.get(key, std::uint16_t(1), std::uint16_t(0), std::uint16_t(3));
        (void)cfg.get(key, 0u, 0u, 0xFFFFFFFFu);
        (void)cfg.getRectEdge(key, 4000000);
        int out = 0;
        (void)cfg.tryGet(key, out, 0, 0xFFFFFFFFu);
        (void)cfg.getBinary(key);
    }
    (void)cfg.getHeat(0, 4);
    const std::uint8_t bytes[] = {0xAB, 0x01, 0x2F};
    for (const std::string& key : binaryKeys)
        for (const std::size_t length : {std::size_t{0}, sizeof bytes}) {
            (void)cfg.putBinary(key, length ? bytes : nullptr, length);
            expectReckonedSizeWritten(cfg, path);
        }
    cfg.put("Gamma", 120);
    expectReckonedSizeWritten(cfg, path);
    std::error_code gone; // the name is the process's own: nothing of it stays behind
    std::filesystem::remove(path, gone);
}

// What loads writes back (or fails cleanly) and reads back the same; the text has the size the store
// reckons, when it reckons one.
bool roundTrip(char format, const std::string& text, boost::property_tree::ptree& tree) {
    std::string error, written;
    if (!cfg::ReadSettingsText(format, text, "fuzz", tree, error)) return false;
    const std::optional<std::size_t> size = cfgtest::ReckonedTextSize(format, tree);
    const bool wrote = cfg::WriteSettingsText(format, tree, "fuzz", written, error);
    if (wrote && size && *size != written.size()) std::abort();
    if (wrote) {
        boost::property_tree::ptree again;
        if (!cfg::ReadSettingsText(format, written, "fuzz", again, error)) std::abort();
        if (format == 'i' && again != tree) std::abort();
    }
    return true;
}

std::string repeated(const std::string& text, std::size_t size) {
    std::string out;
    if (text.empty()) return out;
    out.reserve(size + text.size());
    while (out.size() < size)
        out += text;
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const char format : {'i', 'j'}) {
        boost::property_tree::ptree loaded;
        if (!roundTrip(format, text, loaded)) continue;
        // The names of the loaded settings (sections and objects among them; not those holding the path
        // separator, which no caller puts), a plain and a nested name; then, in a store of its own (it is
        // measured by writing from then on), a name beginning with the bytes of a byte order mark, whose INI
        // line comes after an empty one when it is the first setting.
        std::vector<std::string> keys;
        for (const auto& setting : loaded) {
            if (keys.size() == 8) break;
            if (setting.first.find('.') == std::string::npos) keys.push_back(setting.first);
        }
        keys.insert(keys.end(), {"pgt", "a.b"});
        exerciseStore(format, text, keys);
        exerciseStore(format, text, {"\xEF\xBB\xBFMarked", "pgt"});
    }
    boost::property_tree::ptree deep;
    (void)roundTrip('j', repeated(text, 256u << 10), deep);
    Implcfg params(LVX_W("Arvo1C"), nullptr);
    params.parse(plat::toWide(text).c_str());
    (void)params.eepromAddress();
    return 0;
}
