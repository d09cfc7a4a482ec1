#include "core/config/implcfg.h"

#include "core/config/cfbz_blob.h"
#include "core/config/eeprom_settings_io.h"
#include "core/config/settings_file.h"
#include "core/config/settings_text.h"
#include "core/runtime/log.h"
#include "platform/files.h"

#include <boost/property_tree/detail/file_parser_error.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <cstring>
#include <locale>
#include <sstream>
#include <type_traits>

namespace {

using Tree = boost::property_tree::ptree;
template <class T>
using Translator =
    boost::property_tree::stream_translator<char, std::char_traits<char>, std::allocator<char>, T>;

// The property tree's stream translation of a setting's text, under the classic locale: the whole text must
// convert (8-bit types read as numbers, out-of-range text fails).
template <class T> std::optional<T> convertText(const std::string& text) {
    if constexpr (std::is_same_v<T, std::string>) {
        return text;
    } else {
        std::istringstream in(text);
        in.imbue(std::locale::classic());
        T v{};
        boost::property_tree::customize_stream<char, std::char_traits<char>, T>::extract(in, v);
        if (in.fail() || in.bad() || in.get() != std::char_traits<char>::eof()) return std::nullopt;
        return v;
    }
}

Tree::path_type treePath(std::string_view key) {
    return Tree::path_type(std::string(key), '.');
}

// Below min gives min, above max gives max (in that order, so a reversed range answers min).
template <class T> T clampRange(T v, T min, T max) {
    if (v < min) return min;
    if (v > max) return max;
    return v;
}

int clampUnsigned(int v, std::uint32_t min, std::uint32_t max) {
    const auto u = static_cast<std::uint32_t>(v);
    if (u < min) return static_cast<int>(min);
    if (u > max) return static_cast<int>(max);
    return v;
}

constexpr char kHexDigits[] = "0123456789abcdef";

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string fileErrorText(const char* message, const std::string& path) {
    return boost::property_tree::file_parser_error(message, path, 0).what();
}

// Parses the text of a settings file into `out`. A write in place that a crash or a power cut ended may leave
// NUL bytes past the text's end: the settings are read up to them, and `nuls` tells how many there were (the
// next dump writes the file whole). NUL bytes that anything else follows are damage, as is a text that does
// not parse: false with a message.
bool parseFileText(char backend, std::string text, const std::string& path, Tree& out, std::size_t& nuls,
                   std::string& error) {
    const std::size_t end = text.find_last_not_of('\0') + 1;
    if (text.find('\0') < end) {
        error = fileErrorText("NUL bytes within the text", path);
        return false;
    }
    nuls = text.size() - end;
    text.resize(end);
    return cfg::ReadSettingsText(backend, text, path, out, error);
}

// A key the store keeps as a top-level setting of its own: the system's keys never hold the path separator.
bool isFlatKey(std::string_view key) {
    return !key.empty() && key.find('.') == std::string_view::npos;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Construction and the back ends

Implcfg::Implcfg(const plat::wchar16* modelName, const plat::wchar16* text) {
    if (modelName) modelName_.assign(modelName, plat::wideLength(modelName, 1024));
    if (!text || !*text) return;
    parse(text);
    if (updatefw_) return;
    switch (backend_) {
    case 'e':
        if (LogInfo()) LogPrint("%s: %c, %s", "Implcfg", backend_, value_.c_str());
        tree_ = std::make_unique<Tree>();
        // Nothing is known of what the EEPROM holds until init() has read it: written only after that.
        keepStored_ = true;
        measureAll();
        break;
    case 'i':
    case 'j':
        if (LogInfo()) LogPrint("%s: %c, %s", "Implcfg", backend_, value_.c_str());
        if (!value_.empty()) openFile();
        break;
    case 'r':
        if (LogInfo()) LogPrint("%s: %c, %s", "Implcfg", backend_, value_.c_str());
        openRegistry();
        break;
    default:
        break;
    }
}

Implcfg::~Implcfg() = default;

void Implcfg::openRegistry() {
    plat::wstring16 subKey;
    if (value_.empty())
        subKey = LVX_W("Software\\") + plat::wstring16(LVX_W("Norvale")) + LVX_W("\\") +
                 plat::toWide("dshow") + LVX_W("\\") + modelName_;
    else
        subKey = plat::toWide(value_);
    hkey_ = plat::RegKey::open(plat::RegRoot::CurrentUser, subKey, true);
}

void Implcfg::openFile() {
    tree_ = std::make_unique<Tree>();
    measureAll();
    std::string error;
    switch (cfg::InspectSettingsPath(value_)) {
    case cfg::SettingsPath::Missing:
        // A new file: the store starts empty and dump() creates it.
        if (LogInfo())
            LogPrint("%s: ex = %s, %c, %s", "Implcfg", fileErrorText("cannot open file", value_).c_str(),
                     backend_, value_.c_str());
        return;
    case cfg::SettingsPath::NotAFile:
        error = fileErrorText("not a regular file", value_);
        break;
    case cfg::SettingsPath::File: {
        Tree loaded;
        std::size_t nuls = 0;
        bool parsed = false;
        // Another program may be midway through a write over the file in place (where no new file may take
        // its place), and show a text that is neither its old one nor its new one: the file is read again
        // after short pauses, for as long as a holder of the file is waited for, before it counts as damaged.
        // A file that cannot be opened or read is no writer's doing. The opens and locks of the reads share
        // the one wait: a file that never settles costs the open about one holder wait in all.
        plat::FileWait wait;
        plat::retryWhileFileSettles(
            plat::kReadAgainLongestPauseMs,
            [&] {
                std::string text;
                if (!cfg::ReadSettingsFile(value_, text, error, &wait)) return true;
                loaded.clear();
                parsed = parseFileText(backend_, std::move(text), value_, loaded, nuls, error);
                return parsed;
            },
            &wait);
        if (wait.lockGivenUp && LogError())
            LogPrint("%s: settings file read without its lock, another program held it too long, %c, %s",
                     "Implcfg", backend_, value_.c_str());
        if (!parsed) break;
        if (nuls > 0 && LogError())
            LogPrint("%s: settings file ends in %zu NUL bytes, read up to them, %c, %s", "Implcfg", nuls,
                     backend_, value_.c_str());
        tree_->swap(loaded);
        measureAll();
        storedBytes_ = bytesOf_;
        return;
    }
    }
    // Something is there that could not be read: its settings are the user's. Run on defaults and never
    // write over it.
    keepStored_ = true;
    if (LogInfo()) LogPrint("%s: ex = %s, %c, %s", "Implcfg", error.c_str(), backend_, value_.c_str());
    if (LogError())
        LogPrint("%s: settings file left as it is, running on defaults, %c, %s", "Implcfg", backend_,
                 value_.c_str());
}

// ---------------------------------------------------------------------------------------------------------
// Typed reads

template <class T> std::optional<T> Implcfg::treeValue(std::string_view key, bool& threw) const {
    try {
        std::lock_guard<std::mutex> g(lock_);
        const auto child = tree_->get_child_optional(treePath(key));
        if (!child) return std::nullopt;
        return convertText<T>(child->data());
    } catch (...) {
        threw = true;
        return std::nullopt;
    }
}

std::optional<std::uint32_t> Implcfg::registryDword(std::string_view key) const {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    if (!hkey_->query(plat::toWide(key), type, data)) return std::nullopt;
    if (type != plat::kRegDword || data.size() != 4) return std::nullopt;
    std::uint32_t v = 0;
    std::memcpy(&v, data.data(), 4);
    return v;
}

// Tree: the converted text or the default, then clamped; an exception answers the default unclamped.
// Registry: a 4-byte DWORD cut to the type's width, then clamped; anything else answers the default
// unclamped.
template <class T, class Cut, class Clamp>
T Implcfg::read(std::string_view key, T def, Cut cut, Clamp clamp) const {
    if (tree_) {
        bool threw = false;
        const std::optional<T> v = treeValue<T>(key, threw);
        if (threw) return def;
        return clamp(v ? *v : def);
    }
    if (hkey_) {
        const auto d = registryDword(key);
        if (!d) return def;
        return clamp(cut(*d));
    }
    return def;
}

namespace {
auto asInt = [](std::uint32_t d) { return static_cast<int>(d); };
} // namespace

int Implcfg::get(std::string_view key, int def) const {
    return read<int>(key, def, asInt, [](int v) { return v; });
}

int Implcfg::get(std::string_view key, int def, int min, int max) const {
    return read<int>(key, def, asInt, [&](int v) { return clampRange(v, min, max); });
}

int Implcfg::getUnsigned(std::string_view key, int def, std::uint32_t min, std::uint32_t max) const {
    return read<int>(key, def, asInt, [&](int v) { return clampUnsigned(v, min, max); });
}

std::uint32_t Implcfg::get(std::string_view key, std::uint32_t def, std::uint32_t min,
                           std::uint32_t max) const {
    return read<std::uint32_t>(
        key, def, [](std::uint32_t d) { return d; },
        [&](std::uint32_t v) { return clampRange(v, min, max); });
}

std::uint16_t Implcfg::get(std::string_view key, std::uint16_t def, std::uint16_t min,
                           std::uint16_t max) const {
    return read<std::uint16_t>(
        key, def, [](std::uint32_t d) { return static_cast<std::uint16_t>(d); },
        [&](std::uint16_t v) { return clampRange(v, min, max); });
}

std::uint8_t Implcfg::get(std::string_view key, std::uint8_t def, std::uint8_t min, std::uint8_t max) const {
    return read<std::uint8_t>(
        key, def, [](std::uint32_t d) { return static_cast<std::uint8_t>(d); },
        [&](std::uint8_t v) { return clampRange(v, min, max); });
}

std::uint8_t Implcfg::getByte(std::string_view key) const {
    return read<std::uint8_t>(
        key, 0, [](std::uint32_t d) { return static_cast<std::uint8_t>(d); },
        [](std::uint8_t v) { return v; });
}

std::int32_t Implcfg::getRectEdge(std::string_view key, std::int32_t def) const {
    return read<int>(key, def, asInt, [](int v) { return clampRange(v, 0, 10000000); });
}

std::int16_t Implcfg::getHeat(std::int16_t def, std::int16_t max) const {
    return read<std::int16_t>(
        "Heat", def, [](std::uint32_t d) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(d)); },
        [&](std::int16_t v) { return clampRange<std::int16_t>(v, 0, max); });
}

bool Implcfg::tryGet(std::string_view key, std::uint32_t& out, std::uint32_t min, std::uint32_t max) const {
    std::optional<std::uint32_t> v;
    if (tree_) {
        bool threw = false;
        v = treeValue<std::uint32_t>(key, threw);
    } else if (hkey_) {
        v = registryDword(key);
    }
    if (!v || *v < min || *v > max) return false;
    out = *v;
    return true;
}

bool Implcfg::tryGet(std::string_view key, int& out, std::uint32_t min, std::uint32_t max) const {
    std::optional<int> v;
    if (tree_) {
        bool threw = false;
        v = treeValue<int>(key, threw);
    } else if (hkey_) {
        if (const auto d = registryDword(key)) v = static_cast<int>(*d);
    }
    if (!v) return false;
    const auto u = static_cast<std::uint32_t>(*v);
    if (u < min || u > max) return false;
    out = *v;
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Typed writes

template <class T> void Implcfg::putTree(std::string_view key, T value) {
    try {
        std::lock_guard<std::mutex> g(lock_);
        // A section (INI) or an object (JSON) written by hand under the name stays as it is: no writer takes
        // a value beside it, so every later dump would fail.
        const auto path = treePath(key);
        if (const auto existing = tree_->get_child_optional(path); existing && !existing->empty()) {
            if (LogError())
                LogPrint("%s: %s not kept, a section of that name stays, %c, %s", "put",
                         std::string(key).c_str(), backend_, value_.c_str());
            return;
        }
        tree_->put(path, value, Translator<T>(std::locale::classic()));
        measureSetting(key);
    } catch (...) {
        // Write failures are not reported.
    }
}

void Implcfg::putDword(std::string_view key, std::uint32_t bits) {
    hkey_->set(plat::toWide(key), plat::kRegDword, &bits, sizeof bits);
}

// The value in the settings file as it is, or in the registry as a DWORD (signed values sign-extended).
template <class T> void Implcfg::putNumber(std::string_view key, T value) {
    if (tree_)
        putTree(key, value);
    else if (hkey_)
        putDword(key, static_cast<std::uint32_t>(value));
}

void Implcfg::put(std::string_view key, std::uint32_t value) {
    putNumber(key, value);
}
void Implcfg::put(std::string_view key, std::int32_t value) {
    putNumber(key, value);
}
void Implcfg::put(std::string_view key, std::uint16_t value) {
    putNumber(key, value);
}
void Implcfg::put(std::string_view key, std::uint8_t value) {
    putNumber(key, value);
}
void Implcfg::put(std::string_view key, std::int16_t value) {
    putNumber(key, value);
}

std::vector<std::uint8_t> Implcfg::getBinary(std::string_view key) const {
    std::vector<std::uint8_t> out;
    if (tree_) {
        bool threw = false;
        const std::optional<std::string> text = treeValue<std::string>(key, threw);
        if (!text || text->size() % 2 != 0) return out;
        out.reserve(text->size() / 2);
        for (std::size_t i = 0; i < text->size(); i += 2) {
            const int hi = hexValue((*text)[i]), lo = hexValue((*text)[i + 1]);
            if (hi < 0 || lo < 0) return {};
            out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
        }
    } else if (hkey_) {
        std::uint32_t type = 0;
        if (!hkey_->query(plat::toWide(key), type, out)) out.clear();
    }
    return out;
}

bool Implcfg::putBinary(std::string_view key, const std::uint8_t* data, std::size_t length) {
    if (hkey_ && !tree_) return hkey_->set(plat::toWide(key), plat::kRegBinary, data, data ? length : 0);
    if (!tree_) return true;
    try {
        std::string hex(data ? length * 2 : 0, '0');
        char* digit = hex.data();
        for (std::size_t i = 0; i < hex.size() / 2; ++i) {
            *digit++ = kHexDigits[data[i] >> 4];
            *digit++ = kHexDigits[data[i] & 15];
        }
        std::lock_guard<std::mutex> g(lock_);
        if (keepStored_) return false;
        // The value is measured before it goes in: the tree changes only when the value is kept, and then in
        // one step that cannot fail.
        const char format = textFormat();
        const auto path = treePath(key);
        const auto existing = tree_->get_child_optional(path);
        const bool flat =
            isFlatKey(key) && cfg::SettingReckonedAlone(format, key) && !(existing && !existing->empty());
        const std::size_t bytes = cfg::PlainSettingBytes(format, key, hex.size());
        std::size_t before = 0;
        if (existing) {
            const auto measured = bytesOf_.find(key);
            if (sized_ && flat && measured != bytesOf_.end())
                before = measured->second;
            else
                before = cfg::SettingBytesApart(format, std::string(key), *existing).value_or(0);
        }
        // Room for the other settings is asked of a value that grows the text, not of one that replaces a
        // larger or equal one.
        const std::size_t growthRoom = backend_ == 'e' ? kEepromRoom : cfg::CurrentSettingsFileCap().room;
        const std::size_t room = existing && bytes <= before ? 0 : growthRoom;
        bool keep;
        if (sized_ && flat) {
            const std::size_t count = tree_->size() + (existing ? 0 : 1);
            keep = sizeFits(cfg::SettingsTextBytes(format, settingsBytes_ - before + bytes, count), room);
        } else {
            keep = true;
        }
        if (keep && (backend_ == 'e' || !(sized_ && flat))) {
            // The EEPROM keeps the packed text, which only the text itself tells; a tree not reckoned setting
            // by setting is measured whole.
            Tree trial = *tree_;
            trial.put(path, hex);
            std::string text, error;
            keep = writeText(trial, text, error) && fits(text, room);
        }
        if (!keep) {
            if (LogError())
                LogPrint("%s: %s not kept, the settings would not fit, %c, %s", "putBinary",
                         std::string(key).c_str(), backend_, value_.c_str());
            return false;
        }
        Tree& node = existing ? *existing : tree_->put(path, std::string());
        node.data().swap(hex);
        // Only a plain setting reckoned alone takes the plain size; any other (a section or an object the
        // value leaves in place, a name whose size depends on its place) is measured as it now stands.
        measureSetting(key, flat ? std::optional<std::size_t>(bytes) : std::nullopt);
        return true;
    } catch (...) {
        return false;
    }
}

void Implcfg::putPrecise(std::uint32_t value, std::uint32_t index, bool flag) {
    char key[64];
    std::snprintf(key, sizeof key, "Precise%s%u", flag ? "A" : "B", index);
    put(key, value);
}

void Implcfg::putLevelRange(std::uint16_t mode, const std::uint16_t* low, const std::uint16_t* high) {
    put("LevelRange", mode);
    if (!low || !high) return;
    auto pack = [](const std::uint16_t* v) {
        std::uint32_t bits = 0;
        for (int i = 0; i < 4; ++i)
            bits |= static_cast<std::uint32_t>(v[i] & 0xFF) << (8 * i);
        return static_cast<std::int32_t>(bits);
    };
    put("LevelRangeLow", pack(low));
    put("LevelRangeHigh", pack(high));
}

// ---------------------------------------------------------------------------------------------------------
// Loading from the camera and writing back

void Implcfg::init(EepromSettingsIo* camera) {
    if (LogInfo()) LogPrint("%s: %c, %s", "init", backend_, value_.c_str());
    if (!tree_ || backend_ != 'e' || !camera) return;
    std::string text;
    const EepromSettingsIo::Stored stored = camera->readSettings(eepromAddress(), text);
    {
        // Settings that are there but could not be read are the user's: never written over in this session.
        std::lock_guard<std::mutex> g(lock_);
        keepStored_ = stored == EepromSettingsIo::Stored::Unreadable;
    }
    if (stored == EepromSettingsIo::Stored::Unreadable && LogError())
        LogPrint(
            "%s: settings in the EEPROM could not be read, left as they are, running on defaults, %c, %s",
            "init", backend_, value_.c_str());
    if (stored != EepromSettingsIo::Stored::Text) return;
    Tree loaded;
    std::string error;
    const bool ok = cfg::ReadSettingsText('i', text, std::string(), loaded, error);
    if (!ok && LogInfo()) LogPrint("%s: ex = %s, %c, %s", "init", error.c_str(), backend_, value_.c_str());
    std::lock_guard<std::mutex> g(lock_);
    if (ok)
        tree_->swap(loaded);
    else
        tree_->clear();
    measureAll();
    storedBytes_ = bytesOf_;
}

bool Implcfg::writeText(const Tree& tree, std::string& text, std::string& error) const {
    return cfg::WriteSettingsText(backend_ == 'j' ? 'j' : 'i', tree, backend_ == 'e' ? std::string() : value_,
                                  text, error);
}

bool Implcfg::sizeFits(std::size_t textBytes, std::size_t room) const {
    if (backend_ != 'e') {
        const std::size_t maxFile = cfg::CurrentSettingsFileCap().maxFile;
        return textBytes <= maxFile && room <= maxFile - textBytes;
    }
    return textBytes < kCfbzLengthLimit && room < kCfbzLengthLimit - textBytes;
}

bool Implcfg::fits(const std::string& text, std::size_t room) const {
    if (!sizeFits(text.size(), room)) return false;
    if (backend_ != 'e') return true;
    // Text of many different bytes (a value another program stored) packs to more than its own size: the blob
    // itself is measured. Behind the name block it must end within the user area (which is smaller than the
    // packed length's limit). A negative address is the device's business: the camera side refuses the write.
    std::vector<std::uint8_t> blob;
    if (FAILED(EncodeCfbz(text, blob))) return text.empty();
    return eepromAddress() < 0 || CfbzFits(eepromAddress(), blob.size() + room);
}

std::optional<std::size_t> Implcfg::reckonedTextSize() const {
    std::lock_guard<std::mutex> g(lock_);
    if (!tree_ || !sized_) return std::nullopt;
    return cfg::SettingsTextBytes(textFormat(), settingsBytes_, tree_->size());
}

void Implcfg::measureAll() {
    bytesOf_.clear();
    settingsBytes_ = 0;
    sized_ = tree_ && tree_->data().empty();
    if (!tree_) return;
    const char format = textFormat();
    for (const auto& [key, node] : *tree_) {
        const std::optional<std::size_t> bytes = cfg::SettingBytes(format, key, node);
        const bool first = bytesOf_.emplace(key, bytes.value_or(0)).second;
        if (!bytes || !first || !isFlatKey(key)) sized_ = false;
        settingsBytes_ += bytes.value_or(0);
    }
}

void Implcfg::measureSetting(std::string_view key, std::optional<std::size_t> known) {
    if (!sized_) return;
    try {
        const auto node = isFlatKey(key) ? tree_->find(std::string(key)) : tree_->not_found();
        const std::optional<std::size_t> bytes =
            node == tree_->not_found() ? std::nullopt
            : known                    ? known
                                       : cfg::SettingBytes(textFormat(), node->first, node->second);
        if (!bytes) {
            sized_ = false;
            return;
        }
        const auto [it, added] = bytesOf_.try_emplace(std::string(key), 0);
        settingsBytes_ = settingsBytes_ - it->second + *bytes;
        it->second = *bytes;
    } catch (...) {
        sized_ = false;
    }
}

bool Implcfg::trimToFit(std::string& text, std::string& error, std::vector<std::string>& leftOut) const {
    struct Setting {
        Tree::const_iterator at;
        std::size_t bytes;
        bool fromSession; // added or grown since the settings were read
    };
    const char format = textFormat();
    std::vector<Setting> settings;
    bool reckoned = true; // every setting's bytes known: the size of what stays is reckoned, not written
    for (auto it = tree_->begin(); it != tree_->end(); ++it) {
        const std::optional<std::size_t> known = cfg::SettingBytes(format, it->first, it->second);
        reckoned = reckoned && known;
        const std::size_t bytes = known.value_or(it->first.size() + it->second.data().size() + 3);
        const auto stored = storedBytes_.find(it->first);
        settings.push_back({it, bytes, stored == storedBytes_.end() || bytes > stored->second});
    }
    const auto keptTree = [&](const std::vector<bool>& out) {
        Tree kept;
        for (std::size_t i = 0; i < settings.size(); ++i)
            if (!out[i]) kept.push_back(*settings[i].at);
        return kept;
    };
    const auto fitsWithout = [&](const std::vector<bool>& out) {
        std::size_t sum = 0, count = 0;
        for (std::size_t i = 0; i < settings.size(); ++i)
            if (!out[i]) sum += settings[i].bytes, ++count;
        if (!sizeFits(cfg::SettingsTextBytes(format, sum, count), 0) && reckoned) return false;
        if (backend_ != 'e' && reckoned) return true;
        std::string t, e;
        return writeText(keptTree(out), t, e) && fits(t, 0);
    };
    // The settings of one kind, the largest as written first.
    const auto largestFirst = [&](bool fromSession) {
        std::vector<std::size_t> order;
        for (std::size_t i = 0; i < settings.size(); ++i)
            if (settings[i].fromSession == fromSession) order.push_back(i);
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return settings[a].bytes > settings[b].bytes; });
        return order;
    };
    // Leaves settings out in `order` until the rest fits.
    const auto leaveOut = [&](const std::vector<std::size_t>& order, std::vector<bool>& out) {
        for (const std::size_t i : order) {
            if (fitsWithout(out)) return true;
            out[i] = true;
        }
        return fitsWithout(out);
    };
    std::vector<std::size_t> order = largestFirst(true);
    std::vector<bool> out(settings.size(), false);
    if (!leaveOut(order, out)) {
        // What this session added or grew is not enough: what was read goes first, then the session's.
        const std::vector<std::size_t> session = order;
        order = largestFirst(false);
        order.insert(order.end(), session.begin(), session.end());
        out.assign(settings.size(), false);
        leaveOut(order, out);
    }
    for (const std::size_t i : order)
        if (out[i]) leftOut.push_back(settings[i].at->first);
    return writeText(keptTree(out), text, error);
}

HRESULT Implcfg::dump(EepromSettingsIo* camera) {
    if (LogInfo()) LogPrint("%s: %c, %s", "dump", backend_, value_.c_str());
    if (!tree_) return E_INVALIDARG;
    std::lock_guard<std::mutex> dumping(dumpLock_);

    if (backend_ != 'e' && value_.empty()) return E_INVALIDARG;
    std::string text, error;
    bool ok;
    std::vector<std::string> leftOut;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (keepStored_) {
            if (LogError())
                LogPrint(backend_ == 'e' ? "%s: settings in the EEPROM left as they are, not written, %c, %s"
                                         : "%s: settings file left as it is, not written, %c, %s",
                         "dump", backend_, value_.c_str());
            return E_INVALIDARG;
        }
        ok = writeText(*tree_, text, error);
        // More than the reader would take back: values stay out, so that the rest is kept.
        if (ok && !fits(text, 0)) ok = trimToFit(text, error, leftOut);
    }
    for (const std::string& key : leftOut)
        if (LogError())
            LogPrint("%s: %s left out, the settings would not fit, %c, %s", "dump", key.c_str(), backend_,
                     value_.c_str());
    if (ok && backend_ != 'e' && cfg::InspectSettingsPath(value_) == cfg::SettingsPath::NotAFile) {
        error = fileErrorText("not a regular file", value_);
        ok = false;
    }
    cfg::SettingsWrite how = cfg::SettingsWrite::LeftAsItWas;
    bool lockGivenUp = false, turnGivenUp = false;
    if (ok && backend_ != 'e' &&
        !cfg::WriteSettingsFile(value_, text, error, &how, &lockGivenUp, &turnGivenUp)) {
        ok = false;
        if (LogError())
            LogPrint(how == cfg::SettingsWrite::LeftPartly
                         ? "%s: settings not written whole, the write in place left the file cut, %c, %s"
                         : "%s: settings not written, the file left as it was, %c, %s",
                     "dump", backend_, value_.c_str());
    }
    // Each only once the settings were written: a write that then failed wrote nothing without either.
    if (ok && turnGivenUp && LogError())
        LogPrint("%s: settings written without the file's turn, another program held it too long, %c, %s",
                 "dump", backend_, value_.c_str());
    if ((ok || how == cfg::SettingsWrite::LeftPartly) && lockGivenUp && LogError())
        LogPrint("%s: settings written in place without the file's lock, another program held it too long, "
                 "%c, %s",
                 "dump", backend_, value_.c_str());
    if (ok && how == cfg::SettingsWrite::InPlace && LogError())
        LogPrint("%s: settings written in place, the file may not be replaced: the write could not be made "
                 "safe, %c, %s",
                 "dump", backend_, value_.c_str());
    if (!ok) {
        if (LogInfo()) LogPrint("%s: ex = %s, %c, %s", "dump", error.c_str(), backend_, value_.c_str());
        return E_INVALIDARG;
    }
    if (backend_ != 'e') return S_OK;
    if (text.empty() || !camera) return E_INVALIDARG;
    const std::int32_t written = camera->writeSettings(eepromAddress(), text);
    if (written < 0 && LogError())
        LogPrint("%s: settings not written to the EEPROM, 0x%08x, %c, %s", "dump",
                 static_cast<unsigned>(written), backend_, value_.c_str());
    return written;
}
