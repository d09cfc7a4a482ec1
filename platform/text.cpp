/*
 * Converts text between UTF-8 and UTF-16 by hand and gives length, copy and compare for 16-bit
 * strings. The functions share no state. Both converters go through one code point at a time and
 * put U+FFFD where the input is ill-formed, so bad text changes the result but does not stop the
 * conversion.
 */
#include "platform/text.h"

#include <algorithm>

namespace plat {

wstring16 toWide(std::string_view s) {
    wstring16 out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        char32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            len = 0;
        }
        // Tests that the whole sequence fits before a following byte is read; a stray continuation
        // byte has len 0 and fails here too.
        bool ok = len > 0 && i + len <= s.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // A bad sequence uses up one byte only, so decoding picks up again at the very next one:
        // E2 82 41 gives U+FFFD, U+FFFD, 'A'.
        if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            cp = 0xFFFD;
            len = 1;
        }
        // Above U+FFFF a surrogate pair is needed: U+1F600 leaves 0xF600, which splits into D83D
        // and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<wchar16>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<wchar16>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<wchar16>(cp));
        }
        i += len;
    }
    return out;
}

std::string toUtf8(wstring16_view w) {
    std::string out;
    out.reserve(w.size());
    for (std::size_t i = 0; i < w.size(); ++i) {
        char32_t cp = static_cast<char16_t>(w[i]);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < w.size()) {
            const char32_t lo = static_cast<char16_t>(w[i + 1]);
            // Without a low surrogate behind it, `i` stays put and the next unit is decoded on its
            // own.
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                ++i;
            }
        }
        // What is still a surrogate here had no partner.
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            // U+20AC becomes E2 82 AC.
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::size_t wideLength(const wchar16* s, std::size_t max) {
    // `max` is tested before `s[n]`, so a full buffer without a terminator gives `max` and is not
    // read past its end.
    std::size_t n = 0;
    while (n < max && s[n] != 0) ++n;
    return n;
}

std::size_t wideCopy(wchar16* dst, std::size_t cap, wstring16_view src) {
    // With no room even for the terminator nothing is written; `cap - 1` would wrap round below.
    if (cap == 0) return 0;
    const std::size_t n = std::min(cap - 1, src.size());
    std::copy_n(src.data(), n, dst);
    dst[n] = 0;
    return n;
}

bool wideEqualsNoCase(wstring16_view a, wstring16_view b) {
    if (a.size() != b.size()) return false;
    auto low = [](wchar16 c) { return (c >= 'A' && c <= 'Z') ? static_cast<wchar16>(c + 32) : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (low(a[i]) != low(b[i])) return false;
    return true;
}

} // namespace plat
