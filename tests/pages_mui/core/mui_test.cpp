// The localisation string map, the language choice, our own reader and the resources of the module.
#include "pages/mui/mui_strings.h"

#include "platform/host.h"
#include "tests/support/watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;
using W = std::u16string;

Bytes bytesOf(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// Binary mode keeps line ends and the byte order mark as they are in the file, which matters
// because the reader counts lines and takes raw bytes. A file that cannot be opened gives an empty
// vector and no error here; the tests notice it later, when the document does not read.
Bytes readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The cast to unsigned char comes first because std::tolower is undefined for negative values
// other than EOF, and plain char may be signed.
std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The module's resources, read from the source tree.
const std::map<std::string, Bytes>& resources() {
    // Filled once, on the first call, and shared by the tests of this program; each test that
    // needs a Docs copies the map into it. The keys stay as MuiResourceNames spells them, only the
    // file name is lowered: "EN" is read from en.xml, which matters where file names are
    // case-sensitive.
    static const std::map<std::string, Bytes> all = [] {
        std::map<std::string, Bytes> m;
        for (const char* name : MuiResourceNames)
            m[name] = readFile(fs::path(LUMIVEX_MUI_DIR) / (lower(name) + ".xml"));
        return m;
    }();
    return all;
}

// Saves a test document as a fuzzing seed, only when LUMIVEX_CORPUS_DIR is set and not empty.
// Failures to create the directory or the file are ignored, so a seed can never fail a test. An
// existing seed of the same name is overwritten.
void writeSeed(const std::string& name, const Bytes& b) {
    const char* root = std::getenv("LUMIVEX_CORPUS_DIR");
    if (!root || !*root) return;
    std::error_code ec;
    fs::create_directories(fs::path(root) / "fuzz_mui_xml", ec);
    std::ofstream(fs::path(root) / "fuzz_mui_xml" / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A context over documents held in memory, read by our own reader.
struct Docs {
    // Fill this before the context is first used. The context gets spans into these vectors rather
    // than copies, and as the map is declared first it is built before the context and destroyed
    // after it.
    std::map<std::string, Bytes> byName;
    // The lambda holds this, so a Docs must stay where it was made: the context of a copy would go
    // on reading the map of the first object. A name that is not in the map gives an empty span,
    // which is how a language without a resource looks.
    MuiContext context{[this](std::string_view name) {
                           const auto it = byName.find(std::string(name));
                           return it == byName.end() ? std::span<const std::uint8_t>{}
                                                     : std::span<const std::uint8_t>(it->second);
                       },
                       MuiReadXml};
};

std::string doc(std::string_view body) {
    return "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<mui>\n" + std::string(body) +
           "\n</mui>\n";
}

// Six entries, a number the fault tests check. "r" and "red" share the English text "Red" to test
// lookups with more than one match, and "bits" and "inputo" carry format arguments for the checks
// on translations.
const char* kBase = R"(<str id="exposure" val="Exposure"/>
<str id="exposuretime" val="Exposure Time"/>
<str id="r" val="Red"/>
<str id="red" val="Red"/>
<str id="bits" val="%u Bits"/>
<str id="inputo" val="The input value is out of range [%.1f, %.1f]."/>)";

// Sets the user's UI language for one scope, so that a failed ASSERT, which returns early, still
// clears it. The destructor sets 0 and not the value from before, so two of these must not be
// nested.
struct UiLanguage {
    explicit UiLanguage(MuiLangId id) { plat::setUserUiLanguageOverride(id); }
    ~UiLanguage() { plat::setUserUiLanguageOverride(0); }
};

} // namespace

// The exact id wins over the primary language: 0x0814 gives NO although 0x0614 falls back to NN.
// Ids with primary value 4 show the other side: 0x0804 and 0x0404 have rows of their own, while
// 0x7C04 and 0x0004 find neither an exact nor a primary row and stay English.
TEST(MuiLanguage, ChoosesTheExactRowThenThePrimaryLanguage) {
    struct Case {
        MuiLangId langid;
        const char* name; // nullptr: no row, the texts stay English
    };
    // The primary language is the low ten bits: 0x0614 has no row of its own and falls back to row 532
    // (0x214, which needs the tenth bit), 0x0C14 to row 20.
    const Case cases[] = {
        {0x0804, "HANS"},  {0x1004, "HANS"},  {0x0C04, "HANT"}, {0x1404, "HANT"},  {0x0404, "HANT"},
        {0x7C04, nullptr}, {0x0004, nullptr}, {0x0407, "DE"},   {0x0807, "DE"},    {0x0409, nullptr},
        {0x0809, nullptr}, {0x0416, "PT"},    {0x0816, "PT"},   {0x0422, "UK"},    {0x0214, "NN"},
        {0x0814, "NO"},    {0x0401, "AR"},    {0x0463, "PS"},   {0x0464, nullptr}, {0x0614, "NN"},
        {0x0C14, "NO"},
    };
    for (const Case& c : cases) {
        const int row = MuiChooseRow(c.langid);
        if (!c.name) {
            EXPECT_EQ(row, -1) << std::hex << c.langid;
        } else {
            // ASSERT and not EXPECT, because the row indexes the table on the next line and -1
            // would read in front of it.
            ASSERT_GE(row, 0) << std::hex << c.langid;
            EXPECT_STREQ(MuiLangTable[row].name, c.name) << std::hex << c.langid;
        }
    }
}

TEST(MuiLanguage, ANeutralLanguageMeansTheUsersUiLanguage) {
    const UiLanguage japanese(0x0411);
    // All three have zero in the low ten bits: 0x0400 and 0x0800 differ from 0x0000 only in the
    // sublanguage, so they count as neutral too.
    for (MuiLangId neutral : {0x0000, 0x0400, 0x0800})
        EXPECT_EQ(MuiEffectiveLanguage(static_cast<MuiLangId>(neutral)), 0x0411) << neutral;
    // An id that names a language passes through, even with the override in force.
    EXPECT_EQ(MuiEffectiveLanguage(0x0407), 0x0407);

    // The same rule through a whole load: init with a neutral id picks the Japanese resource.
    for (MuiLangId asked : {0x0000, 0x0400}) {
        Docs d;
        d.byName = resources();
        d.context.init(static_cast<MuiLangId>(asked));
        EXPECT_EQ(d.context.language(), "JA");
        EXPECT_TRUE(d.context.active());
    }
}

TEST(MuiLanguage, RowsWithoutAResourceLoadNothing) {
    // 0x0401 has the row AR but no resource, and 0x0409 has no row at all. Both end alike: the
    // English map is loaded, the context is not active, and the absent language is not reported as
    // a problem.
    for (MuiLangId langid : {0x0401, 0x0413, 0x0409}) {
        Docs d;
        d.byName = resources();
        d.context.init(langid);
        EXPECT_FALSE(d.context.active()) << langid;
        // The number of texts in en.xml. It is checked in four tests here, so adding or removing a
        // string id means changing all of them.
        EXPECT_EQ(d.context.map().entries().size(), 154u);
        EXPECT_EQ(W(d.context.translate(langid, u"Exposure")), u"Exposure");
        EXPECT_TRUE(d.context.problems().empty());
    }
}

TEST(MuiLanguage, TheFirstInitDecides) {
    Docs d;
    d.byName = resources();
    d.context.init(0x0407);
    // The context is loaded by now, so the language passed to translate plays no part: French is
    // asked for and German comes back.
    EXPECT_EQ(W(d.context.translate(0x040C, u"Exposure")), u"Belichtung");
    d.context.init(0x040C);
    EXPECT_EQ(d.context.language(), "DE");
    // After a reset the next init decides again, from nothing.
    d.context.reset();
    EXPECT_FALSE(d.context.loaded());
    EXPECT_TRUE(d.context.map().empty());
    d.context.init(0x040C);
    EXPECT_EQ(d.context.language(), "FR");
    EXPECT_EQ(d.context.map().entries().size(), 154u);
    EXPECT_EQ(W(d.context.translate(0x040C, u"Exposure")), u"Exposition");
}

TEST(MuiMap, BasePassAndLanguagePassFollowTheirRules) {
    Docs d;
    d.byName["EN"] = bytesOf(doc(R"(<str id="a" val="One"/>
<!-- a comment between the elements -->
<str id="a" val="Uno"/>
<str id="b" val=""/>
<str id="c"/>
<item id="d" val="Four"/>
<str val="no id"/>)"));
    d.byName["DE"] = bytesOf(doc(R"(<str id="a" val="Eins"/>
<str id="zz" val="Neu"/>
<str id="d" val="Vier"/>
<str id="d" val="Vier!"/>
<str id="b" val="Zwei"/>)"));
    // Loads EN first and DE over it. The passes treat a repeated id in opposite ways: the English
    // pass keeps the first value, so "a" stays "One", while the language pass keeps the last, so
    // "d" becomes "Vier!". The element name does not matter, since <item> supplies "d" like any
    // <str>.
    d.context.init(0x0407);
    ASSERT_TRUE(d.context.active());
    const auto& m = d.context.map().entries();
    ASSERT_EQ(m.size(), 2u); // b and c have no English text, zz none at all
    EXPECT_EQ(m.at(u"a"), (MuiStringMap::Entry{u"One", u"Eins"}));
    EXPECT_EQ(m.at(u"d"), (MuiStringMap::Entry{u"Four", u"Vier!"}));
    // Each oddity is named with its line.
    const std::vector<std::string> expected = {
        "MUI EN: line 5: 'a' is given again (first at line 3)",
        "MUI EN: line 6: 'b' has no text",
        "MUI EN: line 7: 'c' has no text",
        "MUI EN: line 9: an element without id is skipped",
        "MUI DE: line 4: 'zz' has no English text and is ignored",
        "MUI DE: line 6: 'd' is given again (first at line 5)",
        "MUI DE: line 7: 'b' has no English text and is ignored",
    };
    // The order counts as well: the problems of the English pass come before those of the language
    // pass, each in document order.
    EXPECT_EQ(d.context.problems(), expected);
}

// One pass from left to right. A backslash that does not start \n, \r or \t stays as it is, also
// at the end of the text. Two backslashes followed by n therefore give one backslash and a line
// break, so a doubled backslash is no way to write a literal \n.
TEST(MuiMap, EscapesBecomeControlCharacters) {
    struct Case {
        W in, out;
    };
    const Case cases[] = {
        {u"a\\nb", u"a\nb"},
        {u"\\r\\n\\t", u"\r\n\t"},
        {u"\\\\n", u"\\\n"},
        {u"\\x\\", u"\\x\\"},
        {u"\\n\\n", u"\n\n"},
        {u"\\rn", u"\rn"},
        {u"tab\\tend\\", u"tab\tend\\"},
    };
    for (const Case& c : cases) {
        // MuiUnescape changes its argument in place, so it works on a copy.
        W s = c.in;
        MuiUnescape(s);
        EXPECT_EQ(s, c.out);
    }
}

TEST(MuiLookup, WindowTextsAndTranslationsByEnglishText) {
    Docs d;
    d.byName["EN"] = bytesOf(doc(kBase));
    // In a raw string \n is a backslash and an n, as in a resource file. The load turns it into a
    // real line break, which the expected window text of "Exposure" shows.
    d.byName["DE"] = bytesOf(doc(R"(<str id="exposuretime" val="Belichtungszeit"/>
<str id="red" val="Rot"/>
<str id="exposure" val="Zeile 1\nZeile 2"/>)"));
    d.context.init(0x0407);
    const MuiStringMap& m = d.context.map();
    struct Case {
        W text;
        // Nothing means that the control keeps the text it has. The match is exact: another case
        // or a space after the colon finds no entry.
        std::optional<W> window;
    };
    const Case cases[] = {
        {u"Exposure Time:", u"Belichtungszeit:"},
        {u"Exposure Time", u"Belichtungszeit"},
        {u"Exposure Time: ", std::nullopt},
        {u"exposure time", std::nullopt},
        {u"Exposure", u"Zeile 1\nZeile 2"},
        // "r" comes first in id order and has no translation: the control stays English.
        {u"Red", std::nullopt},
        // With a colon only translated entries are looked at, so "red" is reached.
        {u"Red:", u"Rot:"},
        {u"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(m.windowText(c.text), c.window) << std::string(c.text.begin(), c.text.end());
    // A lookup goes on to the next id with that English text.
    EXPECT_EQ(W(d.context.translate(0x0407, u"Red")), u"Rot");
    // "Gain" is the English text of no id, so the caller gets back what it passed in.
    const char16_t* untouched = u"Gain";
    EXPECT_EQ(d.context.translate(0x0407, untouched), untouched);
}

// A kind is the conversion with its length, so %.1f is "double" but %-08.3lf is "ldouble", and a
// translation may not swap one for the other. Flags, width and precision digits do not count, but
// a star takes an argument of its own: %*d gives "int" twice. %% takes none.
TEST(MuiFormat, ArgumentsOfWideFormats) {
    struct Case {
        W format;
        std::vector<std::string> kinds; // empty with `valid` false: refused
        bool valid;
    };
    const Case cases[] = {
        {u"%u Bits", {"unsigned"}, true},
        {u"The input value is out of range [%.1f, %.1f].", {"double", "double"}, true},
        {u"%ls: [%%.3f, %%.3f] ms", {"string"}, true},
        {u"%ls: %.1f", {"string", "double"}, true},
        {u"%*d|%-08.3lf|%lld|%zu|%p|%lc|100%%",
         {"int", "int", "ldouble", "llint", "zunsigned", "pointer", "char"},
         true},
        {u"%s: %.1f", {}, false}, // narrow under the ISO rules: the page formats use %ls
        {u"%S", {}, false},
        {u"%c", {}, false},
        {u"%n", {}, false},
        {u"50%", {}, false},
        {u"%y", {}, false},
        {u"%hhhd", {}, false},
    };
    for (const Case& c : cases) {
        const MuiFormatArgs a = MuiScanFormat(c.format);
        EXPECT_EQ(a.valid(), c.valid) << std::string(c.format.begin(), c.format.end()) << ": " << a.problem;
        // Checked for refused formats too: their list must be empty, even when the fault comes
        // after some valid text as in "50%".
        EXPECT_EQ(a.kinds, c.kinds) << std::string(c.format.begin(), c.format.end());
    }
}

// Bad resource text is reported and the English texts stay in force.
TEST(MuiFaults, ABrokenDocumentChangesNothing) {
    // Each of these stands in for the German resource. Several hold a readable translation of
    // "exposure" before the fault, so a reader that kept what it had read so far would show
    // "Belichtung" below.
    const std::string broken[] = {
        doc("<str id=\"exposure\" val=\"Belichtung\">"),       // element not closed
        doc("<str id=\"exposure\" val=\"Belichtung\"/></mu>"), // end tag mismatch
        doc("<str id=\"exposure\" val=\"Bel&ichtung;\"/>"),    // unknown entity
        doc("<str id=\"exposure\" val=\"Bel<ichtung\"/>"),     // '<' in an attribute
        doc("<str id=\"exposure\" id=\"x\" val=\"B\"/>"),      // attribute twice
        doc("<str id=\"exposure\" val=\"Belichtung\xC3\"/>"),  // bad UTF-8
        doc("<str id=\"exposure\" val=\"Belichtung&#0;\"/>"),  // no XML character
        doc("<str id=\"exposure\" val=Belichtung/>"),          // unquoted
        doc("<str id=\"exposure\" val=\"Belichtung\"/>") + "<more/>",
        "<?xml version=\"1.0\" encoding=\"utf-16\"?><mui><str id=\"exposure\" val=\"Belichtung\"/></mui>",
        "<!DOCTYPE mui [<!ENTITY x \"y\">]><mui/>",
        "<other><str id=\"exposure\" val=\"Belichtung\"/></other>",
        std::string(300, '<'),
    };
    int n = 0;
    for (const std::string& text : broken) {
        writeSeed("broken" + std::to_string(n++), bytesOf(text));
        Docs d;
        d.byName["EN"] = bytesOf(doc(kBase));
        d.byName["DE"] = bytesOf(text);
        d.context.init(0x0407);
        EXPECT_FALSE(d.context.active()) << text;
        // The English entries of kBase are all still there.
        EXPECT_EQ(d.context.map().entries().size(), 6u);
        EXPECT_EQ(W(d.context.translate(0x0407, u"Exposure")), u"Exposure");
        ASSERT_EQ(d.context.problems().size(), 1u) << text;
        // rfind with position 0 matches only at the start, so this checks the prefix of the
        // message.
        EXPECT_EQ(d.context.problems()[0].rfind("MUI DE: ", 0), 0u) << d.context.problems()[0];
        EXPECT_NE(d.context.problems()[0].find("nothing of it is used"), std::string::npos);
    }
}

TEST(MuiFaults, RefusedTranslationsKeepTheirEnglishText) {
    Docs d;
    d.byName["EN"] = bytesOf(doc(kBase));
    // One character over the limit, so this text is refused.
    const std::string longText(kMuiMaxText + 1, 'x');
    std::string escapedLong; // unescapes to exactly the limit
    for (std::size_t i = 0; i < kMuiMaxText; ++i)
        escapedLong += "\\n";
    // "bits" fails because %s is not accepted, "inputo" because its second argument is %d where
    // the English has %.1f. The text for "exposuretime" has 8190 characters in the file but 4095
    // once unescaped, and it is taken: the limit applies after unescaping.
    d.byName["DE"] = bytesOf(doc(R"(<str id="bits" val="%s Bit"/>
<str id="inputo" val="Der Wert liegt außerhalb [%.1f, %d]."/>
<str id="exposure" val=")" + longText +
                                 R"("/>
<str id="exposuretime" val=")" + escapedLong +
                                 R"("/>
<str id="red" val="Rot"/>)"));
    d.context.init(0x0407);
    // A refusal concerns one text only. The rest of the document is still used, unlike with a
    // document that does not read.
    EXPECT_TRUE(d.context.active());
    EXPECT_EQ(W(d.context.translate(0, u"%u Bits")), u"%u Bits");
    EXPECT_EQ(W(d.context.translate(0, u"The input value is out of range [%.1f, %.1f].")),
              u"The input value is out of range [%.1f, %.1f].");
    EXPECT_EQ(W(d.context.translate(0, u"Exposure")), u"Exposure");
    EXPECT_EQ(W(d.context.translate(0, u"Exposure Time")), W(kMuiMaxText, u'\n'));
    EXPECT_EQ(W(d.context.translate(0, u"Red")), u"Rot");
    ASSERT_EQ(d.context.problems().size(), 3u);
    EXPECT_NE(d.context.problems()[0].find("'bits' does not take the arguments"), std::string::npos);
    EXPECT_NE(d.context.problems()[0].find("%ls"), std::string::npos);
    EXPECT_NE(d.context.problems()[1].find("'inputo' does not take the arguments"), std::string::npos);
    EXPECT_NE(d.context.problems()[2].find("'exposure' is longer than 4095"), std::string::npos);
}

TEST(MuiReader, ReadsTheXmlTheResourcesMayUse) {
    // Character references keep their control characters in an attribute value, whereas a literal
    // tab or CR LF becomes one space: "c\td\r\ne" reads as "c d e". The emoji is given once as a
    // reference and once as UTF-8 bytes, and both must give the same UTF-16 pair.
    const std::string text = "\xEF\xBB\xBF<?xml version='1.0'?>\r\n<!-- c -->\r\n<?pi data?>\r\n<root>"
                             "<mui a='1'>\r\n"
                             "  <str id='x' val='a&#10;b&#x9;c\td\r\ne &lt;&gt;&amp;&quot;&apos;'/>\r\n"
                             "  <str id=\"y\" val=\"&#x1F600;\xF0\x9F\x98\x80\xC3\xA9\"></str>\r\n"
                             "  text<![CDATA[ <not/> ]]><?pi?>\r\n"
                             "  <str><nested id='n' val='v'/></str>\r\n"
                             "  <mui id='z' val='inner'/>\r\n"
                             "</mui></root>";
    writeSeed("features", bytesOf(text));
    const MuiDocument d = MuiReadXml(bytesOf(text));
    ASSERT_TRUE(d.ok) << d.error;
    // Only the direct children of the first <mui> are listed, wherever that element stands:
    // <nested> does not appear, and the inner <mui> is a node like others. Text, CDATA and
    // processing instructions give nodes without id or value, but the white space between elements
    // gives none.
    const std::vector<MuiNode> expected = {
        {true, u"x", u"a\nb\tc d e <>&\"'", 5},
        {true, u"y", u"\U0001F600\U0001F600\u00E9", 6},
        {false, {}, {}, 0}, // text
        {false, {}, {}, 0}, // CDATA
        {false, {}, {}, 0}, // processing instruction
        {true, {}, {}, 9},
        {true, u"z", u"inner", 10},
    };
    EXPECT_EQ(d.nodes, expected);
    // A line break inside an attribute value counts.
    EXPECT_EQ(d.nodes[1].line, 7u);
    // CR LF counts as one line break. Nine of them come before this element, one of those inside
    // the value of "x".
    EXPECT_EQ(d.nodes[6].line, 10u);
}

// The resources themselves: every language reads, has every English id and nothing else, and every
// translation takes the arguments of its English text.
TEST(MuiResources, EveryLanguageCoversEveryEnglishText) {
    const MuiDocument en = MuiReadXml(resources().at("EN"));
    ASSERT_TRUE(en.ok) << en.error;
    writeSeed("EN", resources().at("EN"));
    MuiStringMap base;
    std::vector<std::string> problems;
    base.apply(en, true, problems);
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(problems.empty()) << problems.front();
    ASSERT_EQ(base.entries().size(), 154u);
    for (const auto& [id, entry] : base.entries())
        EXPECT_TRUE(MuiScanFormat(entry.english).valid()) << "EN " << plat::toUtf8(id);

    for (const char* name : MuiResourceNames) {
        if (std::string(name) == "EN") continue;
        SCOPED_TRACE(name);
        const Bytes& bytes = resources().at(name);
        writeSeed(name, bytes);
        const MuiDocument lang = MuiReadXml(bytes);
        ASSERT_TRUE(lang.ok) << lang.error;
        // A fresh copy of the English map for each language, so that no translation is left over
        // from the one before.
        MuiStringMap m = base;
        std::vector<std::string> langProblems;
        m.apply(lang, false, langProblems);
        for (const std::string& p : langProblems)
            ADD_FAILURE() << p;
        // Collects every untranslated id, so that one failure names them all.
        std::string missing;
        for (const auto& [id, entry] : m.entries())
            if (entry.local.empty()) missing += " " + plat::toUtf8(id);
        EXPECT_TRUE(missing.empty()) << "not translated:" << missing;
    }
}

TEST(MuiResources, TranslationsKeepTheFormatArgumentsOfTheirEnglishText) {
    // The same check the language pass makes, written out here as a lint of the files: it names every
    // offending text rather than the first one.
    MuiStringMap base;
    std::vector<std::string> problems;
    base.apply(MuiReadXml(resources().at("EN")), true, problems);
    for (const char* name : MuiResourceNames) {
        const MuiDocument lang = MuiReadXml(resources().at(name));
        for (const MuiNode& n : lang.nodes) {
            // Text between elements and elements without id or value have nothing to compare. Ids
            // without an English text are skipped below, as the test above already reports them.
            if (!n.id || !n.val) continue;
            const auto it = base.entries().find(*n.id);
            if (it == base.entries().end()) continue;
            W val = *n.val;
            MuiUnescape(val);
            const MuiFormatArgs english = MuiScanFormat(it->second.english), local = MuiScanFormat(val);
            EXPECT_TRUE(local.valid()) << name << " " << plat::toUtf8(*n.id) << ": " << local.problem;
            // The order is compared too, so a translation cannot swap two arguments of different
            // kinds.
            EXPECT_EQ(local.kinds, english.kinds)
                << name << " " << plat::toUtf8(*n.id) << ": " << plat::toUtf8(val);
        }
    }
}

// Two property frames on two threads may use the texts first at the same moment.
TEST(MuiConcurrency, FirstUseFromSeveralThreads) {
    // There is no init here on purpose of the test: the first translate loads the texts, and four
    // threads may reach it together.
    Docs d;
    d.byName = resources();
    std::vector<std::thread> threads;
    std::atomic<int> translated{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            if (W(d.context.translate(0x0407, u"Exposure Time")) == u"Belichtungszeit") ++translated;
            // windowText takes no language, so it comes after translate, which has loaded German
            // by the time it returns.
            if (d.context.windowText(u"Red:") == W(u"Rot:")) ++translated;
        });
    for (std::thread& t : threads)
        lvxtest::Join(t, "a translating thread to end");
    // Two hits from each of the four threads. The threads are joined first, as they use the
    // context and the counter by reference.
    EXPECT_EQ(translated.load(), 8);
    EXPECT_EQ(d.context.map().entries().size(), 154u);
}
