// What the exposure page computes without a window: the cube-root trackbar scale in milliseconds, the
// black-level range, and the reading and writing of exposure times typed in milliseconds.
//
// Decimal separator: the pages read and write numbers with a full stop as the decimal separator, whatever
// the user's locale, so that a value looks the same in every language and a typed "12,5" is refused as
// invalid rather than read as 12. Parsing and formatting here never consult the C or C++ locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pages {

// The exposure trackbar: positions `bottom` .. `top` (milliseconds on a cube-root curve) for times
// `minimum` .. `maximum` in microseconds. An empty or inverted range (maximum below one millisecond, or
// minimum not below maximum) gives a trackbar whose positions all stand for the minimum time.
struct ExposureScale {
    std::uint32_t minimum = 0;
    std::uint32_t maximum = 0;
    int bottom = 0; // P_min
    int top = 0;    // H

    ExposureScale(std::uint32_t minimumUs, std::uint32_t maximumUs);
    // The position of a time, within bottom .. top.
    int ToPosition(std::uint32_t us) const;
    // The time of a position: exactly the minimum at the bottom, exactly the maximum at the top.
    std::uint32_t ToTime(int position) const;
};

// x raised to the power 0.3333333333333333 (an exact cube such as 10^9 gives a value just below 1000).
double CubeRoot(double x);
// The trackbar position of a time for a camera range (as ExposureScale::ToPosition).
int ExpoTimeToSliderPos(std::uint32_t us, std::uint32_t minimumUs, std::uint32_t maximumUs);

// Upper end of the black-level trackbar: 31, or 31 shifted left by (depth - 8) when the camera has more than
// 8 bits (maxBitDepth >= 9) and its high-bit-depth option is on; depths other than 10, 12 and 14 give 7936.
int BlackLevelMaximum(std::uint32_t maxBitDepth, bool highBitDepthOn);

// A decimal number typed into a page: leading blanks, an optional sign, decimal digits with at most one full
// stop and an optional decimal exponent, and nothing after. "inf", "nan", hex forms and a comma are invalid.
// A magnitude beyond a double reads as infinity (so that it lands out of every range), one below the
// smallest double as 0.
enum class NumberTextStatus { Ok, Empty, Invalid };
NumberTextStatus ParsePageNumber(std::string_view text, double* value);
// The same for a wide text as an edit box holds it: any character outside ASCII makes it invalid.
NumberTextStatus ParsePageNumber(std::u16string_view text, double* value);

enum class TimeInputStatus { Ok, Empty, Invalid, OutOfRange };
struct TimeInput {
    TimeInputStatus status = TimeInputStatus::Empty;
    std::uint32_t us = 0; // valid when status is Ok
};
// Reads a time typed in milliseconds (ParsePageNumber's rules). trunc(value x 1000) must lie within
// minimum .. maximum microseconds; values whose microseconds leave the range (however large) are out of
// range.
TimeInput ParseExposureMs(std::string_view text, std::uint32_t minimumUs, std::uint32_t maximumUs);
// The same for a wide text as an edit box holds it: any character outside ASCII makes it invalid.
TimeInput ParseExposureMs(std::u16string_view text, std::uint32_t minimumUs, std::uint32_t maximumUs);

// The time dialog's arrows: `us` moved by `delta` microseconds, kept within minimum .. maximum (the whole
// unsigned 32-bit range of a camera).
std::uint32_t StepExposureTime(std::uint32_t us, long long delta, std::uint32_t minimumUs,
                               std::uint32_t maximumUs);

// Microseconds as milliseconds with three decimals ("12.500").
std::string FormatMs(std::uint32_t us);
// value / divisor with two decimals ("1.50"); a divisor of 0 counts as 1.
std::string FormatRatio2(double value, double divisor);

} // namespace pages
