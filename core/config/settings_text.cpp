#include "core/config/settings_text.h"

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/json_parser.hpp>

#include <locale>
#include <sstream>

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
        // it.
        if (format != 'j' && text.substr(0, kUtf8Mark.size()) == kUtf8Mark)
            text.remove_prefix(kUtf8Mark.size());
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
    });
}

} // namespace cfg
