// Localisation of the property pages: the string map (id -> {English text, localised text}), the language
// table, the two load passes and the lookups by English text. Portable: the module feeds it the "MUI"
// resources read through MSXML (pages/mui_win/), tests feed it the same files through our own reader.
#pragma once

#include "platform/text.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using MuiLangId = std::uint16_t;

// Longest text an entry may hold: a control's text is read into 4096 characters and a message is formatted
// into as many, so a longer text could never be shown whole.
constexpr std::size_t kMuiMaxText = 4095;

struct MuiLangRow {
    MuiLangId langid;
    const char* name;
};
constexpr std::size_t kMuiLangRows = 60;
extern const MuiLangRow MuiLangTable[kMuiLangRows];

// The resources the module carries, the base "EN" first.
constexpr std::size_t kMuiResourceCount = 20;
extern const char* const MuiResourceNames[kMuiResourceCount];

// The language a page's LANGID stands for: a neutral one (primary id 0: 0, LOCALE_USER_DEFAULT's 0x0400,
// LOCALE_SYSTEM_DEFAULT's 0x0800, ...) means the user's UI language, read through the platform layer.
MuiLangId MuiEffectiveLanguage(MuiLangId langid);

// The table row for a language: the first row with exactly that id, else the first with its primary id
// (the low ten bits); -1 when none.
int MuiChooseRow(MuiLangId langid);

// Replaces the two-character escapes backslash-r, backslash-n and backslash-t with CR, LF and tab.
void MuiUnescape(plat::wstring16& text);

// The printf arguments a wide format text consumes, one kind per argument in order (a '*' width or precision
// is an "int" of its own). `problem` is set when the text cannot be used as a wide format: an incomplete or
// unknown conversion, %n, or a narrow %s / %c / %S / %C (wide strings are "%ls", wide characters "%lc").
struct MuiFormatArgs {
    std::vector<std::string> kinds;
    std::string problem;
    bool valid() const { return problem.empty(); }
};
MuiFormatArgs MuiScanFormat(plat::wstring16_view text);

// One child node of the mui element, as a reader found it.
struct MuiNode {
    bool hasAttributes = false; // elements; comments and text have none
    std::optional<plat::wstring16> id, val;
    std::uint32_t line = 0; // 1-based; 0 when the reader does not know
};
bool operator==(const MuiNode& a, const MuiNode& b);

// A document as a reader returns it: ok when the mui element was found and its children read. A reader
// that fails returns no nodes, so a broken document changes nothing.
struct MuiDocument {
    bool ok = false;
    std::string error;
    std::vector<MuiNode> nodes;
};
using MuiXmlReader = std::function<MuiDocument(std::span<const std::uint8_t>)>;

// Our own reader of the restricted XML the resources use (UTF-8, comments, processing instructions, CDATA,
// the five entities and character references; no document type declaration).
MuiDocument MuiReadXml(std::span<const std::uint8_t> bytes);

class MuiStringMap {
  public:
    struct Entry {
        plat::wstring16 english, local;
        bool operator==(const Entry&) const = default;
    };
    // Ordered by UTF-16 code units.
    using Map = std::map<plat::wstring16, Entry>;

    const Map& entries() const { return map_; }
    bool empty() const { return map_.empty(); }

    // One child node of a document. The base pass enters new ids with a non-empty text; the language pass
    // sets the localised text of ids the base holds. A text that is too long, or a translation whose format
    // arguments differ from its English text's, is refused and the English text stays. Each refusal and
    // each oddity (an element without id or text, an id given twice, an id the base lacks) adds a line to
    // `problems`; `firstLine` remembers the ids seen in this document.
    void MuiParseStr(const MuiNode& node, bool basePass, std::map<plat::wstring16, std::uint32_t>& firstLine,
                     std::vector<std::string>& problems);
    // Every node of a document read successfully.
    void apply(const MuiDocument& doc, bool basePass, std::vector<std::string>& problems);

    // The localised text of the first entry, in key order, whose English text is `text` and whose localised
    // text is not empty; nullptr when none.
    const plat::wstring16* translate(plat::wstring16_view text) const;
    // The new text of a control whose text is `text`: the first entry whose English text equals it decides
    // (nothing when its localised text is empty); else the first entry whose English text followed by ":"
    // equals it and whose localised text is not empty gives that text followed by ":".
    std::optional<plat::wstring16> windowText(plat::wstring16_view text) const;

  private:
    Map map_;
};

// The process-wide state: the map and the loaded and translation-active flags, filled once by init(). Calls
// are serialised, so property frames on two threads may make the first call at the same time; the map is
// not changed after init() unless loadResource or loadXml is called again.
class MuiContext {
  public:
    // Bytes of the "MUI" resource of a name (empty when missing).
    using ResourceFinder = std::function<std::span<const std::uint8_t>(std::string_view name)>;
    using ProblemSink = std::function<void(const std::string&)>;

    MuiContext(ResourceFinder finder, MuiXmlReader reader, ProblemSink sink = {});

    // MuiInit: once per context; the base pass of "EN", then the language pass of the chosen row.
    void init(MuiLangId langid);
    // MuiLoadResource and MuiLoadXml: false when the resource is missing or empty, or the reader fails.
    bool loadResource(std::string_view name, bool basePass);
    bool loadXml(std::span<const std::uint8_t> bytes, bool basePass, std::string_view source);
    // MuiTranslate: init, then the localised text while translation is active, else `text` itself.
    const plat::wchar16* translate(MuiLangId langid, const plat::wchar16* text);
    // The new text of a window (MuiStringMap::windowText), whether or not translation is active.
    std::optional<plat::wstring16> windowText(plat::wstring16_view text) const;

    // Forgets what init loaded, so that the next init loads again (a test shows the pages in every language
    // in one process). The texts translate() handed out before are gone.
    void reset();

    bool loaded() const;
    bool active() const;
    // What init loaded (read once init has returned).
    const MuiStringMap& map() const { return map_; }
    // The resource chosen by init (empty when none) and every problem met while loading.
    std::string language() const;
    std::vector<std::string> problems() const;

  private:
    void report(const std::string& line);
    // Hands the lines reported so far to the sink, after unlocking.
    void flush(std::unique_lock<std::mutex>& hold);
    bool loadXmlLocked(std::span<const std::uint8_t> bytes, bool basePass, std::string_view source);
    bool loadResourceLocked(std::string_view name, bool basePass);
    void initLocked(MuiLangId langid);

    mutable std::mutex lock_;
    ResourceFinder finder_;
    MuiXmlReader reader_;
    ProblemSink sink_;
    MuiStringMap map_;
    bool loaded_ = false;
    bool active_ = false;
    std::string language_;
    std::vector<std::string> problems_;
    std::vector<std::string> pending_;
};
