/*
 * Sorts settings paths into missing, plain file and refused, and moves whole settings texts
 * between memory and disk. A path is judged by its text first (device names) and only then by the
 * file system. Reading and replacing go through the plat layer, which gets the UTF-8 path as wide
 * text; the outcome comes back as a bool with a message in the property tree's wording. The two
 * atomics hold the size cap that the reader keeps to.
 */
#include "core/config/settings_file.h"

#include "platform/files.h"
#include "platform/text.h"

#include <boost/property_tree/detail/file_parser_error.hpp>

#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace cfg {
namespace {

// Changes ASCII letters only, whatever the locale: 'a' (97) becomes 'A' (65), and the bytes of
// longer UTF-8 characters pass unchanged.
std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
}

std::string fileError(const std::string& message, const std::string& path) {
    return boost::property_tree::file_parser_error(message, path, 0).what();
}

std::filesystem::path fsPath(const std::string& path) {
    return std::filesystem::path(plat::toWide(path));
}

} // namespace

bool IsDeviceName(const std::string& path) {
    // The device namespace.
    if (path.rfind("\\\\.\\", 0) == 0 || path.rfind("//./", 0) == 0 ||
        path.rfind("\\\\?\\GLOBALROOT", 0) == 0)
        return true;
    // The reserved DOS device names, in any folder, after a drive letter and with any extension.
    const std::size_t slash = path.find_last_of("\\/");
    std::string_view base = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    // "C:NUL" has no slash, so its drive letter is still in front here.
    if (base.size() >= 2 && base[1] == ':') base.remove_prefix(2);
    std::string stem = upper(base.substr(0, base.find('.')));
    // "nul .txt" and "COM1:" arrive as "NUL " and "COM1:", which still name the devices.
    while (!stem.empty() && (stem.back() == ' ' || stem.back() == ':'))
        stem.pop_back();
    static const std::array<const char*, 6> plain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* d : plain)
        if (stem == d) return true;
    if (stem.size() == 4 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) && stem[3] >= '0' &&
        stem[3] <= '9')
        return true;
    return false;
}

SettingsPath InspectSettingsPath(const std::string& path) {
    if (path.empty() || IsDeviceName(path)) return SettingsPath::NotAFile;
    std::error_code ec;
    const auto st = std::filesystem::status(fsPath(path), ec);
    // This test comes before the one of ec, because status() may set ec for a missing file too.
    if (st.type() == std::filesystem::file_type::not_found) return SettingsPath::Missing;
    if (ec) return SettingsPath::NotAFile;
    return st.type() == std::filesystem::file_type::regular ? SettingsPath::File : SettingsPath::NotAFile;
}

namespace {
std::atomic<std::size_t> g_maxFile{kMaxSettingsFile};
std::atomic<std::size_t> g_room{kSettingsFileRoom};
} // namespace

SettingsFileCap CurrentSettingsFileCap() {
    return {g_maxFile.load(std::memory_order_relaxed), g_room.load(std::memory_order_relaxed)};
}

void SetSettingsFileCap(SettingsFileCap cap) {
    g_maxFile.store(cap.maxFile, std::memory_order_relaxed);
    g_room.store(cap.room, std::memory_order_relaxed);
}

bool ReadSettingsFile(const std::string& path, std::string& text, std::string& error, plat::FileWait* wait) {
    // Never waits on a pipe or device that took the regular file's place since InspectSettingsPath.
    std::FILE* f = plat::openRegularFile(plat::toWide(path), wait);
    if (!f) {
        error = fileError("cannot open file", path);
        return false;
    }
    const std::size_t maxFile = CurrentSettingsFileCap().maxFile;
    std::string out;
    char buf[65536];
    bool ok = true;
    for (;;) {
        const std::size_t n = std::fread(buf, 1, sizeof buf, f);
        out.append(buf, n);
        // Tested after each block, so a file of exactly maxFile bytes passes and the text never
        // grows more than one block past the cap.
        if (out.size() > maxFile) {
            error = fileError("file too large", path);
            ok = false;
            break;
        }
        // A short block means the end or an error, and only ferror tells which. A file of exactly
        // 65536 bytes takes a second read, which returns 0.
        if (n < sizeof buf) {
            if (std::ferror(f)) {
                error = fileError("read error", path);
                ok = false;
            }
            break;
        }
    }
    std::fclose(f);
    // `text` changes only on success; a failed read leaves the caller's old content.
    if (ok) text.swap(out);
    return ok;
}

bool WriteSettingsFile(const std::string& path, const std::string& text, std::string& error,
                       SettingsWrite* how, bool* lockGivenUp, bool* turnGivenUp) {
    // Stands for NotOpened and NotWritten, whose cases below set only the message.
    SettingsWrite done = SettingsWrite::LeftAsItWas;
    bool ok = false;
    switch (plat::replaceRegularFile(plat::toWide(path), text, lockGivenUp, turnGivenUp)) {
    case plat::FileReplaced::Done:
        done = SettingsWrite::Replaced;
        ok = true;
        break;
    case plat::FileReplaced::DoneInPlace:
        done = SettingsWrite::InPlace;
        ok = true;
        break;
    case plat::FileReplaced::NotOpened:
        error = fileError("cannot open file", path);
        break;
    case plat::FileReplaced::NotWritten:
        error = fileError("write error", path);
        break;
    case plat::FileReplaced::InPlaceLeftPartly:
        done = SettingsWrite::LeftPartly;
        error = fileError("write error", path);
        break;
    }
    if (how) *how = done;
    return ok;
}

} // namespace cfg
