// The exposure page's arithmetic: the cube-root trackbar scale, the black-level range, typed times and the
// decimal separator.
#include "pages/model/exposure_model.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <locale>

namespace {

using pages::ExposureScale;
using pages::ParseExposureMs;
using pages::TimeInputStatus;

TEST(ExposureScale, CameraRangeOf100usTo15s) {
    const ExposureScale s(100, 15000000);
    EXPECT_EQ(s.top, 15000);
    EXPECT_EQ(s.bottom, 283);
    EXPECT_EQ(s.ToPosition(1000000), 6082);
    EXPECT_EQ(s.ToTime(283), 100u);
    EXPECT_EQ(s.ToTime(15000), 15000000u);
    // Ends of the trackbar write exactly the camera's ends, also past them.
    EXPECT_EQ(s.ToTime(0), 100u);
    EXPECT_EQ(s.ToTime(20000), 15000000u);
    EXPECT_EQ(s.ToPosition(1), 283);
    EXPECT_EQ(s.ToPosition(4000000000u), 15000);
}

// The trackbar's ends write the camera's ends exactly, also where the cube-root curve misses them: a maximum
// that is no whole number of milliseconds (the curve's top is H x 1000), and a lifted lower end whose curve
// time lies above the minimum. The positions next to the ends follow the curve.
TEST(ExposureScale, EndsAreTheCamerasEndsWhereTheCurveMissesThem) {
    struct Case {
        std::uint32_t min, max;
        int bottom, top;
        std::uint32_t aboveBottom, belowTop; // the curve's times one position inside
    } cases[] = {{1000, 15000999, 609, 15000, 1008, 14997000}, {32, 2000999, 51, 2000, 35, 1997001}};
    for (const Case& c : cases) {
        const ExposureScale s(c.min, c.max);
        EXPECT_EQ(s.bottom, c.bottom) << c.max;
        EXPECT_EQ(s.top, c.top) << c.max;
        EXPECT_EQ(s.ToTime(c.bottom), c.min) << c.max; // the curve gives 1003 and 33
        EXPECT_EQ(s.ToTime(c.top), c.max) << c.max;    // the curve gives 15000000 and 2000000
        EXPECT_EQ(s.ToTime(c.bottom + 1), c.aboveBottom) << c.max;
        EXPECT_EQ(s.ToTime(c.top - 1), c.belowTop) << c.max;
    }
}

TEST(ExposureScale, PositionsSurviveTheRoundTrip) {
    const ExposureScale s(32, 2000000);
    for (int p = s.bottom + 1; p < s.top; p += 7) {
        const std::uint32_t t = s.ToTime(p);
        const int back = s.ToPosition(t);
        EXPECT_LE(std::abs(back - p), 1) << p;
        EXPECT_GE(t, s.minimum);
        EXPECT_LE(t, s.maximum);
    }
}

TEST(ExposureScale, ExactCubeStaysJustBelow) {
    EXPECT_LT(pages::CubeRoot(1e9), 1000.0);
    EXPECT_GT(pages::CubeRoot(1e9), 999.9999);
}

// Ranges whose trackbar would be empty or inverted: no division by zero, every position is the minimum.
TEST(ExposureScale, EmptyRangesHaveOnePosition) {
    struct Case {
        std::uint32_t min, max;
    } cases[] = {{100, 900}, {0, 0}, {5000, 5000}, {2000000, 2000000}, {3000, 1000}};
    for (const auto& c : cases) {
        const ExposureScale s(c.min, c.max);
        EXPECT_LE(s.bottom, s.top) << c.min << " " << c.max;
        EXPECT_EQ(s.ToPosition(c.max), s.ToPosition(c.min));
        EXPECT_EQ(s.ToTime(s.bottom), c.min);
        EXPECT_EQ(s.ToTime(s.top), s.top == s.bottom ? c.min : c.max);
    }
    // Large maxima: min x max^2 overflows 64-bit integers but not the double arithmetic.
    const ExposureScale big(1, 4000000000u);
    EXPECT_EQ(big.top, 4000000);
    EXPECT_GT(big.bottom, 1);
    EXPECT_EQ(big.ToTime(big.top), 4000000000u);
}

// The time dialog's arrows over a camera's whole unsigned range: steps stop at the ends, also next to 2^32.
TEST(TimeDialog, ArrowStepsStayWithinTheCamerasRange) {
    EXPECT_EQ(pages::StepExposureTime(1000, 1, 100, 15000000), 1001u);
    EXPECT_EQ(pages::StepExposureTime(1000, -20, 100, 15000000), 980u);
    EXPECT_EQ(pages::StepExposureTime(105, -20, 100, 15000000), 100u);
    EXPECT_EQ(pages::StepExposureTime(2147483647u, 1, 150, 3600000000u), 2147483648u);
    EXPECT_EQ(pages::StepExposureTime(3599999999u, 5, 150, 3600000000u), 3600000000u);
    EXPECT_EQ(pages::StepExposureTime(0xFFFFFFFEu, 5, 0, 0xFFFFFFFFu), 0xFFFFFFFFu);
    EXPECT_EQ(pages::StepExposureTime(3, -5, 0, 0xFFFFFFFFu), 0u);
}

TEST(BlackLevel, RangeFollowsTheBitDepth) {
    struct Case {
        std::uint32_t depth;
        bool on;
        int max;
    } cases[] = {{8, true, 31},    {12, false, 31},  {10, true, 124}, {12, true, 496},
                 {14, true, 1984}, {16, true, 7936}, {11, true, 7936}};
    for (const auto& c : cases)
        EXPECT_EQ(pages::BlackLevelMaximum(c.depth, c.on), c.max) << c.depth;
}

TEST(TypedTime, AcceptsDecimalMillisecondsAndRefusesTheRest) {
    struct Case {
        const char* text;
        TimeInputStatus status;
        std::uint32_t us;
    } cases[] = {
        {"5", TimeInputStatus::Ok, 5000},
        {"12.5", TimeInputStatus::Ok, 12500},
        {"  0.1", TimeInputStatus::Ok, 100},
        {"+1e3", TimeInputStatus::Ok, 1000000},
        {"15000", TimeInputStatus::Ok, 15000000},
        {".5", TimeInputStatus::Ok, 500},
        {"", TimeInputStatus::Empty, 0},
        {"0.0999", TimeInputStatus::OutOfRange, 0},
        {"15000.001", TimeInputStatus::OutOfRange, 0},
        {"-5", TimeInputStatus::OutOfRange, 0},
        {"1e400", TimeInputStatus::OutOfRange, 0},
        {"99999999999999999999", TimeInputStatus::OutOfRange, 0},
        {"1e-400", TimeInputStatus::OutOfRange, 0},
        {"12,5", TimeInputStatus::Invalid, 0},
        {"5ms", TimeInputStatus::Invalid, 0},
        {"5 ", TimeInputStatus::Invalid, 0},
        {"inf", TimeInputStatus::Invalid, 0},
        {"-INF", TimeInputStatus::Invalid, 0},
        {"nan", TimeInputStatus::Invalid, 0},
        {"0x1p4", TimeInputStatus::Invalid, 0},
        {"1e", TimeInputStatus::Invalid, 0},
        {".", TimeInputStatus::Invalid, 0},
        {" ", TimeInputStatus::Invalid, 0},
        {"1..2", TimeInputStatus::Invalid, 0},
    };
    for (const auto& c : cases) {
        const auto r = ParseExposureMs(std::string_view(c.text), 100, 15000000);
        EXPECT_EQ(r.status, c.status) << '"' << c.text << '"';
        if (c.status == TimeInputStatus::Ok) {
            EXPECT_EQ(r.us, c.us) << c.text;
        }
    }
    EXPECT_EQ(ParseExposureMs(std::u16string_view(u"12.5"), 100, 15000000).us, 12500u);
    EXPECT_EQ(ParseExposureMs(std::u16string_view(u"12\u00b75"), 100, 15000000).status,
              TimeInputStatus::Invalid);
    EXPECT_EQ(ParseExposureMs(std::u16string_view(u""), 100, 15000000).status, TimeInputStatus::Empty);
    // Beyond a double is beyond any range, also for a camera whose range starts at 0.
    EXPECT_EQ(ParseExposureMs(std::string_view("1e400"), 0, 15000000).status, TimeInputStatus::OutOfRange);
    EXPECT_EQ(ParseExposureMs(std::string_view("0.00001e400"), 0, 15000000).status,
              TimeInputStatus::OutOfRange);
    EXPECT_EQ(ParseExposureMs(std::string_view("1e-400"), 0, 15000000).us, 0u);
}

TEST(TypedTime, Formats) {
    EXPECT_EQ(pages::FormatMs(12500), "12.500");
    EXPECT_EQ(pages::FormatMs(100), "0.100");
    EXPECT_EQ(pages::FormatMs(4294967295u), "4294967.295");
    EXPECT_EQ(pages::FormatRatio2(150, 100), "1.50");
    EXPECT_EQ(pages::FormatRatio2(20, 100), "0.20");
    EXPECT_EQ(pages::FormatRatio2(300, 0), "300.00");
}

// A user locale with a comma changes neither what is read nor what is written.
TEST(TypedTime, SeparatorIsAFullStopInACommaLocale) {
    struct CommaPoint : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaPoint));
    const char* c = std::setlocale(LC_ALL, "de_DE.UTF-8");
    if (c) {
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.1f", 1.5);
        EXPECT_STREQ(probe, "1,5"); // the locale is really in force
    }
    EXPECT_EQ(ParseExposureMs(std::string_view("12.5"), 100, 15000000).us, 12500u);
    EXPECT_EQ(ParseExposureMs(std::string_view("12,5"), 100, 15000000).status, TimeInputStatus::Invalid);
    EXPECT_EQ(pages::FormatMs(12500), "12.500");
    EXPECT_EQ(pages::FormatRatio2(150, 100), "1.50");
    std::setlocale(LC_ALL, "C");
    std::locale::global(previous);
    if (!c) GTEST_SKIP() << "no de_DE.UTF-8 locale: only the C++ comma locale was tried";
}

} // namespace
