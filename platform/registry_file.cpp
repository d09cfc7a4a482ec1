// File-backed registry hive for systems without a registry. The file holds one value a line:
//   <root>\t<key path>\t<value name>\t<type>\t<hex bytes>
// with the root "HKLM" or "HKCU" and UTF-8 text. Key paths compare case-insensitively, as on Windows.
#ifndef _WIN32

#include "platform/registry.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

namespace plat {
namespace {

struct Entry {
    std::string root, key, name;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
};

std::mutex g_hiveLock;

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

const char* hivePath() { return std::getenv("LUMIVEX_REGISTRY"); }

std::vector<Entry> load() {
    std::vector<Entry> out;
    const char* p = hivePath();
    if (!p) return out;
    std::ifstream in(p);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string part;
        while (std::getline(ss, part, '\t')) f.push_back(part);
        if (f.size() == 4) f.emplace_back();
        if (f.size() != 5) continue;
        Entry e{f[0], f[1], f[2], static_cast<std::uint32_t>(std::strtoul(f[3].c_str(), nullptr, 10)), {}};
        // A line whose bytes are not hexadecimal is skipped, as if the value did not exist.
        const auto hexDigit = [](char c) {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        bool good = f[4].size() % 2 == 0;
        for (std::size_t i = 0; good && i + 1 < f[4].size(); i += 2) {
            const int hi = hexDigit(f[4][i]), lo = hexDigit(f[4][i + 1]);
            good = hi >= 0 && lo >= 0;
            if (good) e.data.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
        }
        if (good) out.push_back(std::move(e));
    }
    return out;
}

bool save(const std::vector<Entry>& entries) {
    const char* p = hivePath();
    if (!p) return false;
    const std::string tmp = std::string(p) + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        if (!out) return false;
        static const char* hex = "0123456789abcdef";
        for (const Entry& e : entries) {
            out << e.root << '\t' << e.key << '\t' << e.name << '\t' << e.type << '\t';
            for (std::uint8_t b : e.data) out << hex[b >> 4] << hex[b & 15];
            out << '\n';
        }
        if (!out) return false;
    }
    return std::rename(tmp.c_str(), p) == 0;
}

// A key exists when it has a value or an empty marker entry (a value with an empty name and type ~0).
constexpr std::uint32_t kKeyMarker = 0xFFFFFFFFu;

class FileKey final : public RegKey {
public:
    FileKey(std::string root, std::string key, bool writable)
        : root_(std::move(root)), key_(std::move(key)), writable_(writable) {}

    bool query(wstring16_view name, std::uint32_t& type, std::vector<std::uint8_t>& data) override {
        std::lock_guard<std::mutex> g(g_hiveLock);
        const std::string n = lower(toUtf8(name));
        for (const Entry& e : load())
            if (matches(e) && e.type != kKeyMarker && lower(e.name) == n) {
                type = e.type;
                data = e.data;
                return true;
            }
        return false;
    }

    bool set(wstring16_view name, std::uint32_t type, const void* data, std::size_t size) override {
        if (!writable_) return false;
        std::lock_guard<std::mutex> g(g_hiveLock);
        auto entries = load();
        const std::string n = toUtf8(name);
        const auto* b = static_cast<const std::uint8_t*>(data);
        std::vector<std::uint8_t> bytes(b, b + size);
        for (Entry& e : entries)
            if (matches(e) && e.type != kKeyMarker && lower(e.name) == lower(n)) {
                e.type = type;
                e.data = std::move(bytes);
                return save(entries);
            }
        entries.push_back(Entry{root_, key_, n, type, std::move(bytes)});
        return save(entries);
    }

    bool remove(wstring16_view name) override {
        if (!writable_) return false;
        std::lock_guard<std::mutex> g(g_hiveLock);
        auto entries = load();
        const std::string n = lower(toUtf8(name));
        const auto before = entries.size();
        std::erase_if(entries, [&](const Entry& e) { return matches(e) && e.type != kKeyMarker && lower(e.name) == n; });
        return entries.size() != before && save(entries);
    }

    std::vector<wstring16> valueNames() override {
        std::lock_guard<std::mutex> g(g_hiveLock);
        std::vector<wstring16> out;
        for (const Entry& e : load())
            if (matches(e) && e.type != kKeyMarker) out.push_back(toWide(e.name));
        return out;
    }

private:
    bool matches(const Entry& e) const { return e.root == root_ && lower(e.key) == lower(key_); }
    std::string root_, key_;
    bool writable_;
};

std::string rootName(RegRoot r) { return r == RegRoot::LocalMachine ? "HKLM" : "HKCU"; }

} // namespace

std::unique_ptr<RegKey> RegKey::open(RegRoot root, wstring16_view path, bool create) {
    if (!hivePath()) return nullptr;
    std::lock_guard<std::mutex> g(g_hiveLock);
    const std::string r = rootName(root), k = toUtf8(path);
    auto entries = load();
    bool exists = false;
    for (const Entry& e : entries)
        if (e.root == r && (lower(e.key) == lower(k) || lower(e.key).rfind(lower(k) + "\\", 0) == 0)) exists = true;
    if (!exists) {
        if (!create) return nullptr;
        entries.push_back(Entry{r, k, "", kKeyMarker, {}});
        if (!save(entries)) return nullptr;
    }
    return std::make_unique<FileKey>(r, k, create);
}

bool regDeleteTree(RegRoot root, wstring16_view path) {
    std::lock_guard<std::mutex> g(g_hiveLock);
    const std::string r = rootName(root), k = lower(toUtf8(path));
    auto entries = load();
    const auto before = entries.size();
    std::erase_if(entries, [&](const Entry& e) {
        const std::string ek = lower(e.key);
        return e.root == r && (ek == k || ek.rfind(k + "\\", 0) == 0);
    });
    return entries.size() != before && save(entries);
}

} // namespace plat

#endif
