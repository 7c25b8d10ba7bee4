/*
 * Turns a byte count into a short size text, in English by its own rules or in another language
 * through ICU. Both ways take the magnitude, let unitCount choose the unit and round the digits,
 * and then add the sign and wording. The digits travel as decimal text, so ICU receives them
 * exactly as rounded here. When ICU reports a failure, the English text is the answer.
 */
#include "platform/foundation/ByteCountFormatter.h"

#include "platform/foundation/Locale.h"

#include <unicode/measunit.h>
#include <unicode/numberformatter.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace platform::foundation {

std::string withThousandsSeparators(const std::string& digits) {
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the digits left are a multiple of three: "1234567" gets one
        // before index 1 (six left) and index 4 (three left). A sign would count as a digit, so
        // callers add it afterwards.
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped.push_back(',');
        grouped.push_back(digits[i]);
    }
    return grouped;
}

namespace {

// A size as a count in one unit: the unit (0 bytes, 1 kilobytes, … 6
// exabytes) and the count's digits, rounded as the unit shows it, with a
// "." before its fraction.
struct UnitCount {
    std::size_t unit = 0;
    std::string digits;
};

UnitCount unitCount(std::uint64_t bytes) {
    if (bytes < 1000) return {0, std::to_string(bytes)};
    // Starts at kilobytes, whereas UnitCount::unit starts at bytes; hence the + 1 in the returned
    // value.
    static constexpr int fractionDigits[] = {0, 1, 2, 2, 2, 2};
    static constexpr std::size_t largerUnits = std::size(fractionDigits);
    double value = static_cast<double>(bytes) / 1000.0;
    std::size_t unit = 0;
    // A value that rounds up to the next unit is written in that unit.
    const auto roundsToNextUnit = [&] {
        // Rounds with the same format as the final text, so the two cannot disagree. 999,950 bytes
        // are 999.95 KB, which would print as "1000"; the loop moves on to megabytes and the
        // result is "1 MB".
        char probe[64];
        std::snprintf(probe, sizeof probe, "%.*f", fractionDigits[unit], value);
        return std::strtod(probe, nullptr) >= 1000.0;
    };
    while ((value >= 1000.0 || roundsToNextUnit()) && unit + 1 < largerUnits) {
        value /= 1000.0;
        ++unit;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", fractionDigits[unit], value);
    std::string number(text);
    // Zeros are dropped only after a point, or "100" would shrink to "1". "2.50" becomes "2.5",
    // and "3.00" becomes "3." and then "3".
    if (number.find('.') != std::string::npos) {
        number.erase(number.find_last_not_of('0') + 1);
        if (number.back() == '.') number.pop_back();
    }
    return {unit + 1, number};
}

std::uint64_t magnitude(std::int64_t bytes) {
    // The lowest 64-bit value has no positive counterpart, so negating it directly would overflow.
    // Adding 1 first keeps the negation in range, and the 1 is given back in unsigned arithmetic.
    return bytes < 0 ? static_cast<std::uint64_t>(-(bytes + 1)) + 1 : static_cast<std::uint64_t>(bytes);
}

std::string englishMagnitude(std::uint64_t bytes) {
    if (bytes == 0) return "Zero KB";
    if (bytes == 1) return "1 byte";
    const UnitCount count = unitCount(bytes);
    if (count.unit == 0) return count.digits + " bytes";
    static constexpr const char* units[] = {"", "KB", "MB", "GB", "TB", "PB", "EB"};
    const std::size_t point = count.digits.find('.');
    const std::string integral = count.digits.substr(0, point);
    const std::string fraction = point == std::string::npos ? std::string() : count.digits.substr(point);
    return withThousandsSeparators(integral) + fraction + " " + units[count.unit];
}

icu::MeasureUnit measureUnit(std::size_t unit) {
    switch (unit) {
    case 0:
        return icu::MeasureUnit::getByte();
    case 1:
        return icu::MeasureUnit::getKilobyte();
    case 2:
        return icu::MeasureUnit::getMegabyte();
    case 3:
        return icu::MeasureUnit::getGigabyte();
    case 4:
        return icu::MeasureUnit::getTerabyte();
    default:
        // Stands for unit 5: the caller has already turned exabytes into petabytes.
        return icu::MeasureUnit::getPetabyte();
    }
}

} // namespace

std::string formatFileByteCount(std::int64_t bytes) {
    return (bytes < 0 ? "-" : "") + englishMagnitude(magnitude(bytes));
}

std::string formatFileByteCount(std::int64_t bytes, const Locale& locale) {
    if (locale.languageCode() == "en") return formatFileByteCount(bytes);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale where = icu::Locale::forLanguageTag(locale.bcp47Identifier(), status);
    if (U_FAILURE(status)) return formatFileByteCount(bytes);
    // Nothing is counted in kilobytes, as "Zero KB" does; a count of bytes
    // is spelled out with the language's plural of "byte".
    UnitCount count = bytes == 0 ? UnitCount{1, "0"} : unitCount(magnitude(bytes));
    // ICU's data stops at petabytes: the count is carried over.
    if (count.unit > 5) {
        // Whole petabytes only, as the division drops the fraction: the largest count, about 9.22
        // exabytes, becomes 9223.
        count = {5, std::to_string(magnitude(bytes) / 1'000'000'000'000'000ULL)};
    }
    if (bytes < 0) count.digits.insert(0, "-");
    const auto formatter = icu::number::NumberFormatter::withLocale(where)
                               .unit(measureUnit(count.unit))
                               .unitWidth(count.unit == 0 ? UNUM_UNIT_WIDTH_FULL_NAME : UNUM_UNIT_WIDTH_SHORT);
    // ICU functions return at once when the status already holds a failure, so one check
    // afterwards covers both formatting and conversion.
    const icu::UnicodeString text = formatter.formatDecimal(count.digits.c_str(), status).toString(status);
    if (U_FAILURE(status)) return formatFileByteCount(bytes);
    std::string result;
    text.toUTF8String(result);
    return result;
}

} // namespace platform::foundation
