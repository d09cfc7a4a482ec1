// Our own reader of the MUI documents: a strict, non-validating reader of the XML they use. It checks the
// whole document (UTF-8, well-formedness) before it gives any node back, and returns the children of the
// first element named "mui" in document order as MSXML's childNodes would: elements with their attributes,
// other nodes without, whitespace-only text left out.
#include "pages/mui/mui_strings.h"

#include <string>

namespace {

// The root has depth 0, so 257 nested levels pass and the next one fails. element() calls itself
// for each child element, and this limit bounds the stack that a deeply nested document can use.
constexpr int kMaxDepth = 256;

// Applied to literal characters in decode() and again to numeric references in reference(), so a
// reference to character 0 is refused just like a raw zero byte.
bool isXmlChar(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

bool isSpace(char32_t c) {
    return c == 0x20 || c == 0x9 || c == 0xA || c == 0xD;
}

bool isNameStart(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || c == U'_' || c == U':' || c >= 0xC0;
}

bool isNameChar(char32_t c) {
    return isNameStart(c) || (c >= U'0' && c <= U'9') || c == U'-' || c == U'.' || c == 0xB7;
}

// Strict UTF-8 (no overlong forms, no surrogates), XML characters only, line ends made LF.
bool decode(std::span<const std::uint8_t> in, std::u32string& out, std::string& error) {
    std::size_t i = 0;
    // The byte order mark is dropped here because document() looks for the XML declaration at the
    // very first character.
    if (in.size() >= 3 && in[0] == 0xEF && in[1] == 0xBB && in[2] == 0xBF) i = 3;
    out.reserve(in.size() - i);
    std::uint32_t line = 1;
    while (i < in.size()) {
        const std::uint8_t b = in[i];
        char32_t c = 0;
        std::size_t n = 0;
        if (b < 0x80) {
            // The lead byte fixes the sequence length. 0x80 to 0xBF are continuation bytes, 0xC0
            // and 0xC1 could only start overlong forms, and bytes above 0xF4 would exceed
            // U+10FFFF, so all of these end in the error branch.
            c = b, n = 1;
        } else if (b >= 0xC2 && b <= 0xDF) {
            c = b & 0x1F, n = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            c = b & 0x0F, n = 3;
        } else if (b >= 0xF0 && b <= 0xF4) {
            c = b & 0x07, n = 4;
        } else {
            error = "line " + std::to_string(line) + ": the text is not UTF-8";
            return false;
        }
        // This must come before the loop below, which reads in[i + k] without a bounds check of
        // its own.
        if (i + n > in.size()) {
            error = "line " + std::to_string(line) + ": the text ends inside a UTF-8 sequence";
            return false;
        }
        for (std::size_t k = 1; k < n; ++k) {
            if ((in[i + k] & 0xC0) != 0x80) {
                error = "line " + std::to_string(line) + ": the text is not UTF-8";
                return false;
            }
            // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends
            // as 0x20AC.
            c = (c << 6) | (in[i + k] & 0x3F);
        }
        // The lead byte alone cannot exclude these: E0 80 80 has a valid shape but is an overlong
        // zero, ED A0 80 is the surrogate D800, and F4 90 80 80 is 0x110000.
        if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
            (c >= 0xD800 && c <= 0xDFFF)) {
            error = "line " + std::to_string(line) + ": the text is not UTF-8";
            return false;
        }
        if (!isXmlChar(c)) {
            error = "line " + std::to_string(line) + ": a control character is not allowed in XML";
            return false;
        }
        i += n;
        // CR LF and a lone CR both become one LF, so the parser and its line counts need to know
        // only LF.
        if (c == 0xD) {
            if (i < in.size() && in[i] == 0xA) ++i;
            c = 0xA;
        }
        if (c == 0xA) ++line;
        out.push_back(c);
    }
    return true;
}

// Characters above U+FFFF become a surrogate pair: U+1F600 less 0x10000 is 0xF600, which gives
// 0xD83D and 0xDE00. The input must hold no surrogates itself; decode() and reference() both
// refuse them.
plat::wstring16 toUtf16(std::u32string_view s) {
    plat::wstring16 w;
    w.reserve(s.size());
    for (char32_t c : s) {
        if (c >= 0x10000) {
            c -= 0x10000;
            w.push_back(static_cast<plat::wchar16>(0xD800 + (c >> 10)));
            w.push_back(static_cast<plat::wchar16>(0xDC00 + (c & 0x3FF)));
        } else {
            w.push_back(static_cast<plat::wchar16>(c));
        }
    }
    return w;
}

// Thrown by Reader::fail() and caught in Reader::run(), so a parse error never leaves this file as
// an exception.
struct ParseError {
    std::string text;
};

// Recursive descent over the decoded text. Each parsing method expects p_ at the start of its
// construct and leaves it just behind; on an error it throws through fail(). An object serves one
// run(), because position, found_ and nodes_ are not reset.
class Reader {
  public:
    explicit Reader(std::u32string text) : s_(std::move(text)) {}

    // nodes_ is handed over only after the whole document has parsed and a mui element was seen.
    // An error after the mui element therefore still yields no nodes.
    MuiDocument run() {
        MuiDocument doc;
        try {
            document();
        } catch (const ParseError& e) {
            doc.error = e.text;
            return doc;
        }
        if (!found_) {
            doc.error = "there is no element named mui";
            return doc;
        }
        doc.ok = true;
        doc.nodes = std::move(nodes_);
        return doc;
    }

  private:
    [[noreturn]] void fail(const std::string& what) {
        throw ParseError{"line " + std::to_string(lineOf(p_)) + ": " + what};
    }

    std::uint32_t lineOf(std::size_t pos) {
        if (pos < linePos_) linePos_ = 0, line_ = 1;
        for (; linePos_ < pos && linePos_ < s_.size(); ++linePos_)
            if (s_[linePos_] == U'\n') ++line_;
        return line_;
    }

    bool atEnd() const { return p_ >= s_.size(); }
    // compare() shortens the range at the end of the text, so a remainder shorter than `t` just
    // does not match. p_ may equal the size but must not exceed it, or compare() throws.
    bool startsWith(std::u32string_view t) const { return s_.compare(p_, t.size(), t) == 0; }
    bool skipSpace() {
        const std::size_t from = p_;
        while (!atEnd() && isSpace(s_[p_]))
            ++p_;
        return p_ != from;
    }
    void expect(char32_t c, const char* what) {
        if (atEnd() || s_[p_] != c) fail(what);
        ++p_;
    }

    std::u32string name() {
        if (atEnd() || !isNameStart(s_[p_])) fail("a name is expected");
        const std::size_t from = p_;
        while (!atEnd() && isNameChar(s_[p_]))
            ++p_;
        return s_.substr(from, p_ - from);
    }

    // After '&': an entity or character reference, up to and with its ';'.
    char32_t reference() {
        const std::size_t semi = s_.find(U';', p_);
        // The length limit stops a stray '&' from pairing with a ';' far away in the text. Twelve
        // characters between the two are still accepted.
        if (semi == std::u32string::npos || semi - p_ > 12) fail("a reference is not closed by ';'");
        const std::u32string ref = s_.substr(p_, semi - p_);
        p_ = semi + 1;
        if (ref == U"amp") return U'&';
        if (ref == U"lt") return U'<';
        if (ref == U"gt") return U'>';
        if (ref == U"quot") return U'"';
        if (ref == U"apos") return U'\'';
        if (ref.size() >= 2 && ref[0] == U'#') {
            // Only a lower-case 'x' marks a hexadecimal reference, as XML requires; with 'X' the
            // digit check below fails.
            const bool hex = ref[1] == U'x';
            std::size_t k = hex ? 2 : 1;
            if (k >= ref.size()) fail("a character reference has no digits");
            char32_t v = 0;
            for (; k < ref.size(); ++k) {
                const char32_t d = ref[k];
                int digit = -1;
                if (d >= U'0' && d <= U'9')
                    digit = static_cast<int>(d - U'0');
                else if (hex && d >= U'a' && d <= U'f')
                    digit = static_cast<int>(d - U'a' + 10);
                else if (hex && d >= U'A' && d <= U'F')
                    digit = static_cast<int>(d - U'A' + 10);
                if (digit < 0) fail("a character reference has a wrong digit");
                v = v * (hex ? 16 : 10) + static_cast<char32_t>(digit);
                // Tested after every digit, so v is at most 0x10FFFF before the next
                // multiplication and cannot overflow 32 bits however many digits follow.
                if (v > 0x10FFFF) fail("a character reference is out of range");
            }
            if (!isXmlChar(v)) fail("a character reference names no XML character");
            return v;
        }
        fail("an unknown entity is referenced");
    }

    void comment() { // at "<!--"
        p_ += 4;
        const std::size_t end = s_.find(U"--", p_);
        if (end == std::u32string::npos) fail("a comment is not closed");
        // XML forbids "--" inside a comment, so the first one found has to belong to the closing
        // "-->".
        if (end + 2 >= s_.size() || s_[end + 2] != U'>') fail("a comment holds \"--\"");
        p_ = end + 3;
    }

    void instruction() { // at "<?", not the declaration
        p_ += 2;
        const std::u32string target = name();
        // Setting bit 0x20 folds ASCII case, so "XML" is caught as well. A longer target such as
        // "xml-stylesheet" passes.
        if (target.size() == 3 && (target[0] | 0x20) == U'x' && (target[1] | 0x20) == U'm' &&
            (target[2] | 0x20) == U'l')
            fail("an XML declaration stands elsewhere than at the start");
        // The target must be followed by white space or directly by "?>". The position stays
        // before "?>", so the search below finds it in both cases.
        if (!startsWith(U"?>") && !skipSpace()) fail("a processing instruction is malformed");
        const std::size_t end = s_.find(U"?>", p_);
        if (end == std::u32string::npos) fail("a processing instruction is not closed");
        p_ = end + 2;
    }

    void declaration() { // at "<?xml "
        p_ += 5;
        const std::size_t end = s_.find(U"?>", p_);
        if (end == std::u32string::npos) fail("the XML declaration is not closed");
        const std::u32string decl = s_.substr(p_, end - p_);
        const std::size_t enc = decl.find(U"encoding");
        if (enc != std::u32string::npos) {
            const std::size_t q = decl.find_first_of(U"\"'", enc);
            // Without an opening quote q is npos, and passing it on avoids indexing `decl` with
            // it; the one check below then covers a missing opening or closing quote.
            const std::size_t q2 = q == std::u32string::npos ? q : decl.find(decl[q], q + 1);
            if (q2 == std::u32string::npos) fail("the encoding of the XML declaration is malformed");
            std::u32string e = decl.substr(q + 1, q2 - q - 1);
            for (char32_t& c : e)
                c = (c >= U'A' && c <= U'Z') ? c + 32 : c;
            // The bytes were already decoded as UTF-8, so a declaration naming another encoding
            // contradicts how they were read. A declaration without an encoding is accepted.
            if (e != U"utf-8" && e != U"utf8") fail("the document is not declared UTF-8");
        }
        p_ = end + 2;
    }

    // Skips white space, comments and processing instructions around the root element. None of
    // them become nodes, since they lie outside the mui element.
    void misc() {
        for (;;) {
            skipSpace();
            if (startsWith(U"<!--"))
                comment();
            else if (startsWith(U"<?"))
                instruction();
            else
                return;
        }
    }

    void document() {
        // The character after "<?xml" tells the declaration from an instruction such as
        // "<?xml-stylesheet", which is left to misc().
        if (startsWith(U"<?xml") && p_ + 5 < s_.size() && (isSpace(s_[p_ + 5]) || s_[p_ + 5] == U'?'))
            declaration();
        misc();
        if (startsWith(U"<!DOCTYPE")) fail("a document type declaration is not supported");
        if (atEnd() || s_[p_] != U'<' || startsWith(U"</") || startsWith(U"<!"))
            fail("there is no root element");
        element(0, false);
        misc();
        if (!atEnd()) fail("there is content after the root element");
    }

    // Reads one element with all its content. `collect` is true only for direct children of the
    // chosen mui element; deeper descendants are still checked for well-formedness but give no
    // nodes.
    void element(int depth, bool collect) {
        if (depth > kMaxDepth) fail("elements are nested too deeply");
        const std::uint32_t line = lineOf(p_);
        ++p_; // '<'
        const std::u32string tag = name();
        MuiNode node;
        node.hasAttributes = true;
        node.line = line;
        std::vector<std::u32string> seen;
        for (;;) {
            const bool spaced = skipSpace();
            if (atEnd()) fail("a start tag is not closed");
            if (s_[p_] == U'>' || startsWith(U"/>")) break;
            // White space is required before each attribute but not before '>' or "/>", which is
            // why the end of the tag is tested first.
            if (!spaced) fail("attributes must be separated by white space");
            const std::u32string attr = name();
            for (const auto& a : seen)
                if (a == attr) fail("an attribute is given twice");
            seen.push_back(attr);
            skipSpace();
            expect(U'=', "an attribute lacks '='");
            skipSpace();
            if (atEnd() || (s_[p_] != U'"' && s_[p_] != U'\'')) fail("an attribute value is not quoted");
            const char32_t quote = s_[p_++];
            std::u32string value;
            for (;;) {
                if (atEnd()) fail("an attribute value is not closed");
                const char32_t c = s_[p_++];
                if (c == quote) break;
                if (c == U'<') fail("an attribute value holds '<'");
                if (c == U'&')
                    value.push_back(reference());
                else
                    value.push_back(isSpace(c) ? U' ' : c); // literal white space reads as a space
            }
            if (attr == U"id")
                node.id = toUtf16(value);
            else if (attr == U"val")
                node.val = toUtf16(value);
        }
        // Added before the content is read, which keeps the nodes in document order.
        if (collect) nodes_.push_back(node);
        // Only the first mui element in document order becomes the target, at whatever depth it
        // stands. A mui element nested in it is an ordinary child.
        const bool target = !found_ && tag == U"mui";
        if (target) found_ = true;
        // An empty mui element returns here with found_ already set, so the document is read
        // successfully with no nodes.
        if (startsWith(U"/>")) {
            p_ += 2;
            return;
        }
        ++p_; // '>'
        for (;;) {
            if (atEnd()) fail("an element is not closed");
            if (startsWith(U"</")) {
                p_ += 2;
                if (name() != tag) fail("an end tag does not match its start tag");
                skipSpace();
                expect(U'>', "an end tag is not closed");
                return;
            }
            // The order of these tests matters: comments and CDATA sections also begin with "<!",
            // and all markup begins with '<', so the specific prefixes come first.
            if (startsWith(U"<!--")) {
                comment();
                // The line is taken after the node has been read, so a comment over several lines
                // reports its last line, whereas an element reports the line of its '<'.
                if (target) nodes_.push_back(MuiNode{false, {}, {}, lineOf(p_)});
            } else if (startsWith(U"<![CDATA[")) {
                const std::size_t end = s_.find(U"]]>", p_ + 9);
                if (end == std::u32string::npos) fail("a CDATA section is not closed");
                p_ = end + 3;
                if (target) nodes_.push_back(MuiNode{false, {}, {}, lineOf(p_)});
            } else if (startsWith(U"<?")) {
                instruction();
                if (target) nodes_.push_back(MuiNode{false, {}, {}, lineOf(p_)});
            } else if (startsWith(U"<!")) {
                fail("a declaration stands inside an element");
            } else if (s_[p_] == U'<') {
                // Passing `target` on makes only the children of the mui element collect
                // themselves.
                element(depth + 1, target);
            } else {
                // One run of text up to the next '<' gives at most one node. Its characters are
                // not kept, only whether it holds more than white space.
                bool blank = true;
                while (!atEnd() && s_[p_] != U'<') {
                    if (startsWith(U"]]>")) fail("text holds \"]]>\"");
                    const char32_t c = s_[p_++];
                    if (c == U'&') {
                        reference();
                        // A reference counts as content even when it stands for a space.
                        blank = false;
                    } else if (!isSpace(c)) {
                        blank = false;
                    }
                }
                if (target && !blank) nodes_.push_back(MuiNode{false, {}, {}, lineOf(p_)});
            }
        }
    }

    std::u32string s_;
    // Index into s_ in characters, not in bytes of the original document.
    std::size_t p_ = 0;
    // Where lineOf() stopped counting; line_ is the line number at that position.
    std::size_t linePos_ = 0;
    std::uint32_t line_ = 1;
    bool found_ = false;
    std::vector<MuiNode> nodes_;
};

} // namespace

// Decoding comes first and covers all bytes, so an encoding error anywhere is reported before any
// syntax error. On failure `doc` carries only the error text.
MuiDocument MuiReadXml(std::span<const std::uint8_t> bytes) {
    std::u32string text;
    MuiDocument doc;
    if (!decode(bytes, text, doc.error)) return doc;
    return Reader(std::move(text)).run();
}
