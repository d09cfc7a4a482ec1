// What the cooling and conversion-gain pages compute without a window: the target temperature typed in
// degrees (read by the same rules as the exposure page's numbers: a full stop as the decimal separator,
// whatever the locale), the status lines and the conversion-gain buttons.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pages {

// Targets are written in tenths of a degree within -300 .. 300 (-30.0 .. 30.0 degrees).
constexpr std::int32_t kCoolingTargetMin = -300;
constexpr std::int32_t kCoolingTargetMax = 300;

enum class TargetInputStatus { Ok, Empty, Invalid, OutOfRange };
struct TargetInput {
    TargetInputStatus status = TargetInputStatus::Empty;
    std::int32_t tenths = 0; // valid when status is Ok
};
// Reads a target typed in degrees: trunc(value x 10) must lie within -300 .. 300 ("-30.05" gives -300,
// "-30.1" is out of range). "inf", "nan", hex forms and "12,5" are invalid.
TargetInput ParseCoolingTarget(std::string_view text);
TargetInput ParseCoolingTarget(std::u16string_view text);

// Tenths of a degree with one decimal ("-9.8", "-0.5", "30.0").
std::string FormatTenths(std::int32_t tenths);
// The cooling power as a percentage of its full scale with one decimal ("49.2" for 30 of 61); nothing when
// the full scale is 0 or less or the power is negative (the line then stays as it was).
std::optional<std::string> CoolingPowerPercent(std::int32_t power, std::int32_t fullScale);

// The conversion-gain buttons: HCG, LCG and HDR stand for the camera's option values 1, 0 and 2.
constexpr int kCgHcgButton = 1034, kCgLcgButton = 1035, kCgHdrButton = 1036;
// The button of an option value, 0 for a value no button stands for.
int CgButtonOfValue(std::int32_t value);
// The option value of a button, -1 for another control.
std::int32_t CgValueOfButton(int button);

} // namespace pages
