/*
 * Converts between exposure times in microseconds, trackbar positions and text in milliseconds.
 * ExposureScale fixes its two ends in the constructor, and ToPosition and ToTime then rely on
 * them. Typed text passes through DecimalLength, which checks its form, then from_chars for the
 * value, then TimeOfNumber for the camera's range. ParsePageNumber itself knows no unit, so other
 * pages can share it.
 */
#include "pages/model/exposure_model.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace pages {

double CubeRoot(double x) {
    return std::pow(x, 0.3333333333333333);
}

ExposureScale::ExposureScale(std::uint32_t minimumUs, std::uint32_t maximumUs)
    : minimum(minimumUs), maximum(maximumUs) {
    // Whole milliseconds only: a maximum of 1500900 gives 1500, and ToTime still returns the full
    // 1500900 at that position.
    top = static_cast<int>(std::trunc(static_cast<double>(maximumUs) / 1000.0));
    const double mx = static_cast<double>(maximumUs);
    // The first whole position above the minimum's exact place on the curve: for 100 .. 1000000 us
    // the root is 46415.9, so bottom is 47 and top 1000. The product is formed in doubles because
    // it can exceed 64 bits.
    const double low = std::trunc(CubeRoot(static_cast<double>(minimumUs) * mx * mx) / 1000.0 + 1.0);
    // With min close to max the lifted lower end passes the top; the trackbar then has one position.
    bottom = low > static_cast<double>(top) ? top : static_cast<int>(low);
}

int ExposureScale::ToPosition(std::uint32_t us) const {
    // A maximum below one millisecond makes top 0, which would be a divisor below.
    if (top <= 0) return bottom;
    const double h = static_cast<double>(top);
    // With a maximum of 1000000, 200000 us is 0.2 of the range, its root 0.5848 and its position
    // 584. ToTime(584) gives 199176, so a round trip does not restore the time.
    const double p = std::trunc(CubeRoot(static_cast<double>(us) / (h * 1000.0)) * h);
    if (p < bottom) return bottom;
    if (p > top) return top;
    return static_cast<int>(p);
}

std::uint32_t ExposureScale::ToTime(int position) const {
    // Tested before the top so that a collapsed scale, where bottom equals top, answers the
    // minimum.
    if (position <= bottom || top <= 0 || bottom >= top) return minimum;
    if (position >= top) return maximum;
    const double r = static_cast<double>(position) / static_cast<double>(top);
    const double t = std::trunc(r * r * r * static_cast<double>(top) * 1000.0);
    if (t < minimum) return minimum;
    if (t > maximum) return maximum;
    return static_cast<std::uint32_t>(t);
}

int ExpoTimeToSliderPos(std::uint32_t us, std::uint32_t minimumUs, std::uint32_t maximumUs) {
    return ExposureScale(minimumUs, maximumUs).ToPosition(us);
}

int BlackLevelMaximum(std::uint32_t maxBitDepth, bool highBitDepthOn) {
    if (maxBitDepth < 9 || !highBitDepthOn) return 31;
    // The cases are 31 shifted left by 2, 4 and 6 bits; the default is the shift by 8.
    switch (maxBitDepth) {
    case 10:
        return 124;
    case 12:
        return 496;
    case 14:
        return 1984;
    default:
        return 7936;
    }
}

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Length of the decimal number at the start of `s` (sign, digits, one full stop, exponent), 0 when none.
std::size_t DecimalLength(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && IsDigit(s[i]))
        ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && IsDigit(s[i]))
            ++i, ++digits;
    }
    // One digit on either side of the full stop is enough: "5." and ".5" pass, "." and "-" do not.
    if (digits == 0) return 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        const std::size_t expStart = j;
        while (j < s.size() && IsDigit(s[j]))
            ++j;
        // An "e" without digits after it is left out, so "1e" measures 1 and ParsePageNumber
        // refuses it for the leftover character.
        if (j > expStart) i = j;
    }
    return i;
}

// The power of ten of the first non-zero digit of an unsigned decimal number (DecimalLength's form):
// 2 for "123", -1 for "0.5", 400 for "1e400". Saturates far beyond any double.
long LeadingDigitExponent(std::string_view s) {
    std::size_t i = 0;
    long lead = 0;
    bool found = false;
    // Counts the digits after the first non-zero one, which is that digit's power of ten: "0123"
    // gives 2.
    long intDigits = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
        if (found) {
            ++intDigits;
        } else if (s[i] != '0') {
            found = true;
        }
    }
    lead = intDigits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        long position = 0;
        for (; i < s.size() && IsDigit(s[i]); ++i) {
            ++position;
            // The fraction matters only when the integer part had no non-zero digit: "0.05" finds
            // its 5 at position 2, giving -2.
            if (!found && s[i] != '0') {
                found = true;
                lead = -position;
            }
        }
    }
    long exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        const bool negative = i < s.size() && s[i] == '-';
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        // Stops growing once it reaches 100000, so a long row of exponent digits cannot overflow;
        // the remaining digits are still stepped over.
        for (; i < s.size() && IsDigit(s[i]); ++i)
            exponent = exponent < 100000 ? exponent * 10 + (s[i] - '0') : exponent;
        if (negative) exponent = -exponent;
    }
    return lead + exponent;
}

} // namespace

// Only a text without characters is Empty; blanks alone are Invalid. The value is written only
// when the result is Ok.
NumberTextStatus ParsePageNumber(std::string_view text, double* value) {
    if (text.empty()) return NumberTextStatus::Empty;
    std::size_t start = 0;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t'))
        ++start;
    std::string_view rest = text.substr(start);
    // Checked before from_chars, which by itself would accept "inf" and "nan" and would stop at a
    // trailing character without an error.
    const std::size_t len = DecimalLength(rest);
    if (len == 0 || len != rest.size()) return NumberTextStatus::Invalid;
    bool negative = false;
    // from_chars takes no leading plus, so either sign is removed here and applied again at the
    // end.
    if (rest[0] == '+' || rest[0] == '-') {
        negative = rest[0] == '-';
        rest.remove_prefix(1);
    }
    double number = 0;
    const auto [end, ec] =
        std::from_chars(rest.data(), rest.data() + rest.size(), number, std::chars_format::general);
    if (end != rest.data() + rest.size()) return NumberTextStatus::Invalid;
    // Too large for a double: certainly outside any range. Too small: rounds to 0. (from_chars leaves the
    // value alone in both cases, so the magnitude is told from the text.)
    if (ec == std::errc::result_out_of_range) {
        // "1e400" has the exponent 400 and becomes infinity, which the isfinite tests of the
        // callers turn into OutOfRange; "1e-400" becomes 0.
        number = LeadingDigitExponent(rest) >= 0 ? HUGE_VAL : 0.0;
    } else if (ec != std::errc()) {
        return NumberTextStatus::Invalid;
    }
    *value = negative ? -number : number;
    return NumberTextStatus::Ok;
}

NumberTextStatus ParsePageNumber(std::u16string_view text, double* value) {
    std::string narrow;
    narrow.reserve(text.size());
    for (const char16_t c : text) {
        // Refused before narrowing, since the cast could turn a foreign character into a digit:
        // 0x0135 would become '5'.
        if (c == 0 || c > 0x7e) return text.empty() ? NumberTextStatus::Empty : NumberTextStatus::Invalid;
        narrow.push_back(static_cast<char>(c));
    }
    return ParsePageNumber(std::string_view(narrow), value);
}

namespace {

TimeInput TimeOfNumber(NumberTextStatus status, double ms, std::uint32_t minimumUs, std::uint32_t maximumUs) {
    if (status == NumberTextStatus::Empty) return {TimeInputStatus::Empty, 0};
    if (status == NumberTextStatus::Invalid) return {TimeInputStatus::Invalid, 0};
    // 12.3456 ms is 12345.6 us and becomes 12345. The limits are compared as doubles because a
    // value outside uint32 must not reach the cast.
    const double us = std::trunc(ms * 1000.0);
    if (!std::isfinite(us) || us < static_cast<double>(minimumUs) || us > static_cast<double>(maximumUs))
        return {TimeInputStatus::OutOfRange, 0};
    return {TimeInputStatus::Ok, static_cast<std::uint32_t>(us)};
}

} // namespace

TimeInput ParseExposureMs(std::string_view text, std::uint32_t minimumUs, std::uint32_t maximumUs) {
    double ms = 0;
    const NumberTextStatus status = ParsePageNumber(text, &ms);
    return TimeOfNumber(status, ms, minimumUs, maximumUs);
}

TimeInput ParseExposureMs(std::u16string_view text, std::uint32_t minimumUs, std::uint32_t maximumUs) {
    double ms = 0;
    const NumberTextStatus status = ParsePageNumber(text, &ms);
    return TimeOfNumber(status, ms, minimumUs, maximumUs);
}

std::uint32_t StepExposureTime(std::uint32_t us, long long delta, std::uint32_t minimumUs,
                               std::uint32_t maximumUs) {
    // Signed 64-bit arithmetic keeps a step past either end from wrapping: 500 moved by -1000 is
    // -500 and gives the minimum.
    const long long moved = static_cast<long long>(us) + delta;
    // With an inverted range the minimum wins.
    if (moved > static_cast<long long>(maximumUs)) return maximumUs < minimumUs ? minimumUs : maximumUs;
    if (moved < static_cast<long long>(minimumUs)) return minimumUs;
    return static_cast<std::uint32_t>(moved);
}

std::string FormatMs(std::uint32_t us) {
    // Integer arithmetic keeps the result exact and free of the locale's decimal sign. The padding
    // matters for small values: 5 us gives "0.005".
    char buf[24];
    std::snprintf(buf, sizeof buf, "%u.%03u", static_cast<unsigned>(us / 1000),
                  static_cast<unsigned>(us % 1000));
    return buf;
}

std::string FormatRatio2(double value, double divisor) {
    if (divisor == 0) divisor = 1;
    char buf[64];
    // A result too long for the buffer, such as 1e100 written out in full, makes to_chars fail and
    // gives "0.00".
    const auto r = std::to_chars(buf, buf + sizeof buf, value / divisor, std::chars_format::fixed, 2);
    if (r.ec != std::errc()) return "0.00";
    return std::string(buf, r.ptr);
}

} // namespace pages
