#include "core/config/implcfg.h"

#include "core/config/cfbz_blob.h"
#include "core/config/eeprom_settings_io.h"
#include "core/config/settings_file.h"
#include "core/config/settings_text.h"
#include "core/runtime/log.h"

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

// Removes the node at `key` (a path with "." as separator): the first child of that name under its parent.
void eraseNode(Tree& tree, std::string_view key) {
    const std::size_t dot = key.rfind('.');
    Tree* parent = &tree;
    if (dot != std::string_view::npos) {
        const auto p = tree.get_child_optional(treePath(key.substr(0, dot)));
        if (!p) return;
        parent = &*p;
    }
    const auto it = parent->find(std::string(key.substr(dot == std::string_view::npos ? 0 : dot + 1)));
    if (it != parent->not_found()) parent->erase(parent->to_iterator(it));
}

// About the bytes a node takes in a settings text: its key, its value and those of everything below it.
std::size_t nodeBytes(const std::string& key, const Tree& node) {
    std::size_t n = key.size() + node.data().size();
    for (const auto& child : node)
        n += nodeBytes(child.first, child.second);
    return n;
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
        std::string text;
        Tree loaded;
        if (cfg::ReadSettingsFile(value_, text, error) &&
            cfg::ReadSettingsText(backend_, text, value_, loaded, error)) {
            tree_->swap(loaded);
            return;
        }
        break;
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
        tree_->put(treePath(key), value, Translator<T>(std::locale::classic()));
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
        std::string hex;
        if (data) {
            hex.reserve(length * 2);
            for (std::size_t i = 0; i < length; ++i) {
                hex.push_back(kHexDigits[data[i] >> 4]);
                hex.push_back(kHexDigits[data[i] & 15]);
            }
        }
        std::lock_guard<std::mutex> g(lock_);
        if (keepStored_) return false;
        // The value goes in, the back end's whole text is made as dump() would make it, and the value comes
        // out again when that text, with room for the other settings, would be more than the reader takes.
        const auto path = treePath(key);
        std::optional<std::string> before;
        if (const auto node = tree_->get_child_optional(path)) before = node->data();
        tree_->put(path, std::move(hex));
        std::string text, error;
        const std::size_t room = backend_ == 'e' ? kEepromRoom : kFileRoom;
        if (writeText(*tree_, text, error) && fits(text, room)) return true;
        if (before)
            tree_->put(path, std::move(*before));
        else
            eraseNode(*tree_, key);
        if (LogError())
            LogPrint("%s: %s not kept, the settings would not fit, %c, %s", "putBinary",
                     std::string(key).c_str(), backend_, value_.c_str());
        return false;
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
}

bool Implcfg::writeText(const Tree& tree, std::string& text, std::string& error) const {
    return cfg::WriteSettingsText(backend_ == 'j' ? 'j' : 'i', tree, backend_ == 'e' ? std::string() : value_,
                                  text, error);
}

bool Implcfg::fits(const std::string& text, std::size_t room) const {
    if (backend_ != 'e')
        return text.size() <= cfg::kMaxSettingsFile && room <= cfg::kMaxSettingsFile - text.size();
    if (text.size() + room >= kCfbzLengthLimit) return false;
    std::vector<std::uint8_t> blob;
    if (FAILED(EncodeCfbz(text, blob))) return text.empty();
    if (blob.size() - kCfbzHeaderSize + room >= kCfbzLengthLimit) return false;
    // Behind the name block the blob must end within the user area. A negative address is the device's
    // business: the camera side refuses the write.
    return eepromAddress() < 0 || CfbzFits(eepromAddress(), blob.size() + room);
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
        if (ok && !fits(text, 0)) {
            // More than the reader would take back: the largest values stay out, so that the rest is kept.
            Tree trimmed = *tree_;
            while (ok && !fits(text, 0) && !trimmed.empty()) {
                const auto largest =
                    std::max_element(trimmed.begin(), trimmed.end(), [](const auto& a, const auto& b) {
                        return nodeBytes(a.first, a.second) < nodeBytes(b.first, b.second);
                    });
                leftOut.push_back(largest->first);
                trimmed.erase(largest);
                ok = writeText(trimmed, text, error);
            }
        }
    }
    for (const std::string& key : leftOut)
        if (LogError())
            LogPrint("%s: %s left out, the settings would not fit, %c, %s", "dump", key.c_str(), backend_,
                     value_.c_str());
    if (ok && backend_ != 'e' && cfg::InspectSettingsPath(value_) == cfg::SettingsPath::NotAFile) {
        error = fileErrorText("not a regular file", value_);
        ok = false;
    }
    if (ok && backend_ != 'e') ok = cfg::WriteSettingsFile(value_, text, error);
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
