#include "core/config/settings_text.h"

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/json_parser.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <locale>
#include <sstream>
#include <vector>

namespace cfg {
namespace {

// The parsers report the file they read; reading from memory they know none, so the message is rebuilt with
// the settings file's name.
std::string describe(const boost::property_tree::file_parser_error& e, const std::string& fileName) {
    return boost::property_tree::file_parser_error(e.message(), fileName, e.line()).what();
}

// Runs one parser or writer call; a thrown error becomes false with its message in `error`.
template <class Body> bool Guarded(const std::string& fileName, std::string& error, Body body) {
    try {
        body();
        return true;
    } catch (const boost::property_tree::file_parser_error& e) {
        error = describe(e, fileName);
    } catch (const std::exception& e) {
        error = e.what();
    }
    return false;
}

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr char kCtrlZ = '\x1A';

// The white space the INI reader trims from each line, its names and its values (the classic locale's).
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Lines of an INI text that give no setting: empty ones, comments, and the header of a section with no
// setting after it (which the reader drops).
bool givesNoSetting(std::string_view line) {
    return line.empty() || line[0] == ';' || line[0] == '#' ||
           (line[0] == '[' && line.find(']') != std::string_view::npos);
}

// The text before the Ctrl-Z that marked the end of a text on old Windows systems: the first of the Ctrl-Z
// bytes that only white space, other Ctrl-Z bytes and (INI) lines that give no setting follow. One with
// anything else after it is data. What the reader skips after the mark is skipped here too, so that a value
// read up to a Ctrl-Z never ends the text once the writer has written it back as the last line.
std::string_view beforeEndMark(char format, std::string_view text) {
    constexpr std::size_t npos = std::string_view::npos;
    std::size_t end = text.size();
    std::size_t lineEnd = text.size(); // one past the last byte of the line looked at, from the last line up
    for (;;) {
        const std::size_t newline = lineEnd == 0 ? npos : text.rfind('\n', lineEnd - 1);
        const std::size_t first = newline == npos ? 0 : newline + 1;
        std::string_view line = text.substr(first, lineEnd - first);
        while (!line.empty() && isBlank(line.front()))
            line.remove_prefix(1);
        while (!line.empty() && isBlank(line.back()))
            line.remove_suffix(1);
        if (line.empty() || (format != 'j' && givesNoSetting(line))) {
            if (first == 0) break;
            lineEnd = first - 1;
            continue;
        }
        // The Ctrl-Z bytes and white space at the line's end: the first Ctrl-Z among them ends the text.
        std::size_t mark = npos;
        for (std::size_t i = line.size(); i > 0 && (line[i - 1] == kCtrlZ || isBlank(line[i - 1])); --i)
            if (line[i - 1] == kCtrlZ) mark = i - 1;
        if (mark == npos) break;
        end = static_cast<std::size_t>(line.data() - text.data()) + mark;
        // A line of Ctrl-Z bytes alone: the mark may stand further up.
        if (mark != 0 || first == 0) break;
        lineEnd = first - 1;
    }
    return text.substr(0, end);
}

// What the JSON writer makes of each byte: the byte itself, a two-character escape ("\n", "\/", ...) or a
// six-character one ("\u0001").
constexpr std::array<std::uint8_t, 256> kJsonBytes = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        if (c == 0x20 || c == 0x21 || (c >= 0x23 && c <= 0x2E) || (c >= 0x30 && c <= 0x5B) || c >= 0x5D)
            t[c] = 1;
        else if (c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t' || c == '/' || c == '"' ||
                 c == '\\')
            t[c] = 2;
        else
            t[c] = 6;
    }
    return t;
}();

std::size_t jsonBytes(std::string_view s) {
    std::size_t n = 0;
    for (const char c : s)
        n += kJsonBytes[static_cast<unsigned char>(c)];
    return n;
}

using Tree = boost::property_tree::ptree;

// A JSON value at nesting level `indent` (1 for a setting), as the writer makes it: a string, an array
// (children all without a name) or an object, each child on a line of its own indented by four spaces a
// level.
std::optional<std::size_t> jsonValueBytes(const Tree& node, std::size_t indent) {
    if (node.empty()) return 2 + jsonBytes(node.data());
    if (!node.data().empty()) return std::nullopt;
    const bool array = node.count(std::string()) == node.size();
    std::size_t n = 2 + 4 * indent + 1 + (node.size() - 1); // "[\n" ... "]", the commas
    for (const auto& [key, child] : node) {
        const std::optional<std::size_t> value = jsonValueBytes(child, indent + 1);
        if (!value) return std::nullopt;
        n += 4 * (indent + 1) + *value + 1;
        if (!array) n += 2 + jsonBytes(key) + 2; // "\"key\": "
    }
    return n;
}

// A JSON settings text is one object whose members are the settings. Hand-written files may carry more
// beside them: it is read, and written back in the writer's own form (numbers, booleans and null become
// strings, empty objects and arrays empty strings; objects and arrays with content stay, their leaves
// strings). The property tree's reader and writer recurse once per level, so a text nested deeper than any
// settings file ever is would run them off the stack. This scan runs before the reader, without recursion:
// it answers the refusal's message and line, or null when the text may be read.
const char* refuseJsonShape(std::string_view text, int& line) {
    line = 1;
    std::size_t i = 0;
    if (text.substr(0, 3) == kUtf8Mark) i = 3; // the reader skips a UTF-8 byte order mark
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n')
            ++line;
        else if (c != ' ' && c != '\t' && c != '\r')
            break;
    }
    if (i == text.size()) return nullptr; // the reader reports the empty text
    if (text[i] != '{') return "settings are not one JSON object";
    int depth = 0;
    bool inString = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') ++line;
        if (inString) {
            if (c == '\\')
                ++i; // the escaped character never ends the string nor opens a level
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > kMaxJsonSettingsDepth) return "settings nested too deeply";
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return nullptr;
}

} // namespace

bool ReadSettingsText(char format, std::string_view text, const std::string& fileName,
                      boost::property_tree::ptree& out, std::string& error) {
    return Guarded(fileName, error, [&] {
        // The INI reader would take a UTF-8 byte order mark for part of the first key; the JSON reader skips
        // it. Neither reader takes the Ctrl-Z that ended texts on old Windows systems.
        if (format != 'j' && text.substr(0, kUtf8Mark.size()) == kUtf8Mark)
            text.remove_prefix(kUtf8Mark.size());
        text = beforeEndMark(format, text);
        std::istringstream in{std::string(text)};
        in.imbue(std::locale::classic());
        boost::property_tree::ptree tree;
        if (format == 'j') {
            int line = 0;
            if (const char* refusal = refuseJsonShape(text, line))
                throw boost::property_tree::file_parser_error(refusal, fileName,
                                                              static_cast<unsigned long>(line));
            boost::property_tree::read_json(in, tree);
        } else {
            boost::property_tree::read_ini(in, tree);
        }
        out.swap(tree);
    });
}

std::size_t PlainSettingBytes(char format, std::string_view key, std::size_t valueBytes) {
    // INI: key=value and the line end. JSON: four spaces, "key": "value", the comma and the line end.
    return format == 'j' ? 12 + jsonBytes(key) + valueBytes : key.size() + valueBytes + 2;
}

bool SettingReckonedAlone(char format, std::string_view key) {
    return format == 'j' || key.substr(0, kUtf8Mark.size()) != kUtf8Mark;
}

std::optional<std::size_t> SettingBytes(char format, const std::string& key, const Tree& node) {
    if (!SettingReckonedAlone(format, key)) return std::nullopt;
    return SettingBytesApart(format, key, node);
}

std::optional<std::size_t> SettingBytesApart(char format, const std::string& key, const Tree& node) {
    if (format == 'j') {
        const std::optional<std::size_t> value = jsonValueBytes(node, 1);
        if (!value) return std::nullopt;
        return 10 + jsonBytes(key) + *value;
    }
    if (node.empty()) return key.size() + node.data().size() + 2;
    // A section: "[key]", then one line for each of its settings, which must be plain and named once.
    if (!node.data().empty()) return std::nullopt;
    std::size_t n = key.size() + 3;
    std::vector<std::string_view> names;
    names.reserve(node.size());
    for (const auto& [name, child] : node) {
        if (!child.empty()) return std::nullopt;
        n += name.size() + child.data().size() + 2;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    if (std::adjacent_find(names.begin(), names.end()) != names.end()) return std::nullopt;
    return n;
}

std::size_t SettingsTextBytes(char format, std::size_t settingBytes, std::size_t count) {
    if (format != 'j') return settingBytes;
    // "{", the settings (the last without its comma), "}", each on a line of its own.
    return count == 0 ? 4 : settingBytes + 3;
}

bool WriteSettingsText(char format, const boost::property_tree::ptree& tree, const std::string& fileName,
                       std::string& out, std::string& error) {
    return Guarded(fileName, error, [&] {
        std::ostringstream os;
        os.imbue(std::locale::classic());
        if (format == 'j')
            boost::property_tree::write_json(os, tree, true);
        else
            boost::property_tree::write_ini(os, tree);
        out = os.str();
        // A first name that begins with the bytes of a UTF-8 byte order mark would be read back without them.
        if (format != 'j' && out.substr(0, kUtf8Mark.size()) == kUtf8Mark) out.insert(0, 1, '\n');
    });
}

} // namespace cfg
