/*
 * Turns a signed number of seconds into a short relative phrase through ICU. The constructor
 * builds the ICU formatter once for a locale, and string() picks a unit, cuts the distance down to
 * whole units and has ICU write it. A formatter that could not be built is kept as null, and
 * string() then returns an empty text instead of failing.
 */
#include "platform/unicode/RelativeDateTimeFormatter.h"

#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <cmath>

namespace platform::unicode {

struct RelativeDateTimeFormatter::Implementation {
    // Outcome of parsing the language tag only; later ICU calls use a status of their own, so a
    // bad tag does not block them.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RelativeDateTimeFormatter> formatter;
};

RelativeDateTimeFormatter::RelativeDateTimeFormatter(const std::string& localeIdentifier)
    : implementation_(std::make_unique<Implementation>()) {
    const icu::Locale locale = icu::Locale::forLanguageTag(localeIdentifier, implementation_->status);
    UErrorCode status = U_ZERO_ERROR;
    // A tag ICU cannot parse falls back to the root locale. The null argument lets ICU choose the
    // locale's own number format.
    implementation_->formatter = std::make_unique<icu::RelativeDateTimeFormatter>(
        U_SUCCESS(implementation_->status) ? locale : icu::Locale::getRoot(), nullptr, UDAT_STYLE_SHORT,
        UDISPCTX_CAPITALIZATION_NONE, status);
    if (U_FAILURE(status)) implementation_->formatter.reset();
}

RelativeDateTimeFormatter::~RelativeDateTimeFormatter() = default;

std::string RelativeDateTimeFormatter::string(double seconds) {
    if (!implementation_->formatter || !std::isfinite(seconds)) return {};
    // Months and years have fixed lengths, so 364 days is 12 months (364 / 30, cut), not yet a
    // year.
    constexpr double minute = 60, hour = 3600, day = 86400, week = 7 * day, month = 30 * day, year = 365 * day;
    const double magnitude = std::fabs(seconds);
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    double length = 1;
    if (magnitude >= year) {
        unit = UDAT_REL_UNIT_YEAR, length = year;
    } else if (magnitude >= month) {
        unit = UDAT_REL_UNIT_MONTH, length = month;
    } else if (magnitude >= week) {
        unit = UDAT_REL_UNIT_WEEK, length = week;
    } else if (magnitude >= day) {
        unit = UDAT_REL_UNIT_DAY, length = day;
    } else if (magnitude >= hour) {
        unit = UDAT_REL_UNIT_HOUR, length = hour;
    } else if (magnitude >= minute) {
        unit = UDAT_REL_UNIT_MINUTE, length = minute;
    }
    // Whole units, counted towards zero, keep their direction.
    const double count = std::trunc(seconds / length);
    // The sign of zero carries the direction: -0.5 seconds becomes -0.0, which ICU words as past,
    // and 0.5 becomes 0.0, worded as future.
    const double signedCount = count == 0 ? (seconds < 0 ? -0.0 : 0.0) : count;
    icu::UnicodeString text;
    UErrorCode status = U_ZERO_ERROR;
    implementation_->formatter->formatNumeric(signedCount, unit, text, status);
    if (U_FAILURE(status)) return {};
    std::string result;
    text.toUTF8String(result);
    return result;
}

} // namespace platform::unicode
