// The text forms of the settings tree: INI and JSON, read and written with the property tree's own parsers
// and writers under the classic locale. Nothing here throws; a failure answers false with the parser's or
// writer's message, naming `fileName` as the parsers do ("<file>(<line>): <message>").
#pragma once

#include <boost/property_tree/ptree.hpp>

#include <string>
#include <string_view>

namespace cfg {

// The deepest nesting of a JSON settings text: the settings themselves are members of the top-level object
// (depth 1); a hand-written file may keep its own objects and arrays beside them, to this depth in all.
constexpr int kMaxJsonSettingsDepth = 32;

// `format` is 'i' (INI) or 'j' (JSON). On success `out` holds the parsed tree. A UTF-8 byte order mark at the
// start is skipped. A JSON text is refused, with nothing parsed, when it is not one object or nests deeper
// than kMaxJsonSettingsDepth.
bool ReadSettingsText(char format, std::string_view text, const std::string& fileName,
                      boost::property_tree::ptree& out, std::string& error);

// INI: one "key=value" line per top-level setting (the writer's own form, no flags; the comments of a
// hand-written file are not written back). JSON: the writer's indented form, every value a string.
bool WriteSettingsText(char format, const boost::property_tree::ptree& tree, const std::string& fileName,
                       std::string& out, std::string& error);

} // namespace cfg
