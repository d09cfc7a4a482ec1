// File-backed registry hive for systems without a registry. The file holds one value a line:
//   <root>\t<key path>\t<value name>\t<type>\t<hex bytes>
// with the root "HKLM" or "HKCU" and UTF-8 text. Key paths compare case-insensitively, as on Windows.
#ifndef _WIN32

#include "platform/locks.h"
#include "platform/registry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace plat {
namespace {

struct Entry {
    std::string root, key, name;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    // A line that does not parse: never matched, written back as it was so that nothing is lost.
    bool unparsed = false;
    std::string line;
};

// Held across a whole load, change and save of the hive file, so that two writers never lose each other's
// change.
plat::Mutex g_hiveLock;

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

const char* hivePath() { return std::getenv("LUMIVEX_REGISTRY"); }

// Each problem with the hive is reported once per process on standard error (the debug output of this
// system), so that a typing error in the file is not silently taken for a missing value.
void reportOnce(const std::string& text) {
    static plat::Mutex m;
    static std::set<std::string> said GUARDED_BY(m);
    plat::LockGuard g(m);
    if (said.insert(text).second) std::fprintf(stderr, "LUMIVEX_REGISTRY: %s\n", text.c_str());
}

bool parseLine(const std::string& line, Entry& e) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string part;
    while (std::getline(ss, part, '\t')) f.push_back(part);
    if (f.size() == 4) f.emplace_back();
    if (f.size() != 5 || (f[0] != "HKLM" && f[0] != "HKCU") || f[3].empty()) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long type = std::strtoul(f[3].c_str(), &end, 10);
    if (*end != '\0' || errno != 0 || type > 0xFFFFFFFFul || f[3][0] == '-') return false;
    e = Entry{f[0], f[1], f[2], static_cast<std::uint32_t>(type), {}, false, {}};
    const auto hexDigit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (f[4].size() % 2 != 0) return false;
    for (std::size_t i = 0; i + 1 < f[4].size(); i += 2) {
        const int hi = hexDigit(f[4][i]), lo = hexDigit(f[4][i + 1]);
        if (hi < 0 || lo < 0) return false;
        e.data.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return true;
}

// Reads the hive. A missing file is an empty hive; a file that exists but cannot be read answers false, and
// the hive is then neither read nor written.
bool load(std::vector<Entry>& out) REQUIRES(g_hiveLock) {
    out.clear();
    const char* p = hivePath();
    if (!p) return true;
    std::ifstream in(p);
    if (!in) {
        if (errno == ENOENT) return true;
        reportOnce(std::string("cannot read ") + p + " (" + std::strerror(errno) + "); the hive is left as it is");
        return false;
    }
    std::string line;
    for (unsigned number = 1; std::getline(in, line); ++number) {
        if (line.empty()) continue;
        Entry e;
        if (!parseLine(line, e)) {
            reportOnce(std::string(p) + " line " + std::to_string(number) +
                       " does not parse (root, key, name, type, hex bytes separated by tabs): " + line);
            e = Entry{};
            e.unparsed = true;
            e.line = line;
        }
        out.push_back(std::move(e));
    }
    if (in.bad()) {
        reportOnce(std::string("cannot read ") + p + "; the hive is left as it is");
        return false;
    }
    return true;
}

std::vector<Entry> load() REQUIRES(g_hiveLock) {
    std::vector<Entry> out;
    if (!load(out)) out.clear();
    return out;
}

bool save(const std::vector<Entry>& entries) REQUIRES(g_hiveLock) {
    const char* p = hivePath();
    if (!p) return false;
    const std::string tmp = std::string(p) + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        if (!out) return false;
        static const char* hex = "0123456789abcdef";
        for (const Entry& e : entries) {
            if (e.unparsed) {
                out << e.line << '\n';
                continue;
            }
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
        plat::LockGuard g(g_hiveLock);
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
        plat::LockGuard g(g_hiveLock);
        std::vector<Entry> entries;
        if (!load(entries)) return false;
        const std::string n = toUtf8(name);
        const auto* b = static_cast<const std::uint8_t*>(data);
        std::vector<std::uint8_t> bytes(b, b + size);
        for (Entry& e : entries)
            if (matches(e) && e.type != kKeyMarker && lower(e.name) == lower(n)) {
                e.type = type;
                e.data = std::move(bytes);
                return save(entries);
            }
        entries.push_back(Entry{root_, key_, n, type, std::move(bytes), false, {}});
        return save(entries);
    }

    bool remove(wstring16_view name) override {
        if (!writable_) return false;
        plat::LockGuard g(g_hiveLock);
        std::vector<Entry> entries;
        if (!load(entries)) return false;
        const std::string n = lower(toUtf8(name));
        const auto before = entries.size();
        std::erase_if(entries, [&](const Entry& e) { return matches(e) && e.type != kKeyMarker && lower(e.name) == n; });
        return entries.size() != before && save(entries);
    }

    std::vector<wstring16> valueNames() override {
        plat::LockGuard g(g_hiveLock);
        std::vector<wstring16> out;
        for (const Entry& e : load())
            if (matches(e) && e.type != kKeyMarker) out.push_back(toWide(e.name));
        return out;
    }

private:
    bool matches(const Entry& e) const { return !e.unparsed && e.root == root_ && lower(e.key) == lower(key_); }
    std::string root_, key_;
    bool writable_;
};

std::string rootName(RegRoot r) { return r == RegRoot::LocalMachine ? "HKLM" : "HKCU"; }

} // namespace

std::unique_ptr<RegKey> RegKey::open(RegRoot root, wstring16_view path, bool create) {
    if (!hivePath()) return nullptr;
    plat::LockGuard g(g_hiveLock);
    const std::string r = rootName(root), k = toUtf8(path);
    std::vector<Entry> entries;
    if (!load(entries)) return nullptr;
    bool exists = false;
    for (const Entry& e : entries)
        if (!e.unparsed && e.root == r && (lower(e.key) == lower(k) || lower(e.key).rfind(lower(k) + "\\", 0) == 0)) exists = true;
    if (!exists) {
        if (!create) return nullptr;
        entries.push_back(Entry{r, k, "", kKeyMarker, {}, false, {}});
        if (!save(entries)) return nullptr;
    }
    return std::make_unique<FileKey>(r, k, create);
}

bool regDeleteTree(RegRoot root, wstring16_view path) {
    plat::LockGuard g(g_hiveLock);
    const std::string r = rootName(root), k = lower(toUtf8(path));
    std::vector<Entry> entries;
    if (!load(entries)) return false;
    const auto before = entries.size();
    std::erase_if(entries, [&](const Entry& e) {
        const std::string ek = lower(e.key);
        return !e.unparsed && e.root == r && (ek == k || ek.rfind(k + "\\", 0) == 0);
    });
    return entries.size() != before && save(entries);
}

} // namespace plat

#endif
