// The settings texts: the size the store reckons setting by setting is the size the writer makes, for every
// shape a hand-written file can give the tree; what the writer refuses is refused by the reckoning too.
#include "core/config/settings_text.h"
#include "tests/core/reckoned_text_size.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using Tree = boost::property_tree::ptree;

using cfgtest::ReckonedTextSize;

TEST(SettingsText, SizeReckonedSettingBySettingIsTheWrittenSize) {
    const struct {
        char format;
        const char* text;
    } cases[] = {
        {'i', ""},
        {'i', "Gamma=150\n"},
        {'i', "A=1\nEmpty=\n[Section]\nx=1\nyy=22\n[Bare]\n"},
        {'i', "Odd=a/b \"c\" \\\\ \x01\xC3\xA9\n"},
        {'j', "{}"},
        {'j', "{\"Gamma\": \"150\"}"},
        {'j', "{\"a/b\": \"c/d\", \"q\\\"\": \"\\\\\\n\\t\\b\\f\\r\\u0001\\u001f\", \"\xC3\xA9\": \"\x7F\"}"},
        {'j', "{\"\": \"nameless\", \"n\": 5, \"t\": true, \"z\": null}"},
        {'j', "{\"o\": {\"a\": \"1\", \"b\": {\"c\": [1, [2, 3], {\"d\": \"/\"}]}}, \"e\": [], \"f\": {}}"},
        {'j', "{\"arr\": [\"x\", \"y\"], \"objs\": [{\"k\": \"v\"}, {\"\": \"w\"}], \"dup\": 1, \"dup\": 2}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Tree tree;
        std::string error, written;
        ASSERT_TRUE(cfg::ReadSettingsText(c.format, c.text, "case", tree, error)) << error;
        ASSERT_TRUE(cfg::WriteSettingsText(c.format, tree, "case", written, error)) << error;
        EXPECT_EQ(ReckonedTextSize(c.format, tree), written.size()) << written;
    }
}

TEST(SettingsText, WhatTheWriterRefusesIsNotReckoned) {
    Tree valueBesideChildren;
    valueBesideChildren.put("a", "1");
    valueBesideChildren.put("a.b", "2");
    Tree tooDeep;
    tooDeep.put("a.b.c", "1");
    Tree sectionNamingTwice;
    Tree& section = sectionNamingTwice.put_child("s", Tree());
    section.add("k", "1");
    section.add("k", "2");
    const struct {
        const char* what;
        char format;
        const Tree& tree;
    } cases[] = {
        {"JSON: a value beside children", 'j', valueBesideChildren},
        {"INI: a section with a value", 'i', valueBesideChildren},
        {"INI: deeper than a section", 'i', tooDeep},
        {"INI: a section naming a setting twice", 'i', sectionNamingTwice},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error, written;
        EXPECT_FALSE(cfg::WriteSettingsText(c.format, c.tree, "case", written, error));
        EXPECT_EQ(ReckonedTextSize(c.format, c.tree), std::nullopt);
    }
}

// An INI name may begin with the bytes of a UTF-8 byte order mark when it does not start the file; written
// first, it reads back whole (the text then starts with an empty line), and its size is measured by writing.
TEST(SettingsText, ANameBeginningWithAByteOrderMarkReadsBackWhole) {
    Tree tree;
    std::string error, written;
    ASSERT_TRUE(cfg::ReadSettingsText('i', "\n\xEF\xBB\xBFMarked=2\nPlain=1\n", "case", tree, error))
        << error;
    ASSERT_EQ(tree.front().first, "\xEF\xBB\xBFMarked");
    ASSERT_TRUE(cfg::WriteSettingsText('i', tree, "case", written, error)) << error;
    EXPECT_EQ(written, "\n\xEF\xBB\xBFMarked=2\nPlain=1\n");
    Tree again;
    ASSERT_TRUE(cfg::ReadSettingsText('i', written, "case", again, error)) << error;
    EXPECT_TRUE(again == tree);
    EXPECT_EQ(ReckonedTextSize('i', tree), std::nullopt);
}

// What the reader takes from a text is what it takes again from the text the writer makes of it: the Ctrl-Z
// that ends a text is found past the same white space the reader trims from a value (form feeds and vertical
// tabs among it) and past the lines it drops (comments, the header of an empty section), so a value ending in
// a Ctrl-Z never loses it in the next session.
TEST(SettingsText, WhatIsReadIsReadAgainFromWhatIsWritten) {
    const struct {
        const char* text;
        const char* value; // of the setting A, or of k in section S
    } cases[] = {
        {"A=T\x1A\f\n", "T"},
        {"A=T\x1A\v\n", "T"},
        {"A$0J=T\f\f2\x1A\f\f\nA=T\x1A\f\f\n", "T"},
        {"A=T\x1A\n;note\n", "T"},
        {"A=T\x1A\r\n  # note\r\n\x1A\n", "T"},
        {"[S]\nk=T\x1A \f\n; note\n", "T"},
        {"A=T\x1A\n[Empty]\n", "T"},
        {"A=T\x1A\f\nB=1\n", "T\x1A"},
        {"A=T\x1A\n;note\nB=1\n", "T\x1A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Tree first, again;
        std::string error, written;
        ASSERT_TRUE(cfg::ReadSettingsText('i', c.text, "case", first, error)) << error;
        const auto value = first.get_optional<std::string>(first.count("S") ? "S.k" : "A");
        ASSERT_TRUE(value);
        EXPECT_EQ(*value, c.value);
        ASSERT_TRUE(cfg::WriteSettingsText('i', first, "case", written, error)) << error;
        ASSERT_TRUE(cfg::ReadSettingsText('i', written, "case", again, error)) << error;
        EXPECT_TRUE(again == first) << written;
    }
}

TEST(SettingsText, PlainValuesAreReckonedFromTheirLength) {
    for (const char format : {'i', 'j'}) {
        SCOPED_TRACE(format);
        Tree tree;
        tree.put("a/b", "00ff");
        tree.put("Gamma", "150");
        std::string error, written;
        ASSERT_TRUE(cfg::WriteSettingsText(format, tree, "case", written, error));
        const std::size_t sum =
            cfg::PlainSettingBytes(format, "a/b", 4) + cfg::PlainSettingBytes(format, "Gamma", 3);
        EXPECT_EQ(cfg::SettingsTextBytes(format, sum, 2), written.size());
    }
}

} // namespace
