#include "platform/foundation/ByteCountFormatter.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace platform::foundation {

std::string withThousandsSeparators(const std::string& digits) {
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped.push_back(',');
        grouped.push_back(digits[i]);
    }
    return grouped;
}

namespace {

std::string formatMagnitude(std::uint64_t bytes) {
    if (bytes == 0) return "Zero KB";
    if (bytes == 1) return "1 byte";
    if (bytes < 1000) return std::to_string(bytes) + " bytes";
    static constexpr const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    static constexpr int fractionDigits[] = {0, 1, 2, 2, 2, 2};
    double value = static_cast<double>(bytes) / 1000.0;
    std::size_t unit = 0;
    // A value that rounds up to the next unit is written in that unit.
    const auto roundsToNextUnit = [&] {
        char probe[64];
        std::snprintf(probe, sizeof probe, "%.*f", fractionDigits[unit], value);
        return std::strtod(probe, nullptr) >= 1000.0;
    };
    while ((value >= 1000.0 || roundsToNextUnit()) && unit + 1 < std::size(units)) {
        value /= 1000.0;
        ++unit;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", fractionDigits[unit], value);
    std::string number(text);
    if (number.find('.') != std::string::npos) {
        number.erase(number.find_last_not_of('0') + 1);
        if (number.back() == '.') number.pop_back();
    }
    const std::size_t point = number.find('.');
    const std::string integral = number.substr(0, point);
    const std::string fraction = point == std::string::npos ? std::string() : number.substr(point);
    return withThousandsSeparators(integral) + fraction + " " + units[unit];
}

} // namespace

std::string formatFileByteCount(std::int64_t bytes) {
    if (bytes < 0) return "-" + formatMagnitude(static_cast<std::uint64_t>(-(bytes + 1)) + 1);
    return formatMagnitude(static_cast<std::uint64_t>(bytes));
}

} // namespace platform::foundation
