/*
 * Keeps interface texts by id, each with its English form and an optional translation, and finds
 * translations by the English text. MuiContext loads the tables once, on the first init or
 * translate: the English one first, because a translation is accepted only for an id that already
 * has English text, then the one chosen for the language. Bytes come from the finder, the reader
 * turns them into nodes, and MuiStringMap checks and stores them. One mutex guards the shared
 * state, and problems found under it are queued and handed to the sink after it is released.
 */
#include "pages/mui/mui_strings.h"

#include "platform/host.h"

#include <utility>

// Rows hold either a full language id, such as 2052, or a bare primary language, such as 7.
// Primary language 4 has no row, so a Chinese id is matched only by its full value.
const MuiLangRow MuiLangTable[kMuiLangRows] = {
    {2052, "HANS"}, {4100, "HANS"}, {3076, "HANT"}, {5124, "HANT"}, {1028, "HANT"}, {1, "AR"},  {2, "BG"},
    {3, "CA"},      {5, "CS"},      {6, "DA"},      {7, "DE"},      {8, "EL"},      {10, "ES"}, {11, "FI"},
    {12, "FR"},     {13, "HE"},     {14, "HU"},     {15, "IS"},     {16, "IT"},     {17, "JA"}, {18, "KO"},
    {19, "NL"},     {532, "NN"},    {20, "NO"},     {21, "PL"},     {22, "PT"},     {24, "RO"}, {25, "RU"},
    {26, "HR"},     {27, "SK"},     {28, "SQ"},     {29, "SV"},     {30, "TH"},     {31, "TR"}, {33, "ID"},
    {34, "UK"},     {35, "BE"},     {36, "SL"},     {37, "ET"},     {38, "LV"},     {39, "LT"}, {41, "FA"},
    {42, "VI"},     {43, "HY"},     {44, "AZ"},     {47, "MK"},     {54, "AF"},     {55, "KA"}, {57, "HI"},
    {62, "MS"},     {63, "KK"},     {67, "UZ"},     {68, "TT"},     {69, "BN"},     {71, "GU"}, {78, "MR"},
    {80, "MN"},     {91, "SI"},     {97, "NE"},     {99, "PS"},
};

const char* const MuiResourceNames[kMuiResourceCount] = {"EN",   "BG", "CA", "DE", "ES", "FR", "HANS",
                                                         "HANT", "HU", "ID", "IT", "JA", "KO", "MS",
                                                         "PL",   "PT", "RU", "TH", "TR", "UK"};

// The low ten bits of a language id are its primary language, so 1024 counts as neutral although
// it is not 0.
MuiLangId MuiEffectiveLanguage(MuiLangId langid) {
    // LANG_NEUTRAL with any sublanguage names no language of its own: the default locales of the user and
    // the system that a page site reports, or nothing at all.
    if ((langid & 0x3ff) == 0) return plat::userUiLanguage();
    return langid;
}

// Full ids are tried over the whole table before primary ones, so 2052 finds HANS, while 1031 has
// no row of its own and falls back to 7, DE. English, 1033, reduces to 9, which has no row, and
// gives -1: the English texts then serve alone.
int MuiChooseRow(MuiLangId langid) {
    for (std::size_t i = 0; i < kMuiLangRows; ++i)
        if (MuiLangTable[i].langid == langid) return static_cast<int>(i);
    const MuiLangId primary = langid & 0x3ff;
    for (std::size_t i = 0; i < kMuiLangRows; ++i)
        if (MuiLangTable[i].langid == primary) return static_cast<int>(i);
    return -1;
}

void MuiUnescape(plat::wstring16& text) {
    // One left-to-right pass per sequence finds what searching again from the start would: a replacement
    // leaves a control character, which starts no sequence and ends none.
    static constexpr std::pair<plat::wchar16, plat::wchar16> kEscapes[] = {
        {u'r', u'\r'}, {u'n', u'\n'}, {u't', u'\t'}};
    for (const auto& [letter, control] : kEscapes) {
        // The text is compacted in place. out never passes in, so no character is overwritten
        // before it is read.
        std::size_t out = 0;
        for (std::size_t in = 0; in < text.size(); ++in) {
            // A backslash at the very end, or before another letter, is kept as it is. A doubled
            // backslash is no escape of its own: two of them followed by n become one backslash
            // and a line feed.
            if (text[in] == u'\\' && in + 1 < text.size() && text[in + 1] == letter) {
                text[out++] = control;
                ++in;
            } else {
                text[out++] = text[in];
            }
        }
        text.resize(out);
    }
}

// Lists the kinds of argument a printf-style text consumes, in order, so that two texts can be
// compared. "%-*.2f" gives int for the star, then double; "%%" takes nothing. A failure empties
// the list and sets the reason. Positional forms such as "%1$d" end as an unknown conversion,
// because the dollar sign follows the digits of the width.
MuiFormatArgs MuiScanFormat(plat::wstring16_view text) {
    MuiFormatArgs r;
    auto fail = [&](const char* why) {
        r.problem = why;
        r.kinds.clear();
        return r;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'%') continue;
        if (++i >= text.size()) return fail("a '%' ends the text");
        if (text[i] == u'%') continue;
        while (i < text.size() && (text[i] == u'-' || text[i] == u'+' || text[i] == u' ' || text[i] == u'#' ||
                                   text[i] == u'0' || text[i] == u'\''))
            ++i;
        auto number = [&] {
            // A star takes its value from an int argument, so it counts as one ahead of the
            // converted value.
            if (i < text.size() && text[i] == u'*') {
                r.kinds.push_back("int");
                ++i;
                return;
            }
            while (i < text.size() && text[i] >= u'0' && text[i] <= u'9')
                ++i;
        };
        number();
        if (i < text.size() && text[i] == u'.') {
            ++i;
            number();
        }
        std::string length;
        while (i < text.size() && (text[i] == u'h' || text[i] == u'l' || text[i] == u'L' || text[i] == u'z' ||
                                   text[i] == u'j' || text[i] == u't'))
            length += static_cast<char>(text[i++]);
        if (length.size() > 2) return fail("a conversion has too many length letters");
        if (i >= text.size()) return fail("a conversion is incomplete");
        const plat::wchar16 c = text[i];
        std::string kind;
        switch (c) {
        case u'd':
        case u'i':
            kind = "int";
            break;
        case u'u':
        case u'o':
        case u'x':
        case u'X':
            kind = "unsigned";
            break;
        case u'e':
        case u'E':
        case u'f':
        case u'F':
        case u'g':
        case u'G':
        case u'a':
        case u'A':
            kind = "double";
            break;
        case u'p':
            kind = "pointer";
            break;
        case u's':
            // Only the explicit l is accepted, because the meaning of a plain %s in a wide format
            // differs between C libraries.
            if (length != "l") return fail("a wide format names a wide string %ls, not %s");
            kind = "string";
            break;
        case u'c':
            if (length != "l") return fail("a wide format names a wide character %lc, not %c");
            kind = "char";
            break;
        // %n writes through its argument instead of printing it.
        case u'n':
            return fail("%n is never allowed");
        default:
            return fail("a conversion is unknown");
        }
        if (kind == "string" || kind == "char") {
            r.kinds.push_back(kind);
        } else {
            // The length letters are part of the kind, since they change the argument's type:
            // "%ld" gives "lint" and does not match "%d", whereas "%u" and "%x" are both
            // "unsigned" and may replace each other.
            r.kinds.push_back(length + kind);
        }
    }
    return r;
}

bool operator==(const MuiNode& a, const MuiNode& b) {
    // The line is where a reader found the node, not part of what it holds.
    return a.hasAttributes == b.hasAttributes && a.id == b.id && a.val == b.val;
}

namespace {

std::string quoted(plat::wstring16_view id) {
    return "'" + plat::toUtf8(id) + "'";
}

std::string at(std::uint32_t line) {
    return line ? "line " + std::to_string(line) + ": " : std::string();
}

} // namespace

// Takes one node into the map. The base pass creates entries, the other pass only fills in the
// translation of existing ones. A refused node adds a line to problems and leaves the map as it
// was, so the document's other nodes still count.
void MuiStringMap::MuiParseStr(const MuiNode& node, bool basePass,
                               std::map<plat::wstring16, std::uint32_t>& firstLine,
                               std::vector<std::string>& problems) {
    if (!node.hasAttributes) return; // comments and text
    if (!node.id) {
        problems.push_back(at(node.line) + "an element without id is skipped");
        return;
    }
    const plat::wstring16& id = *node.id;
    // firstLine covers a single document, so the same id in a second document is not reported as
    // repeated. A repeat is reported but still processed: in a translation the last acceptable
    // text wins.
    const auto [seen, isNew] = firstLine.emplace(id, node.line);
    if (!isNew)
        problems.push_back(at(node.line) + quoted(id) + " is given again (first at line " +
                           std::to_string(seen->second) + ")");
    const auto it = map_.find(id);
    if (basePass && it != map_.end()) return; // the first English text stays
    if (!basePass && it == map_.end()) {
        problems.push_back(at(node.line) + quoted(id) + " has no English text and is ignored");
        return;
    }
    if (!node.val || node.val->empty()) {
        problems.push_back(at(node.line) + quoted(id) + " has no text");
        return;
    }
    plat::wstring16 val = *node.val;
    // Unescaping comes before the length check, so an escape counts as one character.
    MuiUnescape(val);
    if (val.size() > kMuiMaxText) {
        problems.push_back(at(node.line) + "the text of " + quoted(id) + " is longer than " +
                           std::to_string(kMuiMaxText) + " characters and is refused");
        return;
    }
    if (basePass) {
        map_.emplace(id, Entry{std::move(val), {}});
        return;
    }
    // Pages use texts as wide formats: a translation must take the same arguments as its English text.
    const MuiFormatArgs english = MuiScanFormat(it->second.english);
    const MuiFormatArgs local = MuiScanFormat(val);
    // The order of kinds matters as well as their number: "%ls: %d" translated as "%d: %ls" is
    // refused, because the caller passes its arguments in the English order. An English text that
    // does not scan accepts no translation.
    if (!english.valid() || !local.valid() || english.kinds != local.kinds) {
        const std::string why = !local.valid()     ? local.problem
                                : !english.valid() ? "the English text is no valid format: " + english.problem
                                                   : std::string("other arguments or another order");
        problems.push_back(at(node.line) + "the translation of " + quoted(id) +
                           " does not take the arguments of its English text (" + why +
                           "); the English text stays");
        return;
    }
    it->second.local = std::move(val);
}

void MuiStringMap::apply(const MuiDocument& doc, bool basePass, std::vector<std::string>& problems) {
    if (!doc.ok) return;
    std::map<plat::wstring16, std::uint32_t> firstLine;
    for (const MuiNode& node : doc.nodes)
        MuiParseStr(node, basePass, firstLine, problems);
}

// Searches every entry by its English text. Entries without a translation are passed over, so when
// two ids share an English text, a translation under either of them is found. The pointer refers
// into the map and must not be used after the entry is changed or removed.
const plat::wstring16* MuiStringMap::translate(plat::wstring16_view text) const {
    for (const auto& [id, entry] : map_)
        if (entry.english == text && !entry.local.empty()) return &entry.local;
    return nullptr;
}

// Unlike translate, an exact match without a translation ends the search.
std::optional<plat::wstring16> MuiStringMap::windowText(plat::wstring16_view text) const {
    if (text.empty()) return std::nullopt;
    for (const auto& [id, entry] : map_) {
        if (entry.english == text) {
            if (entry.local.empty()) return std::nullopt;
            return entry.local;
        }
        // A label may add a colon to a known text: "Gain:" matches the entry "Gain" and gets its
        // translation with the colon put back.
        if (!entry.local.empty() && text.size() == entry.english.size() + 1 && text.back() == u':' &&
            text.substr(0, entry.english.size()) == entry.english)
            return entry.local + LVX_W(":");
    }
    return std::nullopt;
}

MuiContext::MuiContext(ResourceFinder finder, MuiXmlReader reader, ProblemSink sink)
    : finder_(std::move(finder)), reader_(std::move(reader)), sink_(std::move(sink)) {}

void MuiContext::report(const std::string& line) {
    problems_.push_back(line);
    // Lines are queued only when there is a sink, so flush has nothing to call it with otherwise.
    if (sink_) pending_.push_back(line);
}

// Must come last in a locked operation: it returns with the lock released, so the caller may not
// touch shared members afterwards. The queue is moved to a local first, which lets the sink call
// back into this object without a deadlock.
void MuiContext::flush(std::unique_lock<std::mutex>& hold) {
    std::vector<std::string> lines = std::move(pending_);
    pending_.clear();
    hold.unlock(); // the sink runs with no lock held
    for (const std::string& line : lines)
        sink_(line);
}

// The caller holds lock_. Problems with single entries are reported, but the result is still true;
// only a document that could not be read gives false.
bool MuiContext::loadXmlLocked(std::span<const std::uint8_t> bytes, bool basePass, std::string_view source) {
    MuiDocument doc = reader_ ? reader_(bytes) : MuiDocument{};
    if (!doc.ok) {
        report("MUI " + std::string(source) + ": " + (doc.error.empty() ? "cannot be read" : doc.error) +
               "; nothing of it is used");
        return false;
    }
    std::vector<std::string> problems;
    map_.apply(doc, basePass, problems);
    for (const std::string& p : problems)
        report("MUI " + std::string(source) + ": " + p);
    return true;
}

bool MuiContext::loadResourceLocked(std::string_view name, bool basePass) {
    const std::span<const std::uint8_t> bytes = finder_ ? finder_(name) : std::span<const std::uint8_t>{};
    // Missing bytes are not reported here, so a language without a resource passes silently, while
    // initLocked reports missing English itself.
    if (bytes.empty()) return false;
    return loadXmlLocked(bytes, basePass, name);
}

void MuiContext::initLocked(MuiLangId langid) {
    if (loaded_) return;
    // Set before loading, so a failed load is not repeated on each translate. Until reset, only
    // the first language asked for counts.
    loaded_ = true;
    langid = MuiEffectiveLanguage(langid);
    if (!loadResourceLocked("EN", true)) report("MUI EN: the English texts are missing");
    const int row = MuiChooseRow(langid);
    if (row < 0) return;
    language_ = MuiLangTable[row].name;
    // active_ turns true only when the translation was read; language_ keeps the chosen name
    // either way.
    active_ = loadResourceLocked(language_, false);
}

// Adds to the map without setting loaded_ or active_, so the first translate or init afterwards
// still loads the resources. English texts added here stay, because a later base pass does not
// replace them.
bool MuiContext::loadXml(std::span<const std::uint8_t> bytes, bool basePass, std::string_view source) {
    std::unique_lock<std::mutex> hold(lock_);
    const bool ok = loadXmlLocked(bytes, basePass, source);
    flush(hold);
    return ok;
}

bool MuiContext::loadResource(std::string_view name, bool basePass) {
    std::unique_lock<std::mutex> hold(lock_);
    const bool ok = loadResourceLocked(name, basePass);
    flush(hold);
    return ok;
}

void MuiContext::init(MuiLangId langid) {
    std::unique_lock<std::mutex> hold(lock_);
    initLocked(langid);
    flush(hold);
}

const plat::wchar16* MuiContext::translate(MuiLangId langid, const plat::wchar16* text) {
    std::unique_lock<std::mutex> hold(lock_);
    initLocked(langid);
    // Looked up before flush, while the lock is still held.
    const plat::wstring16* local = active_ && text ? map_.translate(text) : nullptr;
    flush(hold);
    // Without a translation the caller's own pointer comes back, null included. A translated
    // pointer belongs to the map: reset, or a later load that replaces this text, ends its life.
    return local ? local->c_str() : text;
}

// Does not load anything and does not look at active_: it answers from whatever the map holds, and
// nothing before the first load. The result is a copy, independent of later changes.
std::optional<plat::wstring16> MuiContext::windowText(plat::wstring16_view text) const {
    const std::lock_guard<std::mutex> hold(lock_);
    return map_.windowText(text);
}

// Returns to the state before loading, so the next init or translate loads again and may choose
// another language. Finder, reader and sink are kept; queued lines not yet delivered are dropped.
void MuiContext::reset() {
    const std::lock_guard<std::mutex> hold(lock_);
    map_ = MuiStringMap();
    loaded_ = false;
    active_ = false;
    language_.clear();
    problems_.clear();
    pending_.clear();
}

bool MuiContext::loaded() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return loaded_;
}

bool MuiContext::active() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return active_;
}

std::string MuiContext::language() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return language_;
}

// Returns a copy, because the list may grow once the lock is released.
std::vector<std::string> MuiContext::problems() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return problems_;
}
