#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace platform::foundation {

// A point in time as seconds, with fraction, since the reference date
// 1 January 2001 00:00:00 UTC.
struct Date {
    static constexpr double timeIntervalBetween1970AndReferenceDate = 978307200.0;

    double timeIntervalSinceReferenceDate = 0;

    static Date now();
    static Date fromTimeIntervalSince1970(double seconds) {
        return Date{seconds - timeIntervalBetween1970AndReferenceDate};
    }
    double timeIntervalSince1970() const {
        return timeIntervalSinceReferenceDate + timeIntervalBetween1970AndReferenceDate;
    }

    // Internet date and time in UTC, whole seconds: "2026-12-16T13:27:38Z".
    // The fraction of a second is dropped.
    std::string iso8601String() const;
    // Reads "YYYY-MM-DDThh:mm:ss" followed by "Z" or an offset "+hh:mm" /
    // "-hh:mm" ("+hhmm" too); nothing for any other text.
    static std::optional<Date> fromIso8601String(std::string_view text);

    auto operator<=>(const Date&) const = default;
};

} // namespace platform::foundation
