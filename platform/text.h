// 16-bit text: every wide string inside a laid-out, stored, exported or device record is UTF-16. On Windows
// that is wchar_t; elsewhere char16_t. Helpers convert between it and UTF-8 and bound every copy.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plat {

#ifdef _WIN32
using wchar16 = wchar_t;
#define LVX_W(s) L##s
#else
using wchar16 = char16_t;
#define LVX_W(s) u##s
#endif
static_assert(sizeof(wchar16) == 2);

using wstring16 = std::basic_string<wchar16>;
using wstring16_view = std::basic_string_view<wchar16>;

// UTF-8 <-> UTF-16. Ill-formed input becomes U+FFFD; nothing throws but allocation.
wstring16 toWide(std::string_view utf8);
std::string toUtf8(wstring16_view wide);

// Length of a terminated 16-bit string, looking at no more than `max` characters.
std::size_t wideLength(const wchar16* s, std::size_t max);

// Copies at most `cap - 1` characters and always terminates (cap > 0). Returns the characters copied.
std::size_t wideCopy(wchar16* dst, std::size_t cap, wstring16_view src);

// Plain ASCII case-insensitive comparison of two 16-bit strings.
bool wideEqualsNoCase(wstring16_view a, wstring16_view b);

} // namespace plat
