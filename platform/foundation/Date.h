#pragma once

#include <compare>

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

    auto operator<=>(const Date&) const = default;
};

} // namespace platform::foundation
