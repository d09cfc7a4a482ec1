// The cooling page's typed target and status lines, the conversion-gain buttons and the misc page's speed.
#include "pages/model/cooling_model.h"
#include "pages/model/misc_model.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using pages::ParseCoolingTarget;
using pages::TargetInputStatus;

// Limits apply to the value after it is cut to whole tenths: "-30.05" is -300.5 tenths, becomes
// -300 and passes, while "-30.1" is -301 and fails. An exponent too large to represent is out of
// range, but one too small counts as zero.
TEST(CoolingTarget, TypedTextsAndTheirResults) {
    struct Case {
        const char* text;
        TargetInputStatus status;
        // Compared for Ok rows only; the 0 in the other rows is a filler.
        std::int32_t tenths;
    } cases[] = {
        {"-30.05", TargetInputStatus::Ok, -300}, // truncated toward zero
        {"-30.1", TargetInputStatus::OutOfRange, 0},  {"30", TargetInputStatus::Ok, 300},
        {"30.01", TargetInputStatus::Ok, 300},        {"30.1", TargetInputStatus::OutOfRange, 0},
        {" -9.87", TargetInputStatus::Ok, -98},       {"+5", TargetInputStatus::Ok, 50},
        {"1e1", TargetInputStatus::Ok, 100},          {"1e400", TargetInputStatus::OutOfRange, 0},
        {"-1e400", TargetInputStatus::OutOfRange, 0}, {"100000e-400", TargetInputStatus::Ok, 0},
        {"-1e-400", TargetInputStatus::Ok, 0},        {"", TargetInputStatus::Empty, 0},
        {"abc", TargetInputStatus::Invalid, 0},       {"12,5", TargetInputStatus::Invalid, 0},
        {"5 C", TargetInputStatus::Invalid, 0},       {"inf", TargetInputStatus::Invalid, 0},
        {"-nan", TargetInputStatus::Invalid, 0},      {"0x10", TargetInputStatus::Invalid, 0},
        {".", TargetInputStatus::Invalid, 0},
    };
    // The texts seed the fuzz target of typed numbers.
    const char* corpus = std::getenv("LUMIVEX_CORPUS_DIR");
    const std::filesystem::path seeds =
        std::filesystem::path(corpus && *corpus ? corpus : "") / "fuzz_page_number";
    if (corpus && *corpus) std::filesystem::create_directories(seeds);
    int seed = 0;
    for (const auto& c : cases) {
        // The number is the row's position, so the first row goes to target0, and inserting a row
        // shifts the names after it. The temporary stream closes at the end of the statement, with
        // no newline added to the text.
        if (corpus && *corpus) std::ofstream(seeds / ("target" + std::to_string(seed++))) << c.text;
        const auto in = ParseCoolingTarget(std::string_view(c.text));
        EXPECT_EQ(in.status, c.status) << c.text;
        if (c.status == TargetInputStatus::Ok) {
            EXPECT_EQ(in.tenths, c.tenths) << c.text;
        }
    }
    // An edit box's wide text: anything outside ASCII is invalid.
    EXPECT_EQ(ParseCoolingTarget(std::u16string_view(u"-5.5")).tenths, -55);
    // U+FF15 is the full-width digit five, which must not be read as a plain 5.
    EXPECT_EQ(ParseCoolingTarget(std::u16string_view(u"\uff15")).status, TargetInputStatus::Invalid);
}

// The page's numbers do not follow a user locale with a comma.
TEST(CoolingTarget, FullStopInACommaLocale) {
    // Returns null and leaves the locale unchanged if de_DE.UTF-8 is not installed; the checks
    // still run, and the test is then reported as skipped.
    const char* c = std::setlocale(LC_ALL, "de_DE.UTF-8");
    EXPECT_EQ(ParseCoolingTarget(std::string_view("-12.5")).tenths, -125);
    EXPECT_EQ(ParseCoolingTarget(std::string_view("-12,5")).status, TargetInputStatus::Invalid);
    EXPECT_EQ(pages::FormatTenths(-125), "-12.5");
    EXPECT_EQ(pages::CoolingPowerPercent(1, 3).value(), "33.3");
    // Restored before the skip, which returns from the test; otherwise the comma locale would stay
    // set for later tests in this process.
    std::setlocale(LC_ALL, "C");
    if (!c) GTEST_SKIP() << "no de_DE.UTF-8 locale";
}

TEST(CoolingStatus, TemperatureAndPower) {
    EXPECT_EQ(pages::FormatTenths(-98), "-9.8");
    // -5 / 10 is 0 in integer division, so the sign has to be kept apart from the whole part.
    EXPECT_EQ(pages::FormatTenths(-5), "-0.5");
    EXPECT_EQ(pages::FormatTenths(0), "0.0");
    EXPECT_EQ(pages::FormatTenths(300), "30.0");
    // The smallest 32-bit value, whose negation does not fit in an int.
    EXPECT_EQ(pages::FormatTenths(-2147483647 - 1), "-214748364.8");
    // 30 / 61 is 49.18 percent, so the result is rounded; truncation would give 49.1.
    EXPECT_EQ(pages::CoolingPowerPercent(30, 61).value(), "49.2");
    EXPECT_EQ(pages::CoolingPowerPercent(61, 61).value(), "100.0");
    EXPECT_EQ(pages::CoolingPowerPercent(0, 61).value(), "0.0");
    // A maximum of zero or less, or a negative power, gives no value rather than a number.
    EXPECT_FALSE(pages::CoolingPowerPercent(30, 0));
    EXPECT_FALSE(pages::CoolingPowerPercent(30, -1));
    EXPECT_FALSE(pages::CoolingPowerPercent(-1, 61));
}

TEST(ConversionGain, ButtonsAndValues) {
    EXPECT_EQ(pages::CgButtonOfValue(1), pages::kCgHcgButton);
    EXPECT_EQ(pages::CgButtonOfValue(0), pages::kCgLcgButton);
    EXPECT_EQ(pages::CgButtonOfValue(2), pages::kCgHdrButton);
    // An unknown value maps to 0, and an unknown button to -1, since 0 is itself a valid gain
    // value.
    EXPECT_EQ(pages::CgButtonOfValue(3), 0);
    for (const int b : {pages::kCgHcgButton, pages::kCgLcgButton, pages::kCgHdrButton})
        EXPECT_EQ(pages::CgButtonOfValue(pages::CgValueOfButton(b)), b);
    EXPECT_EQ(pages::CgValueOfButton(1044), -1);
}

TEST(MiscSpeed, LevelsAbove255AreKeptWhole) {
    EXPECT_EQ(pages::SpeedOfPosition(3), 3);
    EXPECT_EQ(pages::SpeedOfPosition(256), 256); // not 0
    EXPECT_EQ(pages::SpeedOfPosition(300), 300);
    EXPECT_EQ(pages::SpeedOfPosition(-1), 0);
    // Clamped to the 16-bit maximum; wrapping would turn 70000 into 4464.
    EXPECT_EQ(pages::SpeedOfPosition(70000), 65535);
    EXPECT_EQ(pages::SpeedTrackbarMaximum(0), 0);
    EXPECT_EQ(pages::SpeedTrackbarMaximum(300), 300);
    EXPECT_EQ(pages::SpeedTrackbarMaximum(1u << 20), 65535);
}

} // namespace
