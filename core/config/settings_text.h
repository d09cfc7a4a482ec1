// The text forms of the settings tree: INI and JSON, read and written with the property tree's own parsers
// and writers under the classic locale. Nothing here throws; a failure answers false with the parser's or
// writer's message, naming `fileName` as the parsers do ("<file>(<line>): <message>").
#pragma once

#include <boost/property_tree/ptree.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace cfg {

// The deepest nesting of a JSON settings text: the settings themselves are members of the top-level object
// (depth 1); a hand-written file may keep its own objects and arrays beside them, to this depth in all.
constexpr int kMaxJsonSettingsDepth = 32;

// `format` is 'i' (INI) or 'j' (JSON). On success `out` holds the parsed tree. A UTF-8 byte order mark at the
// start is skipped, and the text ends at a Ctrl-Z (0x1A) that only line ends, white space (as the reader
// trims it: form feeds and vertical tabs too), Ctrl-Z bytes and (INI) lines that give no setting follow,
// which older Windows editors put there to mark the end of the text. A JSON text is refused, with
// nothing parsed, when it is not one object or nests deeper than kMaxJsonSettingsDepth.
bool ReadSettingsText(char format, std::string_view text, const std::string& fileName,
                      boost::property_tree::ptree& out, std::string& error);

// INI: one "key=value" line per top-level setting (the writer's own form, no flags; the comments of a
// hand-written file are not written back), after an empty line when the first name begins with the bytes of
// a UTF-8 byte order mark (which the reader would skip). JSON: the writer's indented form, every value a
// string.
bool WriteSettingsText(char format, const boost::property_tree::ptree& tree, const std::string& fileName,
                       std::string& out, std::string& error);

// The size of that text, reckoned setting by setting without writing it, so that a store can keep it up to
// date at the cost of what changes. SettingBytes: the bytes one top-level setting (its key and node) takes,
// its separators included; nullopt when the writer refuses the node (JSON: a value beside children; INI: a
// section with a value, with a repeated key or deeper than one level) or when the setting is not reckoned on
// its own (SettingReckonedAlone: an INI name beginning with the bytes of a byte order mark, which adds an
// empty line when it comes first). SettingsTextBytes: the whole text of `count` settings whose SettingBytes
// add up to `settingBytes` (an INI text with repeated top-level keys, or with a value on the root, is refused
// by the writer whatever this says).
bool SettingReckonedAlone(char format, std::string_view key);
std::optional<std::size_t> SettingBytes(char format, const std::string& key,
                                        const boost::property_tree::ptree& node);
std::size_t SettingsTextBytes(char format, std::size_t settingBytes, std::size_t count);
// The bytes of one setting's own lines, whatever its place adds (SettingBytes for a setting reckoned alone):
// what a change that keeps the setting where it is compares. Nullopt when the writer refuses the node.
std::optional<std::size_t> SettingBytesApart(char format, const std::string& key,
                                             const boost::property_tree::ptree& node);
// SettingBytes of a setting reckoned alone with a plain value: `key` and a value of `valueBytes` characters
// that the JSON writer keeps as they are (the hexadecimal text of a binary value, a number).
std::size_t PlainSettingBytes(char format, std::string_view key, std::size_t valueBytes);

} // namespace cfg
