#include "platform/unicode/RelativeDateTimeFormatter.h"

#include <gtest/gtest.h>

namespace platform::unicode {
namespace {

TEST(RelativeDateTimeFormatterTest, TakesTheLargestWholeUnitInTheLocalesLanguage) {
    constexpr double day = 86400;
    const struct {
        const char* locale;
        double seconds;
        const char* expected;
    } cases[] = {
        {"en", -59, "59 sec. ago"},      {"en", -180, "3 min. ago"},    {"en", -7199, "1 hr. ago"},
        {"en", -day, "1 day ago"},       {"en", -8 * day, "1 wk. ago"}, {"en", -40 * day, "1 mo. ago"},
        {"en", -400 * day, "1 yr. ago"}, {"en", 120, "in 2 min."},      {"de", -180, "vor 3 Min."},
        {"de", -3 * day, "vor 3 Tagen"},
    };
    for (const auto& testCase : cases) {
        RelativeDateTimeFormatter formatter(testCase.locale);
        EXPECT_EQ(formatter.string(testCase.seconds), testCase.expected) << testCase.locale << testCase.seconds;
    }
}

TEST(RelativeDateTimeFormatterTest, AnUnknownLocaleStillWrites) {
    RelativeDateTimeFormatter formatter("not a locale!");
    EXPECT_FALSE(formatter.string(-60).empty());
}

} // namespace
} // namespace platform::unicode
