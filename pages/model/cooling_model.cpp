/*
 * Turns typed target temperatures into tenths of a degree, formats the status numbers and maps
 * conversion-gain buttons to option values and back. Both ParseCoolingTarget overloads leave the
 * reading to ParsePageNumber and the range check to TargetOfNumber, so narrow and wide text follow
 * one rule. Nothing here keeps state.
 */
#include "pages/model/cooling_model.h"

#include "pages/model/exposure_model.h"

#include <charconv>
#include <cmath>

namespace pages {

namespace {

TargetInput TargetOfNumber(NumberTextStatus status, double degrees) {
    if (status == NumberTextStatus::Empty) return {TargetInputStatus::Empty, 0};
    if (status == NumberTextStatus::Invalid) return {TargetInputStatus::Invalid, 0};
    // Truncation drops further decimals: 12.39 becomes 123. The range is checked while the value
    // is still a double, because converting an infinity or a huge number to int32 is undefined.
    const double tenths = std::trunc(degrees * 10.0);
    if (!std::isfinite(tenths) || tenths < kCoolingTargetMin || tenths > kCoolingTargetMax)
        return {TargetInputStatus::OutOfRange, 0};
    return {TargetInputStatus::Ok, static_cast<std::int32_t>(tenths)};
}

} // namespace

TargetInput ParseCoolingTarget(std::string_view text) {
    double degrees = 0;
    const NumberTextStatus status = ParsePageNumber(text, &degrees);
    return TargetOfNumber(status, degrees);
}

TargetInput ParseCoolingTarget(std::u16string_view text) {
    double degrees = 0;
    const NumberTextStatus status = ParsePageNumber(text, &degrees);
    return TargetOfNumber(status, degrees);
}

std::string FormatTenths(std::int32_t tenths) {
    // Widened so that the most negative int32 can be negated. The sign is written apart because -5
    // / 10 is 0 and would lose it.
    const std::int64_t v = tenths;
    const std::int64_t magnitude = v < 0 ? -v : v;
    return std::string(v < 0 ? "-" : "") + std::to_string(magnitude / 10) + "." +
           std::to_string(magnitude % 10);
}

std::optional<std::string> CoolingPowerPercent(std::int32_t power, std::int32_t fullScale) {
    if (fullScale <= 0 || power < 0) return std::nullopt;
    const double percent = static_cast<double>(power) * 100.0 / static_cast<double>(fullScale);
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, percent, std::chars_format::fixed, 1);
    if (r.ec != std::errc()) return std::nullopt;
    return std::string(buf, r.ptr);
}

int CgButtonOfValue(std::int32_t value) {
    switch (value) {
    case 1:
        return kCgHcgButton;
    case 0:
        return kCgLcgButton;
    case 2:
        return kCgHdrButton;
    default:
        return 0;
    }
}

// The answer for no match is -1 because 0 is already LCG's value.
std::int32_t CgValueOfButton(int button) {
    switch (button) {
    case kCgHcgButton:
        return 1;
    case kCgLcgButton:
        return 0;
    case kCgHdrButton:
        return 2;
    default:
        return -1;
    }
}

} // namespace pages
