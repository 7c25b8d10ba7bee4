/*
 * Reads the system clock and converts between points in time and ISO 8601 text. Both directions
 * work in seconds since 1970 and leave the shift to the reference date to the type's own
 * conversions. Writing uses gmtime_r and reading does its own calendar arithmetic, so the
 * process's time zone plays no part. Parsing checks the layout, then the ranges, then the zone,
 * before it computes anything.
 */
#include "platform/foundation/Date.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace platform::foundation {

Date Date::now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return fromTimeIntervalSince1970(static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9);
}

namespace {

// Accepts digits alone, without the signs or blanks that library parsers let through. After a
// failure `value` may hold part of a number and must not be used.
bool readDigits(std::string_view text, std::size_t position, std::size_t count, int& value) {
    if (position + count > text.size()) return false;
    value = 0;
    for (std::size_t index = position; index < position + count; ++index) {
        if (text[index] < '0' || text[index] > '9') return false;
        value = value * 10 + (text[index] - '0');
    }
    return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
long long daysFromCivil(long long year, int month, int day) {
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before.
    year -= month <= 2 ? 1 : 0;
    // Division truncates towards zero, so negative years are shifted first to round down: year -1
    // falls in era -1 as its year 399.
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const long long yearOfEra = year - era * 400;
    const long long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146097 days. For 1970-01-01 the year is 1969, era 4, year of era
    // 369, day of year 306 and day of era 135080; 584388 + 135080 - 719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

int daysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month indexes the table, so callers must have checked that it is 1 to 12.
    return month == 2 && leap ? 29 : days[month - 1];
}

} // namespace

std::string Date::iso8601String() const {
    // Rounds down rather than towards zero: half a second before 1970 belongs to 23:59:59 of the
    // previous day.
    const double seconds = std::floor(timeIntervalSince1970());
    const std::time_t whole = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&whole, &parts);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return buffer;
}

std::optional<Date> Date::fromIso8601String(std::string_view text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The length test precedes the first direct index. Its 20 characters are 19 of date and time
    // and at least one of zone, so zone[0] below exists.
    if (!readDigits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' || !readDigits(text, 5, 2, month) ||
        text[7] != '-' || !readDigits(text, 8, 2, day) || text[10] != 'T' || !readDigits(text, 11, 2, hour) ||
        text[13] != ':' || !readDigits(text, 14, 2, minute) || text[16] != ':' || !readDigits(text, 17, 2, second)) {
        return std::nullopt;
    }
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 ||
        second > 59) {
        return std::nullopt;
    }
    std::string_view zone = text.substr(19);
    int offsetSeconds = 0;
    if (zone != "Z") {
        int offsetHours = 0, offsetMinutes = 0;
        const bool withColon = zone.size() == 6 && zone[3] == ':';
        const bool compact = zone.size() == 5;
        if ((zone[0] != '+' && zone[0] != '-') || !(withColon || compact) || !readDigits(zone, 1, 2, offsetHours) ||
            !readDigits(zone, withColon ? 4 : 3, 2, offsetMinutes) || offsetHours > 23 || offsetMinutes > 59) {
            return std::nullopt;
        }
        offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (zone[0] == '-' ? -1 : 1);
    }
    // The offset is how far local time runs ahead of UTC, so it is subtracted: 12:00:00+02:00 is
    // 10:00:00 UTC.
    const long long secondsSince1970 =
        daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds;
    return fromTimeIntervalSince1970(static_cast<double>(secondsSince1970));
}

} // namespace platform::foundation
