// Every text the page dialogs and titles show in English can be translated: it is the English text of a
// string id (or that text followed by ":"), apart from the texts that are never translated or that the
// pages replace when they show.
#include "pages/mui/mui_strings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

// The quoted text of a template or string-table line ("" inside stands for one quote), or nothing.
std::optional<std::string> LineText(const std::string& line) {
    static const std::set<std::string> kinds = {"CONTROL",  "LTEXT",      "RTEXT",         "CTEXT",
                                                "GROUPBOX", "PUSHBUTTON", "DEFPUSHBUTTON", "CAPTION"};
    std::size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos) return std::nullopt;
    const std::size_t tokenEnd = line.find_first_of(" \t", i);
    if (tokenEnd == std::string::npos) return std::nullopt;
    const std::string token = line.substr(i, tokenEnd - i);
    if (!kinds.count(token) && token.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    i = line.find_first_not_of(" \t", tokenEnd);
    if (i == std::string::npos || line[i] != '"') return std::nullopt;
    std::string text;
    for (++i; i < line.size(); ++i) {
        if (line[i] == '"') {
            if (i + 1 < line.size() && line[i + 1] == '"') {
                text.push_back('"');
                ++i;
                continue;
            }
            return text;
        }
        text.push_back(line[i]);
    }
    return std::nullopt;
}

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(MuiResources, EveryDialogTextHasAnEnglishString) {
    const std::string xml = ReadFile(fs::path(LUMIVEX_MUI_DIR) / "en.xml");
    const MuiDocument doc =
        MuiReadXml(std::span(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()));
    ASSERT_TRUE(doc.ok) << doc.error;
    std::set<std::string> english;
    for (const MuiNode& n : doc.nodes)
        if (n.val) {
            plat::wstring16 text = *n.val;
            MuiUnescape(text);
            english.insert(plat::toUtf8(text));
        }
    ASSERT_GT(english.size(), 100u);

    // Texts with no string id: never translated, or replaced by the page before it shows.
    const std::set<std::string> kept = {"", "<>", "HCG", "LCG", "HDR", "ms", "8 Bits", "16 Bits"};
    const std::string rc = ReadFile(fs::path(LUMIVEX_RES_DIR) / "pages.rc");
    ASSERT_FALSE(rc.empty());
    int texts = 0;
    std::size_t start = 0;
    while (start < rc.size()) {
        std::size_t end = rc.find('\n', start);
        if (end == std::string::npos) end = rc.size();
        const std::string line = rc.substr(start, end - start);
        start = end + 1;
        const std::optional<std::string> found = LineText(line);
        if (!found) continue;
        const std::string& text = *found;
        ++texts;
        if (kept.count(text) || text.find_first_not_of("0123456789") == std::string::npos) continue;
        const bool colon = !text.empty() && text.back() == ':';
        EXPECT_TRUE(english.count(text) || (colon && english.count(text.substr(0, text.size() - 1))))
            << "no string id for \"" << text << "\"";
    }
    EXPECT_GT(texts, 100);
}

} // namespace
