/*
 * Checks dates against their internet date-time text in both directions. Writing drops the
 * fraction of a second and reading refuses one, so only whole seconds survive the round trip.
 */
#include "platform/foundation/Date.h"

#include <gtest/gtest.h>

namespace platform::foundation {
namespace {

TEST(Date, WritesInternetDateTimeInUtcWithWholeSeconds) {
    // A plain `Date` counts from the start of 2001, not 1970, hence the separate factory for Unix
    // times.
    EXPECT_EQ(Date{0}.iso8601String(), "2001-01-01T00:00:00Z");
    EXPECT_EQ(Date::fromTimeIntervalSince1970(1'797'427'658.75).iso8601String(), "2026-12-16T13:27:38Z");
    // Before 1970 the fraction still rounds towards the past.
    EXPECT_EQ(Date::fromTimeIntervalSince1970(-0.5).iso8601String(), "1969-12-31T23:59:59Z");
}

TEST(Date, ReadsInternetDateTimeWithZoneOrOffset) {
    struct Case {
        std::string text;
        std::optional<double> secondsSince1970;
    };
    // The offset is subtracted to reach UTC: 08:57:38 at -0430 is 13:27:38Z. February 29 is
    // accepted in 2024 but refused in 2023, which is no leap year.
    const std::vector<Case> cases = {
        {"2026-12-16T13:27:38Z", 1'797'427'658},     {"2026-12-16T14:27:38+01:00", 1'797'427'658},
        {"2026-12-16T08:57:38-0430", 1'797'427'658}, {"2024-02-29T00:00:00Z", 1'709'164'800},
        {"2023-02-29T00:00:00Z", std::nullopt},      {"2026-12-16T13:27:38", std::nullopt},
        {"2026-12-16 13:27:38Z", std::nullopt},      {"2026-12-16T13:27:38.5Z", std::nullopt},
        {"2026-13-01T00:00:00Z", std::nullopt},      {"2026-12-16T24:00:00Z", std::nullopt},
        {"2026-12-16T13:27:38+1:00", std::nullopt},  {"", std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<Date> date = Date::fromIso8601String(c.text);
        // Stops the test on a mismatch, so the expected value is dereferenced below only when
        // present.
        ASSERT_EQ(date.has_value(), c.secondsSince1970.has_value()) << c.text;
        if (date) {
            EXPECT_EQ(date->timeIntervalSince1970(), *c.secondsSince1970) << c.text;
        }
    }
    const Date date = Date::fromTimeIntervalSince1970(1'797'427'658);
    EXPECT_EQ(Date::fromIso8601String(date.iso8601String()), date);
}

} // namespace
} // namespace platform::foundation
